/* The tag stack: the closing tags of the elements still open, pushed when
 * an element opens and popped, with their text written, when a structure
 * ends, so that markup stays nested however the records interleave. */
#include <string.h>
#include <strings.h>

#include <initializer_list>
#include <new>

#include "render/render_internal.h"
#include "base/heap.h"

namespace {

bool Equal(const char* a, const char* b) { return b && strcmp(a, b) == 0; }

/* The common closing tags, each with its bit in open_below, in order of
 * their first letter; a tag not among them (or in another case) has none
 * and is looked for by walking. */
constexpr const char* kKnownTags[] = {"</a>",    "</abbr>", "</b>",    "</body>",  "</button>", "</div>",
                                  "</em>",   "</font>", "</i>",    "</li>",    "</ol>",     "</p>",
                                  "</s>",    "</span>", "</strike>", "</strong>", "</sub>",  "</sup>",
                                  "</table>", "</td>",  "</th>",   "</tr>",    "</u>",      "</ul>"};
constexpr size_t kKnownCount = sizeof kKnownTags / sizeof kKnownTags[0];
static_assert(kKnownCount <= 32, "one bit per known tag");

/* The one known tag a closing tag can be, by its first two letters (and a
 * third where two share them), or -1; asked for every push and most
 * questions, so answered without a search. */
constexpr int Candidate(const char* tag) {
    const char a = tag[2], b = tag[3];
    switch (a) {
        case 'a': return b == '>' ? 0 : b == 'b' ? 1 : -1;
        case 'b': return b == '>' ? 2 : b == 'o' ? 3 : b == 'u' ? 4 : -1;
        case 'd': return 5;
        case 'e': return 6;
        case 'f': return 7;
        case 'i': return 8;
        case 'l': return 9;
        case 'o': return 10;
        case 'p': return 11;
        case 's':
            switch (b) {
                case '>': return 12;
                case 'p': return 13;
                case 't': return tag[4] != 'r' ? -1 : tag[5] == 'i' ? 14 : 15;
                case 'u': return tag[4] == 'b' ? 16 : 17;
                default: return -1;
            }
        case 't': return b == 'a' ? 18 : b == 'd' ? 19 : b == 'h' ? 20 : b == 'r' ? 21 : -1;
        case 'u': return b == '>' ? 22 : b == 'l' ? 23 : -1;
        default: return -1;
    }
}

constexpr bool EachKnownTagIsItsCandidate() {
    for (size_t i = 0; i < kKnownCount; i++)
        if (Candidate(kKnownTags[i]) != int(i)) return false;
    return true;
}
static_assert(EachKnownTagIsItsCandidate(), "every known tag is found by its letters");

DWORD TagBit(const char* tag) {
    if (tag[0] != '<' || tag[1] != '/' || !tag[2]) return 0;
    const int i = Candidate(tag);
    if (i < 0) return 0;
    /* compared in line: the tags are a few bytes, and a library call per
     * question cost more than the comparison */
    const char* a = kKnownTags[i] + 2;
    const char* b = tag + 2;
    while (*a && *a == *b) a++, b++;
    return *a == *b ? DWORD(1) << i : 0;
}

bool OnStack(const xml_properties_info* ctx, const char* tag) {
    if (!ctx->tag_stack) return false;
    if (const DWORD bit = TagBit(tag)) return (ctx->tag_stack->open_below & bit) != 0;
    for (const xmlstack_node* n = ctx->tag_stack; n; n = n->next)
        if (Equal(n->tag, tag)) return true;
    return false;
}

/* The bits of known tags among tags. */
DWORD BitsOf(std::initializer_list<const char*> tags) {
    DWORD bits = 0;
    for (const char* t : tags) bits |= TagBit(t);
    return bits;
}

/* The structural guards compare without regard to case; they ask of known
 * tags, which match by their bits, and only a tag without one (another
 * tag, or one in capitals) is compared as text. */
bool IsOneOf(const char* tag, std::initializer_list<const char*> tags) {
    if (const DWORD bit = TagBit(tag)) return (BitsOf(tags) & bit) != 0;
    for (const char* t : tags)
        if (strcasecmp(tag, t) == 0) return true;
    return false;
}

bool OnStackNoCase(const xml_properties_info* ctx, std::initializer_list<const char*> tags) {
    if (!ctx->tag_stack) return false;
    if (ctx->tag_stack->open_below & BitsOf(tags)) return true;
    for (const xmlstack_node* n = ctx->tag_stack; n; n = n->next)
        if (!TagBit(n->tag) && IsOneOf(n->tag, tags)) return true;
    return false;
}

/* Closing tags that end a line under AddNewlines. */
bool EndsLine(const char* tag) {
    return IsOneOf(tag, {"</table>", "</tr>", "</body>", "</ul>", "</ol>", "</div>", "</p>"});
}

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

void PushXMLStackWithID(xml_properties_info* ctx, const char* tag, DWORD id) {
    if (!ctx || !tag) return;
    xmlstack_node* node = TakeNode(ctx);
    if (!node) return;
    size_t n = strnlen(tag, XMLSTACK_TAG_SIZE - 1);
    memcpy(node->tag, tag, n);
    node->tag[n] = '\0';
    node->id = id;
    node->next = ctx->tag_stack;
    node->open_below = TagBit(node->tag) | (node->next ? node->next->open_below : 0);
    ctx->tag_stack = node;
}

void PushXMLStack(xml_properties_info* ctx, const char* tag) { PushXMLStackWithID(ctx, tag, 0); }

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

BOOL TagOnXMLStackBefore(const xml_properties_info* ctx, const char* tag, const char* stop1,
                         const char* stop2, const char* stop3) {
    if (!ctx || !tag || !OnStack(ctx, tag)) return FALSE;
    for (const xmlstack_node* n = ctx->tag_stack; n; n = n->next) {
        if (Equal(n->tag, tag)) return TRUE;
        if (Equal(n->tag, stop1) || Equal(n->tag, stop2) || Equal(n->tag, stop3)) return FALSE;
    }
    return FALSE;
}

BOOL TagOnXMLStackBeforeTag(const xml_properties_info* ctx, const char* tag, const char* stop1,
                            const char* stop2) {
    return TagOnXMLStackBefore(ctx, tag, stop1, stop2, nullptr);
}

BOOL PopXMLStackToBuffer(xml_properties_info* ctx, const char* tag, DWORD write, DWORD require, char* out,
                         size_t size, DWORD stopBefore, DWORD tableGuard, DWORD listGuard, STATUS* status) {
    if (status) *status = kOK;
    if (!ctx || !ctx->tag_stack) return FALSE;
    if (require && tag && !OnStack(ctx, tag)) return FALSE;
    if (tableGuard && tag) {
        if (IsOneOf(tag, {"</td>", "</th>"}) && !OnStackNoCase(ctx, {"</tr>", "</table>"})) return FALSE;
        if (IsOneOf(tag, {"</tr>"}) && !OnStackNoCase(ctx, {"</table>"})) return FALSE;
        if (IsOneOf(tag, {"</li>", "</div>", "</p>"}) &&
            !OnStackNoCase(ctx, {"</td>", "</th>", "</tr>", "</table>"}))
            return FALSE;
    }
    if (listGuard && tag && IsOneOf(tag, {"</li>", "</ul>", "</ol>", "</div>", "</p>"})) {
        for (const xmlstack_node* n = ctx->tag_stack; n; n = n->next) {
            if (strcasecmp(n->tag, tag) == 0) break;
            if (IsOneOf(n->tag, {"</td>", "</th>", "</tr>", "</table>"})) return FALSE;
        }
    }
    const bool newlines = ctx->render_flags_1 & (RF1_ADD_NEWLINES_CRLF | RF1_ADD_NEWLINES_NL);
    BOOL popped = FALSE;
    while (ctx->tag_stack) {
        if (stopBefore && tag && Equal(ctx->tag_stack->tag, tag)) break;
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
                         (!newlines || !EndsLine(node->tag) || PageAppend(ctx, "\r\n") == kOK);
            }
            if (!fitted && status) *status = kNoMemory;
        }
        const bool last = !tag || Equal(node->tag, tag);
        GiveNode(ctx, node);
        popped = TRUE;
        if (last) break;
    }
    return popped;
}

BOOL PopXMLStack(xml_properties_info* ctx, const char* tag, DWORD write, DWORD require, DWORD stopBefore,
                 DWORD tableGuard, DWORD listGuard, STATUS* status) {
    return PopXMLStackToBuffer(ctx, tag, write, require, nullptr, 0, stopBefore, tableGuard, listGuard,
                               status);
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
