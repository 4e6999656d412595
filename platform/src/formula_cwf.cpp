/* NSFNoteComputeWithForm: the default value, input translation and input
 * validation formulas of a form's fields run on a note, in field order,
 * with failures reported to the caller's routine. */
#include "core_internal.h"
#include "formula_api.h"
#include "formula_eval.h"
#include "formula_note.h"

#include <vadav/cdrecords.h>
#include <vadav/design.h>
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include <cstring>
#include <string>
#include <vector>

namespace vadav::formula {
namespace {

/* One field of the form: its stored record and the parts we run. */
/* CDFIELD Flags that decide when the default value formula runs. */
constexpr WORD kFieldEditable = 0x0002;
constexpr WORD kFieldStoreDV = 0x0008;
constexpr WORD kFieldComputed = 0x0100;

struct FormField {
    std::vector<BYTE> record;  // the CDFIELD record as stored (canonical)
    WORD flags = 0;
    std::string name;
    std::string formulas[3];  // sources: default, translation, validation
};

/* The CDFIELD records of the form's "$Body" items. */
STATUS ReadFields(NOTEHANDLE form, std::vector<FormField>* out) {
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS st = NSFItemInfo(form, "$Body", 5, &item, &type, &value, &length);
    const WORD fixed = ODSLength(_CDFIELD);
    while (st == 0 || ERR(st) == ERR_ITEM_NEXT_WARNING) {
        if (type == TYPE_COMPOSITE && length >= 2) {
            const BYTE* p = static_cast<const BYTE*>(OSLockBlock(value)) + 2;
            size_t n = length - 2, pos = 0;
            while (pos + 4 <= n) {
                WORD sig = (WORD)(p[pos] | (p[pos + 1] << 8));
                size_t len;
                if ((sig & 0xFF00) == 0xFF00)
                    len = (WORD)(p[pos + 2] | (p[pos + 3] << 8));
                else if ((sig & 0xFF00) == 0 && pos + 6 <= n)
                    len = (DWORD)p[pos + 2] | ((DWORD)p[pos + 3] << 8) | ((DWORD)p[pos + 4] << 16) |
                          ((DWORD)p[pos + 5] << 24);
                else
                    len = sig >> 8;
                if (len < 2 || len > n - pos) break;
                if (sig == SIG_CD_FIELD && fixed && len >= fixed) {
                    CDFIELD host;
                    void* src = const_cast<BYTE*>(p + pos);
                    if (ODSReadMemory(&src, _CDFIELD, &host, 1) == 0) {
                        size_t need =
                            (size_t)fixed + host.DVLength + host.ITLength + host.IVLength + host.NameLength;
                        if (need <= len) {
                            FormField f;
                            f.flags = host.Flags;
                            f.record.assign(p + pos, p + pos + len);
                            const BYTE* v = p + pos + fixed;
                            WORD lens[3] = {host.DVLength, host.ITLength, host.IVLength};
                            bool ok = true;
                            for (int k = 0; k < 3; ++k) {
                                if (lens[k]) {
                                    CompiledFormula cf;
                                    if (ParseCompiled(v, lens[k], &cf))
                                        f.formulas[k] = cf.source;
                                    else
                                        ok = false;
                                }
                                v += lens[k];
                            }
                            f.name.assign(reinterpret_cast<const char*>(v), host.NameLength);
                            if (ok && !f.name.empty()) out->push_back(std::move(f));
                        }
                    }
                }
                pos += len + (len & 1);
            }
            OSUnlockBlock(value);
        }
        BLOCKID prev = item;
        st = NSFItemInfoNext(form, prev, "$Body", 5, &item, &type, &value, &length);
    }
    return 0;
}

STATUS OpenFormOf(NOTEHANDLE note, NOTEHANDLE* form) {
    char name[256] = {0};
    NSFItemGetText(note, "Form", name, sizeof name);
    if (!name[0]) return ERR_FORM_NOT_FOUND;
    DBHANDLE db = NULLHANDLE;
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    NOTEID id = 0;
    if (NIFFindDesignNote(db, name, NOTE_CLASS_FORM, &id)) return ERR_FORM_NOT_FOUND;
    return NSFNoteOpen(db, id, 0, form);
}

}  // namespace
}  // namespace vadav::formula

