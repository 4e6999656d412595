/* The renderer's service: the style sheets a page names, loaded through the
 * filter's join of the item, the record scans and the CSS import, which sit
 * above it. Set once by the wiring (filter/wiring.cpp), which checks it
 * complete before anything runs. */
#ifndef TOLVO_RENDER_SERVICES_H
#define TOLVO_RENDER_SERVICES_H

#include <vadav/types.h>

struct xml_properties_info;

/* "style sheets": the named file resource of the item's database into the
 * context's CSS rules; 0 or a status. */
struct style_sheets_service {
    STATUS (*load)(xml_properties_info* ctx, const char* resourceName);
};
void SetStyleSheets(const style_sheets_service& service);
const style_sheets_service& StyleSheets();

#endif
