/* Prints a parsed subtree as markup through the import's output sink. */
#ifndef TOLVO_IMPORT_PRINTER_H
#define TOLVO_IMPORT_PRINTER_H

#include "import/stream.h"
#include "import/tree.h"

/* Prints node and its subtree (mode and indentation as the settings ask);
 * the output's status tells a spill that failed. */
void PPrintXMLTree(html_output* output, DWORD mode, DWORD indent, Lexer* lexer, Node* node);

#endif
