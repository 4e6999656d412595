/* The HTML 4.01 character entities with their LMBCS forms, and the
 * characters of the symbol fonts with their entity names or numeric
 * references: how the renderer writes non-ASCII and symbol-font characters
 * as character references (the HTML import reads the same tables). */
#ifndef TOLVO_RENDER_ENTITIES_H
#define TOLVO_RENDER_ENTITIES_H

#include <vadav/types.h>

/* One entity: its name, its code (nbsp stands for the blank, 32) and the
 * character in LMBCS, one to three bytes (none for nbsp and the four markup
 * characters). */
#define ENTITY_ROWS 252
struct entity_row {
    const char* name;
    DWORD code;
    BYTE lmbcs[3];
    BYTE lmbcs_length;
};
extern const entity_row entities[ENTITY_ROWS + 1]; /* a row without name ends it */

/* One character of a symbol font: its code, its entity name (or null) and
 * its numeric reference text without "&" and ";". Tables are sorted by code
 * and end with a row of code 0. */
struct symbol_row {
    BYTE code;
    const char* name;
    const char* numeric;
};
extern const symbol_row symbol_entities[];    /* Wingdings */
extern const symbol_row Wingding2_entities[]; /* Wingdings 2 */
extern const symbol_row Wingding3_entities[]; /* Wingdings 3, and Webdings */
extern const symbol_row Symbol_entities[];    /* Symbol */

/* Symbol-font kinds of a face. */
#define SYMBOL_FONT_WINGDINGS 1
#define SYMBOL_FONT_WINGDINGS2 2
#define SYMBOL_FONT_WINGDINGS3 3
#define SYMBOL_FONT_WEBDINGS 4
#define SYMBOL_FONT_SYMBOL 5

/* Room of the numeric text lookupExtended writes ("#" and a code). */
#define ENTITY_NUMERIC_SIZE 12

/* The entity name of an LMBCS character of length bytes, or null. numeric
 * (ENTITY_NUMERIC_SIZE bytes, may be null) receives "#" and the decimal
 * code of the match, else "". A one-byte character also matches the
 * group-1 form 0x01 and that byte. The nls argument is the caller's LMBCS
 * information (the lengths are fixed here). */
const char* lookupExtended(const void* nls, const BYTE* character, WORD length, char* numeric);

/* The entity name (with preferName and a named row) or the numeric text of
 * a character in a symbol font of kind 1 to 5; null for another kind or a
 * character without a row. */
const char* lookupSymbolReplacement(BYTE character, WORD kind, BOOL preferName);

/* The table's name of a Unicode character's entity (first row with that
 * code), or null. */
const char* EntityName(DWORD code);

#endif
