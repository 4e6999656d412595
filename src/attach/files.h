/* Attachment files of a note: "$FILE" items with their objects created from
 * buffers and caches, found by their stored name, measured, extracted,
 * copied and removed; the attachment chain of a rich-text item; and the file
 * helpers around them (directories, CD files, text files as CD text). Every
 * path written or read passes the output (or input) path check first. */
#ifndef TOLVO_ATTACH_FILES_H
#define TOLVO_ATTACH_FILES_H

#include <vadav/types.h>

class LSXLsiSession;
class OrvekRTItem;
struct attachment_chain_node;
struct chunkproc_info;

/* Longest directory path MakeDirectoryIfNecessary takes. */
#define ATTACH_DIRECTORY_MAX 256u
/* Bytes a copied attachment's new name may take, its NUL included. */
#define ATTACH_COPY_NAME_SIZE 2048u

STATUS CreateAttachmentBackendFromBuffer(DBHANDLE db, NOTEHANDLE note, const char* name, const void* data,
                                         DWORD size);
/* One attachment from a named cache: text segments as they are, segments of
 * kind 1 (2) the source note's attachment of that name raw (as base64 lines).
 * The object is as long as what is written. 546 for an empty or missing cache. */
STATUS CreateAttachmentBackendFromCache(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE target,
                                        NOTEHANDLE source, const char* name, const char* cacheName);
/* Lookups by stored name (equal length, ASCII case ignored): 0 when found,
 * else the walk's status (546). */
STATUS FileTimeDatesSizeFromInternal(NOTEHANDLE note, const char* name, TIMEDATE* created, TIMEDATE* modified,
                                     DWORD* size);
STATUS FileCompressionFromInternal(DBHANDLE db, NOTEHANDLE note, const char* name, WORD* compression);
/* length 0: the name's own length; out holds the stored name and a NUL. 257
 * for a null name. */
STATUS ExternalFileNameFromInternal(NOTEHANDLE note, const char* name, WORD length, char* out);
/* 1 found, 0 not. name holds 256 bytes: with an empty name and takeFirst the
 * first attachment's name is written there. translate: name is UTF-8. */
int FileAttachmentExistsFromInternal(NOTEHANDLE note, char* name, int takeFirst, int translate);
STATUS FileSizeFromInternal(DBHANDLE db, NOTEHANDLE note, const char* name, DWORD* size, int objectSize);
STATUS GetFirstFileAttachmentName(NOTEHANDLE note, char* out);
int NonSystemAttachmentsExist(DBHANDLE db, NOTEHANDLE note);
STATUS ReportAttachmentSizes(NOTEHANDLE note, void* unused1, void* unused2);
/* The first attachment extracted into directory under its stored name (cut
 * to its base name); the path written is left in path. */
STATUS ExtractFirstFileCopyingName(NOTEHANDLE note, const char* directory, char* path);
STATUS ExtractFileGivenName(NOTEHANDLE note, const char* name, const char* path);
/* The $FILE item's object written to path through CreateConfinedFile (an
 * earlier regular file there replaced); kBadPath when the path or what
 * stands at it is refused, kFileIO when the file is not written whole (it
 * is removed then). */
STATUS ExtractItemToConfinedFile(NOTEHANDLE note, BLOCKID item, const char* path);
/* *buffer (new[] of size + 1 bytes) holds the attachment; 263 without memory. */
STATUS ExtractFileToBuffer(NOTEHANDLE note, const char* name, char** buffer, DWORD* size, int deleteAfter);
/* 1028 when the source has no such attachment; newName holds 2048 bytes. */
STATUS CopyAttachmentBackend(DBHANDLE db, NOTEHANDLE source, NOTEHANDLE target, const char* name,
                             char* newName);
int RemoveAttachmentByInternal(NOTEHANDLE note, char* name, int takeFirst);
STATUS RemoveEmptyAttachments(NOTEHANDLE note, int enable);
STATUS CreateAttachmentChain(LSXLsiSession* session, NOTEHANDLE note, WORD csid,
                             attachment_chain_node** first, int names);
/* 1 when the directory exists afterwards (made with mode 0700, level by
 * level), 0 after a logged failure; refused paths are logged too. */
int MakeDirectoryIfNecessary(const char* path);
/* The item's CD file: type word 1, "$Fonts", the item's values. */
STATUS CopyRTItemToFile(OrvekRTItem* item, const char* path);
/* A text file as CD text, a new paragraph after every line end. 259 when the
 * file cannot be opened; 1028 for a refused path. */
STATUS GenerateCDRecordsFromTextFile(const char* path, WORD lineLength, chunkproc_info* state);

#endif
