/* Binary content of a note streamed out as text: an attachment as base64
 * lines or raw text lines, the image data of CD image records and of an
 * image resource as base64, to a FILE, a caller's buffer or a named cache;
 * a cache written to a file with its attachment segments resolved; the
 * escaping writers into "ActOnText"; a write callback into a cache. */
#ifndef TOLVO_ATTACH_STREAMS_H
#define TOLVO_ATTACH_STREAMS_H

#include <stddef.h>
#include <stdio.h>

#include <vadav/types.h>

class LSXLsiSession;
struct record_storage;

/* The state the attachment encoders carry across the portions of one attachment. */
struct base64_stream_state {
    LSXLsiSession* session; /* for cache output */
    char cacheName[16];     /* "n/a" when none was given */
    DWORD linePosition;     /* characters in the line being built */
    DWORD pendingBits;      /* 0, 2 or 4 between bytes */
    DWORD endBits;
    DWORD accumulator;
    DWORD lastValue;
    BYTE lastCharacter;
    char line[80];
    DWORD count; /* characters written into out or the cache */
    char* out;
    FILE* fp;
    WORD mode;
    const char* lineEnd;
    WORD lineEndLength;
    STATUS writeStatus; /* the first failed write */
};

/* Base64 of the named attachment to fp, or into out (room for the stream
 * length of the mode used). The count placed in out (for a FILE, the
 * characters written); 1028 when not found; a Vadav status. */
DWORD GenerateBase64StreamFromAttachment(LSXLsiSession* session, NOTEHANDLE note, char* out, const char* name,
                                         void* decryptionKey, FILE* fp, WORD mode);
/* The same appended to a cache; the count appended, 1028 or a status. */
DWORD GenerateBase64StreamFromAttachmentToCache(LSXLsiSession* session, NOTEHANDLE note,
                                                const char* cacheName, const char* name, void* decryptionKey,
                                                WORD mode);
/* Characters of an attachment's base64 in the mode (lines and ends included). */
DWORD Base64AttachmentStreamLength(DWORD size, WORD mode);
STATUS GenerateBase64StreamFromAttachment_Fragment(const BYTE* portion, DWORD length, void* state);
STATUS GenerateBase64StreamFromAttachment_Fragment_MultChunkSize(const BYTE* portion, DWORD length,
                                                                 base64_stream_state* state);
STATUS GenerateBase64StreamFromAttachment_Fragment_UnderChunkSize(const BYTE* portion, DWORD length,
                                                                  base64_stream_state* state);

/* Base64 of the image data after an image header node, to fp or into out. */
DWORD GenerateBase64StreamFromCDRecords(LSXLsiSession* session, char* out, record_storage* header, FILE* fp,
                                        WORD mode, int breaks);
DWORD GenerateBase64StreamFromCDRecordsToCache(LSXLsiSession* session, const char* cacheName,
                                               record_storage* header, WORD mode, int breaks);
/* The prefix and the base64 of an image resource: written to fp (result
 * null) or in a new buffer (ownAllocation 1: array new, 0: the session pool). */
char* GenerateBase64StreamFromImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, FILE* fp,
                                            DWORD* length, DWORD* ownAllocation, const char* prefix,
                                            WORD mode, int breaks);
/* The base64 length of an image resource's image as its header tells it
 * (exact for modes 0 and 1); 0 on every failure. */
DWORD Base64StreamLengthFromImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, WORD mode,
                                          int breaks);
/* Frees a buffer of GenerateBase64StreamFromImageResource as it was made. */
void FreeImageResourceStream(LSXLsiSession* session, char* buffer, DWORD ownAllocation);

/* An attachment's bytes as text lines (CR LF becomes LF) to fp or "ActOnText". */
STATUS ExportStreamFromAttachment(NOTEHANDLE note, const char* name, void* decryptionKey, FILE* fp);
STATUS ExportStreamFromAttachmentToCache(LSXLsiSession* session, NOTEHANDLE note, const char* name,
                                         void* decryptionKey);
STATUS ExportStreamFromAttachment_Fragment(const BYTE* portion, DWORD length, void* fp);
STATUS ExportStreamFromAttachmentToCache_Fragment(const BYTE* portion, DWORD length, void* session);

/* Every segment of the cache to fp: text without CR bytes, kind 1 the
 * attachment raw, kind 2 as base64 lines. 0; 257 after a short write (later
 * segments still written); the last raw copy's status masked with 0x3FFF. */
STATUS ExportFromCache(LSXLsiSession* session, NOTEHANDLE note, FILE* fp, const char* cacheName);

void XMLifyBufferToCache(LSXLsiSession* session, const char* text, const char* name);
void JSONifyBufferToCache(LSXLsiSession* session, const char* text, const char* name);

struct cache_write_context {
    LSXLsiSession* session;
    const char* cacheName;
    WORD kind;
    DWORD total;
};
size_t WriteMemoryCallbackToCache(const void* data, size_t size, size_t count, cache_write_context* context);

#endif
