/* ConvertToLMBCS: one character set loaded per call, the source measured in
 * it and translated; the byte copy is the fallback for every failure. */
#include "session/lmbcs.h"

#include <string.h>

#include <vadav/nls.h>

namespace {

WORD CopyBytes(const char* source, WORD sourceLength, char* target, WORD targetSize) {
    size_t limit = (size_t)targetSize - 1;
    size_t length = 0;
    while (length < limit && (sourceLength == 0xFFFF || length < sourceLength) && source[length]) ++length;
    memcpy(target, source, length);
    target[length] = '\0';
    return (WORD)length;
}

}  // namespace

WORD ConvertToLMBCS(void* /*session*/, const char* source, WORD sourceLength, char* target, WORD targetSize,
                    WORD csid) {
    if (!target || targetSize == 0) return 0;
    target[0] = '\0';
    if (!source || targetSize == 1) return 0;

    NLS_PINFO info = nullptr;
    if (NLS_load_charset(csid, &info) != NLS_SUCCESS || !info) return CopyBytes(source, sourceLength, target, targetSize);

    WORD result;
    WORD bytes = 0;
    NLS_STATUS measured = NLS_SUCCESS;
    if (sourceLength == 0xFFFF) {
        size_t length = strlen(source);
        bytes = length > 0xFFFE ? (WORD)0xFFFE : (WORD)length;
    } else {
        measured = NLS_string_bytes(reinterpret_cast<const BYTE*>(source), sourceLength, &bytes, info);
    }
    if (measured == NLS_SUCCESS && bytes > 0) {
        WORD room = (WORD)(targetSize - 1);
        if (bytes > room) bytes = room;
        WORD produced = room;
        NLS_translate(reinterpret_cast<const BYTE*>(source), bytes, reinterpret_cast<BYTE*>(target), &produced,
                      NLS_TARGETISLMBCS, info);
        if (produced > room) produced = room;
        target[produced] = '\0';
        result = produced;
    } else {
        result = CopyBytes(source, sourceLength, target, targetSize);
    }
    NLS_unload_charset(info);
    return result;
}
