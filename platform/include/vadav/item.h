/* Items of an open note. A note may hold several items of one name (rich
 * text split over items), kept in order; names compare without regard to
 * case. An item is named by a BLOCKID (pool: the note handle, block: the
 * item's number); its value by a BLOCKID whose pool is a memory handle
 * holding the type word and the value (OSLockObject(pool) + block). */
#ifndef VADAV_ITEM_H
#define VADAV_ITEM_H

#include <vadav/types.h>

VADAV_BEGIN

#define MAXWORD 0xFFFF

/* Summary buffers (view entries): ITEM_TABLE, then one ITEM per item, then
 * each item's name and value (the value with its type word). */
typedef struct {
    WORD Length;
    WORD Items;
} ITEM_TABLE;
typedef struct {
    WORD NameLength;
    WORD ValueLength;
} ITEM;

typedef STATUS (*NSFITEMSCANPROC)(WORD spare, WORD itemFlags, char* name, WORD nameLength, void* value,
                                  DWORD valueLength, void* context);

/* First item of the name (null/length 0: the first item of the note);
 * ERR_ITEM_NOT_FOUND (546) when absent. Value lengths include the type word.
 * Out pointers may be null. */
STATUS NSFItemInfo(NOTEHANDLE note, const char* name, WORD nameLength, BLOCKID* retItem, WORD* retType,
                   BLOCKID* retValue, DWORD* retValueLength);
/* The next item after `previous` of that name (null/0: of any name). */
STATUS NSFItemInfoNext(NOTEHANDLE note, BLOCKID previous, const char* name, WORD nameLength, BLOCKID* retItem,
                       WORD* retType, BLOCKID* retValue, DWORD* retValueLength);
void NSFItemQuery(NOTEHANDLE note, BLOCKID item, char* retName, WORD nameBufferLength, WORD* retNameLength,
                  WORD* retFlags, WORD* retType, BLOCKID* retValue, DWORD* retValueLength);
/* Calls the routine for every item in order (value after the type word is
 * NOT skipped: value points at the type word); a non-zero result stops. */
STATUS NSFItemScan(NOTEHANDLE note, NSFITEMSCANPROC routine, void* context);

/* Value without type word; the type is given apart. Adds another item even
 * when one of the name exists. */
STATUS NSFItemAppend(NOTEHANDLE note, WORD flags, const char* name, WORD nameLength, WORD type,
                     const void* value, DWORD valueLength);
/* Value block: type word first; the note takes the block over (it is freed). */
STATUS NSFItemAppendByBLOCKID(NOTEHANDLE note, WORD flags, const char* name, WORD nameLength, BLOCKID value,
                              DWORD valueLength, BLOCKID* retItem);
/* Value block (memory handle, type word first); freed when deallocate is set. */
STATUS NSFItemAppendObject(NOTEHANDLE note, WORD flags, const char* name, WORD nameLength, BLOCKID value,
                           DWORD valueLength, BOOL deallocate);
/* Adds an entry to the text list of that name (created when missing). */
STATUS NSFItemAppendTextList(NOTEHANDLE note, const char* name, const char* text, WORD textLength,
                             BOOL allowDuplicates);
/* Replaces the items of that name by a one-entry text list. */
STATUS NSFItemCreateTextList(NOTEHANDLE note, const char* name, const char* text, WORD textLength);
/* Deletes every item of the name; 546 when there was none. */
STATUS NSFItemDelete(NOTEHANDLE note, const char* name, WORD nameLength);
STATUS NSFItemDeleteByBLOCKID(NOTEHANDLE note, BLOCKID item);
/* Replace the items of the name. textLength MAXWORD: up to the NUL. */
STATUS NSFItemSetText(NOTEHANDLE note, const char* name, const char* text, WORD textLength);
STATUS NSFItemSetTextSummary(NOTEHANDLE note, const char* name, const char* text, WORD textLength,
                             BOOL summary);
STATUS NSFItemSetNumber(NOTEHANDLE note, const char* name, const NUMBER* number);
STATUS NSFItemSetTime(NOTEHANDLE note, const char* name, const TIMEDATE* time);

/* Text of a text item (first entry of a text list), NUL-terminated and cut to
 * the buffer; returns the length. 0 when absent or of another type. */
WORD NSFItemGetText(NOTEHANDLE note, const char* name, char* retBuffer, WORD bufferLength);
/* Entry (0-based) of a text list (a text counts as a list of one). */
WORD NSFItemGetTextListEntry(NOTEHANDLE note, const char* name, WORD entry, char* retBuffer,
                             WORD bufferLength);
WORD NSFItemGetTextListEntries(NOTEHANDLE note, const char* name);
/* A number item (first entry of a number list) as a whole number, else the default. */
LONG NSFItemGetLong(NOTEHANDLE note, const char* name, LONG defaultValue);
BOOL NSFItemGetNumber(NOTEHANDLE note, const char* name, NUMBER* retNumber);
/* The value as text: text lists joined with the separator; numbers, times
 * and their lists as text. Returns the length written (NUL not counted). */
WORD NSFItemConvertToText(NOTEHANDLE note, const char* name, char* retBuffer, WORD bufferLength,
                          char separator);
/* Copies an item (of any note) into this note: item is a BLOCKID that
 * NSFItemInfo gave for the source note. */
STATUS NSFItemCopy(NOTEHANDLE note, BLOCKID item);
BOOL NSFItemIsPresent(NOTEHANDLE note, const char* name, WORD nameLength);

/* Finds an item in a summary buffer; value pointer and length after the type word. */
BOOL NSFLocateSummaryValue(const void* summaryBuffer, const char* name, const void** retValue,
                           WORD* retValueLength, WORD* retType);

/* Value as text, the same conversion NSFItemConvertToText applies (value
 * without its type word). Returns the length written. */
DWORD VadavValueToText(WORD type, const void* value, DWORD valueLength, char* retBuffer, DWORD bufferLength,
                       char separator);

VADAV_END

#endif
