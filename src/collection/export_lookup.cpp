/* The item loop of an exported document: where each value comes from (a
 * literal, a special name, a formula or a note item), what a missing value
 * writes, and the opening of the value (JSON key, XML start tag). */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <unordered_map>
#include <vector>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/nls.h>
#include <vadav/note.h>

#include "base/handles.h"
#include "base/status.h"
#include "collection/export_writer.h"
#include "session/formulatext.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"

namespace {

/* The JSON key or CSV title of an item: its output name, else its source,
 * in UTF-8 (an item's name is stored text). */
std::string KeyName(const ITER_ITEM& item) {
    if (item.output_name && *item.output_name) return TextFromLMBCS(item.output_name);
    return TextFromLMBCS(item.source ? item.source : "");
}

}  // namespace

// An explicit output name is used unchanged, also in XML; only a name taken from the source is
// normalised and has its colons replaced. A source that normalises to nothing becomes "item",
// because an XML tag cannot have an empty name. JSON and CSV get the plain KeyName.
std::string ExportElementName(const export_run& run, const ITER_ITEM& item) {
    if (!IsXML(run)) return KeyName(item);
    if (item.output_name && *item.output_name) return TextFromLMBCS(item.output_name);
    std::string name = TextFromLMBCS(item.source ? item.source : "");
    std::string element;
    NormaliseOutputName(EXPORT_FORMAT_XML, name, element, nullptr);
    for (char& c : element)
        if (c == ':') c = '_'; /* no namespace prefix without its declaration */
    return element.empty() ? std::string("item") : element;
}

