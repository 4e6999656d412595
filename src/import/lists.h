/* Lists of the body walk: the start of ul and ol, the li paragraph, the
 * blocks inside an item and the end of a list. */
#ifndef TOLVO_IMPORT_LISTS_H
#define TOLVO_IMPORT_LISTS_H

#include "import/import.h"

void BeginList(chunkproc_info* state, HTMLImportContext* context, Node* list);
void BeginListItem(chunkproc_info* state, HTMLImportContext* context, Node* li);
void EndList(chunkproc_info* state, HTMLImportContext* context, Node* list);
/* A p or div inside a list item (through p and div only) makes no paragraph
 * of its own: rich text holds one paragraph per item. The item's first
 * block is the item's own text; a later one continues the item on a new
 * line (a p after a blank line, as its margins show it). True when the
 * block is handled so, at its start or its end. */
bool ListItemBlock(chunkproc_info* state, HTMLImportContext* context, Node* block, bool start);

#endif
