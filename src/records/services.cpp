/* The services this folder calls, as the wiring sets them. */
#include "records/services.h"

namespace {

// Keeps one process-wide table per service: a setter replaces its whole table, a getter returns a
// reference to it, and the function pointers are null until the setter has run.
builder_engine_service gBuilderEngine{};
graphic_writer_service gGraphicWriter{};
output_text_service gOutputText{};

}  // namespace

void SetBuilderEngine(const builder_engine_service& service) { gBuilderEngine = service; }
const builder_engine_service& BuilderEngine() { return gBuilderEngine; }

void SetGraphicWriter(const graphic_writer_service& service) { gGraphicWriter = service; }
const graphic_writer_service& GraphicWriter() { return gGraphicWriter; }

void SetOutputText(const output_text_service& service) { gOutputText = service; }
const output_text_service& OutputText() { return gOutputText; }
