/* Headings, horizontal rules and pass-through spans of the body walk. */
#ifndef TOLVO_IMPORT_HEADINGS_H
#define TOLVO_IMPORT_HEADINGS_H

#include "import/import.h"

void BeginHeading(chunkproc_info* state, HTMLImportContext* context, Node* heading);
void EndHeading(chunkproc_info* state, HTMLImportContext* context, Node* heading);
void HorizontalRule(chunkproc_info* state, HTMLImportContext* context, Node* hr);
void BeginPassthru(HTMLImportContext* context, Node* span);
void EndPassthru(HTMLImportContext* context, Node* span);

#endif
