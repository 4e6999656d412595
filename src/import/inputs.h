/* Form inputs of the body walk: input and textarea as embedded controls. */
#ifndef TOLVO_IMPORT_INPUTS_H
#define TOLVO_IMPORT_INPUTS_H

#include "import/import.h"

/* 0 for another element (nothing written), else the hotspot end's status. */
STATUS ImportHTMLInput(chunkproc_info* state, HTMLImportContext* context, Node* element, WORD level);

#endif
