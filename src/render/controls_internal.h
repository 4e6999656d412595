/* What the layer, layout and control renderers share: the keyword renderer
 * on a given record, the escaping of stored texts into attribute values and
 * element text, and the sizes of control records. */
#ifndef TOLVO_RENDER_CONTROLS_INTERNAL_H
#define TOLVO_RENDER_CONTROLS_INTERNAL_H

#include <string>
#include <string_view>

#include "render/controls.h"
#include "render/render_internal.h"

/* The keyword renderer on record (null: current_record); see
 * RenderXMLKeyword. */
STATUS RenderKeywordRecord(xml_properties_info* ctx, record_storage* record, WORD selectMode,
                           WORD choiceMode);

/* Stored text escaped for markup (quotation mark, ampersand, angle brackets). */
std::string EscapedText(std::string_view text);

/* Twips to pixels as controls size them: (twips / 1440.0) x 96.0, truncated. */
inline int ControlPx(double twips) { return (int)(twips / 1440.0 * 96.0); }

/* An EPUB 2 page holds no form controls: a choice is written as a mark
 * before its label (checkbox: a ballot box, checked or not; radio: a
 * circle, filled or not). */
inline const char* ChoiceMark(bool radio, bool chosen) {
    return radio ? (chosen ? "&#9673;&#160;" : "&#9675;&#160;") : (chosen ? "&#9746;&#160;" : "&#9744;&#160;");
}

/* The class attribute of controls with "OpenFormElement=". */
inline const char* FormClass(const xml_properties_info* ctx) {
    return (ctx->render_flags_2 & 0x10000) ? " class=\"videda-field\"" : "";
}

#endif
