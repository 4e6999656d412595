/* CSS lengths and image-map areas: lengths and border keywords as whole
 * pixels, lengths with their unit kept for printing back, and the coordinate
 * block that follows the fixed part of an image-map area record. */
#ifndef TOLVO_SESSION_CSSLENGTH_H
#define TOLVO_SESSION_CSSLENGTH_H

#include <vadav/types.h>

class LSXLsiSession;

#define LENGTH_FLAG_AUTO 0x0001
#define LENGTH_FLAG_INHERIT 0x0002

#define LENGTH_UNIT_NONE 0
#define LENGTH_UNIT_TWIPS 1
#define LENGTH_UNIT_PIXELS 2
#define LENGTH_UNIT_PERCENT 3
#define LENGTH_UNIT_EM 4
#define LENGTH_UNIT_EX 5
#define LENGTH_UNIT_CH 6

struct length_value_info {
    WORD flags;
    double value; /* inches already in twips */
    BYTE unit;
};

/* Most points of a polygon area, and the largest block ParseCoords writes. */
#define COORDS_MAX_POINTS 100
#define COORDS_MAX_BLOCK (2 + 8 * COORDS_MAX_POINTS)

WORD CalculatedPXSize(const char* text, WORD defaultSize);
void ParseLengthValue(length_value_info* record, const char* text, DWORD keepUnit);
/* Appends the length with its unit to the text held in size bytes: "auto "
 * and "inherit " for the flags, then the value cut to a whole number in its
 * unit ("%fin" of twips / 1440, "%dpx", "%d%%", "%ldem", "%ldex", "%ldch"),
 * nothing for no unit; with a flag set, a blank ending the text is dropped.
 * Cut at size - 1. */
void FormatLengthValue(const length_value_info* value, char* text, size_t size);
/* Writes the block (little-endian: a point count word, then 32-bit values)
 * into out, which holds COORDS_MAX_BLOCK bytes; returns its length, 0 when
 * there is nothing to write. */
WORD ParseCoords(LSXLsiSession* session, const char* properties, const char* coordinates, void* out);

#endif
