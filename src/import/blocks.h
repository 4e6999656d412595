/* Paragraph definitions of the body walk: parsing a property text into a
 * change, new ids, emitting and reusing definitions, and the paragraph
 * beginning of block elements. */
#ifndef TOLVO_IMPORT_BLOCKS_H
#define TOLVO_IMPORT_BLOCKS_H

#include <string>
#include <string_view>

#include "records/paragraphs.h"
#include "import/import.h"

bool IsRecord(const record_storage* r, WORD signature);
/* The property text over the walk's definition into a change (flag words
 * preset: 134 inside tables, third word 4); the parser's status. */
STATUS ParseImportParagraph(chunkproc_info* state, HTMLImportContext* context, const char* text,
                            paragraph_change* change);
/* The item's last id raised by one. */
WORD NextParagraphId(chunkproc_info* state);
/* The change applied to a 92-byte definition, which keeps its signature and
 * length (the context's last few results are reused). */
void ApplyParagraphChange(HTMLImportContext* context, BYTE* definition, const paragraph_change& change);
void SetDefinitionId(BYTE* definition, WORD id);
/* A definition `ahead` of where the walk goes on (a table's cells and the
 * paragraph after it, written before their content is walked) is found by
 * its id only: an equal paragraph met before it must not refer to it. */
STATUS EmitDefinition(HTMLImportContext* context, const BYTE* definition, bool ahead = false);
/* The definition, now behind where the walk goes on, found by its content. */
void RememberDefinitionContent(HTMLImportContext* context, record_storage* definition);
/* An earlier definition of the list equal to this one, or null. */
const record_storage* FindEqualDefinition(HTMLImportContext* context, const BYTE* definition);
/* A definition the walk emitted with that id, or null. */
const record_storage* FindDefinitionById(HTMLImportContext* context, WORD id);
/* A property text made from the inputs `key` names (its first byte marks
 * the maker: 'P' a block's, 'L' a list's), or null; kept with the walk's
 * definitions once they exist. Keeping may fail silently. */
const std::string* FindParagraphText(HTMLImportContext* context, std::string_view key);
void KeepParagraphText(HTMLImportContext* context, std::string_view key, const std::string& text);
/* Frees the index of the walk's definitions. */
void ReleaseDefinitionIndex(HTMLImportContext* context);
/* CDPARAGRAPH (when asked and not already at the insertion point) and the
 * reference to id, which becomes the current one. */
STATUS EmitParagraphStart(HTMLImportContext* context, WORD id, bool paragraph);
/* A new paragraph of the definition (an equal earlier one reused), which
 * becomes the walk's template: CDPARAGRAPH unless at one (before the
 * definition, or after it as a list item has it), the definition, its
 * reference and an empty text. Its id. */
WORD EmitParagraphWithDefinition(chunkproc_info* state, HTMLImportContext* context, const BYTE* definition,
                                 bool paragraph_first);
/* The same for the walk's definition changed by a property text. */
WORD BeginParagraphFromText(chunkproc_info* state, HTMLImportContext* context, const char* text);
/* The default definition (1 inch left margin) as the walk's template. */
void ResetImportTemplate(HTMLImportContext* context);
/* The definition of a table cell's own first paragraph when the insertion
 * point is still that paragraph's empty text (the cell's definition,
 * reference and empty text as the table was laid out), else null. */
record_storage* UntouchedCellParagraph(HTMLImportContext* context);
/* That paragraph takes the id: the definition (null when one of that id
 * exists) is emitted after the cell's own, which no reference names any
 * more; the insertion point is left after the cell's reference. The new
 * definition's record in *made. */
STATUS TakeCellParagraph(HTMLImportContext* context, record_storage* cell, WORD id, const BYTE* definition,
                         record_storage** made);
/* div, p, pre, blockquote and center: a paragraph unless the element gets
 * none, with a definition reused when an equal one exists. */
STATUS BeginBlockParagraph(chunkproc_info* state, HTMLImportContext* context, Node* node);

/* The end of a div, p or pre: a paragraph for the content that follows
 * when the next element makes none (a p's goes back to the first definition). */
STATUS EndBlockParagraph(chunkproc_info* state, HTMLImportContext* context, Node* node);
/* A block's CSS font size in points (0 when it gives none). */
BYTE BlockPointSize(HTMLImportContext* context, const char* value, BYTE current);

#endif
