/* Operation 2404: a chunk made into a collapsible section, its opening
 * records (paragraph, hotspot, bar and title) written in front of it and the
 * hotspot's end and a return to the paragraph in force after it. */
#include <vadav/cdrecords.h>

#include "chunk/engine.h"
#include "records/builders.h"
#include "session/session.h"

namespace {

STATUS WriteEmptyText(chunkproc_info* s) {
    BYTE header[CDTEXT_HEADER_SIZE];
    ItemTextHeader(s->generation.item, header);
    return GenerateCDText("", 0, header, &s->generation);
}

}  // namespace

STATUS SectionAtStart(chunkproc_info* s) {
    const record_storage* before = s->current_node ? s->current_node->prev : nullptr;
    if (before && before->record_type != SIG_CD_TEXT)
        if (STATUS status = WriteEmptyText(s)) return status;
    STATUS status = GenerateSectionBegin(s, nullptr, 0);
    if (!status) MarkItemModified(s);
    return status;
}

STATUS SectionAtStop(chunkproc_info* s) {
    STATUS status = GenerateLinkEnd(&s->generation, SIG_CD_V4HOTSPOTEND, 0);
    if (!status) status = WriteParagraphBreak(s);
    if (!status) status = WriteParagraphReference(s);
    if (!status) status = WriteEmptyText(s);
    if (!status) MarkItemModified(s);
    return status;
}
