// Items of an open note: look-up by name and BLOCKID, appending, replacing
// and deleting, typed getters and setters, and the conversion of every value
// type to text. Values are kept in canonical form, type word first.
#include "store_internal.h"

#include <vadav/memory.h>
#include <vadav/time.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vadav::store {
namespace {

// The copy stops at a NUL inside the given length, so "Form" with length 4 and a NUL-padded "Form"
// with length 10 give the same name. A null name becomes an empty string, which ReplaceNamed and
// AppendBlock refuse.
std::string NameArg(const char* name, WORD length) {
    if (!name) return std::string();
    return std::string(name, strnlen(name, length));
}

std::string NameArg(const char* name) { return name ? std::string(name) : std::string(); }

// A name argument as it is, for look-ups (no copy).
std::string_view NameView(const char* name, WORD length) {
    // The view points into the caller's buffer, so use it only while the call that received the
    // name is still running.
    return name ? std::string_view(name, strnlen(name, length)) : std::string_view();
}

// EqualNoCase, in line: each look-up compares it with every item's name.
bool SameName(const std::string& a, std::string_view b) {
    // Names of unequal length are told apart before a single character is read.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x == y) continue;
        // Only ASCII letters are folded, so "Form" equals "FORM" while bytes outside A to Z must
        // match exactly. Changing this would make look-ups differ from the name rules for ASCII
        // letters.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Index of the first live item at or after `from` of that name ("" any).
long FindFrom(const Note& note, size_t from, std::string_view name) {
    for (size_t i = from; i < note.items.size(); ++i) {
        const Item& it = note.items[i];
        // The result is a position, not an identity: an insert into the list shifts it. Keep the
        // serial when an item must be found again later.
        if (!it.deleted && (name.empty() || SameName(it.name, name))) return static_cast<long>(i);
    }
    return -1;
}

// The pointer leads into the note's item list, so it may dangle once an item is appended or
// inserted. Copy what is needed from the item before calling AppendItem or ReplaceNamed.
Item* FirstNamed(Note& note, std::string_view name) {
    long i = FindFrom(note, 0, name);
    return i < 0 ? nullptr : &note.items[static_cast<size_t>(i)];
}

void FillInfo(const Note& note, const Item& it, BLOCKID* retItem, WORD* retType, BLOCKID* retValue,
              DWORD* retValueLength) {
    // An item is identified by the note's handle and its serial, which stays the same when other
    // items are inserted before it. NSFItemInfoNext takes this pair back as its starting point.
    // Each output is optional.
    if (retItem) *retItem = BLOCKID{note.handle, it.serial};
    if (retType) *retType = it.type;
    if (retValue) *retValue = ValueBlock(it);
    if (retValueLength) *retValueLength = it.length;
}

// Marks every live item of the name deleted; true when there was one.
bool DeleteNamed(Note& note, const std::string& name) {
    // Items are only marked, not erased, so the positions of the others stay valid. ReplaceNamed
    // and the walk in NSFItemInfoNext both depend on that.
    bool any = false;
    for (auto& it : note.items)
        if (!it.deleted && EqualNoCase(it.name, name)) {
            it.deleted = true;
            any = true;
        }
    return any;
}

// Packs a list as a WORD count, one WORD length for each entry and then the texts end to end
// without terminators. For "ab" and "c" that is a count of 2, lengths 2 and 1, and "abc": 2 + 4 +
// 3 = 9 bytes. Count and lengths are cut to 16 bits here, so limits have to be checked by the
// caller.
std::vector<BYTE> BuildTextList(const std::vector<std::string>& entries) {
    std::vector<BYTE> out(2 + entries.size() * 2);
    WORD count = static_cast<WORD>(entries.size());
    memcpy(out.data(), &count, 2);
    for (size_t i = 0; i < entries.size(); ++i) {
        WORD len = static_cast<WORD>(entries[i].size());
        memcpy(out.data() + 2 + i * 2, &len, 2);
    }
    for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
}

// Replaces the items of a name by one value, keeping the first one's place.
STATUS ReplaceNamed(Note& note, const std::string& name, WORD flags, WORD type, const void* value,
                    DWORD length) {
    // FindFrom takes an empty name as any item, so without this test the new value would go to the
    // place of an unrelated item.
    if (name.empty()) return ERR_BAD_PARAM;
    long pos = FindFrom(note, 0, name);
    // The new item is made before the old ones are touched, so a failure here leaves the note's
    // present values as they were.
    STATUS st = AppendItem(note, flags, name, type, value, length);
    if (st) return st;
    // AppendItem has put the new item last. It is taken off the list before DeleteNamed runs, as
    // it bears the same name and would be marked deleted with the old ones.
    Item fresh = std::move(note.items.back());
    note.items.pop_back();
    DeleteNamed(note, name);
    // The position found at the start still holds, because DeleteNamed moves nothing. With items
    // A, B, C and a new B, pos is 1 and the list becomes A, new B, deleted B, C. A name not seen
    // before goes to the end.
    if (pos < 0)
        note.items.push_back(std::move(fresh));
    else
        note.items.insert(note.items.begin() + pos, std::move(fresh));
    return NOERROR;
}

template <typename T>
bool ReadAt(const std::vector<BYTE>& v, size_t pos, T* out) {
    // Nothing is written to the output when the value is too short. The bytes are copied rather
    // than cast because a number inside a packed value need not be aligned.
    if (pos + sizeof(T) > v.size()) return false;
    memcpy(out, v.data() + pos, sizeof(T));
    return true;
}

std::string NumberText(NUMBER n) {
    char buf[64];
    WORD len = 0;
    // A number that cannot be converted gives an empty text. On success the reported length, not a
    // terminator, sets the end of the text.
    if (ConvertFLOATToText(nullptr, nullptr, &n, buf, sizeof buf, &len) != NOERROR) return std::string();
    return std::string(buf, len);
}

std::string TimeText(const TIMEDATE& t) {
    char buf[128];
    WORD len = 0;
    ConvertTIMEDATEToText(nullptr, nullptr, &t, buf, sizeof buf, &len);
    return std::string(buf, strnlen(buf, sizeof buf));
}

// The text of the CDTEXT records of composite data; paragraphs give line breaks.
std::string CompositeText(const BYTE* p, size_t n) {
    std::string out;
    size_t pos = 0;
    bool firstParagraph = true;
    // Each record starts with a signature byte and a form byte, and the form byte tells where the
    // length is kept. At least those two bytes must be left for another round.
    while (pos + 2 <= n) {
        BYTE sig = p[pos];
        BYTE form = p[pos + 1];
        DWORD len;
        size_t header;
        if (form == 0xFF) {  // word signature: WORD length follows
            if (pos + 4 > n) break;
            WORD w;
            memcpy(&w, p + pos + 2, 2);
            len = w;
            header = 4;
        } else if (form == 0x00) {  // long signature: DWORD length follows
            if (pos + 6 > n) break;
            memcpy(&len, p + pos + 2, 4);
            header = 6;
        } else {
            // In the short form the second byte is itself the length, header included, so it lies
            // between 1 and 254.
            len = form;
            header = 2;
        }
        // A length smaller than the record's own header could keep the walk on the same spot, and
        // one past the end would read outside the data. Either ends the walk, and the text
        // gathered so far is still returned.
        if (len < header || pos + len > n) break;
        // The characters start 8 bytes into the record, after the 4-byte header and 4 more bytes
        // that are not text. A record of length 11 therefore adds 3 characters.
        if (sig == 0x85 && form == 0xFF && len >= 8) {
            out.append(reinterpret_cast<const char*>(p + pos + 8), len - 8);
        } else if (sig == 0x81 && header == 2) {
            // The break is written in front of each paragraph but the first, so the text does not
            // open with an empty line.
            if (!firstParagraph) out += "\r\n";
            firstParagraph = false;
        }
        // Records start at even offsets, and the pad byte is not counted in the length: a record
        // of length 11 moves the position by 12.
        pos += len + (len & 1);
    }
    // Records may carry a NUL pad inside the text run.
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

// Turns one value into text. The bytes start after the type word, and n does not count that word.
// A type without a case here, or a number or time that is too short, gives an empty text instead
// of an error.
std::string ValueText(WORD type, const BYTE* p, size_t n, char separator) {
    std::vector<BYTE> v(p, p + n);
    std::string out;
    switch (type) {
        case TYPE_TEXT:
            return std::string(reinterpret_cast<const char*>(p), n);
        case TYPE_TEXT_LIST: {
            auto entries = TextValues(type, p, n);
            for (size_t i = 0; i < entries.size(); ++i) {
                // The separator goes between entries only, so a list of one entry reads just like
                // a plain text.
                if (i) out += separator;
                out += entries[i];
            }
            return out;
        }
        case TYPE_NUMBER: {
            NUMBER d;
            return ReadAt(v, 0, &d) ? NumberText(d) : out;
        }
        case TYPE_TIME: {
            TIMEDATE t;
            return ReadAt(v, 0, &t) ? TimeText(t) : out;
        }
        case TYPE_NUMBER_RANGE:
        case TYPE_TIME_RANGE: {
            // Both range types start with two WORD counts, followed by the single values of 8
            // bytes and then the pairs of 16. With 2 singles and 1 pair, the singles are at 4 and
            // 12, the pair at 20 and 28, and the value ends at 36.
            WORD list = 0, ranges = 0;
            if (!ReadAt(v, 0, &list) || !ReadAt(v, 2, &ranges)) return out;
            size_t pos = 4;
            bool first = true;
            // Both loops share this helper, so a separator also falls between the last single
            // value and the first pair.
            auto sep = [&] {
                if (!first) out += separator;
                first = false;
            };
            for (WORD i = 0; i < list; ++i) {
                if (type == TYPE_NUMBER_RANGE) {
                    NUMBER d;
                    // When the data end before the counts say so, the values already converted are
                    // returned.
                    if (!ReadAt(v, pos, &d)) return out;
                    sep();
                    out += NumberText(d);
                    pos += 8;
                } else {
                    TIMEDATE t;
                    if (!ReadAt(v, pos, &t)) return out;
                    sep();
                    out += TimeText(t);
                    pos += 8;
                }
            }
            for (WORD i = 0; i < ranges; ++i) {
                if (type == TYPE_NUMBER_RANGE) {
                    NUMBER a, b;
                    // Both ends are read before anything is written, so a pair cut off in the
                    // middle leaves no half range and no stray separator in the text.
                    if (!ReadAt(v, pos, &a) || !ReadAt(v, pos + 8, &b)) return out;
                    sep();
                    out += NumberText(a) + " - " + NumberText(b);
                } else {
                    TIMEDATE a, b;
                    if (!ReadAt(v, pos, &a) || !ReadAt(v, pos + 8, &b)) return out;
                    sep();
                    out += TimeText(a) + " - " + TimeText(b);
                }
                pos += 16;
            }
            return out;
        }
        case TYPE_COMPOSITE:
            return CompositeText(p, n);
        case TYPE_MIME_PART: {
            // MIME_PART (20 bytes canonical), boundary, headers, body; a body
            // held in an object of the note has no text here.
            DWORD flags = 0;
            WORD byteCount = 0, boundaryLen = 0, headersLen = 0;
            if (!ReadAt(v, 2, &flags) || !ReadAt(v, 8, &byteCount) || !ReadAt(v, 10, &boundaryLen) ||
                !ReadAt(v, 12, &headersLen))
                return out;
            // The byte count covers boundary, headers and body together. With a count of 100, a
            // boundary of 10 and headers of 40, the body runs from 20 + 10 + 40 = 70 to 20 + 100 =
            // 120, which is 50 bytes.
            size_t start = 20u + boundaryLen + headersLen;
            // The end is held to the bytes really present, so a count larger than the value cannot
            // lead the copy past it.
            size_t end = std::min<size_t>(n, 20u + byteCount);
            if ((flags & 0x4) || start >= end) return out;
            return std::string(reinterpret_cast<const char*>(p + start), end - start);
        }
        default:
            return out;
    }
}

// Copies as much as fits, always with a terminator, and returns the number of bytes copied rather
// than the full length. A text of 10 bytes in a buffer of 4 gives 3 bytes and a NUL. Without a
// buffer the result is 0.
DWORD CopyText(const std::string& text, char* buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    DWORD n = static_cast<DWORD>(std::min<size_t>(text.size(), size - 1));
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

// Takes over a value block (type word first) handed in by BLOCKID.
STATUS AppendBlock(Note& note, WORD flags, const std::string& name, BLOCKID value, DWORD length, bool release,
                   BLOCKID* retItem) {
    // The block must hold at least the 2 bytes of its type word; a length of exactly 2 is a type
    // with an empty value.
    if (name.empty() || length < 2 || value.pool == NULLHANDLE) return ERR_BAD_PARAM;
    DWORD size = 0;
    if (OSMemGetSize(value.pool, &size) != NOERROR) return ERR_INVALID_HANDLE;
    // The sum is made in 64 bits, because a very large length could wrap round in 32 bits and pass
    // the test.
    if (static_cast<uint64_t>(value.block) + length > size) return ERR_BAD_PARAM;
    const BYTE* p = static_cast<const BYTE*>(OSLockBlock(value));
    if (!p) return ERR_INVALID_HANDLE;
    WORD type;
    memcpy(&type, p, 2);
    // The value pointer leads into the locked block, so the block stays locked until AppendItem
    // has returned.
    STATUS st = AppendItem(note, flags, name, type, p + 2, length - 2, retItem);
    OSUnlockBlock(value);
    // The caller's memory is freed only after success, so a failed append leaves the block with
    // the caller. A value at an offset other than 0 is only part of its allocation, which is then
    // left alone even when release is asked for.
    if (st == NOERROR && release && value.block == 0) OSMemFree(value.pool);
    return st;
}

}  // namespace
}  // namespace vadav::store

using namespace vadav::store;

extern "C" {

STATUS NSFItemInfo(NOTEHANDLE handle, const char* name, WORD nameLength, BLOCKID* retItem, WORD* retType,
                   BLOCKID* retValue, DWORD* retValueLength) {
    auto lock = StoreLock();
    // The store lock comes before the handle look-up and is held until the function returns, so
    // the note cannot change under it. Other entry points call these functions while already
    // holding the lock, so it has to be re-entrant.
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    long i = FindFrom(*note, 0, NameView(name, nameLength));
    if (i < 0) return ERR_ITEM_NOT_FOUND;
    FillInfo(*note, note->items[static_cast<size_t>(i)], retItem, retType, retValue, retValueLength);
    return NOERROR;
}

STATUS NSFItemInfoNext(NOTEHANDLE handle, BLOCKID previous, const char* name, WORD nameLength,
                       BLOCKID* retItem, WORD* retType, BLOCKID* retValue, DWORD* retValueLength) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    // The previous item must come from this very note, since serials mean something only within
    // one note.
    if (previous.pool != handle) return ERR_BAD_PARAM;
    // Deleted items keep their place, so a walk that deletes as it goes goes on.
    size_t from = note->items.size();
    // The search goes by serial because items may have been inserted since the last call. A serial
    // that is not found leaves the start at the end of the list, and the walk stops with
    // ERR_ITEM_NOT_FOUND.
    for (size_t i = 0; i < note->items.size(); ++i)
        if (note->items[i].serial == previous.block) from = i + 1;
    if (from > note->items.size()) return ERR_ITEM_NOT_FOUND;
    long i = FindFrom(*note, from, NameView(name, nameLength));
    if (i < 0) return ERR_ITEM_NOT_FOUND;
    FillInfo(*note, note->items[static_cast<size_t>(i)], retItem, retType, retValue, retValueLength);
    return NOERROR;
}

void NSFItemQuery(NOTEHANDLE handle, BLOCKID item, char* retName, WORD nameBufferLength, WORD* retNameLength,
                  WORD* retFlags, WORD* retType, BLOCKID* retValue, DWORD* retValueLength) {
    // The name outputs are cleared before the look-up, so they are defined even when the handle or
    // the item is unknown.
    if (retName && nameBufferLength) retName[0] = '\0';
    if (retNameLength) *retNameLength = 0;
    auto lock = StoreLock();
    auto note = FindNote(handle);
    Item* it = note ? FindItem(*note, item) : nullptr;
    if (!it) {
        // There is no status to return, so this type is the caller's only sign that the item does
        // not exist.
        if (retType) *retType = TYPE_INVALID_OR_UNKNOWN;
        if (retValue) *retValue = BLOCKID{0, 0};
        if (retValueLength) *retValueLength = 0;
        if (retFlags) *retFlags = 0;
        return;
    }
    DWORD n = CopyText(it->name, retName, nameBufferLength);
    // With a name buffer this is the number of bytes copied into it; without one it is the full
    // length of the name, from which a caller can size a buffer.
    if (retNameLength) *retNameLength = static_cast<WORD>(retName ? n : it->name.size());
    if (retFlags) *retFlags = it->flags;
    FillInfo(*note, *it, nullptr, retType, retValue, retValueLength);
}

STATUS NSFItemScan(NOTEHANDLE handle, NSFITEMSCANPROC routine, void* context) {
    if (!routine) return ERR_BAD_PARAM;
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    // Walk by serial: the routine may change the note.
    std::vector<WORD> serials;
    // The list of serials is fixed before the first call, so items that the routine adds are not
    // visited in this scan.
    for (const auto& it : note->items)
        if (!it.deleted) serials.push_back(it.serial);
    for (WORD serial : serials) {
        Item* it = FindItem(*note, BLOCKID{handle, serial});
        if (!it) continue;
        // Name, value block and length are copied out first, because the routine may append items
        // and so move the one that the pointer refers to.
        std::string name = it->name;
        const BLOCKID value = ValueBlock(*it);
        DWORD length = it->length;
        BYTE* p = static_cast<BYTE*>(OSLockBlock(value));
        if (!p) return ERR_MEMORY;
        STATUS st = routine(0, it->flags, name.data(), static_cast<WORD>(name.size()), p, length, context);
        OSUnlockBlock(value);
        // A status other than zero from the routine ends the scan and becomes its result. The
        // value is unlocked before that, so stopping early leaves no lock behind.
        if (st) return st;
    }
    return NOERROR;
}

STATUS NSFItemAppend(NOTEHANDLE handle, WORD flags, const char* name, WORD nameLength, WORD type,
                     const void* value, DWORD valueLength) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    std::string n = NameArg(name, nameLength);
    if (n.empty()) return ERR_BAD_PARAM;
    // Appending does not look for namesakes: a note can hold several items of one name, and the
    // getters then read the first live one.
    return AppendItem(*note, flags, n, type, value, valueLength);
}

STATUS NSFItemAppendByBLOCKID(NOTEHANDLE handle, WORD flags, const char* name, WORD nameLength, BLOCKID value,
                              DWORD valueLength, BLOCKID* retItem) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    // Here the caller's block is given up for good: after a successful append AppendBlock frees it
    // when the value starts the allocation.
    return AppendBlock(*note, flags, NameArg(name, nameLength), value, valueLength, true, retItem);
}

