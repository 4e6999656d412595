/* The render record loop and what it writes itself: rules and breaks,
 * sections, pass-through HTML and anchors, the hand-over of tables and
 * objects, paragraphs, lists, block closing and the end of the stream; with
 * the table of object renderers the loop enters. */
#ifndef TOLVO_RENDER_LOOP_H
#define TOLVO_RENDER_LOOP_H

#include <vadav/types.h>

#include "render/render.h"

/* ---- The object renderers ----
 * Entered from the loop; the renderers of this folder (a test may put others
 * in their place). An empty entry keeps the renderer's contract on
 * current_record and writes nothing (see loop_objects.cpp). */
struct render_object_hooks {
    /* Every table record (begin, cell, end, pre-table); moves past what it renders. */
    STATUS (*table)(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel);
    STATUS (*layout)(xml_properties_info* ctx, WORD nestingLevel);
    STATUS (*layer)(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel);
    STATUS (*doclink)(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel, DWORD a, DWORD b);
    STATUS (*field)(xml_properties_info* ctx, WORD nestedDatatype);
    STATUS (*graphic)(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel);
    STATUS (*hotspot)(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel);
    STATUS (*keyword)(xml_properties_info* ctx, DWORD a, DWORD b, DWORD c);
    STATUS (*passthru_html)(xml_properties_info* ctx, WORD nestedDatatype);
    STATUS (*add_scripting_functions)(xml_properties_info* ctx, NOTEHANDLE note);
};
render_object_hooks& RenderObjectHooks();

STATUS ProcessXMLTable(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel);
STATUS ProcessXMLLayout(xml_properties_info* ctx, WORD nestingLevel);
STATUS ProcessXMLLayer(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel);
STATUS ProcessXMLDoclink(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel, DWORD a, DWORD b);
STATUS ProcessXMLField(xml_properties_info* ctx, WORD nestedDatatype);
STATUS ProcessXMLGraphic(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel);
STATUS ProcessXMLHotspot(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel);
STATUS ProcessXMLKeyword(xml_properties_info* ctx, DWORD a, DWORD b, DWORD c);
STATUS ProcessXMLPassthruHTML(xml_properties_info* ctx, WORD nestedDatatype);
STATUS AddScriptingFunctionsToNote(xml_properties_info* ctx, NOTEHANDLE note);
/* The table renderer (the table entry of the hooks). */
STATUS RenderXMLTable(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel);

/* ---- The loop ----
 * The renderer's main function: the page preparation (PrepareXMLStream,
 * page.h), then the record loop and the end of the stream. */
STATUS ProcessXMLStream(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel, int mode);

/* The record loop from current_record through last_record, then the end of
 * the stream. status: what the preparation left (a non-zero status runs no
 * step and takes the error end). A nested call returns 0 at the record its
 * caller looks at next; only a full page (263) comes back as an error. */
STATUS ProcessXMLRecords(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel, int mode,
                         STATUS status);

/* The end of the stream: the error end (status not 0: release, return it) or
 * the normal end (closing tags, the open table, the final hand-over, the
 * release; returns 0). */
STATUS FinishXMLStream(xml_properties_info* ctx, WORD nestingLevel, int mode, STATUS status);

/* A database or note handle whose document markers in pass-through text
 * may switch the note the rendering reads (the exports register theirs);
 * markers naming other handles stay comments. At most eight. */
void RegisterRenderMarkerHandle(xml_properties_info* ctx, DWORD handle);

/* The chunk engine's render stage: the records it collected for the chunk
 * rendered into the chunk's render context (chunk/services.h). */
STATUS RenderChunkRecords(chunkproc_info* state);

/* ---- Portions the loop writes (also used by the table renderer) ---- */
/* The markup before a table with StandardFontTags (a break or an alignment
 * division); firstParagraphOfCell: the loop's switch. */
STATUS WriteBeforeTable(xml_properties_info* ctx, DWORD firstParagraphOfCell);
/* A horizontal rule at current_record. */
STATUS WriteHorizontalRule(xml_properties_info* ctx);

#endif
