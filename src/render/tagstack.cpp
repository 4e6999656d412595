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
const char* const kKnownTags[] = {"</a>",    "</abbr>", "</b>",    "</body>",  "</button>", "</div>",
                                  "</em>",   "</font>", "</i>",    "</li>",    "</ol>",     "</p>",
                                  "</s>",    "</span>", "</strike>", "</strong>", "</sub>",  "</sup>",
                                  "</table>", "</td>",  "</th>",   "</tr>",    "</u>",      "</ul>"};
constexpr size_t kKnownCount = sizeof kKnownTags / sizeof kKnownTags[0];
static_assert(kKnownCount <= 32, "one bit per known tag");

/* Where each first letter's tags begin in kKnownTags, and where they end. */
struct LetterRanges {
    BYTE from[27] = {};
    LetterRanges() {
        size_t i = 0;
        for (int letter = 0; letter < 26; letter++) {
            from[letter] = BYTE(i);
            while (i < kKnownCount && kKnownTags[i][2] == 'a' + letter) i++;
        }
        from[26] = BYTE(i);
    }
};

DWORD TagBit(const char* tag) {
    static const LetterRanges ranges;
    if (tag[0] != '<' || tag[1] != '/' || tag[2] < 'a' || tag[2] > 'z') return 0;
    const int letter = tag[2] - 'a';
    /* compared in line: the tags are a few bytes, and a library call per
     * question cost more than the comparison */
    for (size_t i = ranges.from[letter]; i < ranges.from[letter + 1]; i++) {
        const char* a = kKnownTags[i] + 3;
        const char* b = tag + 3;
        while (*a && *a == *b) a++, b++;
        if (*a == *b) return DWORD(1) << i;
    }
    return 0;
}

bool OnStack(const xml_properties_info* ctx, const char* tag) {
    if (!ctx->tag_stack) return false;
    if (const DWORD bit = TagBit(tag)) return (ctx->tag_stack->open_below & bit) != 0;
    for (const xmlstack_node* n = ctx->tag_stack; n; n = n->next)
        if (Equal(n->tag, tag)) return true;
    return false;
}

/* The structural guards compare without regard to case. */
bool OnStackNoCase(const xml_properties_info* ctx, std::initializer_list<const char*> tags) {
    for (const xmlstack_node* n = ctx->tag_stack; n; n = n->next)
        for (const char* t : tags)
            if (strcasecmp(n->tag, t) == 0) return true;
    return false;
}

bool IsOneOf(const char* tag, std::initializer_list<const char*> tags) {
    for (const char* t : tags)
        if (strcasecmp(tag, t) == 0) return true;
    return false;
}

/* Closing tags that end a line under AddNewlines. */
bool EndsLine(const char* tag) {
    return IsOneOf(tag, {"</table>", "</tr>", "</body>", "</ul>", "</ol>", "</div>", "</p>"});
}

}  // namespace

void PushXMLStackWithID(xml_properties_info* ctx, const char* tag, DWORD id) {
    if (!ctx || !tag) return;
    xmlstack_node* node = new (kCounted) xmlstack_node;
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
        delete node;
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
        delete top;
    }
}

void FreeXMLStack(xml_properties_info* ctx) {
    if (ctx) PopXMLStackToPointToBuffer(ctx, nullptr, nullptr, 0);
}
