/* Formula agents: opening an agent note, run contexts with a document and
 * redirected output, running the formula on the context document or on the
 * database's documents, and creating agent notes. */
#include "core_internal.h"
#include "formula_api.h"
#include "formula_eval.h"
#include "formula_note.h"
#include "search_scan.h"

#include <vadav/agent.h>
#include <vadav/env.h>
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

using namespace vadav;

struct Agent {
    DBHANDLE db = NULLHANDLE;
    std::string title;
    std::string source;
};

struct RunContext {
    HAGENT agent = 0;
    WORD redirect = AGENT_REDIR_NONE;
    NOTEHANDLE document = NULLHANDLE;
    std::string output;
};

std::mutex g_mutex;
std::map<HAGENT, std::shared_ptr<Agent>> g_agents;
std::map<HAGENTCTX, std::shared_ptr<RunContext>> g_contexts;
DWORD g_next = 1;

DWORD NextHandle() {
    DWORD h = g_next++;
    if (g_next == 0) g_next = 1;
    return h;
}

std::shared_ptr<Agent> FindAgent(HAGENT h) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_agents.find(h);
    return it == g_agents.end() ? nullptr : it->second;
}

std::shared_ptr<RunContext> FindContext(HAGENTCTX h) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_contexts.find(h);
    return it == g_contexts.end() ? nullptr : it->second;
}

void Emit(RunContext& ctx, const Agent& agent, const formula::Value& v) {
    std::string text;
    for (size_t i = 0; i < v.size(); ++i) {
        switch (v.kind) {
            case formula::Kind::Text:
                text += v.text[i];
                break;
            case formula::Kind::Number:
                text += formula::NumberToText(v.num[i]);
                break;
            case formula::Kind::Time:
                text += formula::TimeToText(v.time[i]);
                break;
            default:
                break;
        }
        if (i + 1 < v.size()) text += '\n';
    }
    if (text.empty()) return;
    if (ctx.redirect == AGENT_REDIR_MEMORY) {
        if (ctx.output.size() + text.size() < 0x1000000) ctx.output += text + "\n";
    } else if (ctx.redirect == AGENT_REDIR_LOG) {
        AddInLogMessageText("Agent '%s': %s", 0, agent.title.c_str(), text.c_str());
    }
}

}  // namespace

using namespace vadav;

STATUS AgentOpen(DBHANDLE hDB, NOTEID agentNoteID, HAGENT* rethAgent) {
    if (!rethAgent) return ERR_BAD_PARAM;
    *rethAgent = 0;
    NOTEHANDLE note = NULLHANDLE;
    STATUS st = NSFNoteOpen(hDB, agentNoteID, 0, &note);
    if (st) return st;
    auto agent = std::make_shared<Agent>();
    agent->db = hDB;
    WORD cls = 0;
    NSFNoteGetInfo(note, _NOTE_CLASS, &cls);
    char title[256] = {0};
    NSFItemGetText(note, "$TITLE", title, sizeof title);
    agent->title = title;
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    st = NSFItemInfo(note, "$AgentFormula", 13, &item, &type, &value, &length);
    if (!(cls & NOTE_CLASS_FILTER))
        st = ERR_NOT_FOUND;
    else if (st || type != TYPE_FORMULA)
        st = ERR_AGENT_NOT_SUPPORTED;
    else {
        formula::CompiledFormula cf;
        const BYTE* p = static_cast<const BYTE*>(OSLockBlock(value));
        bool ok = p && formula::ParseCompiled(p + 2, length - 2, &cf);
        OSUnlockBlock(value);
        if (!ok) st = ERR_FORMULA_INVALID;
        agent->source = cf.source;
    }
    NSFNoteClose(note);
    if (st) return st;
    std::lock_guard<std::mutex> lock(g_mutex);
    HAGENT h = NextHandle();
    g_agents[h] = agent;
    *rethAgent = h;
    return 0;
}

STATUS AgentClose(HAGENT hAgent) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_agents.erase(hAgent) ? 0 : ERR_AGENT_INVALID;
}

STATUS AgentCreateRunContext(HAGENT hAgent, void* pReserved, DWORD dwFlags, HAGENTCTX* rethContext) {
    (void)pReserved;
    (void)dwFlags;
    if (!rethContext) return ERR_BAD_PARAM;
    *rethContext = 0;
    if (!FindAgent(hAgent)) return ERR_AGENT_INVALID;
    auto ctx = std::make_shared<RunContext>();
    ctx->agent = hAgent;
    std::lock_guard<std::mutex> lock(g_mutex);
    HAGENTCTX h = NextHandle();
    g_contexts[h] = ctx;
    *rethContext = h;
    return 0;
}

STATUS AgentDestroyRunContext(HAGENTCTX hContext) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_contexts.erase(hContext) ? 0 : ERR_AGENT_INVALID;
}

