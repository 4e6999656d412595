/* The session's zip store as far as the session relies on it: the store and
 * its entries with their construction and clean-up. Zipping and unzipping
 * operate on these records from the attachments folder. */
#ifndef TOLVO_SESSION_ZIPSTORE_H
#define TOLVO_SESSION_ZIPSTORE_H

#include <stdio.h>

#include <zlib.h>

#include <vadav/types.h>

class LSXLsiSession;

/* The deflate stream a store writes its entries through, made once and reset
 * for each entry, and the entry it is writing: the bytes taken so far and
 * their CRC, which the entry's records carry. */
struct zip_deflater {
    z_stream stream{};
    uLong crc = 0;
    uLong size = 0;
    bool open = false; /* an entry is being written through it */
};

/* One stored entry of a zip archive. */
class zip_item_storage {
public:
    explicit zip_item_storage(LSXLsiSession* session);
    /* Keeps a pool copy of name (null for none). */
    zip_item_storage(LSXLsiSession* session, const char* name);
    ~zip_item_storage();
    zip_item_storage(const zip_item_storage&) = delete;
    zip_item_storage& operator=(const zip_item_storage&) = delete;

    /* Frees the data to the pool and clears the three size words. */
    void DeleteData();
    /* Data operations of the zip subsystem (attach/zipio.cpp). */
    void AddBData(const void* bytes, DWORD length, WORD line, const char* file);
    void ExtendZipItem(DWORD add, WORD line, const char* file);
    int AddBDataFromZip(void* unzipHandle);
    /* The entry's data; null for a null entry. */
    static char* GetBData(const zip_item_storage* item) { return item ? item->data : nullptr; }
    static char* GetData(const zip_item_storage* item) { return item ? item->data : nullptr; }

    LSXLsiSession* session;
    char* name;  /* pool text */
    DWORD size1; /* data length */
    DWORD size2; /* allocated size of a block made by ExtendZipItem */
    DWORD size3; /* cursor: offset into the data */
    char* data;  /* pool */
    zip_item_storage* next;
    zip_item_storage* prev = nullptr;
    WORD index = 0; /* 1-based position of an entry recorded while writing */
    WORD flags = 0; /* ZIP_ITEM_* */
};

#define ZIP_ITEM_LISTED 1    /* listed from an archive */
#define ZIP_ITEM_DATA 2      /* data present */
#define ZIP_ITEM_NAME_ONLY 8 /* recorded while writing, without data */

/* An in-memory zip archive (or one backed by a file). */
class zipstorage {
public:
    explicit zipstorage(LSXLsiSession* session);
    ~zipstorage();
    zipstorage(const zipstorage&) = delete;
    zipstorage& operator=(const zipstorage&) = delete;

    char* GetZipFilepath() { return file_path; }
    /* Remembers a pool copy of a non-empty path; null (old path kept) otherwise. */
    char* SetZipFilepath(const char* path);

    LSXLsiSession* session;
    char* buffer;       /* pool */
    DWORD cursor;       /* offset of the read/write position in buffer */
    void* zip_handle;   /* minizip zipFile */
    void* unzip_handle; /* minizip unzFile */
    DWORD data_length;
    DWORD allocated_size;
    WORD error;
    FILE* file;
    BOOL on_disk;           /* the last open was given a path */
    BOOL memory_reader = 0; /* opened in memory for reading: seeks stay inside the data */
    TIMEDATE created;
    TIMEDATE modified;
    char* file_path; /* pool text */
    zip_item_storage* items;
    /* Set when the listing of the open archive found no name twice, so an
     * entry found at the reader's place is the one a search would find. */
    BOOL unzip_names_unique = 0;
    /* The deflate stream of the archive being written, reset for each entry
     * rather than made anew (attach/zip.cpp); freed with the store. */
    zip_deflater* deflater = nullptr;
};

/* Frees a deflate stream and its state (null: nothing). */
void ReleaseZipDeflater(zip_deflater* deflater);
/* Finishes the entry the store's deflate stream is writing and closes it in
 * the archive with its CRC and size: minizip's status (0 when none is open). */
int CloseDeflatedZipEntry(zipstorage* store);

/* Closes the current entry of the store's unzip handle; its status (0 when
 * nothing is open). */
int OrvekStopUnzip(zipstorage* store);

#endif
