/* The item's font table: loaded from the note's "$Fonts" (after the 8
 * standard faces), listed as text and as an RTF font table, grown by new
 * faces and merged with the table of records copied from another note (which
 * fills the session's face-id remapping); and the renderer's style mappings.
 * A new "$Fonts" goes in before the old one goes out, so a failed write never
 * loses the table. */
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <vadav/item.h>
#include <vadav/memory.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "item/item_internal.h"
#include "records/fonts.h"
#include "session/lmbcs.h"
#include "session/session.h"

namespace {

// Keeps the note's stored font table, the parsed face_entry vectors and the item's font_faces
// array in step. To add a face, ReadFontsItem copies the value out, ReadFaces checks and parses
// it, the vector grows, FontsValue lays it out again, ReplaceFontsItem stores it and
// RecordFontFaces refreshes the array from the same bytes. The array is refreshed only after the
// note has taken the new value, so a failed write leaves both as they were. A merge also leaves a
// map of face ids in the session, of which only the first remap_count slots count. Style mappings
// are separate linked lists hanging off the item's internal data.
const char kFontsItem[] = "$Fonts";
/* Canonical sizes of CDFONTTABLE and CDFACE. */
constexpr DWORD kTableHeader = 6;
// A face is one byte of id, one of family and a name field of fixed width, 2 + 32 = 34 bytes; a
// table of three faces takes 6 + 3 * 34 = 108.
constexpr DWORD kFaceSize = 2 + MAXFACESIZE;
/* Longest face name kept. */
constexpr size_t kFaceNameMax = MAXFACESIZE - 1;

// Spellings that replace the caller's own in AddToFontTable, so "ARIAL" and "arial" are both
// looked up and stored as "Arial".
const char* const kKnownFaces[16] = {"Arial",
                                     "Arial Black",
                                     "Comic Sans MS",
                                     "Courier New",
                                     "Georgia",
                                     "Impact",
                                     "Lucida Console",
                                     "Lucida Sans Unicode",
                                     "Palatino Linotype",
                                     "Tahoma",
                                     "Times New Roman",
                                     "Trebuchet MS",
                                     "Verdana",
                                     "Symbol",
                                     "MS Sans Serif",
                                     "MS Serif"};

// A parsed face, detached from the bytes it came from; its id is what font ids in the text refer
// to, so it must not change once stored.
struct face_entry {
    BYTE face;
    BYTE family;
    char name[MAXFACESIZE]; /* always terminated */
};

/* The faces of a canonical CDFONTTABLE; false when its count of faces runs
 * past the bytes given. */
bool ReadFaces(ByteView table, std::vector<face_entry>* faces, WORD* declared = nullptr) {
    // The signature and length words are stepped over, not checked; the size test rests on the
    // count alone. A false result from that test leaves *faces as the caller had it.
    ByteReader r(table);
    r.U16(); /* signature */
    r.U16(); /* length */
    WORD count = r.U16();
    if (!r.ok() || !table.Has(kTableHeader, (size_t)count * kFaceSize)) return false;
    if (declared) *declared = count;
    faces->clear();
    for (WORD i = 0; i < count; ++i) {
        face_entry e{};
        e.face = r.U8();
        e.family = r.U8();
        r.Bytes(e.name, MAXFACESIZE);
        // A stored name may fill its whole field without a terminator; ending it here lets the
        // string compares below run on it.
        e.name[kFaceNameMax] = 0;
        faces->push_back(e);
    }
    return r.ok();
}

/* A "$Fonts" value (type word first) holding the faces. */
std::vector<BYTE> FontsValue(const std::vector<face_entry>& faces) {
    // The length goes out as a WORD, so the table has to stay within 65535 bytes; AddToFontTable
    // checks this before it adds a face. Two faces give 6 + 2 * 34 = 74 bytes and, with the type
    // word, a value of 76.
    DWORD length = kTableHeader + (DWORD)faces.size() * kFaceSize;
    std::vector<BYTE> value(2 + length + (length & 1), 0);
    ByteWriter w(value.data(), value.size());
    w.U16(TYPE_COMPOSITE);
    w.U16(SIG_CD_FONTTABLE);
    w.U16((WORD)length);
    w.U16((WORD)faces.size());
    for (const face_entry& e : faces) {
        w.U8(e.face);
        w.U8(e.family);
        w.Bytes(e.name, MAXFACESIZE);
    }
    return value;
}

/* The note's "$Fonts": 0 with its type and value, or the lookup's status. */
STATUS ReadFontsItem(NOTEHANDLE note, WORD* type, std::vector<BYTE>* value) {
    // The length includes the leading type word, so the table itself starts at byte 2 of the copy.
    // Callers work on that copy and need no lock on the note's block.
    BLOCKID block{};
    DWORD length = 0;
    STATUS status = ERR(NSFItemInfo(note, kFontsItem, sizeof kFontsItem - 1, nullptr, type, &block, &length));
    if (status) return status;
    LockedValue locked(block);
    if (!locked) return kNoMemory;
    value->assign(locked.as<BYTE>(), locked.as<BYTE>() + length);
    return kOK;
}

/* Replaces "$Fonts" by the value (type word first): the new item is appended
 * first and the old ones deleted after, so a failed write keeps the old table. */
STATUS ReplaceFontsItem(NOTEHANDLE note, const std::vector<BYTE>& value) {
    // The type word is passed as an argument here, so it is left out of the bytes and the length.
    return AppendReplacing(note, kFontsItem, 0, TYPE_COMPOSITE, value.data() + 2, (DWORD)value.size() - 2);
}

/* The bytes of the LMBCS character the text starts with (0 when it is cut). */
size_t CharacterBytes(std::string_view text) {
    // Tries ever longer prefixes and takes the first that holds whole characters: for a character
    // of two bytes, n = 1 is refused and n = 2 is the answer. The limit of 8 and the text's size
    // end the search on a cut character.
    for (size_t n = 1; n <= 8 && n <= text.size(); ++n)
        if (LMBCSWholeCharacters(text, n)) return n;
    return 0;
}

/* Letters, digits and blanks, up to a line end, at most 31 bytes. A
 * character beyond ASCII (a letter of another script) is kept whole, never
 * cut or split into bytes that stand for other characters. */
std::string CleanFaceName(const char* name) {
    std::string clean;
    std::string_view rest(name);
    while (!rest.empty() && rest[0] != '\n' && rest[0] != '\r') {
        const unsigned char c = (unsigned char)rest[0];
        /* Below 0x20 a byte leads a character of another group. */
        const size_t n = c >= 0x20 && c < 0x80 ? 1 : CharacterBytes(rest);
        // A character that does not fit ends the name instead of being split: with 30 bytes kept,
        // a character of two bytes is left out and the name stays at 30.
        if (!n || clean.size() + n > kFaceNameMax) break;
        // ASCII punctuation is dropped without ending the name, so "sans-serif" becomes
        // "sansserif", the form AddToFontTable tests for.
        if (n > 1 || c >= 0x80 || std::isalnum(c) || c == ' ') clean.append(rest.data(), n);
        rest.remove_prefix(n);
    }
    return clean;
}

// One past the highest id in use, never below 5. Gaps are not filled: ids 5 and 9 give 10. A
// highest id of 255 would wrap to 0, so NextFaceFree has to agree before the result is used.
BYTE NextFaceID(const std::vector<face_entry>& faces) {
    int highest = 4;
    for (const face_entry& e : faces) highest = std::max<int>(highest, e.face);
    return (BYTE)(highest + 1);
}

// Id 255 alone decides, since new ids are counted up from the highest and lower gaps are not used.
bool NextFaceFree(const std::vector<face_entry>& faces) {
    for (const face_entry& e : faces)
        if (e.face == 255) return false;
    return true;
}

// Compares without regard to case and returns the first match. The pointer goes into the vector,
// so it is dead once a face is pushed.
const face_entry* Namesake(const std::vector<face_entry>& faces, const char* name) {
    for (const face_entry& e : faces)
        if (strcasecmp(e.name, name) == 0) return &e;
    return nullptr;
}

void AppendText(std::string& out, const char* text) { out += text; }

}  // namespace

