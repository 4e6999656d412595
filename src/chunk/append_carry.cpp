/* The last step of a copied record: written through the record sink, with
 * what it refers to in the source note carried over for a copy from another
 * note or element: paragraph definitions fitted to the table cell they land
 * in, font faces renumbered by the merged font table, doclinks
 * and note-link resources made self-contained, attached files copied into
 * the target note, OLE objects with their descriptions (the copy's own
 * carry), and fields rebuilt under names free in the target. */
#include <stddef.h>
#include <string.h>

#include <new>
#include <string>

#include <vadav/attach.h>
#include <vadav/cdrecords.h>
#include <vadav/item.h>
#include <vadav/memory.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "chunk/append.h"
#include "chunk/chunk.h"
#include "records/builders.h"
#include "records/copies.h"
#include "records/fields.h"
#include "records/images.h"
#include "records/sink.h"
#include "session/session.h"

namespace {

constexpr WORD kRemapLimit = 200;
constexpr BYTE kStandardFaces = 4;
constexpr WORD kFileHotspot = 4, kFileHotspotAlt = 10;
constexpr WORD kListIndentFlags = 0x0400 | 0x1000, kListIndent = 480;
constexpr WORD kNoteLinkResources[] = {SIG_CD_HREF, 0xFF71, 0xFF78, SIG_CD_RESOURCE_BACKGROUND};

bool NoteLinkResource(WORD signature) {
    for (WORD s : kNoteLinkResources)
        if (s == signature) return true;
    return false;
}

/* A resource record that names a note through the source's link table. */
bool HeldResource(const append_record& r) {
    if (!NoteLinkResource(r.signature)) return false;
    ByteView view(r.data, r.length);
    return view.U16Or(offsetof(CDRESOURCE, Type), 0) == CDRESOURCE_TYPE_NOTELINK &&
           !(view.U32Or(offsetof(CDRESOURCE, Flags), 0) & CDRESOURCE_FLAGS_NOTELINKINLINE);
}

bool FieldPart(WORD signature) {
    return signature == SIG_CD_FIELD || signature == SIG_CD_EXT_FIELD || signature == SIG_CD_EXT2_FIELD;
}

/* The face the merged font table gives a face id, or 0 to keep it. */
BYTE RemappedFace(const _internal_SESS* in, BYTE face) {
    if (face <= kStandardFaces) return 0;
    for (WORD i = 0; i < in->remap_count && i < FACE_REMAP_SLOTS; ++i)
        if (in->remap_from[i] == face && in->remap_to[i] < kRemapLimit) return in->remap_to[i];
    return 0;
}

/* Doclinks and note-link resources read the source note's "$Links", or the
 * "$FormLinks" of a design element or of the rendered document. */
STATUS ResolveLink(chunkproc_info* s, WORD linkId, NOTELINK* link) {
    switch (s->operation) {
        case kCopySubform:
        case kCopyForm:
        case kCopyPage:
            return GetNotelinkUsingLinkID(s->append_note, link, linkId, 0, 1);
        case kCopyRendered:
            return GetNotelinkUsingLinkID(s->session->internal->append_source_note, link, linkId, 0, 1);
        default:
            return GetNotelinkUsingLinkID(s->append_note, link, linkId, 1, 0);
    }
}

STATUS WriteInlineDoclink(const append_record& r, chunkproc_info* s) {
    ByteView view(r.data, r.length);
    if (!view.Has(offsetof(CDLINK2, LinkID), 2)) return CopyCDUpdated(r.data, r.signature, r.length, &s->generation);
    NOTELINK link{};
    if (STATUS status = ResolveLink(s, view.U16Or(offsetof(CDLINK2, LinkID), 0), &link)) return status;
    const size_t tail = r.length > sizeof(CDLINK2) ? r.length - sizeof(CDLINK2) : 0;
    const size_t total = (sizeof(CDLINKEXPORT2) + tail + 1) & ~size_t(1);
    if (total > SINK_RECORD_MAX) return kBadArgument;
    std::vector<char> record(total, 0);
    StoreU16(record.data(), SIG_CD_LINKEXPORT2);
    StoreU16(record.data() + 2, WORD(total));
    memcpy(record.data() + offsetof(CDLINKEXPORT2, NoteLink), &link, sizeof link);
    if (tail) memcpy(record.data() + sizeof(CDLINKEXPORT2), r.data + sizeof(CDLINK2), tail);
    return CopyCDUpdated(record.data(), SIG_CD_LINKEXPORT2, DWORD(total), &s->generation);
}

/* Fixed part and hints, the inline flag, the resolved link, then the
 * Length1 bytes that followed the link id. */
STATUS WriteInlineResource(const append_record& r, chunkproc_info* s) {
    ByteView view(r.data, r.length);
    const size_t hints =
        size_t(view.U16Or(offsetof(CDRESOURCE, ServerHintLength), 0)) + view.U16Or(offsetof(CDRESOURCE, FileHintLength), 0);
    const size_t idAt = sizeof(CDRESOURCE) + hints;
    if (!view.Has(idAt, 2)) return CopyCDUpdated(r.data, r.signature, r.length, &s->generation);
    NOTELINK link{};
    if (STATUS status = ResolveLink(s, view.U16Or(idAt, 0), &link)) return status;
    const size_t data = view.U16Or(offsetof(CDRESOURCE, Length1), 0);
    const size_t total = (sizeof(CDRESOURCE) + hints + sizeof(NOTELINK) + data + 1) & ~size_t(1);
    if (total > SINK_RECORD_MAX) return kBadArgument;
    std::vector<char> record(total, 0);
    memcpy(record.data(), r.data, idAt);
    StoreU16(record.data() + 2, WORD(total));
    StoreU32(record.data() + offsetof(CDRESOURCE, Flags),
             view.U32Or(offsetof(CDRESOURCE, Flags), 0) | CDRESOURCE_FLAGS_NOTELINKINLINE);
    memcpy(record.data() + idAt, &link, sizeof link);
    const size_t available = r.length > idAt + 2 ? r.length - idAt - 2 : 0;
    memcpy(record.data() + idAt + sizeof link, r.data + idAt + 2, data < available ? data : available);
    return CopyCDUpdated(record.data(), r.signature, DWORD(total), &s->generation);
}

/* The file a file hotspot names, copied from the source note's attachments
 * into the target note (the copy's own carry). */
STATUS CarryHotspotFile(const append_record& r, chunkproc_info* s) {
    const WORD type = ByteView(r.data, r.length).U16Or(offsetof(CDHOTSPOTBEGIN, Type), 0);
    if (type != kFileHotspot && type != kFileHotspotAlt) return 0;
    return CarryAttachedFile(s->append_note, s->generation.output.note_handle,
                             NamedAttachment(r.data, r.signature, r.length));
}

/* A paragraph definition copied into a table cell takes the cell's edges as
 * its margins, an indented list's left and first-line margins 480 twips in.
 * (Nothing in the sink records cells or locks their margins, so the cell it
 * is in now gives the edges.) done: the copy was written. */
STATUS FitDefinitionToCell(append_record& r, chunkproc_info* s, bool* done) {
    WORD left = 0, firstLine = 0, right = 0;
    if (r.signature != SIG_CD_PABDEFINITION || !CurrentCellEdges(&s->generation, &left, &firstLine, &right))
        return 0;
    if (r.length < offsetof(CDPABDEFINITION, Flags) + sizeof(WORD)) return 0;
    char* data = r.Writable();
    const WORD flags = LoadU16(data + offsetof(CDPABDEFINITION, Flags));
    const WORD indent = (flags & (kListIndentFlags)) ? kListIndent : 0;
    StoreU16(data + offsetof(CDPABDEFINITION, RightMargin), right);
    StoreU16(data + offsetof(CDPABDEFINITION, LeftMargin), WORD(left + indent));
    StoreU16(data + offsetof(CDPABDEFINITION, FirstLineLeftMargin), WORD(firstLine + indent));
    *done = true;
    return CopyCDUpdated(r.data, r.signature, r.length, &s->generation);
}

/* An OLE object a copied record names goes with it into the target note,
 * when the source note describes it. */
STATUS CarryOle(const append_record& r, chunkproc_info* s) {
    const ole_carry carry{s->generation.item, s->append_note, s->generation.output.note_handle,
                          s->generation.output.item_name, true};
    return CarryOleObject(carry, NamedAttachment(r.data, r.signature, r.length));
}

}  // namespace

