/* One property of an object inside a chunk, read from the first suitable
 * record: section titles, file and object names, link data, anchor names,
 * hotspot borders and formulas, button texts, hide formulas, a table's
 * fit-to-window switch, a cell's colour, a graphic's pixel switch, row
 * labels, target frames, resource and subform names. Fixed-offset fields are
 * read only when the record holds them; texts are cut to the record and to
 * the buffer they go to. */
#include <stdio.h>
#include <string.h>

#include <vadav/cdrecords.h>
#include <vadav/formula.h>
#include <vadav/memory.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "chunk/engine.h"
#include "records/records.h"
#include "session/session.h"

namespace {

// Operation codes compared with the chunk's operation. A new code must be added both to
// ObjectReaderOperation and to the switch in ObjectReaderRecord, since a value either of them
// lacks falls into its default branch.
constexpr WORD kSectionTitle = 7, kFileName = 12, kLinkData = 15, kAnchorText = 16, kHotspotBorder = 18,
               kActionFormula = 20, kButtonText = 22, kHideFormula = 24, kFitToWindow = 33, kCellColour = 38,
               kImageInPixels = 39, kRowLabel = 41, kTargetFrame = 43, kResourceName = 87;
// These and the seven link values are compared with operand1, not with the operation: they pick
// one of several texts that the same record carries.
constexpr WORD kPropertyFileName = 2337, kPropertySubformName = 2657;
constexpr WORD kLinkNoteUnid = 2322, kLinkReplica = 2323, kLinkViewUnid = 2324, kLinkAnchor = 2338,
               kLinkServer = 2339, kLinkPopup = 2340, kLinkUrl = 2341;
constexpr DWORD kBarColourPresent = 0x04000000;
constexpr size_t kHotspotData = 16, kButtonFixed = 16, kPabHideFixed = 14, kStorageLinkName = 24;
// The text offsets follow from what stands before the texts: 4 header bytes and the 40-byte link
// give 44, 4 header bytes and a 2-byte link index give 6.
constexpr size_t kResourceData = 28, kNoteLinkSize = 40, kLinkExportTexts = 44, kLinkTexts = 6;
constexpr DWORD kHotspotNoBorder = 0x08, kHotspotFormula = 0x10, kHotspotUrl = 0x1000;
constexpr DWORD kResourceFormula = 0x01, kResourceInlineLink = 0x02, kResourceExtended = 0x1000;
constexpr size_t kUrlMax = 4095;
constexpr WORD kComputedNameSize = 132;

bool IsHotspotBegin(WORD s) { return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN; }
bool IsResource(WORD s) { return s == SIG_CD_HREF || s == 0xFF71 || s == 0xFF78 || s == 0xFF5A; }
bool IsCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }

/* Text into a buffer of size bytes, NUL-ended, cut to fit. */
void Put(char* out, size_t size, const char* text, size_t n) {
    // The size must be at least 1, because one byte is kept for the NUL. With size 8 and n 8,
    // seven bytes are copied and the NUL goes to index 7.
    if (n >= size) n = size - 1;
    if (n) memcpy(out, text, n);
    out[n] = '\0';
}
void PutMessage(chunkproc_info* s, const char* text, size_t n) {
    Put(s->session->message_buffer, SESSION_MESSAGE_SIZE, text, n);
}
void PutName(chunkproc_info* s, const char* text, size_t n) { Put(s->session->work_text, SESSION_WORK_TEXT_SIZE, text, n); }
/* The result text with its length. */
void PutResult(chunkproc_info* s, const char* text, size_t n) {
    // The length is cut here as well as in Put, so that scratch_length counts exactly the bytes
    // stored. Compiled formulas may contain zero bytes, so users of the result need this count and
    // cannot search for a NUL.
    if (n > SESSION_SCRATCH_SIZE - 1) n = SESSION_SCRATCH_SIZE - 1;
    Put(s->session->scratch, SESSION_SCRATCH_SIZE, text, n);
    s->session->scratch_length = WORD(n);
}