/* ---- Loading and listing ---- */

WORD OrvekRTItem::InitialFontTable() {
    if (!internal) return kNoMemory;
    if (!note_handle) {
        ResetStandardFaces();
        return kOK;
    }
    WORD type = 0;
    std::vector<BYTE> value;
    STATUS status = ReadFontsItem(note_handle, &type, &value);
    // A note without the item is a normal case: the item then has just the standard faces.
    if (status == kItemNotFound) {
        ResetStandardFaces();
        return kOK;
    }
    if (status) return status;
    if (type != TYPE_COMPOSITE || value.size() < 2) return kBadArgument;
    return RecordFontFaces(reinterpret_cast<const char*>(value.data() + 2), (DWORD)value.size() - 2);
}

WORD OrvekRTItem::RecordFontFaces(const char* table, DWORD length) {
    if (!internal) return kNoMemory;
    if (!table) {
        ResetStandardFaces();
        return kOK;
    }
    // Parsed into a local vector before anything is reset, so a malformed table is refused with
    // the item's present faces intact.
    std::vector<face_entry> faces;
    if (!ReadFaces(ByteView(table, length), &faces)) return kBadArgument;
    // Faces beyond the array's share are left out of the item's list but stay in the note's table.
    size_t count = std::min<size_t>(faces.size(), RTITEM_FONTS_READ_MAX);
    ResetStandardFaces();
    for (size_t i = 0; i < count; ++i) {
        CDFACE& face = internal->font_faces[RTITEM_STANDARD_FACES + i];
        face.Face = faces[i].face;
        face.Family = faces[i].family;
        std::memcpy(face.Name, faces[i].name, MAXFACESIZE);
    }
    internal->font_face_count = (WORD)(RTITEM_STANDARD_FACES + count);
    return kOK;
}

