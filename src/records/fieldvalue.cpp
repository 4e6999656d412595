/* A form field's value for a note as text: the stored item, or for computed
 * fields the default-value formula's result, formatted with the field's own
 * number, time and list settings into the session's scratch. */
#include <stdio.h>
#include <string.h>

#include <optional>
#include <string>

#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/time.h>

#include "base/numbers.h"
#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "records/chunkproc.h"
#include "records/fields.h"
#include "records/records_internal.h"
#include "records/services.h"
#include "session/dates.h"
#include "session/formulatext.h"
#include "session/session.h"

namespace {

constexpr WORD kFieldEditable = 0x0002;
constexpr WORD kFieldComputed = 0x0100;
/* Beside the computed flag: computed and kept; without it: computed for display. */
constexpr WORD kFieldStored = 0x0008;
constexpr WORD kFieldProtected = 0x0400;
constexpr WORD kFieldNames = 0x0004;
constexpr WORD kFieldReaders = 0x0010;
constexpr WORD kFieldAuthors = 0x0001;

/* Text of one value at most this long; text lists and numbers may use the
 * scratch's last byte too. */
constexpr WORD kTextMax = 65341;
constexpr WORD kListMax = 65342;
/* Stored values this long or longer are not read from the item. */
constexpr DWORD kStoredValueLimit = 65343;

// The variable-length texts of the extended record start at this offset, and DateTimeSettings
// ignores a record too short to reach it.
constexpr size_t kExt2Fixed = 88;

// The formula pointer refers into the record's own data, so the record must stay in place while
// the view is used. The name is a copy.
struct field_view {
    WORD flags = 0;
    WORD data_type = 0;
    WORD list_delim = 0;
    NFMT number{};
    TFMT time{};
    const char* formula = nullptr;
    WORD formula_length = 0;
    std::string name;
};

// Returns false for a null node, a record shorter than its fixed part, or one whose variable parts
// run past its end. On false the view may already be partly filled, so callers must not use it.
bool ReadFieldRecord(const record_storage* node, field_view* f) {
    if (!node || !node->data) return false;
    ByteView r(reinterpret_cast<const BYTE*>(node->data), node->record_length);
    if (!r.Has(0, CDFIELD_FIXED)) return false;
    f->flags = r.U16Or(4, 0);
    f->data_type = r.U16Or(6, 0);
    f->list_delim = r.U16Or(8, 0);
    f->number = {r.U8Or(10, 0), r.U8Or(11, 0), r.U8Or(12, 0), 0};
    f->time = {r.U8Or(14, 0), r.U8Or(15, 0), r.U8Or(16, 0), r.U8Or(17, 0)};
    // Four lengths describe the parts that follow the fixed record in this order, with the name
    // last. With lengths 10, 0, 4 and 5 the formula starts at CDFIELD_FIXED and the name at
    // CDFIELD_FIXED + 14.
    WORD dv = r.U16Or(24, 0), it = r.U16Or(26, 0), iv = r.U16Or(30, 0), name = r.U16Or(32, 0);
    size_t at = CDFIELD_FIXED;
    // Checked before any pointer into the variable part is formed, because the lengths come from
    // the record itself.
    if (!r.Has(at, (size_t)dv + it + iv + name)) return false;
    f->formula = node->data + at;
    f->formula_length = dv;
    at += (size_t)dv + it + iv;
    f->name.assign(node->data + at, name);
    return true;
}

/* The display separator of ListDelim's high bits; "" is one zero byte. */
const char* DisplaySeparator(WORD listDelim) {
    // Just the top four bits count: 0x2001 is masked to 0x2000 and gives ",". A value with none of
    // these bits set falls to the default ";".
    switch (listDelim & 0xF000) {
        case 0x1000:
            return " ";
        case 0x2000:
            return ",";
        case 0x3000:
            return ";";
        case 0x4000:
        case 0x5000:
            return "";
        default:
            return ";";
    }
}

// Each matching field flag adds its item flag to ITEM_SUMMARY, so 0x0404 gives ITEM_SUMMARY with
// 0x0200 and 0x0040. Used when a formula result is appended to the note.
WORD ItemFlagsFor(WORD fieldFlags) {
    WORD flags = ITEM_SUMMARY;
    if (fieldFlags & kFieldProtected) flags |= 0x0200;
    if (fieldFlags & kFieldNames) flags |= 0x0040;
    if (fieldFlags & kFieldReaders) flags |= 0x0400;
    if (fieldFlags & kFieldAuthors) flags |= 0x0020;
    return flags;
}

/* A value: its type and bytes after the type word, owned by one of the two
 * holders (a locked item value or a locked formula result). */
struct value_view {
    bool present = false;
    WORD type = 0;
    const BYTE* bytes = nullptr;
    DWORD length = 0;
};

// The length excludes the type word, so 2 is added back for the list test. A list holding just its
// two-byte count gives 4 and is empty; one entry of no characters brings a length word too, gives
// 6 and is not. Numbers and times are not treated as empty.
bool IsEmptyResult(const value_view& v) {
    return (v.type == TYPE_TEXT_LIST && v.length + 2 < 5) || (v.type == TYPE_TEXT && v.length == 0);
}

/* The output: the session's scratch, cut at its limit. */
class scratch_text {
public:
    // Constructing one discards whatever text the scratch held, so it must not happen while that
    // text is still needed.
    explicit scratch_text(LSXLsiSession* session) : s_(session) {
        s_->scratch_length = 0;
        s_->scratch[0] = '\0';
    }
    // Copies as much as fits below the limit and drops the rest: with 65340 bytes used and the
    // default limit, a text of 5 adds 1 byte. The text needs no terminator, and may be null when
    // the length is 0.
    void Append(const char* text, size_t length, WORD limit = kTextMax) {
        size_t room = used() < limit ? limit - used() : 0;
        if (length > room) length = room;
        if (length) memcpy(s_->scratch + used(), text, length);
        s_->scratch_length = (WORD)(used() + length);
        // When the text fills the scratch completely, the terminator takes the last byte instead
        // of landing past the end.
        s_->scratch[s_->scratch_length < SESSION_SCRATCH_SIZE ? s_->scratch_length : SESSION_SCRATCH_SIZE - 1] =
            '\0';
    }
    void Append(const char* text) { Append(text, strlen(text)); }
    size_t used() const { return s_->scratch_length; }
    char* at() { return s_->scratch + used(); }
    size_t room(WORD limit = kTextMax) const { return used() < limit ? limit - used() : 0; }
    // Counts text that a library call has already written at the current position. It does not
    // check a limit, so the caller must cap the length first.
    void Grow(size_t length) {
        s_->scratch_length = (WORD)(used() + length);
        s_->scratch[s_->scratch_length < SESSION_SCRATCH_SIZE ? s_->scratch_length : SESSION_SCRATCH_SIZE - 1] =
            '\0';
    }

private:
    LSXLsiSession* s_;
};

/* The date/time display settings of the extended field record, when it
 * asks for its own (bit 0 of its date/time flags clear). */
DHANDLE DateTimeSettings(const record_storage* ext2, const field_view& f) {
    // Each early exit gives NULLHANDLE, which makes AppendTime use the field's own TFMT. A handle
    // that is returned belongs to the caller, who has to free it.
    if (!ext2 || !ext2->data) return NULLHANDLE;
    ByteView r(reinterpret_cast<const BYTE*>(ext2->data), ext2->record_length);
    if (!r.Has(0, kExt2Fixed) || r.U16Or(0, 0) != SIG_CD_EXT2_FIELD) return NULLHANDLE;
    if (r.U32Or(56, 1) & 0x0001) return NULLHANDLE;
    DHANDLE handle = NULLHANDLE;
    if (IntlTIMEDATECreateHandle(&handle) != kOK) return NULLHANDLE;
    LockedBlock locked(handle);
    if (!locked) {
        OSMemFree(handle);
        return NULLHANDLE;
    }
    INTLDTFMT* fmt = locked.as<INTLDTFMT>();
    fmt->DayOfWeekFormat = r.U8Or(64, 0);
    fmt->YearFormat = r.U8Or(65, 0);
    fmt->MonthFormat = r.U8Or(66, 0);
    fmt->DayFormat = r.U8Or(67, 0);
    fmt->DateDisplay = r.U8Or(72, 0);
    fmt->DateSpecial = r.U8Or(73, 0);
    fmt->TimeDisplay = r.U8Or(74, 0);
    // The field's own structure says which parts show: 0 date, 1 time, else both.
    fmt->Show = f.time.Structure == 0 ? INTLDT_SHOW_DATE : f.time.Structure == 1 ? INTLDT_SHOW_TIME : INTLDT_SHOW_BOTH;
    // The four separators follow the symbol texts whose lengths sit at 8, 12, 16 and 36.
    size_t at = kExt2Fixed + (size_t)r.U32Or(8, 0) + r.U32Or(12, 0) + r.U32Or(16, 0) + r.U32Or(36, 0);
    char* separators[4] = {fmt->DateSeparator1, fmt->DateSeparator2, fmt->DateSeparator3, fmt->TimeSeparator};
    // The lengths are the bytes at 68 to 71 and the texts lie back to back, so each start depends
    // on the lengths before it. A text reaching outside the record becomes an empty separator.
    for (int i = 0; i < 4; ++i) {
        BYTE length = r.U8Or(68 + i, 0);
        const char* text = r.Has(at, length) ? ext2->data + at : "";
        snprintf(separators[i], sizeof fmt->DateSeparator1, "%.*s", r.Has(at, length) ? (int)length : 0, text);
        at += length;
    }
    // The block is unlocked when the local lock goes out of scope, but it stays allocated for the
    // caller.
    return handle;
}

// Tries the extended settings first and falls back to the plain format when there are none or the
// conversion fails. If both fail, nothing is appended.
void AppendTime(scratch_text& out, const INTLFORMAT& intl, DHANDLE settings, const TFMT& format,
                const TIMEDATE& time) {
    char text[160] = {};
    WORD length = 0;
    if (!settings || IntlTIMEDATEConvertToText(&intl, settings, &time, text, sizeof text - 1, &length) != kOK) {
        length = 0;
        if (ConvertTIMEDATEToText(&intl, &format, &time, text, sizeof text - 1, &length) != kOK) length = 0;
    }
    out.Append(text, length);
}

// A number the field's format cannot convert is still shown, through RoundTripNumber. That returns
// the end of the digits, so subtracting the start gives the length.
void AppendNumber(scratch_text& out, const NFMT& format, NUMBER number) {
    char text[128] = {};
    WORD length = 0;
    if (ConvertFLOATToText(nullptr, &format, &number, text, sizeof text - 1, &length) != kOK)
        length = (WORD)(RoundTripNumber(number, text) - text);
    out.Append(text, length, kListMax);
}

/* A number or time range value: the list entries joined by the separator,
 * then the range pairs as first "-" second, joined the same way. */
void AppendRange(scratch_text& out, const value_view& v, const char* separator, const INTLFORMAT& intl,
                 DHANDLE settings, const field_view& f) {
    ByteReader read(v.bytes, v.length);
    // Two count words precede the data: single entries first, then pairs.
    WORD entries = read.U16(), pairs = read.U16();
    const bool time = v.type == TYPE_TIME_RANGE;
    const char* sep = *separator ? separator : "";
    // An empty separator still writes one byte: the literal "" consists of its zero terminator,
    // and a length of 1 copies it.
    const size_t sepLength = *separator ? strlen(separator) : 1;
    bool first = true;
    auto one = [&](const BYTE* raw) {
        if (time) {
            TIMEDATE td;
            memcpy(&td, raw, sizeof td);
            AppendTime(out, intl, settings, f.time, td);
        } else {
            NUMBER n;
            memcpy(&n, raw, sizeof n);
            AppendNumber(out, f.number, n);
        }
    };
    // One index runs over both kinds. With 2 entries and 1 pair, indexes 0 and 1 read 8 bytes each
    // and index 2 reads 16, giving "a;b;c-d" when the separator is ";".
    for (DWORD i = 0; i < (DWORD)entries + pairs && read.ok(); ++i) {
        const BYTE* a = read.Span(8);
        const BYTE* b = i >= entries ? read.Span(8) : nullptr;
        // Counts may promise more than the data holds; output ends at the first entry or pair that
        // is not whole, keeping what was written before it.
        if (!a || (i >= entries && !b)) break;
        if (!first) out.Append(sep, sepLength);
        first = false;
        one(a);
        if (b) {
            out.Append("-", 1);
            one(b);
        }
    }
}

}  // namespace

