// Compound-text contexts: made and ended, but a note is never rendered
// through its form here (that takes the server's own renderer).
#include <map>
#include <mutex>
#include <string>

#include <vadav/compound.h>

namespace {

struct Context {
    NOTEHANDLE note;
    std::string item;
};

std::mutex contexts_lock;
std::map<DHANDLE, Context> contexts;
DHANDLE next_context = 0x70000001;

bool Known(DHANDLE context) {
    std::lock_guard<std::mutex> hold(contexts_lock);
    return contexts.count(context) != 0;
}

}  // namespace

STATUS CompoundTextCreate(NOTEHANDLE note, const char* itemName, DHANDLE* retContext) {
    if (!retContext) return ERR_BAD_PARAM;
    *retContext = NULLHANDLE;
    if (!note || !itemName || !*itemName) return ERR_BAD_PARAM;
    std::lock_guard<std::mutex> hold(contexts_lock);
    try {
        contexts[next_context] = Context{note, itemName};
    } catch (...) {
        return ERR_MEMORY;
    }
    *retContext = next_context++;
    return NOERROR;
}

STATUS CompoundTextAddRenderedNote(DHANDLE context, NOTEHANDLE, NOTEHANDLE, DWORD) {
    if (!Known(context)) return ERR_INVALID_HANDLE;
    return ERR_NOT_SUPPORTED;
}

STATUS CompoundTextClose(DHANDLE context, DHANDLE* retBuffer, DWORD* retSize, char* retFile, WORD fileSize) {
    if (retBuffer) *retBuffer = NULLHANDLE;
    if (retSize) *retSize = 0;
    if (retFile && fileSize) retFile[0] = '\0';
    std::lock_guard<std::mutex> hold(contexts_lock);
    return contexts.erase(context) ? NOERROR : ERR_INVALID_HANDLE;
}

void CompoundTextDiscard(DHANDLE context) {
    std::lock_guard<std::mutex> hold(contexts_lock);
    contexts.erase(context);
}
