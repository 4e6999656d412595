/* Colours: the 240-colour palette, the named extended
 * colours, colour text to palette index and RGB and back, and the paper
 * colour of a form. */
#ifndef TOLVO_SESSION_COLOURS_H
#define TOLVO_SESSION_COLOURS_H

#include <vadav/cdrecords.h>
#include <vadav/types.h>

/* Palette indexes 0-239 are colours; 240 and above mean no palette colour. */
#define PALETTE_COLORS 240
#define PALETTE_NONE 240

/* Room a Calculate function may need in its buffer, terminator included
 * ("rgb(255,255,255) GRADIENT255,255,255" is the longest). */
#define COLOR_TEXT_SIZE 48

/* Colour-flags words the parsers hand out (COLOR_VALUE flag bits). */
#define COLOR_FLAGS_RGB 1
#define COLOR_FLAGS_TRANSPARENT 4
#define COLOR_FLAGS_RGB_NOCOLOR 5
#define COLOR_FLAGS_RGB_SYSTEM 9

/* Forms of the Calculate functions. */
#define COLOR_FORM_NAME 0
#define COLOR_FORM_RGB 1
#define COLOR_FORM_HEX 2

/* RGB values are 0x00BBGGRR. */
#define RGB_VALUE(r, g, b) ((DWORD)(BYTE)(r) | ((DWORD)(BYTE)(g) << 8) | ((DWORD)(BYTE)(b) << 16))
#define RGB_RED(v) ((BYTE)((v)&0xFF))
#define RGB_GREEN(v) ((BYTE)(((v) >> 8) & 0xFF))
#define RGB_BLUE(v) ((BYTE)(((v) >> 16) & 0xFF))

/* The palette by index; entry 240 is 0. */
extern const DWORD RGB_TABLE[241];

struct color_choice {
    const char* name; /* "" ends the table */
    const char* hex;  /* six upper-case digits, red first, no '#' */
    WORD index;
};
/* 143 named colours and the end row. */
extern const color_choice ExtendedColorChoices[144];

/* Which name the sixteen base colours get: 1 Vadav (default), 0 Web. Set by
 * the rich-text item; read without a lock under the request serialisation. */
#define CLIENT_PREFERENCE_WEB 0
#define CLIENT_PREFERENCE_VADAV 1
extern DWORD global_client_preference;

/* paletteIndex: in, the index "WINDOWTEXT" keeps; out, the palette index.
 * 0, or 1028 when the text is no colour (index and RGB 0, flags untouched).
 * colorFlags may be null. */
WORD ParseColorString(const char* text, WORD* paletteIndex, DWORD* rgb, WORD* colorFlags);
/* Never fails: text it cannot read gives 0. colorFlags may be null. */
DWORD TranslateColorToDWORD(const char* text, WORD* colorFlags);

/* The buffer (COLOR_TEXT_SIZE bytes) is filled from its start. Any non-zero
 * form other than 2 is form 1. Return 0. */
WORD CalculateColorString(WORD paletteIndex, char* buffer, WORD form);
/* record: a CDCOLOR in host form (header length honoured), or null. */
WORD CalculateColorStringExt(WORD paletteIndex, const CDCOLOR* record, char* buffer, WORD form);

/* The paper colour of a form note: "#" and six lower-case hex digits
 * (buffer of 8 bytes at least); "#ffffff" when "$Info" cannot be read. */
void GetBackgroundFormColor(NOTEHANDLE form, char* buffer);
/* Defaults palette 1 and NOCOLOR; either out may be null. Returns the item
 * lookup's status (546 for a null handle). */
STATUS GetBackgroundFormColorComponents(NOTEHANDLE form, WORD* paletteIndex, COLOR_VALUE* color);

/* 1 when the first count characters (count 0: the whole text) are hex digits;
 * the text's end stops the test early; an empty text is all hex. */
BOOL IsAllHex(const char* text, WORD count);

/* Lowest palette index (0-239) holding exactly that RGB value, else 0. */
WORD PaletteIndexOfRGB(DWORD rgb);

#endif
