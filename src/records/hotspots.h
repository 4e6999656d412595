/* Hotspot builders: action hotspots, buttons, formula and text popups,
 * embedded views, editors and controls, written through the record sink. */
#ifndef TOLVO_RECORDS_HOTSPOTS_H
#define TOLVO_RECORDS_HOTSPOTS_H

#include <vadav/types.h>

#include "records/builders.h"
#include "records/fonts.h"

/* What the hotspot builders take of the engine state, the chunk's item and
 * the session. result_text holds the hotspot's data (formula, script, popup
 * text, view name). */
struct hotspot_builder_state {
    cd_generation_context* context;
    const BYTE* text_header;     /* the item's default 8-byte CDTEXT header; null: Face 1, 10 point */
    const font_face_list* faces; /* may be null */
    font_spec font_override[2];
    font_apply_flags font_apply[2];
    const char* result_text;
    WORD result_text_length;
    /* Image maps: the record to inspect (the engine's current node, or the
     * import's insertion point or last record), and the staged hotspot kind
     * (1 = a formula action in result_text). */
    record_storage* map_node;
    DWORD staged_hotspot_kind;
    NOTEHANDLE note_handle; /* the note files are attached to */
};

/* Limits of placeholder and button sizes. */
#define HOTSPOT_TWIPS_MIN 120
#define HOTSPOT_TWIPS_MAX 14400
#define HOTSPOT_TEXT_MAX 4095

/* Writes one hotspot of that type and flags with its visible text (may be
 * null); returns the status of the last record written, the first failure, or
 * 257 for a state without context. */
STATUS GenerateHotspot(WORD type, DWORD flags, const char* text, WORD textLength, const char* properties,
                       WORD ignored, hotspot_builder_state* state);

/* A file attached to the note as "$FILE" (unless "AlreadyAttached=Yes") and
 * shown as the built-in icon with " - " and the display text (null: the file
 * name part of the path); returns the attach status, or that of the last
 * record. */
STATUS GenerateFileHotspot(const char* path, const char* attachmentName, const char* displayText,
                           DWORD ignored, const char* properties, hotspot_builder_state* state);

/* One area of an image map; opens the map before the first area and closes
 * it when closeMap is set. Shape "default", "rect", "circle" or "poly";
 * coordinates null: read from keys of the shape text. 1028 without a record
 * to inspect. */
STATUS GenerateImageHotspot(const char* shape, const char* coordinates, const char* url, const char* name,
                            const char* target, DWORD continueMap, int closeMap, const char* properties,
                            WORD ignored, hotspot_builder_state* state);

#endif
