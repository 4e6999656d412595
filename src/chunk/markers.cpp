/* Actions that answer from the record at which a chunk starts (its record
 * type, whether it lies in pass-through HTML or a hotspot, the merged state
 * and position of a table cell), pass-through HTML switched on or off around
 * a chunk, and the margins of a chunk's paragraphs and cells. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/engine.h"
#include "records/builders.h"
#include "records/scans.h"
#include "session/session.h"

namespace {

// Handlers work on one CD record at a time, with companions that act at the start and stop of a
// chunk and share flags and running values in chunkproc_info. Edits take three routes: a new
// record written through the generation context ahead of the record at hand, a rewritten copy
// handed back in out->data, or a record dropped by setting out->length to 0. The stop handlers
// rely on what the earlier calls left in passthru_closed, done_once and the margin fields, so they
// must run last. Textual answers go to the session's work_text or message_buffer.
constexpr BYTE kCoveredAcross = CDTABLECELL_INVISIBLEH, kCoveredDown = CDTABLECELL_INVISIBLEV;
constexpr DWORD kMaxRightMargin = 2604;
constexpr double kTwipsPerInch = 1440.0;

bool IsCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }

void Answer(char* buffer, const char* text) { SessionCopyText(buffer, SESSION_WORK_TEXT_SIZE, text); }

/* An 8-byte pass-through marker. */
STATUS WriteMarker(chunkproc_info* s, WORD signature) {
    BYTE* r = reinterpret_cast<BYTE*>(s->session->message_buffer);
    memset(r, 0, 8);
    StoreU16(r, signature);
    StoreU16(r + 2, 8);
    STATUS status = CopyCDUpdated(r, signature, 8, &s->generation);
    if (!status) MarkItemModified(s);
    return status;
}

// Zero in a stored extreme counts as not yet set, so the first value seen is taken. Without that,
// the minimum would never leave its initial 0. Left margins of 1440 and then 720 leave a minimum
// of 720.
void Widen(WORD* maximum, WORD* minimum, WORD right, WORD left) {
    if (!*maximum || right > *maximum) *maximum = right;
    if (!*minimum || left < *minimum) *minimum = left;
}

}  // namespace

// Walks backwards from the current record; the nearest marker decides, and finding none means
// FALSE. The status is kItemNotFound on every path, so the result is only in message_buffer.
STATUS PassthruProbe(chunkproc_info* s) {
    const char* answer = "FALSE";
    for (const record_storage* n = s->current_node; n; n = n->prev)
        if (n->record_type == SIG_CD_HTMLBEGIN || n->record_type == SIG_CD_HTMLEND) {
            if (n->record_type == SIG_CD_HTMLBEGIN) answer = "TRUE";
            break;
        }
    SessionCopyText(s->session->message_buffer, SESSION_MESSAGE_SIZE, answer);
    return kItemNotFound;
}

// A nonzero operand1 switches pass-through on, zero switches it off. No marker is written when the
// first record is already the one needed. When an open region is closed here, passthru_closed
// tells PassthruAtStop to reopen it.
STATUS PassthruAtStart(WORD signature, chunkproc_info* s) {
    const cd_generation_context* g = &s->generation;
    if (s->operand1) {
        if (!g->in_passthru_html && signature != SIG_CD_HTMLBEGIN) return WriteMarker(s, SIG_CD_HTMLBEGIN);
        return 0;
    }
    if (g->in_passthru_html && signature != SIG_CD_HTMLEND) {
        s->passthru_closed = 1;
        return WriteMarker(s, SIG_CD_HTMLEND);
    }
    return 0;
}

STATUS PassthruAtStop(WORD signature, chunkproc_info* s) {
    if (s->operand1) return signature == SIG_CD_HTMLEND ? 0 : WriteMarker(s, SIG_CD_HTMLEND);
    if (s->passthru_closed && signature != SIG_CD_HTMLBEGIN) return WriteMarker(s, SIG_CD_HTMLBEGIN);
    return 0;
}

// While switching off, every marker is dropped, but passthru_closed follows the state it would
// have produced. If the chunk starts inside pass-through and holds one HTMLEND, PassthruAtStart
// sets the flag, that HTMLEND clears it, and nothing is reopened at the stop.
void PassthruRecord(WORD signature, chunkproc_info* s, record_out* out) {
    if (signature != SIG_CD_HTMLBEGIN && signature != SIG_CD_HTMLEND) return;
    const record_storage* n = s->current_node;
    if (s->operand1) {
        /* The markers inside give way to the pair around the chunk. */
        if (signature == SIG_CD_HTMLBEGIN && !(n && n->sequence == 1)) out->length = 0;
        if (signature == SIG_CD_HTMLEND && !(n && !n->next)) out->length = 0;
        return;
    }
    s->passthru_closed = signature == SIG_CD_HTMLBEGIN;
    out->length = 0;
}

