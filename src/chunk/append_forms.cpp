/* A form copied with a document's values (operation 2829): each field group
 * becomes what a reader of the rendered document sees: a keyword list with
 * the document's choices marked, a date field's calendar control, a colour
 * or time-zone control. The field records then go on to the field copy. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/formula.h>
#include <vadav/list.h>
#include <vadav/memory.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "chunk/append.h"
#include "chunk/field_groups.h"
#include "records/builders.h"
#include "records/fields.h"
#include "records/hotspots.h"
#include "records/sink.h"
#include "session/lmbcs.h"
#include "session/session.h"

namespace {

// Bits of the field record's Flags word; RenderFieldGroup picks the branch for a field from these
// three alone.
constexpr WORD kKeywordField = 0x0200, kFlag4000 = 0x4000, kFlag8000 = 0x8000;
constexpr DWORD kCalendarControl = 0x40000000, kColorControl = 0x00100000, kTimeZoneControl = 0x00000800;
constexpr WORD kDateHotspot = 28, kControlHotspot = 35, kControlStyle = 8;
// Upper limit for a built keyword record. It lies below 65535, so a length that passes the check
// still fits the WORD in the record header.
constexpr size_t kWorkBlock = 65406;

// Gathers the records of one field starting at first, which is exempt from both stop tests. A
// following paragraph ends the group and stays outside it, while the END record of the field is
// taken in before the loop stops. last is therefore the final record that belongs to the group. If
// a kind of record occurs twice, the later one is kept.
field_group Collect(record_storage* first) {
    field_group g;
    for (record_storage* n = first; n; n = n->next) {
        if (n != first && n->record_type == SIG_CD_PARAGRAPH) break;
        g.last = n;
        if (n != first && EndedSignature(n) == SIG_CD_FIELD) break;
        switch (n->record_type) {
            case SIG_CD_FIELD:
                g.field = n;
                break;
            case SIG_CD_EXT_FIELD:
                g.ext = n;
                break;
            case SIG_CD_EXT2_FIELD:
                g.ext2 = n;
                break;
            case SIG_CD_EMBEDDEDCTL:
                g.control = n;
                break;
            default:
                break;
        }
    }
    return g;
}

DWORD Word32(const record_storage* n, size_t at) { return FieldWord32(n, at); }
WORD Word16(const record_storage* n, size_t at) { return FieldWord16(n, at); }

/* Keywords of a stored list: the list bytes after the field's formulas, name and description. */
bool StoredKeywords(const record_storage* field, std::vector<std::string>* out, const char** list, WORD* size) {
    // The list has no offset of its own in the record: it starts after the fixed part and the five
    // variable parts, whose lengths are summed here as size_t, so the sum does not wrap at 16
    // bits.
    const size_t at = sizeof(CDFIELD) + Word16(field, offsetof(CDFIELD, DVLength)) +
                      Word16(field, offsetof(CDFIELD, ITLength)) + Word16(field, offsetof(CDFIELD, IVLength)) +
                      Word16(field, offsetof(CDFIELD, NameLength)) + Word16(field, offsetof(CDFIELD, DescLength));
    const WORD length = Word16(field, offsetof(CDFIELD, TextValueLength));
    // The list must lie inside the record and hold at least its leading count word, which
    // ListGetNumEntries reads.
    if (at + length > field->record_length || length < 2) return false;
    *list = field->data + at;
    *size = length;
    const WORD count = ListGetNumEntries(*list, FALSE);
    for (WORD i = 0; i < count; ++i) {
        char* text = nullptr;
        WORD textLength = 0;
        if (ListGetText(*list, FALSE, i, &text, &textLength)) return false;
        out->emplace_back(text, textLength);
    }
    // True with nothing added to out means a list with a count of zero; WriteKeywordList then
    // tries the bytes behind the count as a formula.
    return true;
}

/* Keywords a formula gives on the source note; false when it does not compute. */
bool FormulaKeywords(const char* list, WORD size, NOTEHANDLE note, std::vector<std::string>* out, bool* single) {
    HCOMPUTE compute = NULLHANDLE;
    // The compiled formula follows the two-byte count, so a size of 2 or less leaves nothing to
    // compute.
    if (size <= 2 || NSFComputeStart(0, list + 2, &compute)) return false;
    DHANDLE result = NULLHANDLE;
    WORD resultLength = 0;
    STATUS status = NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr);
    if (!status && result) {
        const char* value = static_cast<const char*>(OSLockObject(result));
        // The result begins with its data type word, hence the + 2 before the list calls. A result
        // of another type is not read: it only sets single, and the caller uses the field's own
        // value as the one keyword.
        if (value && resultLength >= 2 && LoadU16(value) == TYPE_TEXT_LIST) {
            const WORD count = ListGetNumEntries(value + 2, FALSE);
            for (WORD i = 0; i < count; ++i) {
                char* text = nullptr;
                WORD textLength = 0;
                if (!ListGetText(value + 2, FALSE, i, &text, &textLength)) out->emplace_back(text, textLength);
            }
        } else {
            *single = true;
        }
        OSUnlockObject(result);
        OSMemFree(result);
    }
    // Reached on success and on failure of the evaluation, since a started compute has to be
    // stopped either way.
    NSFComputeStop(compute);
    return !status;
}

}  // namespace

