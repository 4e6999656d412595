/* What the renderer asks about the note being rendered: formulas rewritten
 * to evaluate outside an editing session, the page's background and colour,
 * language tags, links to the note itself, and multibyte text. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "records/colours.h"
#include "render/render_internal.h"

namespace {

/* The value of an item after its type word, locked for the scope. */
class ItemValue {
public:
    ItemValue(NOTEHANDLE note, const char* name)
        : status_(note ? NSFItemInfo(note, name, (WORD)strlen(name), nullptr, &type_, &block_, &length_)
                       : kItemNotFound),
          locked_(status_ ? BLOCKID{} : block_) {
        if (!status_ && !locked_) status_ = kInvalidHandle;
        if (!status_) bytes_ = ByteView(locked_.as<BYTE>(), length_).From(2);
    }
    STATUS status() const { return status_; }
    WORD type() const { return type_; }
    const ByteView& bytes() const { return bytes_; }

private:
    WORD type_ = 0;
    BLOCKID block_{};
    DWORD length_ = 0;
    STATUS status_;
    LockedValue locked_;
    ByteView bytes_;
};

/* Where the red byte of "$PaperColorEx" lies, or -1. The writers store a
 * colour record (signature 0xD2, length 8, then the colour value); a bare
 * colour value (flags, then red, green, blue) is read as it stands. */
int PaperRedOffset(const ByteView& bytes) {
    if (bytes.Has(0, 8) && bytes.U8Or(0, 0) == SIG_CD_COLOR && bytes.U8Or(1, 0) == 8) return 4;
    return bytes.Has(0, 5) ? 2 : -1;
}

/* The note part of a UNID is its second eight bytes. A zero part (a note
 * not saved yet, a link without a note) names no note and matches none. */
bool SameNotePart(const BYTE* a, const BYTE* b) {
    static const BYTE kZero[8] = {0};
    return memcmp(a + 8, b + 8, 8) == 0 && memcmp(a + 8, kZero, 8) != 0;
}

}  // namespace

BOOL GetBackgroundImage(LSXLsiSession*, NOTEHANDLE, NOTEID, xml_properties_info*) {
    /* Background images come with the chunk's graphic properties and their
     * conversion; until then a page has none. */
    return FALSE;
}

DWORD GetBackgroundColorRGB(NOTEHANDLE note) {
    ItemValue ex(note, "$PaperColorEx");
    const int red = ex.status() == kOK ? PaperRedOffset(ex.bytes()) : -1;
    if (red >= 0)
        return RGB_VALUE(ex.bytes().U8Or(red, 0), ex.bytes().U8Or(red + 1, 0), ex.bytes().U8Or(red + 2, 0));
    NUMBER index = 0;
    if (note && NSFItemGetNumber(note, "$PaperColor", &index)) {
        if (index >= 0 && index < PALETTE_COLORS && (int)index != 1) return RGB_TABLE[(int)index];
    }
    return 0xFFFFFF;
}

void GetBackgroundColor(NOTEHANDLE note, char* out) {
    if (!out) return;
    strcpy(out, "#ffffff");
    ItemValue ex(note, "$PaperColorEx");
    const int red = ex.status() == kOK ? PaperRedOffset(ex.bytes()) : -1;
    if (red >= 0) {
        snprintf(out, 8, "#%.2x%.2x%.2x", ex.bytes().U8Or(red, 0), ex.bytes().U8Or(red + 1, 0),
                 ex.bytes().U8Or(red + 2, 0));
        return;
    }
    NUMBER index = 0;
    if (note && NSFItemGetNumber(note, "$PaperColor", &index) && index >= 0 && index < PALETTE_COLORS &&
        (int)index != 1) {
        DWORD rgb = RGB_TABLE[(int)index];
        snprintf(out, 8, "#%02x%02x%02x", RGB_RED(rgb), RGB_GREEN(rgb), RGB_BLUE(rgb));
    }
}

/* "$TextProperties": a 16-bit entry count, then per entry a 32-bit
 * language-property id and the tag in 8 bytes (NUL-padded). */
STATUS GetLanguageAbbrevFromNote(NOTEHANDLE note, DWORD languageId, char* out, size_t size) {
    if (!note || !out || size == 0) return kItemNotFound;
    ItemValue value(note, "$TextProperties");
    if (value.status()) return value.status() & 0x3FFF;
    if (value.type() != 1) return kBadArgument;
    ByteReader read(value.bytes());
    WORD count = read.U16();
    for (WORD i = 0; i < count && read.ok(); i++) {
        DWORD id = read.U32();
        char tag[9] = {0};
        read.Bytes(tag, 8);
        if (!read.ok()) break;
        if (id != languageId) continue;
        size_t n = strnlen(tag, 8);
        if (n >= size) n = size - 1;
        for (size_t k = 0; k < n; k++) out[k] = (char)tolower((unsigned char)tag[k]);
        out[n] = '\0';
        return kOK;
    }
    return kItemNotFound;
}

BOOL NotelinkIsCurrentNote(NOTEHANDLE note, const NOTELINK* link) {
    if (!note || !link) return FALSE;
    ORIGINATORID oid;
    memset(&oid, 0, sizeof oid);
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    const BYTE* linked = reinterpret_cast<const BYTE*>(&link->Note);
    if (SameNotePart(reinterpret_cast<const BYTE*>(&oid.File), linked)) return TRUE;
    ItemValue kept(note, "$KeepSent");
    BYTE unid[16];
    return kept.status() == kOK && kept.bytes().Bytes(2, unid, sizeof unid) == kOK &&
           SameNotePart(unid, linked);
}

BOOL DetectedMultibyteCharactersFromCDRecords(LSXLsiSession* session, const record_storage* first,
                                              BOOL stopAtFirst) {
    const void* nls = SessionLMBCS(session);
    int records = 0, found = 0;
    for (const record_storage* r = first; r && records < 50; r = r->next) {
        if ((r->record_type != SIG_CD_TEXT && r->record_type != 0xFFE4) || r->record_length <= 8 || !r->data)
            continue;
        records++;
        DWORD end = r->record_length < 200 ? r->record_length : 200;
        const BYTE* text = reinterpret_cast<const BYTE*>(r->data);
        for (DWORD at = 8; at < end;) {
            WORD bytes = CharacterBytes(nls, text + at, end - at);
            if (bytes > 1 && text[at] > 3 && text[at] != 20) {
                if (stopAtFirst || ++found >= 5) return TRUE;
            }
            at += bytes;
        }
    }
    return FALSE;
}
