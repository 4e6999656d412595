/* The chunk engine's services: what it needs of the renderer, the HTML import
 * and the JSON writers, all on higher floors. Set once by the wiring
 * (filter/wiring.cpp), which checks each complete before anything runs. */
#ifndef TOLVO_CHUNK_SERVICES_H
#define TOLVO_CHUNK_SERVICES_H

#include <vadav/types.h>

class OrvekRTChunk;
struct chunkproc_info;
struct cJSON;

/* "rendering for the engine": the records the engine collected for a chunk
 * rendered into the chunk's render context; a status. */
struct chunk_rendering_service {
    STATUS (*render)(chunkproc_info* state);
};
void SetChunkRendering(const chunk_rendering_service& service);
const chunk_rendering_service& ChunkRendering();

/* "HTML import": HTML brought into the engine's output; kind 1 a file path,
 * 2 an entry of the session's zip store, 3 HTML text, 4 the item's loaded
 * body. The import's status. */
struct html_import_service {
    STATUS (*import)(WORD kind, const char* source, const char* options, chunkproc_info* state);
};
void SetHTMLImport(const html_import_service& service);
const html_import_service& HTMLImport();

/* "JSON writers" behind the chunk's JSON fronts, given the parsed root:
 * every placeholder replaced within the scope bits (0 or 257), and labelled
 * fields appended (the writer's answer). */
struct json_writers_service {
    WORD (*replace_text)(OrvekRTChunk* chunk, const cJSON* root, const char* properties, WORD scope);
    char* (*append_fields)(OrvekRTChunk* chunk, const cJSON* root, const char* properties, const char* column1,
                           const char* column2);
};
void SetJSONWriters(const json_writers_service& service);
const json_writers_service& JSONWriters();

#endif
