/* Small helpers of the walks: tag names, the item's text template and the
 * paragraph and line-break records every block handler writes. */
#include <strings.h>

#include <cstring>

#include <vadav/cdrecords.h>

#include "import/walk.h"
#include "records/chunkproc.h"
#include "records/records.h"
#include "records/rtitem_fields.h"
#include "records/sink.h"

// Gives the import's walks case-insensitive tag matching, access to the item's text template, and
// the records for breaks and empty text. The template is shared state: a font set with
// SetTemplateFont is in the record that later line breaks and empty texts are generated from. The
// writers return the status of the record call.
bool IsNamed(const Node* node, const char* name) {
    return node && node->element && strcasecmp(node->element, name) == 0;
}

BYTE* TextTemplate(chunkproc_info* state) {
    rtitem_fields* item = state ? ItemFields(state->generation.item) : nullptr;
    return item && item->internal ? item->internal->text_template : nullptr;
}

FONTID TemplateFont(chunkproc_info* state) {
    FONTID font = FONTID_MAKE(FONT_FACE_SWISS, 0, 0, 10);
    // The font id is bytes 4 to 7 of the template, behind its four-byte record header; memcpy
    // avoids an unaligned read.
    if (BYTE* t = TextTemplate(state)) std::memcpy(&font, t + 4, 4);
    return font;
}

void SetTemplateFont(chunkproc_info* state, FONTID font) {
    if (BYTE* t = TextTemplate(state)) std::memcpy(t + 4, &font, 4);
}

STATUS WriteParagraphBreak(chunkproc_info* state, HTMLImportContext* context) {
    BYTE paragraph[2] = {(BYTE)SIG_CD_PARAGRAPH, 2};
    // The id goes low byte first: 0x0102 is stored as 02 01.
    BYTE reference[4] = {(BYTE)SIG_CD_PABREFERENCE, 4, (BYTE)context->paragraph_id,
                         (BYTE)(context->paragraph_id >> 8)};
    STATUS status = CopyCDUpdatedToRec(reinterpret_cast<char*>(paragraph), SIG_CD_PARAGRAPH, 2, context);
    if (!status) status = CopyCDUpdatedToRec(reinterpret_cast<char*>(reference), SIG_CD_PABREFERENCE, 4, context);
    // The count restarts even when a record failed.
    context->paragraph_text_size = 0;
    (void)state;
    return status;
}

STATUS WriteLineBreak(chunkproc_info* state, HTMLImportContext* context) {
    // One zero byte as text stands for the line break.
    const char nul = 0;
    return GenerateCDTextToRec(&nul, 1, TextTemplate(state), nullptr, context);
}

STATUS WriteEmptyText(chunkproc_info* state, HTMLImportContext* context) {
    return GenerateCDTextToRec("", 0, TextTemplate(state), nullptr, context);
}
