/* The object renderers of links, pictures and pass-through HTML that fill
 * the render loop's table (RenderObjectHooks, wired by WireFilter). */
#ifndef TOLVO_RENDER_RENDERERS_H
#define TOLVO_RENDER_RENDERERS_H

#include "render/render.h"

/* Pass-through HTML from its start record: the range's text, computed-text
 * values and paragraph line ends copied raw; current_record is left on the
 * record that ended the walk (the end record). 0 or a failed flush's status. */
STATUS RenderPassthruHTML(xml_properties_info* ctx, WORD nestedDatatype);

/* The link record at current_record opened as an anchor (current_record is
 * not moved): href, title, and with showIcon the icon and "</a>". Sets
 * *currentNoteAnchor (when given) to 1 for an in-page anchor to the rendered
 * note. 0 or the status of a page write. */
STATUS RenderDoclink(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel, int showIcon,
                     int* currentNoteAnchor);
/* The loop's entry (RenderObjectHooks().doclink): showIcon from a. */
STATUS RenderDoclinkRecord(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel, DWORD a,
                           DWORD b);

/* The picture at current_record (its graphic record) as an img element.
 * current_record stays, except that SuppressImages leaves it on the record
 * before the one that ends the picture. */
STATUS RenderGraphic(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel);

#endif
