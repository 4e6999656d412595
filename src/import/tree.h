/* The parsed HTML tree the import works on: nodes, attributes (their
 * elements' rows are the tag table's, session/html_tags.h), and the lexer that owns the one
 * text buffer holding every text node's bytes. The parser adapter fills it
 * from HTML Tidy's tree; everything after parsing reads only this tree. */
#ifndef TOLVO_IMPORT_TREE_H
#define TOLVO_IMPORT_TREE_H

#include <cstddef>

#include <vadav/types.h>

#include "session/html_tags.h"

struct StyleProp;
struct html_input;

/* Deepest element nesting the import accepts; every walk is bounded by it. */
#define HTML_MAX_DEPTH 1000u

/* Node kinds. */
enum html_node_type : DWORD {
    RootNode = 0,
    DocTypeTag = 1,
    CommentTag = 2,
    ProcInsTag = 3,
    TextNode = 4,
    StartTag = 5,
    EndTag = 6,
    StartEndTag = 7,
    CDATATag = 8,
    SectionTag = 9,
    AspTag = 10,
    JsteTag = 11,
    PhpTag = 12
};

/* One attribute, in document order. */
struct _attr {
    _attr* next;
    const void* dict; /* the attribute-table row of the name, or null */
    void* asp;
    void* php;
    int delim; /* the quote character; 34 for attributes the import adds */
    int pooled; /* it and its name lie in the lexer's arena; the value never does */
    char* attribute;
    char* value; /* null for an attribute written without a value */
};
typedef _attr AttVal;

struct _node {
    _node* parent;
    _node* prev;
    _node* next;
    _node* content;
    _node* last;
    _attr* attributes;
    char* element; /* null for text and other non-element nodes */
    DWORD start;
    DWORD end;
    DWORD type;
    /* Flags of 0 or 1 in bytes: a large page's tree holds a node per element and text. */
    BYTE closed;
    BYTE implicit;
    BYTE linebreak;
    BYTE pooled; /* it and its element name lie in the lexer's arena */
    const tag_row* was;
    const tag_row* tag;
    struct node_style_cache* style_cache; /* the style lookups' memo, built on first lookup */
};
typedef _node Node;

struct tree_arena;

/* One lexer per parsed document: the text buffer and this document's counts. */
struct html_lexer {
    html_input* in;
    char* lexbuf;
    DWORD lexsize;   /* bytes used */
    DWORD lexlength; /* bytes allocated */
    DWORD warnings;
    DWORD errors;
    DWORD waswhite;
    DWORD insertspace;
    tree_arena* arena; /* the parsed tree's nodes, attributes and names */
};
typedef html_lexer Lexer;

/* ---- Nodes and attributes (C++ heap; null without memory). ---- */
Node* NewNode();
AttVal* NewAttribute();
/* Frees the node with its attributes, subtree and every following sibling. */
void FreeNode(Node* node);
void FreeAttribute(AttVal* attribute);
/* FreeNode of the import's whole tree, then FreeLexer: the pooled blocks go
 * with the lexer's arena in one step. */
void FreeTreeAndLexer(Node* root, Lexer* lexer);
/* The parsed tree's nodes, attributes (without their values) and names, from
 * the lexer's arena: FreeNode and the functions below leave their memory to
 * FreeLexer, which must come after the tree's FreeNode. Null without memory. */
Node* NewPooledNode(Lexer* lexer);
AttVal* NewPooledAttribute(Lexer* lexer);
/* length bytes and a NUL. */
char* PooledText(Lexer* lexer, const char* text, size_t length);

/* Chunks of the parse's arenas (the parser library's and the tree's): an
 * arena whose chunks hold `held` bytes gets one of HTML_ARENA_CHUNK bytes,
 * and from HTML_ARENA_LARGE_AFTER on one of HTML_ARENA_LARGE_CHUNK bytes,
 * which the system may back with a huge page. Its size goes to *size and
 * back with it. The last ones given back are kept, up to a bound for the
 * process, for the next parse, whose pages are then present already. Null
 * without memory. */
