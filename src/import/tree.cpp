/* Nodes, attributes and the lexer's text buffer of the parsed tree. Every walk
 * here is iterative: a tree may be as deep as the depth cap allows. */
#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "base/heap.h"
#include "base/sanitizer.h"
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

/* A pooled block is no longer used: its arena chunk goes back once it
 * holds none in use. */
void GivePooled(const void* block, size_t size);

/* Gives the pooled blocks of a list being freed; null when the list goes
 * with its lexer's arena, which takes them all at once. */
class PooledGiver;
void GiveTo(PooledGiver* giver, const void* block, size_t size);

void FreeAttributes(AttVal* attribute, PooledGiver* giver) {
    while (attribute) {
        AttVal* next = attribute->next;
        if (attribute->pooled) {
            std::free(attribute->value);
            if (giver) {
                if (attribute->attribute)
                    GiveTo(giver, attribute->attribute, TOLVO_ADDRESS_SANITIZER ? std::strlen(attribute->attribute) + 1 : 0);
                GiveTo(giver, attribute, sizeof(AttVal));
            }
        } else {
            FreeAttribute(attribute);
        }
        attribute = next;
    }
}

void FreeOne(Node* node, PooledGiver* giver) {
    FreeAttributes(node->attributes, giver);
    FreeNodeStyleCache(node->style_cache);
    if (node->pooled) {
        if (!giver) return;
        if (node->element) GiveTo(giver, node->element, TOLVO_ADDRESS_SANITIZER ? std::strlen(node->element) + 1 : 0);
        GiveTo(giver, node, sizeof(Node));
        return;
    }
    std::free(node->element);
    delete node;
}

/* The chunks kept between parses: the heap would hand a whole freed arena
 * back to the system, and the next parse would fault every page in again.
 * None are kept under the address sanitizer, which then sees every reuse. */
#if TOLVO_ADDRESS_SANITIZER
const size_t kKeptSmall = 0;
const size_t kKeptLarge = 0;
const size_t kLentLarge = 0;
const size_t kWarmLarge = 0;
/* Every block of the tree's arena apart, so that the sanitizer checks its bounds. */
const size_t kBlockApartAbove = 0;
#else
/* A few small chunks are held with their pages (512 KiB, enough for the
 * two arenas of a small page); the rest go back to the heap, where the
 * import's record list takes them again. Large chunks keep their mapping
 * but give their pages back at once (MADV_DONTNEED). The library's document
 * is dropped in the middle of an import, and its memory held would add to
 * the walk's peak; a later parse faults a large chunk in as one huge page. */
const size_t kKeptSmall = 8;
const size_t kKeptLarge = 12;
const size_t kLentLarge = 244; /* 512 MiB of address space in all */
const size_t kWarmLarge = HTML_ARENA_WARM;
const size_t kBlockApartAbove = HTML_ARENA_CHUNK / 4;
#endif
/* Lent chunks no parse has needed for this long are unmapped when the next
 * parse comes: the address space of one large import is not held for good. */
const std::chrono::seconds kLentUnneededFor(60);

struct kept_chunks {
    std::mutex mutex;
    void* small[kKeptSmall ? kKeptSmall : 1] = {};
    size_t small_count = 0;
    /* Those from kKeptLarge on are lent. */
    void* large[kKeptLarge + kLentLarge ? kKeptLarge + kLentLarge : 1] = {};
    size_t large_count = 0;
    /* Large chunks with their pages, handed from the library's document to the tree. */
    void* warm[kWarmLarge ? kWarmLarge : 1] = {};
    size_t warm_count = 0;
    std::chrono::steady_clock::time_point lent_needed;
    ~kept_chunks();
};
kept_chunks kept;

/* A large chunk on its own mapping, aligned to its size so that the system
 * can back it with one huge page (a single fault instead of one per page).
 * Under the address sanitizer a heap block, whose bounds it checks. */
