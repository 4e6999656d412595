/* Zip additions that need the rich-text item: the data of a file resource or
 * an image resource as one deflated entry, and an archive kept in memory
 * saved as an attachment. */
#include <string>

#include "attach/attach_internal.h"
#include "attach/files.h"
#include "attach/zip.h"
#include "base/status.h"

namespace {

int AddResource(LSXLsiSession* session, zipstorage* store, const char* entry, const char* server,
                const char* database, const char* name, bool fileResource) {
    if (!store || !entry) return kBadArgument;
    std::string bytes;
    if (STATUS status = ConnectedResourceBytes(session, server, database, name, fileResource, &bytes))
        return status;
    /* The entry stays open: the next entry or the archive's close ends it. */
    return OrvekAddToZipFile(store, entry, bytes.data(), DWORD(bytes.size()), TRUE, FALSE, FALSE);
}

}  // namespace

int OrvekAddFileResourceToZipFile(LSXLsiSession* session, zipstorage* store, const char* entry,
                                  const char* server, const char* database, const char* name) {
    return AddResource(session, store, entry, server, database, name, true);
}

int OrvekAddImageResourceToZipFile(LSXLsiSession* session, zipstorage* store, const char* entry,
                                   const char* server, const char* database, const char* name) {
    return AddResource(session, store, entry, server, database, name, false);
}

STATUS SaveZipFileToAttachment(zipstorage* store, DBHANDLE db, NOTEHANDLE note, const char* name) {
    if (store && store->on_disk) return kOK;
    if (!store || !store->buffer || !store->data_length || !name) return kBadArgument;
    return CreateAttachmentBackendFromBuffer(db, note, name, store->buffer, store->data_length);
}