STATUS NSFItemAppendObject(NOTEHANDLE handle, WORD flags, const char* name, WORD nameLength, BLOCKID value,
                           DWORD valueLength, BOOL deallocate) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    return AppendBlock(*note, flags, NameArg(name, nameLength), value, valueLength, deallocate != 0, nullptr);
}

STATUS NSFItemAppendTextList(NOTEHANDLE handle, const char* name, const char* text, WORD textLength,
                             BOOL allowDuplicates) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    std::string n = NameArg(name);
    if (n.empty()) return ERR_BAD_PARAM;
    // A length of MAXWORD means that the text ends at its NUL. A null text stands for an empty
    // entry.
    std::string entry =
        text ? std::string(text, textLength == MAXWORD ? strlen(text) : textLength) : std::string();
    std::vector<std::string> entries;
    WORD flags = ITEM_SUMMARY;
    if (Item* it = FirstNamed(*note, n)) {
        // An existing item passes its flags on to the new list, and its texts too if it holds
        // text. A value of another type is not converted: the list then starts with the new entry
        // alone.
        flags = it->flags;
        if (it->type == TYPE_TEXT || it->type == TYPE_TEXT_LIST) entries = ItemTextValues(*it);
    }
    // Entries are compared byte by byte, so "Ann" and "ANN" are two entries. Finding the entry
    // already there counts as success and leaves the item untouched, type included.
    if (!allowDuplicates)
        for (const auto& e : entries)
            if (e == entry) return NOERROR;
    if (entries.size() >= 0xFFFF) return ERR_LIST_FULL;
    entries.push_back(entry);
    auto v = BuildTextList(entries);
    // The packed value must fit in 64 KB, counts and lengths included. Two entries of 40000 bytes
    // come to 2 + 4 + 80000 and are refused. As each entry costs at least 2 bytes, this limit is
    // met well before the one on the number of entries.
    if (v.size() > 0xFFFF) return ERR_VALUE_TOO_BIG;
    return ReplaceNamed(*note, n, flags, TYPE_TEXT_LIST, v.data(), static_cast<DWORD>(v.size()));
}

