/* The chunk engine's graphic and attachment actions, kept beside the image
 * and attachment code they use: properties of a chunk's graphic and file
 * hotspots, the move of image data between inline records and a CD storage
 * attachment, bitmaps turned into GIF images, display sizes reset from the
 * image, and the image or attachment data handed out encoded or into a zip
 * store. The engine reaches them through the session's hooks. */
#ifndef TOLVO_ATTACH_CHUNK_GRAPHICS_H
#define TOLVO_ATTACH_CHUNK_GRAPHICS_H

#include <vadav/types.h>

struct chunkproc_info;

/* One record of operation 29, 31, 50-53, 66-68, 78, 79, 86, 90-94, 2807 or
 * 2827 (keep: the length the engine writes of the record, 0 to withhold it). */
STATUS GraphicPropertyRecord(char* record, WORD signature, DWORD length, chunkproc_info* state, DWORD* keep);

/* After the rewrite of operation 68 (status: the operation's so far): on
 * success the objects brought inline are detached from the note; on failure
 * the objects it stored are deleted and the chain's marks cleared, so the
 * note stays as it was. The operation's status. */
STATUS FinishGraphicStorage(chunkproc_info* state, STATUS status);

/* One record of operation 2825 (encoded value), 73 (image into a zip store)
 * or 76 (attachments into a zip store). */
STATUS EncodedValueRecord(char* record, WORD signature, DWORD length, chunkproc_info* state);

#endif
