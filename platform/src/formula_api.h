/* The compiled-formula layout of formula.h as a structure, for the formula
 * API, views and forms. */
#ifndef VADAV_FORMULA_API_H
#define VADAV_FORMULA_API_H

#include "formula_engine.h"

namespace vadav::formula {

struct CompiledPart {
    std::string name;
    std::vector<BYTE> compiled;  // empty: a summary item without formula
};

struct CompiledFormula {
    WORD flags = 0;
    std::string source;
    std::string name;
    std::vector<CompiledPart> parts;
};

std::vector<BYTE> BuildCompiled(const CompiledFormula& f);
/* The total length from a header that checks out within `available` bytes. */
bool CompiledSize(const void* buffer, size_t available, DWORD* size);
bool ParseCompiled(const void* buffer, size_t available, CompiledFormula* out);

}  // namespace vadav::formula

#endif
