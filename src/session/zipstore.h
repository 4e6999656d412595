/* The session's zip store as far as the session relies on it: the store and
 * its entries with their construction and clean-up. Zipping and unzipping
 * operate on these records from the attachments folder. */
#ifndef TOLVO_SESSION_ZIPSTORE_H
#define TOLVO_SESSION_ZIPSTORE_H

#include <stdio.h>

#include <vadav/types.h>

class LSXLsiSession;

/* One stored entry of a zip archive. */
class zip_item_storage {
public:
    explicit zip_item_storage(LSXLsiSession* session);
    ~zip_item_storage();
    zip_item_storage(const zip_item_storage&) = delete;
    zip_item_storage& operator=(const zip_item_storage&) = delete;

    /* Frees the data to the pool and clears the three size words. */
    void DeleteData();

    LSXLsiSession* session;
    char* name;          /* pool text */
    DWORD size1;
    DWORD size2;
    DWORD size3;
    char* data;          /* pool */
    zip_item_storage* next;
};

/* An in-memory zip archive (or one backed by a file). */
class zipstorage {
public:
    explicit zipstorage(LSXLsiSession* session);
    ~zipstorage();
    zipstorage(const zipstorage&) = delete;
    zipstorage& operator=(const zipstorage&) = delete;

    char* GetZipFilepath() { return file_path; }

    LSXLsiSession* session;
    char* buffer;           /* pool */
    DWORD cursor;           /* read position */
    void* zip_handle;       /* minizip zipFile */
    void* unzip_handle;     /* minizip unzFile */
    DWORD data_length;
    DWORD allocated_size;
    WORD error;
    FILE* file;
    BOOL on_disk;
    TIMEDATE created;
    TIMEDATE modified;
    char* file_path;        /* pool text */
    zip_item_storage* items;
};

/* Closes the current entry of the store's unzip handle; its status (0 when
 * nothing is open). */
int OrvekStopUnzip(zipstorage* store);

#endif
