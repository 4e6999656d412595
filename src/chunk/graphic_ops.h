/* The chunk engine's graphic and attachment actions: properties of a
 * chunk's graphic and file hotspots, the move of image data between inline
 * records and a CD storage attachment, bitmaps turned into GIF images,
 * display sizes reset from the image, and the image or attachment data
 * handed out encoded or into a zip store. For the engine's own files. */
#ifndef TOLVO_CHUNK_GRAPHIC_OPS_H
#define TOLVO_CHUNK_GRAPHIC_OPS_H

#include "chunk/engine.h"

/* Operations 29, 31, 50-53, 66-68, 78, 79, 86, 90-94, 2807 and 2827. */
bool GraphicPropertyOperation(WORD operation);
STATUS GraphicPropertyRecord(char* record, WORD signature, DWORD length, chunkproc_info* state, record_out* out);

/* After the rewrite of operation 68 (status: the operation's so far): on
 * success the objects brought inline are detached from the note; on failure
 * the objects it stored are deleted and the chain's marks cleared, so the
 * note stays as it was. Its own status when a detach fails after success. */
STATUS FinishGraphicStorage(chunkproc_info* state, STATUS status);

/* Operations 2825 (encoded value), 73 (image into a zip store) and 76
 * (attachments into a zip store). */
bool EncodedValueOperation(WORD operation);
STATUS EncodedValueRecord(char* record, WORD signature, DWORD length, chunkproc_info* state);

#endif