namespace {

// JSON ignores the configured separator, since its members must be divided by commas; CSV falls
// back to a comma when none is set. The text is therefore not empty, which SeparatorChar relies
// on. The pointer may lead into run.separator and holds only while that string is unchanged.
const char* SeparatorText(const export_run& run) {
    return IsJSON(run) || run.separator.empty() ? "," : run.separator.c_str();
}

char SeparatorChar(const export_run& run) { return SeparatorText(run)[0]; }

/* The value of a special name; false when the name is none of them. */
bool SpecialValue(export_run& run, export_writer& writer, const char* source, std::string& out) {
    // A prefix match without regard to case, so anything may follow these names; #DBName and
    // #Responses are compared whole.
    auto starts = [&](const char* name) { return strncasecmp(source, name, strlen(name)) == 0; };
    char canonical[1024] = "", expanded[1024] = "";
    DBHANDLE db = NULLHANDLE;
    NSFNoteGetInfo(writer.note, _NOTE_DB, &db);
    // The paths are fetched only for the three names that need them. When there is no database or
    // the path call fails, the result is false and the caller treats the value as missing.
    const bool named = strcasecmp(source, "#DBName") == 0 || starts("#DBPath") || starts("#DBFullPath");
    if (named && (db == NULLHANDLE || NSFDbPathGet(db, canonical, expanded) != kOK)) return false;
    if (strcasecmp(source, "#DBName") == 0) {
        // The file name is what follows the last backslash; a slash is tried only when there is no
        // backslash. "mail\team\a.nsf" gives "a.nsf", and a path without either is taken whole.
        const char* name = strrchr(canonical, '\\');
        if (!name) name = strrchr(canonical, '/');
        out = LMBCSToUTF8(name ? name + 1 : canonical, strlen(name ? name + 1 : canonical));
    } else if (starts("#DBPath")) {
        out = LMBCSToUTF8(canonical, strlen(canonical));
    } else if (starts("#DBFullPath")) {
        out = LMBCSToUTF8(expanded, strlen(expanded));
    } else if (starts("#UNID")) {
        out = writer.unid_text;
    } else if (strcasecmp(source, "#Responses") == 0) {
        out = "-1";
    } else {
        out.clear(); /* an unknown special name: empty */
    }
    (void)run;
    // Also reached for an unknown name: its empty text counts as found, so OneItem writes an empty
    // value instead of going through Missing.
    return true;
}

/* A computed item's value from its prepared formula. */
bool ComputedValue(export_run& run, ITER_ITEM& item, NOTEHANDLE note, export_value& value) {
    // Evaluates the formula against the given note. The result is a memory handle that this method
    // owns and must free; an error or a null handle means there is no value.
    DHANDLE result = NULLHANDLE;
    WORD length = 0;
    if (ExportLookupStatus(run, NSFComputeEvaluate((HCOMPUTE)item.formula, note, &result, &length, nullptr,
                                                   nullptr, nullptr)) != kOK ||
        !result)
        return false;
    LockedBlock block(result);
    bool ok = false;
    // The block starts with a two-byte type, low byte first: 0x01 0x05 reads as 0x0501. The value
    // is the rest, so a length of 10 leaves 8 bytes for ExportTypedValue. A shorter block leaves
    // ok false but is still freed below.
    if (block.get() && length >= 2) {
        const BYTE* data = block.as<BYTE>();
        const WORD type = (WORD)(data[0] | (data[1] << 8));
        ok = ExportTypedValue(run, item, type, data + 2, length - 2u, value);
    }
    // Unlocked by hand because the block has to be unlocked before it is freed; the destructor of
    // the lock would run only on return, after OSMemFree.
    block.Unlock();
    OSMemFree(result);
    return ok;
}

void Missing(export_run& run, export_writer& writer, const ITER_ITEM& item) {
    /* Nothing written: a separator owed by the item before goes to the next. */
    if (item.flags & ITEM_STORE_ONLY) return;
    const bool json = IsJSON(run), xml = IsXML(run);
    const std::string element = ExportElementName(run, item);
    const char* name = element.c_str();
    std::string out;
    const bool boolean = item.flags & ITEM_BOOLEAN, number = item.flags & ITEM_NUMBER;
    // An untyped item that is neither listed nor covered by all_items leaves no trace. The return
    // comes before the separator, so the pending state stays as it was.
    if (!boolean && !number && !run.all_items && !(item.flags & ITEM_LISTED)) return;
    if (writer.member_pending && !xml) out += SeparatorText(run);
    if (json) {
        out += writer.indent + "\"";
        AppendJSONEscaped(out, name);
        out += "\":";
        out += boolean ? "false" : number ? "0" : "\"\"";
    } else if (xml) {
        // XML keeps the element and puts the default between its tags; for a text item it is
        // empty.
        out += std::string("<") + name + ">" + (boolean ? "false" : number ? "0" : "") + "</" + name + ">\n";
    } else if (SeparatorChar(run) != ',' || number) {
        // With a comma as separator only a number writes something, so a missing text or boolean
        // is an empty cell between two commas. With another separator, such as ";", they appear as
        // "" and "false" in quotes.
        out += boolean ? "\"false\"" : number ? "0" : "\"\"";
    }
    // Set even when the cell itself is empty, since an empty cell still takes up a column.
    if (!xml) writer.member_pending = true;
    Put(run, out);
}

/* The Videda type annotation of a note item with known item flags. */
bool Annotation(WORD type, WORD flags, std::string& out) {
    const bool richText = type == TYPE_COMPOSITE || type == TYPE_MIME_PART;
    const bool text = type == TYPE_TEXT || type == TYPE_TEXT_LIST;
    const bool summary = flags & ITEM_SUMMARY;
    // Rich text is not annotated. A text needs one unless its flags are exactly ITEM_SUMMARY;
    // another type needs one only when it is not a summary item. A non-summary number without name
    // flags gives {"summary":false,"type":"number", "content": while a summary number gives
    // nothing. On false, out is untouched.
    if (!((!richText && !summary) || (text && flags != ITEM_SUMMARY))) return false;
    out += '{';
    // The access flags of a text become its "type" further down; the other types already have a
    // type of their own, so for them the flag is a separate member. With several flags set,
    // authors goes before readers and readers before names.
    if (!text) {
        if (flags & ITEM_READWRITERS)
            out += "\"authors\":true,";
        else if (flags & ITEM_READERS)
            out += "\"readers\":true,";
        else if (flags & ITEM_NAMES)
            out += "\"names\":true,";
    }
    if (!summary) out += "\"summary\":false,";
    out += "\"type\":\"";
    if (text)
        out += flags & ITEM_READWRITERS ? "authors" : flags & ITEM_READERS ? "readers" : flags & ITEM_NAMES ? "names" : "";
    else if (type == TYPE_NUMBER || type == TYPE_NUMBER_RANGE)
        out += "number";
    else if (type == TYPE_TIME || type == TYPE_TIME_RANGE)
        out += "time";
    // The object is left open here: after a true result the closing brace has to follow the
    // content.
    out += "\", \"content\":";
    return true;
}

/* Opens the value: separator, JSON key or XML start tag. */
void Opening(export_run& run, export_writer& writer, const ITER_ITEM& item, WORD type, bool noteItem,
             DWORD storedLength, bool* cdata, bool* opened, const std::string& attribute = std::string()) {
    const bool xml = IsXML(run);
    *cdata = false;
    *opened = true;
    if (IsJSON(run)) {
        /* Put straight into the output: no copy of the member's opening. */
        if (writer.member_pending) Put(run, ",");
        // Cleared as soon as the separator is out. The caller sets it again after writing the
        // value, which is when the next separator becomes due.
        writer.member_pending = false;
        Put(run, writer.indent);
        Put(run, "\"");
        PutJSONEscaped(run, KeyName(item));
        Put(run, "\":");
        return;
    }
    std::string out;
    if (writer.member_pending && !xml) out += SeparatorText(run);
    writer.member_pending = false;
    if (xml) {
        const std::string element = ExportElementName(run, item);
        const char* name = element.c_str();
        // An XML element is left out only for a stored, unlisted note item without rich text or
        // formula whose length is 2 or less, that is, nothing beyond the type word: length 2
        // writes no tag, length 3 does. The caller must test opened before writing the value, or
        // it would stand without a start tag. For JSON and CSV opened stays true.
        const bool richText = type == TYPE_COMPOSITE || type == TYPE_MIME_PART;
        *opened = run.all_items || (item.flags & ITEM_LISTED) || (noteItem && richText) || item.formula ||
                  !noteItem || storedLength > 2;
        // Rich text gets a CDATA section only when the rendering of a whole note item goes into
        // the document itself, not when it goes to files or a selector picks a part of it. Other
        // values need the item's own flag. Without run.use_cdata neither applies.
        const bool toFiles = ExportRichTextToFiles(run);
        *cdata = run.use_cdata && (((item.flags & ITEM_CDATA) && !richText) ||
                                   (richText && noteItem && !item.formula && !item.selector && !toFiles));
        const char* disposition = richText && toFiles && !writer.rss ? " contentDisposition=\"file\"" : "";
        if (*opened)
            out += std::string("<") + name + attribute + disposition + ">" + (*cdata ? "<![CDATA[" : "");
    }
    Put(run, out);
}

/* "$$" and the item's output name (or source): where a store-only value is kept. */
std::string StorageName(const ITER_ITEM& item) {
    // "Subject" becomes "$$Subject", and a name that already starts with "$$" stays as it is.
    // OneItem deletes and StoreValue writes under this same name, so both must go through here.
    std::string name = item.output_name && *item.output_name ? item.output_name : (item.source ? item.source : "");
    return name.compare(0, 2, "$$") == 0 ? name : "$$" + name;
}

/* A store-only value is written into its storage item of the document's
 * note (once), where later formulas of the same document read it. */
void StoreValue(export_run& run, export_writer& writer, ITER_ITEM& item, export_value& value, bool noteItem,
                BLOCKID valueBlock, DWORD storedLength) {
    std::string storage = StorageName(item);
    const bool richText = value.type == TYPE_COMPOSITE || value.type == TYPE_MIME_PART;
    // While a related group is being written, writer.note is the related note and main_note the
    // document's own. The value belongs in the document's note, whichever one it was read from.
    NOTEHANDLE main = writer.main_note ? writer.main_note : writer.note;
    if (noteItem && richText && ExportChunkSelector(item)) {
        /* A count or property of the item's chunks under "$$name.selector":
         * a count as a number, anything else as text. */
        std::string text;
        bool bare = false;
        try {
            // A failure in here ends in an empty text, and the item is stored all the same.
            ExportChunkValue(run, writer, item, text, &bare);
        } catch (...) {
            text.clear();
        }
        // The selector is part of the name: "Body" with selector "n" is kept under "$$Body.n".
        storage = "$$" + std::string(item.output_name && *item.output_name ? item.output_name
                                                                           : (item.source ? item.source : "")) +
                  "." + (item.selector ? item.selector : "");
        // A name of more than 255 bytes is not stored at all.
        if (storage.size() > 255) return;
        // OneItem has deleted only the name without the selector, so an older value under this one
        // has to be removed here; otherwise the existence check further down would keep it.
        NSFItemDelete(main, storage.c_str(), (WORD)storage.size());
        // A count is stored as a number so that formulas can calculate with it. An empty text, as
        // after a failure, is read by atof as 0.
        if (item.selector_kind == 2) {
            const NUMBER count = atof(text.c_str());
            NSFItemSetNumber(main, storage.c_str(), &count);
            return;
        }
        value.text = text;
    } else if (noteItem && richText) {
        /* The rendering is kept, not written. */
        ExportRichTextValue(run, writer, item, value.text);
    }
    if (noteItem && !richText) {
        // The flag is set on a copy, because the item itself serves the following documents too
        // and must keep its own flags.
        ITER_ITEM raw = item;
        raw.flags |= ITEM_CDATA; /* the text as stored, without entities */
        // The lock ends with this block, before anything is written to the note. When the value
        // cannot be locked or has no type word, the text stays empty.
        LockedValue locked(valueBlock);
        if (locked && storedLength >= 2)
            ExportTypedValue(run, raw, value.type, locked.as<BYTE>() + 2, storedLength - 2, value);
    }
    if (NSFItemInfo(main, storage.c_str(), (WORD)storage.size(), nullptr, nullptr, nullptr, nullptr) == kOK)
        return;
    // Room for three bytes of LMBCS per byte of UTF-8 and 16 to spare: 100 bytes get a buffer of
    // 316. The translation takes 16-bit lengths, so input is capped at 65000 bytes and output at
    // 65535, and a longer text is stored cut off. An empty text is stored with length 0 and no
    // translation.
    std::vector<char> lmbcs(value.text.size() * 3 + 16);
    const WORD length =
        value.text.empty() ? 0
                           : OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, value.text.data(),
                                         (WORD)(value.text.size() > 65000 ? 65000 : value.text.size()), lmbcs.data(),
                                         (WORD)(lmbcs.size() > 65535 ? 65535 : lmbcs.size()));
    NSFItemSetText(main, storage.c_str(), lmbcs.data(), length);
}

