/* Nodes, attributes and the lexer's text buffer of the parsed tree. Every walk
 * here is iterative: a tree may be as deep as the depth cap allows. */
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/status.h"
#include "import/tree.h"
#include "import/styleprops.h"

namespace {

/* Per thread: a tree is built, changed and walked by one import on one
 * thread, and imports on other threads leave this one's memos alone. */
thread_local unsigned long long tree_changes = 0;

void Changed() { ++tree_changes; }

char* CopyText(const char* text) {
    if (!text) return nullptr;
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

void FreeAttributes(AttVal* attribute) {
    while (attribute) {
        AttVal* next = attribute->next;
        FreeAttribute(attribute);
        attribute = next;
    }
}

void FreeOne(Node* node) {
    FreeAttributes(node->attributes);
    FreeStyleProps(node->styleprops);
    FreeNodeStyleCache(node->style_cache);
    if (node->pooled) return;
    std::free(node->element);
    delete node;
}

const size_t kArenaChunk = HTML_ARENA_CHUNK;

/* The chunks kept between parses: the heap would hand a whole freed arena
 * back to the system, and the next parse would fault every page in again.
 * None are kept under the address sanitizer, which then sees every reuse. */
#if defined(__SANITIZE_ADDRESS__)
#define TOLVO_TREE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVO_TREE_ASAN 1
#endif
#endif
#ifdef TOLVO_TREE_ASAN
const size_t kKeptChunks = 0;
/* Every block of the tree's arena apart, so that the sanitizer checks its bounds. */
const size_t kBlockApartAbove = 0;
#else
const size_t kKeptChunks = 512; /* 32 MiB */
const size_t kBlockApartAbove = kArenaChunk / 4;
#endif

struct kept_chunks {
    std::mutex mutex;
    void* chunks[kKeptChunks ? kKeptChunks : 1] = {};
    size_t count = 0;
    ~kept_chunks() {
        while (count) std::free(chunks[--count]);
    }
};
kept_chunks kept;

}  // namespace

void* TakeArenaChunk() {
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.count) return kept.chunks[--kept.count];
    }
    return std::malloc(kArenaChunk);
}

void GiveArenaChunk(void* chunk) {
    if (!chunk) return;
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.count < kKeptChunks) {
            kept.chunks[kept.count++] = chunk;
            return;
        }
    }
    std::free(chunk);
}

/* Bump allocation from chunks linked through their first word; nothing is
 * given back before the whole arena goes. Long names have chunks of their own
 * (under the address sanitizer every block has). */
struct tree_arena {
    char* chunks = nullptr;
    char* long_names = nullptr;
    char* at = nullptr;
    char* end = nullptr;
};

namespace {

char* LinkChunk(char** list, char* chunk) {
    if (!chunk) return nullptr;
    *reinterpret_cast<char**>(chunk) = *list;
    *list = chunk;
    return chunk;
}

/* 8-byte aligned; null without memory. */
void* ArenaAlloc(Lexer* lexer, size_t size) {
    if (!lexer || size > (size_t)-1 / 2) return nullptr;
    tree_arena* arena = lexer->arena;
    if (!arena) {
        arena = new (std::nothrow) tree_arena();
        if (!arena) return nullptr;
        lexer->arena = arena;
    }
    if (size > kBlockApartAbove) {
        /* A long name: a chunk of its own, the current one kept. */
        char* chunk = LinkChunk(&arena->long_names, static_cast<char*>(std::malloc(sizeof(char*) + size)));
        return chunk ? chunk + sizeof(char*) : nullptr;
    }
    size = (size + 7) & ~(size_t)7;
    if ((size_t)(arena->end - arena->at) < size) {
        char* chunk = LinkChunk(&arena->chunks, static_cast<char*>(TakeArenaChunk()));
        if (!chunk) return nullptr;
        arena->at = chunk + sizeof(char*);
        arena->end = chunk + kArenaChunk;
    }
    void* block = arena->at;
    arena->at += size;
    return block;
}

void FreeArena(tree_arena* arena) {
    if (!arena) return;
    while (arena->chunks) {
        char* next = *reinterpret_cast<char**>(arena->chunks);
        GiveArenaChunk(arena->chunks);
        arena->chunks = next;
    }
    while (arena->long_names) {
        char* next = *reinterpret_cast<char**>(arena->long_names);
        std::free(arena->long_names);
        arena->long_names = next;
    }
    delete arena;
}

}  // namespace