BOOL OrvekRTItem::FindFaceByID(BYTE faceID, char* out) { return FontFaceNameByID(this, faceID, out); }

// Names are joined by commas in array order, standard faces first. A list that is too long is cut
// to size - 1 bytes, possibly inside a name, and the result is still 1.
BOOL OrvekRTItem::ListFontFaces(char* out, size_t size) {
    if (!out || !size || !internal) return 0;
    std::string list;
    for (WORD i = 0; i < internal->font_face_count && i < RTITEM_FONT_FACES; ++i) {
        if (i) list += ',';
        list.append(internal->font_faces[i].Name, strnlen(internal->font_faces[i].Name, MAXFACESIZE));
    }
    size_t n = std::min(list.size(), size - 1);
    std::memcpy(out, list.data(), n);
    out[n] = 0;
    return 1;
}

// RTF numbers 0 to 2 are fixed faces and 3 is kept for an added Wingdings. The item's own faces
// follow as slot minus 3, so slot 8 is written as \f5 and slot 9 as \f6. A null wingdingsIndex
// means no special handling of Wingdings. The text is cut to size - 1 bytes with the result still
// 1, so the caller must give enough room.
BOOL OrvekRTItem::ListFontFacesAsRTF(char* out, size_t size, WORD* wingdingsIndex) {
    if (!out || !size || !internal) return 0;
    const WORD count = std::min<WORD>(internal->font_face_count, RTITEM_FONT_FACES);
    std::string rtf = "{\\fonttbl{\\f0\\froman Tms Rmn;}{\\f1\\fswiss Helv;}{\\f2\\fmodern Courier;}";
    if (wingdingsIndex) {
        *wingdingsIndex = 3;
        // The lowest number an own face can get is 5, so a 3 left after this loop can only mean
        // that none was found. Wingdings in slot 10 gives 7. The whole name must match, which
        // keeps "Wingdings 2" out.
        for (WORD e = RTITEM_STANDARD_FACES; e < count; ++e)
            if (strncasecmp(internal->font_faces[e].Name, "Wingdings", MAXFACESIZE) == 0) {
                *wingdingsIndex = (WORD)(e - 3);
                break;
            }
        if (*wingdingsIndex == 3) AppendText(rtf, "{\\f3\\fnil\\fcharset2 \nWingdings;}");
    }
    for (WORD e = RTITEM_STANDARD_FACES; e < count; ++e) {
        const CDFACE& face = internal->font_faces[e];
        char number[8];
        std::snprintf(number, sizeof number, "%u", (unsigned)(e - 3));
        rtf += "{\\f";
        rtf += number;
        // The item's own Wingdings entry needs the symbol character set (\fcharset2); the common
        // path below would give it \fcharset0 and its signs would show as letters.
        if (wingdingsIndex && e - 3 == *wingdingsIndex) {
            AppendText(rtf, "\\fnil\\fcharset2 \nWingdings;}");
            continue;
        }
        // The high four bits hold the family and the low ones the pitch, so 0x22 is tested as 0x20
        // and listed as \fswiss.
        switch (face.Family & 0xF0) {
            case 0x10:
                AppendText(rtf, "\\froman");
                break;
            case 0x20:
                AppendText(rtf, "\\fswiss");
                break;
            case 0x30:
                AppendText(rtf, "\\fmodern");
                break;
            case 0x40:
                AppendText(rtf, "\\fscript");
                break;
            case 0x50:
                AppendText(rtf, "\\fdecor");
                break;
            default:
                AppendText(rtf, "\\fnil");
                break;
        }
        AppendText(rtf, " \\fcharset0 \n");
        rtf.append(face.Name, strnlen(face.Name, MAXFACESIZE));
        AppendText(rtf, ";}");
    }
    rtf += '}';
    size_t n = std::min(rtf.size(), size - 1);
    std::memcpy(out, rtf.data(), n);
    out[n] = 0;
    return 1;
}

