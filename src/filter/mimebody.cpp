/* A rich-text item whose note holds its body as MIME parts: the HTML part
 * (else the plain-text part) becomes the item's rich text, through the HTML
 * import or as text; the message's attachments become attachments of the
 * note and its inline images serve the HTML's cid: references. The item
 * floor reaches this through its MIME conversion service (item/services.h),
 * since it needs the MIME readers and the HTML import above it. On any failure
 * the note is put back as it was: the MIME items and the attachments. */
#include "filter/filter.h"
#include "filter/samples.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <vadav/attach.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "attach/filewalk.h"
#include "attach/files.h"
#include "base/handles.h"
#include "base/heap.h"
#include "base/status.h"
#include "chunk/chunk.h"
#include "export/export.h"
#include "export/mime_internal.h"
#include "import/alter.h"
#include "import/body.h"
#include "import/import.h"
#include "import/parser.h"
#include "import/tree.h"
#include "item/rtitem.h"
#include "records/chunkproc.h"
#include "records/records.h"
#include "records/scans.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/outpaths.h"
#include "session/pool.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr WORD kDefaultCSID = 171;
constexpr WORD kPlainPortion = 4000;
const char kPlainFont[] = "Plain 10pt";
const char kFailed[] = "Ravik: Unable to convert from named MIME field";

struct extracted_text {
    unsigned char* bytes = nullptr;
    unsigned int length = 0;
    int plain = 0;
    extracted_text() = default;
    extracted_text(const extracted_text&) = delete;
    extracted_text& operator=(const extracted_text&) = delete;
    ~extracted_text() { Reset(); }
    void Reset() {
        delete[] bytes;
        bytes = nullptr;
        length = 0;
    }
    /* Zero bytes stand where line ends went: they are taken out. */
    void RemoveZeros() {
        unsigned int kept = 0;
        for (unsigned int i = 0; i < length; ++i)
            if (bytes[i]) bytes[kept++] = bytes[i];
        length = kept;
        if (bytes) bytes[length] = 0;
    }
};

/* The character set of attachment names: CSID= (a number), else charset=
 * (a name), else 171. */
WORD NamesCSID(const char* properties) {
    char value[PROPERTY_MAX_VALUE + 1] = "";
    if (ExtractProperty_s(properties, "CSID=", value, PROPERTY_MAX_VALUE) && value[0]) {
        const long number = strtol(value, nullptr, 10);
        if (number > 0 && number <= 0xFFFF) return WORD(number);
    }
    if (ExtractProperty_s(properties, "charset=", value, PROPERTY_MAX_VALUE) && value[0])
        return CSIDFromString(value, kDefaultCSID);
    return kDefaultCSID;
}

/* Calls visit(item, type, value, length) for each item of the name, in
 * order, until it answers other than kOK; that status, or kOK after the
 * last item. */
template <class Visit>
STATUS EachItemOfName(NOTEHANDLE note, const char* name, Visit visit) {
    const WORD nameLength = WORD(std::strlen(name));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS status = NSFItemInfo(note, name, nameLength, &item, &type, &value, &length);
    while (status == kOK) {
        if (STATUS stop = visit(item, type, value, length)) return stop;
        const BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, name, nameLength, &item, &type, &value, &length);
    }
    return status == kItemNotFound ? kOK : status;
}

/* Every MIME item of the name reads as a MIME part: a damaged one is
 * refused rather than taken for a body without text. */
STATUS CheckParts(NOTEHANDLE note, const char* name) {
    return EachItemOfName(note, name, [](BLOCKID, WORD type, BLOCKID value, DWORD length) {
        if (type != TYPE_MIME_PART) return kOK;
        LockedValue locked(value);
        mime_part_view part;
        if (!locked || length < 2 || !ReadMimePartValue(locked.as<BYTE>() + 2, length - 2, &part))
            return kRecordDamaged;
        return kOK;
    });
}

/* The names of the file objects of the note that hold the bodies of the
 * MIME items of the name. */
std::vector<std::string> BodyObjects(NOTEHANDLE note, const char* name) {
    std::vector<std::string> objects;
    EachItemOfName(note, name, [&](BLOCKID, WORD type, BLOCKID value, DWORD length) {
        if (type != TYPE_MIME_PART) return kOK;
        LockedValue locked(value);
        mime_part_view part;
        if (locked && length >= 2 && ReadMimePartValue(locked.as<BYTE>() + 2, length - 2, &part) &&
            (part.flags & MIME_PART_BODY_IN_DBOBJECT)) {
            const std::string object = part.body.substr(0, strnlen(part.body.c_str(), part.body.size()));
            if (!object.empty() && object.find('<') == std::string::npos) objects.push_back(object);
        }
        return kOK;
    });
    return objects;
}

