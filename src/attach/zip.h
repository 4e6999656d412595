/* Zip archives of a zip store (session/zipstore.h): the memory I/O that minizip
 * reads and writes through, and the zip and unzip operations: start, add,
 * stop, save and load archives, list, find and extract entries. */
#ifndef TOLVO_ATTACH_ZIP_H
#define TOLVO_ATTACH_ZIP_H

#include <time.h>

#include <minizip/ioapi.h>
#include <vadav/types.h>

#include "session/zipstore.h"

class LSXLsiSession;

/* minizip writes names, comments and extra fields with 16-bit lengths. */
#define ORVEK_ZIP_MAX_NAME 65535u
/* Statuses of the safety checks (minizip's own errors are -100 to -106). */
#define ORVEK_ZIP_NAME_TOO_LONG (-119) /* an entry name minizip cannot write */
#define ORVEK_ZIP_TOO_LARGE (-120)     /* an entry or the store's unpacked total is over its cap */
#define ORVEK_ZIP_UNSAFE_NAME (-121)   /* an entry name would reach outside the target directory */

/* Caps on unpacked data: one entry, and all entries extracted into a store. */
extern DWORD zip_max_entry_bytes;
extern DWORD zip_max_unpacked_bytes;

/* minizip's file-function table over a store. Kept in a namespace: minizip
 * exports a fill_fopen_filefunc of its own. */
namespace orvekzip {
void fill_fopen_filefunc(zlib_filefunc_def* table);
voidpf fopen_file_func(voidpf store, const char* path, int mode);
uLong fread_file_func(voidpf store, voidpf stream, void* destination, uLong count);
uLong fwrite_file_func(voidpf store, voidpf stream, const void* source, uLong count);
long ftell_file_func(voidpf store, voidpf stream);
long fseek_file_func(voidpf store, voidpf stream, uLong offset, int origin);
int fclose_file_func(voidpf store, voidpf stream);
int ferror_file_func(voidpf store, voidpf stream);
}  // namespace orvekzip

/* Entry names that stay below the target directory: relative, forward
 * slashes only, no ".." segment. */
bool SafeEntryName(const char* name);

/* Grows a memory store's buffer by add bytes; a failed growth changes nothing. */
void ExtendZipContext(zipstorage* store, DWORD add);

/* Writing. */
int OrvekStartZip(zipstorage* store, int mode, const char* path);
int OrvekAddToZipFile(zipstorage* store, const char* name, const void* bytes, DWORD count, BOOL openEntry,
                      BOOL closeEntry, BOOL stored);
int OrvekAddFromB64ToZipFile(LSXLsiSession* session, zipstorage* store, const char* name, const char* text,
                             BOOL openEntry, BOOL closeEntry, BOOL stored);
int OrvekAddFromFileToZipFile(LSXLsiSession* session, zipstorage* store, const char* name, const char* path);
int OrvekAddFromGraphicFileToZipFile(LSXLsiSession* session, zipstorage* store, const char* name,
                                     const char* path);
int OrvekAddToZipItems(zipstorage* store, const char* name, const void* bytes, DWORD count);
/* The data of the file resource or image resource of that name as one
 * deflated entry: 0, 263, 1028 when it cannot be connected or holds no data,
 * or minizip's status. */
int OrvekAddFileResourceToZipFile(LSXLsiSession* session, zipstorage* store, const char* entry, const char* server,
                                  const char* database, const char* name);
int OrvekAddImageResourceToZipFile(LSXLsiSession* session, zipstorage* store, const char* entry,
                                   const char* server, const char* database, const char* name);
int OrvekStopZip(zipstorage* store);
STATUS SaveZipFileToDisk(zipstorage* store, const char* path);
/* A store kept in memory as an attachment of the note: 0 for a store on
 * disk, 257 without data or name, else the attachment's status. */
STATUS SaveZipFileToAttachment(zipstorage* store, DBHANDLE db, NOTEHANDLE note, const char* name);
/* The named attachment as one entry (entry name null or empty: the
 * attachment's); the "$FILE" item is deleted afterwards when asked. */
STATUS ExtractFileToZip(NOTEHANDLE note, const char* attachment, const char* entry, zipstorage* store,
                        BOOL deleteAfter);

/* Reading. */
STATUS ReadZipFileFromDisk(zipstorage* store, const char* path);
STATUS ReadZipFileFromBuffer(zipstorage* store, const void* bytes, DWORD count);
STATUS ReadZipFileFromAttachment(zipstorage* store, NOTEHANDLE note, const char* name);
void GetFileT(const time_t* value, TIMEDATE* out);
int OrvekStartUnzip(zipstorage* store);
/* OrvekStopUnzip: session/zipstore.h. */
zip_item_storage* OrvekCreateZipItemStorage(zipstorage* store, DWORD unused);
zip_item_storage* OrvekFindMatchingZipItem(zipstorage* store, char* path, DWORD unused);
int OrvekUnzipFile(zipstorage* store, zip_item_storage* entry, DWORD unused, BOOL overwrite);
int do_extract_currentfile(zipstorage* store, zip_item_storage* entry, BOOL overwrite, const char* password,
                           const char* name);
int OrvekUnzipAllFiles(zipstorage* store, DWORD value, BOOL overwrite, DWORD unused, const char* directory);
int mymkdir(const char* path);
int OrvekUnzipandRezip(zipstorage* store, BOOL copyBefore);

#endif