/* ---- New faces ---- */

BYTE OrvekRTItem::AddToFontTable(const char* name, BYTE family) {
    // Returns the face id to use, either that of an existing face of the name or a new one; 0 when
    // a needed argument, the note or the item's internal data is missing.
    if (!name || !*name || !note_handle || !internal) return 0;
    std::string clean = CleanFaceName(name);
    // The generic CSS families map to standard faces and touch neither the note nor its table. The
    // compare is case-sensitive and runs on the cleaned name, hence no hyphen.
    if (clean == "sansserif") return FONT_FACE_SWISS;
    if (clean == "serif" || clean == "cursive" || clean == "fantasy") return FONT_FACE_ROMAN;
    if (clean == "monospace") return FONT_FACE_TYPEWRITER;
    for (const char* known : kKnownFaces)
        if (strcasecmp(clean.c_str(), known) == 0) clean = known;

    WORD type = 0;
    std::vector<BYTE> value;
    STATUS status = ReadFontsItem(note_handle, &type, &value);
    std::vector<face_entry> faces;
    if (status == kOK) {
        if (type != TYPE_COMPOSITE) return 5;
        if (value.size() < 2 || !ReadFaces(ByteView(value.data() + 2, value.size() - 2), &faces)) return 0;
        // A name already in the table gives its id back without a write; the family passed in is
        // then ignored.
        for (const face_entry& e : faces)
            if (strncasecmp(e.name, clean.c_str(), kFaceNameMax) == 0) return e.face;
        // With 34 bytes a face, 65535 / 34 allows 1927 faces; the table is then 6 + 1927 * 34 =
        // 65524 bytes, which still fits the WORD length.
        if (!NextFaceFree(faces) || faces.size() >= 0xFFFF / kFaceSize) return 0;
    } else if (status != kItemNotFound) {
        return 5;
    }
    face_entry added{};
    added.face = faces.empty() ? 5 : NextFaceID(faces);
    added.family = family;
    // The cleaned name has at most 31 bytes and the entry starts zeroed, so the terminator is
    // already there.
    std::memcpy(added.name, clean.data(), clean.size());
    faces.push_back(added);
    std::vector<BYTE> updated = FontsValue(faces);
    if (ReplaceFontsItem(note_handle, updated)) return 0;
    RecordFontFaces(reinterpret_cast<const char*>(updated.data() + 2), (DWORD)updated.size() - 2);
    return added.face;
}