STATUS NSFItemCreateTextList(NOTEHANDLE handle, const char* name, const char* text, WORD textLength) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    std::string entry =
        text ? std::string(text, textLength == MAXWORD ? strlen(text) : textLength) : std::string();
    // The list gets exactly one entry even when the text is null or empty. SetList uses this to
    // keep an item present when it has no values to store.
    auto v = BuildTextList({entry});
    return ReplaceNamed(*note, NameArg(name), ITEM_SUMMARY, TYPE_TEXT_LIST, v.data(),
                        static_cast<DWORD>(v.size()));
}

STATUS NSFItemDelete(NOTEHANDLE handle, const char* name, WORD nameLength) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    std::string n = NameArg(name, nameLength);
    // An empty name is answered as not found and is never taken to mean every item.
    if (n.empty()) return ERR_ITEM_NOT_FOUND;
    return DeleteNamed(*note, n) ? NOERROR : ERR_ITEM_NOT_FOUND;
}

STATUS NSFItemDeleteByBLOCKID(NOTEHANDLE handle, BLOCKID item) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    Item* it = FindItem(*note, item);
    if (!it) return ERR_ITEM_NOT_FOUND;
    // Only this one item goes; others of the same name stay, unlike in NSFItemDelete.
    it->deleted = true;
    return NOERROR;
}

