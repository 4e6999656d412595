/* Helpers shared inside the attachments folder: the lookup of a note's
 * attachment by name and the reading of its bytes. */
#ifndef TOLVO_ATTACH_INTERNAL_H
#define TOLVO_ATTACH_INTERNAL_H

#include <string>

#include <vadav/attach.h>
#include <vadav/cdrecords.h>
#include <vadav/types.h>

/* The "$FILE" item whose stored name equals name (full length, ASCII case
 * ignored). 0 with item and object set; 1028 when there is none; another
 * status of the item walk. */
STATUS FindAttachmentItem(NOTEHANDLE note, const char* name, BLOCKID* item, FILEOBJECT* object);

/* All bytes of the attachment item, as the extraction hands them out. */
STATUS ReadAttachmentBytes(NOTEHANDLE note, BLOCKID item, std::string* bytes, DWORD limit);

#endif