// Finds the value in a fixed order (literal, special name, formula, note item), then sends it to
// Missing, to StoreValue or, after Opening, to the writer for its type. Each path returns kOK, a
// missing value included, so one item does not stop the loop in WriteDocumentItems. lastOfGroup
// matters only for the separator in CSV.
STATUS OneItem(export_run& run, export_writer& writer, ITER_ITEM& item, bool lastOfGroup) {
    export_value value;
    bool found = true, noteItem = false;
    DWORD storedLength = 0;
    WORD itemFlags = 0;
    bool flagsKnown = false;
    BLOCKID block{}, valueBlock{};
    const char* source = item.source ? item.source : "";
    if (item.flags & ITEM_STORE_ONLY) {
        /* A value kept from an earlier export of this note is not reused. */
        const std::string storage = StorageName(item);
        // Done before the lookup, so that the item's own formula does not see the old value and a
        // missing one leaves nothing stale behind.
        NSFItemDelete(writer.main_note ? writer.main_note : writer.note, storage.c_str(), (WORD)storage.size());
    }
    if (item.flags & ITEM_LITERAL) {
        value.text = item.default_text ? item.default_text : "";
        value.literal = true;
    } else if (source[0] == '#' || source[0] == '!') {
        found = SpecialValue(run, writer, source, value.text);
        // Special values arrive as plain text. For XML the entities are put in here; JSON keeps
        // the plain text.
        if (found && !IsJSON(run)) {
            std::string escaped;
            AppendXMLText10(escaped, value.text);
            if (IsXML(run)) value.text = escaped;
        }
    } else if (item.formula) {
        found = ComputedValue(run, item, writer.note, value);
    } else if (*source) {
        noteItem = true;
        found = ExportLookupStatus(run, NSFItemInfo(writer.note, source, (WORD)strlen(source), &block,
                                                    &value.type, &valueBlock, &storedLength)) == kOK;
        // The item flags are read only for this flavour in JSON, the one case in which Annotation
        // is used; otherwise flagsKnown stays false and the extra query is saved.
        if (found && run.flavour == export_flavour::videda && IsJSON(run)) {
            char stored[133];
            WORD nameLength = 0;
            NSFItemQuery(writer.note, block, stored, sizeof stored, &nameLength, &itemFlags, nullptr, nullptr,
                         nullptr);
            flagsKnown = true;
        }
    } else {
        // Without literal, special name, formula or source nothing is written, not even the
        // default of a missing value.
        return kOK; /* nothing to look up */
    }
    if (!found) {
        Missing(run, writer, item);
        return kOK;
    }
    // Must come before Opening: a stored value puts no key, tag or separator into the output.
    if (item.flags & ITEM_STORE_ONLY) {
        StoreValue(run, writer, item, value, noteItem, valueBlock, storedLength);
        return kOK;
    }
    bool cdata = false, opened = true; /* the CDATA section closes with the value */
    // From here on the key or start tag is out, so each path below has to write a value, if only
    // an empty one, or the JSON would have a key without one.
    Opening(run, writer, item, value.type, noteItem, storedLength, &cdata, &opened);
    if (noteItem) {
        const bool richText = value.type == TYPE_COMPOSITE || value.type == TYPE_MIME_PART;
        if (richText && ExportChunkSelector(item)) {
            std::string text;
            bool bare = false;
            try {
                ExportChunkValue(run, writer, item, text, &bare);
            } catch (...) {
                text.clear(); /* the item stays empty; the export goes on */
                bare = false;
            }
            // Only for XML: a bare result that begins with "<" is passed on as ready markup rather
            // than as text.
            const bool assembled = bare && IsXML(run) && !text.empty() && text[0] == '<';
            if (opened) WriteChunkValue(run, ExportElementName(run, item).c_str(), text, bare, assembled);
            // XML has no separators. JSON owes one after each value, for whatever member comes
            // next. CSV owes one only when a later item writes: with three columns it is set after
            // the first and second and clear after the third. The other paths below follow the
            // same rule.
            writer.member_pending = !IsXML(run) && (!lastOfGroup || IsJSON(run));
            ExportFlush(run);
            return kOK;
        }
        if (richText) {
            std::string html;
            ExportRichTextValue(run, writer, item, html);
            if (opened) WriteRichTextValue(run, writer, item, ExportElementName(run, item).c_str(), html, cdata);
            ExportCheckFieldLimit(run);
            writer.member_pending = !IsXML(run) && (!lastOfGroup || IsJSON(run));
            ExportFlush(run);
            return kOK;
        }
        // The stored value begins with its two-byte type, which is skipped below: a storedLength
        // of 7 leaves 5 bytes of text. The lock lasts to the end of this block, as the text is
        // read in place.
        LockedValue locked(valueBlock);
        const bool stored = locked && storedLength >= 2;
        // Boolean and number items are excluded because they need conversion, which the general
        // path below does.
        if (IsJSON(run) && opened && value.type == TYPE_TEXT && !(item.flags & (ITEM_BOOLEAN | ITEM_NUMBER))) {
            /* A text value, the most common of all: escaped from where it is
             * stored straight into the output. */
            writer.scratch.clear();
            const bool annotate = flagsKnown && Annotation(value.type, itemFlags, writer.scratch);
            // Has to go out first, since scratch is handed to the text writer next as its working
            // buffer.
            if (annotate) Put(run, writer.scratch);
            PutExportJSONTextValue(run, stored ? locked.as<char>() + 2 : nullptr, stored ? storedLength - 2 : 0,
                                   (item.flags & ITEM_CDATA) != 0, writer.scratch);
            // Closes the object that Annotation left open.
            if (annotate) Put(run, "}");
            writer.member_pending = true;
            ExportFlush(run);
            return kOK;
        }
        if (!stored)
            value.text.clear();
        else
            ExportTypedValue(run, item, value.type, locked.as<BYTE>() + 2, storedLength - 2, value);
        // The annotation goes between the key written by Opening and the content. Here the brace
        // is not put by hand; value.annotate tells WriteExportValue that the object is open.
        if (flagsKnown) {
            std::string annotation;
            if (Annotation(value.type, itemFlags, annotation)) {
                Put(run, annotation);
                value.annotate = true;
            }
        }
    }
    if (opened && IsXML(run))
        WriteExportValue(run, item, ExportElementName(run, item).c_str(), value);
    else if (opened)
        WriteExportValue(run, item, KeyName(item).c_str(), value);
    writer.member_pending = !IsXML(run) && !lastOfGroup;
    if (IsJSON(run)) writer.member_pending = true;
    ExportFlush(run);
    return kOK;
}

}  // namespace