// Family 0 is stored with the face, which ListFontFacesAsRTF later writes as \fnil.
BYTE OrvekRTItem::DefineFont(const char* name) { return is_connected ? AddToFontTable(name, 0) : 0; }

/* ---- Merges ---- */

namespace {

/* The shared merge: `other` is the other table (a canonical CDFONTTABLE). */
STATUS MergeFaces(OrvekRTItem* item, ByteView other, bool fromNote, NOTEHANDLE otherNote) {
    _internal_SESS* session = item->session ? item->session->internal : nullptr;
    if (!session) return kBadArgument;
    // Cleared before anything can fail on the tables, so the map of an earlier merge is not
    // applied to these records.
    session->remap_count = 0;
    WORD type = 0;
    std::vector<BYTE> value;
    STATUS status = ReadFontsItem(item->note_handle, &type, &value);
    if (status == kOK && type != TYPE_COMPOSITE) return kBadArgument;
    if (status && status != kItemNotFound) return status;
    if (status == kItemNotFound) {
        // With no table on this side the other one is taken over whole. Its ids stay valid for the
        // copied records, so remap_count stays 0.
        if (fromNote) {
            BLOCKID source{};
            if (NSFItemInfo(otherNote, kFontsItem, sizeof kFontsItem - 1, &source, nullptr, nullptr, nullptr))
                return kOK;
            status = ERR(NSFItemCopy(item->note_handle, source));
            if (status) return status;
            /* the item names its faces from the table its note now holds */
            return item->InitialFontTable();
        }
        std::vector<BYTE> copy(2 + other.size() + (other.size() & 1), 0);
        StoreU16(copy.data(), TYPE_COMPOSITE);
        std::memcpy(copy.data() + 2, other.data(), other.size());
        status = ReplaceFontsItem(item->note_handle, copy);
        if (status) return status;
        item->RecordFontFaces(reinterpret_cast<const char*>(copy.data() + 2), (DWORD)other.size());
        return kOK;
    }

    std::vector<face_entry> mine, theirs;
    if (value.size() < 2 || !ReadFaces(ByteView(value.data() + 2, value.size() - 2), &mine))
        return kBadArgument;
    if (!ReadFaces(other, &theirs)) return kBadArgument;
    // True when their table is the beginning of ours, with the same ids and names in the same
    // order. The size test comes first and keeps mine[i] in range.
    bool samePlaces = theirs.size() <= mine.size();
    for (size_t i = 0; i < theirs.size() && samePlaces; ++i)
        samePlaces = theirs[i].face == mine[i].face && strcasecmp(theirs[i].name, mine[i].name) == 0;
    if (fromNote && samePlaces) return kOK;

    BYTE next = NextFaceID(mine);
    bool appended = false;
    size_t count = std::min<size_t>(theirs.size(), FACE_REMAP_SLOTS);
    // Say ours is 5 Arial, 6 Verdana and theirs is 5 Arial, 6 Georgia, 7 Verdana. Arial stays 5,
    // Georgia is added as 7 and Verdana maps to 6, so the map reads 5 to 5, 6 to 7, 7 to 6 with
    // remap_count 3. Each id must be mapped once only, or 6 would become 7 and then 6 again.
    for (size_t i = 0; i < count; ++i) {
        session->remap_from[i] = theirs[i].face;
        if (const face_entry* same = Namesake(mine, theirs[i].name)) {
            session->remap_to[i] = same->face;
            // The count reaches to the last slot whose id changes; slots before it may map an id
            // to itself.
            if (same->face != theirs[i].face) session->remap_count = (WORD)(i + 1);
        } else {
            // Only the local vector has grown so far, so giving up here leaves the note's table
            // unchanged.
            if (!NextFaceFree(mine)) return kBadArgument;
            face_entry added = theirs[i];
            added.face = next++;
            mine.push_back(added);
            session->remap_to[i] = added.face;
            session->remap_count = (WORD)(i + 1);
            appended = true;
        }
    }
    // The map may be filled although no face was added; the note then needs no write.
    if (!appended) return kOK;
    std::vector<BYTE> updated = FontsValue(mine);
    status = ReplaceFontsItem(item->note_handle, updated);
    if (status) return status;
    item->RecordFontFaces(reinterpret_cast<const char*>(updated.data() + 2), (DWORD)updated.size() - 2);
    return kOK;
}

}  // namespace