/* A hotspot begin's fields; false when the record is too short. */
struct hotspot_view {
    WORD type = 0;
    DWORD flags = 0;
    // Points into the record that was read and is not NUL-ended by itself, so it must be used with
    // data_length and only while the record stays in place.
    const char* data = nullptr;
    size_t data_length = 0;
};
bool ReadHotspot(const char* record, DWORD length, hotspot_view* h) {
    ByteView r(record, length);
    // After this test the record has at least 16 bytes, so the subtraction that limits data_length
    // below cannot wrap.
    if (!r.Has(0, kHotspotData)) return false;
    h->type = r.U16Or(4, 0);
    h->flags = r.U32Or(8, 0);
    h->data = record + kHotspotData;
    h->data_length = r.U16Or(12, 0);
    // The stated length is only an upper bound: a 40-byte record that claims 100 data bytes yields
    // 24.
    if (h->data_length > length - kHotspotData) h->data_length = length - kHotspotData;
    return true;
}

/* A resource record's fields: the two hints and the data after them. */
struct resource_view {
    DWORD flags = 0;
    // Selects the reader that accepts the record: LinkUrl takes 1, LinkData takes 2 and
    // ResourceName takes 3.
    WORD type = 0;
    const char* server = nullptr;
    size_t server_length = 0;
    const char* file = nullptr;
    size_t file_length = 0;
    const char* data = nullptr;
    size_t data_length = 0; /* to the record's end */
    // The length the record states for its main text, not yet limited to the record. Callers take
    // the smaller of this and the data that is left after any prefix they skip.
    size_t main_length = 0;
};
// The two hints lie one behind the other from offset 28 and the data takes the rest, so each
// position depends on the lengths before it. In a 60-byte record with hint lengths 10 and 50, the
// first covers 28 to 37, the second is cut to 22 bytes and the data is empty.
bool ReadResource(const char* record, DWORD length, resource_view* v) {
    ByteView r(record, length);
    if (!r.Has(0, kResourceData)) return false;
    v->flags = r.U32Or(4, 0);
    v->type = r.U16Or(8, 0);
    v->main_length = r.U16Or(12, 0);
    size_t at = kResourceData;
    auto take = [&](size_t n, const char** p, size_t* got) {
        *p = record + at;
        *got = n < length - at ? n : length - at;
        at += *got;
    };
    take(r.U16Or(14, 0), &v->server, &v->server_length);
    take(r.U16Or(16, 0), &v->file, &v->file_length);
    v->data = record + at;
    v->data_length = length - at;
    return true;
}

/* Compiled formula bytes as formula text into out; false when it does not convert. */
bool Decompile(chunkproc_info* s, const char* compiled, size_t n, char* out, size_t size) {
    // The session's scratch serves as input area for the conversion, so a result text held there
    // is lost, while scratch_length keeps its old value. Formulas larger than the scratch are
    // refused, not cut.
    if (n > SESSION_SCRATCH_SIZE) return false;
    memcpy(s->session->scratch, compiled, n);
    ScopedMemory text;
    WORD textLength = 0;
    if (NSFFormulaDecompile(s->session->scratch, FALSE, text.Out(), &textLength) != kOK || !text) return false;
    LockedBlock locked(text.get());
    if (!locked) return false;
    // A text longer than the caller's buffer is shortened and still reported as success.
    Put(out, size, locked.as<char>(), textLength);
    return true;
}

void SectionTitle(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (signature != SIG_CD_BAR) return;
    ByteView r(record, length);
    // The title starts two bytes later when the flag says that a colour is stored before it.
    const size_t fixed = (r.U32Or(offsetof(CDBAR, Flags), 0) & kBarColourPresent) ? 14 : 12;
    const size_t n = length > fixed ? strnlen(record + fixed, length - fixed) : 0;
    // An empty title leaves the pointer at the record start, so no address behind a short record
    // is formed. The empty title still counts as the answer, and later bars are not looked at.
    PutMessage(s, record + (n ? fixed : 0), n);
    s->done_once = 1;
}

