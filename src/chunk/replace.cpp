/* Text replacement in a chunk (2392, and 2399 with replacements as long as
 * what they replace) in the text and, as the scope asks, in popups, URLs,
 * captions, table labels, formulas and hide-when formulas; and the search
 * for a chunk's text (2398), whose last occurrence is the answer. */
#include <stddef.h>
#include <string.h>

#include <memory>

#include <vadav/cdrecords.h>
#include <vadav/formula.h>
#include <vadav/memory.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "chunk/engine.h"
#include "records/transforms.h"
#include "session/session.h"
#include "session/textsearch.h"

namespace {

// Takes one record at a time through a text replacement or a search. ReplaceTextRecord sends text
// runs to ProcessTextStream and picks a helper for other records by signature and by the scope
// bits in operand3. The helper finds the replaceable part by its offsets, gets the new part from
// ReplacePlain or ReplaceFormula and builds a new record in out->block, leaving the old one
// unwritten. Whether out->data has moved off the old record decides if the item is marked
// modified. SearchTextRecord stands apart: it changes no record and leaves its hits in the
// session's message buffer.
constexpr DWORD kScopeText = 1, kScopeNonText = 2, kScopeFormula = 4, kScopeHideWhen = 8, kScopeURL = 16;
constexpr WORD kHotspotFixed = 16, kResourceFixed = 28, kHideFixed = 14, kButtonFixed = 16, kLabelMost = 127;
constexpr WORD kSigResourceA = 0xFFF6, kSigResourceB = 0xFF71, kSigResourceC = 0xFF78, kSigResourceD = 0xFF5A;

bool IsTextRun(const char* record, WORD signature, DWORD length) {
    if (signature == SIG_CD_TEXT || signature == SIG_CD_TEXTEFFECT) return true;
    return signature == SIG_CD_BEGIN &&
           ByteView(record, length).U16Or(offsetof(CDBEGINRECORD, Signature), 0) == SIG_CD_TEXT;
}

bool IsResource(WORD s) { return s == kSigResourceA || s == kSigResourceB || s == kSigResourceC || s == kSigResourceD; }

/* The pattern replaced in a plain text; the result in the session's work
 * text. 1033 when it would not fit there. */
STATUS ReplacePlain(const char* text, DWORD length, chunkproc_info* s, std::string* result) {
    // ReplaceTextInBuffer takes the length as a WORD, so a longer text is refused before the cast
    // could cut it.
    if (length > 0xFFFF) return kNoRoom;
    const DWORD n = ReplaceTextInBuffer(text, WORD(length), s);
    if (n >= SESSION_WORK_TEXT_SIZE - 1) return kNoRoom;
    // Copied out at once, since the work text belongs to the session and the next replacement
    // writes there again.
    result->assign(s->session->work_text, n);
    return 0;
}

/* The pattern replaced in a compiled formula's text, compiled again. */
STATUS ReplaceFormula(const char* formula, DWORD length, chunkproc_info* s, std::string* result) {
    // This status is not among those that end the call in ReplaceTextRecord, so a record with an
    // empty formula stays as it was.
    if (!length) return kNotFound;
    std::string compiled(formula, length);
    ScopedMemory source;
    WORD sourceLength = 0;
    if (STATUS status = NSFFormulaDecompile(compiled.data(), FALSE, source.Out(), &sourceLength)) return status;
    std::string text;
    {
        LockedBlock locked(source.get());
        if (!locked) return kNoMemory;
        text.assign(locked.as<char>(), sourceLength);
    }
    std::string replaced;
    if (STATUS status = ReplacePlain(text.data(), DWORD(text.size()), s, &replaced)) return status;
    ScopedMemory code;
    WORD codeLength = 0, line = 0, column = 0, offset = 0, errorLength = 0;
    STATUS error = 0;
    STATUS status = NSFFormulaCompile(nullptr, 0, replaced.data(), WORD(replaced.size()), code.Out(), &codeLength,
                                      &error, &line, &column, &offset, &errorLength);
    if (status) return error ? error : status;
    LockedBlock locked(code.get());
    if (!locked) return kNoMemory;
    result->assign(locked.as<char>(), codeLength);
    return 0;
}

/* The record rebuilt: `before` bytes of the old one, the new part, then the
 * old record from `after` on; its length word the rounded size. */
void Rebuild(const char* record, DWORD length, DWORD before, const std::string& part, DWORD after, record_out* out,
             bool headerGivesRounded = true) {
    const DWORD tail = after < length ? length - after : 0;
    const DWORD size = before + DWORD(part.size()) + tail;
    // Records take an even number of bytes: a size of 25 becomes 26, and the zeroed allocation
    // makes the pad byte 0.
    const DWORD rounded = (size + 1) & ~1u;
    out->block.reset(new BYTE[rounded]());
    memcpy(out->block.get(), record, before);
    memcpy(out->block.get() + before, part.data(), part.size());
    if (tail) memcpy(out->block.get() + before + part.size(), record + after, tail);
    StoreU16(out->block.get() + 2, WORD(headerGivesRounded ? rounded : size));
    out->data = out->block.get();
    out->length = rounded;
}

/* The part at [at, at + size) replaced: in place when the length stays, else rebuilt. */
void Place(const char* record, DWORD length, DWORD at, DWORD size, const std::string& part, record_out* out) {
    if (part.size() == size) {
        out->block.reset(new BYTE[length]);
        memcpy(out->block.get(), record, length);
        memcpy(out->block.get() + at, part.data(), size);
        out->data = out->block.get();
        out->length = length;
        return;
    }
    Rebuild(record, length, at, part, at + size, out);
}

STATUS Hotspot(const char* record, DWORD length, chunkproc_info* s, DWORD scope, record_out* out) {
    ByteView view(record, length);
    const WORD type = view.U16Or(4, 0);
    const DWORD flags = view.U32Or(8, 0);
    const WORD dataLength = view.U16Or(12, 0);
    if (kHotspotFixed + DWORD(dataLength) > length) return 0;
    const char* data = record + kHotspotFixed;
    std::string part;
    STATUS status = 0;
    // The order and the flags keep the cases apart. Type 11 with flag 0x1000 is reached through
    // the URL scope, without it through the non-text scope, and flag 0x10 sends the data to the
    // formula branch. So type 11 with flags 0x1010 fails both plain tests and is handled, if the
    // scope has formulas, as a compiled formula.
    if ((scope & kScopeURL) && type == 11 && !(flags & 0x10) && (flags & 0x1000))
        status = ReplacePlain(data, dataLength, s, &part);
    else if ((scope & kScopeNonText) && !(flags & 0x1010) && (type == 1 || type == 11 || type == 22))
        status = ReplacePlain(data, dataLength, s, &part);
    else if ((scope & kScopeFormula) && (type == 3 || (flags & 0x10)))
        status = ReplaceFormula(data, dataLength, s, &part);
    else
        return 0;
    if (status) return status;
    if (part.size() == dataLength) {
        Place(record, length, kHotspotFixed, dataLength, part, out);
        return 0;
    }
    // Only the fixed head and the new data go into the new record; what followed the old data is
    // dropped. With 7 bytes of new data the size is 23: the length word at 2 gets the rounded 24,
    // the data length at 12 the exact 7.
    const DWORD size = kHotspotFixed + DWORD(part.size());
    if (size > 0xFFFF) return kNoRoom;
    const DWORD rounded = (size + 1) & ~1u;
    out->block.reset(new BYTE[rounded]());
    memcpy(out->block.get(), record, kHotspotFixed);
    StoreU32(out->block.get() + 8, flags & ~0x10000u);
    StoreU16(out->block.get() + 12, WORD(part.size()));
    StoreU16(out->block.get() + 2, WORD(rounded));
    memcpy(out->block.get() + kHotspotFixed, part.data(), part.size());
    out->data = out->block.get();
    out->length = rounded;
    return 0;
}

STATUS ResourceUrl(const char* record, DWORD length, chunkproc_info* s, DWORD scope, record_out* out) {
    ByteView view(record, length);
    if (view.U16Or(8, 0) != 1 || !(scope & (kScopeNonText | kScopeURL))) return 0;
    // The URL lies behind two variable parts whose lengths are at 14 and 16: with 4 and 6 there it
    // starts at 28 + 4 + 6 = 38.
    const DWORD at = kResourceFixed + DWORD(view.U16Or(14, 0)) + view.U16Or(16, 0);
    const WORD urlLength = view.U16Or(12, 0);
    if (at + urlLength > length) return 0;
    std::string part;
    STATUS status = (view.U32Or(4, 0) & 0x1) ? ReplaceFormula(record + at, urlLength, s, &part)
                                              : ReplacePlain(record + at, urlLength, s, &part);
    if (status) return status;
    if (part.size() > 0xFFFF) return kNoRoom;
    Place(record, length, at, urlLength, part, out);
    // Place sets at most the record's own length word, so the URL's length at 12 has to follow
    // here.
    if (out->block) StoreU16(out->block.get() + 12, WORD(part.size()));
    return 0;
}

/* A caption or formula from `at` to the record's end. */
STATUS Tail(const char* record, DWORD length, DWORD at, bool formula, chunkproc_info* s, record_out* out) {
    if (at >= length) return 0;
    DWORD size = length - at;
    /* A plain caption ends at its NUL (the record may hold a pad byte). */
    if (!formula) size = DWORD(strnlen(record + at, size));
    std::string part;
    STATUS status = formula ? ReplaceFormula(record + at, size, s, &part) : ReplacePlain(record + at, size, s, &part);
    if (status) return status;
    if (part.size() == size) {
        Place(record, length, at, size, part, out);
        return 0;
    }
    if (!formula) part += '\0';
    // Passing `at` as the old length leaves no tail, so the old caption, its zero and any pad go.
    // A caption grown to 8 bytes at 16 makes 16 + 8 + 1 = 25, rounded to 26.
    Rebuild(record, at, at, part, at, out);
    return 0;
}

STATUS TableLabel(const char* record, DWORD length, chunkproc_info* s, record_out* out) {
    if (length <= 4) return 0;
    const DWORD room = length - 4 < kLabelMost ? length - 4 : kLabelMost;
    std::string part;
    if (STATUS status = ReplacePlain(record + 4, DWORD(strnlen(record + 4, room)), s, &part)) return status;
    // The record keeps its length, so the label is cut to leave room for a zero. In a record of
    // 132 bytes a result of 130 is cut to 127, and the zero lands at 131, the last byte.
    if (part.size() > kLabelMost) part.resize(kLabelMost);
    if (part.size() >= length - 4) part.resize(length - 5);
    out->block.reset(new BYTE[length]);
    memcpy(out->block.get(), record, length);
    memcpy(out->block.get() + 4, part.data(), part.size());
    out->block[4 + part.size()] = 0;
    out->data = out->block.get();
    out->length = length;
    return 0;
}

}  // namespace