// Finds the text in the same order as OneItem but writes nothing to the output. False means there
// is no value; true with an empty text means the item exists but has no text to give. A note item
// that is not found is not passed to ExportLookupStatus here.
bool ExportItemRawText(export_run& run, export_writer& writer, ITER_ITEM& item, std::string& text) {
    text.clear();
    const char* source = item.source ? item.source : "";
    ITER_ITEM raw = item;
    raw.flags |= ITEM_CDATA; /* texts as stored, without entities */
    export_value value;
    if (item.flags & ITEM_LITERAL) {
        text = item.default_text ? item.default_text : "";
        return true;
    }
    if (source[0] == '#' || source[0] == '!') return SpecialValue(run, writer, source, text);
    if (item.formula) {
        if (!ComputedValue(run, raw, writer.note, value)) return false;
        text = value.text;
        return true;
    }
    if (!*source) return false;
    BLOCKID block{}, valueBlock{};
    DWORD storedLength = 0;
    if (NSFItemInfo(writer.note, source, (WORD)strlen(source), &block, &value.type, &valueBlock, &storedLength) != kOK)
        return false;
    if (value.type == TYPE_COMPOSITE || value.type == TYPE_MIME_PART) return true; /* no text of its own */
    LockedValue locked(valueBlock);
    // The item exists but holds nothing beyond its type, so this is an empty text, not a missing
    // one.
    if (!locked || storedLength < 2) return true;
    if (value.type == TYPE_TEXT_LIST) {
        std::vector<char> joined(EXPORT_MAX_LENGTH + 2);
        // The entries are joined with semicolons: "a" and "b" give "a;b". The length is bounded by
        // what was extracted, and a NUL byte inside ends the text.
        WORD n = ExtractTextList(locked.as<BYTE>() + 2, storedLength - 2, joined.data(), ";", EXPORT_MAX_LENGTH);
        text = LMBCSToUTF8(joined.data(), strnlen(joined.data(), n));
        return true;
    }
    ExportTypedValue(run, raw, value.type, locked.as<BYTE>() + 2, storedLength - 2, value);
    text = value.text;
    return true;
}

