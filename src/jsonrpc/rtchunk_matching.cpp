/* The chunk class's matching methods (keys from a view of a database the
 * chunk's matcher opens as the request's user; a run it refuses is an
 * error) and regular-expression
 * methods (the chunk has no regular-expression matcher: each is refused as
 * not supported once its parameters are read, never answered as done). */
#include "base/status.h"
#include "chunk/chunk.h"
#include "jsonrpc/params.h"
#include "jsonrpc/results.h"
#include "jsonrpc/rtchunk.h"

namespace {

constexpr DWORD kLinkMatching = 2386, kHighlightMatching = 2802, kInsertMatching = 2803, kKeywordMatching = 2804,
                kPopupMatching = 2805, kReplaceMatching = 2806;
constexpr DWORD kRegexHighlight = 2817, kRegexKeywords = 2818, kRegexLink = 2819, kRegexPopup = 2820,
                kRegexReplace = 2821;

bool IsMatching(DWORD id) {
    return id == kLinkMatching || (id >= kHighlightMatching && id <= kReplaceMatching);
}

long Matching(RtcCall& call) {
    const DWORD id = call.memberId;
    if (id == kKeywordMatching && !call.params) return kRpcInvalidParams;
    if (!call.chunk) return kRpcNoChunk;
    ParamText server = RtcText(call, "server");
    if (!server) return kRpcInvalidParams;
    ParamText filePath = RtcText(call, "filePath");
    if (!filePath) return kRpcInvalidParams;
    ParamText viewName = RtcText(call, "viewName");
    if (!viewName) return kRpcInvalidParams;
    ParamText fieldname = RtcText(call, "fieldname");
    if (!fieldname) return kRpcInvalidParams;
    ParamText fifth = RtcText(call, id == kHighlightMatching ? "reserved" : "fieldname2");
    ParamText properties = RtcText(call, "properties");
    OrvekRTChunk* chunk = call.chunk;
    const char* args[] = {server.get(), filePath.get(), viewName.get(), fieldname.get(), fifth.get(),
                          properties.get()};
    /* A run the matcher refused (a path, view or key field missing, a
     * formula that does not compile, a database or view it cannot open) did
     * nothing: an error, never the null or "" of a run done. */
    WORD status = 0;
    switch (id) {
        case kLinkMatching:
            status = chunk->LinkMatching(args[0], args[1], args[2], args[3], args[4], args[5]);
            break;
        case kHighlightMatching:
            status = chunk->HighlightMatching(args[0], args[1], args[2], args[3], args[4], args[5]);
            break;
        case kInsertMatching:
            status = chunk->InsertMatching(args[0], args[1], args[2], args[3], args[4], args[5]);
            break;
        case kPopupMatching:
            status = chunk->PopupMatching(args[0], args[1], args[2], args[3], args[4], args[5]);
            break;
        case kReplaceMatching:
            status = chunk->ReplaceMatching(args[0], args[1], args[2], args[3], args[4], args[5]);
            break;
        default: {
            const char* keys = chunk->KeywordMatching(args[0], args[1], args[2], args[3], args[4], args[5]);
            if (!keys) return RtcRefused(chunk->status ? chunk->status : WORD(kBadArgument));
            SetResultAsTEXT(call.session, call.id, keys, call.store, call.note);
            return 1;
        }
    }
    return status ? RtcRefused(status) : 0;
}

long Regex(RtcCall& call) {
    const DWORD id = call.memberId;
    if (id == kRegexKeywords && !call.params) return kRpcInvalidParams;
    if (!call.chunk) return kRpcNoChunk;
    ParamText expression = RtcText(call, "regularExpression");
    if (!expression) return kRpcInvalidParams;
    const char* secondName = id == kRegexHighlight  ? "pattern"
                             : id == kRegexKeywords ? "keywordPattern"
                             : id == kRegexLink     ? "urlpattern"
                             : id == kRegexPopup    ? "popupPattern"
                                                    : "replacementPattern";
    ParamText second = RtcText(call, secondName);
    if (!second && id != kRegexHighlight) return kRpcInvalidParams;
    /* The chunk's matcher performs nothing: a success (null, false or "")
     * would tell the client its text was highlighted, linked or replaced. */
    return JSONRPCRefusal(kNotSupported);
}

}  // namespace

long JSONRunRTChunkMatching(RtcCall& call) {
    if (IsMatching(call.memberId)) return Matching(call);
    if (call.memberId >= kRegexHighlight && call.memberId <= kRegexReplace) return Regex(call);
    return kRpcMethodNotFound;
}