STATUS NSFItemSetTextSummary(NOTEHANDLE handle, const char* name, const char* text, WORD textLength,
                             BOOL summary) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    size_t len = !text ? 0 : textLength == MAXWORD ? strlen(text) : textLength;
    // With MAXWORD the length comes from strlen and may exceed what a WORD can express, so it is
    // checked before it is passed on.
    if (len > 0xFFFF) return ERR_VALUE_TOO_BIG;
    // The flags are set anew on each call and not taken over from the old item, so a caller has to
    // state each time whether the text belongs in the summary.
    return ReplaceNamed(*note, NameArg(name), summary ? ITEM_SUMMARY : 0, TYPE_TEXT, text,
                        static_cast<DWORD>(len));
}

STATUS NSFItemSetText(NOTEHANDLE handle, const char* name, const char* text, WORD textLength) {
    return NSFItemSetTextSummary(handle, name, text, textLength, TRUE);
}

STATUS NSFItemSetNumber(NOTEHANDLE handle, const char* name, const NUMBER* number) {
    if (!number) return ERR_BAD_PARAM;
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    return ReplaceNamed(*note, NameArg(name), ITEM_SUMMARY, TYPE_NUMBER, number, sizeof *number);
}

STATUS NSFItemSetTime(NOTEHANDLE handle, const char* name, const TIMEDATE* time) {
    if (!time) return ERR_BAD_PARAM;
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    return ReplaceNamed(*note, NameArg(name), ITEM_SUMMARY, TYPE_TIME, time, sizeof *time);
}

