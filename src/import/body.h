/* The body and font elements of the walk, a block's text direction, the
 * end of a link and the attachments at the body's end. */
#ifndef TOLVO_IMPORT_BODY_H
#define TOLVO_IMPORT_BODY_H

#include "import/import.h"

void BeginBody(chunkproc_info* state, HTMLImportContext* context, Node* body);
void BeginFont(chunkproc_info* state, HTMLImportContext* context, Node* font);
void EndFont(chunkproc_info* state, HTMLImportContext* context, Node* font);
void SetBlockDirection(HTMLImportContext* context, Node* block);
void EndLink(chunkproc_info* state, HTMLImportContext* context);
/* An attachment's name kept for removal once the records are written. */
void MarkForRemoval(HTMLImportContext* context, const char* name);
/* Unreferenced attachments: those the synchronisation added are kept in
 * the context's removals (removed once the records are written), the
 * others shown as file hotspots at the end. */
void EndBody(chunkproc_info* state, HTMLImportContext* context);
void EmitPlainReference(HTMLImportContext* context);
/* True when the note's "$VQSynchAtt" list names the attachment (entries read
 * up to 255 bytes; equal length, case aside). */
bool ListedAsSynchronised(NOTEHANDLE note, const char* name);

#endif
