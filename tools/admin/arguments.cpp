/*
 * Converts typed text to LMBCS from the locale's codeset, which nl_langinfo reports only after
 * setlocale has left the startup "C" locale.
 */
#include "arguments.h"

#include <langinfo.h>
#include <locale.h>

#include "session/ids.h"
#include "session/lmbcs.h"

WORD ArgumentCharset() {
    setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    return codeset && *codeset ? CSIDFromString(codeset, NLS_CS_UTF8) : WORD(NLS_CS_UTF8);
}

std::string ArgumentText(const char* typed) {
    return typed && *typed ? TextToLMBCS(typed, ArgumentCharset()) : std::string();
}
