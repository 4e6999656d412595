/* A keyword field's options as plain text, and a replacement text built
 * from a pattern with group references and the offsets of a match. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/engine.h"
#include "item/rtitem.h"
#include "records/builders.h"
#include "session/session.h"

namespace {

// Byte offsets into the keyword record's data. The state bytes start at 12, one per option, and
// the character '1' marks a selected one.
constexpr size_t kKeywordFont = 4, kKeywordCount = 8, kKeywordFlags = 10, kKeywordStates = 12;
constexpr WORD kRadio = 0x0001, kColumnsMask = 0x000E;
// The highest group number a reference may name; it also stops the number growing while digits are
// read, so a long run of digits cannot overflow it.
constexpr int kMostGroup = 33;

/* The collected text in the session's result text; false once it is full. */
class keyword_text {
public:
    // Starting a collection discards whatever length the session's result text had, so only one
    // can be in use per session.
    explicit keyword_text(LSXLsiSession* session) : s_(session) { s_->scratch_length = 0; }
    // A piece goes in whole or not at all, and after the first refusal every later piece is
    // refused too. The text may hold zero bytes and gets no terminator, so only scratch_length
    // tells where it ends.
    bool Put(const char* text, size_t n) {
        if (full_ || used() + n > SESSION_SCRATCH_SIZE - 1) {
            full_ = true;
            return false;
        }
        memcpy(s_->scratch + used(), text, n);
        s_->scratch_length = WORD(used() + n);
        return true;
    }
    size_t used() const { return s_->scratch_length; }
    bool full() const { return full_; }

private:
    LSXLsiSession* s_;
    bool full_ = false;
};

}  // namespace

// Collects the options to be shown in the session's result text, then writes them as one text in
// the keyword's font. Without a node the current record is used, and that choice also changes
// which options are written. Returns 0 and writes nothing when no option qualifies.
STATUS ReplaceKeywordWithText(chunkproc_info* s, record_storage* node, WORD /*kind*/, WORD selection) {
    const bool given = node != nullptr;
    if (!node) node = s->current_node;
    if (!node || node->record_type != SIG_CD_KEYWORD) return kBadArgument;
    ByteView r(node->data, node->record_length);
    const WORD count = r.U16Or(kKeywordCount, 0);
    const WORD flags = r.U16Or(kKeywordFlags, 0);
    // Both tables move with the option count: for 3 options the lengths start at 14 + 3 = 17 and
    // the texts at 14 + 9 = 23.
    const size_t lengths = 14 + size_t(count), texts = 14 + 3 * size_t(count);
    if (!r.Has(0, texts)) return kBadArgument;
    const bool bracket = !(node->next && node->next->record_type == SIG_CD_PLACEHOLDER) &&
                         !(node->prev && node->prev->record_type == SIG_CD_V4HOTSPOTBEGIN);
    const bool radio = flags & kRadio;
    const bool oneColumn = ((flags & kColumnsMask) >> 1) == 0;
    rtitem_fields* fields = ItemFields(s->generation.item);
    BYTE header[CDTEXT_HEADER_SIZE];
    // The font also goes into the item's text template and is not put back here. The copy into
    // header below sets it even when the item has no such template.
    if (fields && fields->internal)
        memcpy(fields->internal->text_template + offsetof(CDTEXT, FontID), node->data + kKeywordFont, 4);
    ItemTextHeader(s->generation.item, header);
    memcpy(header + offsetof(CDTEXT, FontID), node->data + kKeywordFont, 4);

    keyword_text out(s->session);
    int onLine = 0;
    size_t at = texts;
    for (WORD i = 0; i < count; ++i) {
        size_t n = r.U16Or(lengths + 2 * size_t(i), 0);
        if (at > node->record_length) break;
        if (n > node->record_length - at) n = node->record_length - at;
        const char* text = node->data + at;
        at += n;
        if (!n) continue;
        const bool selected = r.U8Or(kKeywordStates + i, 0) == '1';
        /* The display part: before the first "|", trailing blanks dropped. */
        size_t shown = n;
        // "Red  |R" shows as "Red"; a bar in first place is kept as part of the text.
        if (const char* bar = static_cast<const char*>(memchr(text, '|', n)); bar && bar != text) {
            shown = size_t(bar - text);
            while (shown && text[shown - 1] == ' ') --shown;
        }
        // Bracketed options are all written, with their state as a mark. Otherwise only selected
        // ones are, except that selection 2 or more writes all for the current record, while above
        // 2 writes none for a given node.
        bool write = bracket || selected;
        if (!bracket && !selected && !given && selection >= 2) write = true;
        if (!bracket && given && selection > 2) write = false;
        if (!write) continue;
        if (onLine && oneColumn) {
            out.Put("\0", 1);
            onLine = 0;
        }
        char portion[16];
        if (bracket)
            snprintf(portion, sizeof portion, radio ? "(%s) " : "[%s] ", selected ? "x" : " ");
        else
            portion[0] = '\0';
        out.Put(portion, strlen(portion));
        out.Put(text, shown);
        out.Put(bracket ? "  " : " ", bracket ? 2 : 1);
        ++onLine;
        // With selection 2 and one column, options A and B are parted by two zero bytes: this one
        // and the one put before B.
        if (selection == 2 && i + 1 < count) out.Put("\0", 1);
        if (out.full()) {
            /* Nothing is written from a text that did not fit. */
            s->session->scratch_length = 0;
            return kNoRoom;
        }
    }
    if (!out.used()) return 0;
    return GenerateCDText(s->session->scratch, int(out.used()), header, &s->generation);
}

