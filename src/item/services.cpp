/* The services this folder calls, as the wiring sets them. */
#include "item/services.h"

namespace {

item_chunks_service gItemChunks{};
mime_conversion_service gMimeConversion{};

}  // namespace

void SetItemChunks(const item_chunks_service& service) { gItemChunks = service; }
const item_chunks_service& ItemChunks() { return gItemChunks; }

void SetMimeConversion(const mime_conversion_service& service) { gMimeConversion = service; }
const mime_conversion_service& MimeConversion() { return gMimeConversion; }
