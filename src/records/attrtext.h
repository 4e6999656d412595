/* Attribute records as property text: Key='value' pairs, each followed by a
 * blank, in the vocabulary the property appliers read back. Every reader
 * appends to the text it is given (size bytes, NUL-ended, cut at size - 1)
 * and returns 0; a record of another signature, or too short for a field it
 * needs, writes nothing.
 *
 * selector: the index of one property in the target's list, or the list's
 * count for all of them. done: one flag per property index of the target
 * being described (the caller's, shared by all its records); a key whose
 * flag is set is skipped, and its flag is set once the key is dealt with, so
 * the first record that answers a key wins. valueOnly: only the value of the
 * one selected property, without "Key=". */
#ifndef TOLVO_RECORDS_ATTRTEXT_H
#define TOLVO_RECORDS_ATTRTEXT_H

#include <stddef.h>

#include <vadav/types.h>

class OrvekRTItem;
struct record_storage;

/* Counts of the target lists (the value that asks for all properties). */
#define ATTR_ALL_TABLE 29
#define ATTR_ALL_GRAPHIC 17
#define ATTR_ALL_HRULE 12
#define ATTR_ALL_MAP 1
#define ATTR_ALL_AREA 8
/* Room for the done flags of any target (the table list and its all value). */
#define ATTR_DONE_FLAGS 32

/* The first of ', " and | not in the first length bytes, else ~. */
char ChooseDelimiter(const char* text, int length);

/* CDIDNAME: the six HTML attributes as prefix + "HTMLId", "HTMLClass", ...,
 * at the indexes base .. base + 5; all: the index that asks for all. */
WORD CalculateAttributesIDNAMEString(const char* record, WORD signature, DWORD length, char* text, size_t size,
                                     WORD selector, const char* prefix, WORD base, WORD all, DWORD* done,
                                     BOOL valueOnly);
WORD CalculateTableAttributesTIMERINFOString(const char* record, WORD signature, DWORD length, char* text,
                                             size_t size, WORD selector, DWORD* done, BOOL valueOnly);
WORD CalculateTableAttributesTABLEBEGINString(const char* record, WORD signature, DWORD length, char* text,
                                              size_t size, WORD selector, DWORD* done, BOOL valueOnly);
WORD CalculateTableAttributesPRETABLEString(const char* record, WORD signature, DWORD length, char* text,
                                            size_t size, WORD selector, DWORD* done, BOOL valueOnly);
/* item: the rich-text item whose font table names the tab font's face. */
WORD CalculateTableAttributesTABLEDATAEXTENSIONString(const char* record, WORD signature, DWORD length,
                                                      char* text, size_t size, WORD selector, OrvekRTItem* item,
                                                      DWORD* done, BOOL valueOnly);
/* These read the node's record and, for the rule, a CDCOLOR after it. */
WORD CalculateAreaElementAttributesString(const record_storage* node, char* text, size_t size, WORD selector);
WORD CalculateMapElementAttributesString(const record_storage* node, char* text, size_t size, WORD selector);
WORD CalculateHRuleAttributesString(const record_storage* node, char* text, size_t size, WORD selector,
                                    DWORD* done);
WORD CalculateGraphicAttributesCAPTIONString(const char* record, WORD signature, DWORD length, char* text,
                                             size_t size, WORD selector, DWORD* done);
WORD CalculateGraphicAttributesALTTEXTString(const char* record, WORD signature, DWORD length, char* text,
                                             size_t size, WORD selector, DWORD* done);
WORD CalculateLayerAttributesPOSITIONINGString(const char* record, WORD signature, DWORD length, char* text,
                                               size_t size, WORD selector, DWORD* done);
WORD CalculateLayerAttributesBOXSIZEString(const char* record, WORD signature, DWORD length, char* text,
                                           size_t size, WORD selector, DWORD* done);

#endif
