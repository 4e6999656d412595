/* AppendImportFile: the CD records of a file (as an import filter writes
 * them) appended to the output of a chunk operation, with the file's font
 * tables merged into the item, its paragraph ids moved above the staged id
 * and its text faces translated to the item's font table. */
#include <stddef.h>

#include <vector>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/append.h"
#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "records/sink.h"
#include "session/session.h"

namespace {

constexpr WORD kImportPabidGap = 125;
constexpr WORD kNotAppendedDetail = 20029;
constexpr BYTE kStandardFaces = 4;
constexpr BYTE kTargetFaceLimit = 199;

/* Where a record keeps the paragraph ids the offset moves. */
void ShiftParagraphIds(char* record, WORD signature, DWORD length, WORD shift) {
    size_t at[2] = {0, 0};
    switch (signature) {
        case SIG_CD_PABFORMREF:
            at[0] = offsetof(CDPABFORMREF, SourcePABID);
            at[1] = offsetof(CDPABFORMREF, DestPABID);
            break;
        case SIG_CD_PABREFERENCE:
            at[0] = offsetof(CDPABREFERENCE, PABID);
            break;
        case SIG_CD_STYLENAME:
            at[0] = offsetof(CDSTYLENAME, PABID);
            break;
        case SIG_CD_PABDEFINITION:
            at[0] = offsetof(CDPABDEFINITION, PABID);
            break;
        case SIG_CD_PABHIDE:
            at[0] = offsetof(CDPABHIDE, PABID);
            break;
        default:
            return;
    }
    for (size_t offset : at)
        if (offset && offset + 2 <= length) StoreU16(record + offset, WORD(LoadU16(record + offset) + shift));
}

/* The item's face for a face of the file, or 0 to keep it. */
BYTE TranslatedFace(const _internal_SESS* in, BYTE face) {
    if (face <= kStandardFaces) return 0;
    for (WORD i = 0; i < in->remap_count && i < FACE_REMAP_SLOTS; ++i)
        if (in->remap_from[i] == face) return in->remap_to[i] <= kTargetFaceLimit ? in->remap_to[i] : 0;
    return 0;
}

}  // namespace

STATUS AppendCDFile_OneCDRecord(char* record, WORD signature, DWORD length, void* context) {
    chunkproc_info* s = static_cast<chunkproc_info*>(context);
    cd_generation_context* g = &s->generation;
    OrvekRTItem* item = g->item;
    rtitem_fields* fields = ItemFields(item);
    if (!fields || !fields->internal) return kBadArgument;
    if (signature == SIG_CD_FONTTABLE) return item->MergeWithCDFONTTABLE(record, signature, length);

    DWORD hostLength = length;
    char* host = ConvertFromCanonicalData(&fields->internal->record_form, record, signature, &hostLength);
    if (!host) return kRecordDamaged;
    /* The conversion's buffer is the item's: the record is copied before the sink sees it. */
    std::vector<char> own(host, host + hostLength);
    _internal_SESS* in = s->session->internal;
    if (signature == SIG_CD_TEXT && in->remap_count) {
        if (hostLength >= sizeof(CDTEXT))
            if (BYTE face = TranslatedFace(in, BYTE(own[offsetof(CDTEXT, FontID)])))
                own[offsetof(CDTEXT, FontID)] = char(face);
    } else if (s->pabid_offset) {
        ShiftParagraphIds(own.data(), signature, hostLength, s->pabid_offset);
    }
    return CopyCDUpdated(own.data(), signature, hostLength, g);
}

STATUS AppendImportFile(const char* path, chunkproc_info* s) {
    if (!s || !s->session || !s->session->internal) return kBadArgument;
    cd_generation_context* g = &s->generation;
    s->pabid_offset = WORD(s->session->internal->staged_import_pabid + kImportPabidGap);
    /* The engine's definition of the paragraphs that follow starts from the default. */
    BYTE* t = g->pabdef_template;
    for (size_t offset : {offsetof(CDPABDEFINITION, JustifyMode), offsetof(CDPABDEFINITION, LineSpacing),
                          offsetof(CDPABDEFINITION, ParagraphSpacingBefore),
                          offsetof(CDPABDEFINITION, ParagraphSpacingAfter), offsetof(CDPABDEFINITION, RightMargin),
                          offsetof(CDPABDEFINITION, Tabs), offsetof(CDPABDEFINITION, Flags),
                          offsetof(CDPABDEFINITION, Flags2)})
        StoreU16(t + offset, 0);
    StoreU16(t, SIG_CD_PABDEFINITION);
    StoreU16(t + 2, WORD(sizeof(CDPABDEFINITION)));
    StoreU16(t + offsetof(CDPABDEFINITION, PABID), 1);
    StoreU16(t + offsetof(CDPABDEFINITION, LeftMargin), 1440);
    StoreU16(t + offsetof(CDPABDEFINITION, FirstLineLeftMargin), 1440);
    StoreU16(t + offsetof(CDPABDEFINITION, Tab), 720);

    STATUS status = path ? EnumCompositeFile(path, AppendCDFile_OneCDRecord, s) : kBadArgument;
    s->pabid_offset = 0;
    if (status) {
        g->error_detail = kNotAppendedDetail;
        if (s->chunk) s->chunk->error_detail = kNotAppendedDetail;
    }
    return status;
}