void FileName(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    hotspot_view h;
    if (IsHotspotBegin(signature) && ReadHotspot(record, length, &h)) {
        if (h.type != 4 && h.type != 10) return;
        // An empty hotspot clears the message but leaves done_once unset, so a later record can
        // still supply a name.
        if (!h.data_length) {
            PutMessage(s, "", 0);
            return;
        }
        const size_t first = strnlen(h.data, h.data_length);
        // The data can hold two names separated by a NUL. Property 2337 asks for the first, other
        // requests prefer the second if at least one byte follows the NUL. For 11 bytes with a
        // 5-character first name, the second starts at 6 and has at most 5.
        if (s->operand1 != kPropertyFileName && h.data_length > first + 1) {
            const char* second = h.data + first + 1;
            PutMessage(s, second, strnlen(second, h.data_length - first - 1));
        } else {
            PutMessage(s, h.data, first);
        }
        s->done_once = 1;
        return;
    }
    ByteView r(record, length);
    if (signature != SIG_CD_STORAGELINK || !r.Has(0, kStorageLinkName)) return;
    const WORD type = r.U16Or(4, 0);
    size_t n = r.U16Or(10, 0);
    // As with an empty hotspot, a storage link of another type or without a name empties the
    // message and lets the search go on.
    if ((type != 1 && type != 6) || !n) {
        PutMessage(s, "", 0);
        return;
    }
    if (n > length - kStorageLinkName) n = length - kStorageLinkName;
    PutMessage(s, record + kStorageLinkName, n);
    s->done_once = 1;
}

/* The i-th NUL-separated text from at (0 the first); false when absent. */
bool NthText(const char* record, DWORD length, size_t at, int index, const char** text, size_t* n) {
    // Empty texts count as entries. For the bytes "ab", NUL, NUL, "cd" from offset 6 to 11, index
    // 0 is at 6, index 1 is empty at 9 and index 2 is at 10. A last text without a NUL moves the
    // offset past the end, which stops the next round.
    for (int i = 0;; ++i) {
        if (at >= length) return false;
        const size_t len = strnlen(record + at, length - at);
        if (i == index) {
            *text = record + at;
            *n = len;
            return true;
        }
        at += len + 1;
    }
}

// The buffer must hold 33 bytes: 32 hex digits and the NUL. In each 8-byte half the second 32-bit
// word is printed first, which gives the offsets 4, 0, 12, 8.
void UnidText(const BYTE* unid, char* out) {
    snprintf(out, 33, "%08lX%08lX%08lX%08lX", (unsigned long)LoadU32(unid + 4), (unsigned long)LoadU32(unid),
             (unsigned long)LoadU32(unid + 12), (unsigned long)LoadU32(unid + 8));
}

/* The note link's texts 2322-2324 into the name buffer. */
void PutLinkIds(chunkproc_info* s, const BYTE* link) {
    char text[40];
    // The 40 bytes divide into an 8-byte replica ID at 0, the view's 16-byte ID at 8 and the
    // note's at 24. LinkData calls this only for these three properties, so the default branch is
    // the replica ID.
    switch (s->operand1) {
        case kLinkNoteUnid:
            UnidText(link + 24, text);
            break;
        case kLinkViewUnid:
            UnidText(link + 8, text);
            break;
        default:
            snprintf(text, sizeof text, "%08lX%08lX", (unsigned long)LoadU32(link + 4), (unsigned long)LoadU32(link));
            break;
    }
    PutName(s, text, strlen(text));
}

// Two records can carry a URL: a type 11 hotspot with the URL flag, taken as it stands, and a type
// 1 resource, whose data is either the text or a compiled formula. Others return without touching
// the name buffer.
STATUS LinkUrl(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    hotspot_view h;
    if (IsHotspotBegin(signature) && ReadHotspot(record, length, &h)) {
        if (h.type != 11 || !(h.flags & kHotspotUrl)) return 0;
        PutName(s, h.data, h.data_length < kUrlMax ? h.data_length : kUrlMax);
        s->done_once = 1;
        return 0;
    }
    resource_view v;
    if (!IsResource(signature) || !ReadResource(record, length, &v) || v.type != 1) return 0;
    size_t n = v.main_length < v.data_length ? v.main_length : v.data_length;
    // Cleared before the conversion, so that a formula that fails leaves an empty name and not the
    // one of an earlier call. In that case done_once also stays unset.
    s->session->work_text[0] = '\0';
    if (v.flags & kResourceFormula) {
        char text[kUrlMax + 1];
        if (!Decompile(s, v.data, n, text, sizeof text)) return kBadArgument;
        PutName(s, text, strlen(text));
    } else {
        PutName(s, v.data, n < kUrlMax ? n : kUrlMax);
    }
    s->done_once = 1;
    return 0;
}