WORD NSFItemGetText(NOTEHANDLE handle, const char* name, char* retBuffer, WORD bufferLength) {
    // Reads the first entry only. For the whole of a list use NSFItemConvertToText, which joins
    // the entries with a separator.
    return NSFItemGetTextListEntry(handle, name, 0, retBuffer, bufferLength);
}

WORD NSFItemGetTextListEntry(NOTEHANDLE handle, const char* name, WORD entry, char* retBuffer,
                             WORD bufferLength) {
    if (retBuffer && bufferLength) retBuffer[0] = '\0';
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return 0;
    Item* it = FirstNamed(*note, NameArg(name));
    if (!it) return 0;
    auto values = ItemTextValues(*it);
    // An entry number past the end returns 0 and an empty buffer, just as an empty entry does.
    // NSFItemGetTextListEntries tells the two apart.
    if (entry >= values.size()) return 0;
    return static_cast<WORD>(CopyText(values[entry], retBuffer, bufferLength));
}

WORD NSFItemGetTextListEntries(NOTEHANDLE handle, const char* name) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return 0;
    Item* it = FirstNamed(*note, NameArg(name));
    if (!it) return 0;
    return static_cast<WORD>(ItemTextValues(*it).size());
}

BOOL NSFItemGetNumber(NOTEHANDLE handle, const char* name, NUMBER* retNumber) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return FALSE;
    Item* it = FirstNamed(*note, NameArg(name));
    if (!it) return FALSE;
    auto v = ItemBytes(*it);
    NUMBER d;
    // In a number list the two WORD counts come first, so its first number is at offset 4. Only
    // single numbers are considered: a list holding nothing but ranges has a count of 0 and gives
    // FALSE.
    size_t at = it->type == TYPE_NUMBER ? 0 : 4;
    if (it->type == TYPE_NUMBER_RANGE) {
        WORD count = 0;
        if (!ReadAt(v, 0, &count) || count == 0) return FALSE;
    } else if (it->type != TYPE_NUMBER) {
        return FALSE;
    }
    if (!ReadAt(v, at, &d)) return FALSE;
    // The output may be null, which turns the call into a test for a readable number.
    if (retNumber) *retNumber = d;
    return TRUE;
}

