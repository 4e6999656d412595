/* Builders of images kept outside the rich text and of layers: a reference to
 * an image resource (or a background image), an image by URL through a
 * storage link, and a positioned layer with its anchor paragraph. Records go
 * through the engine state's generation context and the record sink. */
#ifndef TOLVO_RECORDS_IMAGES_H
#define TOLVO_RECORDS_IMAGES_H

#include <vadav/types.h>

struct chunkproc_info;

/* Records that these builders assemble hold at most the 4,096 bytes of the
 * session's message buffer; longer texts are refused with 257 before anything
 * is written. */
#define IMAGE_RECORD_MAX 4096u

/* The resource record of a background image. */
#define SIG_CD_RESOURCE_BACKGROUND 0xFF5A

/* An image resource (type 3, class 19) as the image, or with background set
 * as a background (0xFF5A and the repeat record). Texts may be null; width
 * and height 0 mean not given. Only class 19 is written (others: 0, nothing).
 * "MakeInLine=Yes" copies the resource's own records in place of the graphic,
 * image header and reference, through the chunk engine's record append
 * (records/services.h) with the properties as its image properties. Returns 0 or the status of the first record that
 * failed; 257 for texts that cannot form a record. */
STATUS GenerateResource(WORD type, WORD resourceClass, const char* name, const char* properties,
                        DWORD background, chunkproc_info* info, WORD width, WORD height, const char* altText,
                        const char* alignment, const char* hspace, const char* vspace,
                        const char* borderWidth);

/* An image by URL (kind 2: URL-MIME storage, else object), after an empty
 * text record. Returns 0 or the status of the first record that failed. */
STATUS GenerateStorageLink(WORD kind, const char* url, const char* properties, chunkproc_info* info);

/* A layer at the z-index from the properties and the geometry (null, or up
 * to four lengths "top;left;width;height"), with its anchor paragraph (a new
 * PABID above the item's highest) and text. Returns 0 or the status of the
 * first record that failed. */
STATUS GenerateLayer(DWORD zIndex, chunkproc_info* info, const char* properties, const char* geometry);

#endif
