/* Page-side entries not written yet: each answers as if it had nothing to
 * do, so the record loop builds and runs meanwhile. */
#include "render/page.h"

render_page_hooks& RenderPageHooks() {
    static render_page_hooks hooks{};
    return hooks;
}
