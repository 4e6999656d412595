/* Builders of clickable rich text: popup hotspots, URL links, doclinks (as
 * hotspots or link icons) from staged link data or from note ids, and
 * pass-through HTML text; every record goes through the record sink. */
#ifndef TOLVO_RECORDS_LINKS_H
#define TOLVO_RECORDS_LINKS_H

#include <vector>

#include <vadav/types.h>

#include "records/builders.h"
#include "records/fonts.h"

struct chunkproc_info;

/* The builders write through the engine state's generation context and read
 * from it the item (its text template, font table and the PopUpFont, URLFont
 * and HyperlinkFont properties), the operation's font override, operands
 * operand2 to operand4 and text_operand2, the chunk's staged link and the
 * import's link font; from the session the link database and view
 * (match_database, match_replica_info, match_view_oid), the operation's
 * properties and the colour an applied font gave.
 * Every builder returns 0, the status of the record that failed, 257 for
 * arguments that cannot form a record, 263 without memory. */
STATUS GeneratePopupBeginFromReference(const char* text, const char* popup, const char* properties,
                                       chunkproc_info* info, int beginOnly);
STATUS GeneratePopupFromReference(const char* text, const char* popup, const char* properties,
                                  chunkproc_info* info);
STATUS GenerateURLBeginFromReference(const char* text, WORD textLength, const char* url, WORD urlLength,
                                     chunkproc_info* info, int beginOnly);
STATUS GenerateURLFromReference(const char* text, WORD textLength, const char* url, WORD urlLength,
                                chunkproc_info* info);
/* 1028 without link target; 257 for a doclink target not of 16 characters. */
STATUS GenerateLinkBeginFromEventData(const char* text, WORD textLength, chunkproc_info* info, DWORD ignored,
                                      int beginOnly);
STATUS GenerateLinkFromEventData(const char* text, WORD textLength, chunkproc_info* info, DWORD ignored);
STATUS GenerateHyperlinksFromNoteID(const char* text, const char* comment, NOTEID noteID,
                                    const char* properties, chunkproc_info* info);
/* One doclink per note of the view's rows whose key is the text (in note ID
 * order), through the session's view selection; notes that are gone are
 * passed by. The view the selection keeps open is closed afterwards, so the
 * next selection reads the view it names. */
STATUS GenerateHyperlinksFromReference(const char* view, const char* text, const char* comment,
                                       chunkproc_info* info);
STATUS GeneratePassthruText(const char* text, WORD length, chunkproc_info* info);

/* Shared with the hotspot builders: a record of bytes whose header length is
 * set from its size (or headerLength when given), passed to the sink rounded up to even. */
STATUS EmitPaddedRecord(std::vector<BYTE>& record, cd_generation_context* context, WORD headerLength = 0);
/* A CDIDNAME of the HTML attributes that the property string gives under the
 * key prefix; written (padded to even) only when one has a value. */
STATUS EmitIDNameFromProperties(const char* prefix, const char* properties, cd_generation_context* context);
/* Reads 8 hexadecimal digits (fewer when a non-digit comes first). */
DWORD HexWord(const char* digits);

#endif
