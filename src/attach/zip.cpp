/* Zip and unzip operations on a zip store: archives written and read through
 * the store's memory I/O (or a file), the store's entry list, lookup by path,
 * extraction into memory and to a directory, and copying between archives. */
#include "attach/zip.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/time.h>

#include "attach/attach_internal.h"
#include "attach/base64.h"
#include "base/heap.h"
#include "base/status.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/outpaths.h"
#include "session/session.h"

// Compared with the size an entry declares, before memory is set aside for it; an entry of exactly
// 268,435,456 bytes still passes.
DWORD zip_max_entry_bytes = 256u << 20;
// Caps two sums: size1 over the store's entries plus the one about to be unpacked, and the bytes
// copied by one OrvekUnzipandRezip call.
DWORD zip_max_unpacked_bytes = 1024u << 20;

namespace {

const char* const kFile = OrvekBaseName(__FILE__);
constexpr DWORD kNewArchiveSize = 16384;
constexpr DWORD kFilePortion = 65341; /* fits the session's scratch buffer */
constexpr DWORD kCopyPortion = 8192;
// Counts directory and entry name together; a target of 4096 characters or more ends
// OrvekUnzipAllFiles with 1.
constexpr size_t kMaxTargetPath = 4096;

/* A file closed when it goes out of scope; where the close's result
 * matters, the caller releases it and closes it itself. */
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using ScopedFile = std::unique_ptr<FILE, FileCloser>;

// minizip hands opaque back to the I/O callbacks, which is how they reach the store. It copies the
// table when it opens an archive, so a local one is enough, but the store itself has to outlive
// the handle.
zlib_filefunc_def TableFor(zipstorage* store) {
    zlib_filefunc_def table;
    orvekzip::fill_fopen_filefunc(&table);
    table.opaque = store;
    return table;
}

const char* Title(zipstorage* store) {
    return store && store->session && store->session->product_name[0] ? store->session->product_name
                                                                      : "Korbane Tolvo";
}

/* The reader's current entry with its whole name, however long. */
int CurrentEntry(unzFile reader, unz_file_info* info, std::string* name) {
    // Most names fit the first buffer: the header is read once.
    char shortName[256];
    // minizip puts a NUL after the name only where the buffer has room, yet size_filename gives
    // the full length. A name of 255 characters is thus finished here, one of 256 goes through the
    // second read below.
    int result = unzGetCurrentFileInfo(reader, info, shortName, sizeof shortName, nullptr, 0, nullptr, 0);
    if (result != UNZ_OK) return result;
    if (info->size_filename < sizeof shortName) {
        shortName[info->size_filename] = '\0';
        name->assign(shortName);
        return UNZ_OK;
    }
    std::vector<char> text(info->size_filename + 1, '\0');
    result = unzGetCurrentFileInfo(reader, info, text.data(), uLong(text.size()), nullptr, 0, nullptr, 0);
    if (result != UNZ_OK) return result;
    text[info->size_filename] = '\0';
    // Assigned as a C string, so the result ends at the first NUL even if the header counts more
    // characters.
    name->assign(text.data());
    return UNZ_OK;
}

/* Whether the reader's current entry has exactly this name. */
bool AtEntry(unzFile reader, const char* name) {
    unz_file_info info;
    std::string current;
    // An unreadable header counts as no match. The comparison is exact and by case, unlike the
    // lookups in the store's own list.
    return CurrentEntry(reader, &info, &current) == UNZ_OK && current == name;
}

bool EndsWithSeparator(const char* name) {
    size_t n = strlen(name);
    return n && (name[n - 1] == '/' || name[n - 1] == '\\');
}


DWORD UnpackedBytes(const zipstorage* store) {
    // Summed in 64 bits and capped at the largest DWORD instead of wrapping round to a small
    // total, which would let a further entry under the limit.
    uint64_t total = 0;
    for (const zip_item_storage* e = store->items; e; e = e->next) total += e->size1;
    return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(total);
}

/* A file below the caller's folder, made through the one creation path:
 * the folder as it is now (links in the caller's own path followed), then
 * no link followed from there on; an earlier file of this user replaced. */
FILE* CreateNamedFile(const std::string& folder, const std::string& name) {
    char real[PATH_MAX];
    // The folder has to exist, since realpath fails otherwise and the result is null.
    if (!realpath(folder.empty() ? "." : folder.c_str(), real)) return nullptr;
    // The root already ends in '/': "/" and "a" give "/a", "/tmp" and "a" give "/tmp/a".
    const std::string file = std::string(real) + (strcmp(real, "/") ? "/" : "") + name;
    return CreateResolvedFile(file.c_str(), nullptr, kCreateReplace);
}

/* Creates every directory level of path up to its last '/' from offset on. */
void MakeParents(const std::string& path, size_t from) {
    // With path "out/a/b.txt" and from 4, the first '/' found is at 5 and "out/a" is made. The
    // results are ignored because a level that already exists fails too; a file whose folder is
    // really missing fails when it is created.
    for (size_t at = path.find('/', from); at != std::string::npos; at = path.find('/', at + 1))
        mymkdir(path.substr(0, at).c_str());
}

// Leaves data_length and allocated_size as they were, so a caller has to set both afterwards, as
// OrvekStartZip and TakeBytes do.
void FreeBuffer(zipstorage* store) {
    if (store->buffer) OrvekDeallocatePtr(store->session, __LINE__, kFile, store->buffer);
    store->buffer = nullptr;
    store->cursor = 0;
}

/* Replaces the store's buffer by a copy of bytes; false when out of memory. */
bool TakeBytes(zipstorage* store, const void* bytes, DWORD count) {
    // count + 1 would wrap to 0 here.
    if (count == 0xFFFFFFFFu) return false;
    // One byte more: never the pool's read-only 1-byte block, and a NUL after.
    char* block = static_cast<char*>(OrvekAllocatePtr(store->session, __LINE__, kFile, count + 1, FALSE));
    if (!block) return false;
    memcpy(block, bytes, count);
    block[count] = '\0';
    // The old buffer goes only after the copy is complete: when memory runs out the store keeps
    // its earlier archive, and bytes may even point into that buffer.
    FreeBuffer(store);
    store->buffer = block;
    // The extra byte is left out of both sizes: 100 bytes take a block of 101 but are recorded as
    // 100, so the reader finds the archive's end where it belongs.
    store->data_length = store->allocated_size = count;
    store->cursor = 0;
    return true;
}

/* The store's deflate stream made ready for a new entry: made on the first
 * deflated entry, reset for the next ones (a new stream would allocate and
 * clear a quarter megabyte each time). Null when out of memory. */
zip_deflater* ResetDeflater(zipstorage* store) {
    zip_deflater* d = store->deflater;
    if (!d) {
        d = new (std::nothrow) zip_deflater;
        if (!d) return nullptr;
        // Negative window bits give a raw deflate stream without zlib's header and checksum, the
        // form a zip entry holds. The CRC and the size are therefore kept beside the stream. These
        // settings have to agree with those passed to zipOpenNewFileInZip4.
        if (deflateInit2(&d->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            delete d;
            return nullptr;
        }
        store->deflater = d;
    } else if (deflateReset(&d->stream) != Z_OK) {
        return nullptr;
    }
    // Both restart with each entry, while open stays false until OrvekAddToZipFile has opened the
    // entry in the archive. If that opening fails, the stream is not taken for one with an entry
    // under way.
    d->crc = crc32(0, nullptr, 0);
    d->size = 0;
    d->open = false;
    return d;
}

/* Bytes of the open deflated entry through the store's stream into the
 * archive: ZIP_OK or minizip's status. */
int Deflate(zipstorage* store, const void* bytes, DWORD count) {
    // Called only while deflater->open is set, so both the deflater and the writer exist.
    zip_deflater* d = store->deflater;
    zipFile writer = static_cast<zipFile>(store->zip_handle);
    // Taken over the bytes before compression. minizip sees just the compressed ones of a raw
    // entry and cannot work out either value itself.
    d->crc = crc32(d->crc, static_cast<const Bytef*>(bytes), count);
    d->size += count;
    d->stream.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
    d->stream.avail_in = count;
    Bytef out[16384];
    // Ends when the input is used up, not when all output is out: with Z_NO_FLUSH zlib may hold
    // bytes back, so a small portion can make no output at all. What is held back comes out when
    // the entry is finished.
    while (d->stream.avail_in > 0) {
        d->stream.next_out = out;
        d->stream.avail_out = sizeof out;
        // There is input left and a fresh output buffer in each round, so zlib can always move on
        // and anything but Z_OK is a real error.
        if (deflate(&d->stream, Z_NO_FLUSH) != Z_OK) return ZIP_INTERNALERROR;
        const unsigned made = unsigned(sizeof out - d->stream.avail_out);
        if (made) {
            const int result = zipWriteInFileInZip(writer, out, made);
            if (result != ZIP_OK) return result;
        }
    }
    return ZIP_OK;
}

}  // namespace

bool SafeEntryName(const char* name) {
    // Only relative names with '/' as separator pass; a null or empty name fails as well.
    if (!name || !*name || name[0] == '/' || strchr(name, '\\')) return false;
    for (const char* segment = name; *segment;) {
        const char* end = strchr(segment, '/');
        size_t length = end ? size_t(end - segment) : strlen(segment);
        // Whole segments are compared: "a/../b" is refused, "a/..b" is accepted. A folder name
        // such as "a/" passes too, as the loop stops at the empty rest after its last '/'.
        if (length == 2 && segment[0] == '.' && segment[1] == '.') return false;
        if (!end) break;
        segment = end + 1;
    }
    return true;
}

int mymkdir(const char* path) { return mkdir(path, 0777); }

void GetFileT(const time_t* value, TIMEDATE* out) {
    // With a null argument, or when the time cannot be broken down, out keeps its old value, so a
    // caller has to have it set beforehand if it reads it regardless.
    if (!value || !out) return;
    struct tm local;
    if (!localtime_r(value, &local)) return;
    TIME t{};
    // struct tm counts years from 1900 and months and weekdays from 0, TIME takes the full year
    // and counts both from 1. A tm_year of 124, tm_mon of 0 and tm_wday of 1 become 2024, 1 and 2.
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.weekday = local.tm_wday + 1;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    t.hundredth = 0;
    OSCurrentTimeZone(&t.zone, &t.dst);
    TimeLocalToGM(&t);
    *out = t.GM;
}

/* ---- writing ---- */

int OrvekStartZip(zipstorage* store, int mode, const char* path) {
    if (!store) return -1;
    // An archive still open is finished first. The order matters: the deflated entry has to end
    // before zipClose writes the central directory, and zipClose still writes through the store,
    // so the buffer may be freed only after it.
    if (store->zip_handle) {
        CloseDeflatedZipEntry(store);
        zipClose(static_cast<zipFile>(store->zip_handle), nullptr);
        store->zip_handle = nullptr;
    }
    FreeBuffer(store);
    store->data_length = 0;
    store->allocated_size = 0;
    // Without a path the archive is built in memory: allocated_size is the room there is,
    // data_length the part in use. With a path no buffer is made.
    if (!path) {
        store->buffer =
            static_cast<char*>(OrvekAllocatePtr(store->session, __LINE__, kFile, kNewArchiveSize, TRUE));
        if (!store->buffer) return -1;
        store->allocated_size = kNewArchiveSize;
    }
    store->error = 0;
    zlib_filefunc_def table = TableFor(store);
    // Only mode 2 adds to an archive that exists already; any other mode starts a new one.
    store->zip_handle =
        zipOpen2(path, mode == 2 ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE, nullptr, &table);
    return store->zip_handle ? 0 : -1;
}

int OrvekAddToZipItems(zipstorage* store, const char* name, const void* bytes, DWORD count) {
    if (!store || !name) return -1;
    zip_item_storage* last = nullptr;
    zip_item_storage* entry = nullptr;
    for (zip_item_storage* e = store->items; e; e = e->next) {
        last = e;
        // Names are matched without regard to case, so "A.txt" and "a.txt" share one list entry,
        // and the first spelling stays.
        if (e->name && strcasecmp(e->name, name) == 0) {
            entry = e;
            break;
        }
    }
    if (!entry) {
        // The unique_ptr frees the new entry if its name could not be stored; ownership passes to
        // the list only after that check.
        std::unique_ptr<zip_item_storage> added(new (kCounted) zip_item_storage(store->session, name));
        if (!added || !added->name) return -1;
        entry = added.release();
        // New entries go to the end and are numbered on from the last one, starting at 1, so the
        // list keeps the order in which names were first added.
        entry->index = last ? WORD(last->index + 1) : 1;
        entry->prev = last;
        if (last)
            last->next = entry;
        else
            store->items = entry;
    }
    // Of the flags for listed, data and name only, just one remains set after either branch.
    // OrvekAddToZipFile comes with no bytes, because its content goes straight into the archive
    // and the list only needs the name.
    if (count > 0 && bytes) {
        entry->AddBData(bytes, count, __LINE__, kFile);
        entry->flags = WORD((entry->flags & ~(ZIP_ITEM_LISTED | ZIP_ITEM_NAME_ONLY)) | ZIP_ITEM_DATA);
    } else {
        entry->flags = WORD((entry->flags & ~(ZIP_ITEM_LISTED | ZIP_ITEM_DATA)) | ZIP_ITEM_NAME_ONLY);
    }
    return 0;
}

int OrvekAddToZipFile(zipstorage* store, const char* name, const void* bytes, DWORD count, BOOL openEntry,
                      BOOL closeEntry, BOOL stored) {
    // An entry can be written over several calls: openEntry on the first, closeEntry on the last,
    // both for a single portion. bytes may not be null even when count is 0.
    if (!store || !name || !bytes) return ZIP_INTERNALERROR;
    zipFile writer = static_cast<zipFile>(store->zip_handle);
    if (!writer) return ZIP_PARAMERROR;
    if (openEntry) {
        // Checked before the previous entry is finished, so a refused name leaves the archive as
        // it was.
        if (strlen(name) > ORVEK_ZIP_MAX_NAME) return ORVEK_ZIP_NAME_TOO_LONG;
        zip_fileinfo info{};
        time_t now = time(nullptr);
        struct tm local;
        if (localtime_r(&now, &local)) {
            info.tmz_date.tm_sec = uInt(local.tm_sec);
            info.tmz_date.tm_min = uInt(local.tm_min);
            info.tmz_date.tm_hour = uInt(local.tm_hour);
            info.tmz_date.tm_mday = uInt(local.tm_mday);
            info.tmz_date.tm_mon = uInt(local.tm_mon);
            info.tmz_date.tm_year = uInt(local.tm_year);
        }
        // With dosDate 0 minizip builds the entry's time from tmz_date; any other value would
        // override the fields set above.
        info.dosDate = 0;
        info.internal_fa = info.external_fa = EndsWithSeparator(name) ? 16 : 0;
        /* A name beyond ASCII is UTF-8, and marked so (general purpose bit 11). */
        bool ascii = true;
        for (const char* c = name; *c && ascii; ++c) ascii = (unsigned char)*c < 0x80;
        /* The entry before is finished here, as minizip would finish it. */
        int result = CloseDeflatedZipEntry(store);
        if (result != ZIP_OK) return result;
        // Has to follow the closing of the previous entry: both use the same stream, and a reset
        // drops whatever it still holds.
        zip_deflater* deflater = stored ? nullptr : ResetDeflater(store);
        if (!stored && !deflater) return Z_MEM_ERROR;
        /* A deflated entry's bytes go in as the store's own stream made them. */
        result = zipOpenNewFileInZip4(writer, name, &info, nullptr, 0, nullptr, 0, nullptr, stored ? 0 : Z_DEFLATED,
                                      Z_DEFAULT_COMPRESSION, stored ? 0 : 1, -MAX_WBITS, DEF_MEM_LEVEL,
                                      Z_DEFAULT_STRATEGY, nullptr, 0, 0, ascii ? 0 : 0x800);
        if (result != ZIP_OK) return result;
        if (deflater) deflater->open = true;
        // Listed only once the archive has accepted the entry.
        result = OrvekAddToZipItems(store, name, nullptr, 0);
        if (result != 0) return result;
    }
    // Read after the opening, which may just have set it. On later portions the flag tells how the
    // entry was opened, so stored counts only in the call with openEntry.
    const bool deflating = store->deflater && store->deflater->open;
    if (count > 0) {
        int result = deflating ? Deflate(store, bytes, count) : zipWriteInFileInZip(writer, bytes, count);
        if (result < 0) return result;
    }
    if (!closeEntry) return 0;
    // A deflated entry cannot go to zipCloseFileInZip, which would not know the CRC and size that
    // the store's stream has gathered.
    return deflating ? CloseDeflatedZipEntry(store) : zipCloseFileInZip(writer);
}

int OrvekAddFromB64ToZipFile(LSXLsiSession*, zipstorage* store, const char* name, const char* text,
                             BOOL openEntry, BOOL closeEntry, BOOL stored) {
    if (!text) return ZIP_INTERNALERROR;
    // Decoded into a buffer of its own size: the text may be of any length.
    size_t length = strlen(text);
    if (length > 0xFFFFFFFFu) return ZIP_PARAMERROR;
    // Four characters give three bytes, and the 4 spare ones cover an incomplete last group: 10
    // characters get 10 / 4 * 3 + 4 = 10 bytes for at most 7 decoded. They also keep the pointer
    // non-null for an empty text, which OrvekAddToZipFile requires.
    std::vector<BYTE> bytes(length / 4 * 3 + 4);
    DWORD count = B64ToBinaryL(text, bytes.data(), DWORD(length));
    return OrvekAddToZipFile(store, name, bytes.data(), count, openEntry, closeEntry, stored);
}

namespace {

int AddDiskFile(LSXLsiSession* session, zipstorage* store, const char* name, const char* path,
                bool fallback) {
    if (!session || !store || !path) return -1;
    ScopedFile file(fopen(path, "rb"));
    // The path is tried as given first, then below the folder named in the session's
    // message_buffer. OrvekAddFromGraphicFileToZipFile goes without this second try.
    if (!file && fallback) {
        std::string retry = std::string(session->message_buffer) + "/" + path;
        file.reset(fopen(retry.c_str(), "rb"));
    }
    if (!file) return -1;
    long size = -1;
    if (fseek(file.get(), 0, SEEK_END) == 0) size = ftell(file.get());
    // An empty file answers -1 like an unreadable one; the loop below would have no portion with
    // which to open an entry.
    if (size <= 0 || fseek(file.get(), 0, SEEK_SET) != 0) return -1;
    uint64_t remaining = uint64_t(size);
    int result = -1;
    bool first = true;
    // A file of 100,000 bytes goes in as 65,341, which opens the entry, and 34,659, which closes
    // it. A short fread does no harm, as the next round asks for the rest. The session's scratch
    // buffer is overwritten each time.
    while (remaining > 0) {
        size_t want = remaining < kFilePortion ? size_t(remaining) : kFilePortion;
        size_t got = fread(session->scratch, 1, want, file.get());
        if (got == 0) break;
        bool last = got >= remaining;
        result = OrvekAddToZipFile(store, name, session->scratch, DWORD(got), first, last, FALSE);
        first = false;
        remaining -= got;
        if (result < 0) break;
    }
    return result;
}

}  // namespace

int OrvekAddFromFileToZipFile(LSXLsiSession* session, zipstorage* store, const char* name, const char* path) {
    return AddDiskFile(session, store, name, path, true);
}

int OrvekAddFromGraphicFileToZipFile(LSXLsiSession* session, zipstorage* store, const char* name,
                                     const char* path) {
    return AddDiskFile(session, store, name, path, false);
}

int OrvekStopZip(zipstorage* store) {
    if (!store || !store->zip_handle) return ZIP_PARAMERROR;
    // The open entry has to be complete before zipClose writes the directory that describes it.
    // Its status is kept aside, and the writer is closed whatever it was; a failure of zipClose
    // itself takes precedence in the result.
    const int finished = CloseDeflatedZipEntry(store);
    int result = zipClose(static_cast<zipFile>(store->zip_handle), nullptr);
    if (result == ZIP_OK) result = finished;
    // zipClose frees the writer whatever it answers.
    store->zip_handle = nullptr;
    return result;
}

STATUS SaveZipFileToDisk(zipstorage* store, const char* path) {
    if (!store) return kBadArgument;
    // An archive marked as on disk needs no copy, and path is not looked at.
    if (store->on_disk) return kOK;
    if (!store->buffer || store->data_length == 0 || !path) return kBadArgument;
    /* Never through a link standing at the name; the file is the owner's. */
    const char* slash = strrchr(path, '/');
    // Split at the last '/': "out/a.zip" gives folder "out" and name "a.zip", "/a.zip" gives "/"
    // and "a.zip", and a bare "a.zip" goes to the current folder.
    ScopedFile file(slash ? CreateNamedFile(slash == path ? "/" : std::string(path, slash), slash + 1)
                          : CreateNamedFile(".", path));
    if (!file) return kBadArgument;
    size_t written = fwrite(store->buffer, 1, store->data_length, file.get());
    /* A failed close can lose what was written. */
    if (fclose(file.release()) != 0 || written != store->data_length) return kBadArgument;
    return kOK;
}

namespace {

/* The attachment's bytes; a failed read is logged with the note's UNID. */
STATUS ReadAttachment(zipstorage* store, NOTEHANDLE note, const char* name, std::string* bytes,
                      FILEOBJECT* object) {
    BLOCKID item;
    STATUS status = FindAttachmentItem(note, name, &item, object);
    // A missing attachment is returned without a log entry; only a read that fails is logged.
    if (status != kOK) return status;
    status = ReadAttachmentBytes(note, item, bytes, 0xFFFFFFFEu);
    if (status != kOK) {
        char unid[UNID_TEXT_SIZE];
        AddInLogMessageText("%s: Error reading attached file %s in %s", status, Title(store),
                            LoggedText(name).c_str(), UNIDStringFromNote(note, unid));
    }
    return status;
}

}  // namespace

STATUS ExtractFileToZip(NOTEHANDLE note, const char* attachment, const char* entry, zipstorage* store,
                        BOOL deleteAfter) {
    // No attachment named means nothing to do, not an error.
    if (!attachment || !*attachment) return kOK;
    if (!store) return kBadArgument;
    std::string bytes;
    FILEOBJECT object;
    STATUS status = ReadAttachment(store, note, attachment, &bytes, &object);
    if (status != kOK) return status;
    const char* name = entry && *entry ? entry : attachment;
    // Only names of compressed archives (".zip" and ".gz" both present) are deflated.
    std::string lower(name);
    // The cast matters for names beyond ASCII: tolower is undefined for a negative char.
    for (char& c : lower) c = char(tolower((unsigned char)c));
    // "backup.gz.zip" is deflated, "photos.zip" and "notes.txt" are stored.
    bool deflate = lower.find(".zip") != std::string::npos && lower.find(".gz") != std::string::npos;
    OrvekAddToZipFile(store, name, bytes.data(), DWORD(bytes.size()), TRUE, TRUE, !deflate);
    if (deleteAfter) {
        BLOCKID item;
        if (FindAttachmentItem(note, attachment, &item, nullptr) == kOK) NSFItemDeleteByBLOCKID(note, item);
    }
    return kOK;
}

/* ---- reading ---- */

STATUS ReadZipFileFromDisk(zipstorage* store, const char* path) {
    if (!store || !path) return kBadArgument;
    ScopedFile file(fopen(path, "rb"));
    if (!file) return kBadArgument;
    long size = -1;
    if (fseek(file.get(), 0, SEEK_END) == 0) size = ftell(file.get());
    // Sizes are held in DWORDs, so a file over 4,294,967,295 bytes cannot be taken in; an empty
    // one is refused as well.
    if (size <= 0 || uint64_t(size) > 0xFFFFFFFFull || fseek(file.get(), 0, SEEK_SET) != 0)
        return kBadArgument;
    std::vector<char> bytes;
    try {
        bytes.resize(size_t(size));
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    if (fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return kBadArgument;
    struct stat status;
    // Read before the store is changed: up to here any failure leaves the earlier buffer and times
    // in place.
    if (stat(path, &status) != 0) return kFileStatusUnreadable;
    if (!TakeBytes(store, bytes.data(), DWORD(bytes.size()))) return kNoMemory;
    // struct stat has no portable creation time, so the last status change goes into created.
    GetFileT(&status.st_ctime, &store->created);
    GetFileT(&status.st_mtime, &store->modified);
    store->SetZipFilepath(path);
    return fclose(file.release()) == 0 ? kOK : kBadArgument;
}

STATUS ReadZipFileFromBuffer(zipstorage* store, const void* bytes, DWORD count) {
    if (!store || !bytes || count == 0) return kBadArgument;
    // The store works on its own copy, so the caller may free bytes afterwards.
    return TakeBytes(store, bytes, count) ? kOK : kNoMemory;
}

STATUS ReadZipFileFromAttachment(zipstorage* store, NOTEHANDLE note, const char* name) {
    if (!store || !name) return kBadArgument;
    std::string bytes;
    FILEOBJECT object;
    STATUS status = ReadAttachment(store, note, name, &bytes, &object);
    if (status != kOK) return status;
    // One branch serves two failures; asking again whether bytes is empty tells an empty
    // attachment from lack of memory.
    if (bytes.empty() || !TakeBytes(store, bytes.data(), DWORD(bytes.size())))
        return bytes.empty() ? kBadArgument : kNoMemory;
    store->created = object.FileCreated;
    store->modified = object.FileModified;
    return kOK;
}

int OrvekStartUnzip(zipstorage* store) {
    if (!store) return -1;
    if (store->unzip_handle) {
        unzClose(static_cast<unzFile>(store->unzip_handle));
        store->unzip_handle = nullptr;
    }
    store->error = 0;
    // Stays 0 until a listing has shown that no name repeats; until then UnzipEntry searches from
    // the first entry.
    store->unzip_names_unique = 0;
    zlib_filefunc_def table = TableFor(store);
    // No path is passed because the I/O table reads the store's buffer. One of the ReadZipFile
    // functions therefore has to fill it first, and replacing the buffer later calls for a new
    // OrvekStartUnzip.
    store->unzip_handle = unzOpen2(nullptr, &table);
    return store->unzip_handle ? 0 : -1;
}

zip_item_storage* OrvekCreateZipItemStorage(zipstorage* store, DWORD) {
    if (!store || !store->unzip_handle) return nullptr;
    unzFile reader = static_cast<unzFile>(store->unzip_handle);
    zip_item_storage* first = nullptr;
    zip_item_storage* last = nullptr;
    std::vector<std::string> names;
    int r = unzGoToFirstFile(reader);
    for (; r == UNZ_OK; r = unzGoToNextFile(reader)) {
        unz_file_info info;
        std::string name;
        // Leaving early keeps r at UNZ_OK, so the names are not declared unique after a partial
        // walk. The entries listed so far are still returned.
        if (CurrentEntry(reader, &info, &name) != UNZ_OK) break;
        // Kept folded: minizip may search without regard to case.
        names.push_back(name);
        for (char& c : names.back())
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (name.empty()) continue;
        std::unique_ptr<zip_item_storage> listed(new (kCounted)
                                                     zip_item_storage(store->session, name.c_str()));
        if (!listed || !listed->name) break;
        zip_item_storage* entry = listed.release();
        // The chain is built apart from store->items and handed to the caller; the store is not
        // linked to it here.
        entry->flags = ZIP_ITEM_LISTED;
        entry->prev = last;
        if (last)
            last->next = entry;
        else
            first = entry;
        last = entry;
    }
    if (r == UNZ_END_OF_LIST_OF_FILE) {
        // Sorting puts equal names side by side, so one pass finds a repeat. "A.txt" and "a.TXT"
        // count as the same name after folding.
        std::sort(names.begin(), names.end());
        store->unzip_names_unique = std::adjacent_find(names.begin(), names.end()) == names.end();
    }
    return first;
}

zip_item_storage* OrvekFindMatchingZipItem(zipstorage* store, char* path, DWORD) {
    if (!store || !path) return nullptr;
    char separator = 0;
    // The first entry with a separator in its name decides which one the archive uses, and the
    // caller's path is rewritten in place to match. If no entry has one, the path stays as it is.
    for (zip_item_storage* e = store->items; e && !separator; e = e->next) {
        if (!e->name) continue;
        if (strchr(e->name, '/'))
            separator = '/';
        else if (strchr(e->name, '\\'))
            separator = '\\';
    }
    if (separator)
        for (char* p = path; *p; ++p)
            if (*p == '/' || *p == '\\') *p = separator;

    const char* rest = path;
    // Leading steps are dropped, as entry names start at the archive's root: "../../media/a.png"
    // becomes "media/a.png".
    if (rest[0] == '.' && (rest[1] == '/' || rest[1] == '\\')) rest += 2;
    while (rest[0] == '.' && rest[1] == '.' && (rest[2] == '/' || rest[2] == '\\')) rest += 3;

    // A full match anywhere in the list goes before a partial one, hence two passes.
    for (zip_item_storage* e = store->items; e; e = e->next)
        if (e->name && strcasecmp(e->name, rest) == 0) return e;
    size_t restLength = strlen(rest);
    for (zip_item_storage* e = store->items; e; e = e->next) {
        if (!e->name || !*e->name) continue;
        const char* at = strcasestr(rest, e->name);
        // The name has to end where the path ends: entry "media/a.png" is found for
        // "pkg/media/a.png", but not for "media/a.png.bak".
        if (at && size_t(at - rest) + strlen(e->name) == restLength) return e;
    }
    return nullptr;
}

int do_extract_currentfile(zipstorage* store, zip_item_storage* entry, BOOL overwrite, const char*,
                           const char*) {
    // Works on whatever entry the reader stands at and does not compare its name with entry's;
    // UnzipEntry does the positioning.
    if (!store || !entry || !store->unzip_handle) return UNZ_PARAMERROR;
    unzFile reader = static_cast<unzFile>(store->unzip_handle);
    unz_file_info info;
    std::string name;
    int result = CurrentEntry(reader, &info, &name);
    if (result != UNZ_OK) return result;
    if (entry->data) {
        // 2 says the entry holds data already and was left alone.
        if (!overwrite) return 2;
        entry->DeleteData();
        entry->flags = WORD(entry->flags & ~ZIP_ITEM_DATA);
    }
    // Declared sizes are checked before anything is allocated (zip bombs).
    uint64_t size = info.uncompressed_size;
    // Both limits apply: with 900 MB unpacked, an entry of 200 MB is refused although it is below
    // the limit for one entry.
    if (size > zip_max_entry_bytes || uint64_t(UnpackedBytes(store)) + size > zip_max_unpacked_bytes) {
        AddInLogMessageText("%s: Zip entry '%s' of %lu bytes exceeds the unpacking limit", 0, Title(store),
                            name.c_str(), (unsigned long)size);
        return ORVEK_ZIP_TOO_LARGE;
    }
    if (size > 0) {
        // One byte more keeps the data NUL-terminated for text readers.
        entry->ExtendZipItem(DWORD(size + 1), __LINE__, kFile);
        if (!entry->data) return UNZ_INTERNALERROR;
        // size1 leaves out the extra byte: 10 for a 10-byte entry that was given 11. The check
        // after reading compares against this value.
        entry->size1 = DWORD(size);
    }
    if (unzOpenCurrentFilePassword(reader, nullptr) != UNZ_OK) {
        entry->DeleteData();
        return UNZ_INTERNALERROR;
    }
    result = entry->AddBDataFromZip(reader);
    // minizip reports a wrong CRC only on closing, so a full byte count alone does not prove the
    // data; both have to agree below.
    int closed = unzCloseCurrentFile(reader);
    if (result == int(entry->size1) && closed == UNZ_OK) {
        entry->flags |= ZIP_ITEM_DATA;
        return 0;
    }
    // A short read or a CRC mismatch leaves no half-filled data behind.
    entry->DeleteData();
    // This path cannot answer 0: a failed close has its own status, and a read of 0 bytes becomes
    // UNZ_ERRNO.
    if (result != 0 && closed == UNZ_OK) return result;  // a minizip error or a short byte count
    return closed != UNZ_OK ? closed : UNZ_ERRNO;
}

namespace {

/* OrvekUnzipFile's result; detail gets the extraction's own status. */
int UnzipEntry(zipstorage* store, zip_item_storage* entry, BOOL overwrite, int* detail) {
    *detail = 0;
    // 2 means the entry could not be looked up, 1 that its extraction failed, 0 that it is
    // unpacked.
    if (!store || !entry || !entry->name || !store->unzip_handle) return 2;
    unzFile reader = static_cast<unzFile>(store->unzip_handle);
    // Entries are mostly taken in the listing's order: where no name is
    // listed twice, the reader's current entry or the next one is tried
    // before a search from the first.
    const bool here = store->unzip_names_unique &&
                      (AtEntry(reader, entry->name) ||
                       (unzGoToNextFile(reader) == UNZ_OK && AtEntry(reader, entry->name)));
    // Starts again from the first entry, so it does not matter that the attempt above may have
    // moved the reader on by one.
    if (!here && unzLocateFile(reader, entry->name, 0) != UNZ_OK) return 2;
    *detail = do_extract_currentfile(store, entry, overwrite, nullptr, nullptr);
    return *detail != 0 ? 1 : 0;
}

}  // namespace

int OrvekUnzipFile(zipstorage* store, zip_item_storage* entry, DWORD, BOOL overwrite) {
    int detail;
    return UnzipEntry(store, entry, overwrite, &detail);
}

int OrvekUnzipAllFiles(zipstorage* store, DWORD, BOOL overwrite, DWORD, const char* directory) {
    if (!store || !directory) return 2;
    // Every name is checked before anything is written (zip-slip).
    for (zip_item_storage* e = store->items; e; e = e->next) {
        if (!SafeEntryName(e->name)) {
            AddInLogMessageText("%s: Zip entry '%s' refused: it would be written outside '%s'", 0,
                                Title(store), e->name ? e->name : "", directory);
            return ORVEK_ZIP_UNSAFE_NAME;
        }
    }
    // MakeParents starts behind the caller's directory, which has to exist already; only levels
    // from the entry names are created.
    const size_t base = strlen(directory);
    for (zip_item_storage* e = store->items; e; e = e->next) {
        int detail;
        int result = UnzipEntry(store, e, overwrite, &detail);
        // A result of 1 does not end the loop: with overwrite off, an entry unpacked earlier
        // answers 1, and the data it kept is written below.
        if (result == 2) return 2;
        if (detail == ORVEK_ZIP_TOO_LARGE) return ORVEK_ZIP_TOO_LARGE;
        // The name is appended as it is, so directory has to end in '/': "out/" and "a/b.txt" give
        // "out/a/b.txt".
        std::string target = std::string(directory) + e->name;
        if (target.size() >= kMaxTargetPath) return 1;
        // A folder entry: MakeParents goes up to the last '/', so for "out/img/" it makes
        // "out/img" itself and no file follows.
        if (e->size1 == 0 && target.back() == '/') {
            MakeParents(target, base);
            continue;
        }
        // Parent folders of entries listed without their own folder entries.
        MakeParents(target, base);
        // Folder and name are passed separately, so links are followed in the caller's directory
        // but not in the part that comes from the archive.
        ScopedFile file(CreateNamedFile(directory, e->name));
        if (!file) return 1;
        if (e->data && e->size1) fwrite(e->data, 1, e->size1, file.get());
    }
    return 0;
}

int OrvekUnzipandRezip(zipstorage* store, BOOL copyBefore) {
    if (!store || !store->unzip_handle || !store->zip_handle) return ZIP_PARAMERROR;
    // The reader always works on the memory buffer: the writer must go to a file.
    if (!store->file) return ZIP_PARAMERROR;
    std::unique_ptr<char[]> buffer(new (kCounted) char[kCopyPortion]);
    if (!buffer) return ZIP_INTERNALERROR;
    unzFile reader = static_cast<unzFile>(store->unzip_handle);
    // With entries mimetype, content.xml, styles.xml, TRUE copies mimetype and FALSE copies
    // styles.xml. content.xml is left out both times, so a call each way leaves a place between
    // them for another one.
    bool copying = copyBefore != 0;
    uint64_t copied = 0;
    int status = 0;
    for (int r = unzGoToFirstFile(reader); r == UNZ_OK && status == 0; r = unzGoToNextFile(reader)) {
        unz_file_info info;
        std::string name;
        if (CurrentEntry(reader, &info, &name) != UNZ_OK) break;
        if (name.empty()) continue;
        if (strcasecmp(name.c_str(), "content.xml") == 0) {
            copying = !copyBefore;
            continue;
        }
        if (!copying || unzOpenCurrentFilePassword(reader, nullptr) != UNZ_OK) continue;
        bool first = true;
        int got;
        while ((got = unzReadCurrentFile(reader, buffer.get(), kCopyPortion)) > 0) {
            // Counts the bytes really unpacked, whatever the headers declare, and runs on across
            // the entries of this call.
            copied += DWORD(got);
            if (copied > zip_max_unpacked_bytes) {
                AddInLogMessageText("%s: Zip entry '%s' exceeds the unpacking limit", 0, Title(store),
                                    name.c_str());
                status = ORVEK_ZIP_TOO_LARGE;
                // Leaves only the inner loop: the entry is still closed in both archives, then
                // status ends the outer one.
                break;
            }
            OrvekAddToZipFile(store, name.c_str(), buffer.get(), DWORD(got), first, FALSE, FALSE);
            first = false;
        }
        // Adds no bytes but closes the entry. For an empty entry first is still true, so this one
        // call opens and closes it.
        OrvekAddToZipFile(store, name.c_str(), buffer.get(), 0, first, TRUE, FALSE);
        unzCloseCurrentFile(reader);
    }
    return status;
}
