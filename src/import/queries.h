/* Read-only queries over the parsed tree: first element of a kind, texts
 * below a node, ancestors, attributes and a few shape tests, and the two
 * pre-checks of a freshly parsed document. None changes the tree or copies
 * text; results live as long as the tree. */
#ifndef TOLVO_IMPORT_QUERIES_H
#define TOLVO_IMPORT_QUERIES_H

#include "import/tree.h"

struct _HTMLImportContext;

Node* FindFirstTag(Node* node, const tag_row* tag, WORD depth, BOOL depth_first);
Node* FindTextBelow(Node* node, Node* after, DWORD offset);
Node* FindNonBlankTextBelow(Lexer* lexer, Node* node, Node* after, DWORD offset);
Node* FirstNonBlankTextNodeMatchingString(Lexer* lexer, Node* node, Node* after, const char* text, BOOL prefix);
Node* EnclosingTag(Node* node, const char* name);
Node* FindAncestorTag(Node* node, const char* first, const char* second);
WORD CountAncestorTags(Node* node, const char* first, const char* second);
Node* FindTagRecursively(Node* node, const char* first, const char* second, Node* after, DWORD* seen);
Node* FindTagWithAttributeValue(_HTMLImportContext* context, Node* node, const char* tag, const char* attribute,
                                const char* value, BOOL contains);
AttVal* FindAttr(Node* node, const char* name);
const char* FindAttrValuePtr(Node* node, const char* name);
const char* FindAttrValueIncludingParentsPtr(Node* node, const char* name, const char* first_tag,
                                             const char* second_tag);
int OnlyAttributesAreVals(Node* node, const char* name1, const char* value1, const char* name2,
                          const char* value2, const char* name3, const char* value3, BOOL allow_other_count);
int OnlyAttributeIsVal(Node* node, const char* name, const char* value, int no_attributes);
int OnlyAttributeIs(Node* node, const char* name, int no_attributes);
int IsSectionContainerDiv(Node* node);

/* 1 when some node of the list from node lies inside more than limit
 * tables (0 means 8). */
int IncludesDeepNestedTable(Node* node, WORD limit, WORD depth);
/* 1 when an img of the list from first, or below it, has an http: or https: source. */
int IncludesRemoteImages(Node* first);
/* CheckNodeIntegrity of a parsed tree, with both of the above (depth 0)
 * for the list from its body, or for the root without one, in the same
 * walk; the answers are set when the tree is whole (1). */
int CheckParsedTree(Node* root, WORD limit, int* deep_tables, int* remote_images);

#endif
