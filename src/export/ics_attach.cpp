/* A calendar file's ATTACH values: the note's attachments, the pictures of
 * the item's loaded records and, once each, the icons of the kinds of link
 * the records hold. Base64 in folded lines, each line ended with CR LF. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <vadav/cdrecords.h>

#include "attach/base64.h"
#include "attach/filewalk.h"
#include "attach/streams.h"
#include "base/bytes.h"
#include "base/memstream.h"
#include "export/ics_internal.h"
#include "item/rtitem.h"
#include "records/records.h"
#include "render/link_icons.h"
#include "render/links.h"
#include "session/outbuf.h"
#include "session/session.h"

namespace {

constexpr WORD kBase64Lines = 2; /* blank-led lines for calendars */
constexpr size_t kAttachmentNameMax = 2047;
constexpr WORD kSigBidiText = 0xFFE4;
constexpr WORD kResourceSignatures[] = {SIG_CD_HREF, 0xFF71, 0xFF78, 0xFF5A};
constexpr WORD kNamedElement = CDRESOURCE_TYPE_NAMEDELEMENT, kImageClass = CDRESOURCE_CLASS_IMAGE;

// Decides which records may be read as resources: the callers take the words at offsets 8 and 10
// as resource type and class, which holds only for these signatures, so this test has to come
// first.
bool IsResource(WORD signature) {
    for (WORD s : kResourceSignatures)
        if (s == signature) return true;
    return false;
}

/* An ATTACH property's name part with its file name. */
std::string AttachLine(LSXLsiSession* session, const char* name) {
    // The returned line ends at the colon with no value yet, so the base64 must follow as
    // blank-led continuation lines.
    std::string line = "ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=\"";
    AppendICSParam(line, ExportUtf8(session, name));
    return line + "\":";
}

/* Base64 lines that begin with a blank continue the ATTACH line; a blank
 * after the last line end would continue the next property: it goes. */
void PutBase64(ics_output& out, std::string text) {
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\n ") == 0) text.pop_back();
    out.PutLines(text);
}

/* One picture of the records from the graphic on. */
void Picture(ics_output& out, OrvekRTItem* item, record_storage* graphic, bool inFileHotspot, bool links) {
    const graphic_payload* payload = static_cast<const graphic_payload*>(graphic->payload);
    // A picture inside a file hotspot is written only when the caller asked for attachment links.
    if (!payload || (inFileHotspot && !links)) return;
    record_storage *header = nullptr, *extension = nullptr, *alt = nullptr, *reference = nullptr;
    for (record_storage* r = graphic->next; r; r = r->next) {
        const WORD s = r->record_type;
        // Text or an end record closes the run belonging to this graphic; reading on could pick up
        // the image header of a later picture.
        if (s == SIG_CD_END || s == SIG_CD_TEXT || s == kSigBidiText) break;
        const ByteView bytes(r->data, r->record_length);
        if (s == SIG_CD_IMAGEHEADER && !header)
            header = r;
        else if (s == ORVEK_SIG_IMAGEHEADER_EXT && header && !extension)
            extension = r;
        else if (s == SIG_CD_ALTTEXT && !alt)
            alt = r;
        else if (IsResource(s) && bytes.U16Or(8, 0) == kNamedElement && bytes.U16Or(10, 0) == kImageClass)
            reference = r;
    }
    if (!header) return; /* no image records to encode */
    DWORD size = 0;
    ImageDataOfHeader(header, &size, nullptr);
    if (!inFileHotspot) {
        // A picture outside a file hotspot is dropped when it refers to a named image or its
        // header yields no data. Inside one, neither this test nor the link test below applies.
        if (reference || size == 0) return;
        if (alt) {
            const ByteView bytes(alt->data, alt->record_length);
            const size_t length = bytes.U16Or(offsetof(CDALTTEXT, wLength), 0);
            // wLength comes from the record itself, so the text is built only if that many bytes
            // really follow the fixed part. Otherwise the picture is treated as one without
            // alternative text.
            if (bytes.Has(sizeof(CDALTTEXT), length)) {
                const std::string text((const char*)bytes.data() + sizeof(CDALTTEXT), length);
                // Only the beginning is compared, so longer texts starting with these words match
                // too. Such pictures stand for links, and ExportImagesToICS writes link icons from
                // the link records instead.
                for (const char* link : {"Vadav doclink", "Vadav viewlink", "Vadav dblink"})
                    if (text.compare(0, strlen(link), link) == 0) return;
            }
        }
    }
    const WORD type = ByteView(header->data, header->record_length).U16Or(offsetof(CDIMAGEHEADER, ImageType), 0);
    char name[512];
    // Item number and hexadecimal offset tell apart pictures of one field: field "Body", item 0,
    // offset 420 and type 1 give "Body_0_1a4.gif". The 255-byte limit on the field name keeps the
    // whole within the array.
    snprintf(name, sizeof name, "%.255s_%d_%x.%s", item->field_name ? item->field_name : "", payload->item_number,
             (unsigned)payload->offset, type == 1 ? "gif" : type == 3 ? "png" : "jpg");
    captured_text base64;
    if (!base64.file()) return;
    GenerateBase64StreamFromCDRecords(item->session, nullptr, header, base64.file(), kBase64Lines, 1);
    out.Line(AttachLine(item->session, name));
    // Line has just ended the ATTACH line with CR LF; this blank makes ics_output::Drain see a
    // fold, so it joins the base64 to the property and Emit folds the result afresh.
    out.Put(" ");
    PutBase64(out, base64.text());
}

