/* The import's own clean-up passes over the parsed tree, run after the
 * library's in a fixed order by the loaders. */
#ifndef TOLVO_IMPORT_PASSES_H
#define TOLVO_IMPORT_PASSES_H

#include "import/tree.h"

/* Removes attribute-less "div" wrappers whose first child is a "p". */
void NestedDivP(Node* node);
/* Replaces thead, tbody and tfoot by their rows. */
void CleanTGROUP(Node* node);
/* NestedDivP, then CleanTGROUP, in one walk: the one's changes never bear
 * on what the other finds. */
void NestedDivPAndTGROUP(Node* node);
/* Removes trailing line breaks and empty wrappers of cells, list items and the body. */
void StripTrailingBR(Lexer* lexer, Node* node);
/* Fits "rowspan" values to the rows present. */
void CleanRowSpan(Lexer* lexer, Node* node);
/* Replaces "form" and "input" elements of one sibling list by their children. */
void CleanFormAndInput(Lexer* lexer, Node* node);
/* The import's part of the clean-up of presentational markup: "-moz" style
 * declarations cut, like spans joined in pairs, a single blank moved into a
 * preceding span or font. */
void CleanTree(Lexer* lexer, Node* node);
Node* CleanNode(Lexer* lexer, Node* node);
int MergeSpans(Lexer* lexer, Node* node, Node** result);
int SpaceAfterSpan(Lexer* lexer, Node* node, Node** result);
/* Cuts "-moz" declarations from a style value in place. */
void StripMozDeclarations(char* value);

#endif