DWORD FieldWord32(const record_storage* n, size_t at) {
    return n ? ByteView(n->data, n->record_length).U32Or(at, 0) : 0;
}
WORD FieldWord16(const record_storage* n, size_t at) {
    return n ? ByteView(n->data, n->record_length).U16Or(at, 0) : 0;
}
// Gives 0 for a null record or one that is not an END, so callers can compare the result with a
// signature without checking the record first.
WORD EndedSignature(const record_storage* n) {
    return n && n->record_type == SIG_CD_END
               ? ByteView(n->data, n->record_length).U16Or(offsetof(CDENDRECORD, Signature), 0)
               : 0;
}

// Width and height as hotspot properties. A height above 360 loses 60, the amount
// WriteControlBoxEnd adds: 420 becomes 360, while 360 stays 360. Without a control record the size
// is 1440 by 360.
std::string ControlSizeProperties(const char* prefix, const record_storage* control) {
    char props[96];
    if (control) {
        WORD height = FieldWord16(control, offsetof(CDEMBEDDEDCTL, Height));
        if (height > 360) height = WORD(height - 60);
        snprintf(props, sizeof props, "%sCtlWidth='%d' CtlHeight='%d'", prefix,
                 int(FieldWord16(control, offsetof(CDEMBEDDEDCTL, Width))), int(height));
    } else {
        snprintf(props, sizeof props, "%sCtlWidth='1440' CtlHeight='360'", prefix);
    }
    return props;
}

/* The parts of an LMBCS text between the separator characters. */
static std::vector<std::string> Elements(const std::string& text, char separator) {
    std::vector<std::string> parts;
    // The bound is inclusive so that a text ending in the separator gives a last empty part, and
    // an empty text gives one empty part: "a;b;" yields "a", "b" and "". When no separator is
    // left, from moves to one past the size and the loop ends.
    for (size_t from = 0; from <= text.size();) {
        const size_t at = LMBCSFind(std::string_view(text).substr(from), separator);
        const size_t n = at == std::string_view::npos ? text.size() - from : at;
        parts.push_back(text.substr(from, n));
        from += n + 1;
    }
    return parts;
}

