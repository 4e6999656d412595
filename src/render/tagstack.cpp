/* The tag stack: the closing tags of the elements still open, pushed when
 * an element opens and popped, with their text written, when a structure
 * ends, so that markup stays nested however the records interleave. */
#include <string.h>
#include <strings.h>

#include <new>

#include "render/render_internal.h"
#include "base/heap.h"

namespace {

using tagbits::kKnownCount;
using tagbits::kKnownTags;
using tagbits::Same;
using tagbits::TagBit;

bool Equal(const char* a, const char* b) { return b && Same(a, b); }

/* The bit of a node whose tag is none of the known ones: open_below then
 * tells whether a walk can find such a tag at all. */
constexpr DWORD kOtherTag = DWORD(1) << 31;

constexpr bool EachKnownTagIsItsCandidate() {
    for (size_t i = 0; i < kKnownCount; i++)
        if (tagbits::Candidate(kKnownTags[i]) != int(i)) return false;
    return true;
}
static_assert(EachKnownTagIsItsCandidate(), "every known tag is found by its letters");

/* A node's tag is the tag whose bit (0 for none) is `bit`. */
bool IsTag(const xmlstack_node* n, const char* tag, DWORD bit) {
    return bit ? n->bit == bit : n->bit == kOtherTag && Same(n->tag, tag);
}

/* The bit of a node's tag among the known ones, 0 for none. */
DWORD KnownBit(const xmlstack_node* n) { return n->bit == kOtherTag ? 0 : n->bit; }

bool OnStack(const xml_properties_info* ctx, const char* tag, DWORD bit) {
    const xmlstack_node* top = ctx->tag_stack;
    if (!top) return false;
    if (bit) return (top->open_below & bit) != 0;
    if (!(top->open_below & kOtherTag)) return false;
    for (const xmlstack_node* n = top; n; n = n->next)
        if (n->bit == kOtherTag && Same(n->tag, tag)) return true;
    return false;
}

bool OnStack(const xml_properties_info* ctx, const char* tag) { return OnStack(ctx, tag, TagBit(tag)); }

/* Tags the structural guards ask about, with their bits worked out once. */
template <size_t N>
struct TagSet {
    const char* tags[N];
    DWORD bits;
};
template <typename... T>
constexpr TagSet<sizeof...(T)> Tags(T... tags) {
    return {{tags...}, (TagBit(tags) | ...)};
}
constexpr auto kCells = Tags("</td>", "</th>");
constexpr auto kRow = Tags("</tr>");
constexpr auto kTable = Tags("</table>");
constexpr auto kRowOrTable = Tags("</tr>", "</table>");
constexpr auto kInCell = Tags("</td>", "</th>", "</tr>", "</table>");
constexpr auto kBlocks = Tags("</li>", "</div>", "</p>");
constexpr auto kListBlocks = Tags("</li>", "</ul>", "</ol>", "</div>", "</p>");
constexpr auto kLineEnds = Tags("</table>", "</tr>", "</body>", "</ul>", "</ol>", "</div>", "</p>");

/* The structural guards compare without regard to case; they ask of known
 * tags, which match by their bits, and only a tag without one (another
 * tag, or one in capitals) is compared as text. `bit` is the tag's own. */
template <size_t N>
bool IsOneOf(const char* tag, DWORD bit, const TagSet<N>& set) {
    if (bit) return (set.bits & bit) != 0;
    for (const char* t : set.tags)
        if (strcasecmp(tag, t) == 0) return true;
    return false;
}

template <size_t N>
bool OnStackNoCase(const xml_properties_info* ctx, const TagSet<N>& set) {
    const xmlstack_node* top = ctx->tag_stack;
    if (!top) return false;
    if (top->open_below & set.bits) return true;
    if (!(top->open_below & kOtherTag)) return false;
    for (const xmlstack_node* n = top; n; n = n->next)
        if (n->bit == kOtherTag && IsOneOf(n->tag, 0, set)) return true;
    return false;
}

/* Closing tags that end a line under AddNewlines. */
bool EndsLine(const xmlstack_node* n) { return IsOneOf(n->tag, KnownBit(n), kLineEnds); }

/* A rendering pushes and pops a node or more a run: popped nodes wait on
 * the context's spare list for the next push rather than going back to the heap. */
xmlstack_node* TakeNode(xml_properties_info* ctx) {
    if (xmlstack_node* node = ctx->spare_tags) {
        ctx->spare_tags = node->next;
        return node;
    }
    return new (kCounted) xmlstack_node;
}

void GiveNode(xml_properties_info* ctx, xmlstack_node* node) {
    node->next = ctx->spare_tags;
    ctx->spare_tags = node;
}

}  // namespace

void PushXMLStackBit(xml_properties_info* ctx, const char* tag, DWORD id, DWORD bit) {
    if (!ctx || !tag) return;
    xmlstack_node* node = TakeNode(ctx);
    if (!node) return;
    size_t n = strnlen(tag, XMLSTACK_TAG_SIZE - 1);
    memcpy(node->tag, tag, n);
    node->tag[n] = '\0';
    node->id = id;
    node->next = ctx->tag_stack;
    node->bit = bit ? bit : kOtherTag;
    node->open_below = node->bit | (node->next ? node->next->open_below : 0);
    ctx->tag_stack = node;
}

