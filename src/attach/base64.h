/* Base64 text: the encoders with their line layouts, the lengths they
 * produce, the tolerant decoder, RFC 2047 encoded words, and the readers of
 * image data held in CD image segment records. */
#ifndef TOLVO_ATTACH_BASE64_H
#define TOLVO_ATTACH_BASE64_H

#include <stdio.h>

#include <vadav/types.h>

class LSXLsiSession;
struct record_storage;

/* Image records of a chain (host form). */
#define ORVEK_SIG_IMAGEHEADER 125
#define ORVEK_SIG_IMAGESEGMENT 124
#define ORVEK_SIG_IMAGEHEADER_EXT 82
#define ORVEK_IMAGE_SEGMENT_DATA 12u /* first data byte of a segment's host record */

/* The 64 characters of base64, in value order. */
extern const char alphabet[65];

void SetupNewAlphabet();
/* 6-bit value of a base64 character; -2 for '=', -1 for anything else. */
int cvt_ascii(BYTE c);
/* Decodes the first length bytes of text; out needs 3 bytes per 4 characters.
 * Returns the bytes written (nothing is terminated). */
DWORD B64ToBinaryL(const char* text, BYTE* out, DWORD length);

DWORD Base64StreamLengthFromLength(DWORD n, WORD mode, int breaks);
DWORD Base64StreamLengthFromBuffer(const void* data, DWORD n, WORD mode, int breaks);
DWORD Base64StreamLengthFromCDRecords(record_storage* header, WORD mode, int breaks);

/* Encodes to fp, or into out when fp is null (out holds
 * Base64StreamLengthFromBuffer + 1 characters for modes 0 and 1; modes 2 and 3
 * need more). Returns the characters placed in out. */
DWORD GenerateBase64StreamFromBuffer(LSXLsiSession* session, char* out, const BYTE* data, DWORD n, FILE* fp,
                                     WORD mode, int breaks);
/* Encodes into the named cache through the session's scratch text buffer;
 * returns the characters appended. */
DWORD GenerateBase64StreamFromBufferToCache(LSXLsiSession* session, const BYTE* data, DWORD n,
                                            const char* cacheName, WORD mode, int breaks);
/* "=?UTF-8?B?...?=" (or text unchanged for charset 99 or encode 0) into out. */
char* EncodeStringToBuffer(LSXLsiSession* session, const char* text, char* out, WORD charset, int encode,
                           int jsonEscape);

/* Readers of the image data that follow an image header in a chain; the
 * cursor is a node and a byte position in its host record (0 = the start). */
BYTE GetNextImageChar(record_storage** cursor, DWORD* position);
WORD GetNextImageByteBlock(WORD unit, record_storage** cursor, DWORD* position, BYTE** block, BYTE* scratch);
WORD GetNextImage64ByteBlock(record_storage** cursor, DWORD* position, BYTE block[64]);
/* Image data size of an image header node (the extension's when it follows)
 * and the first segment node after it; false when the node is no image header. */
bool ImageDataOfHeader(record_storage* header, DWORD* size, record_storage** first);

#endif
