/* The chunk class's properties: one getter and one setter per value type of
 * the member table, the row's name handed to the chunk's own property
 * lookup. A row flagged read-only has no setter; the object-valued RTItem
 * and the unnamed row have no handler at all. */
#include <math.h>
#include <stdint.h>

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
    if (row.type == RPC_TYPE_TEXT || row.type == RPC_TYPE_VARIANT) {
        session->scratch_length = chunk->GetPropertyText(row.name, session->scratch, kScratchText);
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
            chunk->SetPropertyText(row.name, value.get(), 0);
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