void* MapLargeChunk() {
#if TOLVO_ADDRESS_SANITIZER
    return std::malloc(HTML_ARENA_LARGE_CHUNK);
#else
    const size_t span = 2 * HTML_ARENA_LARGE_CHUNK;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    uintptr_t at = (start + HTML_ARENA_LARGE_CHUNK - 1) & ~(uintptr_t)(HTML_ARENA_LARGE_CHUNK - 1);
    size_t head = at - start;
    size_t tail = span - head - HTML_ARENA_LARGE_CHUNK;
    if (head) munmap(mapped, head);
    if (tail) munmap(reinterpret_cast<char*>(at) + HTML_ARENA_LARGE_CHUNK, tail);
    /* Only a hint: without huge pages the chunk faults in page by page. */
    madvise(reinterpret_cast<void*>(at), HTML_ARENA_LARGE_CHUNK, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(at);
#endif
}

void UnmapLargeChunk(void* chunk) {
#if TOLVO_ADDRESS_SANITIZER
    std::free(chunk);
#else
    munmap(chunk, HTML_ARENA_LARGE_CHUNK);
#endif
}

kept_chunks::~kept_chunks() {
    while (small_count) std::free(small[--small_count]);
    while (large_count) UnmapLargeChunk(large[--large_count]);
    while (warm_count) UnmapLargeChunk(warm[--warm_count]);
}

}  // namespace

void* TakeArenaChunk(size_t held, size_t* size) {
    const bool large = held >= HTML_ARENA_LARGE_AFTER;
    *size = large ? HTML_ARENA_LARGE_CHUNK : HTML_ARENA_CHUNK;
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.large_count > kKeptLarge) {
            const auto now = std::chrono::steady_clock::now();
            if (large) {
                kept.lent_needed = now;
            } else if (now - kept.lent_needed > kLentUnneededFor) {
                while (kept.large_count > kKeptLarge) UnmapLargeChunk(kept.large[--kept.large_count]);
            }
        }
        if (large && kept.warm_count) return kept.warm[--kept.warm_count];
        if (large && kept.large_count) return kept.large[--kept.large_count];
        if (!large && kept.small_count) return kept.small[--kept.small_count];
    }
    return large ? MapLargeChunk() : std::malloc(HTML_ARENA_CHUNK);
}

void GiveArenaChunk(void* chunk, size_t size, bool keep_pages) {
    if (!chunk) return;
    const bool large = size == HTML_ARENA_LARGE_CHUNK;
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (large && keep_pages && kept.warm_count < kWarmLarge) {
            kept.warm[kept.warm_count++] = chunk;
            return;
        }
        if (large && kept.large_count < kKeptLarge + kLentLarge) {
#if !TOLVO_ADDRESS_SANITIZER
            if (madvise(chunk, HTML_ARENA_LARGE_CHUNK, MADV_DONTNEED) != 0) {
                munmap(chunk, HTML_ARENA_LARGE_CHUNK);
                return;
            }
            if (kept.large_count >= kKeptLarge) kept.lent_needed = std::chrono::steady_clock::now();
#endif
            kept.large[kept.large_count++] = chunk;
            return;
        }
        if (!large && kept.small_count < kKeptSmall) {
            kept.small[kept.small_count++] = chunk;
            return;
        }
    }
    if (large)
        UnmapLargeChunk(chunk);
    else
        std::free(chunk);
}

void CoolArenaChunks() {
    void* warm[kWarmLarge ? kWarmLarge : 1];
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        for (; kept.warm_count; ++count) warm[count] = kept.warm[--kept.warm_count];
    }
    for (size_t i = 0; i < count; ++i) GiveArenaChunk(warm[i], HTML_ARENA_LARGE_CHUNK);
}

/* Bump allocation from chunks; long names have chunks of their own (under
 * the address sanitizer every block has), linked through their first word.
 * Each chunk counts its blocks in use: the tree is freed as the walk passes
 * it, and a chunk whose blocks are all freed goes back at once. */