STATUS CellAnswerAtStart(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (!IsCell(signature)) return 0;
    ByteView cell(record, length);
    const BYTE flags = cell.U8Or(offsetof(CDTABLECELL, Flags), 0);
    char* out = s->session->work_text;
    if (s->operation == 2601) {
        const bool merged = (flags & (kCoveredAcross | kCoveredDown)) ||
                            cell.U8Or(offsetof(CDTABLECELL, RowSpan), 1) >= 2 ||
                            cell.U8Or(offsetof(CDTABLECELL, ColumnSpan), 1) >= 2;
        Answer(out, merged ? "TRUE" : "FALSE");
        return 0;
    }
    // A cell covered only from the side lies in the same row as the cell covering it, so for the
    // row answer its own Row serves and no lookup is needed.
    const bool covered =
        s->operation == 2602 ? (flags & (kCoveredAcross | kCoveredDown)) != 0 : (flags & kCoveredDown) != 0;
    if (!covered) {
        const BYTE value =
            cell.U8Or(s->operation == 2602 ? offsetof(CDTABLECELL, Column) : offsetof(CDTABLECELL, Row), 0);
        // Stored positions count from 0 and answers from 1, so a stored 0 gives "1" and 255 gives
        // "256".
        snprintf(out, SESSION_WORK_TEXT_SIZE, "%u", unsigned(value) + 1);
        return 0;
    }
    /* A covered cell answers with the cell whose span covers it; the lookup
     * walks the stored items and counts records itself. */
    const DWORD counter = s->record_counter;
    record_storage* node = s->current_node;
    const WORD detail = s->generation.error_detail;
    STATUS status = RetrieveTargetCell(counter, s);
    s->record_counter = counter;
    s->current_node = node;
    if (status) return status;
    // The counter and node are put back even on failure, but the error detail only on success, so
    // a failed lookup keeps its own detail for the caller.
    s->generation.error_detail = detail;
    snprintf(out, SESSION_WORK_TEXT_SIZE, "%u",
             unsigned(s->operation == 2602 ? s->covering_column : s->covering_row));
    return 0;
}

void MarginRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    ByteView r(record, length);
    if (IsCell(signature))
        Widen(&s->max_right_margin, &s->min_left_margin, r.U16Or(offsetof(CDTABLECELL, RightMargin), 0),
              r.U16Or(offsetof(CDTABLECELL, LeftMargin), 0));
    else if (signature == SIG_CD_PABDEFINITION)
        Widen(&s->max_right_margin, &s->min_left_margin, r.U16Or(offsetof(CDPABDEFINITION, RightMargin), 0),
              r.U16Or(offsetof(CDPABDEFINITION, LeftMargin), 0));
}

// One twip is 1/1440 inch, so 1080 twips answer "0.750". Any operand1 other than kMaxRightMargin
// selects the left minimum.
void MarginsAtStop(chunkproc_info* s) {
    const WORD twips = s->operand1 == kMaxRightMargin ? s->max_right_margin : s->min_left_margin;
    const float inches = float(twips / kTwipsPerInch);
    snprintf(s->session->work_text, SESSION_WORK_TEXT_SIZE, "%5.3f", double(inches));
}

namespace {

constexpr size_t kLabelText = offsetof(CDTABLELABEL, Label);

// A null operand counts as empty text. The scan stops at operand2 bytes, so the text needs no NUL
// within them, and the cap is applied before narrowing to WORD.
WORD LabelLength(const chunkproc_info* s) {
    const char* text = s->text_operand1 ? s->text_operand1 : "";
    const size_t n = strnlen(text, s->operand2);
    return WORD(n < TABLE_LABEL_MAX ? n : TABLE_LABEL_MAX);
}

}  // namespace

