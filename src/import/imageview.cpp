/* File hotspots for attachments of an image-view document: the document the
 * image view lists under the link's key lends its attachment to this note;
 * its icon image is shown and the document is deleted only once the import's
 * records were written without error. */
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/idtable.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include "attach/files.h"
#include "attach/graphics.h"
#include "base/bytes.h"
#include "collection/collection.h"
#include "import/link_request.h"
#include "import/queries.h"
#include "import/regions.h"
#include "item/rtitem.h"
#include "records/builders.h"
#include "records/chunkproc.h"
#include "records/rtitem_fields.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/selection.h"
#include "session/session.h"

namespace {

const WORD kHotspotBegin = 0xFFAD;
const WORD kFileHotspotSignature = 0xFFA9;
const size_t kKeyMax = 31;
const size_t kCaptionMax = 255;
/* The note deletion of an image document also removes its stubs' trace. */
const WORD kDeleteFlags = 0x0200;

/* The built-in attachment icon: a GIF89a of 13 x 11 pixels in 139 bytes. */
const BYTE kAttachmentIcon[139] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x0D, 0x00, 0x0B, 0x00, 0x80, 0x00, 0x00, 0xFF,
    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xFE, 0x4A, 0x61, 0x74, 0x74, 0x61, 0x63, 0x68,
    0x6D, 0x65, 0x6E, 0x74, 0x20, 0x69, 0x63, 0x6F, 0x6E, 0x20, 0x61, 0x74, 0x74, 0x61,
    0x63, 0x68, 0x6D, 0x65, 0x6E, 0x74, 0x20, 0x69, 0x63, 0x6F, 0x6E, 0x20, 0x61, 0x74,
    0x74, 0x61, 0x63, 0x68, 0x6D, 0x65, 0x6E, 0x74, 0x20, 0x69, 0x63, 0x6F, 0x6E, 0x20,
    0x61, 0x74, 0x74, 0x61, 0x63, 0x68, 0x6D, 0x65, 0x6E, 0x74, 0x20, 0x69, 0x63, 0x6F,
    0x6E, 0x20, 0x61, 0x74, 0x74, 0x61, 0x63, 0x68, 0x6D, 0x65, 0x6E, 0x74, 0x00, 0x2C,
    0x00, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x0B, 0x00, 0x00, 0x02, 0x1C, 0x8C, 0x7F, 0xA0,
    0x10, 0xEB, 0xB6, 0x9A, 0x53, 0x4D, 0x56, 0xC4, 0x92, 0x9C, 0x91, 0x65, 0x04, 0x55,
    0xDC, 0xE3, 0x81, 0x9A, 0x37, 0x52, 0x68, 0x7A, 0x99, 0x58, 0x01, 0x00, 0x3B,
};

// Starts a zeroed record with only its signature set. The fixed part must have at least 8 bytes,
// because EmitLong stores the length at offset 4 once variable data has been appended.
std::vector<BYTE> LongRecord(WORD signature, size_t fixed) {
    std::vector<BYTE> r(fixed, 0);
    StoreU16(r.data(), signature);
    return r;
}

// The stored length leaves out the padding byte while the written size includes it. The icon's
// segment has 12 + 139 = 151 bytes: 151 is stored and 152 are written.
STATUS EmitLong(std::vector<BYTE>& r, cd_generation_context* g) {
    StoreU32(r.data() + 4, (DWORD)r.size());
    if (r.size() & 1) r.push_back(0);
    return CopyCDUpdated(reinterpret_cast<char*>(r.data()), LoadU16(r.data()), (DWORD)r.size(), g);
}

/* Graphic, image header and image segment of the built-in icon. */
STATUS AttachmentIcon(cd_generation_context* g) {
    std::vector<BYTE> graphic = LongRecord(SIG_CD_GRAPHIC, 32);
    graphic[26] = 2;
    std::vector<BYTE> header = LongRecord(SIG_CD_IMAGEHEADER, 32);
    // Describes a GIF of 13 by 11 whose 139 bytes come in one segment, so exactly one segment
    // record has to follow.
    StoreU16(header.data() + 8, CDIMAGETYPE_GIF);
    StoreU16(header.data() + 10, 13);
    StoreU16(header.data() + 12, 11);
    StoreU32(header.data() + 16, sizeof kAttachmentIcon);
    StoreU32(header.data() + 20, 1);
    std::vector<BYTE> segment = LongRecord(SIG_CD_IMAGESEGMENT, 12);
    StoreU16(segment.data() + 8, sizeof kAttachmentIcon);
    // The segment's size counts the padding byte, 140, next to its 139 bytes of data.
    StoreU16(segment.data() + 10, sizeof kAttachmentIcon + 1);
    segment.insert(segment.end(), kAttachmentIcon, kAttachmentIcon + sizeof kAttachmentIcon);
    STATUS status = EmitLong(graphic, g);
    if (!status) status = EmitLong(header, g);
    if (!status) status = EmitLong(segment, g);
    return status;
}

