/* Old embedded bitmaps (CDBITMAPHEADER and its companion records) converted
 * to GIF, and shared libraries loaded by name. */
#ifndef VADAV_BITMAP_H
#define VADAV_BITMAP_H

#include <vadav/types.h>

VADAV_BEGIN

/* Receives the finished GIF; a non-zero result is the conversion's. */
typedef STATUS (*BITMAPGIFCALLBACK)(void* context, const BYTE* gif, DWORD length, DWORD reserved);

/* Adds one record (canonical form, length bytes with its header) to the
 * bitmap, which the first call creates. The records: header 0x95 (8 bits
 * per pixel indexed, or 24 bits red-green-blue), colour table 0x97 (three
 * bytes per entry), pattern table 0x98 (kept out), segments 0x96 (rows of
 * Width pixels, each row padded to an even length); a transparency table
 * 0xC5 answers ERR_BITMAP_SKIPPED and is not read. ERR_CD_DAMAGED for a
 * record that does not fit its header; ERR_MEMORY. */
STATUS ConvertVadavBitmapRead(void** bitmap, WORD signature, const void* record, DWORD length);
/* Writes the bitmap as one GIF (a 256-colour palette; 24-bit pixels are
 * reduced to a 6x6x6 cube) to the callback. ERR_CD_DAMAGED when the header
 * is missing or the segments do not hold its rows. */
STATUS ConvertVadavBitmap(void* bitmap, DWORD flags, DWORD reserved, BITMAPGIFCALLBACK callback,
                          void* context);
STATUS ConvertVadavBitmapFree(void** bitmap);

/* Loads a shared library (dlopen); entry, when given, receives its
 * "MainEntryPoint" symbol or null. ERR_NOT_FOUND when it cannot be loaded. */
STATUS OSLoadLibrary(const char* name, DWORD flags, void** module, void** entry);
void OSFreeLibrary(void* module);

VADAV_END

#endif