/* A pop-up hotspot's text is the pop-up text of what it covers, as a link's
 * comment is; a computed one as its formula. Other hotspots do not count. */
STATUS PopupHotspot(const char* record, DWORD length, chunkproc_info* s) {
    hotspot_view h;
    if (!ReadHotspot(record, length, &h) || (h.type != HOTSPOTREC_TYPE_POPUP && h.type != HOTSPOTREC_TYPE_MOUSEOVER))
        return 0;
    s->session->work_text[0] = '\0';
    if (h.flags & kHotspotFormula) {
        char text[kUrlMax + 1];
        if (!Decompile(s, h.data, h.data_length, text, sizeof text)) return kBadArgument;
        PutName(s, text, strlen(text));
    } else {
        // A plain pop-up text ends at its first NUL or at the end of the data, whichever comes
        // first, and is then cut to the URL limit.
        const size_t n = strnlen(h.data, h.data_length);
        PutName(s, h.data, n < kUrlMax ? n : kUrlMax);
    }
    s->done_once = 1;
    return 0;
}

// Brings three record forms to one of two states, a complete 40-byte link or an index into the
// note's links, and then answers from it. URLs and pop-up hotspots are handled by their own
// functions first, and a pop-up request on other records continues here.
STATUS LinkData(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (s->operand1 == kLinkUrl) return LinkUrl(record, signature, length, s);
    if (s->operand1 == kLinkPopup && IsHotspotBegin(signature)) return PopupHotspot(record, length, s);
    ByteView r(record, length);
    BYTE link[kNoteLinkSize] = {};
    bool haveLink = false;
    WORD index = 0;
    bool indexed = false;
    resource_view v;
    // The view is filled only when this is true, so its fields may be used only behind this flag.
    const bool resource = IsResource(signature) && ReadResource(record, length, &v) && v.type == 2;
    if (signature == SIG_CD_LINKEXPORT2) {
        if (r.Bytes(4, link, kNoteLinkSize) != kOK) return 0;
        haveLink = true;
    } else if (signature == SIG_CD_LINK2) {
        if (r.U16(4, &index) != kOK) return 0;
        indexed = true;
    } else if (resource) {
        if (v.flags & kResourceInlineLink) {
            if (v.data_length < kNoteLinkSize) return 0;
            memcpy(link, v.data, kNoteLinkSize);
            haveLink = true;
        } else {
            if (v.data_length < 2) return 0;
            index = LoadU16(v.data);
            indexed = true;
        }
    } else {
        return 0;
    }
    const bool wantsLink = s->operand1 == kLinkNoteUnid || s->operand1 == kLinkReplica || s->operand1 == kLinkViewUnid;
    // The index is resolved only for the three ID properties; anchor, server and comment texts
    // stand in the record itself. A failed lookup returns before done_once is set, so a later link
    // can still answer.
    if (indexed && wantsLink) {
        NOTELINK found{};
        if (GetNotelinkUsingLinkID(s->note_handle, &found, index, 1, 0) != kOK) return 0;
        memcpy(link, &found, kNoteLinkSize);
        haveLink = true;
    }
    s->session->work_text[0] = '\0';
    // The first usable link record ends the search even when it lacks the requested text; the name
    // buffer is then empty.
    s->done_once = 1;
    if (wantsLink) {
        if (haveLink) PutLinkIds(s, link);
        return 0;
    }
    const char* text = nullptr;
    size_t n = 0;
    if (resource) {
        if (s->operand1 == kLinkAnchor) {
            // In a resource the anchor name follows the link reference, which takes 40 bytes when
            // inline and 2 as an index.
            const size_t skip = (v.flags & kResourceInlineLink) ? kNoteLinkSize : 2;
            if (v.data_length > skip) {
                text = v.data + skip;
                n = v.main_length < v.data_length - skip ? v.main_length : v.data_length - skip;
            }
        } else if (s->operand1 == kLinkServer) {
            text = v.server, n = v.server_length;
        } else if (s->operand1 == kLinkPopup) {
            text = v.file, n = v.file_length;
        }
    } else {
        const size_t at = signature == SIG_CD_LINKEXPORT2 ? kLinkExportTexts : kLinkTexts;
        // Link records store their texts in the order comment, server, anchor. Any other property
        // gives -1 and leaves the name empty.
        const int which = s->operand1 == kLinkPopup ? 0 : s->operand1 == kLinkServer ? 1 : s->operand1 == kLinkAnchor ? 2 : -1;
        if (which >= 0 && !NthText(record, length, at, which, &text, &n)) text = nullptr, n = 0;
    }
    if (text) PutName(s, text, n);
    return 0;
}

