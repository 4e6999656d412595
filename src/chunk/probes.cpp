/* Probes and statistics of a chunk, record by record: where it lies (its
 * first and last record), its text bytes, characters and words, its record
 * bytes, digests of its text and rich text, whether it holds content, text,
 * more than plain text or more than attachments, and the range to render.
 * None of them writes a record. */
#include <stddef.h>
#include <string.h>

#include <vadav/cdrecords.h>
#include <vadav/nls.h>

#include "attach/md5.h"
#include "base/bytes.h"
#include "chunk/engine.h"
#include "session/session.h"

namespace {

/* Property ids passed as a1. */
constexpr DWORD kExists = 2315, kFirstRecord = 2316;
/* Statistics of operation 77. */
constexpr DWORD kBytesOfText = 1, kChars = 2, kWords = 3;

bool IsTextRecord(WORD s) { return s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT; }

/* Records the content probes pass over. */
bool IsFormatting(WORD signature, DWORD length) {
    switch (signature) {
        case SIG_CD_TEXT:
            // A text record no longer than its header carries no characters, so it passes like
            // formatting; one extra byte makes it content.
            return length <= sizeof(CDTEXT);
        case SIG_CD_PARAGRAPH:
        case SIG_CD_BEGIN:
        case SIG_CD_END:
        case SIG_CD_COLOR:
        case SIG_CD_PABREFERENCE:
        case SIG_CD_PABDEFINITION:
        case SIG_CD_PABHIDE:
        case SIG_CD_PABFORMREF:
            return true;
        default:
            return false;
    }
}

/* The text of a text record (after its header), within the record. */
ByteView TextBytes(const char* record, DWORD length) {
    ByteView v(record, length);
    // A record of header size or shorter gives an empty view, so callers test size() before they
    // use the data.
    return length > sizeof(CDTEXT) ? v.From(sizeof(CDTEXT)) : ByteView();
}

// A word is a run of ASCII letters and digits, and every other byte ends it: "don't stop" gives
// don, t and stop, so 3.
DWORD Words(ByteView text) {
    DWORD words = 0;
    bool inWord = false;
    for (size_t i = 0; i < text.size(); ++i) {
        BYTE c = text.data()[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Counting at the first letter of a run means a word at the very end of the text needs no
        // closing byte.
        if (letter && !inWord) ++words;
        inWord = letter;
    }
    return words;
}

// Here kItemNotFound reports a hit, not a failure: the record that answers the probe has been met,
// and probe_counter is raised to show it.
STATUS Found(chunkproc_info* s) {
    ++s->session->internal->probe_counter;
    return kItemNotFound;
}

/* Feeds a paragraph reference, hide or form reference with its PABIDs
 * zeroed, so renumbered definitions give the same digest. */
STATUS DigestWithoutPabids(chunkproc_info* s, const char* record, WORD signature, DWORD length) {
    // The zeroing is done in a copy of the record's first bytes, at most 8, so the loaded record
    // keeps its PABIDs.
    BYTE head[8] = {};
    size_t n = length < sizeof head ? length : sizeof head;
    memcpy(head, record, n);
    if (signature == SIG_CD_PABREFERENCE) PutU16(head, n, offsetof(CDPABREFERENCE, PABID), 0);
    if (signature == SIG_CD_PABHIDE) PutU16(head, n, offsetof(CDPABHIDE, PABID), 0);
    if (signature == SIG_CD_PABFORMREF) {
        PutU16(head, n, offsetof(CDPABFORMREF, SourcePABID), 0);
        PutU16(head, n, offsetof(CDPABFORMREF, DestPABID), 0);
    }
    STATUS status = MD5DigestAdd(s->md5_state, head, DWORD(n));
    // The rest follows straight from the record, so the digest still covers its full length: 14
    // bytes go in as 8 and then 6.
    if (!status && length > n) status = MD5DigestAdd(s->md5_state, record + n, DWORD(length - n));
    return status;
}

STATUS Digest(chunkproc_info* s, const char* record, WORD signature, DWORD length) {
    if (!s->md5_state) return 0;
    // Operation 80 digests the text without record headers, so a change of font alone leaves the
    // digest as it was; operation 81 goes on to the whole records below.
    if (s->operation == 80) {
        ByteView text = IsTextRecord(signature) ? TextBytes(record, length) : ByteView();
        return text.size() ? MD5DigestAdd(s->md5_state, text.data(), DWORD(text.size())) : 0;
    }
    switch (signature) {
        // These add nothing, so chunks that differ only in their definitions or style names digest
        // alike.
        case SIG_CD_PABDEFINITION:
        case SIG_CD_STYLENAME:
            return 0;
        case SIG_CD_PABREFERENCE:
        case SIG_CD_PABHIDE:
        case SIG_CD_PABFORMREF:
            return DigestWithoutPabids(s, record, signature, length);
        default:
            return MD5DigestAdd(s->md5_state, record, length);
    }
}

// Adds one record's share to number_result and returns 0 whatever the record holds, so the sum can
// run on over the following records.
STATUS Statistic(chunkproc_info* s, const char* record, WORD signature, DWORD length) {
    _internal_SESS* in = s->session->internal;
    if (!IsTextRecord(signature)) return 0;
    ByteView text = TextBytes(record, length);
    switch (s->operand1) {
        case kBytesOfText:
            in->number_result += DWORD(text.size());
            break;
        case kChars: {
            WORD chars = 0;
            // The length is passed as a WORD, so longer text is left out: 65537 bytes would be
            // cast to 1. A failed count adds nothing.
            if (text.size() && text.size() <= 0xFFFF &&
                NLS_string_chars(text.data(), WORD(text.size()), &chars, NLS_PINFO(in->charset_info)) ==
                    NLS_SUCCESS)
                in->number_result += chars;
            break;
        }
        case kWords:
            in->number_result += Words(text);
            break;
        default:
            break;
    }
    return 0;
}

/* More than plain paragraphs of text in one font. */
STATUS Complex(chunkproc_info* s, const char* record, WORD signature, DWORD length) {
    ByteView v(record, length);
    if (signature == SIG_CD_TEXT) {
        // Empty text neither counts as complex nor sets the reference font.
        if (length <= sizeof(CDTEXT)) return 0;
        FONTID font = v.U32Or(offsetof(CDTEXT, FontID), 0);
        font_spec& ref = s->font_override[0];
        // The reference starts with size 0 and takes face and size from the first text sized 8 to
        // 13; after that it stays fixed. Its attributes and colour remain as prepared, so text
        // with others is found even in the first record. A first text of size 14 leaves the size
        // at 0 and fails the comparison below.
        if (ref.size == 0 && FONTID_SIZE(font) >= 8 && FONTID_SIZE(font) <= 13) {
            ref.face = FONTID_FACE(font);
            ref.size = FONTID_SIZE(font);
        }
        if (font != FONTID_MAKE(ref.face, ref.attributes, ref.color, ref.size)) return Found(s);
        return 0;
    }
    if (signature == SIG_CD_PABDEFINITION) {
        WORD flags = v.U16Or(offsetof(CDPABDEFINITION, Flags), 0);
        // A plain definition has no list flag and both margins at 1440; a first-line margin of
        // 1800 is a hit. The fallback is 1440 too, so a margin that cannot be read passes.
        if ((flags & (PABFLAG_NUMBEREDLIST | PABFLAG_BULLET)) ||
            v.U16Or(offsetof(CDPABDEFINITION, LeftMargin), 1440) != 1440 ||
            v.U16Or(offsetof(CDPABDEFINITION, FirstLineLeftMargin), 1440) != 1440)
            return Found(s);
        return 0;
    }
    // This is narrower than IsFormatting: a colour, begin or hide record gets past here and is a
    // hit.
    if (signature == SIG_CD_PARAGRAPH || signature == SIG_CD_PABREFERENCE) return 0;
    return Found(s);
}

bool IsHotspotBegin(WORD s) {
    return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_V5HOTSPOTBEGIN ||
           s == SIG_CD_HOTSPOTBEGIN_ALT;
}
bool IsHotspotEnd(WORD s) {
    return s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_V5HOTSPOTEND;
}

/* Content other than attachments: the records of a file hotspot pass, the
 * probe following the hotspots it walks (and their nesting) itself. */
STATUS BeyondAttachments(chunkproc_info* s, const char* record, WORD signature, DWORD length) {
    // in_file_hotspot is a depth. A file hotspot sets 1, a hotspot nested in it makes 2, its end
    // 1, and the file's own end 0. That last end record still passes, and testing resumes with the
    // next one.
    if (s->in_file_hotspot) {
        if (IsHotspotBegin(signature)) ++s->in_file_hotspot;
        if (IsHotspotEnd(signature)) --s->in_file_hotspot;
        return 0;
    }
    // A hotspot of another type drops through to the last line, where its begin record is itself
    // content.
    if (IsHotspotBegin(signature) &&
        ByteView(record, length).U16Or(offsetof(CDHOTSPOTBEGIN, Type), 0) == HOTSPOTREC_TYPE_FILE) {
        s->in_file_hotspot = 1;
        return 0;
    }
    return IsFormatting(signature, length) ? 0 : Found(s);
}

}  // namespace

// Handles one record per call; whatever must last between calls, such as sums, the digest state or
// the hotspot depth, is kept in s or the session.
STATUS ProbeChunkRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    _internal_SESS* in = s->session->internal;
    switch (s->operation) {
        case 1:
            // Zero stands for no record met yet, so number_result must be 0 before the first call.
            if (in->number_result == 0) {
                in->number_result = s->record_counter;
                if (s->operand1 == kExists || s->operand1 == kFirstRecord) return kItemNotFound;
            }
            // Overwritten on each call, so records 5 to 8 leave 5 as the first and 8 as the last.
            in->last_record_result = s->record_counter;
            return 0;
        case 77:
            return Statistic(s, record, signature, length);
        case 80:
        case 81:
            return Digest(s, record, signature, length);
        case 82:
            // Headers are left out of this sum, while operation 83 adds the full record length.
            if (IsTextRecord(signature)) in->number_result += DWORD(TextBytes(record, length).size());
            return 0;
        case 83:
            in->number_result += length;
            return 0;
        case 2304:
            return IsFormatting(signature, length) ? 0 : Found(s);
        case 2305:
            return (signature == SIG_CD_TEXT && length > sizeof(CDTEXT)) ? Found(s) : 0;
        case 2644:
            return Complex(s, record, signature, length);
        case 2647:
            return BeyondAttachments(s, record, signature, length);
        case 2419:
            // The first node is kept and the last moves on with each record. Both point into the
            // walked chain, so they are good only while it exists.
            if (!s->render_chain) s->render_chain = s->current_node;
            s->render_last = s->current_node;
            return 0;
        default:
            return 0;
    }
}
