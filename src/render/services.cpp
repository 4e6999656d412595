/* The services this folder calls, as the wiring sets them. */
#include "render/services.h"

namespace {

style_sheets_service gStyleSheets{};

}  // namespace

void SetStyleSheets(const style_sheets_service& service) { gStyleSheets = service; }
const style_sheets_service& StyleSheets() { return gStyleSheets; }