/* A built-in icon, its base64 text in lines of 72 led by a blank. */
void Icon(ics_output& out, LSXLsiSession* session, const char* name, const char* base64) {
    out.Line(AttachLine(session, name));
    const std::string text = base64;
    // Each piece starts with a blank and so continues the ATTACH line: 100 characters go out as
    // pieces of 72 and 28.
    for (size_t at = 0; at < text.size(); at += 72) out.Line(" " + text.substr(at, 72));
}

}  // namespace

WORD ExportAttachmentsToICS(LSXLsiSession* session, NOTEHANDLE note, FILE* file) {
    if (!note || !file) return 0;
    // This output is separate from the one in ExportICS but writes to the same file, so the caller
    // must flush its own pending text first to keep the properties in order.
    ics_output out(session, nullptr, 0, file);
    WalkFileItems(note, [&](const file_entry& e) {
        // Only the written label is shortened; the attachment is looked up by its full name below.
        const std::string name = e.name.substr(0, kAttachmentNameMax);
        captured_text base64;
        if (!base64.file()) return FileWalkStep::kNext;
        GenerateBase64StreamFromAttachment(session, note, nullptr, e.name.c_str(), nullptr, base64.file(),
                                           kBase64Lines);
        out.Line(AttachLine(session, name.c_str()));
        PutBase64(out, base64.text());
        return FileWalkStep::kNext;
    });
    // The last line end is held back until it is known whether a fold follows; Finish settles that
    // and writes out what remains.
    out.Finish();
    return 0;
}

WORD ExportImagesToICS(OrvekRTItem* item, FILE* file, bool attachmentLinks) {
    if (!item || !file || !item->internal || !item->internal->loaded_body) return 0;
    ics_output out(item->session, nullptr, 0, file);
    struct icon {
        const char* name;
        const char* base64;
        bool written;
    } icons[] = {{"textlink.gif", kIconAnchorLink, false},
                 {"doclink.gif", kIconDocumentLink, false},
                 {"viewlink.gif", kIconViewLink, false},
                 {"dblink.gif", kIconDatabaseLink, false}};
    const NOTEHANDLE evaluation = item->evaluation_note ? item->evaluation_note : item->note_handle;
    bool inFileHotspot = false;
    // One pass in record order; the hotspot state set by a begin record applies to the graphics
    // met before the next end record.
    for (record_storage* r = item->internal->loaded_body->first_node; r; r = r->next) {
        const WORD s = r->record_type;
        const ByteView bytes(r->data, r->record_length);
        if (s == SIG_CD_HOTSPOTBEGIN) {
            const WORD type = bytes.U16Or(offsetof(CDHOTSPOTBEGIN, Type), 0);
            if ((type == HOTSPOTREC_TYPE_FILE || type == 10) && bytes.U16Or(offsetof(CDHOTSPOTBEGIN, DataLength), 0))
                inFileHotspot = true;
        } else if (s == SIG_CD_HOTSPOTEND) {
            inFileHotspot = false;
        } else if (s == SIG_CD_GRAPHIC) {
            Picture(out, item, r, inFileHotspot, attachmentLinks);
        } else if (s == SIG_CD_LINK2 || s == SIG_CD_LINKEXPORT2 ||
                   (IsResource(s) && bytes.U16Or(8, 0) == CDRESOURCE_TYPE_NOTELINK)) {
            NOTELINK link{};
            bool anchor = false;
            if (!ResolveLinkRecord(evaluation, item->note_handle, r, &link, &anchor)) continue;
            const bool note = link.Note.File.Innards[0] || link.Note.File.Innards[1] || link.Note.Note.Innards[0] ||
                              link.Note.Note.Innards[1];
            const bool view = link.View.File.Innards[0] || link.View.File.Innards[1] ||
                              link.View.Note.Innards[0] || link.View.Note.Innards[1];
            const bool database = link.File.Innards[0] || link.File.Innards[1];
            // The most specific target wins: a link with file, view and note ids set and no anchor
            // gets "doclink.gif", while one with only a file id gets "dblink.gif". A link with no
            // id at all gets no icon.
            icon* which = note ? &icons[anchor ? 0 : 1] : view ? &icons[2] : database ? &icons[3] : nullptr;
            if (!which || which->written) continue;
            which->written = true;
            Icon(out, item->session, which->name, which->base64);
        }
    }
    out.Finish();
    return 0;
}
