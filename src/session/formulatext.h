/* Text lists and compiled formulas as the renderer and the record layer both
 * read them: the entries of a stored text list, the list joined into one
 * text, and a formula rewritten to evaluate outside an editing session. */
#ifndef TOLVO_SESSION_FORMULATEXT_H
#define TOLVO_SESSION_FORMULATEXT_H

#include <vadav/types.h>

#include <utility>
#include <vector>

/* The entries of a Vadav text list (count, lengths, then the entries), read
 * within size bytes; damaged when the list runs past them. */
struct text_list_entries {
    std::vector<std::pair<const char*, WORD>> entries;
    bool damaged = false;
};
text_list_entries ReadTextList(const void* list, DWORD size);

/* list: a Vadav text list of listSize bytes. Writes the entries joined by the
 * separator (null means ";", "" one zero byte), stopping before an entry
 * that would not fit within maximum less the separator; the joined length,
 * or the status of a damaged list (& 0x3FFF). */
WORD ExtractTextList(const void* list, DWORD listSize, char* out, const char* separator, WORD maximum);

/* Rewrites a compiled formula in place (buffer of capacity bytes holding
 * length bytes) so that it evaluates outside an editing session; the length
 * afterwards. A formula whose rewrite does not fit stays as it was. */
DWORD ReviseCompiledFormula(const char* fieldName, DWORD mask, BOOL selection, char* buffer, DWORD length,
                            DWORD capacity);

#endif