/* The MIME items of the name as they were, to put back when the conversion
 * fails after the item was replaced. */
struct saved_item {
    WORD flags;
    WORD type;
    std::vector<char> value; /* without its type word */
};

STATUS SaveItems(NOTEHANDLE note, const char* name, std::vector<saved_item>* out) {
    return EachItemOfName(note, name, [&](BLOCKID item, WORD type, BLOCKID value, DWORD length) {
        WORD flags = 0;
        NSFItemQuery(note, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
        LockedValue locked(value);
        if (!locked || length < 2) return kUnusable;
        saved_item saved{flags, type, {}};
        saved.value.assign(locked.as<char>() + 2, locked.as<char>() + length);
        out->push_back(std::move(saved));
        return kOK;
    });
}

void RestoreItems(NOTEHANDLE note, const char* name, const std::vector<saved_item>& items) {
    const WORD nameLength = WORD(std::strlen(name));
    while (NSFItemDelete(note, name, nameLength) == kOK) {
    }
    for (const saved_item& s : items)
        NSFItemAppend(note, s.flags, name, nameLength, s.type, s.value.data(), DWORD(s.value.size()));
}

/* The note's attachments before the conversion, to detach the ones it added
 * when it fails. */
std::vector<BLOCKID> AttachmentItems(NOTEHANDLE note) {
    std::vector<BLOCKID> items;
    WalkFileItems(note, [&](const file_entry& e) {
        items.push_back(e.item);
        return FileWalkStep::kNext;
    });
    return items;
}

void DetachAddedAttachments(NOTEHANDLE note, const std::vector<BLOCKID>& before) {
    WalkFileItems(note, [&](const file_entry& e) {
        for (const BLOCKID& b : before)
            if (b.pool == e.item.pool && b.block == e.item.block) return FileWalkStep::kNext;
        NSFNoteDetachFile(note, e.item);
        return FileWalkStep::kNext;
    });
}

/* The extracted inline images as the HTML import's packets. */
std::vector<image_packet> Packets(const mime_image_info* images) {
    std::vector<image_packet> packets;
    for (const mime_image_info* i = images; i; i = i->next) {
        if (!i->data || !i->length) continue;
        packets.push_back(image_packet{i->data, i->length, WORD(i->image_type), i->from_attachment, i->content_id,
                                       i->file_name, i->name, nullptr});
    }
    for (size_t k = 0; k + 1 < packets.size(); ++k) packets[k].next = &packets[k + 1];
    return packets;
}

/* The HTML checked by a parse alone: 14409 for tables nested too deep. */
STATUS CheckHTML(OrvekRTItem* item, const extracted_text& text, const char* options) {
    LSXLsiSession* session = item->session;
    chunkproc_info* state = NewChunkState();
    auto* context = static_cast<HTMLImportContext*>(ORVEK_ALLOC(session, sizeof(HTMLImportContext), TRUE));
    STATUS status = kNoMemory;
    if (state && context) {
        state->session = session;
        state->generation.item = item;
        status = GenerateCDRecordsFromHTMLInline(reinterpret_cast<const char*>(text.bytes), text.length, options,
                                                 state, context, 1);
    }
    if (context) ORVEK_FREE(session, context);
    DeleteChunkState(state);
    return status;
}

/* Attachments the HTML does not refer to: logged (they stay). */
void CleanUpAttachments(OrvekRTItem* item, const mime_image_info* images) {
    NOTEHANDLE note = item->note_handle;
    attachment_chain_node* chain = item->internal->attachment_chain;
    const bool debug = debug_level.load() > 0;
    if (debug) {
        for (const mime_image_info* i = images; i; i = i->next) {
            if (!i->from_attachment || !i->file_name) continue;
            for (attachment_chain_node* n = chain; n; n = n->next) {
                if (std::strcmp(n->file_name, i->file_name) != 0 &&
                    !(i->name && std::strcmp(n->file_name_converted, i->name) == 0))
                    continue;
                if (!n->referenced)
                    AddInLogMessageText("ConvertFromMIMEBackend [line %d] About to remove attachment '%s'", 0,
                                        __LINE__, LoggedText(i->file_name).c_str());
                break;
            }
        }
    }
    for (attachment_chain_node* n = chain; n; n = n->next) {
        if (n->referenced) continue;
        if (!n->part_file && ListedAsSynchronised(note, n->file_name)) {
            n->referenced = 1;
            if (debug)
                AddInLogMessageText("ConvertFromMIMEBackend [line %d] Found attachment '%s' in synch list", 0,
                                    __LINE__, LoggedText(n->file_name).c_str());
            continue;
        }
        /* The import showed it as a hotspot at the end: it stays, so that
         * nothing the message held is lost. */
        if (debug)
            AddInLogMessageText("ConvertFromMIMEBackend [line %d] Attachment '%s' unreferenced; kept", 0,
                                __LINE__, LoggedText(n->file_name).c_str());
    }
}

/* The plain part as text in portions of at most 4,000 bytes; the reader
 * marks each line end " <br />" (for HTML), which here ends a paragraph.
 * The extracted text is UTF-8: each line is converted to LMBCS once, here
 * where it enters the rich text. The item's records stay in memory between
 * the portions and the item is committed once at the end, rather than
 * written whole again for each portion; an item that saves its note on every
 * change keeps doing so. */
/* The words of plain text the MIME reader made HTML text: the character
 * references it wrote ("&lt;", "&amp;", "&uuml;", "&#233;") read back as the
 * characters they stand for, in UTF-8 (one line: the line ends it wrote
 * are markup). */
std::string PlainWords(const std::string& html) {
    constexpr size_t kReferenceMax = 12;
    std::string words;
    words.reserve(html.size());
    for (size_t i = 0; i < html.size(); i++) {
        const size_t end = html[i] == '&' ? html.find(';', i) : std::string::npos;
        if (end == std::string::npos || end - i > kReferenceMax) {
            words += html[i];
            continue;
        }
        const std::string name = html.substr(i + 1, end - i - 1);
        DWORD code = 0;
        if (name.size() > 1 && name[0] == '#' && name.find_first_not_of("0123456789", 1) == std::string::npos)
            code = (DWORD)strtoul(name.c_str() + 1, nullptr, 10);
        else
            for (const entity_row* row = entities; row->name && !code; row++)
                if (name == row->name) code = row->code;
        if (!code || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            words += html[i];
            continue;
        }
        if (code < 0x80) {
            words += (char)code;
        } else if (code < 0x800) {
            words += (char)(0xC0 | (code >> 6));
            words += (char)(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            words += (char)(0xE0 | (code >> 12));
            words += (char)(0x80 | ((code >> 6) & 0x3F));
            words += (char)(0x80 | (code & 0x3F));
        } else {
            words += (char)(0xF0 | (code >> 18));
            words += (char)(0x80 | ((code >> 12) & 0x3F));
            words += (char)(0x80 | ((code >> 6) & 0x3F));
            words += (char)(0x80 | (code & 0x3F));
        }
        i = end;
    }
    return words;
}

STATUS AppendPlainText(OrvekRTItem* item, OrvekRTChunk* chunk, const extracted_text& text,
                       const std::vector<std::string>& attached) {
    static const char kLineEnd[] = " <br />";
    const std::string all(reinterpret_cast<const char*>(text.bytes), text.length);
    const bool once = !item->cache_records && !item->auto_save;
    if (once) item->cache_records = 1;
    STATUS status = kOK;
    for (size_t line = 0; line < all.size() && !status;) {
        size_t end = all.find(kLineEnd, line);
        const bool broken = end != std::string::npos;
        if (!broken) end = all.size();
        const std::string lmbcs = TextToLMBCS(PlainWords(all.substr(line, end - line)));
        for (size_t at = 0; at < lmbcs.size() && !status;) {
            size_t portion = LMBCSWholeCharacters(std::string_view(lmbcs).substr(at), kPlainPortion);
            if (!portion) portion = 1; /* never held on a character longer than a portion */
            status = chunk->AppendText(lmbcs.data() + at, WORD(portion), kPlainFont);
            at += portion;
        }
        if (broken && !status) status = chunk->AppendNewLines(1, 1);
        line = broken ? end + sizeof kLineEnd - 1 : end;
    }
    /* The message's attachments follow the text, as the HTML import shows
     * the ones its page does not name: a plain message keeps them too. */
    for (size_t i = 0; i < attached.size() && !status; i++) {
        if (i == 0) status = chunk->AppendNewLines(1, 1);
        if (!status)
            status = chunk->AppendFileAttachment(attached[i].c_str(), attached[i].c_str(), "AlreadyAttached='Yes'");
    }
    if (!once) return status;
    item->cache_records = 0;
    if (!status) status = item->Commit();
    /* Nothing of a failed conversion is kept: the caller puts the MIME items back. */
    if (status) {
        DeleteBodyContext(item->session, item->internal->loaded_body);
        item->internal->loaded_body = nullptr;
    }
    return status;
}

/* Replaces the MIME items by a blank rich-text item and writes the text
 * into it through the item's default chunk; 0 or the failing status. */
STATUS WriteRichText(OrvekRTItem* item, extracted_text& text, const char* options, WORD csid,
                     std::vector<image_packet>& packets, const std::vector<std::string>& objects,
                     const std::vector<std::string>& partFiles) {
    LSXLsiSession* session = item->session;
    NOTEHANDLE note = item->note_handle;
    /* Records cached from the MIME body are not the item's any more. */
    DeleteBodyContext(session, item->internal->loaded_body);
    item->internal->loaded_body = nullptr;
    STATUS status = item->CreateBlankRichTextItem();
    if (status) return status;
    item->is_connected = 1;
    item->InitialFontTable();
    char systemPage[] = "mime.htm";
    RemoveAttachmentByInternal(note, systemPage, 0);
    item->default_chunk = item->DefineChunk("Everything");
    OrvekRTChunk* chunk = item->default_chunk;
    if (!chunk || !chunk->internal) return kNoMemory;
    text.RemoveZeros();
    if (!text.length && !text.plain) return kOK;
    item->internal->CleanUpAttachmentChain();
    status = CreateAttachmentChain(session, note, csid, &item->internal->attachment_chain, 1);
    if (status) return status;
    /* Attachments synchronised with the message before are its own: the
     * import neither removes them nor shows them again at the end; unless
     * one is the file of one of the message's parts (kept by a reading of
     * it that was saved), which the message shows as it shows its others. */
    for (attachment_chain_node* n = item->internal->attachment_chain; n; n = n->next) {
        n->part_file = std::find(partFiles.begin(), partFiles.end(), std::string(n->file_name)) != partFiles.end();
        if (!n->part_file && ListedAsSynchronised(note, n->file_name)) n->referenced = 1;
    }
    /* the file objects that held the parts' bodies are the message's storage, no attachments */
    for (attachment_chain_node* n = item->internal->attachment_chain; n; n = n->next)
        for (const std::string& object : objects)
            if (object == n->file_name) n->referenced = 1;
    if (text.plain) {
        /* by the stored (LMBCS) name, as the HTML import's hotspots name them */
        std::vector<std::string> attached;
        for (attachment_chain_node* n = item->internal->attachment_chain; n; n = n->next)
            if (!n->referenced) attached.push_back(n->file_name[0] ? std::string(n->file_name)
                                                                   : TextToLMBCS(n->file_name_converted));
        return AppendPlainText(item, chunk, text, attached);
    }
    chunk->internal->image_packets = packets.empty() ? nullptr : packets.data();
    status = AppendHTML(item, reinterpret_cast<const char*>(text.bytes), options);
    chunk->internal->image_packets = nullptr;
    return status;
}

}  // namespace

STATUS ConvertMimeBodyToRichText(OrvekRTItem* item, const char* itemName, const char* properties) {
    if (!item || !item->internal || !item->note_handle || !itemName || !*itemName) return kBadArgument;
    LSXLsiSession* session = item->session;
    NOTEHANDLE note = item->note_handle;
    CheckDebugLevel(session);
    if (item->default_chunk) DestroyRTChunk(item->default_chunk);
    item->default_chunk = nullptr;
    item->internal->container_type = 0;
    item->is_connected = 0;
    const char* props = properties ? properties : "";

    const WORD csid = NamesCSID(props);
    char scratch[PROPERTY_MAX_VALUE + 1];
    const BOOL remoteImages = ExtractPropertyBOOL(props, "AllowRemoteImages=", scratch, TRUE);

    extracted_text text;
    std::string charsetHint; /* the part's own character set, as options */
    STATUS status = CheckParts(note, itemName);
    if (!status)
        status = ExtractMimePart(note, itemName, "text/html", remoteImages ? 1 : 0, &text.bytes, &text.length,
                                 &text.plain, &charsetHint);
    if (status == kOutsideImages || (status == kOK && !text.length && !text.plain)) {
        text.Reset();
        status = ExtractMimePart(note, itemName, "text/plain", 1, &text.bytes, &text.length, &text.plain,
                                 &charsetHint);
        text.plain = 1;
        if (status == kOutsideImages) status = kBadArgument;
    }
    /* Neither part: the body becomes an empty rich-text item. */
    if (status == kNotFound || status == kItemNotFound) {
        text.Reset();
        status = kOK;
    }
    /* The part's own character set reads the HTML when the caller gives no options. */
    const std::string options = *props ? std::string(props) : charsetHint;
    if (!status) text.RemoveZeros();

    mime_image_info* images = nullptr;
    std::vector<image_packet> packets;
    if (!status && !text.plain) {
        WORD imageStatus = kOK;
        images = ExtractMimeImages(note, itemName, nullptr, 0, &imageStatus, session);
        status = imageStatus;
        packets = Packets(images);
    }
    if (!status && text.length && !text.plain) {
        status = CheckHTML(item, text, options.c_str());
        if (status == kTablesTooDeep)
            AddInLogMessageText("%s: MIME item %s holds tables nested too deeply; it is left as MIME", 0,
                                session->product_name, LoggedText(itemName).c_str());
    }

    std::vector<saved_item> saved;
    std::vector<std::string> partFiles;
    const std::vector<BLOCKID> attachmentsBefore = AttachmentItems(note);
    const std::vector<std::string> objects = BodyObjects(note, itemName);
    if (!status) status = SaveItems(note, itemName, &saved);
    if (!status) {
        status = ExtractMimeAttachments(note, itemName, nullptr, session, true, &partFiles);
        if (status == kItemNotFound) status = kOK;
    }
    bool replaced = false;
    if (!status) {
        replaced = true;
        status = WriteRichText(item, text, options.c_str(), csid, packets, objects, partFiles);
    }
    if (!status && !text.plain) CleanUpAttachments(item, images);
    item->internal->CleanUpAttachmentChain();
    FreeMimeImages(images);

    /* the message's storage goes with the MIME items it held the bodies of */
    if (!status)
        for (const std::string& object : objects) RemoveAttachmentByInternal(note, const_cast<char*>(object.c_str()), 0);
    if (status) {
        OrvekPostMessage(kFailed);
        AddInLogMessageText("%s: MIME item %s not converted to rich text", ERR(status), session->product_name,
                            LoggedText(itemName).c_str());
        if (item->default_chunk) DestroyRTChunk(item->default_chunk);
        item->default_chunk = nullptr;
        if (replaced) RestoreItems(note, itemName, saved);
        DetachAddedAttachments(note, attachmentsBefore);
        item->is_connected = 0;
        return ERR(status);
    }
    return kOK;
}

/* ---- The MIME body's files on disk, its attachments in step, HTML items ---- */

namespace {

/* The HTML part of a MIME body, parsed, for an alteration and the write-back
 * through the item's commit. The contexts come from the session pool. */
struct parsed_mime_html {
    OrvekRTItem* item;
    LSXLsiSession* session;
    chunkproc_info* state = nullptr;
    HTMLImportContext* context = nullptr;
    extracted_text text;
    bool parsed = false;

    explicit parsed_mime_html(OrvekRTItem* owner) : item(owner), session(owner->session) {
        state = NewChunkState();
        context = static_cast<HTMLImportContext*>(ORVEK_ALLOC(session, sizeof(HTMLImportContext), TRUE));
        if (state) {
            state->session = session;
            state->generation.item = item;
        }
        if (context) context->session = session;
    }
    parsed_mime_html(const parsed_mime_html&) = delete;
    parsed_mime_html& operator=(const parsed_mime_html&) = delete;
    ~parsed_mime_html() {
        body_context* body = item->internal ? item->internal->loaded_body : nullptr;
        if (body) {
            body->html_document = nullptr;
            body->html_root = nullptr;
            body->html_printer = nullptr;
        }
        if (context) {
            FreeNode(context->root);
            FreeLexer(context->lexer);
            if (parsed) DeInitHTMLExtract();
            ORVEK_FREE(session, context);
        }
        DeleteChunkState(state);
    }
    bool Ready() const { return state && context; }

    /* The item's MIME records cached for the write-back. */
    void LoadRecords() {
        _internal_RTITEM* in = item->internal;
        if (in->container_type == 3 && !in->loaded_body)
            in->loaded_body = StoreItemsAndRecords(item, 0, in->client_preference, nullptr, 0, 0, NULLHANDLE, nullptr);
    }

    /* The HTML part's text parsed; false when there is none (or it is the
     * plain part), with *status set when reading or parsing failed. */
    bool Parse(const char* options, STATUS* status) {
        *status = ExtractMimePart(item->note_handle, item->field_name, "text/html", 1, &text.bytes, &text.length,
                                  &text.plain);
        if (*status == kNotFound || *status == kItemNotFound) *status = kOK;
        if (*status || text.plain) return false;
        text.RemoveZeros();
        if (!text.length) return false;
        *status = LoadAndParseHTMLInline(reinterpret_cast<const char*>(text.bytes), text.length, options, 1, context,
                                         nullptr);
        parsed = true;
        return *status == kOK;
    }

    WORD Alter(WORD mode, void* a, void* b) {
        state->operation = mode;
        state->pointer_operand1 = a;
        state->pointer_operand2 = b;
        return AlterParsedHTML(nullptr, state, context);
    }

    /* The tree printed back into the HTML part by the item's commit; 0 when
     * the item holds no cached MIME records. */
    STATUS WriteBack() {
        body_context* body = item->internal->loaded_body;
        if (!body) return kOK;
        body->html_document = context->lexer;
        body->html_root = context->root;
        body->html_printer = ReprintParsedHTML;
        const STATUS status = item->Commit();
        if (html_settings.total_errors || html_settings.total_warnings)
            AddInLogMessageText("%s: the HTML of %s had %lu errors and %lu warnings", 0,
                                session->product_name, LoggedText(item->field_name).c_str(),
                                (unsigned long)html_settings.total_errors,
                                (unsigned long)html_settings.total_warnings);
        return status;
    }
};

void FreeChain(attachment_chain_node* chain) {
    while (chain) {
        attachment_chain_node* next = chain->next;
        delete chain;
        chain = next;
    }
}

void ListAsSynchronised(NOTEHANDLE note, const char* name) {
    const WORD length = WORD(std::strlen(name));
    if (NSFItemIsPresent(note, "$VQSynchAtt", 11))
        NSFItemAppendTextList(note, "$VQSynchAtt", name, length, FALSE);
    else
        NSFItemCreateTextList(note, "$VQSynchAtt", name, length);
}

/* True when the HTML names the Content-ID as a whole cid: reference. */
bool NamesCid(const extracted_text& html, const char* id) {
    const std::string text(reinterpret_cast<const char*>(html.bytes), html.length);
    const std::string wanted = std::string("cid:") + id;
    for (size_t at = 0; (at = MimeFind(text, wanted.c_str(), at)) != std::string::npos; at++) {
        const size_t end = at + wanted.size();
        if (end == text.size() || std::strchr("\"') \t\r\n>", text[end])) return true;
    }
    return false;
}

/* The pictures the page names, written beside it as the export writes its
 * other files (a file there is never written over: a second export into the
 * folder gets numbered copies); each packet then names the file written, so
 * the page's reference names exactly that file. Content-IDs are unique in
 * one message only, so a file is named by its note as well. */
STATUS WritePictureFiles(NOTEHANDLE note, const char* folder, const extracted_text& html,
                         std::vector<image_packet>& packets, std::vector<std::string>* fileNames) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char tail[20];
    snprintf(tail, sizeof tail, "%08X%08X", (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
    fileNames->reserve(packets.size());
    for (image_packet& p : packets) {
        if (!p.content_id || !*p.content_id || !p.data || !p.data_length || !NamesCid(html, p.content_id)) continue;
        const char* own = p.second_name && *p.second_name ? p.second_name : p.content_id;
        std::string name;
        if (p.attachment) {
            /* a picture the message attached keeps its file's name */
            const char* cut = std::strrchr(own, '/');
            if (const char* back = std::strrchr(cut ? cut : own, '\\')) cut = back;
            name = cut ? cut + 1 : own;
            if (name.empty() || name == "." || name == "..") continue;
        } else {
            name = std::string(tail) + "-" + MimeContentId(own);
            for (char& c : name)
                if (c == '.' || c == '/' || c == '\\') c = '_';
        }
        if (name.find('.') == std::string::npos) name += PictureSuffixOfType(p.image_type);
        std::string written;
        const std::string bytes(reinterpret_cast<const char*>(p.data), p.data_length);
        if (const WORD status = WriteNewFileInFolder(folder, name, bytes, "picture", &written)) return status;
        fileNames->push_back(written);
        p.second_name = fileNames->back().c_str();
        p.data = nullptr; /* written: the rewriting only names it */
        p.data_length = 0;
    }
    return kOK;
}

}  // namespace

STATUS WriteMimeBodyFiles(OrvekRTItem* item, const char* directory, int* changed) {
    if (changed) *changed = 0;
    if (!item || !item->internal || !item->note_handle || !item->field_name) return kBadArgument;
    LSXLsiSession* session = item->session;
    /* A folder named by the caller: checked before anything is written. */
    char resolved[4096];
    if (!directory || ConfineOutputPath(directory, resolved, sizeof resolved) != kOK) {
        AddInLogMessageText("%s: the MIME files of %s are not written: the folder '%s' is refused", kBadPath,
                            session->product_name, LoggedText(item->field_name).c_str(),
                            directory ? directory : "");
        return kBadPath;
    }
    parsed_mime_html html(item);
    if (!html.Ready()) return kNoMemory;
    html.LoadRecords();
    NOTEHANDLE note = item->note_handle;
    char* folder = const_cast<char*>(directory);
    STATUS status = ExtractMimeAttachments(note, item->field_name, folder, session, true);
    WORD imageStatus = kOK;
    mime_image_info* images = ExtractMimeImages(note, item->field_name, folder, 0, &imageStatus, session);
    if (!status) status = imageStatus;
    std::vector<image_packet> packets = Packets(images);
    std::vector<std::string> fileNames;
    STATUS parsed = kOK;
    if (html.Parse("raw CharEncoding='UTF-8'", &parsed)) {
        /* a page naming a picture that is not beside it is no export */
        const STATUS pictures = WritePictureFiles(note, folder, html.text, packets, &fileNames);
        if (pictures) {
            status = pictures;
        } else {
            html.Alter(ALTER_CID_IMAGES, folder, packets.empty() ? nullptr : packets.data());
            if (changed) *changed = 1;
            status = html.WriteBack();
        }
    } else if (parsed) {
        status = parsed;
    }
    FreeMimeImages(images);
    return status;
}

STATUS SynchronizeMimeAttachments(OrvekRTItem* item, WORD csid, int* changed) {
    if (changed) *changed = 0;
    if (!item || !item->internal || !item->note_handle || !item->field_name) return kBadArgument;
    LSXLsiSession* session = item->session;
    NOTEHANDLE note = item->note_handle;
    const bool debug = CheckDebugLevel(session) > 0;
    parsed_mime_html html(item);
    if (!html.Ready()) return kNoMemory;
    attachment_chain_node* attached = nullptr;
    STATUS status = CreateAttachmentChain(session, note, csid, &attached, 1);
    if (debug) {
        AddInLogMessageText("Vornquill 1) Derived attachment chain from note", status);
        for (attachment_chain_node* n = attached; n; n = n->next)
            AddInLogMessageText("Vornquill 1) Attachment (note) '%s' (or '%s')", 0, n->file_name, n->short_name);
    }
    html.LoadRecords();
    STATUS parsed = kOK;
    if (status || !html.Parse("", &parsed)) {
        FreeChain(attached);
        return status ? status : parsed;
    }
    /* The attachment links of the HTML. */
    attachment_chain_node* linked = nullptr;
    html.Alter(ALTER_COLLECT, &linked, nullptr);
    if (debug) {
        AddInLogMessageText("Vornquill 1) Derived attachment chain from MIME", 0);
        for (attachment_chain_node* m = linked; m; m = m->next)
            AddInLogMessageText("Vornquill 1) Attachment (mime) '%s' (or '%s')", 0, m->file_name, m->short_name);
    }
    int altered = 0;
    for (attachment_chain_node* n = attached; n; n = n->next) {
        for (attachment_chain_node* m = linked; m; m = m->next) {
            if (std::strcmp(n->file_name, m->file_name) != 0) continue;
            if (n->referenced && debug)
                AddInLogMessageText("Vornquill 1) Attached file '%s' appears in more than one MIME hotspot",
                                    0, LoggedText(n->file_name).c_str());
            n->referenced = m->referenced = 1;
        }
        if (debug)
            AddInLogMessageText(n->referenced
                                    ? "Attached file '%s' found referenced in MIME"
                                    : "Vornquill 1) Attached file '%s' NOT found referenced in MIME",
                                0, LoggedText(n->file_name).c_str());
    }
    /* A link whose file is gone points at the unused attachment of its name
     * (a numbered copy of the file has it as its short name). */
    for (attachment_chain_node* m = linked; m; m = m->next) {
        if (m->referenced || !m->file_name[0]) continue;
        const char* wanted = m->short_name[0] ? m->short_name : m->file_name;
        attachment_chain_node* found = nullptr;
        for (attachment_chain_node* n = attached; n; n = n->next) {
            if (n->referenced) continue;
            if (debug)
                AddInLogMessageText("Vornquill 1) Checking unreferenced attachment '%s' (or '%s') against '%s' or (or '%s')",
                                    0, m->file_name, m->short_name, n->file_name, n->short_name);
            if (strcasecmp(n->short_name, wanted) == 0 || strcasecmp(n->file_name, wanted) == 0) found = n;
        }
        altered = 1;
        if (!found) {
            if (debug)
                AddInLogMessageText("Vornquill 1) Attachment hotspot in MIME for '%s' but no attachment", 0,
                                    m->file_name);
            continue;
        }
        if (debug)
            AddInLogMessageText("Vornquill 1) Swapping attachment hotspot in MIME from '%s to '%s'", 0, m->file_name,
                                found->file_name);
        html.Alter(ALTER_RENAME, m->file_name_converted, found->file_name_converted);
        m->referenced = found->referenced = 1;
    }
    /* An attachment nothing names: a link is added the first time; once
     * listed, its link was taken out of the HTML since, and it goes. */
    for (attachment_chain_node* n = attached; n; n = n->next) {
        if (n->referenced) continue;
        if (!ListedAsSynchronised(note, n->file_name)) {
            if (debug)
                AddInLogMessageText("Vornquill 1) Attached file '%s' NOT found referenced in MIME and not in synch "
                                    "list. Adding hotspot to MIME.",
                                    0, n->file_name);
            attachment_chain_node* node = n;
            html.Alter(ALTER_ADD_LINK, &node, nullptr);
            n->referenced = 1;
            ListAsSynchronised(note, n->file_name);
            altered = 1;
            continue;
        }
        const int detached = RemoveAttachmentByInternal(note, n->file_name, 0);
        if (debug)
            AddInLogMessageText(detached ? "Vornquill 1) Attached file '%s' NOT found referenced in MIME. Detached."
                                         : "Vornquill 1) Attached file '%s' NOT found referenced in MIME. Not detached.",
                                0, n->file_name);
    }
    if (changed) *changed = altered;
    status = html.WriteBack();
    FreeChain(linked);
    FreeChain(attached);
    return status;
}

namespace {

/* The HTML text of the note's item: a text item's values joined, or the
 * text of a rich-text item; 257 for an item of another type or none. (The
 * import reads a UseStyleSheet= file resource itself.) */
STATUS HTMLItemText(NOTEHANDLE note, const char* name, std::string* out) {
    const WORD nameLength = WORD(std::strlen(name));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS status = NSFItemInfo(note, name, nameLength, &item, &type, &value, &length);
    if (status) return kBadArgument;
    if (type == TYPE_COMPOSITE) {
        char* text = nullptr;
        DWORD size = 0;
        status = RetrieveAllText(note, name, &text, &size, 0, 0, 0, 0);
        if (!status && text) out->assign(text, size);
        free(text);
        return status ? kBadArgument : kOK;
    }
    while (status == kOK) {
        if (type != TYPE_TEXT) return kBadArgument;
        LockedValue locked(value);
        if (!locked || length < 2) return kBadArgument;
        out->append(locked.as<char>() + 2, length - 2);
        const BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, name, nameLength, &item, &type, &value, &length);
    }
    return status == kItemNotFound ? kOK : kBadArgument;
}

}  // namespace

STATUS ConvertHTMLItemToRichText(OrvekRTItem* item, const char* htmlItemName, const char* properties) {
    if (!item || !item->internal || !item->note_handle || !item->field_name || !htmlItemName || !*htmlItemName)
        return kBadArgument;
    LSXLsiSession* session = item->session;
    const char* props = properties ? properties : "";
    const int debug = CheckDebugLevel(session);
    std::string html;
    STATUS status = HTMLItemText(item->note_handle, htmlItemName, &html);
    if (status) {
        AddInLogMessageText("%s: item %s holds no HTML to convert", status, session->product_name,
                            LoggedText(htmlItemName).c_str());
        return status;
    }
    if (item->default_chunk) DestroyRTChunk(item->default_chunk);
    item->default_chunk = nullptr;
    DeleteBodyContext(session, item->internal->loaded_body);
    item->internal->loaded_body = nullptr;
    html.resize(std::strlen(html.c_str()));
    /* The item as it was, put back when the import fails. */
    std::vector<saved_item> saved;
    status = SaveItems(item->note_handle, item->field_name, &saved);
    if (status) return status;
    if (debug > 2) AddInLogMessageText("DBG CvtFromHtmlBckEnd: #4 Before CreateBlankRichTextItem", 0);
    status = item->CreateBlankRichTextItem();
    if (debug > 2) AddInLogMessageText("DBG CvtFromHtmlBckEnd: #5 After CreateBlankRichTextItem", 0);
    if (!status) {
        item->is_connected = 1;
        item->InitialFontTable();
        item->default_chunk = item->DefineChunk("Everything");
        if (!item->default_chunk || !item->default_chunk->internal) status = kNoMemory;
    }
    if (!status) {
        OrvekRTChunk* chunk = item->default_chunk;
        chunk->status = 0;
        if (debug > 2) AddInLogMessageText("DBG CvtFromHtmlBckEnd: #6 Before AppendHTML(BodyContext)", 0);
        status = AppendHTML(item, html.c_str(), props);
        if (!status) status = chunk->status;
    }
    if (debug > 2) AddInLogMessageText("DBG CvtFromHtmlBckEnd: #7 Before ReleaseItems", 0);
    if (status) {
        if (item->default_chunk) DestroyRTChunk(item->default_chunk);
        item->default_chunk = nullptr;
        RestoreItems(item->note_handle, item->field_name, saved);
        item->is_connected = 0;
    }
    return status;
}

/* ---- The host's reading of a MIME body ---- */

extern "C" __attribute__((visibility("default"))) STATUS TolvoReadMimeBodyAsRichText(NOTEHANDLE note,
                                                                                     const char* itemName) {
    if (!note || !itemName || !*itemName) return kBadArgument;
    if (GetFieldDatatype(note, itemName) != TYPE_MIME_PART) return kOK;
    /* the conversion shares the process-wide state of the filter's requests */
    if (!TakeBusyFlag()) return kUnusable;
    struct release {
        ~release() { ReleaseBusyFlag(); }
    } held;
    LSXLsiSession session;
    if (const STATUS started = session.Start()) return started;
    session.server_identity = 1;
    OrvekRTItem item(&session);
    const WORD status = item.ConnectBackend(note, itemName, 0);
    if (status) return status;
    return item.is_connected ? kOK : kUnusable;
}