void WriteTextItem(export_run& run, export_writer& writer, const ITER_ITEM& item, const std::string& text,
                   bool lastOfGroup) {
    bool cdata = false, opened = true;
    // Positions count from 1, so current_repeat 0 writes itempos="1". Opening uses the attribute
    // only in XML; in CSV, WriteDocumentItems puts the position at the start of the row.
    const std::string position =
        writer.repeat_info ? " itempos=\"" + std::to_string(writer.current_repeat + 1) + "\"" : std::string();
    // Passing noteItem as false makes Opening write the element even when the text is empty, so
    // each repeat has its tag.
    Opening(run, writer, item, TYPE_TEXT, false, 0, &cdata, &opened, position);
    export_value value;
    value.type = TYPE_TEXT;
    if (cdata) {
        value.text = text;
    } else {
        // Outside CDATA each tab becomes a space, and a character without an escape is copied as
        // it is. The cast keeps bytes above 127 from becoming negative.
        for (char c : text) {
            const char* rep = c == '\t' ? " " : HTMLTextEscape((unsigned char)c);
            if (rep)
                value.text += rep;
            else
                value.text += c;
        }
    }
    if (opened) WriteExportValue(run, item, ExportElementName(run, item).c_str(), value);
    writer.member_pending = !IsXML(run) && (!lastOfGroup || IsJSON(run));
    ExportFlush(run);
}