struct tree_arena {
    struct chunk {
        char* start;
        size_t size;
        size_t live;
        bool given_back;
    };
    std::vector<chunk> chunks;
    std::vector<size_t> by_address; /* indexes of chunks, by start */
    char* long_names = nullptr;
    char* at = nullptr;
    char* end = nullptr;
    size_t held = 0;
};

namespace {

char* LinkChunk(char** list, char* chunk) {
    if (!chunk) return nullptr;
    *reinterpret_cast<char**>(chunk) = *list;
    *list = chunk;
    return chunk;
}

/* The arenas of the parsed trees alive, for the blocks freed with their
 * nodes (which name no arena). */
struct arena_registry {
    std::mutex mutex;
    std::vector<tree_arena*> arenas;
};
arena_registry& Arenas() {
    static arena_registry* registry = new arena_registry(); /* outlives every tree */
    return *registry;
}

void GiveChunkBack(tree_arena* arena, tree_arena::chunk& chunk) {
    chunk.given_back = true;
    if (arena->at >= chunk.start && arena->at <= chunk.start + chunk.size) arena->at = arena->end = nullptr;
    GiveArenaChunk(chunk.start, chunk.size);
}

/* 8-byte aligned; null without memory. */
void* ArenaAllocSlow(Lexer* lexer, size_t size) {
    if (!lexer || size > (size_t)-1 / 2) return nullptr;
    tree_arena* arena = lexer->arena;
    if (!arena) {
        arena = new (kCounted) tree_arena();
        if (!arena) return nullptr;
        try {
            std::lock_guard<std::mutex> lock(Arenas().mutex);
            Arenas().arenas.push_back(arena);
        } catch (const std::bad_alloc&) {
            delete arena;
            return nullptr;
        }
        lexer->arena = arena;
    }
    if (size > kBlockApartAbove) {
        /* A long name: a chunk of its own, the current one kept. */
        char* chunk = LinkChunk(&arena->long_names, static_cast<char*>(std::malloc(sizeof(char*) + size)));
        return chunk ? chunk + sizeof(char*) : nullptr;
    }
    size = (size + 7) & ~(size_t)7;
    if ((size_t)(arena->end - arena->at) < size || !arena->at) {
        size_t chunk_size = 0;
        char* chunk = static_cast<char*>(TakeArenaChunk(arena->held, &chunk_size));
        if (!chunk) return nullptr;
        /* Other threads' frees read the lists. */
        std::lock_guard<std::mutex> lock(Arenas().mutex);
        try {
            if (arena->chunks.size() == arena->chunks.capacity()) {
                arena->chunks.reserve(2 * arena->chunks.size() + 16);
                arena->by_address.reserve(arena->chunks.capacity());
            }
        } catch (const std::bad_alloc&) {
            GiveArenaChunk(chunk, chunk_size);
            return nullptr;
        }
        arena->chunks.push_back({chunk, chunk_size, 0, false});
        const size_t index = arena->chunks.size() - 1;
        auto place = arena->by_address.end();
        while (place != arena->by_address.begin() && arena->chunks[*(place - 1)].start > chunk) --place;
        arena->by_address.insert(place, index);
        arena->held += chunk_size;
        arena->at = chunk;
        arena->end = chunk + chunk_size;
    }
    void* block = arena->at;
    arena->at += size;
    ++arena->chunks.back().live;
    return block;
}

/* ArenaAllocSlow with its common case inline (every node and name of a
 * parse comes here): a small block with room left in the current chunk. */
inline void* ArenaAlloc(Lexer* lexer, size_t size) {
    tree_arena* arena = lexer ? lexer->arena : nullptr;
    if (arena && size <= kBlockApartAbove && arena->at) {
        const size_t rounded = (size + 7) & ~(size_t)7;
        if ((size_t)(arena->end - arena->at) >= rounded) {
            void* block = arena->at;
            arena->at += rounded;
            ++arena->chunks.back().live;
            return block;
        }
    }
    return ArenaAllocSlow(lexer, size);
}

/* Takes the registry's lock once for a whole list, and tries the chunk of
 * the last block first: a list's blocks mostly lie in one. */
class PooledGiver {
public:
    void Give(const void* block, size_t size) {
        /* Every block lies apart and goes with the arena: a freed one stays unreadable. */
        TOLVO_POISON(block, size);
        const char* at = static_cast<const char*>(block);
        if (!lock_.owns_lock()) lock_.lock();
        if (last_ && at >= last_->start && at < last_->start + last_->size && !last_->given_back && last_->live) {
            Release(last_arena_, *last_);
            return;
        }
        for (tree_arena* arena : Arenas().arenas) {
            const std::vector<size_t>& order = arena->by_address;
            if (order.empty()) continue;
            auto after = std::upper_bound(order.begin(), order.end(), at, [arena](const char* p, size_t index) {
                return p < arena->chunks[index].start;
            });
            if (after == order.begin()) continue;
            tree_arena::chunk& chunk = arena->chunks[*(after - 1)];
            if (at >= chunk.start + chunk.size || chunk.given_back || !chunk.live) continue;
            last_arena_ = arena;
            last_ = &chunk;
            Release(arena, chunk);
            return;
        }
    }

private:
    void Release(tree_arena* arena, tree_arena::chunk& chunk) {
        if (--chunk.live) return;
        GiveChunkBack(arena, chunk);
        last_ = nullptr;
    }