// The result is a zero character for fields whose separator is empty. An unreadable record gives
// ";", the same as DisplaySeparator's default.
char FieldValueSeparator(const record_storage* field_node) {
    field_view f;
    return ReadFieldRecord(field_node, &f) ? DisplaySeparator(f.list_delim)[0] : ';';
}

// Looks for a value in a fixed order: the stored item, the formula's result, then empty text for
// an unfilled editable field. Whatever is left is converted from the note's item by the library.
// Apart from null arguments the status is kOK, so an empty scratch can also mean an unreadable
// record or a failed evaluation.
STATUS ComputeFieldValueToFormulaString(LSXLsiSession* session, chunkproc_info* context, NOTEHANDLE note,
                                        record_storage* field_node, void* /*reserved*/,
                                        record_storage* extended_node, DWORD store) {
    if (!field_node || !session) return kBadArgument;
    scratch_text out(session);
    field_view f;
    if (!ReadFieldRecord(field_node, &f)) return kOK;
    const char* name = f.name.c_str();
    const WORD nameLength = (WORD)f.name.size();
    const bool editable = f.flags & kFieldEditable, computed = f.flags & kFieldComputed;
    const bool hasFormula = f.formula_length > 0;
    const char* separator = DisplaySeparator(f.list_delim);

    value_view value;
    std::optional<LockedValue> storedLock;
    ScopedMemory result;
    // Declared after the result's memory so that it is destroyed first: the block is unlocked
    // before it is freed. The value's bytes point into one of these locked blocks, so the locks
    // must last until formatting is done.
    std::optional<LockedBlock> resultLock;

    // The stored value first, for computed fields and fields that cannot be edited.
    BLOCKID valueBlock{};
    WORD storedType = 0;
    DWORD storedLength = 0;
    // Says merely that the note has such an item; its length still includes the two-byte type
    // word.
    const bool stored =
        note && NSFItemInfo(note, name, nameLength, nullptr, &storedType, &valueBlock, &storedLength) == kOK;
    if (((hasFormula && !editable) || computed) && stored && storedLength >= 2 &&
        storedLength < kStoredValueLimit) {
        storedLock.emplace(valueBlock);
        // The type comes from the item information, so the type word at the start of the block is
        // skipped and taken off the length. The check above for at least 2 bytes keeps the
        // subtraction from wrapping.
        if (*storedLock) value = {true, storedType, storedLock->as<BYTE>() + 2, storedLength - 2};
    }

    // Else the default-value formula, evaluated on the note.
    if (!value.present && hasFormula && (!editable || computed) && note &&
        f.formula_length <= SESSION_SCRATCH_SIZE) {
        // The scratch serves as the working copy of the formula, so that it can be revised in
        // place without touching the field record. The output position is set up again afterwards
        // for this reason.
        memcpy(session->scratch, f.formula, f.formula_length);
        DWORD length = f.formula_length;
        if (context && (context->operand3 & 0x1))
            length = ReviseCompiledFormula(name, context->operand3, FALSE, session->scratch, length,
                                           SESSION_SCRATCH_SIZE);
        // A stored formula whose header claims more than its bytes is not run.
        const bool whole = ByteView(reinterpret_cast<const BYTE*>(session->scratch), length).U32Or(4, 0xFFFFFFFF) <=
                           length;
        ScopedCompute compute;
        // A formula too short to hold the header's length at offset 4 reads as 0xFFFFFFFF, which
        // exceeds any length here, so it is not run either.
        if (whole && NSFComputeStart(0, session->scratch, compute.Out()) == kOK) {
            session->scratch[0] = '\0';
            WORD resultLength = 0;
            if (NSFComputeEvaluate(compute.get(), note, result.Out(), &resultLength, nullptr, nullptr, nullptr) ==
                    kOK &&
                result) {
                resultLock.emplace(result.get());
                if (*resultLock && resultLength >= 2) {
                    const BYTE* r = resultLock->as<BYTE>();
                    // The result begins with its type, low byte first: bytes 01 05 make 0x0501.
                    // The remaining bytes stay in the locked result and are not copied.
                    value = {true, (WORD)(r[0] | (r[1] << 8)), r + 2, (DWORD)resultLength - 2};
                }
            }
        }
        if (value.present && IsEmptyResult(value) && stored) {
            // An empty result gives way to what the note holds.
            value = {};
            // The lock has to go before the memory it covers is closed, and the value pointing
            // into it was cleared first. With no value left, the item is converted straight from
            // the note further down.
            resultLock.reset();
            result.Close();
        } else if (value.present && store && (f.flags & (kFieldComputed | kFieldStored)) != kFieldComputed) {
            /* A field computed for display is shown, never stored. */
            NSFItemAppend(note, ItemFlagsFor(f.flags), name, nameLength, value.type, value.bytes, value.length);
        }
    }
    // The formula may still lie in the scratch, for instance when it could not be started.
    // Resetting length and first byte keeps it from showing as the field's text when a later case
    // writes nothing.
    out = scratch_text(session);

    // An editable field with nothing stored shows as empty text.
    if (!value.present && editable && !computed && !stored) value = {true, TYPE_TEXT, nullptr, 0};

    // Either the field's declared type or the type of the actual value is enough, since a formula
    // may yield a time in a field declared otherwise.
    const bool timeValue = f.data_type == TYPE_TIME || f.data_type == TYPE_TIME_RANGE ||
                           (value.present && (value.type == TYPE_TIME || value.type == TYPE_TIME_RANGE));
    INTLFORMAT intl{};
    ScopedMemory settings;
    if (timeValue) {
        OSGetIntlSettings(&intl, sizeof intl);
        // The holder takes over the handle and frees it on return; a null handle is fine, as
        // AppendTime then uses the field's format.
        settings.Reset(DateTimeSettings(extended_node, f));
    }

    // Reached for an editable field with a stored item, and for an empty formula result that gave
    // way to one. The library writes directly into the scratch, so the length just has to be
    // recorded, cut to kTextMax.
    if (!value.present) {
        WORD length = f.data_type == TYPE_TEXT
                          ? NSFItemGetText(note, name, session->scratch, kTextMax + 1)
                          : NSFItemConvertToText(note, name, session->scratch, kTextMax + 1, *separator ? *separator : '\0');
        out.Grow(length > kTextMax ? kTextMax : length);
        return kOK;
    }
    switch (value.type) {
        case TYPE_TIME:
            // A value too short for its type shows as empty text instead of being read past its
            // end.
            if (value.length >= sizeof(TIMEDATE)) {
                TIMEDATE td;
                memcpy(&td, value.bytes, sizeof td);
                AppendTime(out, intl, settings.get(), f.time, td);
            }
            break;
        case TYPE_TEXT:
            out.Append(reinterpret_cast<const char*>(value.bytes), value.length);
            break;
        case TYPE_TEXT_LIST: {
            // The list is written at the start of the scratch, which is right because nothing has
            // been appended since the reset.
            WORD length = ExtractTextList(value.bytes, value.length, session->scratch, separator, kListMax);
            // A damaged list gives a status, not a length: nothing is shown then.
            text_list_entries check = ReadTextList(value.bytes, value.length);
            out.Grow(check.damaged ? 0 : length);
            break;
        }
        case TYPE_NUMBER:
            if (value.length >= sizeof(NUMBER)) {
                NUMBER n;
                memcpy(&n, value.bytes, sizeof n);
                AppendNumber(out, f.number, n);
            }
            break;
        case TYPE_NUMBER_RANGE:
        case TYPE_TIME_RANGE:
            AppendRange(out, value, separator, intl, settings.get(), f);
            break;
        default:
            break;
    }
    return kOK;
}

