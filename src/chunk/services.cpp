/* The services this folder calls, as the wiring sets them. */
#include "chunk/services.h"

namespace {

// Keeps one copy of each service for the whole program. The function pointers are null until the
// setter has run, so it must come before any call; getters return the stored record itself.
chunk_rendering_service gChunkRendering{};
html_import_service gHTMLImport{};
json_writers_service gJSONWriters{};

}  // namespace

void SetChunkRendering(const chunk_rendering_service& service) { gChunkRendering = service; }
const chunk_rendering_service& ChunkRendering() { return gChunkRendering; }

void SetHTMLImport(const html_import_service& service) { gHTMLImport = service; }
const html_import_service& HTMLImport() { return gHTMLImport; }

void SetJSONWriters(const json_writers_service& service) { gJSONWriters = service; }
const json_writers_service& JSONWriters() { return gJSONWriters; }