#define HTML_ARENA_CHUNK (64u * 1024u)
#define HTML_ARENA_LARGE_CHUNK (2u * 1024u * 1024u)
#define HTML_ARENA_LARGE_AFTER (2u * 1024u * 1024u)
void* TakeArenaChunk(size_t held, size_t* size);
/* keep_pages: a large chunk the tree copy has passed, which the tree being
 * built takes next; up to HTML_ARENA_WARM of them keep their pages (taken
 * before any other) until CoolArenaChunks, instead of being faulted in again. */
#define HTML_ARENA_WARM 4u
void GiveArenaChunk(void* chunk, size_t size, bool keep_pages = false);
/* Gives back the pages of the large chunks kept with theirs. */
void CoolArenaChunks();

/* 0 without memory. */
BOOL AddAttribute(Node* node, const char* name, const char* value);
void AddClass(Node* node, const char* classname);
AttVal* GetAttrByName(Node* node, const char* name);
void RemoveAttribute(Node* node, AttVal* attribute);
void InsertNodeAtEnd(Node* parent, Node* node);
void InsertNodeAfterElement(Node* element, Node* node);
/* Unlinks a node from its parent and siblings. */
void RemoveNode(Node* node);
/* Unlinks and frees the node with its subtree; its former following sibling. */
Node* DiscardElement(Node* node);
/* The node's children take its place; its former first child, or its
 * following sibling when it had none. */
Node* DiscardElementRaisingChildren(Node* node);
void DiscardChildren(Node* element);
/* Frees the siblings before the node's previous one (the walk is past
 * them), their pooled memory going back as whole chunks of it are free.
 * Not counted as a change: no lookup reads further back than a node's
 * previous sibling, and the memos of the nodes after them stay true. */
void FreeSiblingsBeforePrevious(Node* node);

/* Counts every change the functions above make to any tree of this thread
 * (links and attributes), so memos built from a tree can tell they are stale. */
unsigned long long TreeChanges();
/* Frees a node's style memo (null is fine). */
void FreeNodeStyleCache(struct node_style_cache* cache);

/* 1 when every link of the node's subtree agrees with its partner. */
int CheckNodeIntegrity(Node* node);

/* CheckNodeIntegrity's walk, showing each node of the subtree in document
 * order to visitor.Visit(n) once its links are checked, and telling
 * visitor.Down(n) and visitor.Up(n) as the walk enters and leaves the
 * children of n; 0 at the first wrong link. */
template <class Visitor>
int WalkCheckingLinks(Node* node, Visitor& visitor) {
    if (!node) return 1;
    /* The top node's own place among its parent's children. */
    if (node->parent) {
        bool found = false;
        for (Node* child = node->parent->content; child; child = child->next)
            if (child == node) {
                found = true;
                break;
            }
        if (!found) return 0;
    }
    for (Node* current = node;;) {
        if (current->prev && current->prev->next != current) return 0;
        if (current->next && current->next->prev != current) return 0;
        if (current->parent) {
            if (!current->prev && current->parent->content != current) return 0;
            if (!current->next && current->parent->last != current) return 0;
        }
        visitor.Visit(current);
        if (current->content) {
            if (current->content->parent != current || current->content->prev || !current->last) return 0;
            visitor.Down(current);
            current = current->content;
            continue;
        }
        if (current->last) return 0;
        while (current != node && !current->next) {
            current = current->parent;
            visitor.Up(current);
        }
        if (current == node) break;
        if (current->next->parent != current->parent) return 0;
        current = current->next;
    }
    return 1;
}

Node* FindHTML(Node* root);
Node* FindHead(Node* root);
Node* FindHEAD(Node* root);
Node* FindBody(Node* root);
Node* FindDocType(Node* root);
/* 1 when the html element carries "xmlns:o". */
int IsWord2000(Node* root);

/* Element test: a start or start-end tag. */
inline bool IsElement(const Node* node) {
    return node && (node->type == StartTag || node->type == StartEndTag);
}

/* ---- The lexer and its text buffer. ---- */
Lexer* NewLexer(html_input* in);
void FreeLexer(Lexer* lexer);
/* Appends bytes; 263 when the buffer cannot grow (size checked, 32-bit). */
STATUS AddBytesToLexer(Lexer* lexer, const char* bytes, DWORD length);

#endif
