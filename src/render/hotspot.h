/* The hotspot renderer: one hotspot's records rendered from its begin to its
 * end (links, their targets, the content one level deeper, the closing).
 * WireFilter puts it into RenderObjectHooks().hotspot. */
#ifndef TOLVO_RENDER_HOTSPOT_H
#define TOLVO_RENDER_HOTSPOT_H

#include "render/loop.h"

STATUS RenderXMLHotspot(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel);

#endif
