/* The formula C API: compiled formulas in memory handles (layout in
 * formula.h), merging and summary items for view formulas, and
 * computations started on compiled formulas and evaluated on notes. */
#include "formula_api.h"

#include "core_internal.h"
#include "formula_eval.h"
#include "formula_note.h"

#include <vadav/formula.h>
#include <vadav/memory.h>

#include <cstring>
#include <map>
#include <mutex>

namespace vadav::formula {

namespace {

WORD Word(const BYTE* p) { return (WORD)(p[0] | (p[1] << 8)); }
DWORD Dword(const BYTE* p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}
void PutWord(std::vector<BYTE>& v, WORD w) {
    v.push_back((BYTE)w);
    v.push_back((BYTE)(w >> 8));
}

struct ComputeState {
    Program program;
    std::string thisName;
};

std::mutex g_computeMutex;
std::map<HCOMPUTE, std::shared_ptr<ComputeState>> g_computes;
HCOMPUTE g_nextCompute = 1;

/* Reads a compiled formula in a handle; false when it is none. */
bool ReadHandle(FORMULAHANDLE h, CompiledFormula* out) {
    DWORD size = 0;
    if (h == NULLHANDLE || OSMemGetSize(h, &size)) return false;
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(h));
    if (!p) return false;
    bool ok = ParseCompiled(p, size, out);
    OSUnlockObject(h);
    return ok;
}

STATUS WriteHandle(FORMULAHANDLE h, const std::vector<BYTE>& bytes) {
    STATUS st = OSMemRealloc(h, (DWORD)bytes.size());
    if (st) return st;
    void* p = OSLockObject(h);
    if (!p) return ERR_MEMORY;
    std::memcpy(p, bytes.data(), bytes.size());
    OSUnlockObject(h);
    return 0;
}

}  // namespace

std::vector<BYTE> BuildCompiled(const CompiledFormula& f) {
    std::vector<BYTE> out;
    PutWord(out, FORMULA_SIGNATURE);
    PutWord(out, 1);
    out.resize(8);  // total length filled below
    PutWord(out, f.flags);
    PutWord(out, (WORD)f.source.size());
    PutWord(out, (WORD)f.name.size());
    PutWord(out, (WORD)f.parts.size());
    out.insert(out.end(), f.source.begin(), f.source.end());
    out.insert(out.end(), f.name.begin(), f.name.end());
    for (const auto& part : f.parts) {
        PutWord(out, (WORD)part.name.size());
        PutWord(out, (WORD)part.compiled.size());
        out.insert(out.end(), part.name.begin(), part.name.end());
        out.insert(out.end(), part.compiled.begin(), part.compiled.end());
    }
    DWORD total = (DWORD)out.size();
    for (int i = 0; i < 4; ++i) out[4 + i] = (BYTE)(total >> (8 * i));
    return out;
}

bool CompiledSize(const void* buffer, size_t available, DWORD* size) {
    if (!buffer || available < FORMULA_HEADER_SIZE) return false;
    const BYTE* p = static_cast<const BYTE*>(buffer);
    if (Word(p) != FORMULA_SIGNATURE || Word(p + 2) != 1) return false;
    DWORD total = Dword(p + 4);
    if (total < FORMULA_HEADER_SIZE || total > available) return false;
    *size = total;
    return true;
}

bool ParseCompiled(const void* buffer, size_t available, CompiledFormula* out) {
    DWORD total = 0;
    if (!CompiledSize(buffer, available, &total)) return false;
    const BYTE* p = static_cast<const BYTE*>(buffer);
    CompiledFormula f;
    f.flags = Word(p + 8);
    WORD srcLen = Word(p + 10), nameLen = Word(p + 12), parts = Word(p + 14);
    size_t pos = FORMULA_HEADER_SIZE;
    if ((size_t)srcLen + nameLen > total - pos) return false;
    f.source.assign(reinterpret_cast<const char*>(p + pos), srcLen);
    pos += srcLen;
    f.name.assign(reinterpret_cast<const char*>(p + pos), nameLen);
    pos += nameLen;
    for (WORD i = 0; i < parts; ++i) {
        if (total - pos < 4) return false;
        WORD n = Word(p + pos), c = Word(p + pos + 2);
        pos += 4;
        if ((size_t)n + c > total - pos) return false;
        CompiledPart part;
        part.name.assign(reinterpret_cast<const char*>(p + pos), n);
        pos += n;
        part.compiled.assign(p + pos, p + pos + c);
        pos += c;
        if (c) {
            DWORD inner = 0;
            if (!CompiledSize(part.compiled.data(), part.compiled.size(), &inner) || inner != c) return false;
        }
        f.parts.push_back(std::move(part));
    }
    *out = std::move(f);
    return true;
}

}  // namespace vadav::formula

