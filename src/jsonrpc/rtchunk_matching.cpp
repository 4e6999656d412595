/* The chunk class's matching methods (keys from a view of a database the
 * chunk's matcher opens as the request's user) and regular-expression
 * methods (the matcher takes its arguments and changes nothing). */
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
    switch (id) {
        case kLinkMatching:
            chunk->LinkMatching(args[0], args[1], args[2], args[3], args[4], args[5]);
            return 0;
        case kHighlightMatching:
            chunk->HighlightMatching(args[0], args[1], args[2], args[3], args[4], args[5]);
            return 0;
        case kInsertMatching:
            chunk->InsertMatching(args[0], args[1], args[2], args[3], args[4], args[5]);
            return 0;
        case kPopupMatching:
            chunk->PopupMatching(args[0], args[1], args[2], args[3], args[4], args[5]);
            return 0;
        case kReplaceMatching:
            chunk->ReplaceMatching(args[0], args[1], args[2], args[3], args[4], args[5]);
            return 0;
        default: {
            const char* keys = chunk->KeywordMatching(args[0], args[1], args[2], args[3], args[4], args[5]);
            SetResultAsTEXT(call.session, call.id, keys ? keys : "", call.store, call.note);
            return 1;
        }
    }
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
    ParamText properties = RtcText(call, "properties");
    OrvekRTChunk* chunk = call.chunk;
    switch (id) {
        case kRegexHighlight:
            chunk->RegexHighlight(expression.get(), second.get(), properties.get());
            return 0;
        case kRegexLink:
            chunk->RegexLink(expression.get(), second.get(), properties.get());
            return 0;
        case kRegexPopup:
            chunk->RegexPopup(expression.get(), second.get(), properties.get());
            return 0;
        case kRegexReplace:
            chunk->RegexReplace(expression.get(), second.get(), properties.get());
            return 0;
        default:
            /* The matcher finds no keywords: the answer is empty, never
             * whatever the shared scratch holds. */
            chunk->RegexKeywords(expression.get(), second.get(), properties.get());
            SetResultAsTEXT(call.session, call.id, "", call.store, call.note);
            return 1;
    }
}

}  // namespace

long JSONRunRTChunkMatching(RtcCall& call) {
    if (IsMatching(call.memberId)) return Matching(call);
    if (call.memberId >= kRegexHighlight && call.memberId <= kRegexReplace) return Regex(call);
    return kRpcMethodNotFound;
}
