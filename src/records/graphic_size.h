/* The size of the first graphic of a record chain, read from its records
 * (host form) or sniffed from the image bytes of its segments. */
#ifndef TOLVO_RECORDS_GRAPHIC_SIZE_H
#define TOLVO_RECORDS_GRAPHIC_SIZE_H

#include <vadav/types.h>

struct record_storage;

/* Width and height of the first graphic of a chain (host-form records),
 * from a resized CDGRAPHIC, a bitmap or image header, or the GIF or JPEG
 * bytes of an image segment. A size of 0 on entry becomes 100; sizes not
 * found keep their entry values. 1028 when a size pointer is null. */
STATUS GetDimensionsFromRecords(record_storage* first, WORD* width, WORD* height);

#endif