using namespace vadav::formula;

STATUS NSFNoteComputeWithForm(NOTEHANDLE hNote, NOTEHANDLE hFormNote, DWORD dwFlags,
                              CWF_ERROR_PROC errorRoutine, void* ctx) {
    (void)dwFlags;
    if (!NoteExists(hNote)) return ERR_INVALID_HANDLE;
    NOTEHANDLE form = hFormNote;
    bool ownForm = false;
    if (form == NULLHANDLE) {
        STATUS st = OpenFormOf(hNote, &form);
        if (st) return st;
        ownForm = true;
    } else if (!NoteExists(form)) {
        return ERR_INVALID_HANDLE;
    }
    std::vector<FormField> fields;
    STATUS st = ReadFields(form, &fields);
    if (ownForm) NSFNoteClose(form);
    if (st) return st;

    NoteDocument doc(hNote);
    Environment env;
    env.userName = UserNameForNote(hNote);
    for (const auto& f : fields) {
        env.thisName = f.name;
        // Computed fields take their formula's value every time; computed for
        // display ones are not stored; others get a default when missing.
        bool computed = (f.flags & kFieldComputed) && (f.flags & kFieldStoreDV);
        bool displayOnly = (f.flags & kFieldComputed) && !(f.flags & kFieldStoreDV);
        (void)kFieldEditable;
        for (int phase = 0; phase < 3; ++phase) {
            const std::string& src = f.formulas[phase];
            if (src.empty()) continue;
            if (phase == 0 && (displayOnly || (!computed && doc.HasItem(f.name)))) continue;
            Program program;
            CompileError err;
            Value result;
            if (!Compile(src, program, err))
                result = Value::Err(err.status, err.message);
            else
                result = Evaluate(program, &doc, env).result;
            STATUS failure = 0;
            std::string message;
            if (result.IsError()) {
                failure = result.error ? result.error : ERR_FORMULA_ERROR_VALUE;
                message = result.message;
            } else if (phase == 2) {
                bool success = result.kind == Kind::Number && result.num.size() == 1 && result.num[0] == 1;
                if (!success) {
                    failure = ERR_NOTE_VALIDATION;
                    message = result.kind == Kind::Text && !result.text.empty() ? result.text[0]
                                                                                : "Validation failed";
                }
            } else {
                STATUS wst = doc.WriteItem(f.name, result);
                if (wst) {
                    failure = wst;
                    message = "Cannot write field " + f.name;
                }
            }
            if (!failure) continue;
            if (!errorRoutine) return failure;
            DHANDLE text = NULLHANDLE;  // stays null when no copy can be made
            vadav::core::CopyToNewHandle(message.c_str(), message.size() + 1, &text);
            WORD reported = (WORD)(phase == 0 && computed ? CWF_COMPUTED_FORMULA : phase + 1);
            WORD answer = errorRoutine(f.record.data(), reported, failure, text,
                                       (WORD)(message.size() > 0xFFFF ? 0xFFFF : message.size()), ctx);
            if (text) OSMemFree(text);
            if (answer != CWF_NEXT_FIELD && answer != CWF_RECHECK_FIELD) return failure;
            break;  // on to the next field
        }
    }
    return 0;
}

namespace {

std::vector<BYTE> CompileBytes(const char* text, STATUS* st) {
    *st = 0;
    if (!text || !*text) return {};
    size_t len = std::strlen(text);
    if (len > 0xFFFF) {
        *st = ERR_FORMULA_TOO_COMPLEX;
        return {};
    }
    FORMULAHANDLE h = NULLHANDLE;
    WORD flen = 0;
    *st = NSFFormulaCompile(nullptr, 0, text, (WORD)len, &h, &flen, nullptr, nullptr, nullptr, nullptr,
                            nullptr);
    if (*st) return {};
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(h));
    std::vector<BYTE> out(p, p + flen);
    OSUnlockObject(h);
    OSMemFree(h);
    return out;
}

}  // namespace

