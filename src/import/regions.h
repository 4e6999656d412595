/* Sections, layers and links of the body walk: the renderer's section markup
 * read back as collapsible sections, positioned divisions as layers, and a
 * elements as anchors, internal links, doclinks, file hotspots and URL links. */
#ifndef TOLVO_IMPORT_REGIONS_H
#define TOLVO_IMPORT_REGIONS_H

#include "import/import.h"

/* ---- Sections (sections.cpp). ---- */

/* Buffer sizes of IsSectionDiv's texts. */
#define SECTION_AUTHOR_SIZE 64
#define SECTION_TITLE_SIZE 100
#define SECTION_DATE_SIZE 64

/* 1 when node is a section division (or a table the header table of one).
 * Every output may be null; texts are filled only as far as the form found
 * gives them. */
int IsSectionDiv(HTMLImportContext* context, Node* node, char* author, char* title, char* date, DWORD* title_font,
                 DWORD* bar_colour, WORD* colour_flags);
/* A section header ("sctnh-": its children skipped) or container ("sctnc")
 * class: true when the block's start handling ends here. */
bool SectionClassEndsStart(HTMLImportContext* context, Node* block);
/* The section begun for a div when it is one: 0 no section, 1 a section,
 * 2 a section whose author cell leaves the div no paragraph of its own. */
int BeginSection(chunkproc_info* state, HTMLImportContext* context, Node* div);
/* The end of a section's div: true when it closed one (the div then gets no
 * other end handling). */
bool EndSection(chunkproc_info* state, HTMLImportContext* context, Node* div);

/* ---- Layers (layers.cpp). ---- */

/* Room of a layer's property text; pairs that do not fit are left out. */
#define LAYER_PROPERTIES_MAX 2047

/* 1 when the node's z-index is other than 999 (absent counts as 999) or it
 * has a position, left, top, bottom or right; rules: the rule stores too. */
int HasLayerElements(HTMLImportContext* context, Node* node, int rules);
/* The layer records of a div; GenerateLayer's status, 263 without memory. */
STATUS ImportHTMLLayer(chunkproc_info* state, HTMLImportContext* context, Node* div, WORD depth);
/* The layer step of a div's start: true when it made the div a layer or an
 * ordinary hidden container (the start handling then ends). */
bool BeginLayer(chunkproc_info* state, HTMLImportContext* context, Node* div, WORD depth);

/* ---- Links (links.cpp, doclinks.cpp, linkfiles.cpp, imageview.cpp). ---- */

/* One a element: a named anchor and the start of its link; the flags left in
 * the context tell the walk what to do with its children and end tag. */
STATUS ImportHTMLHotspot(chunkproc_info* state, HTMLImportContext* context, Node* a, WORD level);
/* The a start of the walk: while a link is open only a name-only anchor is
 * imported. */
void BeginLink(chunkproc_info* state, HTMLImportContext* context, Node* a, WORD depth);

/* Image-view documents (imageview.cpp): one chosen for deletion, deleted
 * after a clean write of the records, or released without deleting. */
void ChooseNoteForDeletion(HTMLImportContext* context, NOTEID id);
void DeleteChosenNotes(HTMLImportContext* context, chunkproc_info* state);
void ReleaseChosenNotes(HTMLImportContext* context);

#endif