    /* Held until the list is freed: the chunk lists stay as they are. */
    std::unique_lock<std::mutex> lock_{Arenas().mutex, std::defer_lock};
    tree_arena* last_arena_ = nullptr;
    tree_arena::chunk* last_ = nullptr;
};

void GiveTo(PooledGiver* giver, const void* block, size_t size) { giver->Give(block, size); }

void GivePooled(const void* block, size_t size) { PooledGiver().Give(block, size); }

void FreeArena(tree_arena* arena) {
    if (!arena) return;
    {
        /* Out of the registry before its chunks can be had by another arena. */
        std::lock_guard<std::mutex> lock(Arenas().mutex);
        auto listed = std::find(Arenas().arenas.begin(), Arenas().arenas.end(), arena);
        if (listed != Arenas().arenas.end()) Arenas().arenas.erase(listed);
    }
    for (tree_arena::chunk& chunk : arena->chunks)
        if (!chunk.given_back) GiveArenaChunk(chunk.start, chunk.size);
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
    Node* node = new (kCounted) Node();
    if (node) node->type = TextNode;
    return node;
}

AttVal* NewAttribute() {
    return new (kCounted) AttVal();
}

void FreeAttribute(AttVal* attribute) {
    if (!attribute) return;
    std::free(attribute->value);
    if (attribute->pooled) {
        if (attribute->attribute)
            GivePooled(attribute->attribute, TOLVO_ADDRESS_SANITIZER ? std::strlen(attribute->attribute) + 1 : 0);
        GivePooled(attribute, sizeof(AttVal));
        return;
    }
    std::free(attribute->attribute);
    delete attribute;
}

namespace {

/* Frees the list from node on: each subtree is taken apart leaf first by
 * walking down, freeing nodes whose children are gone. */
void FreeList(Node* node, bool arena_going) {
    PooledGiver giver;
    PooledGiver* give = arena_going ? nullptr : &giver;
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
            FreeOne(current, give);
            current = up;
        }
        node = next;
    }
}

}  // namespace

void FreeNode(Node* node) { FreeList(node, false); }

void FreeTreeAndLexer(Node* root, Lexer* lexer) {
    FreeList(root, lexer != nullptr);
    FreeLexer(lexer);
}

void FreeSiblingsBeforePrevious(Node* node) {
    Node* keep = node ? node->prev : nullptr;
    Node* cut = keep ? keep->prev : nullptr;
    if (!cut) return;
    Node* first = cut;
    if (node->parent)
        first = node->parent->content;
    else
        while (first->prev) first = first->prev;
    cut->next = nullptr;
    keep->prev = nullptr;
    if (node->parent) node->parent->content = keep;
    FreeNode(first);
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
    Lexer* lexer = new (kCounted) Lexer();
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
