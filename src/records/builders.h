/* Basic record builders: text runs, BEGIN/END brackets, hotspot and section
 * ends, tab labels, colour and table-cell data records, and the replay of a
 * captured text envelope; every record goes through the record sink. */
#ifndef TOLVO_RECORDS_BUILDERS_H
#define TOLVO_RECORDS_BUILDERS_H

#include "records/sink.h"

#define CDTEXT_HEADER_SIZE 8
#define TABLE_LABEL_RECORD_SIZE 140
#define TABLE_LABEL_MAX 127
#define COLOR_RECORD_SIZE 8
#define TABLE_CELL_DATA_SIZE 20
/* Colour record of a layer. */
#define SIG_CD_LAYER_COLOR 0x72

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

/* The field records of a field being written, one per slot, each a buffer of
 * FIELD_RECORD_SIZE bytes holding one host-form record whose header gives its
 * signature and length (length 0: no record). */
#define FIELD_RECORD_SLOTS 5
#define FIELD_SLOT_FIELD 0
#define FIELD_SLOT_EXTFIELD 1
#define FIELD_SLOT_EXT2FIELD 2
#define FIELD_SLOT_EMBEDDEDCTL 3
#define FIELD_SLOT_IDNAME 4
#define FIELD_RECORD_SIZE 65406u
#define EVENT_STRING_SLOTS 6

/* What the builders read of the chunk whose operation runs: its staged link,
 * its field records and its event strings (slots 1 to 6 at indexes 0 to 5,
 * event_count of them in use). The chunk object embeds one; the engine state
 * points at it. */
struct rtchunk_build_data {
    OrvekRTItem* item; /* the chunk's item */
    staged_link link;
    BYTE* field_records[FIELD_RECORD_SLOTS];
    const char* event_strings[EVENT_STRING_SLOTS];
    WORD event_count;
};

/* The paragraph templates an operation starts with: a 92-byte definition
 * with PABID 1, left and first-line margins of 1440 twips and a first tab stop
 * at 720, and a reference (0x83, 4) to PABID 1. */
void PrepareParagraphTemplates(cd_generation_context* context);

/* A copy of the item's default CDTEXT header (Face 1, 10 point without an item). */
void ItemTextHeader(OrvekRTItem* item, BYTE header[CDTEXT_HEADER_SIZE]);

/* A CDTEXT of length bytes of text (0 allowed); header null or an 8-byte
 * CDTEXT header whose FONTID is used (default Face 1, 10 point). */
STATUS GenerateCDText(const char* text, int length, const void* header, cd_generation_context* context);
STATUS GenerateCDBegin(WORD signature, WORD version, cd_generation_context* context);
STATUS GenerateCDEnd(WORD signature, WORD version, cd_generation_context* context);
/* The 2-byte hotspot end of that signature, then a CDEND of it; flag is unused.
 * Returns the status of the CDEND. */
STATUS GenerateLinkEnd(cd_generation_context* context, WORD signature, DWORD flag);
STATUS GenerateSectionEnd(cd_generation_context* context, WORD signature, DWORD flag);
/* The records that open a section titled with the state's first text, its
 * bar styled by the session's operation properties: a paragraph under a new
 * PABID, the hotspot and bar, the body's first paragraph. font_id (or null:
 * the item's text font) is the title's font; default_colour (0x00BBGGRR) the
 * bar's colour without "BorderColor=". 0; the first failing write's status;
 * kValueTooBig when no PABID is left; the paragraph string's status
 * (nothing written) when the chunk engine refuses it. */
struct chunkproc_info;
STATUS GenerateSectionBegin(chunkproc_info* state, const DWORD* font_id, DWORD default_colour);
/* A 140-byte CDTABLELABEL; a label longer than 127 bytes is cut. */
STATUS GenerateTabLabel(WORD flags, const char* label, WORD length, cd_generation_context* context);
/* An 8-byte colour record; rgb is 0x00BBGGRR; the RGB flag 0x0001 is always set. */
STATUS GenerateCDColorValue(BYTE signature, DWORD rgb, WORD flags, cd_generation_context* context);
/* The 20-byte table-cell data record of the HTML import. */
STATUS GenerateTableCellData(BYTE signature, DWORD value1, DWORD value2, cd_generation_context* context);

/* Replays the captured text envelope (the chunk engine's text_envelope_start;
 * null writes nothing) with its own first text record. */
STATUS GenerateTextEnvelope(const void* ignored, record_storage* envelope, cd_generation_context* context);
/* The same with a new CDTEXT in place of the stored text; without an envelope
 * only the CDTEXT is written. */
STATUS GenerateTextEnvelopeData(const char* text, WORD length, const void* header, record_storage* envelope,
                                cd_generation_context* context);

#endif
