/* Construction and clean-up of the session's zip store and its entries,
 * and the closing of the current unzip entry before the store goes. */
#include "session/zipstore.h"

#include <string.h>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <vadav/time.h>

#include "session/session.h"

namespace {
const char* const kZipFile = OrvekBaseName(__FILE__);
}

zip_item_storage::zip_item_storage(LSXLsiSession* s)
    : session(s), name(nullptr), size1(0), size2(0), size3(0), data(nullptr), next(nullptr) {}

zip_item_storage::zip_item_storage(LSXLsiSession* s, const char* text) : zip_item_storage(s) {
    if (text) name = OrvekAllocatePtrAndCopy(session, __LINE__, kZipFile, text, 0);
}

zip_item_storage::~zip_item_storage() {
    if (name) OrvekDeallocatePtr(session, __LINE__, kZipFile, name);
    name = nullptr;
    if (data) DeleteData();
}

void zip_item_storage::DeleteData() {
    if (data) OrvekDeallocatePtr(session, __LINE__, kZipFile, data);
    data = nullptr;
    size1 = size2 = size3 = 0;
}

zipstorage::zipstorage(LSXLsiSession* s)
    : session(s),
      buffer(nullptr),
      cursor(0),
      zip_handle(nullptr),
      unzip_handle(nullptr),
      data_length(0),
      allocated_size(0),
      error(0),
      file(nullptr),
      on_disk(0),
      created{},
      modified{},
      file_path(nullptr),
      items(nullptr) {
    OSCurrentTIMEDATE(&created);
    modified = created;
}

char* zipstorage::SetZipFilepath(const char* path) {
    if (!path || !*path) return nullptr;
    char* copy = OrvekAllocatePtrAndCopy(session, __LINE__, kZipFile, path, 0);
    if (!copy) return nullptr;
    if (file_path) OrvekDeallocatePtr(session, __LINE__, kZipFile, file_path);
    file_path = copy;
    return file_path;
}

zipstorage::~zipstorage() {
    // The handles write and read through this store (their I/O context), so
    // they are closed while the buffer and file are still here. A writer left
    // open gets its central directory; its archive is dropped with the buffer.
    if (zip_handle) zipClose(static_cast<zipFile>(zip_handle), nullptr);
    zip_handle = nullptr;
    if (unzip_handle) unzClose(static_cast<unzFile>(unzip_handle));
    unzip_handle = nullptr;
    if (file) fclose(file);
    file = nullptr;
    if (buffer) OrvekDeallocatePtr(session, __LINE__, kZipFile, buffer);
    buffer = nullptr;
    if (file_path) OrvekDeallocatePtr(session, __LINE__, kZipFile, file_path);
    file_path = nullptr;
    while (zip_item_storage* item = items) {
        items = item->next;
        delete item;
    }
}

int OrvekStopUnzip(zipstorage* store) {
    if (!store || !store->unzip_handle) return 0;
    return unzCloseCurrentFile(static_cast<unzFile>(store->unzip_handle));
}
