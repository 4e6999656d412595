/* MD5 digests (RFC 1321) as 32 lower-case hexadecimal characters and a NUL:
 * the incremental state, one-shot digests of buffers and of the image data
 * that follow a CD image header in a record chain. */
#ifndef TOLVO_ATTACH_MD5_H
#define TOLVO_ATTACH_MD5_H

#include <vadav/types.h>

class LSXLsiSession;

struct record_storage;

#define MD5_DIGEST_TEXT_SIZE 33

struct MD5HashState {
    BYTE* finalBuffer;
    DWORD paddedLength;
    DWORD padCount;
    DWORD tailCount;
    DWORD tailStart;
    DWORD processed;
    DWORD a, b, c, d;
    DWORD buffered;
    DWORD total;
    BYTE block[64];
    /* Parse state of CD storage streams. */
    BYTE* leftover;
    DWORD leftoverCount;
    WORD savedRemaining;
    DWORD advance;
    DWORD headerPending;
    WORD groupCount;
    WORD groupRemaining;
    WORD groupIndex;
    WORD* groupLengths;
};

STATUS MD5HashPrepare(MD5HashState* state);
STATUS MD5HashProcessPartial(MD5HashState* state, const void* data, DWORD length);
/* digest holds MD5_DIGEST_TEXT_SIZE characters. */
STATUS MD5HashFinalize(MD5HashState* state, char* digest);
/* The digest as the chunk engine takes it: a prepared state on the heap (null without memory), bytes added, and the
 * digest written (finish) or not (discard), the state freed by both. */
void* MD5DigestBegin();
STATUS MD5DigestAdd(void* state, const void* data, DWORD length);
STATUS MD5DigestFinish(void* state, char* digest);
void MD5DigestDiscard(void* state);
STATUS MD5HashFromBuffer(const void* data, DWORD length, char* digest);
STATUS MD5HashFromCDRecords(record_storage* header, char* digest);
/* Digest of the named attachment's bytes; 1028 when the note has none of that name. */
STATUS MD5HashFromAttachment(NOTEHANDLE note, char* digest, const char* name, void* decryptionKey);
/* Digest of the image segment data in the CD storage object stored as the
 * attachment name; 1028 when there is none. */
STATUS MD5HashFromCDStorage(NOTEHANDLE note, char* digest, const char* name);
/* Digest of the image data of the image resource of that name in the
 * database; 1028 when there is none. */
STATUS MD5HashFromImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, char* digest);
/* Parses a portion of a CD storage stream (state prepared with headerPending). */
STATUS MD5HashFromCDStorage_Fragment(const BYTE* portion, DWORD length, void* state);
/* One canonical CD record at the cursor: 0 and advanced past it, or 257 with
 * remaining set to the record's even length when fewer bytes remain. */
STATUS MD5RecordFromCDData(MD5HashState* state, const BYTE** cursor, DWORD* remaining);
/* Extraction callback: feeds each portion (state is an MD5HashState). */
STATUS MD5HashFromAttachment_Fragment(const BYTE* portion, DWORD length, void* state);

#endif