namespace {

/* Whether an item after position i of the group (or in a later group)
 * writes a value: the separator then follows this one. */
bool LastWritten(export_item_group* const* groups, size_t groupIndex, WORD i, bool richTextInFiles) {
    // True when no later item writes anything. Store-only items are passed over, and rich text too
    // when it goes to files of its own: for a listed item followed only by a store-only one the
    // answer is true, and CSV gets no trailing separator.
    const DWORD passed = ITEM_STORE_ONLY | (richTextInFiles ? ITEM_RICH_TEXT : 0u);
    for (size_t g = groupIndex; groups[g]; g++)
        for (WORD j = g == groupIndex ? (WORD)(i + 1) : 0; j < groups[g]->count; j++)
            if (!(groups[g]->items[j].flags & passed) && !ExportRecordWritesNothing(groups[g]->items[j]))
                return false;
    return true;
}

}  // namespace

// Returns false for a key already held. The first kFew keys sit in a short list that is searched
// in order; later ones go to more_, which finds its own duplicates. As the list is searched first,
// no key is in both.
bool export_keys::insert(std::string_view key) {
    for (size_t i = 0; i < count_; i++)
        if (few_[i] == key) return false;
    if (count_ < kFew) {
        // The list grows only when no string from before a clear is left at this position;
        // otherwise the old one is overwritten and its memory used again.
        if (count_ == few_.size()) few_.emplace_back();
        few_[count_++].assign(key);
        return true;
    }
    return more_.emplace(key).second;
}

