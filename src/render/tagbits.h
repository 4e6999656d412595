/* The common closing tags of the tag stack, each with its bit in a node's
 * mask of the tags open below it. A writer's tags are mostly literals: their
 * bits are worked out where the writer is compiled, not at each push, pop
 * and question. */
#ifndef TOLVO_RENDER_TAGBITS_H
#define TOLVO_RENDER_TAGBITS_H

#include <vadav/types.h>

namespace tagbits {

/* Closing tags are a few bytes: compared in line, a library call per
 * comparison cost more than the comparison. */
[[gnu::always_inline]] constexpr bool Same(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

/* In order of their first letter; a tag not among them (or in another
 * case) has no bit and is looked for by walking. */
constexpr const char* kKnownTags[] = {"</a>",    "</abbr>", "</b>",    "</body>",  "</button>", "</div>",
                                      "</em>",   "</font>", "</i>",    "</li>",    "</ol>",     "</p>",
                                      "</s>",    "</span>", "</strike>", "</strong>", "</sub>",  "</sup>",
                                      "</table>", "</td>",  "</th>",   "</tr>",    "</u>",      "</ul>"};
constexpr size_t kKnownCount = sizeof kKnownTags / sizeof kKnownTags[0];
static_assert(kKnownCount <= 31, "one bit per known tag, and one for the others");

/* The one known tag a closing tag can be, by its first two letters (and a
 * third where two share them), or -1. */
[[gnu::always_inline]] constexpr int Candidate(const char* tag) {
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

/* The bit of a known tag, 0 for another. */
[[gnu::always_inline]] constexpr DWORD TagBit(const char* tag) {
    if (tag[0] != '<' || tag[1] != '/' || !tag[2]) return 0;
    const int i = Candidate(tag);
    if (i < 0) return 0;
    return Same(kKnownTags[i] + 2, tag + 2) ? DWORD(1) << i : 0;
}

}  // namespace tagbits

/* The bit of a closing tag (0 for none or null), out of line. */
DWORD XMLStackTagBit(const char* tag);

/* The same, worked out where the caller is compiled when the tag is a
 * literal, else asked of XMLStackTagBit. */
[[gnu::always_inline]] inline DWORD XMLStackTagBitOf(const char* tag) {
    if (__builtin_constant_p(__builtin_strlen(tag))) return __builtin_strlen(tag) < 3 ? 0 : tagbits::TagBit(tag);
    return XMLStackTagBit(tag);
}

#endif
