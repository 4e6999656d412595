/* The services this folder calls, as the wiring sets them. */
#include "jsonrpc/services.h"

namespace {

document_json_service gDocumentJSON{};

}  // namespace

void SetDocumentJSON(const document_json_service& service) { gDocumentJSON = service; }
const document_json_service& DocumentJSON() { return gDocumentJSON; }
