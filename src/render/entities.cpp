/* Lookups in the entity and symbol-font tables. */
#include "render/entities.h"

#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

// Finds entity rows by LMBCS character, by code or by symbol-font position, and returns texts that
// belong to the static tables. LMBCS lookups go through an index built on first use; the others
// scan their table. A match on an LMBCS character can also yield its numeric form, such as "#233"
// for code 233, or an empty text for code 0.
const entity_row* Matched(const entity_row* row, char* numeric) {
    if (numeric) {
        if (row->code)
            snprintf(numeric, ENTITY_NUMERIC_SIZE, "#%u", (unsigned)row->code);
        else
            numeric[0] = '\0';
    }
    return row;
}

/* The table by LMBCS form, built once: a one-byte character's row (its own
 * form first, else its group-1 form 0x01 and the byte), and the rows of
 * longer forms by their first byte, in table order. */
struct entity_index {
    // Both members point into the static table and own nothing. Rows without an LMBCS form enter
    // neither, so lookupExtended does not find them.
    const entity_row* single[256] = {};
    std::vector<const entity_row*> by_lead[256];
};

const entity_index& Index() {
    static const entity_index index = [] {
        entity_index built;
        for (const entity_row* row = entities; row->name; row++)
            if (row->lmbcs_length == 1 && !built.single[row->lmbcs[0]]) built.single[row->lmbcs[0]] = row;
        // A second pass, so that a character's own one-byte form wins over a group-1 form wherever
        // the two rows stand.
        for (const entity_row* row = entities; row->name; row++) {
            if (row->lmbcs_length == 2 && row->lmbcs[0] == 0x01 && !built.single[row->lmbcs[1]])
                built.single[row->lmbcs[1]] = row;
            // Group-1 rows are listed here too, for callers that pass both bytes.
            if (row->lmbcs_length >= 2) built.by_lead[row->lmbcs[0]].push_back(row);
        }
        return built;
    }();
    return index;
}

}  // namespace

const char* lookupExtended(const void*, const BYTE* character, WORD length, char* numeric) {
    if (numeric) numeric[0] = '\0';
    if (!character || length == 0 || length > 3) return nullptr;
    const entity_index& index = Index();
    if (length == 1) {
        const entity_row* row = index.single[character[0]];
        return row ? Matched(row, numeric)->name : nullptr;
    }
    for (const entity_row* row : index.by_lead[character[0]])
        if (row->lmbcs_length == length && memcmp(row->lmbcs, character, length) == 0)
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
    // Code 0 ends the table, so character 0 finds nothing.
    for (const symbol_row* row = table; row->code; row++) {
        // The rows ascend by code, so a greater one proves the character absent.
        if (row->code > character) return nullptr;
        if (row->code == character) return preferName && row->name ? row->name : row->numeric;
    }
    return nullptr;
}

const char* EntityName(DWORD code) {
    for (const entity_row* row = entities; row->name; ++row)
        if (row->code == code) return row->name;
    return nullptr;
}
