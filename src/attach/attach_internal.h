/* Helpers shared inside the attachments folder: the reading of an
 * attachment's bytes (its lookup by name is the record layer's). */
#ifndef TOLVO_ATTACH_INTERNAL_H
#define TOLVO_ATTACH_INTERNAL_H

#include <stdio.h>

#include <string>

#include <vadav/attach.h>
#include <vadav/cdrecords.h>
#include <vadav/types.h>

#include "records/records.h"

class LSXLsiSession;
class OrvekRTItem;

/* All bytes of the attachment item, as the extraction hands them out. */
STATUS ReadAttachmentBytes(NOTEHANDLE note, BLOCKID item, std::string* bytes, DWORD limit);

/* The engine's title in log lines (the session's product name, or the default). */
const char* EngineTitle(LSXLsiSession* session);
/* Logs "%s: Error reading attached file %s in %s" with the note's UNID. */
void LogAttachmentReadError(LSXLsiSession* session, STATUS status, const char* name, NOTEHANDLE note);

/* A new file (or one written again) at path, owner-only and never through a
 * final symlink: the path is checked unless the caller has confined it (a
 * graphic's export, which creates new files only: an existing one stays).
 * Null with *refused set when the check fails. */
FILE* OpenImageFile(const char* path, bool confined, bool* refused);
/* The bitmap of the run at node as a GIF file at path (confined: already
 * checked by the caller, and created new). */
STATUS GIFFileFromBitmapRecords(OrvekRTItem* item, const char* path, record_storage* node, bool confined);

/* The image bytes of the image resource of that name (its first image
 * header's segments); false when there is none. The note is closed again. */
bool ImageResourceBytes(LSXLsiSession* session, DBHANDLE db, const char* name, std::string* bytes);
/* The data of a file resource (CDFILEHEADER, CDFILESEGMENT...) or an image
 * resource connected through an item: 0, 263 without an item, 1028 when it
 * cannot be connected or holds no data. */
STATUS ConnectedResourceBytes(LSXLsiSession* session, const char* server, const char* database, const char* name,
                              bool fileResource, std::string* bytes);

#endif
