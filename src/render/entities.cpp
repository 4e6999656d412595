/* Lookups in the entity and symbol-font tables. */
#include "render/entities.h"

#include <stdio.h>
#include <string.h>

namespace {

const entity_row* Matched(const entity_row* row, char* numeric) {
    if (numeric) {
        if (row->code)
            snprintf(numeric, ENTITY_NUMERIC_SIZE, "#%u", (unsigned)row->code);
        else
            numeric[0] = '\0';
    }
    return row;
}

}  // namespace

const char* lookupExtended(const void*, const BYTE* character, WORD length, char* numeric) {
    if (numeric) numeric[0] = '\0';
    if (!character || length == 0) return nullptr;
    for (const entity_row* row = entities; row->name; row++)
        if (row->lmbcs_length && row->lmbcs_length == length && memcmp(row->lmbcs, character, length) == 0)
            return Matched(row, numeric)->name;
    if (length == 1)
        for (const entity_row* row = entities; row->name; row++)
            if (row->lmbcs_length == 2 && row->lmbcs[0] == 0x01 && row->lmbcs[1] == character[0])
                return Matched(row, numeric)->name;
    return nullptr;
}

const char* lookupSymbolReplacement(BYTE character, WORD kind, BOOL preferName) {
    const symbol_row* table;
    switch (kind) {
        case SYMBOL_FONT_WINGDINGS:
            table = symbol_entities;
            break;
        case SYMBOL_FONT_WINGDINGS2:
            table = Wingding2_entities;
            break;
        case SYMBOL_FONT_WINGDINGS3:
        case SYMBOL_FONT_WEBDINGS:
            table = Wingding3_entities;
            break;
        case SYMBOL_FONT_SYMBOL:
            table = Symbol_entities;
            break;
        default:
            return nullptr;
    }
    for (const symbol_row* row = table; row->code; row++) {
        if (row->code > character) return nullptr;
        if (row->code == character) return preferName && row->name ? row->name : row->numeric;
    }
    return nullptr;
}
