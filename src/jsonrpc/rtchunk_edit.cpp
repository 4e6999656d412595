/* The chunk class's insertion, rendering, reading and changing methods:
 * none in this build, so each such member is one without a handler. */
#include "jsonrpc/results.h"
#include "jsonrpc/rtchunk.h"

long JSONRunRTChunkEditMember(RtcCall&) { return kRpcMethodNotFound; }