DWORD XMLStackTagBit(const char* tag) { return tag ? TagBit(tag) : 0; }

BOOL TagBitsOnXMLStack(const xml_properties_info* ctx, DWORD bits) {
    return ctx && ctx->tag_stack && (ctx->tag_stack->open_below & bits) != 0;
}

BOOL TagOnXMLStack(const xml_properties_info* ctx, const char* tag, DWORD topOnly) {
    if (!ctx || !tag || !ctx->tag_stack) return FALSE;
    if (topOnly) return Equal(ctx->tag_stack->tag, tag);
    return OnStack(ctx, tag);
}

DWORD TagOnXMLStackWithID(const xml_properties_info* ctx, const char* tag, DWORD topOnly) {
    if (!ctx || !tag || !ctx->tag_stack) return 0;
    if (topOnly) return Equal(ctx->tag_stack->tag, tag) ? ctx->tag_stack->id : 0;
    if (!OnStack(ctx, tag)) return 0;
    for (const xmlstack_node* n = ctx->tag_stack; n; n = n->next)
        if (Equal(n->tag, tag) && n->id) return n->id;
    return 0;
}

BOOL TagOnXMLStackBeforeBit(const xml_properties_info* ctx, const char* tag, DWORD bit, const char* stop1,
                            const char* stop2, const char* stop3) {
    if (!ctx || !tag) return FALSE;
    if (!OnStack(ctx, tag, bit)) return FALSE;
    for (const xmlstack_node* n = ctx->tag_stack; n; n = n->next) {
        if (IsTag(n, tag, bit)) return TRUE;
        if (Equal(n->tag, stop1) || Equal(n->tag, stop2) || Equal(n->tag, stop3)) return FALSE;
    }
    return FALSE;
}

BOOL PopXMLStackBit(xml_properties_info* ctx, const char* tag, DWORD bit, DWORD write, DWORD require, char* out,
                    size_t size, DWORD stopBefore, DWORD tableGuard, DWORD listGuard, STATUS* status) {
    if (status) *status = kOK;
    if (!ctx || !ctx->tag_stack) return FALSE;
    if (require && tag && !OnStack(ctx, tag, bit)) return FALSE;
    if (tableGuard && tag) {
        if (IsOneOf(tag, bit, kCells) && !OnStackNoCase(ctx, kRowOrTable)) return FALSE;
        if (IsOneOf(tag, bit, kRow) && !OnStackNoCase(ctx, kTable)) return FALSE;
        if (IsOneOf(tag, bit, kBlocks) && !OnStackNoCase(ctx, kInCell)) return FALSE;
    }
    if (listGuard && tag && IsOneOf(tag, bit, kListBlocks)) {
        for (const xmlstack_node* n = ctx->tag_stack; n; n = n->next) {
            /* two known tags are alike in any case only when they are the same */
            if (bit && n->bit != kOtherTag ? n->bit == bit : strcasecmp(n->tag, tag) == 0) break;
            if (IsOneOf(n->tag, KnownBit(n), kInCell)) return FALSE;
        }
    }
    const bool newlines = ctx->render_flags_1 & (RF1_ADD_NEWLINES_CRLF | RF1_ADD_NEWLINES_NL);
    BOOL popped = FALSE;
    while (ctx->tag_stack) {
        if (stopBefore && tag && IsTag(ctx->tag_stack, tag, bit)) break;
        xmlstack_node* node = ctx->tag_stack;
        ctx->tag_stack = node->next;
        if (write) {
            bool fitted;
            if (out) {
                size_t used = strnlen(out, size);
                size_t n = strlen(node->tag);
                fitted = used + n < size;
                if (fitted) memcpy(out + used, node->tag, n + 1);
            } else {
                fitted = PageAppend(ctx, node->tag) == kOK &&
                         (!newlines || !EndsLine(node) || PageAppend(ctx, "\r\n") == kOK);
            }
            if (!fitted && status) *status = kNoMemory;
        }
        const bool last = !tag || IsTag(node, tag, bit);
        GiveNode(ctx, node);
        popped = TRUE;
        if (last) break;
    }
    return popped;
}

void PopXMLStackToPointToBuffer(xml_properties_info* ctx, const xmlstack_node* node, char* out, size_t size) {
    if (!ctx) return;
    while (ctx->tag_stack && ctx->tag_stack != node) {
        xmlstack_node* top = ctx->tag_stack;
        ctx->tag_stack = top->next;
        if (out) {
            size_t used = strnlen(out, size);
            size_t n = strlen(top->tag);
            if (used + n < size) memcpy(out + used, top->tag, n + 1);
        }
        GiveNode(ctx, top);
    }
}

void FreeXMLStack(xml_properties_info* ctx) {
    if (!ctx) return;
    PopXMLStackToPointToBuffer(ctx, nullptr, nullptr, 0);
    while (xmlstack_node* node = ctx->spare_tags) {
        ctx->spare_tags = node->next;
        delete node;
    }
}