LONG NSFItemGetLong(NOTEHANDLE handle, const char* name, LONG defaultValue) {
    NUMBER d;
    // The limits are exclusive and apply before the fraction is cut off: 2147483647.9 becomes
    // 2147483647 and -2147483648.5 becomes -2147483648, both of which fit. A NaN fails the
    // comparison and gives the default.
    if (!NSFItemGetNumber(handle, name, &d) || !(d > -2147483649.0 && d < 2147483648.0)) return defaultValue;
    return static_cast<LONG>(d);
}

WORD NSFItemConvertToText(NOTEHANDLE handle, const char* name, char* retBuffer, WORD bufferLength,
                          char separator) {
    if (retBuffer && bufferLength) retBuffer[0] = '\0';
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return 0;
    std::string n = NameArg(name);
    Item* it = FirstNamed(*note, n);
    if (!it) return 0;
    std::string text;
    // The first live item of the name decides: if it is rich text, the rich text items of that
    // name are joined in note order and those of other types passed over. Otherwise its value
    // alone is converted.
    if (it->type == TYPE_COMPOSITE) {
        // Rich text split over items reads as one.
        for (auto& other : note->items)
            if (!other.deleted && other.type == TYPE_COMPOSITE && EqualNoCase(other.name, n)) {
                auto v = ItemBytes(other);
                text += ValueText(other.type, v.data(), v.size(), separator);
            }
    } else {
        auto v = ItemBytes(*it);
        text = ValueText(it->type, v.data(), v.size(), separator);
    }
    return static_cast<WORD>(CopyText(text, retBuffer, bufferLength));
}