WORD OrvekRTItem::MergeWithCDFONTTABLE(const char* record, WORD, DWORD length) {
    if (!record || !note_handle) return kBadArgument;
    // The record's bytes are the only source, so a note without a table gets one built from them,
    // not a copied item.
    return MergeFaces(this, ByteView(record, length), false, NULLHANDLE);
}

WORD OrvekRTItem::MergeFontTables(NOTEHANDLE otherNote) {
    if (!otherNote || !note_handle) return kBadArgument;
    WORD type = 0;
    std::vector<BYTE> value;
    STATUS status = ReadFontsItem(otherNote, &type, &value);
    if (status == kItemNotFound) {
        // No table on the other side means no ids to map, and the map of an earlier merge must not
        // stay in force.
        if (session && session->internal) session->internal->remap_count = 0;
        return kOK;
    }
    if (status) return status;
    if (type != TYPE_COMPOSITE || value.size() < 2) return kBadArgument;
    return MergeFaces(this, ByteView(value.data() + 2, value.size() - 2), true, otherNote);
}

/* ---- Style mappings ---- */

style_mapping_node* OrvekRTItem::GetStyleMappingByFontID(DWORD fontID, int list) {
    if (!internal) return nullptr;
    // The first node with the font id wins; a nonzero list picks the internal mappings.
    for (style_mapping_node* node = list ? internal->internal_style_mappings : internal->style_mappings; node;
         node = node->next)
        if ((node->kind & (STYLE_MAPPING_EXTERNAL | STYLE_MAPPING_INTERNAL)) && node->font_id == fontID)
            return node;
    return nullptr;
}

void OrvekRTItem::ClearStyleMappings(int list) {
    if (!internal) return;
    // A reference to the list's own head, so the list is left empty and not pointing at deleted
    // nodes. Clearing the internal list also ends the face pointers that
    // CreateInternalStyleMapping returned.
    style_mapping_node*& head = list ? internal->internal_style_mappings : internal->style_mappings;
    while (head) {
        style_mapping_node* next = head->next;
        delete head;
        head = next;
    }
}

void OrvekRTItem::ClearStyleMappings() { ClearStyleMappings(0); }

// Returns the face text inside the new node, which the list owns; it lasts until the internal list
// is cleared. The node goes in at the tail, so an earlier mapping of the same font id is still the
// one found.
const char* OrvekRTItem::CreateInternalStyleMapping(const char* style, const char* face, DWORD fontID) {
    if (!internal) return nullptr;
    style_mapping_node* node = new (kCounted) style_mapping_node{};
    if (!node) return nullptr;
    node->kind = STYLE_MAPPING_INTERNAL;
    node->font_id = fontID;
    // The node starts zeroed and at most size - 1 bytes are copied, so a name that is too long is
    // cut but still terminated.
    if (style) std::strncpy(node->style_name, style, STYLE_MAPPING_NAME_SIZE - 1);
    if (face) std::strncpy(node->face, face, STYLE_MAPPING_FACE_SIZE - 1);
    style_mapping_node** link = &internal->internal_style_mappings;
    while (*link) link = &(*link)->next;
    *link = node;
    return node->face;
}

WORD MergeItemFontTables(OrvekRTItem* item, NOTEHANDLE otherNote) {
    return item ? item->MergeFontTables(otherNote) : WORD(kBadArgument);
}
