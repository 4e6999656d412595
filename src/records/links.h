/* Builders of clickable rich text: popup hotspots, URL links, doclinks (as
 * hotspots or link icons) from staged link data or from note ids, and
 * pass-through HTML text; every record goes through the record sink. */
#ifndef TOLVO_RECORDS_LINKS_H
#define TOLVO_RECORDS_LINKS_H

#include <vector>

#include <vadav/types.h>

#include "records/builders.h"
#include "records/fonts.h"

/* Link data staged on a chunk by its link methods. link_kind: 3 doclink
 * hotspot, 4 URL, others a plain doclink. link_target is a URL or a replica
 * id as 16 hexadecimal digits; the UNIDs are 32 hexadecimal digits. */
#define LINK_KIND_DOCLINK_HOTSPOT 3
#define LINK_KIND_URL 4
struct staged_link {
    WORD link_kind;
    const char* link_target;
    const char* link_view_unid;
    const char* link_note_unid;
    const char* link_comment;
    const char* link_hint;
    const char* link_anchor;
};

/* The doclink replacement values shared with doclink rewriting. to_doclink
 * holds 'Y' per value taking part: replica id, view, note, comment, hint,
 * anchor. */
struct doclink_replacement {
    char to_doclink[6];
    const char* to_popup;
    const char* to_hint;
    const char* to_anchor;
    NOTELINK replacement_notelink;
};

/* What the link builders take of the engine state, the chunk's item and the
 * session; the chunk engine fills one per operation. */
struct link_builder_state {
    cd_generation_context* context;
    const BYTE* text_header;     /* the item's default 8-byte CDTEXT header; null: Face 1, 10 point */
    const font_face_list* faces; /* the item's font table, may be null */
    const char* popup_font;      /* item properties PopUpFont, URLFont, HyperlinkFont */
    const char* url_font;
    const char* hyperlink_font;
    const char* import_link_font; /* the running HTML import's link font, or null */
    font_spec font_override[2];   /* the operation's font, overwritten by the builders */
    font_apply_flags font_apply[2];
    const char* match_properties; /* property string of the link operation */
    DBHANDLE match_database;
    DBID match_replica_id;
    UNID match_view_unid;
    staged_link link;
    doclink_replacement replacement;
    WORD operand2; /* lengths of comment, hint, anchor; 0 = whole text */
    WORD operand3;
    WORD operand4;
    const char* text_operand2;
    DWORD suppress_messages;
    /* The RGB and extended colour bits of the last applied font. */
    DWORD applied_rgb;
    WORD applied_extended;
};

/* Every builder returns 0, the status of the record that failed, 257 for
 * arguments that cannot form a record, 263 without memory. */
STATUS GeneratePopupBeginFromReference(const char* text, const char* popup, const char* properties,
                                       link_builder_state* state, int beginOnly);
STATUS GeneratePopupFromReference(const char* text, const char* popup, const char* properties,
                                  link_builder_state* state);
STATUS GenerateURLBeginFromReference(const char* text, WORD textLength, const char* url, WORD urlLength,
                                     link_builder_state* state, int beginOnly);
STATUS GenerateURLFromReference(const char* text, WORD textLength, const char* url, WORD urlLength,
                                link_builder_state* state);
/* 1028 without link target; 257 for a doclink target not of 16 characters. */
STATUS GenerateLinkBeginFromEventData(const char* text, WORD textLength, link_builder_state* state,
                                      DWORD ignored, int beginOnly);
STATUS GenerateLinkFromEventData(const char* text, WORD textLength, link_builder_state* state, DWORD ignored);
STATUS GenerateHyperlinksFromNoteID(const char* text, const char* comment, NOTEID noteID,
                                    const char* properties, link_builder_state* state);
/* One doclink per note of the view's rows whose key is the text (in note ID
 * order), through the session's view selection; notes that are gone are
 * passed by. The view the selection keeps open is closed afterwards, so the
 * next selection reads the view it names. */
STATUS GenerateHyperlinksFromReference(const char* view, const char* text, const char* comment,
                                       link_builder_state* state);
STATUS GeneratePassthruText(const char* text, WORD length, link_builder_state* state);

/* Shared with the hotspot builders: a record of bytes whose header length is
 * set from its size (or headerLength when given), passed to the sink rounded up to even. */
STATUS EmitPaddedRecord(std::vector<BYTE>& record, cd_generation_context* context, WORD headerLength = 0);
/* A CDIDNAME of the HTML attributes that the property string gives under the
 * key prefix; written (padded to even) only when one has a value. */
STATUS EmitIDNameFromProperties(const char* prefix, const char* properties, cd_generation_context* context);
/* Reads 8 hexadecimal digits (fewer when a non-digit comes first). */
DWORD HexWord(const char* digits);

#endif