namespace {

constexpr WORD kTimeTextMax = 80;
constexpr WORD kPairTextMax = 163;
/* A number list stops when less than this would stay free. */
constexpr size_t kNumberRoom = 8;

/* The text of a result written after the write position, never past size - 1. */
class result_text {
public:
    // The start position must be below the size. From then on the position stays at or below size
    // - 1, so there is room for a terminator: with size 10 and position 4, room() is 5.
    result_text(char* buffer, size_t size, size_t at) : b_(buffer), size_(size), at_(at) { b_[at_] = '\0'; }
    size_t room() const { return size_ - 1 - at_; }
    /* Whole or not at all. */
    bool Put(const char* text, size_t n) {
        if (n > room()) return false;
        memcpy(b_ + at_, text, n);
        at_ += n;
        b_[at_] = '\0';
        return true;
    }
    char* end() { return b_ + at_; }
    void Grow(size_t n) {
        // For text a service has already written at end(). A reported length above the room is
        // cut, so the terminator stays inside the buffer.
        at_ += n < room() ? n : room();
        b_[at_] = '\0';
    }
    // Tells whether anything was written since start. List cases use it so that their first entry
    // gets no separator, even when appending behind older text.
    bool empty_from(size_t start) const { return at_ == start; }

private:
    char* b_;
    size_t size_;
    size_t at_;
};

// Prefers the ISO date form in the given mode, which needs DATE_TEXT_SIZE bytes, and otherwise
// uses the library's default conversion. A failure of both leaves an empty string.
void TimeText(const TIMEDATE& time, WORD dateMode, char* text, WORD size) {
    WORD n = 0;
    text[0] = '\0';
    if (size >= DATE_TEXT_SIZE && ConvertTIMEDATEToISODate(&time, text, &n, dateMode)) return;
    if (ConvertTIMEDATEToText(nullptr, nullptr, &time, text, size - 1, &n) != kOK) n = 0;
    text[n < size ? n : size - 1] = '\0';
}

}  // namespace