STATUS AgentRedirectStdout(HAGENTCTX hContext, WORD redirType) {
    auto ctx = FindContext(hContext);
    if (!ctx) return ERR_AGENT_INVALID;
    if (redirType > AGENT_REDIR_MEMORY) return ERR_BAD_PARAM;
    ctx->redirect = redirType;
    return 0;
}

STATUS AgentSetDocumentContext(HAGENTCTX hContext, NOTEHANDLE hNote) {
    auto ctx = FindContext(hContext);
    if (!ctx) return ERR_AGENT_INVALID;
    if (hNote != NULLHANDLE && !formula::NoteExists(hNote)) return ERR_INVALID_HANDLE;
    ctx->document = hNote;
    return 0;
}

STATUS AgentRun(HAGENT hAgent, HAGENTCTX hContext, DHANDLE hSelection, DWORD dwFlags) {
    (void)hSelection;
    (void)dwFlags;
    auto agent = FindAgent(hAgent);
    auto ctx = FindContext(hContext);
    if (!agent || !ctx || ctx->agent != hAgent) return ERR_AGENT_INVALID;
    formula::Program program;
    formula::CompileError err;
    if (!formula::Compile(agent->source, program, err)) return err.status;
    formula::Environment env;
    if (ctx->document) {
        env.userName = formula::UserNameForNote(ctx->document);
        formula::NoteDocument doc(ctx->document);
        formula::Outcome o = formula::Evaluate(program, &doc, env);
        if (o.result.IsError()) return o.result.error ? o.result.error : ERR_FORMULA_ERROR_VALUE;
        Emit(*ctx, *agent, o.result);
        return 0;
    }
    // No context document: every selected document, saved when changed.
    std::vector<NOTEID> ids;
    {
        auto lock = store::StoreLock();
        auto db = store::FindDatabase(agent->db);
        if (!db || !db->sql) return ERR_INVALID_HANDLE;
        STATUS st = search::ScanNotes(*db, NOTE_CLASS_DOCUMENT, [&](store::Note& n) {
            ids.push_back(n.id);
            return STATUS(0);
        });
        if (st) return st;
    }
    for (NOTEID id : ids) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(agent->db, id, 0, &note)) continue;
        env.userName = formula::UserNameForNote(note);
        formula::NoteDocument doc(note);
        formula::Outcome o = formula::Evaluate(program, &doc, env);
        STATUS st = 0;
        if (o.result.IsError())
            st = o.result.error ? o.result.error : ERR_FORMULA_ERROR_VALUE;
        else if (o.selected) {
            Emit(*ctx, *agent, o.result);
            if (o.deleteNote)
                st = NSFNoteDelete(agent->db, id, 0);
            else if (o.modified)
                st = NSFNoteUpdate(note, 0);
        }
        NSFNoteClose(note);
        if (st) return st;
    }
    return 0;
}

STATUS AgentQueryStdoutBuffer(HAGENTCTX hContext, DHANDLE* retHdl, DWORD* retSize) {
    if (!retHdl) return ERR_BAD_PARAM;
    *retHdl = NULLHANDLE;
    if (retSize) *retSize = 0;
    auto ctx = FindContext(hContext);
    if (!ctx) return ERR_AGENT_INVALID;
    if (ctx->output.empty()) return 0;
    STATUS st = vadav::core::CopyToNewHandle(ctx->output.data(), ctx->output.size(), retHdl);
    if (st) return st;
    if (retSize) *retSize = (DWORD)ctx->output.size();
    return 0;
}

STATUS VadavCreateAgent(DBHANDLE hDB, const char* title, const char* formulaText, NOTEID* retNoteID) {
    if (!title || !*title || !formulaText) return ERR_BAD_PARAM;
    size_t len = std::strlen(formulaText);
    if (len > 0xFFFF) return ERR_FORMULA_TOO_COMPLEX;
    FORMULAHANDLE f = NULLHANDLE;
    WORD flen = 0;
    STATUS st = NSFFormulaCompile(nullptr, 0, formulaText, (WORD)len, &f, &flen, nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
    if (st) return st;
    NOTEHANDLE note = NULLHANDLE;
    st = NSFNoteCreate(hDB, &note);
    if (!st) {
        WORD cls = NOTE_CLASS_FILTER;
        NSFNoteSetInfo(note, _NOTE_CLASS, &cls);
        st = NSFItemSetTextSummary(note, "$TITLE", title, (WORD)std::strlen(title), TRUE);
        if (!st) st = NSFItemSetTextSummary(note, "$Flags", "f", 1, TRUE);
        if (!st) {
            st = NSFItemAppend(note, ITEM_SUMMARY, "$AgentFormula", 13, TYPE_FORMULA, OSLockObject(f), flen);
            OSUnlockObject(f);
        }
        if (!st) st = NSFNoteUpdate(note, 0);
        if (!st && retNoteID) NSFNoteGetInfo(note, _NOTE_ID, retNoteID);
        NSFNoteClose(note);
    }
    OSMemFree(f);
    return st;
}
