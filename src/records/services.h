/* The record builders' services: what they need of the chunk engine, of the
 * graphic writers and of the output character set, all on higher floors.
 * Set once by the wiring (filter/wiring.cpp), which checks each complete
 * before anything runs. */
#ifndef TOLVO_RECORDS_SERVICES_H
#define TOLVO_RECORDS_SERVICES_H

#include <vadav/types.h>

class LSXLsiSession;
class OrvekRTItem;
struct chunkproc_info;
struct cd_generation_context;

/* "chunk engine for the builders". */
struct builder_engine_service {
    /* A paragraph string applied to a 92-byte paragraph definition (host
     * form) in place, as the chunk engine reads such strings; 0 or the
     * parser's status (the section builder). */
    STATUS (*apply_paragraph_string)(OrvekRTItem* item, const char* text, BYTE* definition);
    /* The engine's record append into the state's output (the image-resource
     * builder's in-line copy). */
    STATUS (*append_records)(chunkproc_info* state, DWORD highestPabid);
};
void SetBuilderEngine(const builder_engine_service& service);
const builder_engine_service& BuilderEngine();

/* "graphic writer": a base64 image (GIF, JPEG, PNG) decoded and written as
 * graphic records through the record sink context, its decoded length in
 * *decoded; 0 or a status (the rich-text image copy). */
struct graphic_writer_service {
    STATUS (*write_base64)(const char* base64, DWORD length, cd_generation_context* context, DWORD* decoded);
};
void SetGraphicWriter(const graphic_writer_service& service);
const graphic_writer_service& GraphicWriter();

/* "output text": a formula result's text and text list in the session's
 * output character set, zero bytes as line breaks by nulMode (0 unchanged,
 * 1 LF, 2 CR LF, 4 a blank, others dropped), within *outLength or maximum
 * bytes; the length written. */
struct output_text_service {
    WORD (*translate_text)(LSXLsiSession* session, const char* text, WORD length, char* out, WORD* outLength,
                           int nulMode);
    WORD (*extract_text_list)(LSXLsiSession* session, const void* list, DWORD listSize, char* out,
                              const char* separator, WORD maximum, int nulMode);
};
void SetOutputText(const output_text_service& service);
const output_text_service& OutputText();

#endif