using namespace vadav::formula;

const char* FormulaStatusText(STATUS status) {
    switch (ERR(status)) {
        case ERR_FORMULA_SYNTAX:
            return "Formula syntax error";
        case ERR_FORMULA_UNKNOWN_FUNCTION:
            return "Unknown @function";
        case ERR_FORMULA_UNTERMINATED:
            return "Missing close quote or bracket in formula";
        case ERR_FORMULA_DATATYPE:
            return "Incorrect data type for operator or @function";
        case ERR_FORMULA_ARGCOUNT:
            return "Incorrect number of arguments for @function";
        case ERR_FORMULA_UNSUPPORTED:
            return "@function is not available on the server";
        case ERR_FORMULA_ERROR_VALUE:
            return "The formula's value is @Error";
        case ERR_FORMULA_BAD_ARGUMENT:
            return "Invalid argument for @function";
        case ERR_FORMULA_TOO_COMPLEX:
            return "Formula is too complex";
        case ERR_FORMULA_INVALID:
            return "Not a compiled formula";
        case ERR_FORMULA_TOO_BIG:
            return "Formula result is too large";
        case ERR_FORMULA_DIVIDE:
            return "Division by zero";
        case ERR_FORMULA_CONTEXT:
            return "The formula needs a document";
        case ERR_NOTE_VALIDATION:
            return "Field validation failed";
        case ERR_FORM_NOT_FOUND:
            return "The document's form was not found";
        default:
            return nullptr;
    }
}

STATUS NSFFormulaCompile(const char* formulaName, WORD formulaNameLength, const char* formulaText,
                         WORD formulaTextLength, FORMULAHANDLE* rethFormula, WORD* retFormulaLength,
                         STATUS* retCompileError, WORD* retCompileErrorLine, WORD* retCompileErrorColumn,
                         WORD* retCompileErrorOffset, WORD* retCompileErrorLength) {
    if (retCompileError) *retCompileError = 0;
    if (retCompileErrorLine) *retCompileErrorLine = 0;
    if (retCompileErrorColumn) *retCompileErrorColumn = 0;
    if (retCompileErrorOffset) *retCompileErrorOffset = 0;
    if (retCompileErrorLength) *retCompileErrorLength = 0;
    if (!rethFormula || (!formulaText && formulaTextLength)) return ERR_FORMULA_INVALID;
    *rethFormula = NULLHANDLE;
    if (retFormulaLength) *retFormulaLength = 0;
    std::string_view src(formulaText ? formulaText : "", formulaTextLength);
    CompiledFormula f;
    try {
        Program program;
        CompileError err;
        if (!Compile(src, program, err)) {
            if (retCompileError) *retCompileError = err.status;
            if (retCompileErrorLine) *retCompileErrorLine = err.line;
            if (retCompileErrorColumn) *retCompileErrorColumn = err.column;
            if (retCompileErrorOffset) *retCompileErrorOffset = err.offset;
            if (retCompileErrorLength) *retCompileErrorLength = err.length;
            return err.status;
        }
        f.flags = program.hasSelect ? FORMULA_FLAG_SELECT : 0;
        f.source.assign(src);
        if (formulaName && formulaNameLength) f.name.assign(formulaName, formulaNameLength);
        std::vector<BYTE> bytes = BuildCompiled(f);
        if (bytes.size() > 0xFFFF) return ERR_FORMULA_TOO_COMPLEX;
        STATUS st = vadav::core::CopyToNewHandle(bytes.data(), bytes.size(), rethFormula);
        if (st) return st;
        if (retFormulaLength) *retFormulaLength = (WORD)bytes.size();
        return 0;
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY;
    }
}