STATUS ResourceName(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    resource_view v;
    if (signature == 0xFF71 && ReadResource(record, length, &v)) {
        if (v.type != 3) return 0;
        // The name stands behind an 8-byte prefix, or a 24-byte one with the extended flag. The
        // prefix is then limited to the data, so the remaining length cannot wrap.
        size_t skip = 8 + ((v.flags & kResourceExtended) ? 16 : 0);
        if (skip > v.data_length) skip = v.data_length;
        const size_t n = v.main_length < v.data_length - skip ? v.main_length : v.data_length - skip;
        PutMessage(s, v.data + skip, n);
        s->done_once = 1;
        return 0;
    }
    hotspot_view h;
    if (signature != SIG_CD_V4HOTSPOTBEGIN || !ReadHotspot(record, length, &h)) return 0;
    // Property 2657 accepts only type 14 hotspots; for other properties any type with data will
    // do.
    if ((s->operand1 == kPropertySubformName && h.type != 14) || !h.data_length) return 0;
    char* message = s->session->message_buffer;
    message[0] = '\0';
    if (h.flags & kHotspotFormula) {
        /* Without a note rendered into the item there is nothing to compute
         * the name against: the formula itself is shown. */
        char text[SESSION_MESSAGE_SIZE - 16];
        // The text buffer is 16 bytes smaller than the message, which leaves room for the
        // 9-character prefix. A formula that does not convert is no error here, unlike in LinkUrl,
        // but gives a fixed placeholder.
        if (Decompile(s, h.data, h.data_length, text, sizeof text))
            snprintf(message, SESSION_MESSAGE_SIZE, "Formula: %s", text);
        else
            strcpy(message, "[Formula]");
    } else {
        PutMessage(s, h.data, h.data_length);
    }
    if (*message) s->done_once = 1;
    static_assert(kComputedNameSize <= SESSION_MESSAGE_SIZE, "a computed name fits the message buffer");
    return 0;
}

// Works on two records, a cell and its colour record, and stores both answers in staged session
// fields instead of a text buffer. The palette value comes from the first cell only.
void CellColour(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    _internal_SESS* in = s->session->internal;
    ByteView r(record, length);
    if (IsCell(signature)) {
        if (s->done_once || !r.Has(0, 18)) return;
        s->done_once = 1;
        if (r.U8Or(11, 0) & 0x01) in->staged_cell_palette = r.U16Or(16, 0);
        return;
    }
    if (signature != SIG_CD_TABLECELL_COLOR || !r.Has(0, 7)) return;
    // A cell record has usually set done_once already, so that alone must not stop the colour from
    // being read. Reading stops once a colour other than 0 is staged as well.
    if (in->staged_cell_color && s->done_once) return;
    s->done_once = 1;
    // The byte at 4 becomes the lowest: 0x11, 0x22, 0x33 give 0x00332211.
    in->staged_cell_color = DWORD(r.U8Or(4, 0)) | DWORD(r.U8Or(5, 0)) << 8 | DWORD(r.U8Or(6, 0)) << 16;
}