void export_keys::clear() {
    // Only the count goes back to 0. The strings in few_ stay for reuse, so entries from count_ on
    // are stale and must not be read.
    count_ = 0;
    more_.clear();
}

// Keys are unique per object: the same key may stand once in the document and once in an object
// inside it. Which set is used depends on object_open at the time of the call.
bool ExportClaimKey(export_writer& writer, std::string_view key) {
    return (writer.object_open ? writer.object_keys : writer.document_keys).insert(key);
}

namespace {

/* The order a group's items are written in: as listed, except that the
 * items naming one object follow the first of them, so that each object is
 * written once. Worked out once per group and kept. */
const std::vector<WORD>& WriteOrder(export_writer& writer, size_t g, const export_item_group& group) {
    std::vector<WORD>& order = writer.write_order[g];
    // The kept order counts as valid while its size matches the group, so a change of object names
    // without a change of count would not be noticed.
    if (order.size() == group.count) return order;
    order.clear();
    std::vector<bool> placed(group.count, false);
    std::unordered_map<std::string, std::vector<WORD>> members;
    for (WORD i = 0; i < group.count; i++)
        if (const char* object = group.items[i].object_name) members[object].push_back(i);
    // With items A, B (object x), C and D (object x) the order is 0, 1, 3, 2: D is brought forward
    // to B, and is skipped as placed when its own turn comes.
    for (WORD i = 0; i < group.count; i++) {
        if (placed[i]) continue;
        const char* object = group.items[i].object_name;
        if (!object) {
            placed[i] = true;
            order.push_back(i);
            continue;
        }
        for (WORD j : members[object]) {
            placed[j] = true;
            order.push_back(j);
        }
    }
    return order;
}

void CloseItemObject(export_run& run, export_writer& writer) {
    // May be called at any time; with no object open it does nothing. An object that was left out
    // wrote no opening brace, so it gets no closing one either.
    if (!writer.object_open) return;
    writer.object_open = false;
    if (IsXML(run)) {
        Put(run, "</" + writer.open_object + ">");
    } else if (!writer.object_left_out) {
        Put(run, "}");
        writer.member_pending = true; /* the object is a member, even when empty */
    }
    writer.open_object.clear();
}

/* Before an item (JSON and XML): the open object closed when the item is
 * not one of its members, and the item's own object opened. */
void EnterItemObject(export_run& run, export_writer& writer, const ITER_ITEM& item) {
    if (IsCSV(run)) return;
    const std::string object = TextFromLMBCS(item.object_name ? item.object_name : "");
    // Items of the same object follow one another thanks to WriteOrder, so the object stays open
    // between them and the next line returns.
    if (writer.object_open && object != writer.open_object) CloseItemObject(run, writer);
    if (object.empty() || writer.object_open) return;
    if (IsXML(run)) {
        Put(run, "<" + std::string(object) + ">");
    } else {
        // The name is claimed while object_open is still false, so it counts among the keys of the
        // document and not of the object itself. If it is taken, the whole object is left out.
        writer.object_left_out = !ExportClaimKey(writer, object);
        if (!writer.object_left_out) {
            std::string out = writer.member_pending ? ", \"" : "\"";
            AppendJSONEscaped(out, object);
            out += "\": {";
            Put(run, out);
            // The first member inside the braces has no separator before it.
            writer.member_pending = false;
        }
    }
    // Set for a left-out object too, so that ItemKeyFree can recognise its members and drop them.
    writer.object_open = true;
    writer.open_object = object;
    writer.object_keys.clear();
}

/* JSON: whether the item's key is still free in the object it goes into (a
 * store-only item writes none). A taken one leaves the item out. */
bool ItemKeyFree(export_run& run, export_writer& writer, const ITER_ITEM& item) {
    if (!IsJSON(run) || (item.flags & ITEM_STORE_ONLY)) return true;
    if (writer.object_open && writer.object_left_out) return false;
    const std::string key = KeyName(item);
    // The test also claims the key, so it may run only once per item and document; a second call
    // would find the key taken.
    if (ExportClaimKey(writer, key.c_str())) return true;
    // Logged at most once per writer, and only with debugging on.
    if (!writer.key_conflict_logged && run.debug_level) {
        writer.key_conflict_logged = true;
        AddInLogMessageText("Korbane Tolvo: Export item '%s' left out: its key is written already", 0, key.c_str());
    }
    return false;
}

}  // namespace

