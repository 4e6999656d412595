/* Hotspot builders: action hotspots, buttons, formula and text popups,
 * embedded views, editors and controls, written through the record sink. */
#ifndef TOLVO_RECORDS_HOTSPOTS_H
#define TOLVO_RECORDS_HOTSPOTS_H

#include <vadav/types.h>

#include "records/builders.h"
#include "records/fonts.h"

struct chunkproc_info;

/* The builders write through the engine state's generation context and read
 * from it the item (its text template and font table), the operation's font
 * override, the current node (the record an image-map area inspects) and the
 * note handle (the note files are attached to); from the session the
 * hotspot's data in its result text (scratch, scratch_length: a formula,
 * script, popup text or view name) and the staged hotspot kind (1 = a formula
 * action). */

/* Limits of placeholder and button sizes. */
#define HOTSPOT_TWIPS_MIN 120
#define HOTSPOT_TWIPS_MAX 14400
#define HOTSPOT_TEXT_MAX 4095

/* Writes one hotspot of that type and flags with its visible text (may be
 * null); returns the status of the last record written, the first failure, or
 * 257 for a state without item or session. */
STATUS GenerateHotspot(WORD type, DWORD flags, const char* text, WORD textLength, const char* properties,
                       WORD ignored, chunkproc_info* info);

/* A file attached to the note as "$FILE" (unless "AlreadyAttached=Yes") and
 * shown as the built-in icon with " - " and the display text (null: the file
 * name part of the path); returns the attach status, or that of the last
 * record. */
STATUS GenerateFileHotspot(const char* path, const char* attachmentName, const char* displayText,
                           DWORD ignored, const char* properties, chunkproc_info* info);

/* One area of an image map; opens the map before the first area and closes
 * it when closeMap is set. Shape "default", "rect", "circle" or "poly";
 * coordinates null: read from keys of the shape text. 1028 without a record
 * to inspect. */
STATUS GenerateImageHotspot(const char* shape, const char* coordinates, const char* url, const char* name,
                            const char* target, DWORD continueMap, int closeMap, const char* properties,
                            WORD ignored, chunkproc_info* info);

/* Raises, in a map element record (host form), the last region number of the
 * area shape that GenerateImageHotspot gives the shape text: done for every
 * area added to an existing map. */
void RaiseMapRegion(char* mapElement, DWORD length, const char* shape);

#endif