void TrueFalse(chunkproc_info* s, bool value) {
    strcpy(s->session->message_buffer, value ? "TRUE" : "FALSE");
    s->done_once = 1;
}

}  // namespace

bool ObjectReaderOperation(WORD operation) {
    switch (operation) {
        case kSectionTitle:
        case kFileName:
        case kLinkData:
        case kAnchorText:
        case kHotspotBorder:
        case kActionFormula:
        case kButtonText:
        case kHideFormula:
        case kFitToWindow:
        case kCellColour:
        case kImageInPixels:
        case kRowLabel:
        case kTargetFrame:
        case kResourceName:
            return true;
        default:
            return false;
    }
}

STATUS ObjectReaderRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    // Must come before the done_once test: the cell record sets that flag, and the colour record
    // after it would otherwise be skipped.
    if (s->operation == kCellColour) {
        CellColour(record, signature, length, s);
        return 0;
    }
    if (s->done_once) return 0;
    ByteView r(record, length);
    hotspot_view h;
    switch (s->operation) {
        case kSectionTitle:
            SectionTitle(record, signature, length, s);
            return 0;
        case kFileName:
            FileName(record, signature, length, s);
            return 0;
        case kLinkData:
            return LinkData(record, signature, length, s);
        case kAnchorText:
        case kTargetFrame: {
            // Anchors and targets share a layout, with the name length at 4 and the name at 12,
            // but the anchor goes to the result text and the target to the message buffer.
            const WORD wanted = s->operation == kAnchorText ? SIG_CD_ANCHOR : SIG_CD_TARGET;
            if (signature != wanted || !r.Has(0, 12)) return 0;
            size_t n = r.U16Or(4, 0);
            if (n > length - 12) n = length - 12;
            if (s->operation == kAnchorText)
                PutResult(s, record + 12, n);
            else
                PutMessage(s, record + 12, n);
            s->done_once = 1;
            return 0;
        }
        case kHotspotBorder:
            // The flag means "no border", so the answer is its inverse: flag set gives FALSE.
            if (IsHotspotBegin(signature) && ReadHotspot(record, length, &h)) TrueFalse(s, !(h.flags & kHotspotNoBorder));
            return 0;
        case kActionFormula:
            if (!IsHotspotBegin(signature) || !ReadHotspot(record, length, &h)) return 0;
            // Type 3 counts by its type alone, any other hotspot only with the formula flag. The
            // result is the compiled formula, not its text.
            if (h.type != 3 && !(h.flags & kHotspotFormula)) return 0;
            PutResult(s, h.data, h.data_length);
            s->done_once = 1;
            return 0;
        case kButtonText:
        case kHideFormula: {
            const bool button = s->operation == kButtonText;
            const size_t fixed = button ? kButtonFixed : kPabHideFixed;
            if (signature != (button ? SIG_CD_BUTTON : SIG_CD_PABHIDE) || length < fixed) return 0;
            // No stated text length is consulted: everything behind the fixed part up to the
            // record's end is returned, including a padding byte if the length covers one.
            PutResult(s, record + fixed, length - fixed);
            s->done_once = 1;
            return 0;
        }
        case kFitToWindow:
            if (signature == SIG_CD_TABLEBEGIN && r.Has(12, 2)) TrueFalse(s, r.U16Or(12, 0) & 0x0001);
            return 0;
        case kImageInPixels:
            if (signature == SIG_CD_GRAPHIC && r.Has(27, 1)) TrueFalse(s, r.U8Or(27, 0) & 0x01);
            return 0;
        case kRowLabel:
            if (signature != SIG_CD_TABLELABEL || length < 4) return 0;
            PutMessage(s, record + 4, strnlen(record + 4, length - 4));
            s->done_once = 1;
            return 0;
        case kResourceName:
            return ResourceName(record, signature, length, s);
        default:
            return 0;
    }
}
