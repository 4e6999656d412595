/* The chunk engine's per-operation state: the record that every chunk
 * operation fills and every record builder reads. A record of data only,
 * built from session and records types, so that the builders below the chunk
 * take it as their Parts give; the engine grows it with the rest of its
 * state. Its replacement request comes first, so the session stays the first
 * field and the shared text replacement reads the state as it is. */
#ifndef TOLVO_CHUNK_CHUNKPROC_H
#define TOLVO_CHUNK_CHUNKPROC_H

#include <vadav/types.h>

#include "records/builders.h"
#include "records/fonts.h"
#include "records/records.h"
#include "records/sink.h"
#include "session/textsearch.h"

class OrvekRTChunk;

struct chunkproc_info : text_replace_request {
    OrvekRTChunk* chunk; /* the chunk being processed */
    /* The record output of the operation; generation.item is the item written. */
    cd_generation_context generation;
    /* What the builders read of the chunk; null when the operation has none. */
    rtchunk_build_data* chunk_data;
    /* The operation's numeric and text operands. */
    DWORD operand1;
    DWORD operand2;
    DWORD operand3;
    DWORD operand4;
    const char* text_operand1;
    const char* text_operand2;
    NOTEHANDLE note_handle;       /* the note that holds the item */
    record_storage* current_node; /* the record at hand */
    DWORD record_counter;
    int table_level;            /* nesting of the table the walk is in */
    BYTE paragraph_template[2]; /* CDPARAGRAPH 0x81, 2 */
    WORD highest_pabid;         /* highest PABID loaded or added since */
    WORD changed_pabid;         /* the PABID that got a hide-when record */
    DWORD hide_written;
    BYTE retrieved_pabdef[PABDEF_TEMPLATE_SIZE];
    /* The operation's font, which the builders overwrite with the fonts they parse. */
    font_spec font_override[2];
    font_apply_flags font_override_apply[2];
    /* The image-resource builder's properties while its inline copy runs. */
    const char* inline_image_properties;
    /* The link font of the running HTML import, or null. */
    const char* import_link_font;
};

#endif