/* ---- Field records staged until their group's field record ---- */

namespace {

int SlotOf(WORD signature) {
    switch (signature) {
        case SIG_CD_FIELD:
            return FIELD_SLOT_FIELD;
        case SIG_CD_EXT_FIELD:
            return FIELD_SLOT_EXTFIELD;
        case SIG_CD_EXT2_FIELD:
            return FIELD_SLOT_EXT2FIELD;
        case SIG_CD_EMBEDDEDCTL:
            return FIELD_SLOT_EMBEDDEDCTL;
        case SIG_CD_IDNAME:
            return FIELD_SLOT_IDNAME;
        default:
            return -1;
    }
}

/* The slot's buffer, zero-filled on first use; null without memory. */
BYTE* Slot(chunkproc_info* s, int slot) {
    std::unique_ptr<BYTE[]>& buffer = s->staged_fields[slot];
    if (!buffer) buffer.reset(new (kCounted) BYTE[FIELD_RECORD_SIZE]());
    return buffer.get();
}

bool Stage(chunkproc_info* s, const char* data, WORD signature, DWORD length) {
    BYTE* buffer = Slot(s, SlotOf(signature));
    if (!buffer) return false;
    memcpy(buffer, data, length < FIELD_RECORD_SIZE ? length : FIELD_RECORD_SIZE);
    return true;
}

/* The field group's name record: the next one before a paragraph or text. */
const record_storage* LookAheadIdName(const record_storage* node) {
    for (const record_storage* n = node ? node->next : nullptr; n; n = n->next) {
        if (n->record_type == SIG_CD_IDNAME) return n;
        if (n->record_type == SIG_CD_PARAGRAPH || n->record_type == SIG_CD_TEXT) return nullptr;
    }
    return nullptr;
}

STATUS RebuildField(const append_record& r, chunkproc_info* s) {
    if (!Stage(s, r.data, r.signature, r.length)) return kNoMemory;
    BYTE* field = s->staged_fields[FIELD_SLOT_FIELD].get();
    if (r.length >= offsetof(CDFIELD, FontID) + 4) {
        const FONTID font = LoadU32(field + offsetof(CDFIELD, FontID));
        if (BYTE face = RemappedFace(s->session->internal, FONTID_FACE(font)))
            StoreU32(field + offsetof(CDFIELD, FontID), (font & ~FONTID(0xFF)) | face);
    }
    if (const record_storage* id = LookAheadIdName(s->current_node))
        if (!Stage(s, id->data, SIG_CD_IDNAME, id->record_length)) return kNoMemory;
    for (int slot = 0; slot < FIELD_RECORD_SLOTS; ++slot)
        if (!Slot(s, slot)) return kNoMemory;
    rtchunk_build_data* chunk = s->chunk_data;
    if (!chunk) return kBadArgument;
    BYTE* saved[FIELD_RECORD_SLOTS];
    memcpy(saved, chunk->field_records, sizeof saved);
    for (int slot = 0; slot < FIELD_RECORD_SLOTS; ++slot) chunk->field_records[slot] = s->staged_fields[slot].get();
    const char* mode = s->operand4 == kCopyToRender ? "Render" : s->operand4 ? "Raw" : "Copy";
    STATUS status = GenerateField(nullptr, nullptr, 0, mode, s);
    memcpy(chunk->field_records, saved, sizeof saved);
    ReleaseStagedFields(s);
    return status;
}
}  // namespace

