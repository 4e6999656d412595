/* Markup that passes from the rich text into the page: pass-through HTML
 * blocks, pass-through text ("[<...]") with the document markers an export
 * places in it, and anchors as empty divisions. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/note.h>

#include "item/rtitem.h"
#include "render/idname.h"
#include "render/loop_internal.h"

namespace {

bool Registered(const xml_properties_info* ctx, DWORD handle) {
    const WORD n = ctx->loop.marker_handle_count;
    for (WORD i = 0; i < n && i < 8; i++)
        if (handle && ctx->loop.marker_handles[i] == handle) return true;
    return false;
}

/* The decimal number after key at text (length bytes); false without digits. */
bool NumberAfter(const char* text, size_t length, size_t keyLength, DWORD* out) {
    DWORD value = 0;
    size_t i = keyLength;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; i++) value = value * 10 + (DWORD)(text[i] - '0');
    *out = value;
    return i > keyLength;
}

bool HexWord(const char* text, DWORD* out) {
    char part[9];
    memcpy(part, text, 8);
    part[8] = '\0';
    char* end = nullptr;
    *out = (DWORD)strtoul(part, &end, 16);
    return end == part + 8;
}

/* "<!--$hDB=%ld$unid=%s-->": the note of a registered database becomes
 * the note the rest of the rendering reads; the note the previous marker
 * opened is closed first. */
STATUS SwitchByDatabaseMarker(xml_properties_info* ctx, const char* t, size_t length) {
    static const char kKey[] = "<!--$hDB=";
    DWORD handle = 0;
    if (!NumberAfter(t, length, sizeof kKey - 1, &handle) || !Registered(ctx, handle) || !ctx->item) return kOK;
    const char* cut = (const char*)memchr(t + sizeof kKey - 1, '$', length - (sizeof kKey - 1));
    if (!cut || (size_t)(cut - t) + 6 + 32 > length) return kOK;
    UNID unid;
    const char* hex = cut + 6;
    if (!HexWord(hex, &unid.File.Innards[1]) || !HexWord(hex + 8, &unid.File.Innards[0]) ||
        !HexWord(hex + 16, &unid.Note.Innards[1]) || !HexWord(hex + 24, &unid.Note.Innards[0]))
        return kOK;
    render_loop_state& loop = ctx->loop;
    if (loop.marker_note_open && ctx->item->evaluation_note) NSFNoteClose(ctx->item->evaluation_note);
    if (loop.marker_note_open) ctx->item->evaluation_note = NULLHANDLE;
    loop.marker_note_open = 0;
    loop.marker_db_handle = (DBHANDLE)handle;
    NOTEHANDLE note = NULLHANDLE;
    STATUS status = NSFNoteOpenByUNID(loop.marker_db_handle, &unid, 0, &note);
    ctx->item->evaluation_note = status ? NULLHANDLE : note;
    if (status) return status;
    loop.marker_note_open = 1;
    ctx->mime_image_mode = 0;
    return kOK;
}

/* "<!--$hNote=%ld-->": a registered note handle becomes the note read. */
void SwitchByNoteMarker(xml_properties_info* ctx, const char* t, size_t length) {
    static const char kKey[] = "<!--$hNote=";
    DWORD handle = 0;
    if (!NumberAfter(t, length, sizeof kKey - 1, &handle) || !Registered(ctx, handle) || !ctx->item) return;
    ctx->item->evaluation_note = (NOTEHANDLE)handle;
}

}  // namespace

void RegisterRenderMarkerHandle(xml_properties_info* ctx, DWORD handle) {
    if (!ctx || !handle || ctx->loop.marker_handle_count >= 8) return;
    ctx->loop.marker_handles[ctx->loop.marker_handle_count++] = handle;
}

STATUS WriteXMLPassthruHTML(xml_properties_info* ctx, const loop_call& call) {
    PageMoveToEnd(ctx);
    char value[16] = {0};
    const bool skip =
        ExtractMarkedProperty_s(ctx->option_keys, ctx->option_key_lengths, ctx->option_count, "SkipPassthru=",
                                value, sizeof value - 1) &&
        strcasecmp(value, "Yes") == 0;
    if (skip) {
        ctx->current_record = ctx->current_record->next;
        return kOK;
    }
    return ProcessXMLPassthruHTML(ctx, call.nested);
}

STATUS WriteXMLPassthruText(xml_properties_info* ctx, const loop_call&) {
    record_storage* r = ctx->current_record;
    const char* t = r->data + 9;
    const size_t length = r->record_length - 10;
    STATUS status = kOK;
    if (r->record_length > 43 && length >= 9 && memcmp(t, "<!--$hDB=", 9) == 0)
        status = SwitchByDatabaseMarker(ctx, t, length);
    else if (r->record_length > 24 && length >= 11 && memcmp(t, "<!--$hNote=", 11) == 0)
        SwitchByNoteMarker(ctx, t, length);
    PageMoveToEnd(ctx);
    /* a zero byte is a blank; the text goes into the page's character set */
    std::string text(t, length);
    for (char& c : text)
        if (!c) c = ' ';
    const std::string page = PageText(ctx, text);
    STATUS written = PageAppendBytes(ctx, page.data(), page.size());
    if (written) return written;
    ctx->current_record = r->next;
    return status;
}

STATUS WriteXMLAnchor(xml_properties_info* ctx) {
    const record_storage* r = ctx->current_record;
    WORD length = RecordBytes(r).U16Or(4, 0);
    if (r->record_length < 12) length = 0;
    if (length > r->record_length - 12) length = (WORD)(r->record_length - 12);
    const std::string id = AnchorIdName(std::string_view(r->data + 12, length));
    /* A second anchor of a name already written adds nothing: links to the
     * name reach the first, and a page holds each id once. */
    if (!ctx->anchor_ids.emplace(id).second) return kOK;
    /* Inline, so that an anchor inside a paragraph neither breaks its line
     * nor stands where a p element allows no division. */
    PageMoveToEnd(ctx);
    STATUS status = Append(ctx, "<span id=\"");
    if (!status) status = CopyTranslatedText(ctx, id.data(), (DWORD)id.size(), nullptr, 1, 0, 0, 0, 1);
    PageMoveToEnd(ctx);
    if (!status) status = Append(ctx, "\"></span>");
    return status;
}
