/* Text lists in memory handles, in the stored layout: an optional type word
 * (TYPE_TEXT_LIST) when fPrefixDataType is set, the LIST header (entry
 * count), one length word per entry, then the entries' text. A list never
 * grows past 65535 bytes: ListAddEntry then reports ERR_LIST_FULL. */
#ifndef VADAV_LIST_H
#define VADAV_LIST_H

#include <vadav/types.h>

VADAV_BEGIN

#define MAXLISTSIZE 0xFFFF

/* A list of listEntries empty entries with textSize bytes of room. When
 * retpList is given the handle comes back locked (unlock it before adding). */
STATUS ListAllocate(WORD listEntries, WORD textSize, BOOL fPrefixDataType, DHANDLE* rethList, void** retpList,
                    WORD* retListSize);
/* Inserts an entry before entryNumber (0-based; the count appends). */
STATUS ListAddEntry(DHANDLE hList, BOOL fPrefixDataType, WORD* pListSize, WORD entryNumber, const char* text,
                    WORD textSize);
STATUS ListRemoveEntry(DHANDLE hList, BOOL fPrefixDataType, WORD* pListSize, WORD entryNumber);
STATUS ListRemoveAllEntries(DHANDLE hList, BOOL fPrefixDataType, WORD* pListSize);
/* Points into the list at entry entryNumber (0-based); the text is not terminated. */
STATUS ListGetText(const void* pList, BOOL fPrefixDataType, WORD entryNumber, char** retTextPointer,
                   WORD* retTextLength);
WORD ListGetNumEntries(const void* pList, BOOL fPrefixDataType);
/* The list's size in bytes (type word included when prefixed). */
WORD ListGetSize(const void* pList, BOOL fPrefixDataType);

VADAV_END

#endif
