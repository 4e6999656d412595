/* Agents: design notes of class NOTE_CLASS_FILTER whose action is a formula,
 * run on a context document (or, without one, on every document of the
 * database that the formula's SELECT chooses, saving those it changes).
 *
 * An agent note holds "$TITLE" (name|aliases), "$Flags" and "$AgentFormula"
 * (TYPE_FORMULA, compiled). Agents of other kinds (VidedaScript, Java) cannot
 * run in the stand-in: AgentOpen gives ERR_AGENT_NOT_SUPPORTED.
 *
 * Output: each run of the formula writes the text of its value (list entries
 * one per line) and a line feed, when that text is not empty. With
 * AGENT_REDIR_MEMORY it collects in the run context (AgentQueryStdoutBuffer),
 * with AGENT_REDIR_LOG it goes to the server log, otherwise nowhere. */
#ifndef VADAV_AGENT_H
#define VADAV_AGENT_H

#include <vadav/types.h>

VADAV_BEGIN

typedef DWORD HAGENT;
typedef DWORD HAGENTCTX;

#define AGENT_REDIR_NONE 0
#define AGENT_REDIR_LOG 1
#define AGENT_REDIR_MEMORY 2

#define ERR_AGENT_INVALID 0x0A50       /* not an open agent or run context */
#define ERR_AGENT_NOT_SUPPORTED 0x0A51 /* the agent's action is not a formula */

STATUS AgentOpen(DBHANDLE hDB, NOTEID agentNoteID, HAGENT* rethAgent);
STATUS AgentClose(HAGENT hAgent);
STATUS AgentCreateRunContext(HAGENT hAgent, void* pReserved, DWORD dwFlags, HAGENTCTX* rethContext);
STATUS AgentDestroyRunContext(HAGENTCTX hContext);
STATUS AgentRedirectStdout(HAGENTCTX hContext, WORD redirType);
/* The note stays the caller's; the agent changes it in memory only. */
STATUS AgentSetDocumentContext(HAGENTCTX hContext, NOTEHANDLE hNote);
/* A formula error ends the run with its status. */
STATUS AgentRun(HAGENT hAgent, HAGENTCTX hContext, DHANDLE hSelection, DWORD dwFlags);
/* The collected output in a new handle (the caller frees it); NULLHANDLE and
 * 0 when there is none. */
STATUS AgentQueryStdoutBuffer(HAGENTCTX hContext, DHANDLE* retHdl, DWORD* retSize);

/* Set-up helper of the stand-in (admin tool, samples, tests). */
STATUS VadavCreateAgent(DBHANDLE hDB, const char* title, const char* formula, NOTEID* retNoteID);

VADAV_END

#endif