/* The keyword list record: header, font, count, flags, the marks, the texts. */
STATUS WriteKeywordList(const field_group& g, const std::string& value, NOTEHANDLE note, chunkproc_info* s) {
    std::vector<std::string> keywords;
    const char* list = nullptr;
    WORD size = 0;
    // A list that cannot be read or computed is no error: 0 comes back, no keyword record is
    // written and the copy goes on.
    if (!StoredKeywords(g.field, &keywords, &list, &size)) return 0;
    bool single = false;
    const bool fromFormula = keywords.empty();
    if (fromFormula && !FormulaKeywords(list, size, note, &keywords, &single)) return 0;
    if (single) keywords.assign(1, value);

    // Rebuilds the list in its stored layout: count word, one length word per keyword, then the
    // texts without terminators. "Yes" and "No" take 2 + 4 + 5 = 11 bytes.
    std::vector<char> texts(2, 0);
    StoreU16(texts.data(), WORD(keywords.size()));
    for (const std::string& k : keywords) {
        const size_t at = texts.size();
        texts.resize(at + 2);
        StoreU16(texts.data() + at, WORD(k.size()));
    }
    for (const std::string& k : keywords) texts.insert(texts.end(), k.begin(), k.end());
    const size_t count = keywords.size();
    // The length written in the record depends on where the keywords came from. With the 12-byte
    // fixed part, "Yes" and "No" from a stored list of 11 bytes give 2 + 11 + 14 = 27, two more
    // than the 25 bytes filled in; from a formula they give exactly 25.
    const size_t length = single        ? value.size() + 17
                          : fromFormula ? count + texts.size() + 12
                                        : count + size + 14;
    if (!count || length > kWorkBlock || sizeof(CDKEYWORD) + count + texts.size() > kWorkBlock) return 0;
    // Sized to the larger of the stated length and the bytes filled in below, so the final memcpy
    // stays inside the buffer, and zeroed so that bytes beyond the texts are defined.
    std::vector<char> record(length > sizeof(CDKEYWORD) + count + texts.size() ? length
                                                                                : sizeof(CDKEYWORD) + count + texts.size(),
                             0);
    StoreU16(record.data(), SIG_CD_KEYWORD);
    StoreU16(record.data() + 2, WORD(length));
    StoreU32(record.data() + offsetof(CDKEYWORD, FontID), Word32(g.field, offsetof(CDFIELD, FontID)));
    StoreU16(record.data() + offsetof(CDKEYWORD, Keywords), WORD(count));
    const DWORD ext1 = Word32(g.ext, offsetof(CDEXTFIELD, Flags1));
    WORD flags = (Word16(g.field, offsetof(CDFIELD, Flags)) & kFlag8000) ? 0x0001 : 0;
    // Bit 31 of the extended flags alone gives 0x0010; otherwise bits 28 and 29 move to bits 4 and
    // 5. Bits 25 to 27 then go to bits 1 to 3. For 0x24000000 that is 0x0020 and 0x0004, together
    // 0x0024.
    flags |= (ext1 & 0x80000000u) ? 0x0010 : WORD(((ext1 >> 28) & 3) << 4);
    flags |= WORD(((ext1 >> 25) & 7) << 1);
    StoreU16(record.data() + offsetof(CDKEYWORD, Flags), flags);
    /* The value's elements: split on commas, and first on the separator
     * the field joins its list with, which is ";" unless it says otherwise. */
    std::vector<std::string> chosenWords;
    // With ";" as separator, "Red;Green,Blue" gives the three words Red, Green and Blue.
    for (const std::string& portion : Elements(value, FieldValueSeparator(g.field))) {
        std::vector<std::string> words = Elements(portion, ',');
        chosenWords.insert(chosenWords.end(), words.begin(), words.end());
    }
    for (size_t i = 0; i < count; ++i) {
        const std::string& k = keywords[i];
        // A keyword may be written as text|alias, and the document stores the alias: "Red|1" is
        // compared as "1". The record still carries the whole keyword.
        const size_t bar = k.find('|');
        const std::string word = bar == std::string::npos ? k : k.substr(bar + 1);
        const bool chosen =
            single || std::find(chosenWords.begin(), chosenWords.end(), word) != chosenWords.end();
        // One character per keyword, placed between the fixed part and the list and in the same
        // order as the texts.
        record[sizeof(CDKEYWORD) + i] = chosen ? '1' : '0';
    }
    memcpy(record.data() + sizeof(CDKEYWORD) + count, texts.data(), texts.size());
    s->session->scratch_length = 0;
    return CopyCDUpdated(record.data(), SIG_CD_KEYWORD, DWORD(length), &s->generation);
}

// Opens the box around a calendar control. RenderFieldGroup writes the keyword list, if there is
// one, after it and closes it with WriteControlBoxEnd.
STATUS WriteControlBoxStart(chunkproc_info* s) {
    STATUS status = GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, &s->generation);
    if (status) return status;
    BYTE hotspot[sizeof(CDHOTSPOTBEGIN)] = {};
    StoreU16(hotspot, SIG_CD_V4HOTSPOTBEGIN);
    StoreU16(hotspot + 2, sizeof hotspot);
    StoreU16(hotspot + offsetof(CDHOTSPOTBEGIN, Type), kDateHotspot);
    StoreU32(hotspot + offsetof(CDHOTSPOTBEGIN, Flags), 0x00000008);
    return CopyCDUpdated(hotspot, SIG_CD_V4HOTSPOTBEGIN, sizeof hotspot, &s->generation);
}

// Writes the placeholder, the control and the hotspot end that match WriteControlBoxStart. The
// first failing step sets the status returned, and the later ones are skipped.
STATUS WriteControlBoxEnd(const field_group& g, DWORD placeholderFlags, WORD controlKind, chunkproc_info* s) {
    cd_generation_context* c = &s->generation;
    BYTE placeholder[sizeof(CDPLACEHOLDER)] = {};
    StoreU16(placeholder, SIG_CD_PLACEHOLDER);
    StoreU16(placeholder + 2, sizeof placeholder);
    StoreU16(placeholder + 4, kDateHotspot);
    StoreU32(placeholder + 8, placeholderFlags);
    StoreU16(placeholder + 12, g.control ? Word16(g.control, offsetof(CDEMBEDDEDCTL, Width)) : 1440);
    // The placeholder is 60 higher than the control; the 420 used without a control record is the
    // default height 360 plus the same 60.
    StoreU16(placeholder + 14, g.control ? WORD(Word16(g.control, offsetof(CDEMBEDDEDCTL, Height)) + 60) : 420);
    for (size_t at : {16, 28, 32}) StoreU32(placeholder + at, 0x0A000001);
    StoreU16(placeholder + 38, 0x0009);
    placeholder[40] = placeholder[41] = placeholder[42] = 0xFF;
    StoreU16(placeholder + 44, 0x0001);
    STATUS status = CopyCDUpdated(placeholder, SIG_CD_PLACEHOLDER, sizeof placeholder, c);
    BYTE control[sizeof(CDEMBEDDEDCTL)] = {};
    StoreU16(control, SIG_CD_EMBEDDEDCTL);
    StoreU16(control + 2, sizeof control);
    StoreU16(control + 16, controlKind);
    StoreU16(control + 22, 100);
    if (!status) status = CopyCDUpdated(control, SIG_CD_EMBEDDEDCTL, sizeof control, c);
    if (!status) status = GenerateLinkEnd(c, SIG_CD_V4HOTSPOTEND, 0);
    return status;
}

