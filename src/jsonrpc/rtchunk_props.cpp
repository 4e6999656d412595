/* The chunk class's properties: one getter and one setter per value type of
 * the member table, the row's name handed to the chunk's own property
 * lookup (the link's note and view UNIDs by the chunk's names for them, the
 * event return strings to the chunk's slots). A row flagged read-only has no setter; the object-valued RTItem
 * and the unnamed row have no handler at all. */
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "chunk/chunk.h"
#include "jsonrpc/members.h"
#include "jsonrpc/params.h"
#include "jsonrpc/results.h"
#include "jsonrpc/rtchunk.h"
#include "session/session.h"

namespace {

/* The scratch's capacity as the getters use it. */
constexpr WORD kScratchText = 65341;
constexpr DWORD kReadOnly = 0x10000 | 0x1;
constexpr DWORD kTextRow = 2332;

/* The short-or-boolean properties answered as 16-bit numbers; the others of
 * that type are booleans. */
bool AnsweredAsWord(DWORD id) { return id == 2307 || id == 2308 || id == 2328 || id == 2602 || id == 2603; }

/* The chunk's own name for a member whose name it does not know: the
 * link's note and view UNIDs are its universal IDs. */
const char* ChunkName(const gproperty_info& row) {
    switch (row.id) {
        case 2322:
            return "LinkNoteUniversalID";
        case 2324:
            return "LinkViewUniversalID";
        default:
            return row.name;
    }
}

/* The chunk's event return string (1 to 6) a member reads and writes; 0
 * for the other members. */
WORD EventSlot(DWORD id) { return id >= 2309 && id <= 2314 ? WORD(id - 2308) : 0; }

const gproperty_info* RowOf(DWORD id) {
    const rpc_member_tables* tables = JSONRPCTablesOf(kRpcChunk);
    for (size_t i = 0; tables && i < tables->property_count; ++i)
        if (tables->properties[i].id == id) return &tables->properties[i];
    return nullptr;
}

/* Truncation toward zero, within what a 64-bit integer holds (none: 0). */
int64_t Truncated(double value) {
    if (isnan(value)) return 0;
    if (value >= 9.2e18) return INT64_MAX;
    if (value <= -9.2e18) return INT64_MIN;
    return (int64_t)value;
}

long Get(RtcCall& call, const gproperty_info& row) {
    OrvekRTChunk* chunk = call.chunk;
    LSXLsiSession* session = call.session;
    if (!chunk || !session) return kRpcNoChunk;
    if (row.id == kTextRow) {
        /* The chunk's whole text, every run of it, however long. */
        const std::string text = chunk->WholeText();
        SetResultAsTEXT(session, call.id, text.c_str(), call.store, call.note);
        return 1;
    }
    if (const WORD slot = EventSlot(row.id)) {
        const char* text = chunk->event_strings[slot - 1];
        SetResultAsTEXT(session, call.id, text ? text : "", call.store, call.note);
        return 1;
    }
    if (row.type == RPC_TYPE_TEXT || row.type == RPC_TYPE_VARIANT) {
        session->scratch_length = chunk->GetPropertyText(ChunkName(row), session->scratch, kScratchText);
        SetResultAsTEXT(session, call.id, session->scratch, call.store, call.note);
        return 1;
    }
    const double value = chunk->GetPropertyNumber(row.name);
    switch (row.type) {
        case RPC_TYPE_SHORT:
            if (AnsweredAsWord(row.id))
                SetResultAsWORD(session, call.id, (WORD)Truncated(value), call.store, call.note);
            else
                SetResultAsBOOL(session, call.id, (int32_t)Truncated(value), call.store, call.note);
            break;
        case RPC_TYPE_LONG:
            SetResultAsDWORD(session, call.id, (DWORD)Truncated(value), call.store, call.note);
            break;
        default:
            SetResultAsDOUBLE(session, call.id, value, call.store, call.note);
            break;
    }
    return 1;
}

long Set(RtcCall& call, const gproperty_info& row) {
    OrvekRTChunk* chunk = call.chunk;
    if (!chunk) return kRpcNoChunk;
    switch (row.type) {
        case RPC_TYPE_TEXT: {
            ParamText value(call.session, call.note, call.params, row.name);
            if (!value) return kRpcInvalidParams;
            if (const WORD slot = EventSlot(row.id))
                chunk->SetEventRetString(slot, value.get(), WORD(strnlen(value.get(), 0xFFFF)));
            else if (!chunk->SetPropertyText(ChunkName(row), value.get(), 0))
                return RtcRefused(kBadArgument); /* a value the chunk cannot use is not answered as set */
            return 0;
        }
        case RPC_TYPE_SHORT: {
            const double value =
                AnsweredAsWord(row.id) ? (double)GetParamAsWORD(call.session, call.note, call.params, row.name, 0)
                                       : (double)GetParamAsBOOL(call.session, call.note, call.params, row.name, 0);
            chunk->SetPropertyNumber(row.name, value);
            return 0;
        }
        case RPC_TYPE_DOUBLE:
            chunk->SetPropertyNumber(row.name, GetParamAsNUMBER(call.session, call.note, call.params, row.name, 0.0));
            return 0;
        default:
            return kRpcInvalidRequest;
    }
}

}  // namespace

long JSONRunRTChunkProperty(RtcCall& call) {
    const gproperty_info* row = RowOf(call.memberId);
    const bool handled = row && row->name && (row->type == RPC_TYPE_TEXT || row->type == RPC_TYPE_VARIANT ||
                                              row->type == RPC_TYPE_SHORT || row->type == RPC_TYPE_LONG ||
                                              row->type == RPC_TYPE_DOUBLE);
    if (!handled) return kRpcMethodNotFound;
    if (call.kind == kRpcGet) return Get(call, *row);
    if (call.kind == kRpcSet && !(row->flags & kReadOnly)) return Set(call, *row);
    return kRpcInvalidRequest;
}
