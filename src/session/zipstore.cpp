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
    CloseDeflatedZipEntry(this);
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
    ReleaseZipDeflater(deflater);
    deflater = nullptr;
}

int CloseDeflatedZipEntry(zipstorage* store) {
    zip_deflater* d = store ? store->deflater : nullptr;
    if (!d || !d->open) return 0;
    d->open = false;
    zipFile writer = static_cast<zipFile>(store->zip_handle);
    if (!writer) return ZIP_PARAMERROR;
    Bytef out[16384];
    int result = ZIP_OK, status = Z_OK;
    d->stream.next_in = nullptr;
    d->stream.avail_in = 0;
    while (status == Z_OK && result == ZIP_OK) {
        d->stream.next_out = out;
        d->stream.avail_out = sizeof out;
        status = deflate(&d->stream, Z_FINISH);
        const unsigned made = unsigned(sizeof out - d->stream.avail_out);
        if (made) result = zipWriteInFileInZip(writer, out, made);
    }
    if (result == ZIP_OK && status != Z_STREAM_END) result = ZIP_INTERNALERROR;
    const int closed = zipCloseFileInZipRaw(writer, d->size, d->crc);
    return result != ZIP_OK ? result : closed;
}

void ReleaseZipDeflater(zip_deflater* deflater) {
    if (!deflater) return;
    deflateEnd(&deflater->stream);
    delete deflater;
}

int OrvekStopUnzip(zipstorage* store) {
    if (!store || !store->unzip_handle) return 0;
    return unzCloseCurrentFile(static_cast<unzFile>(store->unzip_handle));
}
