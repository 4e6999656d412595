/* The chunk class's dispatcher: the effective chunk of the request (a
 * sub-chunk of a "subdef" lives for this request only), then the handler
 * file of the member id; and the output methods' ActOnText gathering. */
#include "jsonrpc/rtchunk.h"

#include <string.h>

#include <memory>

#include "base/status.h"
#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "jsonrpc/database.h"
#include "jsonrpc/members.h"
#include "jsonrpc/results.h"
#include "session/caches.h"
#include "session/session.h"

namespace {

constexpr DWORD kFirstMember = 2301, kLastMember = 2833;
/* Property ids; the rest of the class's range are methods. */
bool IsProperty(DWORD id) { return (id >= 2301 && id <= 2348) || (id >= 2601 && id <= 2659); }

/* The members that change the chunk's own records: on a chunk the item does
 * not hold they would change nothing and answer as done. Property sets of
 * the chunk's options and event strings, appends and reads are not among them. */
bool ChangesTheChunk(DWORD id, WORD kind) {
    static const DWORD kMethods[] = {2362, 2363, 2364, 2366, 2372, 2373, 2387, 2389, 2390, 2391, 2392,
                                     2393, 2395, 2396, 2397, 2404, 2405, 2406, 2413, 2422, 2430};
    static const DWORD kNumberSets[] = {2320, 2328, 2345, 2346, 2347};
    if (!IsProperty(id)) {
        for (DWORD m : kMethods)
            if (m == id) return true;
        return false;
    }
    if (kind != kRpcSet || (id >= 2309 && id <= 2314)) return false;
    for (DWORD n : kNumberSets)
        if (n == id) return true;
    const rpc_member_tables* tables = JSONRPCTablesOf(kRpcChunk);
    for (size_t i = 0; tables && i < tables->property_count; ++i)
        if (tables->properties[i].id == id)
            return tables->properties[i].type == RPC_TYPE_TEXT && !(tables->properties[i].flags & 0x10001);
    return false;
}

struct SubChunkDeleter {
    void operator()(OrvekRTChunk* chunk) const { DestroyRTChunk(chunk); }
};

}  // namespace

RtcCall MakeRtcCall(OrvekRTChunk* chunk, DWORD memberId, WORD kind, const cJSON* params, const cJSON* id,
                    DWORD store) {
    RtcCall call{chunk, memberId, kind, params, id, store, nullptr, NULLHANDLE};
    if (chunk) {
        call.session = chunk->session;
        if (chunk->item) call.note = chunk->item->note_handle;
    }
    return call;
}

long JSONDispatchORTChunkMethod(OrvekDatabase* database, DWORD memberId, WORD kind, const cJSON* params,
                                const cJSON* id, DWORD store, const char* subDefinition) {
    OrvekDocument* document = database ? database->current_document : nullptr;
    OrvekRTChunk* chunk = document ? document->chunk : nullptr;
    std::unique_ptr<OrvekRTChunk, SubChunkDeleter> sub;
    if (chunk && subDefinition && subDefinition[0]) {
        OrvekRTChunk* made = chunk->DefineSubChunk(subDefinition);
        if (!made) return kRpcInvalidRequest;
        if (made != chunk) sub.reset(made);
        chunk = made;
    }
    if (memberId < kFirstMember || memberId > kLastMember) return kRpcInvalidRequest;

    /* The whole item (no target) may be empty and still be the chunk. */
    if (chunk && chunk->target_type != 0 && ChangesTheChunk(memberId, kind) && !chunk->Exists())
        return RtcRefused(kNotFound);

    RtcCall call = MakeRtcCall(chunk, memberId, kind, params, id, store);
    long code = kRpcMethodNotFound;
    if (IsProperty(memberId)) {
        code = JSONRunRTChunkProperty(call);
    } else {
        code = JSONRunRTChunkStructure(call);
        if (code == kRpcMethodNotFound) code = JSONRunRTChunkMatching(call);
        if (code == kRpcMethodNotFound) code = JSONRunRTChunkEditMember(call);
    }
    /* A member of the class without a handler. */
    return code == kRpcMethodNotFound ? (long)kRpcInvalidRequest : code;
}

long RtcRefused(WORD status) {
    switch (status) {
        case kBadArgument:
        case kNotFound:
        case kItemNotFound:
        case kClassBadText:
        case kClassBadArgument:
        case kNotTableOrRow:
        case kNotATable:
            /* The engine's own codes of an unusable value have no text: the bad argument's. */
            JSONRPCRefusal(kBadArgument);
            return kRpcInvalidParams;
        default:
            return JSONRPCRefusal(status);
    }
}

WORD ActOnTextORTChunk(OrvekRTChunk* chunk, const char* text, WORD length) {
    if (chunk && chunk->session && text && length)
        chunk->session->CopyToCachedStuff(length, CACHE_ACTONTEXT, text, CACHE_KIND_TEXT);
    return 0;
}

std::string GatheredActOnText(LSXLsiSession* session, const char* ownText) {
    const DWORD length = session ? session->LengthOfCachedStuff(CACHE_ACTONTEXT) : 0;
    std::string out(length, '\0');
    if (length) out.resize(session->CopyFromCachedStuff(length, CACHE_ACTONTEXT, out.data()));
    if (ownText) out += ownText;
    return out;
}
