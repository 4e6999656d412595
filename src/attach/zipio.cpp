/* The file functions minizip reads and writes a zip store through: a memory
 * buffer that grows on demand, or a FILE when the archive was opened with a
 * path; and the data operations of the store's entries. */
#include <stdint.h>
#include <string.h>

#include <minizip/unzip.h>

#include "attach/zip.h"
#include "session/session.h"

namespace {

const char* const kFile = OrvekBaseName(__FILE__);

zipstorage* Store(voidpf opaque) { return static_cast<zipstorage*>(opaque); }

/* The pool answers a 1-byte request with its shared read-only block. */
DWORD Writable(uint64_t size) { return size < 2 ? 2 : DWORD(size); }

/* The stream is the store's FILE for an archive opened with a path, else the
 * memory buffer; a store can hold a file writer and a memory reader at once. */
bool OnFile(zipstorage* store, voidpf stream) {
    return store->file && stream == static_cast<voidpf>(store->file);
}

bool Grow(zipstorage* store, uint64_t add) {
    uint64_t size = uint64_t(store->allocated_size) + add;
    if (add == 0 || size > 0xFFFFFFFFull) return false;
    char* block = static_cast<char*>(OrvekAllocatePtr(store->session, __LINE__, kFile, Writable(size), TRUE));
    if (!block) return false;
    if (store->buffer) {
        memcpy(block, store->buffer, store->data_length);
        OrvekDeallocatePtr(store->session, __LINE__, kFile, store->buffer);
    }
    store->buffer = block;
    store->allocated_size = DWORD(size);
    return true;
}

}  // namespace

void ExtendZipContext(zipstorage* store, DWORD add) {
    if (!store || store->file) return;
    Grow(store, add);
}

namespace orvekzip {

void fill_fopen_filefunc(zlib_filefunc_def* table) {
    table->zopen_file = fopen_file_func;
    table->zread_file = fread_file_func;
    table->zwrite_file = fwrite_file_func;
    table->ztell_file = ftell_file_func;
    table->zseek_file = fseek_file_func;
    table->zclose_file = fclose_file_func;
    table->zerror_file = ferror_file_func;
    table->opaque = nullptr;
}

voidpf fopen_file_func(voidpf opaque, const char* path, int mode) {
    zipstorage* store = Store(opaque);
    if (!store) return nullptr;
    if (path) {
        const char* how = nullptr;
        if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
            how = "rb";
        else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
            how = "r+b";
        else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
            how = "wb";
        FILE* file = how ? fopen(path, how) : nullptr;
        if (!file) return nullptr;
        if (store->file) fclose(store->file);
        store->file = file;
        store->on_disk = 1;
        return file;
    }
    store->on_disk = 0;
    store->memory_reader = (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ ? 1 : 0;
    return store->buffer;
}

uLong fread_file_func(voidpf opaque, voidpf stream, void* destination, uLong count) {
    zipstorage* store = Store(opaque);
    if (OnFile(store, stream)) return fread(destination, 1, count, store->file);
    uLong left = store->data_length > store->cursor ? store->data_length - store->cursor : 0;
    if (!store->buffer || left < count) return 0;
    memcpy(destination, store->buffer + store->cursor, count);
    store->cursor += DWORD(count);
    return count;
}

uLong fwrite_file_func(voidpf opaque, voidpf stream, const void* source, uLong count) {
    zipstorage* store = Store(opaque);
    if (OnFile(store, stream)) return fwrite(source, 1, count, store->file);
    uint64_t end = uint64_t(store->cursor) + count;
    if (end > store->allocated_size) {
        uint64_t half = store->allocated_size / 2;
        uint64_t overflow = end - store->allocated_size;
        Grow(store, overflow < half ? half : end);
        // A buffer that could not grow takes nothing: minizip sees a short write.
        if (end > store->allocated_size) return 0;
    }
    if (count) memcpy(store->buffer + store->cursor, source, count);
    store->cursor = DWORD(end);
    if (store->cursor > store->data_length) store->data_length = store->cursor;
    return count;
}

long ftell_file_func(voidpf opaque, voidpf stream) {
    zipstorage* store = Store(opaque);
    if (OnFile(store, stream)) return ftell(store->file);
    return long(store->cursor);
}

long fseek_file_func(voidpf opaque, voidpf stream, uLong offset, int origin) {
    zipstorage* store = Store(opaque);
    if (origin != ZLIB_FILEFUNC_SEEK_SET && origin != ZLIB_FILEFUNC_SEEK_CUR &&
        origin != ZLIB_FILEFUNC_SEEK_END)
        return -1;
    if (OnFile(store, stream)) {
        static const int whence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
        fseek(store->file, long(offset), whence[origin]);
        return 0;
    }
    uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                    : origin == ZLIB_FILEFUNC_SEEK_CUR ? store->cursor
                                                       : store->data_length;
    uint64_t target = base + offset;
    if (offset > 0xFFFFFFFFull || target > 0xFFFFFFFFull) return -1;
    // Offsets read from an archive must not make its buffer grow.
    if (store->memory_reader && target > store->data_length) return -1;
    bool past = target > store->allocated_size;
    if (past) {
        uint64_t need = target - store->allocated_size;
        if (!Grow(store, need > 1024 ? need : 1024)) return -1;
    }
    store->cursor = DWORD(target);
    if (origin == ZLIB_FILEFUNC_SEEK_END || (origin == ZLIB_FILEFUNC_SEEK_SET && past))
        store->data_length = DWORD(target);
    store->error = 0;
    return 0;
}

int fclose_file_func(voidpf opaque, voidpf stream) {
    zipstorage* store = Store(opaque);
    if (OnFile(store, stream)) {
        fclose(store->file);
        store->file = nullptr;
        return 0;
    }
    store->cursor = 0;
    store->error = 0;
    return 0;
}

int ferror_file_func(voidpf opaque, voidpf stream) {
    zipstorage* store = Store(opaque);
    if (OnFile(store, stream)) return ferror(store->file);
    return store->error;
}

}  // namespace orvekzip

void zip_item_storage::AddBData(const void* bytes, DWORD length, WORD line, const char* file) {
    if (data || !bytes || length == 0xFFFFFFFFu) return;
    char* block = static_cast<char*>(OrvekAllocatePtr(session, line, file, Writable(length + 1ull), FALSE));
    if (!block) return;
    memcpy(block, bytes, length);
    block[length] = '\0';
    data = block;
    size1 = length;
    size3 = 0;
}

void zip_item_storage::ExtendZipItem(DWORD add, WORD line, const char* file) {
    uint64_t size = uint64_t(size2) + add;
    if (add == 0 || size > 0xFFFFFFFFull) return;
    char* block = static_cast<char*>(OrvekAllocatePtr(session, line, file, Writable(size), TRUE));
    if (!block) return;
    if (data) {
        // A block from AddBData has no allocated size: its text and NUL move too.
        uint64_t old = size2 ? size2 : uint64_t(size1) + 1;
        memcpy(block, data, old < size ? old : size);
        OrvekDeallocatePtr(session, line, file, data);
    }
    data = block;
    size2 = DWORD(size);
    const void* nul = memchr(block, 0, size);
    size3 = nul ? DWORD(static_cast<const char*>(nul) - block) : DWORD(size);
}

int zip_item_storage::AddBDataFromZip(void* unzipHandle) {
    if (!unzipHandle || (!data && size1)) return UNZ_PARAMERROR;
    int result = size1 ? unzReadCurrentFile(static_cast<unzFile>(unzipHandle), data, size1) : 0;
    size3 = 0;
    return result;
}
