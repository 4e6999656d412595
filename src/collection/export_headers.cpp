/* The opening and closing of an export's output: CSV title line, JSON root
 * in the shape of its flavour, XML declaration with root, group and RSS
 * channel; and the trailer that closes them with the count. */
#include <ctype.h>
#include <string.h>

#include <new>

#include <vadav/env.h>
#include <vadav/nls.h>
#include <vadav/time.h>

#include "base/heap.h"
#include "base/status.h"
#include "collection/export_writer.h"
#include "session/dates.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"
#include "session/props.h"

// Creates the writer state on first use and returns the same object afterwards, so the functions
// of an export share one set of counters and settings. The result can be null when memory is
// short, which is why callers test it and return kNoMemory. ExportFreeWriterState releases it.
export_writer* Writer(export_run& run) {
    if (!run.writer_state) run.writer_state = new (kCounted) export_writer();
    return static_cast<export_writer*>(run.writer_state);
}

// May be called without a writer, as deleting null does nothing. Clearing the pointer matters: a
// later Writer call then builds a fresh default state instead of returning freed memory.
void ExportFreeWriterState(export_run& run) {
    delete static_cast<export_writer*>(run.writer_state);
    run.writer_state = nullptr;
}

namespace {

/* UTF-8 text in another character set, a portion at a time (portions end on a
 * whole character); characters the set lacks become "?". */
std::string InCharacterSet(std::string_view text, WORD csid) {
    std::string out;
    // OSTranslate takes its lengths as WORD, so text of 64 KB or more cannot go through in one
    // call. A portion of 8192 bytes gets room for three times its size plus 16, 24592 bytes, which
    // still fits a WORD.
    std::vector<char> lmbcs(3 * 8192 + 16);
    for (size_t at = 0; at < text.size();) {
        // The loop below shortens the portion while the byte after it is a UTF-8 continuation byte
        // (10xxxxxx). It keeps at least one byte, so the outer loop moves on even through
        // malformed text.
        size_t n = text.size() - at < 8192 ? text.size() - at : 8192;
        while (n > 1 && at + n < text.size() && ((unsigned char)text[at + n] & 0xC0) == 0x80) n--;
        WORD converted = OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, text.data() + at, (WORD)n, lmbcs.data(),
                                     (WORD)lmbcs.size());
        if (converted) {
            std::string portion;
            // On failure the whole input goes back untranslated and the portions done so far are
            // dropped, so the result never mixes two character sets.
            if (!LMBCSInCharacterSet(lmbcs.data(), converted, csid, portion)) return std::string(text);
            out += portion;
        }
        at += n;
    }
    return out;
}

}  // namespace

// Translates LMBCS text into the set csid. Returns false, with out empty, when the text exceeds a
// WORD length, the set cannot be loaded or the translation fails. Empty text succeeds without
// loading anything.
bool LMBCSInCharacterSet(const char* text, size_t length, WORD csid, std::string& out) {
    out.clear();
    if (length == 0) return true;
    if (length > 0xFFFF) return false;
    NLS_PINFO info = nullptr;
    if (NLS_load_charset(csid, &info) != NLS_SUCCESS || !info) return false;
    // Four target bytes per source byte plus a reserve, capped at what a WORD can express: 100
    // bytes get 416, and from 16380 bytes on the cap of 65535 applies.
    const size_t room = 4 * length + 16;
    std::vector<BYTE> target(room > 0xFFFF ? 0xFFFF : room);
    // Goes in as the capacity of the buffer and comes back as the number of bytes produced.
    WORD produced = (WORD)target.size();
    const bool ok = NLS_translate((const BYTE*)text, (WORD)length, target.data(), &produced,
                                  NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, info) == NLS_SUCCESS;
    if (ok) out.assign((const char*)target.data(), produced);
    // The loaded set is released on success and failure alike, after its last use.
    NLS_unload_charset(info);
    return ok;
}