DWORD VadavValueToText(WORD type, const void* value, DWORD valueLength, char* retBuffer, DWORD bufferLength,
                       char separator) {
    if (retBuffer && bufferLength) retBuffer[0] = '\0';
    // A null value is accepted together with a length of 0 and converts like an empty value. No
    // note is involved, so the store lock is not taken.
    if (!value && valueLength) return 0;
    return CopyText(ValueText(type, static_cast<const BYTE*>(value), valueLength, separator), retBuffer,
                    bufferLength);
}

STATUS NSFItemCopy(NOTEHANDLE handle, BLOCKID item) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    // The item's own BLOCKID names the source note, which may be the target itself.
    auto source = FindNote(item.pool);
    Item* it = source ? FindItem(*source, item) : nullptr;
    if (!it) return ERR_ITEM_NOT_FOUND;
    // Value, name, flags and type are copied before the append, because within one note AppendItem
    // may move the item they come from.
    auto bytes = ItemBytes(*it);
    std::string name = it->name;
    WORD flags = it->flags, type = it->type;
    return AppendItem(*note, flags, name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

BOOL NSFItemIsPresent(NOTEHANDLE handle, const char* name, WORD nameLength) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    // A missing name has to be refused here, since FindFrom would answer an empty one with the
    // first live item.
    if (!note || !name || nameLength == 0) return FALSE;
    return FindFrom(*note, 0, NameView(name, nameLength)) >= 0 ? TRUE : FALSE;
}

