/* Lists of the body walk: the start of ul and ol, the li paragraph and the
 * end of a list. */
#ifndef TOLVO_IMPORT_LISTS_H
#define TOLVO_IMPORT_LISTS_H

#include "import/import.h"

void BeginList(chunkproc_info* state, HTMLImportContext* context, Node* list);
void BeginListItem(chunkproc_info* state, HTMLImportContext* context, Node* li);
void EndList(chunkproc_info* state, HTMLImportContext* context, Node* list);

#endif
