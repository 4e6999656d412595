/* Graphics of rich text: GIF, JPEG and PNG images turned into CD graphic
 * records (from a file, memory or an attachment), and images taken out of
 * rich text again (to files, buffers and image resources), with the
 * conversion of old bitmaps to GIF. */
#ifndef TOLVO_ATTACH_GRAPHICS_H
#define TOLVO_ATTACH_GRAPHICS_H

#include <vadav/types.h>

class LSXLsiSession;
class OrvekRTItem;
struct chunkproc_info;
struct cd_generation_context;
struct record_storage;

/* Image bytes per image segment record. */
#define IMAGE_SEGMENT_BYTES 10240u
/* Most bytes one graphic may bring into rich text. */
#define GRAPHIC_MAX_BYTES (256u * 1024u * 1024u)

/* ---- Import ---- */

/* The records of an image file (type 1 GIF, 2 JPEG, 3 PNG) after the
 * operation's output: the graphic, its header and segments, wrapped in
 * BEGIN/END with alternate text, border, spacing and alignment when any of
 * these is given. Width and height 0 take the image's. 0 (also for an empty
 * file, nothing written); 1028 for a path outside the import and output
 * folders or an image side of 0 or above 65,535; 259 when the file cannot be
 * opened; 257 for an image whose size cannot be read; otherwise the first
 * failing record's status. Texts may be null. */
STATUS GenerateCDRecordsFromGraphicFile(const char* path, WORD type, chunkproc_info* state, WORD width,
                                        WORD height, const char* altText, const char* alignment,
                                        const char* hspace, const char* vspace, const char* borderWidth,
                                        const char* borderProperties);
/* The same for a file read only below folder (a caller's base folder:
 * absolute path, no ".." or backslash, symlinks followed; 1028 otherwise). */
STATUS GenerateCDRecordsFromGraphicFileBelow(const char* folder, const char* path, WORD type,
                                             chunkproc_info* state, WORD width, WORD height, const char* altText,
                                             const char* alignment, const char* hspace, const char* vspace,
                                             const char* borderWidth, const char* borderProperties);
/* The same from memory into a generation context; wrapped only when an
 * alignment is given and noWrap is 0. 263 for 9 bytes or fewer; 257 for a
 * JPEG without a frame header; 1028 for an image side of 0 or above 65,535. */
STATUS GenerateCDRecordsFromGraphicBuffer(const BYTE* data, DWORD length, WORD type,
                                          cd_generation_context* context, WORD width, WORD height,
                                          const char* altText, const char* alignment, const char* hspace,
                                          const char* vspace, const char* borderWidth, int noWrap);
/* The same from the note's attachment of that name; width and height go to
 * the graphic's display size. 1028 when there is no such attachment. */
STATUS GenerateCDRecordsFromGraphicAttachment(DBHANDLE db, NOTEHANDLE note, const char* name, WORD type,
                                              chunkproc_info* state, WORD width, WORD height,
                                              const char* altText, const char* alignment, const char* hspace,
                                              const char* vspace, const char* borderWidth);
/* A CD file for an image from a template CD file (its type word, its graphic
 * record and the size in its image header). 0; 1028 when the template or the
 * output cannot be opened or a path is refused; 0xFFFF when the image cannot
 * be opened or is empty. */
STATUS GenerateCDFileFromGraphicFile(const char* imagePath, const char* templatePath, const char* outputPath,
                                     WORD type);
/* Remote images are never fetched: 0, nothing written. */
STATUS GenerateCDRecordsFromRemoteImage(void* unused1, void* unused2);
STATUS GenerateCDRecordsFromWinHttpImage(void* unused1, void* unused2);

/* ---- Export ---- */

/* The first image run from node on (a bitmap header 149 or an image header
 * 125 met before any TEXT, PARAGRAPH or PABREFERENCE), or null. */
record_storage* FindImageRun(record_storage* node);
/* The image of the run from node to a new file at path (an allowed output
 * folder; 1028 when refused). 0; 1028 without an image run; 0xFFFF when the
 * file cannot be created; the bitmap conversion's status for a bitmap. */
STATUS GenerateGraphicFileFromCDRecords(OrvekRTItem* item, const char* path, record_storage* node);
/* The image bytes into buffer (expected + 1 bytes, NUL after the image):
 * the count (= expected), or 0 with the buffer cleared on any mismatch. */
DWORD GenerateGraphicBinaryFromCDRecords(record_storage* node, BYTE* buffer, DWORD expected);
/* The image of an image resource to a file. 0; 263 without an item object;
 * 1028 when the resource cannot be connected or holds no image, or the path
 * is refused; 0xFFFF when the file cannot be created. */
STATUS GenerateGraphicFileFromImageResource(LSXLsiSession* session, const char* server, const char* database,
                                            const char* name, const char* path);
/* length bytes of data to a new file. 0; 0xFFFF when it cannot be created
 * (also for a refused path). */
STATUS GenerateGraphicFileFromData(const char* path, const void* data, WORD length);
/* An image resource design element of that name from the run that starts at
 * node (CDGRAPHIC, CDIMAGEHEADER, CDIMAGESEGMENT...): the new note is
 * written before an existing one of the name is removed (replace set). The
 * update's status; 0 when one exists and replace is clear; 1028 for another
 * run. */
STATUS GenerateImageResourceFromCDRecords(const char* name, record_storage* node, DBHANDLE db, BOOL replace);
/* Vadav bitmaps (149, 150, 151, 152, 197 records) converted to GIF: into the
 * operation's output as image records, or into a file. 1028 for a missing
 * or wrong first node, or a bitmap right after a storage link. */
STATUS GenerateGIFRecordsFromBitmapRecords(chunkproc_info* state, record_storage* node);
STATUS GenerateGIFFileFromBitmapRecords(OrvekRTItem* item, const char* path, record_storage* node);
/* The converter's callbacks (context, GIF bytes, length, unused). */
STATUS WriteGIFToCDRecords(void* state, const BYTE* gif, DWORD length, DWORD unused);
STATUS WriteGIFToFile(void* path, const BYTE* gif, DWORD length, DWORD unused);
/* The GIF records of a GIF in memory (header and segments), as the
 * converter's records callback writes them. */
STATUS WriteGIFRecords(cd_generation_context* context, const BYTE* gif, DWORD length);
/* The image hook of the chunk engine's graphic export: the run at header to
 * a new file at path (already confined); an existing file is not replaced. */
STATUS WriteGraphicFileHook(OrvekRTItem* item, const char* path, record_storage* header);
/* The image writer of the rich-text copy: a base64 GIF, JPEG or PNG decoded
 * and written as graphic records into the context, its decoded length in
 * *decoded. 257 for text that decodes to no known image. */
STATUS WriteBase64ImageHook(const char* base64, DWORD length, cd_generation_context* context, DWORD* decoded);
/* The size of an image resource (only the sides still 0 are set). */
void ReadImageResourceSize(LSXLsiSession* session, DBHANDLE db, NOTEID noteId, WORD* width, WORD* height);

#endif