STATUS NSFFormulaDecompile(const void* formulaBuffer, BOOL selectionFormula, DHANDLE* rethFormulaText,
                           WORD* retFormulaTextLength) {
    (void)selectionFormula;
    if (!rethFormulaText) return ERR_FORMULA_INVALID;
    *rethFormulaText = NULLHANDLE;
    if (retFormulaTextLength) *retFormulaTextLength = 0;
    CompiledFormula f;
    // The buffer's size is not given: the header's length is trusted once
    // its signature checks out, as the platform does.
    DWORD total = 0;
    if (!formulaBuffer) return ERR_FORMULA_INVALID;
    const BYTE* p = static_cast<const BYTE*>(formulaBuffer);
    if (Word(p) != FORMULA_SIGNATURE || !CompiledSize(p, 0xFFFFFFFFu, &total) || !ParseCompiled(p, total, &f))
        return ERR_FORMULA_INVALID;
    STATUS st = vadav::core::CopyToNewHandle(f.source.data(), f.source.size(), rethFormulaText);
    if (st) return st;
    if (retFormulaTextLength) *retFormulaTextLength = (WORD)f.source.size();
    return 0;
}

STATUS NSFFormulaGetSize(FORMULAHANDLE hFormula, WORD* retFormulaLength) {
    CompiledFormula f;
    if (!retFormulaLength) return ERR_FORMULA_INVALID;
    *retFormulaLength = 0;
    DWORD size = 0;
    if (hFormula == NULLHANDLE || OSMemGetSize(hFormula, &size)) return ERR_FORMULA_INVALID;
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(hFormula));
    if (!p) return ERR_FORMULA_INVALID;
    DWORD total = 0;
    bool ok = CompiledSize(p, size, &total);
    OSUnlockObject(hFormula);
    if (!ok || total > 0xFFFF) return ERR_FORMULA_INVALID;
    *retFormulaLength = (WORD)total;
    return 0;
}

STATUS NSFFormulaSummaryItem(FORMULAHANDLE hFormula, const char* itemName, WORD itemNameLength) {
    if (!itemName || !itemNameLength) return ERR_FORMULA_BAD_ARGUMENT;
    CompiledFormula f;
    if (!ReadHandle(hFormula, &f)) return ERR_FORMULA_INVALID;
    std::string name(itemName, itemNameLength);
    for (const auto& part : f.parts)
        if (NamesEqual(part.name, name)) return 0;
    f.parts.push_back({name, {}});
    std::vector<BYTE> bytes = BuildCompiled(f);
    if (bytes.size() > 0xFFFF) return ERR_FORMULA_TOO_COMPLEX;
    return WriteHandle(hFormula, bytes);
}

STATUS NSFFormulaMerge(FORMULAHANDLE hSrc, FORMULAHANDLE hDest) {
    CompiledFormula src, dest;
    if (!ReadHandle(hSrc, &src) || !ReadHandle(hDest, &dest)) return ERR_FORMULA_INVALID;
    if (src.name.empty()) return ERR_FORMULA_BAD_ARGUMENT;
    src.parts.clear();
    std::vector<BYTE> compiled = BuildCompiled(src);
    bool placed = false;
    for (auto& part : dest.parts)
        if (NamesEqual(part.name, src.name) && part.compiled.empty()) {
            part.compiled = compiled;
            placed = true;
            break;
        }
    if (!placed) dest.parts.push_back({src.name, compiled});
    std::vector<BYTE> bytes = BuildCompiled(dest);
    if (bytes.size() > 0xFFFF) return ERR_FORMULA_TOO_COMPLEX;
    return WriteHandle(hDest, bytes);
}

WORD NSFFormulaPartCount(const void* formulaBuffer) {
    DWORD total = 0;
    if (!CompiledSize(formulaBuffer, 0xFFFFFFFFu, &total)) return 0;
    return Word(static_cast<const BYTE*>(formulaBuffer) + 14);
}

STATUS NSFFormulaGetPart(const void* formulaBuffer, WORD index, const char** retName, WORD* retNameLength,
                         const void** retFormula) {
    DWORD total = 0;
    if (!CompiledSize(formulaBuffer, 0xFFFFFFFFu, &total)) return ERR_FORMULA_INVALID;
    CompiledFormula f;
    if (!ParseCompiled(formulaBuffer, total, &f)) return ERR_FORMULA_INVALID;
    if (index >= f.parts.size()) return ERR_NOT_FOUND;
    // Walk again to hand out pointers into the caller's buffer.
    const BYTE* p = static_cast<const BYTE*>(formulaBuffer);
    size_t pos = FORMULA_HEADER_SIZE + f.source.size() + f.name.size();
    for (WORD i = 0;; ++i) {
        WORD n = Word(p + pos), c = Word(p + pos + 2);
        if (i == index) {
            if (retName) *retName = reinterpret_cast<const char*>(p + pos + 4);
            if (retNameLength) *retNameLength = n;
            if (retFormula) *retFormula = c ? p + pos + 4 + n : nullptr;
            return 0;
        }
        pos += 4 + n + c;
    }
}