WORD GenerateBufferFromRegexPattern(char* out, size_t outSize, const char* subject, size_t subjectLength,
                                    const DWORD* offsets, int groupCount, const char* pattern) {
    if (!out || !outSize) return 0;
    size_t used = 0;
    out[0] = '\0';
    // Cuts text to the room left, keeping one byte for the terminator, so used never passes
    // outSize - 1.
    auto put = [&](const char* text, size_t n) {
        if (n > outSize - 1 - used) n = outSize - 1 - used;
        if (n) memcpy(out + used, text, n);
        used += n;
        out[used] = '\0';
    };
    /* A group's text; offsets outside the subject give nothing. */
    auto group = [&](int g) {
        if (!subject || !offsets) return;
        // Offsets are start and end pairs, group 0 being the whole match, so the array needs 2 *
        // (groupCount + 1) entries. With 2 and 4 for group 1, "$1" in "abcde" gives "cd".
        const DWORD start = offsets[2 * g], end = offsets[2 * g + 1];
        if (start > end || end > subjectLength) return;
        put(subject + start, end - start);
    };
    if (!pattern || !*pattern) {
        group(0);
        return WORD(used > 0xFFFF ? 0xFFFF : used);
    }
    const size_t length = strlen(pattern);
    for (size_t i = 0; i < length; ++i) {
        const char c = pattern[i];
        if (c == '$' && i + 1 < length && (i == 0 || pattern[i - 1] != '\\')) {
            int number = 0;
            size_t digits = 0;
            while (i + 1 + digits < length && pattern[i + 1 + digits] >= '0' && pattern[i + 1 + digits] <= '9') {
                if (number <= kMostGroup) number = number * 10 + (pattern[i + 1 + digits] - '0');
                ++digits;
            }
            // All digits form one number: with 3 groups "$12" stays literal, not group 1 and a
            // "2".
            if (digits && number <= kMostGroup && number <= groupCount) {
                group(number);
                i += digits;
                continue;
            }
        }
        put(&c, 1);
    }
    return WORD(used > 0xFFFF ? 0xFFFF : used);
}

WORD GenerateBufferFromRegexPattern(char* out, const char* subject, WORD, WORD, const DWORD* offsets, int groupCount,
                                    const char* pattern) {
    if (!out) return 0;
    /* The room the result can take: each reference at most the subject. */
    const size_t subjectLength = subject ? strlen(subject) : 0;
    // The caller's buffer must have this room, as its size is not passed: a subject of 10 and the
    // pattern "a$1" need 11 + 1 + 11 + 1 = 24 bytes.
    size_t room = subjectLength + 1;
    for (const char* p = pattern; p && *p; ++p) room += *p == '$' ? subjectLength + 1 : 1;
    return GenerateBufferFromRegexPattern(out, room, subject, subjectLength, offsets, groupCount, pattern);
}