// Here done_once means the current row has its label. A cell in column 0 clears it, and a label
// record or a generated label sets it, so at most the first label of a row is rewritten.
STATUS RowLabelRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    const bool atLevel = s->chunk_table_level == s->table_level;
    if (signature == SIG_CD_TABLELABEL) {
        if (!atLevel || s->done_once || length < kLabelText || length > SESSION_MESSAGE_SIZE) return 0;
        /* The label rewritten: its text and a NUL. */
        char* copy = s->session->message_buffer;
        memcpy(copy, record, length);
        const WORD n = LabelLength(s);
        // The record keeps its length, so a longer label is cut to fit. With room for 10 bytes and
        // a label of 4, the text fills bytes 0 to 3, byte 4 becomes NUL and the rest stay as they
        // were.
        const size_t room = length - kLabelText;
        const size_t written = n < room ? n : room;
        if (written) memcpy(copy + kLabelText, s->text_operand1, written);
        if (written < room) copy[kLabelText + written] = 0;
        out->data = copy;
        s->done_once = 1;
        return 0;
    }
    if (!IsCell(signature)) return 0;
    const BYTE column = ByteView(record, length).U8Or(offsetof(CDTABLECELL, Column), 0);
    if (column == 0) {
        s->done_once = 0;
        return 0;
    }
    if (column != 1 || s->done_once || !atLevel) return 0;
    /* A row without a label gets one before its second cell. */
    STATUS status = GenerateTabLabel(0, s->text_operand1, LabelLength(s), &s->generation);
    if (status) return status;
    s->done_once = 1;
    MarkItemModified(s);
    return 0;
}

// Covers a chunk that ends before a second cell could trigger the label, such as a row with one
// column.
STATUS RowLabelAtStop(chunkproc_info* s) {
    if (s->done_once) return 0;
    STATUS status = GenerateTabLabel(0, s->text_operand1, LabelLength(s), &s->generation);
    if (status) return status;
    s->done_once = 1;
    MarkItemModified(s);
    return 0;
}

namespace {

/* A cell colour record of the staged colour before the record at hand. */
STATUS WriteCellColor(chunkproc_info* s, WORD flags) {
    STATUS status = GenerateCDColorValue(BYTE(SIG_CD_TABLECELL_COLOR),
                                         s->session->internal->staged_cell_color, flags, &s->generation);
    if (!status) MarkItemModified(s);
    return status;
}

}  // namespace

STATUS CellColorRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    const DWORD rgb = s->session->internal->staged_cell_color;
    const WORD palette = s->session->internal->staged_cell_palette;
    if (IsCell(signature)) {
        ByteView cell(record, length);
        const bool firstCell =
            !cell.U8Or(offsetof(CDTABLECELL, Row), 0) && !cell.U8Or(offsetof(CDTABLECELL, Column), 0);
        // Written ahead of this cell record, the colour lands at the end of the previous cell. The
        // first cell of a table or chunk has no such predecessor.
        if (!s->at_chunk_start && rgb && !palette && !firstCell) {
            if (STATUS status = WriteCellColor(s, 0)) return status;
        } else {
            s->done_once = 0;
        }
        if (length > SESSION_MESSAGE_SIZE || length < sizeof(CDTABLECELL)) return 0;
        BYTE* copy = reinterpret_cast<BYTE*>(s->session->message_buffer);
        memcpy(copy, record, length);
        StoreU16(copy + offsetof(CDTABLECELL, BackgroundColor), palette);
        copy[offsetof(CDTABLECELL, Flags)] |= CDTABLECELL_USE_BKGCOLOR;
        out->data = copy;
        // Without an RGB colour no colour record is owed, so CellColorAtStop must write nothing.
        if (!rgb) s->done_once = 1;
        MarkItemModified(s);
        return 0;
    }
    if (signature == SIG_CD_TABLECELL_COLOR) {
        s->done_once = 1;
        if (palette || !rgb || length < COLOR_RECORD_SIZE) {
            out->length = 0;
            return 0;
        }
        memcpy(out->buffer, record, COLOR_RECORD_SIZE);
        StoreU16(out->buffer + 2, s->operand1 ? WORD(s->operand1) : WORD(1));
        // Low byte first: 0x112233 is stored as 0x33, 0x22, 0x11, then 0.
        out->buffer[4] = BYTE(rgb & 0xFF);
        out->buffer[5] = BYTE((rgb >> 8) & 0xFF);
        out->buffer[6] = BYTE((rgb >> 16) & 0xFF);
        out->buffer[7] = 0;
        out->data = out->buffer;
        out->length = COLOR_RECORD_SIZE;
        MarkItemModified(s);
        return 0;
    }
    // No further cell record follows the last cell, so its colour is written before the table's
    // end record.
    if ((signature == SIG_CD_TABLEEND || signature == SIG_CD_NESTEDTABLEEND) && !s->at_chunk_start && rgb &&
        !palette) {
        if (STATUS status = WriteCellColor(s, WORD(s->operand1))) return status;
        s->done_once = 1;
    }
    return 0;
}

STATUS CellColorAtStop(chunkproc_info* s) {
    if (s->done_once) return 0;
    if (STATUS status = WriteCellColor(s, 0)) return status;
    s->done_once = 1;
    return 0;
}
