/* A rich-text item whose note holds its body as MIME parts: the HTML part
 * (else the plain-text part) becomes the item's rich text, through the HTML
 * import or as text; the message's attachments become attachments of the
 * note and its inline images serve the HTML's cid: references. The item
 * floor reaches this through the session's convert_from_mime entry, since
 * it needs the MIME readers and the HTML import above it. On any failure
 * the note is put back as it was: the MIME items and the attachments. */
#include "filter/filter.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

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
#include "import/body.h"
#include "import/import.h"
#include "item/rtitem.h"
#include "records/chunkproc.h"
#include "session/ids.h"
#include "session/pool.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr STATUS kOutsideImages = 5081;
constexpr WORD kDefaultCSID = 171;
constexpr WORD kPlainPiece = 4000;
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

/* Every MIME item of the name reads as a MIME part: a damaged one is
 * refused rather than taken for a body without text. */
STATUS CheckParts(NOTEHANDLE note, const char* name) {
    const WORD nameLength = WORD(std::strlen(name));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS status = NSFItemInfo(note, name, nameLength, &item, &type, &value, &length);
    while (status == kOK) {
        if (type == TYPE_MIME_PART) {
            LockedValue locked(value);
            mime_part_view part;
            if (!locked || length < 2 || !ReadMimePartValue(locked.as<BYTE>() + 2, length - 2, &part))
                return kRecordDamaged;
        }
        const BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, name, nameLength, &item, &type, &value, &length);
    }
    return status == kItemNotFound ? kOK : status;
}

/* The MIME items of the name as they were, to put back when the conversion
 * fails after the item was replaced. */
struct saved_item {
    WORD flags;
    WORD type;
    std::vector<char> value; /* without its type word */
};

STATUS SaveItems(NOTEHANDLE note, const char* name, std::vector<saved_item>* out) {
    const WORD nameLength = WORD(std::strlen(name));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS status = NSFItemInfo(note, name, nameLength, &item, &type, &value, &length);
    while (status == kOK) {
        WORD flags = 0;
        NSFItemQuery(note, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
        LockedValue locked(value);
        if (!locked || length < 2) return kUnusable;
        saved_item saved{flags, type, {}};
        saved.value.assign(locked.as<char>() + 2, locked.as<char>() + length);
        out->push_back(std::move(saved));
        const BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, name, nameLength, &item, &type, &value, &length);
    }
    return status == kItemNotFound ? kOK : status;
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
    chunkproc_info* state = new (kCounted) chunkproc_info();
    auto* context = static_cast<HTMLImportContext*>(ORVEK_ALLOC(session, sizeof(HTMLImportContext), TRUE));
    STATUS status = kNoMemory;
    if (state && context) {
        state->session = session;
        state->generation.item = item;
        status = GenerateCDRecordsFromHTMLInline(reinterpret_cast<const char*>(text.bytes), text.length, options,
                                                 state, context, 1);
    }
    if (context) ORVEK_FREE(session, context);
    delete state;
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
                                        __LINE__, i->file_name);
                break;
            }
        }
    }
    for (attachment_chain_node* n = chain; n; n = n->next) {
        if (n->referenced) continue;
        if (ListedAsSynchronised(note, n->file_name)) {
            n->referenced = 1;
            if (debug)
                AddInLogMessageText("ConvertFromMIMEBackend [line %d] Found attachment '%s' in synch list", 0,
                                    __LINE__, n->file_name);
            continue;
        }
        /* The import showed it as a hotspot at the end: it stays, so that
         * nothing the message held is lost. */
        if (debug)
            AddInLogMessageText("ConvertFromMIMEBackend [line %d] Attachment '%s' unreferenced; kept", 0, __LINE__,
                                n->file_name);
    }
}

/* Replaces the MIME items by a blank rich-text item and writes the text
 * into it through the item's default chunk; 0 or the failing status. */
STATUS WriteRichText(OrvekRTItem* item, extracted_text& text, const char* options, WORD csid,
                     std::vector<image_packet>& packets) {
    LSXLsiSession* session = item->session;
    NOTEHANDLE note = item->note_handle;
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
    if (!text.length) return kOK;
    if (text.plain) {
        const char* bytes = reinterpret_cast<const char*>(text.bytes);
        for (unsigned int at = 0; at < text.length && !status; at += kPlainPiece) {
            const unsigned int left = text.length - at;
            status = chunk->AppendText(bytes + at, WORD(left < kPlainPiece ? left : kPlainPiece), kPlainFont);
        }
        return status;
    }
    item->internal->CleanUpAttachmentChain();
    status = CreateAttachmentChain(session, note, csid, &item->internal->attachment_chain, 1);
    if (status) return status;
    /* Attachments synchronised with the message before are its own: the
     * import neither removes them nor shows them again at the end. */
    for (attachment_chain_node* n = item->internal->attachment_chain; n; n = n->next)
        if (ListedAsSynchronised(note, n->file_name)) n->referenced = 1;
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
    session_hooks& hooks = SessionHooks();
    if (item->default_chunk && hooks.rtchunk.destroy) hooks.rtchunk.destroy(item->default_chunk);
    item->default_chunk = nullptr;
    item->internal->container_type = 0;
    item->is_connected = 0;
    const char* props = properties ? properties : "";

    const WORD csid = NamesCSID(props);
    char scratch[PROPERTY_MAX_VALUE + 1];
    const BOOL remoteImages = ExtractPropertyBOOL(props, "AllowRemoteImages=", scratch, TRUE);

    extracted_text text;
    replacementproperties[0] = 0;
    STATUS status = CheckParts(note, itemName);
    if (!status)
        status = ExtractMimePart(note, itemName, "text/html", remoteImages ? 1 : 0, &text.bytes, &text.length,
                                    &text.plain);
    if (status == kOutsideImages || (status == kOK && !text.length && !text.plain)) {
        text.Reset();
        status = ExtractMimePart(note, itemName, "text/plain", 1, &text.bytes, &text.length, &text.plain);
        text.plain = 1;
        if (status == kOutsideImages) status = kBadArgument;
    }
    /* Neither part: the body becomes an empty rich-text item. */
    if (status == kNotFound || status == kItemNotFound) {
        text.Reset();
        status = kOK;
    }
    /* The part's own character set reads the HTML when the caller gives no options. */
    const std::string options = *props ? std::string(props) : std::string(replacementproperties);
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
                                session->product_name, itemName);
    }

    std::vector<saved_item> saved;
    const std::vector<BLOCKID> attachmentsBefore = AttachmentItems(note);
    if (!status) status = SaveItems(note, itemName, &saved);
    if (!status && !text.plain) {
        status = ExtractMimeAttachments(note, itemName, nullptr, session);
        if (status == kItemNotFound) status = kOK;
    }
    bool replaced = false;
    if (!status) {
        replaced = true;
        status = WriteRichText(item, text, options.c_str(), csid, packets);
    }
    if (!status && !text.plain) CleanUpAttachments(item, images);
    item->internal->CleanUpAttachmentChain();
    FreeMimeImages(images);

    if (status) {
        OrvekPostMessage(kFailed);
        AddInLogMessageText("%s: MIME item %s not converted to rich text", ERR(status), session->product_name,
                            itemName);
        if (item->default_chunk && hooks.rtchunk.destroy) hooks.rtchunk.destroy(item->default_chunk);
        item->default_chunk = nullptr;
        if (replaced) RestoreItems(note, itemName, saved);
        DetachAddedAttachments(note, attachmentsBefore);
        item->is_connected = 0;
        return ERR(status);
    }
    return kOK;
}
