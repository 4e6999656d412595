/* NSFSearch: a compiled selection formula run on every readable note of
 * the asked classes, each handed to the caller's routine with SE_FMATCH set
 * when it matched. */
#include "formula_api.h"
#include "formula_eval.h"
#include "formula_note.h"
#include "search_scan.h"
#include "view_internal.h"

#include <vadav/formula.h>
#include <vadav/memory.h>
#include <vadav/search.h>

#include <cstring>

using namespace vadav;

STATUS NSFSearch(DBHANDLE hDb, FORMULAHANDLE hFormula, const char* viewTitle, WORD searchFlags,
                 WORD noteClassMask, const TIMEDATE* since, NSFSEARCHPROC enumRoutine,
                 void* enumRoutineParameter, TIMEDATE* retUntil) {
    (void)viewTitle;
    if (!enumRoutine) return ERR_BAD_PARAM;
    formula::Program program;
    bool haveFormula = false;
    if (hFormula != NULLHANDLE) {
        DWORD size = 0;
        if (OSMemGetSize(hFormula, &size)) return ERR_FORMULA_INVALID;
        const void* p = OSLockObject(hFormula);
        formula::CompiledFormula cf;
        bool ok = p && formula::ParseCompiled(p, size, &cf);
        if (p) OSUnlockObject(hFormula);
        if (!ok) return ERR_FORMULA_INVALID;
        formula::CompileError err;
        if (!formula::Compile(cf.source, program, err)) return err.status;
        haveFormula = !program.statements.empty();
    }
    TIMEDATE started = formula::NowTime();
    if (retUntil) *retUntil = started;
    double sinceSeconds = since ? formula::TimeSeconds(*since) : 0;
    auto lock = store::StoreLock();
    auto db = store::FindDatabase(hDb);
    if (!db || !db->sql) return ERR_INVALID_HANDLE;
    DBID replica{};
    NSFDbIDGet(hDb, &replica);
    formula::Environment env;
    env.userName = db->access.server || db->access.names.empty() ? "" : db->access.names[0];
    if (noteClassMask == 0) noteClassMask = NOTE_CLASS_DOCUMENT;
    return search::ScanNotes(*db, noteClassMask, [&](store::Note& note) -> STATUS {
        if (since && formula::TimeSeconds(note.modified) <= sinceSeconds) return 0;
        bool match = true;
        if (haveFormula) {
            formula::LoadedNoteDocument doc(note);
            formula::Outcome o = formula::Evaluate(program, &doc, env);
            match = program.hasSelect ? o.selected : formula::Truth(o.result, nullptr);
            if (o.result.IsError()) match = false;
        }
        SEARCH_MATCH m{};
        m.ID.File = replica;
        m.ID.Note = note.modified;
        m.ID.NoteID = note.id;
        m.OriginatorID = note.oid;
        m.NoteClass = note.noteClass;
        m.SERetFlags = match ? SE_FMATCH : SE_FNOMATCH;
        std::vector<BYTE> summary;
        if (searchFlags & SEARCH_SUMMARY) {
            std::vector<std::pair<std::string, std::vector<BYTE>>> items;
            size_t total = sizeof(ITEM_TABLE);
            for (const auto& item : note.items) {
                if (item.deleted || !(item.flags & ITEM_SUMMARY)) continue;
                std::vector<BYTE> v = store::ItemBytes(item);
                std::vector<BYTE> typed{(BYTE)item.type, (BYTE)(item.type >> 8)};
                typed.insert(typed.end(), v.begin(), v.end());
                total += 4 + item.name.size() + typed.size();
                if (total > 60000) break;
                items.emplace_back(item.name, std::move(typed));
            }
            summary = view::SummaryBuffer(items);
            m.SummaryLength = (WORD)summary.size();
        }
        return enumRoutine(enumRoutineParameter, &m, summary.empty() ? nullptr : summary.data());
    });
}
