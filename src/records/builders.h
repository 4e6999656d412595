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

/* A CDTEXT of length bytes of text (0 allowed); header null or an 8-byte
 * CDTEXT header whose FONTID is used (default Face 1, 10 point). */
STATUS GenerateCDText(const char* text, int length, const void* header, cd_generation_context* context);
STATUS GenerateCDBegin(WORD signature, WORD version, cd_generation_context* context);
STATUS GenerateCDEnd(WORD signature, WORD version, cd_generation_context* context);
/* The 2-byte hotspot end of that signature, then a CDEND of it; flag is unused.
 * Returns the status of the CDEND. */
STATUS GenerateLinkEnd(cd_generation_context* context, WORD signature, DWORD flag);
STATUS GenerateSectionEnd(cd_generation_context* context, WORD signature, DWORD flag);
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