void Trace(const char* line) {
    if (debug_level.load() > 2) AddInLogMessageText("%s", 0, line);
}

/* The image view's document under the key, opened, and its first
 * attachment copied into this note (newName empty when none was). */
NOTEHANDLE CopyFromImageDocument(chunkproc_info* state, HTMLImportContext* context, DBHANDLE db, NOTEHANDLE note,
                                 const std::string& key, NOTEID* id, char* newName) {
    // Returns the document still open, and the caller must close it; null means none was opened.
    // newName is written only by the copy, so the caller passes a buffer that is already empty.
    DHANDLE table = NULLHANDLE;
    STATUS status = ViewSelection(state->session, db, context->image_view, key.c_str(), nullptr, &table, 0);
    state->session->CloseViewCollection();
    NOTEHANDLE source = NULLHANDLE;
    if (status) {
        Trace("Resolved as note id but error");
    } else {
        Trace("File Resolved as note id");
        if (table && IDScan(table, TRUE, id) && NSFNoteOpen(db, *id, 0, &source) == 0) {
            char first[ATTACHMENT_NAME_SIZE] = "";
            if (FileAttachmentExistsFromInternal(source, first, 1, 0) == 1) {
                Trace("Resolved to generate inline");
                CopyAttachmentBackend(db, source, note, first, newName);
            }
        } else {
            Trace("Resolved as note id but no note id");
        }
    }
    // Freed only after the scan has read the first id from it. No path returns earlier, so a table
    // handed out with an error is freed too.
    if (table) OSMemFree(table);
    return source;
}

}  // namespace

