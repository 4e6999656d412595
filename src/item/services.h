/* The rich-text item's services: what it needs of the chunk engine and of the
 * MIME conversion, both on higher floors. Set once by the wiring
 * (filter/wiring.cpp), which checks each complete before anything runs. */
#ifndef TOLVO_ITEM_SERVICES_H
#define TOLVO_ITEM_SERVICES_H

#include <vadav/types.h>

class LSXLsiSession;
class OrvekRTItem;
class OrvekRTChunk;

/* "chunks of an item" (the chunks' deletion is the session's). */
struct item_chunks_service {
    /* A new chunk of the item with a parsed definition, listed in the
     * session; null when the item is not connected or the text does not parse. */
    OrvekRTChunk* (*define)(LSXLsiSession* session, OrvekRTItem* item, const char* definition);
    /* The item a chunk selects in. */
    OrvekRTItem* (*item_of)(OrvekRTChunk* chunk);
    /* Bound to the item again with an "Everything" definition. */
    void (*reset_everything)(OrvekRTChunk* chunk, OrvekRTItem* item);
    /* Detached from its item, its definition and event texts freed. */
    void (*empty_detached)(OrvekRTChunk* chunk);
    /* Appends text after the chunk (in the item's font) and tidies; a status. */
    WORD (*append_text)(OrvekRTChunk* chunk, const char* text, WORD length);
    /* An operation on the chunk with its first number and two texts; a status. */
    WORD (*alter)(OrvekRTChunk* chunk, WORD operation, DWORD a1, const char* s1, const char* s2);
    /* The chunk's flag that a matching pass found and treated a match. */
    DWORD* (*matched_flag)(OrvekRTChunk* chunk);
    /* The chunk's search switches SearchWordBoundaries and TextWildcards. */
    WORD* (*word_boundaries)(OrvekRTChunk* chunk);
    WORD* (*text_wildcards)(OrvekRTChunk* chunk);
};
void SetItemChunks(const item_chunks_service& service);
const item_chunks_service& ItemChunks();

/* "MIME conversion": an item's MIME body as rich text and back. */
struct mime_conversion_service {
    /* Replaces the item's MIME body (the MIME_PART items of itemName in its
     * note) by rich text, with the conversion's properties; the item is then
     * connected. 0, or the failing status with the note as it was. */
    STATUS (*to_rich_text)(OrvekRTItem* item, const char* itemName, const char* properties);
    /* The item's MIME body written to a folder: its attachments and inline
     * images as files there, the HTML part's cid: references pointed at them
     * and the part printed back through the item's commit; *changed (when
     * given) 1 once the HTML was rewritten. 0 or a status. */
    STATUS (*files_to_disk)(OrvekRTItem* item, const char* directory, int* changed);
    /* The item's MIME body and the note's attachments kept in step: links to
     * a missing file pointed at its numbered copy, a link added for an
     * attachment nothing names (listed in "$VQSynchAtt"), an attachment
     * whose added link was removed detached; *changed 1 when the HTML
     * changed. 0 or a status. */
    STATUS (*synchronize_attachments)(OrvekRTItem* item, WORD csid, int* changed);
    /* The HTML held by another item of the note imported as the item's rich
     * text, with a style sheet when the properties name one. The import's
     * status. */
    STATUS (*from_html_item)(OrvekRTItem* item, const char* htmlItemName, const char* properties);
};
void SetMimeConversion(const mime_conversion_service& service);
const mime_conversion_service& MimeConversion();

#endif
