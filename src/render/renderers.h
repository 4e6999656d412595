/* The object renderers of links, pictures and pass-through HTML that fill
 * the render loop's table (RenderObjectHooks, wired by WireFilter). */
#ifndef TOLVO_RENDER_RENDERERS_H
#define TOLVO_RENDER_RENDERERS_H

#include "render/render.h"

/* Pass-through HTML from its start record: the range's text, computed-text
 * values and paragraph line ends copied raw; current_record is left on the
 * record that ended the walk (the end record). 0 or a failed flush's status. */
STATUS RenderPassthruHTML(xml_properties_info* ctx, WORD nestedDatatype);

#endif