// Evaluates a ready compute handle, a compiled formula, or formula source compiled here, then
// writes the result as text. A handle passed in stays the caller's; one started here is released
// on return. kOK does not promise output: a failed evaluation returns it with buffer and
// resultType untouched. With itemName, text, number and number list results are also written to
// that item.
WORD CopyComputedValueToBuffer2(LSXLsiSession* session, NOTEHANDLE note, const char* formula, WORD formulaLength,
                                HCOMPUTE compute, WORD* resultType, char* buffer, WORD size, BOOL append,
                                WORD dateMode, BOOL compiled, int lineBreakMode, BOOL listSeparator,
                                const char* itemName) {
    // A zero size must be refused here because size - 1 is used below as the last index.
    if (!note || !buffer || !size || (!compute && !formula)) return kNotFound;
    ScopedCompute own;
    if (!compute) {
        if (compiled) {
            if (STATUS status = NSFComputeStart(0, formula, own.Out())) return status;
        } else {
            ScopedMemory code;
            WORD codeLength = 0;
            STATUS error = 0;
            WORD line = 0, column = 0, offset = 0, length = 0;
            STATUS status = NSFFormulaCompile(nullptr, 0, formula, formulaLength, code.Out(), &codeLength, &error,
                                              &line, &column, &offset, &length);
            // The compiler's own error is more specific than the call's status, so it is returned
            // when there is one.
            if (status) return error ? error : status;
            LockedBlock locked(code.get());
            if (!locked) return kNoMemory;
            if ((status = NSFComputeStart(0, locked.as<char>(), own.Out())) != 0) return status;
        }
        compute = own.get();
    }
    ScopedMemory result;
    WORD resultLength = 0;
    if (NSFComputeEvaluate(compute, note, result.Out(), &resultLength, nullptr, nullptr, nullptr) != kOK || !result)
        return kOK;
    LockedBlock locked(result.get());
    // Without the two bytes of the type word, the subtraction for dataLength would wrap to a huge
    // value.
    if (!locked || resultLength < 2) return kOK;
    const BYTE* value = locked.as<BYTE>();
    const WORD type = LoadU16(value);
    const BYTE* data = value + 2;
    const DWORD dataLength = resultLength - 2u;

    // The search is bounded, so a buffer without a terminator is treated as ending at its last
    // byte and the position stays valid.
    size_t at = append ? strnlen(buffer, size - 1u) : 0;
    buffer[at] = '\0';
    // Compares the size of the raw data, not of the text: with size 16 and 3 characters kept, 12
    // bytes pass and 13 give kNoRoom. The text can be longer than the data, so the cases below
    // limit their output themselves. When not appending, the buffer has already been emptied.
    if (at + dataLength >= size) return kNoRoom;
    if (resultType) *resultType = type;
    result_text out(buffer, size, at);
    const char* separator = listSeparator ? "];[" : ";";
    const output_text_service& text = OutputText();
    switch (type) {
        case TYPE_TEXT: {
            // Goes in as the capacity including the terminator and comes back as the length
            // written.
            WORD n = WORD(out.room() + 1 > 0xFFFF ? 0xFFFF : out.room() + 1);
            text.translate_text(session, reinterpret_cast<const char*>(data), WORD(dataLength), out.end(), &n,
                                lineBreakMode);
            out.Grow(n);
            // The item receives the untranslated result, while the buffer holds the translated
            // text.
            if (itemName) NSFItemSetText(note, itemName, reinterpret_cast<const char*>(data), WORD(dataLength));
            break;
        }
        case TYPE_TEXT_LIST: {
            const WORD maximum = WORD(out.room() + 1 > 0xFFFF ? 0xFFFF : out.room() + 1);
            WORD n = text.extract_text_list(session, data, dataLength, out.end(), separator, maximum, lineBreakMode);
            /* A damaged list gives a status, not a length. */
            out.Grow(ReadTextList(data, dataLength).damaged ? 0 : n);
            break;
        }
        case TYPE_NUMBER: {
            if (dataLength < sizeof(NUMBER)) break;
            NUMBER number;
            memcpy(&number, data, sizeof number);
            char text[ROUND_TRIP_NUMBER_SIZE];
            out.Put(text, size_t(RoundTripNumber(number, text) - text));
            if (itemName) NSFItemSetNumber(note, itemName, &number);
            break;
        }
        case TYPE_NUMBER_RANGE: {
            ByteReader read(data, dataLength);
            const WORD count = read.U16();
            // Steps over the pair count; just the single numbers are written out.
            read.Skip(2);
            // The numbers are appended to the item one at a time below, so the old item is removed
            // first or its values would remain in the list.
            if (itemName) NSFItemDelete(note, itemName, WORD(strlen(itemName)));
            const size_t start = at;
            for (WORD i = 0; i < count && read.ok(); ++i) {
                const BYTE* raw = read.Span(sizeof(NUMBER));
                if (!raw) break;
                NUMBER number;
                memcpy(&number, raw, sizeof number);
                char text[ROUND_TRIP_NUMBER_SIZE + 1];
                char* digits = text;
                if (!out.empty_from(start)) *digits++ = ',';
                int n = int(RoundTripNumber(number, digits) - text);
                // The length includes the leading comma. With 3 characters to add and 10 free, 10
                // is less than 3 + 8, so the list stops. The item is appended to after this test,
                // so it gets the same numbers as the buffer.
                if (out.room() < size_t(n) + kNumberRoom || !out.Put(text, size_t(n))) break;
                if (itemName) OrvekItemAppendNumberList(session, note, itemName, number, TRUE);
            }
            break;
        }
        case TYPE_TIME: {
            if (dataLength < sizeof(TIMEDATE)) break;
            TIMEDATE time;
            memcpy(&time, data, sizeof time);
            char text[kTimeTextMax + 1];
            TimeText(time, dateMode, text, sizeof text);
            out.Put(text, strlen(text));
            break;
        }
        case TYPE_TIME_RANGE: {
            ByteReader read(data, dataLength);
            const WORD singles = read.U16(), pairs = read.U16();
            const size_t start = at;
            bool full = false;
            for (WORD i = 0; i < singles && !full; ++i) {
                const BYTE* raw = read.Span(sizeof(TIMEDATE));
                if (!raw) break;
                TIMEDATE time;
                memcpy(&time, raw, sizeof time);
                // One byte for the separator plus the 81 that TimeText may fill, terminator
                // included.
                char text[kTimeTextMax + 2] = "";
                if (!out.empty_from(start)) strcpy(text, ";");
                TimeText(time, dateMode, text + strlen(text), kTimeTextMax + 1);
                // An entry that does not fit whole ends the output, and the flag also keeps the
                // pairs loop from starting.
                full = !out.Put(text, strlen(text));
            }
            for (WORD i = 0; i < pairs && !full; ++i) {
                const BYTE* raw = read.Span(sizeof(TIMEDATE_PAIR));
                if (!raw) break;
                TIMEDATE_PAIR pair;
                memcpy(&pair, raw, sizeof pair);
                // Room for the longest separator, "];[", then 163 characters of pair text and the
                // terminator: 3 + 163 + 1 = 167.
                char text[kPairTextMax + 4] = "";
                if (!out.empty_from(start)) strcpy(text, separator);
                const size_t lead = strlen(text);
                WORD n = 0;
                if (ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, text + lead, kPairTextMax, &n) != kOK) n = 0;
                // Terminates at the reported length, capped at the pair limit; after a failed
                // conversion just the separator remains.
                text[lead + (n < kPairTextMax ? n : kPairTextMax)] = '\0';
                full = !out.Put(text, strlen(text));
            }
            break;
        }
        default:
            break;
    }
    return kOK;
}

// The plain variant: line break mode 0, ";" between list entries, and no item written to the note.
WORD CopyComputedValueToBuffer(LSXLsiSession* session, NOTEHANDLE note, const char* formula, WORD formulaLength,
                               HCOMPUTE compute, WORD* resultType, char* buffer, WORD size, BOOL append,
                               WORD dateMode, BOOL compiled) {
    return CopyComputedValueToBuffer2(session, note, formula, formulaLength, compute, resultType, buffer, size,
                                      append, dateMode, compiled, 0, FALSE, nullptr);
}