// Colour is tested first and wins if both bits are set. With neither bit nothing is written.
STATUS WriteControlHotspot(const field_group& g, const std::string& value, chunkproc_info* s) {
    const DWORD ext2 = Word32(g.ext, offsetof(CDEXTFIELD, Flags2));
    std::string props;
    if (ext2 & kColorControl)
        props = ControlSizeProperties("ColorCtl='yes' ", g.control);
    else if (ext2 & kTimeZoneControl)
        props = "TimeZoneCtl='yes'";
    else
        return 0;
    STATUS status = GenerateHotspot(kControlHotspot, kControlStyle, value.c_str(), WORD(value.size()),
                                    props.c_str(), 0, s);
    s->session->scratch_length = 0;
    return status;
}

// RenderFieldGroup computes values through this pointer, so assigning another function here
// changes the computation for that caller.
field_value_fn append_field_value = ComputeFieldValueToFormulaString;

// AppendChunk calls this before each copy. A pointer kept from an earlier, released chain could
// equal the address of a new record, and that field would be passed over.
void ForgetFieldGroups(chunkproc_info* s) { s->handled_field = nullptr; }

// Acts at the BEGIN of a field or at a field record without one. A return of 0 with done untouched
// lets the current record be copied as usual after what was written here.
STATUS RenderFieldGroup(append_record& r, chunkproc_info* s, bool* done) {
    const bool begins = r.signature == SIG_CD_BEGIN &&
                        ByteView(r.data, r.length).U16Or(offsetof(CDBEGINRECORD, Signature), 0) == SIG_CD_FIELD;
    if (!s->current_node || (r.signature != SIG_CD_FIELD && !begins)) return 0;
    // The group was already rendered at its BEGIN record; without this test the walk would render
    // it again on reaching the field itself.
    if (r.signature == SIG_CD_FIELD && s->current_node == s->handled_field) return 0;
    field_group g = Collect(s->current_node);
    // Moving current_node to the last record of the group makes WalkSource, which steps to its
    // next, resume behind the whole field.
    if (EndedSignature(s->current_node->prev) == SIG_CD_BAR) {
        /* A field right after a section's bar is not copied. */
        s->current_node = g.last;
        *done = true;
        return 0;
    }
    if (!g.field) return 0;
    s->handled_field = g.field;
    LSXLsiSession* session = s->session;
    STATUS status = append_field_value(session, s, session->internal->append_source_note, g.field, nullptr, g.ext, 1);
    if (status) return status;
    // Copied out with its explicit length, because the writers below reset the session's scratch
    // length while they still need the value.
    const std::string value(session->scratch, session->scratch_length);
    const WORD flags = Word16(g.field, offsetof(CDFIELD, Flags));
    const DWORD ext1 = Word32(g.ext, offsetof(CDEXTFIELD, Flags1));
    if ((flags & kKeywordField) && g.ext) {
        if (!(ext1 & kCalendarControl) && (flags & kFlag8000) && (flags & kFlag4000)) return 0;
        // For a calendar control the order is box start, keyword list, box end. The box is also
        // closed when the field has no text value and the list is left out.
        if (ext1 & kCalendarControl)
            if ((status = WriteControlBoxStart(s)) != 0) return status;
        if (Word16(g.field, offsetof(CDFIELD, TextValueLength)))
            if ((status = WriteKeywordList(g, value, session->internal->append_source_note, s)) != 0) return status;
        if (ext1 & kCalendarControl) return WriteControlBoxEnd(g, 0x0000444A, 1, s);
        return 0;
    }
    if (!(flags & (kKeywordField | kFlag4000 | kFlag8000)) && g.ext) return WriteControlHotspot(g, value, s);
    return 0;
}