STATUS ReplaceTextRecord(char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    const DWORD scope = s->operand3;
    if (IsTextRun(record, signature, length)) {
        if (!(scope & kScopeText)) return 0;
        // Text runs go to ProcessTextStream without a record pointer, and out gets the length 0;
        // the test for an empty pattern below is not applied to them.
        out->length = 0;
        return ProcessTextStream(nullptr, signature, length, s);
    }
    if (!s->search_text || !*s->search_text || !s->operand2) return 0;
    STATUS status = 0;
    switch (signature) {
        case SIG_CD_HOTSPOTBEGIN:
        case SIG_CD_V4HOTSPOTBEGIN:
            if (scope & (kScopeNonText | kScopeFormula | kScopeURL)) status = Hotspot(record, length, s, scope, out);
            break;
        case SIG_CD_BAR: {
            const DWORD flags = ByteView(record, length).U32Or(4, 0);
            const DWORD at = (flags & 0x04000000) ? 14 : 12;
            const bool formula = (flags & 0x2000) != 0;
            if ((!formula && (scope & kScopeNonText)) || (formula && (scope & kScopeFormula)))
                status = Tail(record, length, at, formula, s, out);
            break;
        }
        case SIG_CD_PABHIDE:
            if ((scope & kScopeHideWhen) && length > kHideFixed) status = Tail(record, length, kHideFixed, true, s, out);
            break;
        case SIG_CD_BUTTON:
            if ((scope & kScopeNonText) && length > kButtonFixed)
                status = Tail(record, length, kButtonFixed, false, s, out);
            break;
        case SIG_CD_TABLELABEL:
            if (scope & kScopeNonText) status = TableLabel(record, length, s, out);
            break;
        default:
            if (IsResource(signature)) status = ResourceUrl(record, length, s, scope, out);
            break;
    }
    /* The result that would not fit ends the call; a formula that no longer
     * compiles keeps the record as it was. */
    if (status == kNoRoom || status == kNoMemory) return status;
    if (status) {
        out->data = record;
        out->length = length;
        out->block.reset();
        return 0;
    }
    // Helpers that find nothing to do leave out as they got it, so out->data has to be the record
    // on entry; otherwise an untouched record would mark the item modified.
    if (out->data != record) MarkItemModified(s);
    return 0;
}