BOOL NSFLocateSummaryValue(const void* summaryBuffer, const char* name, const void** retValue,
                           WORD* retValueLength, WORD* retType) {
    if (!summaryBuffer || !name) return FALSE;
    const BYTE* p = static_cast<const BYTE*>(summaryBuffer);
    ITEM_TABLE table;
    memcpy(&table, p, sizeof table);
    size_t total = table.Length;
    // The buffer holds the table header, then the descriptors of all items, then for each item its
    // name followed directly by its value. The first name therefore starts after the last
    // descriptor.
    size_t pos = sizeof table + static_cast<size_t>(table.Items) * sizeof(ITEM);
    if (total && pos > total) return FALSE;
    std::string want(name);
    for (WORD i = 0; i < table.Items; ++i) {
        ITEM entry;
        memcpy(&entry, p + sizeof table + i * sizeof(ITEM), sizeof entry);
        if (total && pos + entry.NameLength + entry.ValueLength > total) return FALSE;
        std::string itemName(reinterpret_cast<const char*>(p + pos), entry.NameLength);
        const BYTE* value = p + pos + entry.NameLength;
        // A value shorter than its 2-byte type word is passed over like an item of another name.
        if (EqualNoCase(itemName, want) && entry.ValueLength >= 2) {
            WORD type;
            memcpy(&type, value, 2);
            // The result points into the summary buffer, past the type word, so it lasts only as
            // long as that buffer and must not be freed.
            if (retValue) *retValue = value + 2;
            if (retValueLength) *retValueLength = static_cast<WORD>(entry.ValueLength - 2);
            if (retType) *retType = type;
            return TRUE;
        }
        // Names and values have no offsets of their own, so each item passed over must be counted
        // for the next one to be found.
        pos += entry.NameLength + entry.ValueLength;
    }
    return FALSE;
}

}  // extern "C"