// Only CSV is ever translated; JSON and XML go out as UTF-8. A csid of 0, UTF-8 or LMBCS also
// leaves the text as it is.
bool ExportWritesOtherSet(const export_run& run) {
    return IsCSV(run) && run.csid && run.csid != NLS_CS_UTF8 && run.csid != NLS_CS_LMBCS;
}

// Takes UTF-8 and is where translation happens, so callers build their text in UTF-8 whatever the
// target set. Empty text is dropped early, which lets callers pass optional pieces without testing
// them.
void Put(export_run& run, std::string_view text) {
    if (text.empty()) return;
    if (ExportWritesOtherSet(run)) {
        const std::string translated = InCharacterSet(text, run.csid);
        ExportAppend(run, translated.data(), translated.size());
        return;
    }
    ExportAppend(run, text.data(), text.size());
}

STATUS ExportLookupStatus(export_run& run, STATUS status) {
    // The upper two bits of a STATUS are flags, not part of the code, so they are masked off
    // before the comparison. Only a lack of memory is recorded in the collection; the caller gets
    // the status back unchanged.
    if ((status & 0x3FFF) == kNoMemory && run.collection) run.collection->last_error = (WORD)kNoMemory;
    return status;
}

// These three tests exclude one another: JSON wins over XML when both bits are set, and whatever
// is neither counts as CSV. Exactly one is true for any format value.
bool IsJSON(const export_run& run) { return (run.format & EXPORT_FORMAT_JSON) != 0; }
bool IsXML(const export_run& run) { return !IsJSON(run) && (run.format & EXPORT_FORMAT_XML) != 0; }
bool IsCSV(const export_run& run) { return !IsJSON(run) && !IsXML(run); }

// Drops everything before the first letter, then keeps ASCII letters, digits and hyphens up to
// EXPORT_NAME_LENGTH: "2024 my_list-a" gives "mylist-a". The result is empty when the value has no
// letter, so callers that need a name must supply one.
std::string CleanExportName(std::string_view value) {
    std::string name;
    size_t i = 0;
    while (i < value.size() && !isalpha((unsigned char)value[i])) i++;
    for (; i < value.size() && name.size() < EXPORT_NAME_LENGTH; i++) {
        const unsigned char c = (unsigned char)value[i];
        if (c < 0x80 && (isalnum(c) || c == '-')) name += (char)c;
    }
    return name;
}

