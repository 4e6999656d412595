/* The page side of the render loop: the scripting functions a page carries,
 * list nesting margins, shared paragraph-style texts, the CSS preload, the
 * entry of ProcessXMLStream with its page preparation, the preparation scan
 * with the paragraph-style block, the page head and body open, and the CSS
 * declarations of one paragraph definition. */
#ifndef TOLVO_RENDER_PAGE_H
#define TOLVO_RENDER_PAGE_H

#include <stddef.h>

#include <vadav/types.h>

#include "render/render.h"
#include "render/render_internal.h"

/* ---- Scripting functions ----
 * Writes at the write position the tab style and the script functions the
 * page uses (its feature switches) and, with forms, the onload handler.
 * 0, or 263 when the page could not take them. */
STATUS AddScriptingFunctions(xml_properties_info* ctx, DWORD inHead);

/* ---- List nesting, shared styles, CSS preload ----
 * The margins of a list whose paragraph is indented deeper than the list
 * paragraph before it, written at the write position (inside a "<ul style=\""
 * opener there, or as a style attribute of its own). style: the style text
 * already built for the list element, or null. 0, or 1028 when there is no
 * reference, no definition before it, or it is no list paragraph. */
STATUS HandleSpecialListNesting(xml_properties_info* ctx, record_storage* reference, const char* style);
/* The one kept copy of a paragraph-style text; "" when the store is full or
 * the copy fails. */
const char* FindSharedPabdef(xml_properties_info* ctx, const char* text);
/* Releases the kept paragraph-style texts and what list nesting learnt of
 * the chain. */
void ReleaseSharedPabdefs(xml_properties_info* ctx);
/* The named paragraph styles from current_record on become CSS rules of the
 * context's "other" list. 0. */
STATUS PreLoadCSSFromXMLStream(xml_properties_info* ctx);

/* ---- Entry of ProcessXMLStream ----
 * Steps before the record loop: debug trace, page position, the top-level
 * preparation (character sets, unique id, CSS preload), a table continued
 * from the last call, the final flush of mode 2, the plain-text rendering,
 * the preparation scan and page head (top level of HTML and XHTML) and the
 * page check. *ended is set when the call ends here (mode 2, plain text, a
 * failure); the working status is returned either way. */
STATUS PrepareXMLStream(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel, WORD mode,
                        BOOL* ended);
/* How a call with a non-zero working status ends: border texts and shared
 * style texts released, class tables emptied, the item's current note
 * cleared when it is the item's own. Returns status. */
STATUS EndXMLStreamWithStatus(xml_properties_info* ctx, STATUS status);
/* The plain-text rendering of the range (any nesting level). 0. */
STATUS RenderPlainTextRange(xml_properties_info* ctx);
/* The unique name of the rendered note for the files it writes. */
void CalculateUniqueID(xml_properties_info* ctx);

/* ---- Preparation scan and paragraph-style block ----
 * The three scans of the range and the style element with the paragraph
 * classes. 0, or a failed flush's status. */
STATUS WritePreparationScan(xml_properties_info* ctx);
/* The style element after the scan: the AddStyleSheetInfo= text and the
 * paragraph classes, or nothing (the opener the scan wrote at start taken
 * back). 0, or a failed flush's status. */
STATUS WriteParagraphStyleBlock(xml_properties_info* ctx, page_mark start, bool opener);
/* Releases the border class texts and empties both class tables. */
void ClearRenderClassTables(xml_properties_info* ctx);

/* ---- Page head and body open ----
 * Base font, links, scripts, "</head>", body start, style mappings of the
 * text fonts, closing tags owed and the loop's table state. 0, or 257 when
 * a font markup cannot be built. */
STATUS WritePageHead(xml_properties_info* ctx);

/* ---- Paragraph class declarations ----
 * The declarations of one paragraph definition (record bytes, host form,
 * header included) appended to out. listImage: the scan's switch that a
 * class has written a list image. */
void BuildPabClassText(xml_properties_info* ctx, const BYTE* record, DWORD length, bounded_text& out,
                       DWORD* listImage);

/* ---- The chunk rendering driver's steps ----
 * The page prologue: XML declaration, DOCTYPE, html element, generator
 * comment and head (left open). */
STATUS WritePagePrologue(xml_properties_info* ctx, OrvekRTChunk* chunk, const char* subDefinition);
/* The thread map of the collection being exported, when asked for. */
STATUS WriteThreadMap(xml_properties_info* ctx);

/* One entry of a collection as the thread map reads it. */
struct render_thread_entry {
    DWORD flags; /* 0x1: a single document */
    BOOL has_title;
    char title[RENDER_TEXT_256];
    UNID unid;
    WORD level; /* response level, 0 for a top-level document */
};

/* ---- What the page side needs of higher floors ----
 * Filled by WireFilter; unset entries leave the feature out. */
struct render_page_hooks {
    /* Loads the style sheet of the named file resource of the chunk's
     * database into the context's CSS rule store (UseStyleSheet=). */
    STATUS (*load_style_sheet)(xml_properties_info* ctx, const char* resourceName);
    /* The attachment writers: a directory made once, a file written from data. */
    STATUS (*make_directory)(const char* path);
    STATUS (*write_graphic_file)(const char* path, const BYTE* data, DWORD length);
    /* The collection's entries in order: entry index (from 0) into *entry;
     * false past the last. */
    BOOL (*collection_entry)(OrvekCollection* collection, DWORD index, render_thread_entry* entry);
};
render_page_hooks& RenderPageHooks();

#endif