Node* NewPooledNode(Lexer* lexer) {
    void* memory = ArenaAlloc(lexer, sizeof(Node));
    if (!memory) return nullptr;
    Node* node = new (memory) Node();
    node->type = TextNode;
    node->pooled = 1;
    return node;
}

AttVal* NewPooledAttribute(Lexer* lexer) {
    void* memory = ArenaAlloc(lexer, sizeof(AttVal));
    if (!memory) return nullptr;
    AttVal* attribute = new (memory) AttVal();
    attribute->pooled = 1;
    return attribute;
}

char* PooledText(Lexer* lexer, const char* text, size_t length) {
    char* copy = static_cast<char*>(ArenaAlloc(lexer, length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

unsigned long long TreeChanges() { return tree_changes; }

Node* NewNode() {
    Node* node = new (std::nothrow) Node();
    if (node) node->type = TextNode;
    return node;
}

AttVal* NewAttribute() {
    return new (std::nothrow) AttVal();
}

void FreeAttribute(AttVal* attribute) {
    if (!attribute) return;
    std::free(attribute->value);
    if (attribute->pooled) return;
    std::free(attribute->attribute);
    delete attribute;
}

void FreeNode(Node* node) {
    /* Frees the list from node on: each subtree is taken apart leaf first by
     * walking down, freeing nodes whose children are gone. */
    while (node) {
        Node* next = node->next;
        Node* current = node;
        while (current) {
            if (current->content) {
                Node* child = current->content;
                current->content = child->next;
                child->next = nullptr;
                child->parent = current;
                current = child;
                continue;
            }
            Node* up = (current == node) ? nullptr : current->parent;
            FreeOne(current);
            current = up;
        }
        node = next;
    }
}

BOOL AddAttribute(Node* node, const char* name, const char* value) {
    Changed();
    if (!node || !name) return FALSE;
    AttVal* attribute = NewAttribute();
    if (!attribute) return FALSE;
    attribute->delim = '"';
    attribute->attribute = CopyText(name);
    attribute->value = CopyText(value);
    if (!attribute->attribute || (value && !attribute->value)) {
        FreeAttribute(attribute);
        return FALSE;
    }
    AttVal** slot = &node->attributes;
    while (*slot) slot = &(*slot)->next;
    *slot = attribute;
    return TRUE;
}

void AddClass(Node* node, const char* classname) {
    Changed();
    if (!node || !classname) return;
    AttVal* attribute = GetAttrByName(node, "class");
    if (!attribute || !attribute->value) {
        if (attribute) RemoveAttribute(node, attribute);
        AddAttribute(node, "class", classname);
        return;
    }
    size_t old_length = std::strlen(attribute->value);
    size_t add = std::strlen(classname);
    char* joined = static_cast<char*>(std::malloc(old_length + add + 2));
    if (!joined) return;
    std::memcpy(joined, attribute->value, old_length);
    joined[old_length] = ' ';
    std::memcpy(joined + old_length + 1, classname, add + 1);
    std::free(attribute->value);
    attribute->value = joined;
}

AttVal* GetAttrByName(Node* node, const char* name) {
    if (!node || !name) return nullptr;
    for (AttVal* attribute = node->attributes; attribute; attribute = attribute->next)
        if (attribute->attribute && std::strcmp(attribute->attribute, name) == 0) return attribute;
    return nullptr;
}

void RemoveAttribute(Node* node, AttVal* attribute) {
    Changed();
    if (!node || !attribute) return;
    for (AttVal** slot = &node->attributes; *slot; slot = &(*slot)->next) {
        if (*slot == attribute) {
            *slot = attribute->next;
            FreeAttribute(attribute);
            return;
        }
    }
}

void InsertNodeAtEnd(Node* parent, Node* node) {
    Changed();
    node->parent = parent;
    node->prev = parent->last;
    node->next = nullptr;
    if (parent->last)
        parent->last->next = node;
    else
        parent->content = node;
    parent->last = node;
}

void InsertNodeAfterElement(Node* element, Node* node) {
    Changed();
    Node* parent = element->parent;
    node->parent = parent;
    if (parent && parent->last == element) parent->last = node;
    node->next = element->next;
    if (element->next) element->next->prev = node;
    element->next = node;
    node->prev = element;
}

void RemoveNode(Node* node) {
    Changed();
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
    if (node->parent) {
        if (node->parent->content == node) node->parent->content = node->next;
        if (node->parent->last == node) node->parent->last = node->prev;
    }
    node->parent = node->prev = node->next = nullptr;
}

Node* DiscardElement(Node* node) {
    Changed();
    if (!node) return nullptr;
    Node* next = node->next;
    RemoveNode(node);
    FreeNode(node);
    return next;
}

Node* DiscardElementRaisingChildren(Node* node) {
    Changed();
    if (!node) return nullptr;
    Node* first = node->content;
    if (!first) return DiscardElement(node);
    Node* parent = node->parent;
    Node* last = node->last;
    for (Node* child = first; child; child = child->next) child->parent = parent;
    first->prev = node->prev;
    last->next = node->next;
    if (node->prev)
        node->prev->next = first;
    else if (parent)
        parent->content = first;
    if (node->next)
        node->next->prev = last;
    else if (parent)
        parent->last = last;
    node->content = node->last = nullptr;
    node->next = nullptr;
    FreeNode(node);
    return first;
}

void DiscardChildren(Node* element) {
    Changed();
    if (!element) return;
    while (element->content) DiscardElement(element->content);
}

int CheckNodeIntegrity(Node* node) {
    struct {
        void Visit(Node*) {}
        void Down(Node*) {}
        void Up(Node*) {}
    } nothing;
    return WalkCheckingLinks(node, nothing);
}

Node* FindHTML(Node* root) {
    if (!root) return nullptr;
    for (Node* node = root->content; node; node = node->next)
        if (node->tag == tag_html) return node;
    return nullptr;
}

namespace {
Node* FindInHtml(Node* root, const tag_row* row) {
    Node* html = FindHTML(root);
    if (!html) return nullptr;
    for (Node* node = html->content; node; node = node->next)
        if (node->tag == row) return node;
    return nullptr;
}
}  // namespace

Node* FindHead(Node* root) {
    return FindInHtml(root, tag_head);
}

Node* FindHEAD(Node* root) {
    return FindInHtml(root, tag_head);
}

Node* FindBody(Node* root) {
    return FindInHtml(root, tag_body);
}

Node* FindDocType(Node* root) {
    if (!root) return nullptr;
    for (Node* node = root->content; node; node = node->next)
        if (node->type == DocTypeTag) return node;
    return nullptr;
}

int IsWord2000(Node* root) {
    Node* html = FindHTML(root);
    return html && GetAttrByName(html, "xmlns:o") ? 1 : 0;
}

Lexer* NewLexer(html_input* in) {
    Lexer* lexer = new (std::nothrow) Lexer();
    if (lexer) lexer->in = in;
    return lexer;
}

void FreeLexer(Lexer* lexer) {
    if (!lexer) return;
    std::free(lexer->lexbuf);
    FreeArena(lexer->arena);
    delete lexer;
}

STATUS AddBytesToLexer(Lexer* lexer, const char* bytes, DWORD length) {
    if (!lexer) return kBadArgument;
    if (length == 0) return kOK;
    if (length > 0xFFFFFFFFu - lexer->lexsize) return kNoMemory;
    DWORD needed = lexer->lexsize + length;
    if (needed > lexer->lexlength) {
        DWORD grown = lexer->lexlength < 8192 ? 8192 : lexer->lexlength;
        while (grown < needed) grown = grown > 0x7FFFFFFFu ? 0xFFFFFFFFu : grown * 2;
        char* bigger = static_cast<char*>(std::realloc(lexer->lexbuf, grown));
        if (!bigger) return kNoMemory;
        lexer->lexbuf = bigger;
        lexer->lexlength = grown;
    }
    std::memcpy(lexer->lexbuf + lexer->lexsize, bytes, length);
    lexer->lexsize = needed;
    return kOK;
}