STATUS VadavCreateForm(DBHANDLE db, const char* title, const VADAV_FORM_FIELD* fields, WORD fieldCount,
                       const char* designFlags, NOTEID* retNoteID) {
    if (!title || !*title || (fieldCount && !fields)) return ERR_BAD_PARAM;
    const WORD fixed = ODSLength(_CDFIELD);
    if (!fixed) return ERR_NOT_SUPPORTED;
    std::vector<BYTE> body{(BYTE)TYPE_COMPOSITE, (BYTE)(TYPE_COMPOSITE >> 8)};
    std::vector<std::string> names;
    for (WORD i = 0; i < fieldCount; ++i) {
        const VADAV_FORM_FIELD& f = fields[i];
        if (!f.name || !*f.name) return ERR_BAD_PARAM;
        STATUS st = 0;
        std::vector<BYTE> dv = CompileBytes(f.defaultFormula, &st);
        if (st) return st;
        std::vector<BYTE> it = CompileBytes(f.translationFormula, &st);
        if (st) return st;
        std::vector<BYTE> iv = CompileBytes(f.validationFormula, &st);
        if (st) return st;
        std::string name = f.name, desc = f.description ? f.description : "";
        size_t total = fixed + dv.size() + it.size() + iv.size() + name.size() + desc.size();
        if (total > 0xFFF0 || body.size() + total > 0xFF00) return ERR_VALUE_TOO_BIG;
        CDFIELD host{};
        host.Header.Signature = SIG_CD_FIELD;
        host.Header.Length = (WORD)total;
        host.Flags = f.flags;
        host.DataType = f.dataType ? f.dataType : TYPE_TEXT;
        host.DVLength = (WORD)dv.size();
        host.ITLength = (WORD)it.size();
        host.IVLength = (WORD)iv.size();
        host.NameLength = (WORD)name.size();
        host.DescLength = (WORD)desc.size();
        std::vector<BYTE> rec(fixed);
        void* dst = rec.data();
        st = ODSWriteMemory(&dst, _CDFIELD, &host, 1);
        if (st) return st;
        for (const auto* part : {&dv, &it, &iv}) rec.insert(rec.end(), part->begin(), part->end());
        rec.insert(rec.end(), name.begin(), name.end());
        rec.insert(rec.end(), desc.begin(), desc.end());
        if (rec.size() & 1) rec.push_back(0);
        body.insert(body.end(), rec.begin(), rec.end());
        names.push_back(name);
    }
    NOTEHANDLE note = NULLHANDLE;
    STATUS st = NSFNoteCreate(db, &note);
    if (st) return st;
    WORD cls = NOTE_CLASS_FORM;
    NSFNoteSetInfo(note, _NOTE_CLASS, &cls);
    std::string flags = designFlags ? designFlags : "";
    st = NSFItemSetTextSummary(note, "$TITLE", title, (WORD)std::strlen(title), TRUE);
    if (!st) st = NSFItemSetTextSummary(note, "$Flags", flags.c_str(), (WORD)flags.size(), TRUE);
    for (size_t i = 0; !st && i < names.size(); ++i)
        st = NSFItemAppendTextList(note, "$Fields", names[i].c_str(), (WORD)names[i].size(), TRUE);
    if (!st) st = NSFItemAppend(note, 0, "$Body", 5, TYPE_COMPOSITE, body.data() + 2, (DWORD)body.size() - 2);
    if (!st) st = NSFNoteUpdate(note, 0);
    if (!st && retNoteID) NSFNoteGetInfo(note, _NOTE_ID, retNoteID);
    NSFNoteClose(note);
    return st;
}