STATUS WriteDocumentItems(export_run& run, export_writer& writer) {
    if (!run.items) return kOK;
    export_item_group* groups[] = {&run.items->main, &run.items->parent, &run.items->response, &run.items->link,
                                   nullptr};
    const NOTEHANDLE main = writer.note;
    STATUS status = kOK;
    for (size_t g = 0; groups[g] && status == kOK; g++) {
        export_item_group& group = *groups[g];
        if (g > 0 && group.count) {
            /* The related items are read from the record's response. */
            writer.main_note = main;
            // With no related note each item of the group goes to Missing below. main_note is set
            // so that store-only values still reach the document's own note.
            writer.note = writer.related;
        }
        const std::vector<WORD>& order = WriteOrder(writer, g, group);
        for (WORD k = 0; k < group.count && status == kOK; k++) {
            const WORD i = order[k];
            ITER_ITEM& item = group.items[i];
            // Has to run before ItemKeyFree, because the object that is open decides which set the
            // key is claimed in.
            EnterItemObject(run, writer, item);
            if (!ItemKeyFree(run, writer, item)) continue;
            const bool last = LastWritten(groups, g, i, writer.repeat == export_repeat::attachment);
            if (g == 0 && k == 0 && IsCSV(run) && writer.repeat_info && !writer.repeat_values.empty())
                Put(run, std::to_string(writer.current_repeat + 1) + run.separator); /* the row's position */
            // repeat_values goes by the listed position i, not the write position k, and exists
            // only for the main group. An item with fewer values than the current repeat writes an
            // empty text, which keeps the columns aligned: with 2 values, the third row is empty.
            if (g == 0 && i < writer.repeat_values.size()) {
                const std::vector<std::string>& values = writer.repeat_values[i];
                WriteTextItem(run, writer, item,
                              writer.current_repeat < values.size() ? values[writer.current_repeat] : std::string(),
                              last);
            } else if (writer.repeat == export_repeat::attachment && (item.flags & ITEM_RICH_TEXT)) {
                /* Its content went to a file of its own. */
            } else if (!writer.note) {
                Missing(run, writer, item);
            } else {
                status = OneItem(run, writer, item, last);
            }
        }
        // An object does not reach across groups. These steps also run after a failed item, so the
        // output is closed and writer.note is the document's own note again when the method
        // returns.
        CloseItemObject(run, writer);
        writer.note = main;
        writer.main_note = NULLHANDLE;
    }
    return status;
}