namespace {

bool Option(const export_run& run, const char* key, std::string& value, WORD maxLength = 4095) {
    return ExportOption(run, key, value, maxLength);
}

// Settles defaults first and lets the options override them. JSON with several documents includes
// the UNID by default; otherwise it is off, unless videda_metadata keeps the value already in the
// run.
void SettleMetadata(export_run& run, export_writer& writer) {
    std::string value;
    if (IsJSON(run) && !run.single_object)
        run.include_unid = true;
    else if (!run.videda_metadata)
        run.include_unid = false;
    // A value other than Yes or No leaves the default standing. For the parent UNID below,
    // anything but Yes switches it off.
    if (Option(run, "IncludeUNID", value)) {
        if (strcasecmp(value.c_str(), "Yes") == 0) run.include_unid = true;
        if (strcasecmp(value.c_str(), "No") == 0) run.include_unid = false;
    }
    run.include_parent_unid = run.videda_metadata;
    if (Option(run, "IncludeParentUNID", value)) run.include_parent_unid = strcasecmp(value.c_str(), "Yes") == 0;
    // The extension is stored with its dot, so "html" and ".html" give the same result.
    if (ExportOptionText(run, "IncludeLink", value, 10) && !value.empty())
        writer.link_extension = value[0] == '.' ? value : "." + value;
    if (Option(run, "IncludeLink", value, 10) && ExportOptionText(run, "LinkURLDirectory", value, 132))
        writer.link_directory = value;
}

// Chooses the names that header, records and trailer share. They have to be settled before the
// first byte is written, because the trailer builds its closing tags from the same fields.
void SettleNames(export_run& run, export_writer& writer) {
    std::string value;
    const bool named = Option(run, "ObjectName", value, 255);
    writer.root_name = named ? CleanExportName(value) : std::string();
    if (IsJSON(run)) {
        if (!named) writer.root_name = "korbane-results";
        return;
    }
    if (!IsXML(run)) return;
    std::string format;
    // RSS applies only when no usable ObjectName was given. It fixes all tags itself and returns
    // before GroupTag, ObjectArgs and DocTag are read.
    if (writer.root_name.empty() && Option(run, "XMLFormat", format, 255) && stristr(format.c_str(), "RSS")) {
        writer.rss = true;
        writer.root_name = "rss";
        writer.root_attributes = "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" version=\"2.0\"";
        writer.group_tag = "channel";
        writer.doc_tag = "item";
        // Overrides an IncludeUNID option, which works only because SettleMetadata has already
        // run.
        run.include_unid = false;
        run.date_mode = ISODATE_RFC822;
        return;
    }
    if (writer.root_name.empty()) writer.root_name = "korbane-results";
    const bool items = writer.repeat == export_repeat::item;
    const char* group = items ? "iterations" : "documents";
    const char* document = items ? "iteration" : "document";
    // A GroupTag without any letter cleans to an empty name, and header and trailer then both
    // leave the group element out.
    writer.group_tag = Option(run, "GroupTag", value, 255) ? CleanExportName(value) : group;
    if (ExportOptionText(run, "ObjectArgs", value, 127)) writer.root_attributes = value;
    writer.doc_tag = Option(run, "DocTag", value, 255) ? CleanExportName(value) : document;
    if (writer.doc_tag.empty()) writer.doc_tag = document; /* an element needs a name */
}

// Builds the CSV title line. Its columns must match the records in order and number, so a change
// here needs the same change where the rows are written.
void TitleLine(export_run& run, export_writer& writer) {
    const std::string& sep = run.separator;
    std::string line;
    /* The chunk's place comes first in a chunk record, before the metadata. */
    if (writer.repeat == export_repeat::chunk && writer.repeat_info) line += "RTFIELD" + sep + "CHUNKTARGET" + sep;
    if (writer.repeat == export_repeat::attachment && writer.repeat_info)
        line += "ATTNAME" + sep + "ATTPOS" + sep + "ATTCOUNT" + sep;
    if (writer.repeat == export_repeat::attachment && writer.include_hash) line += "MD5" + sep;
    if (run.include_unid) line += "UNID" + sep;
    if (run.include_parent_unid) line += "PARENTUNID" + sep;
    if (!writer.link_directory.empty() || !writer.link_extension.empty()) line += "LINKPATH" + sep;
    std::vector<std::string> titles;
    if (run.items) {
        /* One title per value a row carries: the main group's, then those
         * read from the related note, in the order they are written. */
        for (const export_item_group* group :
             {&run.items->main, &run.items->parent, &run.items->response, &run.items->link}) {
            for (WORD i = 0; i < group->count; i++) {
                const ITER_ITEM& item = group->items[i];
                // Store-only items and, in attachment mode, rich-text items get no title.
                if (item.flags & ITEM_STORE_ONLY) continue;
                if (writer.repeat == export_repeat::attachment && (item.flags & ITEM_RICH_TEXT)) continue;
                if (ExportRecordWritesNothing(item)) continue; /* no title, or the rows would be short */
                const char* title = item.output_name ? item.output_name : item.source;
                titles.push_back(TextFromLMBCS(title ? title : "")); /* an item's name is stored text */
            }
        }
    }
    // The position column follows the metadata and needs at least one item column after it.
    if (writer.repeat == export_repeat::item && writer.repeat_info && writer.repeat_items && !titles.empty())
        line += "ITEMPOS" + sep;
    for (size_t i = 0; i < titles.size(); i++) {
        /* Titles pass the same quoting as values, so the line keeps its
         * column count whatever a title holds. */
        AppendExportCSVText(line, titles[i], sep.empty() ? ',' : sep[0], false);
        line += i + 1 < titles.size() ? sep : std::string();
    }
    // Each metadata title brings its own separator, so without item titles one is left over: with
    // ";" the line "UNID;PARENTUNID;" loses its last character.
    if (!line.empty() && titles.empty() && line.size() >= sep.size()) line.resize(line.size() - sep.size());
    line += '\n';
    Put(run, line);
    // The copy is the UTF-8 text, not the bytes Put may have translated.
    run.title_line_copy = line;
}

void JSONHeader(export_run& run, export_writer& writer) {
    const export_flavour f = run.flavour;
    // A single object of these flavours stands bare, and the trailer adds no bracket for it
    // either.
    if ((f == export_flavour::salesforce || f == export_flavour::videda) && run.single_object) return;
    if (f != export_flavour::plain && f != export_flavour::cloudant) {
        Put(run, "[\n");
        return;
    }
    std::string text;
    if (run.single_object) {
        // For the plain flavour this opens {"korbane-results": and the record follows as the
        // value; the trailer adds the closing brace.
        text = "{\"";
        AppendJSONEscaped(text, writer.root_name);
        text += "\":";
        Put(run, text);
        return;
    }
    const bool items = writer.repeat == export_repeat::item;
    if (f == export_flavour::cloudant) {
        Put(run, items ? "{ \"docs-by-item\":[" : "{\"docs\":[");
    } else {
        text = "{\"";
        AppendJSONEscaped(text, writer.root_name);
        // Opens two objects and an array, which the trailer closes with "]", the count and "}}".
        text += items ? "\": {\n \"items\":[" : "\": {\n \"documents\":[";
        Put(run, text);
    }
    ExportFlush(run);
}

void XMLHeader(export_run& run, export_writer& writer) {
    std::string value;
    // The declaration is written unless SkipDoctype is present with a value other than No.
    if (!Option(run, "SkipDoctype", value) || strcasecmp(value.c_str(), "No") == 0)
        Put(run, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // A single object has neither root nor group, and the trailer tests the same flag before
    // closing them.
    if (run.single_object) return;
    std::string text = "<" + writer.root_name;
    if (!writer.root_attributes.empty()) text += " " + writer.root_attributes;
    text += ">\n";
    /* In RSS these carry what the channel must have (title, link,
     * description): the caller's markup, written as it is given. */
    if (ExportOptionText(run, "ObjectExtra", value)) text += value;
    if (!writer.group_tag.empty()) {
        text += "<" + writer.group_tag + ">\n";
        if (ExportOptionText(run, "GroupExtra", value)) text += value;
    }
    if (writer.rss) {
        TIMEDATE now;
        OSCurrentTIMEDATE(&now);
        char date[DATE_TEXT_SIZE + 48] = "";
        WORD length = 0;
        // Falls back to the general text form when the RFC 822 conversion fails or yields nothing.
        if (!ConvertTIMEDATEToISODate(&now, date, &length, ISODATE_RFC822) || !length)
            ConvertTIMEDATEToText(nullptr, nullptr, &now, date, 81, &length);
        text += "<pubDate>";
        text += date;
        text += "</pubDate>\n<generator>Korbane Tolvo</generator>\n";
    }
    Put(run, text);
    ExportFlush(run);
}

}  // namespace

// The order matters: the indent and metadata come first, then SettleNames, whose RSS branch
// replaces some of the metadata settings.
void ExportSettleHeaderSettings(export_run& run, export_writer& writer) {
    std::string value;
    writer.indent = !IsXML(run) && Option(run, "PrettyPrint", value) && strcasecmp(value.c_str(), "Yes") == 0
                        ? "\n    "
                        : "";
    run.indent = writer.indent;
    SettleMetadata(run, writer);
    SettleNames(run, writer);
    // A resumed export continues output that was begun earlier, so it writes no second title line.
    writer.field_titles = IsCSV(run) && Option(run, "FieldTitles", value) && strcasecmp(value.c_str(), "Yes") == 0 &&
                          !run.has_resume_point;
}

STATUS ExportWriteHeader(export_run& run) {
    export_writer* writer = Writer(run);
    if (!writer) return kNoMemory;
    ExportSettleHeaderSettings(run, *writer);
    if (IsJSON(run))
        JSONHeader(run, *writer);
    else if (IsXML(run))
        XMLHeader(run, *writer);
    else if (writer->field_titles && writer->repeat != export_repeat::attachment &&
             (!run.item_list.empty() || (run.items && run.items->main.count)))
        TitleLine(run, *writer);
    else if (writer->field_titles)
        writer->title_pending = true; /* the first note lends the items, their titles and their kinds */
    return kOK;
}

void ExportWritePendingTitles(export_run& run, export_writer& writer) {
    if (!writer.title_pending) return;
    // Cleared before writing, so the line appears once although this runs for each document.
    writer.title_pending = false;
    TitleLine(run, writer);
}

namespace {

/* The closing message (debug level only) and the end of the log file. */
void ClosingLines(export_run& run) {
    const char* format = ExportFormatName(run.format);
    if (run.debug_level) {
        char text[EXPORT_PATH_SIZE + 64];
        // A long path is cut to fit the buffer by snprintf.
        if (run.has_path)
            snprintf(text, sizeof text, "Finished with %s file '%s'.", format, run.path.c_str());
        else
            snprintf(text, sizeof text, "Finished generating %s stream.", format);
        OrvekPostMessage(text);
        AddInLogMessageText("%s", 0, text);
    }
    OrvekCollection* c = run.collection;
    if (!c || !c->log_file) return;
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    char date[DATE_TEXT_SIZE + 48] = "";
    if (ConvertTIMEDATEToSMTPDate(&now, date))
        fprintf(c->log_file, "--------------------------------------------------\nCompleted processing: %s\n", date);
    else
        fputs("--------------------------------------------------\nCompleted processing\n", c->log_file);
    fclose(c->log_file);
    // With the pointer cleared, a second call writes nothing more to the log.
    c->log_file = nullptr;
}

}  // namespace

// Closes what ExportWriteHeader opened, so the branches here have to mirror those of the header
// for each flavour.
STATUS ExportWriteTrailer(export_run& run) {
    export_writer* writer = Writer(run);
    if (!writer) return kNoMemory;
    // An interrupted export reports success here but stays without its closing brackets or tags.
    if (writer->interrupted) return kOK;
    std::string text;
    if (IsJSON(run)) {
        if (!writer->indent.empty()) text += '\n';
        const export_flavour f = run.flavour;
        const bool oneObjectFlavour = f == export_flavour::videda || f == export_flavour::salesforce;
        if (oneObjectFlavour && run.single_object) {
            /* nothing */
        } else if (oneObjectFlavour || f == export_flavour::mongodb || f == export_flavour::watson) {
            text += "]";
        } else if (f == export_flavour::cloudant) {
            text += "] }";
        } else if (run.single_object) {
            /* A lone document still needs a value behind the root key. */
            if (writer->records == 0) text += "null";
            text += " }";
        } else {
            char count[64];
            /* Chunk records are counted as rows, everything else as documents. */
            const unsigned long n = writer->repeat == export_repeat::chunk ? run.rows_written
                                    : run.collection                       ? run.collection->EntriesProcessed
                                                                           : 0;
            // After three documents this gives "],", a line with "Count":3 and then "}}".
            snprintf(count, sizeof count, "],\n \"Count\":%lu\n}}", n);
            text += count;
        }
    } else if (IsXML(run) && !run.single_object) {
        // Closed in the reverse order of opening, and only if the header wrote a group.
        if (!writer->group_tag.empty()) text += "</" + writer->group_tag + ">\n";
        text += "</" + writer->root_name + ">\n";
    }
    // For CSV the text is still empty, and Put ignores it.
    Put(run, text);
    ClosingLines(run);
    return kOK;
}
