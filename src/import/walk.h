/* The conversion's walks over the parsed tree: the head walk, the body walk
 * with its tag handlers, and the text runs they share. */
#ifndef TOLVO_IMPORT_WALK_H
#define TOLVO_IMPORT_WALK_H

#include <string>

#include "import/import.h"

/* Installs the head and body walks in ImportWalks(). */
void InstallImportWalks();

/* A style sheet the chunk carries, into the rule store; the status 0. */
void LoadChunkStyleSheet(chunkproc_info* state, HTMLImportContext* context);
void RecurseOnParsedHTMLHead(chunkproc_info* state, HTMLImportContext* context, Node* node, WORD level);
void RecurseOnParsedHTML(chunkproc_info* state, HTMLImportContext* context, Node* first, WORD depth);

/* One text node as text records in its font (with BEGIN, CDCOLOR and END
 * around a coloured run); the status of the last record call, 0 when
 * nothing was written. */
STATUS ImportHTMLText(chunkproc_info* state, HTMLImportContext* context, Node* text);
/* Text of the parsed page (a link's text, an href) as the text runs write
 * it: in LMBCS from a page read as UTF-8. */
std::string ImportTextAsLMBCS(HTMLImportContext* context, const char* bytes, size_t length);

/* ---- Anchors (anchors.cpp). ---- */

/* The "#x" targets of the document's in-page links, kept in the context for
 * the walk; released at its end (or by the context's release). */
void GatherInPageTargets(HTMLImportContext* context, Node* first);
void ReleaseInPageTargets(HTMLImportContext* context);
/* An anchor record of the name and an empty text after it. */
STATUS WriteNamedAnchor(chunkproc_info* state, HTMLImportContext* context, const std::string& name);
/* The element's id as an anchor when an in-page link names it and no anchor
 * of that name was written: a table's before its start handling
 * (before_content), any other element's after it; 0 when none is due. */
STATUS WriteIdAnchor(chunkproc_info* state, HTMLImportContext* context, Node* node, bool before_content);

/* The UNID text (33 bytes) of the document an in-page link names: the
 * note being written, given its identity now when it has none yet. */
void InPageLinkDocument(chunkproc_info* state, char* unid);

/* ---- Helpers of the walk (walk_util.cpp). ---- */

/* The element's name is one of the names (case ignored). */
bool IsNamed(const Node* node, const char* name);
/* The item's text-record template (8 bytes), or null. */
BYTE* TextTemplate(chunkproc_info* state);
/* The template's FONTID. */
FONTID TemplateFont(chunkproc_info* state);
void SetTemplateFont(chunkproc_info* state, FONTID font);
/* The paragraph record and its reference with the current id. */
STATUS WriteParagraphBreak(chunkproc_info* state, HTMLImportContext* context);
/* A text record holding one NUL (a line break) or nothing, in the template font. */
STATUS WriteLineBreak(chunkproc_info* state, HTMLImportContext* context);
STATUS WriteEmptyText(chunkproc_info* state, HTMLImportContext* context);

#endif
