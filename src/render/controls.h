/* Layers, layout regions and form controls: the object renderers the record
 * loop enters through RenderObjectHooks() for layers, layouts, fields and
 * keyword records, and the button, embedded view and embedded control
 * renderers of the hotspot renderer. */
#ifndef TOLVO_RENDER_CONTROLS_H
#define TOLVO_RENDER_CONTROLS_H

#include <vadav/types.h>

#include "render/context.h"

/* A layer from its BEGIN: a positioned div around its content, which the
 * record loop renders one level deeper; current_record after the layer.
 * 257 for layers nested too deep (skipped), else the content's status. */
STATUS RenderXMLLayer(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel);

/* A layout region from its layout record to after its end record: a div per
 * region and element, positions in pixels; the last content status. */
STATUS RenderXMLLayout(xml_properties_info* ctx, WORD nestingLevel);

/* A form field group at current_record as a read-only control; moves past
 * the group (an unbracketed group: onto its last member, which the loop
 * passes). 257 without a current record. */
STATUS RenderXMLField(xml_properties_info* ctx, WORD nestedDatatype);

/* A keyword record (record, or current_record when a is 0) as read-only
 * choices; selectMode 0 none, 1 a select, 2 a multiple select; choiceMode
 * 0 chosen only, 1 chosen as checked, 2 every entry. Leaves current_record. */
STATUS RenderXMLKeyword(xml_properties_info* ctx, DWORD record, DWORD selectMode, DWORD choiceMode);

/* A button record at current_record as a disabled button with its caption
 * and the "(disabled)" note; current_record stays (the hotspot renderer
 * moves on). Returns 0, or 263 when the page could not take it. */
STATUS ProcessXMLButton(xml_properties_info* ctx, WORD signature);

/* Embedded views and controls of a V4 hotspot begin at current_record (it
 * stays; a plain hotspot begin writes nothing). The view: a div with a
 * one-row table of the view's column titles; 1028 when its columns cannot be
 * read. The control: the value kept in the rich text as a read-only control;
 * 257 for a control type that has no HTML form. */
STATUS ProcessXMLEmbeddedView(xml_properties_info* ctx, WORD signature);
STATUS ProcessXMLEmbeddedCtl(xml_properties_info* ctx, WORD signature);

/* The view design the embedded view reads, the collection's column reader
 * (a test may put another in its place): each visible column's title and
 * width in order, handed to each(); 0, or 1028 when the view's columns
 * cannot be read. Unset: 1028. */
struct render_view_hooks {
    STATUS (*view_columns)
    (LSXLsiSession* session, DBHANDLE database, const char* viewName,
     void (*each)(void* owner, const char* title, int width), void* owner);
};
render_view_hooks& RenderViewHooks();

#endif
