/* The collection's service: the archive writers of the export floor above
 * it. Set once by the wiring (filter/wiring.cpp), which checks it complete
 * before anything runs. */
#ifndef TOLVO_COLLECTION_SERVICES_H
#define TOLVO_COLLECTION_SERVICES_H

#include <stdio.h>

#include <vadav/types.h>

class OrvekCollection;
class OrvekRTItem;
struct collection_archive_request;

/* "archive writers". */
struct archive_writers_service {
    /* The item written as a MIME message (a web archive) into the open file;
     * the item's last status (a field's web archive in the export). */
    STATUS (*web_archive)(OrvekRTItem* item, const char* path, FILE* file);
    /* One archive run of the collection (HTML page, web archive, mail
     * archive); failures in the collection's last_error. */
    void (*run)(OrvekCollection* collection, const collection_archive_request& request);
};
void SetArchiveWriters(const archive_writers_service& service);
const archive_writers_service& ArchiveWriters();

#endif