// False means the link is not of this kind: nothing was written and status is untouched. True
// means the link was taken, and status then tells whether the writing succeeded.
bool ImageViewAttachmentLink(chunkproc_info* state, HTMLImportContext* context, const link_request& link,
                             STATUS* status) {
    const std::string& href = link.href;
    const char* view_at = context->image_view[0] ? FindNoCase(href, context->image_view) : nullptr;
    const char* file_at = FindNoCase(href, "$File");
    if (!context->auto_attach_files || !view_at || !file_at || !context->base_path[0] ||
        !FindNoCase(href, context->base_path))
        return false;
    /* The key lies between the image view's name and "$File"; without it
     * the href is an ordinary URL. */
    const size_t key_start = size_t(view_at - href.c_str()) + std::strlen(context->image_view) + 1;
    const size_t key_end = size_t(file_at - href.c_str());
    // The test for 0 keeps key_end - 1 from wrapping. With view "imgs" and
    // "/app/imgs/KEY1/$File/a.zip", key_start is 10 and key_end 15, so the key has 4 characters,
    // "KEY1".
    if (key_end == 0 || key_start > key_end - 1) return false;
    const std::string key = href.substr(key_start, std::min(kKeyMax, key_end - 1 - key_start));

    rtitem_fields* item = ItemFields(state->generation.item);
    DBHANDLE db = item ? item->db_handle : NULLHANDLE;
    NOTEHANDLE note = item ? item->note_handle : NULLHANDLE;
    NOTEID id = 0;
    char copied[2048] = "";
    NOTEHANDLE source = db && note ? CopyFromImageDocument(state, context, db, note, key, &id, copied) : NULLHANDLE;

    const char* slash = FindNoCase(href, "$File/");
    // The name after "$File/" is only the default caption; text found inside the link replaces it.
    std::string caption = slash ? std::string(slash + 6).substr(0, kCaptionMax) : std::string();
    Node* img = nullptr;
    bool view_icon = false;
    // Goes along the siblings and steps down into the content of a level's last node. The first
    // text ends the walk, so an image counts only if it is met before that text.
    for (Node* n = link.a->content; n; n = n->next ? n->next : n->content) {
        // The node's end is checked against the lexer's buffer, because the caption is copied
        // straight out of it.
        if (n->type == TextNode && n->end > n->start && context->lexer && n->end <= context->lexer->lexsize) {
            caption.assign(context->lexer->lexbuf + n->start, std::min<size_t>(kCaptionMax, n->end - n->start));
            break;
        }
        if (n->tag == tag_img && !img) {
            img = n;
            context->link_has_image = 0;
            const char* src = FindAttrValuePtr(n, "src");
            // For this icon neither the built-in icon nor the document's "icon.gif" is written
            // below.
            if (src && strcasestr(src, "vwicn005.gif")) {
                view_icon = true;
                context->link_has_image = 1;
            }
        }
    }

    cd_generation_context* g = &state->generation;
    *status = GenerateCDBegin(kHotspotBegin, 0, g);
    char shown[kCaptionMax * 3 + 1];
    const WORD shown_length = ConvertToLMBCS(nullptr, caption.c_str(), (WORD)caption.size(), shown, sizeof shown,
                                             context->source_csid ? context->source_csid : CSID_UTF8);
    const size_t name_length = std::strlen(copied);
    // The 2 are the zero bytes after the name and after the caption; the zeroed record supplies
    // both. With "a.zip" and "Report" data is 13: the name starts at 16 and the caption at 22. The
    // length field says 29, and 30 bytes are written to keep the size even.
    const size_t data = name_length + shown_length + 2;
    std::vector<BYTE> record(16 + data + (data & 1), 0);
    StoreU16(record.data(), kFileHotspotSignature);
    StoreU16(record.data() + 2, (WORD)(16 + data));
    StoreU16(record.data() + 4, 4);
    StoreU32(record.data() + 8, 8);
    StoreU16(record.data() + 12, (WORD)data);
    std::memcpy(record.data() + 16, copied, name_length);
    std::memcpy(record.data() + 17 + name_length, shown, shown_length);
    if (!*status) *status = CopyCDUpdated(reinterpret_cast<char*>(record.data()), kFileHotspotSignature,
                                          (DWORD)record.size(), g);
    // No end record is written here; this leaves the hotspot marked as open.
    context->link_open = 1;

    // A link without an image gets the built-in icon. An image other than the view icon is
    // replaced by the document's "icon.gif", and only in that case is the document chosen for
    // deletion.
    if (!img) {
        if (!*status) *status = AttachmentIcon(g);
    } else if (!view_icon && source) {
        if (!*status)
            *status = GenerateCDRecordsFromGraphicAttachment(db, source, "icon.gif", CDIMAGETYPE_GIF, state, 0, 0,
                                                             caption.c_str(), nullptr, nullptr, nullptr, nullptr);
        NSFNoteClose(source);
        // Cleared so that the close at the end doesn't close the same handle twice.
        source = NULLHANDLE;
        /* Deleted only after a clean write of this import's records. */
        if (!(context->import_flags & IMPORT_FLAG_PRESERVE_IMAGES)) ChooseNoteForDeletion(context, id);
    }
    if (source) NSFNoteClose(source);
    return true;
}

// If the array can't grow, the old one and its count stay valid and the note is simply not
// deleted. The ids carry no database: DeleteChosenNotes looks them up in that of the note being
// written.
void ChooseNoteForDeletion(HTMLImportContext* context, NOTEID id) {
    NOTEID* grown = static_cast<NOTEID*>(realloc(context->chosen_notes, (context->chosen_note_count + 1) * sizeof *grown));
    if (!grown) return;
    grown[context->chosen_note_count++] = id;
    context->chosen_notes = grown;
}

// Doesn't check that the records were written, so the caller must call it only after a clean
// write. Without a database nothing is deleted, but the list is released all the same.
void DeleteChosenNotes(HTMLImportContext* context, chunkproc_info* state) {
    rtitem_fields* item = ItemFields(state->generation.item);
    for (DWORD i = 0; item && item->db_handle && i < context->chosen_note_count; ++i) {
        STATUS status = NSFNoteDelete(item->db_handle, context->chosen_notes[i], kDeleteFlags);
        if (status) {
            char text[256] = "";
            OSLoadString(NULLHANDLE, status, text, sizeof text - 1);
            // A failure doesn't stop the loop; after several, the session's buffer holds the
            // message of the last one.
            SessionCopyText(state->session->message_buffer, sizeof state->session->message_buffer, text);
        }
    }
    ReleaseChosenNotes(context);
}

// Forgets the chosen notes without deleting them. Pointer and count are reset together, so the
// next choice starts a new array and a repeated call does nothing.
void ReleaseChosenNotes(HTMLImportContext* context) {
    free(context->chosen_notes);
    context->chosen_notes = nullptr;
    context->chosen_note_count = 0;
}
