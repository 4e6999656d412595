/* Helpers shared inside the attachments folder: the reading of an
 * attachment's bytes (its lookup by name is the record layer's). */
#ifndef TOLVO_ATTACH_INTERNAL_H
#define TOLVO_ATTACH_INTERNAL_H

#include <string>

#include <vadav/attach.h>
#include <vadav/cdrecords.h>
#include <vadav/types.h>

#include "records/records.h"

/* All bytes of the attachment item, as the extraction hands them out. */
STATUS ReadAttachmentBytes(NOTEHANDLE note, BLOCKID item, std::string* bytes, DWORD limit);

#endif
