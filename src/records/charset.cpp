/* LMBCS character measuring and single-character translation to UTF-16 for
 * the loader's entity text and the pass-through rewrite. */
#include <cstring>

#include "base/bytes.h"
#include "records/records_internal.h"
#include "session/session.h"

#include <vadav/nls.h>

DWORD LmbcsCharacterBytes(LSXLsiSession* session, const BYTE* text, DWORD available) {
    if (!available) return 0;
    NLS_PINFO info =
        session && session->internal ? static_cast<NLS_PINFO>(session->internal->charset_info) : nullptr;
    /* Measured on a zero-padded copy: a lead byte at the end of a record must
     * not make the measuring read past it. */
    BYTE character[8] = {};
    std::memcpy(character, text, available < 6 ? available : 6);
    WORD bytes = 0;
    if (NLS_string_bytes(character, 1, &bytes, info) != NLS_SUCCESS || bytes == 0) bytes = 1;
    return bytes > available ? available : bytes;
}

void OpenUnicodeTranslator(unicode_translator* translator) {
    NLS_PINFO info = nullptr;
    translator->loaded = NLS_load_charset(NLS_CS_UNICODE, &info) == NLS_SUCCESS;
    translator->info = info;
}

void CloseUnicodeTranslator(unicode_translator* translator) {
    if (translator->loaded) NLS_unload_charset(static_cast<NLS_PINFO>(translator->info));
    translator->loaded = false;
    translator->info = nullptr;
}

bool TranslateToUnicodeUnit(unicode_translator* translator, const BYTE* text, DWORD bytes, WORD* unit) {
    if (!translator->loaded || bytes == 0 || bytes > 0xFFFF) return false;
    BYTE target[10];
    WORD size = sizeof(target);
    NLS_STATUS status = NLS_translate(text, (WORD)bytes, target, &size,
                                      NLS_NONULLTERMINATE | NLS_SOURCEISLMBCS | NLS_TARGETISUNICODE,
                                      static_cast<NLS_PINFO>(translator->info));
    if (status != NLS_SUCCESS || size != 2) return false;
    *unit = LoadU16(target);
    return true;
}
