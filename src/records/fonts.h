/* Font strings ("Arial 12 DarkBlue +Bold -Italic"): the parser into a font
 * override, its application to a FONTID and colour value, the FONT/NOTFONT
 * filter tests, and FONTIDs written back as font text. */
#ifndef TOLVO_RECORDS_FONTS_H
#define TOLVO_RECORDS_FONTS_H

#include <vadav/cdrecords.h>
#include <vadav/types.h>

/* One parsed font: what an override sets, or what a filter tests. */
struct font_spec {
    BYTE face;
    BYTE attributes; /* replaces the attribute byte */
    BYTE color;      /* palette colour */
    BYTE size;       /* points */
    BYTE add_attributes;
    BYTE remove_attributes;
    WORD add_extended; /* COLOR_VALUE flag bits: highlights 0xE000, system colour 0x0009 */
    WORD remove_extended;
    DWORD rgb; /* 0x00BBGGRR, 0 when none */
    COLOR_VALUE color_value;
};

/* Which parts of a font_spec apply (non-zero: applies). */
struct font_apply_flags {
    DWORD face;
    DWORD size;
    DWORD color; /* palette colour and RGB */
    DWORD attributes;
    DWORD add_attributes;
    DWORD remove_attributes;
    DWORD extended;
    DWORD add_extended;
    DWORD remove_extended;
};

class OrvekRTItem;

/* Highlight bits of a colour value (application bits). */
#define HIGHLIGHT_YELLOW 0x8000
#define HIGHLIGHT_PINK 0x4000
#define HIGHLIGHT_BLUE 0x2000
#define HIGHLIGHT_ALL 0xE000

/* Chunk property ids that select what font text is written. */
#define FONT_PROPERTY_FONT 2317
#define FONT_PROPERTY_COLOR 2318
#define FONT_PROPERTY_FACE 2319
#define FONT_PROPERTY_POINT_SIZE 2328
#define FONT_PROPERTY_TEXT_ATTRIBUTES 2333

/* Characters of a font text that are read. */
#define FONT_STRING_READ_LIMIT 99
/* Room the font text writers may need, terminator included. */
#define FONT_TEXT_SIZE 256

/* Zeroes both pairs, then fills pair 0 from first and pair 1 from second
 * (when present and not empty). Face names are found in the item's font
 * table; item may be null (no face names then). 1028 when first is null
 * (pairs untouched), else 0. */
WORD ParseFontString(const char* first, const char* second, OrvekRTItem* item, font_spec fspec[2],
                     font_apply_flags apply[2]);

/* rgb and extended are written only under the colour and extended switches;
 * either may be null. */
WORD ApplyFontOverride(FONTID* font, DWORD* rgb, WORD* extended, const font_spec* fspec,
                       const font_apply_flags* apply);
/* color: the run's CDCOLOR value, or null. colorIndicator is 1 when a colour
 * record should be written (without one: fspec->color_value then holds it);
 * effectIndicator 1 when the result holds an effect. Outs may be null. */
WORD ApplyFontOverrideExt(FONTID* font, COLOR_VALUE* color, DWORD* colorIndicator, DWORD* effectIndicator,
                          font_spec* fspec, const font_apply_flags* apply);

/* 1 when the font passes every switched-on test, else 0. */
BOOL FontNotFiltered(FONTID font, const font_spec* fspec, const font_apply_flags* apply);
BOOL FontNotFilteredExt(FONTID font, const COLOR_VALUE* color, const font_spec* fspec,
                        const font_apply_flags* apply);

/* Writes the parts chosen by the property id, blank-separated, into buffer
 * (FONT_TEXT_SIZE bytes); other ids leave it empty. color and item may be
 * null. Return 0. */
WORD CalculateFontStringInternal(FONTID font, const CDCOLOR* color, OrvekRTItem* item, char* buffer,
                                 WORD propertyId);
/* The FONTID at byte 4 of a record (a CDTEXT in host form). */
WORD CalculateFontString(const char* record, OrvekRTItem* item, char* buffer, WORD propertyId);
/* The FONTID of second when given, else of record. */
WORD CalculateFontStringExt(const char* record, const char* second, const CDCOLOR* color, OrvekRTItem* item,
                            char* buffer, WORD propertyId);

/* The name of the first face of the item's table with that id, leading
 * blanks dropped (buffer of MAXFACESIZE bytes); 0 when none. */
BOOL FontFaceNameByID(OrvekRTItem* item, BYTE id, char* buffer);

#endif