void ReleaseStagedFields(chunkproc_info* s) {
    for (std::unique_ptr<BYTE[]>& buffer : s->staged_fields) buffer.reset();
}

STATUS CarryRecordOver(append_record& r, chunkproc_info* s) {
    cd_generation_context* g = &s->generation;
    _internal_SESS* in = s->session->internal;
    const bool foreign = ForeignCopy(s);
    if (!foreign) return CopyCDUpdated(r.data, r.signature, r.length, g);

    bool done = false;
    if (STATUS status = FitDefinitionToCell(r, s, &done)) return status;
    if (done) return 0;

    /* Faces the merge renumbered. */
    if (in->remap_count && r.signature != SIG_CD_FIELD) {
        const DWORD font = RecordWithFontIDIn(r.signature, r.data, r.length);
        if (font) {
            if (BYTE face = RemappedFace(in, FONTID_FACE(font)))
                UpdateRecordWithFontIDIn(r.signature, r.Writable(), r.length, (font & ~DWORD(0xFF)) | face);
            return CopyCDUpdated(r.data, r.signature, r.length, g);
        }
    }

    if (r.signature == SIG_CD_LINK2) return WriteInlineDoclink(r, s);
    if (HeldResource(r)) return WriteInlineResource(r, s);
    if (r.signature == SIG_CD_FIELD) return RebuildField(r, s);
    /* A field group's records wait for its field record, which the field
     * builder writes with them; a control outside a field group is copied. */
    const bool inFieldGroup =
        s->last_begin_signature == SIG_CD_EMBEDDEDCTL || s->last_begin_signature == SIG_CD_FIELD;
    if (FieldPart(r.signature) || (r.signature == SIG_CD_EMBEDDEDCTL && inFieldGroup))
        return Stage(s, r.data, r.signature, r.length) ? 0 : kNoMemory;
    if (r.signature == SIG_CD_IDNAME && inFieldGroup) return 0;
    if (r.signature == SIG_CD_BEGIN)
        s->last_begin_signature = ByteView(r.data, r.length).U16Or(offsetof(CDBEGINRECORD, Signature), 0);
    if (STATUS status = CopyCDUpdated(r.data, r.signature, r.length, g)) return status;
    if (r.signature == SIG_CD_OLEBEGIN) return CarryOle(r, s);
    if (r.signature == SIG_CD_HOTSPOTBEGIN || r.signature == SIG_CD_V4HOTSPOTBEGIN)
        return CarryHotspotFile(r, s);
    if (r.signature == 0xFF78)
        return CarryBackgroundPicture(s->append_note, s->generation.output.note_handle, r.data, r.signature, r.length);
    return 0;
}
