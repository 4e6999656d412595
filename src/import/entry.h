/* What the import's entry points share inside the import folder: reading
 * the options of each entry, releasing what they allocated, and the entry
 * the chunk engine reaches them through (its HTML import service). */
#ifndef TOLVO_IMPORT_ENTRY_H
#define TOLVO_IMPORT_ENTRY_H

#include "import/import.h"

enum class ImportEntry { kInline, kFile, kBody };

/* Paragraph id, fonts, sizes, headings, resource prefix and database, the
 * switches and (Inline and file) the editor group. 0, or 263. */
STATUS ReadImportOptions(HTMLImportContext* context, chunkproc_info* state, const char* options, ImportEntry entry);
/* The body-context import's editor group, read after its parse. */
STATUS ReadBodyEditorGroup(HTMLImportContext* context, chunkproc_info* state, const char* options);
/* Frees the prefix, the resource path and blank-alt text; closes a
 * resource database the options opened. */
void ReleaseImportOptions(HTMLImportContext* context);

/* The chunk engine's HTML import: kind 1 a file path, 2 an entry of the
 * session's zip store, 3 HTML text, 4 the item's loaded body. */
STATUS ImportHTMLForChunk(WORD kind, const char* source, const char* options, chunkproc_info* state);

#endif