STATUS NSFComputeStart(WORD flags, const void* compiledFormula, HCOMPUTE* rethCompute) {
    (void)flags;
    if (!rethCompute) return ERR_FORMULA_INVALID;
    *rethCompute = NULLHANDLE;
    DWORD total = 0;
    CompiledFormula f;
    if (!CompiledSize(compiledFormula, 0xFFFFFFFFu, &total) || !ParseCompiled(compiledFormula, total, &f))
        return ERR_FORMULA_INVALID;
    try {
        auto state = std::make_shared<ComputeState>();
        CompileError err;
        if (!Compile(f.source, state->program, err)) return err.status;
        std::lock_guard<std::mutex> lock(g_computeMutex);
        HCOMPUTE h = g_nextCompute++;
        if (g_nextCompute == 0) g_nextCompute = 1;
        g_computes[h] = std::move(state);
        *rethCompute = h;
        return 0;
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY;
    }
}

STATUS NSFComputeSetFieldName(HCOMPUTE hCompute, const char* fieldName) {
    std::lock_guard<std::mutex> lock(g_computeMutex);
    auto it = g_computes.find(hCompute);
    if (it == g_computes.end()) return ERR_FORMULA_INVALID;
    it->second->thisName = fieldName ? fieldName : "";
    return 0;
}

STATUS NSFComputeEvaluate(HCOMPUTE hCompute, NOTEHANDLE noteHandle, DHANDLE* rethResult,
                          WORD* retResultLength, BOOL* retNoteMatchesFormula, BOOL* retNoteShouldBeDeleted,
                          BOOL* retNoteModified) {
    if (rethResult) *rethResult = NULLHANDLE;
    if (retResultLength) *retResultLength = 0;
    if (retNoteMatchesFormula) *retNoteMatchesFormula = FALSE;
    if (retNoteShouldBeDeleted) *retNoteShouldBeDeleted = FALSE;
    if (retNoteModified) *retNoteModified = FALSE;
    std::shared_ptr<ComputeState> state;  // kept alive even if another thread stops it meanwhile
    std::string thisName;
    {
        std::lock_guard<std::mutex> lock(g_computeMutex);
        auto it = g_computes.find(hCompute);
        if (it == g_computes.end()) return ERR_FORMULA_INVALID;
        state = it->second;
        thisName = state->thisName;
    }
    if (noteHandle != NULLHANDLE && !NoteExists(noteHandle)) return ERR_FORMULA_CONTEXT;
    try {
        Environment env;
        env.userName = UserNameForNote(noteHandle);
        env.thisName = thisName;
        NoteDocument noteDoc(noteHandle);
        Outcome o = Evaluate(state->program, noteHandle ? static_cast<Document*>(&noteDoc) : nullptr, env);
        if (retNoteModified) *retNoteModified = o.modified ? TRUE : FALSE;
        if (o.result.IsError()) return o.result.error ? o.result.error : ERR_FORMULA_ERROR_VALUE;
        // Without SELECT the value itself answers (a non-zero number).
        bool matches = state->program.hasSelect ? o.selected : Truth(o.result, nullptr);
        if (retNoteMatchesFormula) *retNoteMatchesFormula = matches ? TRUE : FALSE;
        if (retNoteShouldBeDeleted) *retNoteShouldBeDeleted = o.deleteNote ? TRUE : FALSE;
        if (rethResult) {
            std::vector<BYTE> bytes = ValueToItem(o.result);
            if (bytes.size() > 0xFFFF) return ERR_FORMULA_TOO_BIG;
            STATUS st = vadav::core::CopyToNewHandle(bytes.data(), bytes.size(), rethResult);
            if (st) return st;
            if (retResultLength) *retResultLength = (WORD)bytes.size();
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY;
    }
}

STATUS NSFComputeStop(HCOMPUTE hCompute) {
    std::shared_ptr<ComputeState> doomed;
    std::lock_guard<std::mutex> lock(g_computeMutex);
    auto it = g_computes.find(hCompute);
    if (it == g_computes.end()) return ERR_FORMULA_INVALID;
    doomed = std::move(it->second);
    g_computes.erase(it);
    return 0;
}
