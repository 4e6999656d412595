/* Form field values as text, for copies of forms rendered with a document's
 * values. The evaluation (stored item, default formula, number and date
 * formats) comes with the renderer's field values; until then it answers
 * "not supported" and a copy that needs a value stops there. */
#include "records/fields.h"
#include "session/session.h"

STATUS ComputeFieldValueToFormulaString(LSXLsiSession* session, chunkproc_info*, NOTEHANDLE,
                                        record_storage* fieldNode, void*, record_storage*, DWORD) {
    if (session) session->scratch_length = 0;
    if (!fieldNode) return kBadArgument;
    return kNotSupported;
}