STATUS SearchTextRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (signature != SIG_CD_TEXT || length <= CDTEXT_HEADER_SIZE || (s->chunk && s->chunk->event_code) ||
        !s->search_text || !*s->search_text || !s->operand2)
        return 0;
    LSXLsiSession* session = s->session;
    const char* text = record + CDTEXT_HEADER_SIZE;
    const DWORD textLength = length - CDTEXT_HEADER_SIZE;
    const rtchunk_search_flags none = {0, 0, 0, 0};
    const rtchunk_search_flags& flags = s->chunk_search ? *s->chunk_search : none;
    NLS_PINFO nls = session->internal ? (NLS_PINFO)session->internal->charset_info : nullptr;
    DWORD pos = 0;
    while (pos < textLength) {
        // Goes in as the pattern's length and comes back as the length of the hit, which wildcards
        // or an expression can make different.
        WORD matched = s->search_length;
        LONG found = SearchBuffer(text + pos, WORD(textLength - pos), s->search_text, s->search_length,
                                  s->text_wildcards, flags.CaseSensitive, flags.AccentSensitive,
                                  flags.SearchWordBoundaries, flags.RegularExpression, &matched, nls);
        // An empty hit at offset 0 would leave pos where it is and the loop without an end.
        if (found < 0 || !matched) break;
        if (matched >= SESSION_MESSAGE_SIZE) return kNoRoom;
        // Each hit overwrites the one before. Nothing here clears the buffer, so a record without
        // a hit leaves the text found in an earlier one.
        memcpy(session->message_buffer, text + pos + found, matched);
        session->message_buffer[matched] = '\0';
        pos += DWORD(found) + matched;
    }
    return 0;
}
