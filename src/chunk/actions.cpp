/* The actions at a chunk's start, on each record inside it and at its end:
 * the frames every operation runs in, and the dispatch to the operations'
 * own actions. A modifying operation writes every record it keeps through
 * the record sink. */
#include <stddef.h>
#include <string.h>

#include <initializer_list>
#include <string_view>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/append.h"
#include "chunk/engine.h"
#include "chunk/field_ops.h"
#include "chunk/repair.h"
#include "item/rtitem.h"
#include "records/builders.h"
#include "records/fields.h"
#include "records/transforms.h"
#include "records/hotspots.h"
#include "records/images.h"
#include "records/links.h"
#include "records/tables.h"
#include "session/lmbcs.h"
#include "session/session.h"

namespace {

/* The existence probe (operation 1, a1 2315) answers at the first start. */
constexpr DWORD kExistsProbe = 2315;
// These codes are compared with s->operation in the two start and record switches, the stop switch
// and WritesInsertion. One code may act in several of them: 2387 opens a link at the start,
// handles each record and closes the link at the stop, so a change to one place has to be checked
// against the others.
constexpr WORD kAppendText = 2361, kHideFormula = 25, kExpandPabDefs = 69, kChangeParagraph = 2364;
constexpr WORD kAnchor = 2351, kNewLines = 2354, kTabs = 2360, kPageBreak = 2409, kNewParagraph = 2417;
constexpr WORD kTable = 2359, kTableWithoutHiding = 2443, kField = 2411, kHotspot = 2423, kResource = 2424;
constexpr WORD kImport = 2352, kHTML = 2448, kAttach = 2812;
constexpr WORD kStorageLink = 2438, kLayer = 2442, kLink = 2353, kLinkBegin = 2387, kLinkBeginOnly = 2388;
constexpr WORD kRowLabel = 42, kPassthruProbe = 47, kPassthru = 48, kMargins = 36, kRecordType = 2330,
               kInsideHotspot = 2615;
constexpr WORD kChangeFont = 2363, kHighlight = 2372, kFontInUse = 2368;
constexpr WORD kCellColor = 2394, kCellIsMerged = 2601, kTargetColumn = 2602, kTargetRow = 2603;
constexpr WORD kSortKeys = 2, kSortRowKeys = 11, kRemove = 2366;
constexpr WORD kGetText = 9, kSetText = 10, kTextFont = 13, kParagraphStyle = 14, kPabid = 26, kStyleName = 27,
               kTextDirection = 95, kHtmlValueRead = 2421, kTargetPropertiesRead = 2436;
constexpr WORD kSection = 2404, kHtmlValue = 2422, kImageHotspot = 2447, kTargetProperties = 2437;
// This is both the cap on the count and the size of the stack buffer in WriteBreaks, so the two
// cannot drift apart.
constexpr int kMostBreaks = 32;
// The longest anchor name also sizes the stack record in WriteAnchor; a longer name is cut to this
// many bytes.
constexpr size_t kLongestAnchor = 4096;
/* The most text bytes one text record takes from a longer text. */
constexpr size_t kTextRecordMost = 0x8000;

// Begin and end count alike, in both the older and the newer signature, because text may be joined
// directly at either side of a hotspot.
bool IsHotspotBoundary(WORD s) {
    return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_HOTSPOTEND ||
           s == SIG_CD_V4HOTSPOTEND;
}
// Gives the signature of the element that an end record closes. Any other record gives 0, which
// matches none of the signatures the callers compare with, so they can test the result without
// looking at the record type again.
WORD EndedElement(const char* record, WORD signature, DWORD length) {
    return signature == SIG_CD_END ? ByteView(record, length).U16Or(offsetof(CDENDRECORD, Signature), 0) : 0;
}

/* A length the caller gives for a text, cut to the text. */
WORD TextLength(const char* text, DWORD length) {
    // The count stops at the first NUL, at the caller's length or at 65535, whichever comes first,
    // so the cast to WORD loses nothing. "abc" with length 10 gives 3; a text of 70000 bytes with
    // length 70000 gives 65535; a null text gives 0.
    return text ? WORD(strnlen(text, length < 0xFFFF ? length : 0xFFFF)) : 0;
}

/* The same for text written as text runs, which take any length. */
DWORD RunLength(const char* text, DWORD length) { return text ? DWORD(strnlen(text, length)) : 0; }

/* Text in front of the record at which the chunk starts; a paragraph of its
 * own unless the chunk starts inside a text run or at a boundary. */
STATUS InsertTextAtStart(char* record, WORD signature, DWORD length, chunkproc_info* s) {
    // The text goes out before the record at the start is looked at, since it stands in front in
    // every case; only what follows it depends on that record. A null text is written as an empty
    // one.
    if (STATUS status = WriteTextWithFont(s, s->text_operand1 ? s->text_operand1 : "",
                                          RunLength(s->text_operand1, s->operand2)))
        return status;
    // Nonzero only for an end record, so the element tests below cannot match by accident on
    // another record type.
    const WORD ended = EndedElement(record, signature, length);
    // At these records the text flows straight into what follows, and a paragraph reference would
    // split it off.
    if (signature == SIG_CD_TEXT || IsHotspotBoundary(signature) ||
        (signature == SIG_CD_END &&
         (ended == SIG_CD_TEXT || ended == SIG_CD_V4HOTSPOTBEGIN || ended == SIG_CD_HOTSPOTBEGIN ||
          ended == SIG_CD_PRETABLEBEGIN || ended == SIG_CD_TABLEBEGIN)))
        return 0;
    // In front of a table boundary the text's paragraph is ended first; the reference below then
    // opens the one that follows.
    if (signature == SIG_CD_TABLEEND || signature == SIG_CD_TABLEBEGIN ||
        signature == SIG_CD_NESTEDTABLEEND || signature == SIG_CD_NESTEDTABLEBEGIN)
        if (STATUS status = WriteParagraphBreak(s)) return status;
    return WriteParagraphReference(s);
}

/* Text after the chunk. The record that decides how it joins is the one at
 * which the chunk stops, or the one before it when the level that ended
 * leaves its end record out. */
STATUS AppendTextAtStop(chunkproc_info* s) {
    // The record at which the walk stopped is the first choice, and may be null; then the text is
    // written with no paragraph records at all.
    const record_storage* decide = s->current_node;
    const chunkdef_info* pending = s->pending_clause;
    // With such a clause still pending inside the chunk, the stop record already lies beyond what
    // the text should join, so the record before it decides. At the first record of the chain
    // there is none before, and the choice stays as it was.
    if (pending && s->inside_chunk &&
        (pending->relation == RELATION_INSIDE || pending->relation == RELATION_OUTSIDE ||
         pending->relation == RELATION_BEFORE) &&
        decide && decide->prev)
        decide = decide->prev;
    if (decide) {
        const WORD signature = decide->record_type;
        const WORD ended = EndedElement(decide->data, signature, decide->record_length);
        // This list is wider than the one at the start: a table cell, or the end of a table, also
        // takes the text directly after it.
        const bool joins = signature == SIG_CD_TEXT || signature == SIG_CD_TABLECELL ||
                           signature == SIG_CD_TABLEEND || signature == SIG_CD_NESTEDTABLECELL ||
                           signature == SIG_CD_NESTEDTABLEEND || IsHotspotBoundary(signature) ||
                           (signature == SIG_CD_END &&
                            (ended == SIG_CD_TEXT || ended == SIG_CD_TABLEBEGIN || ended == SIG_CD_TABLEEND ||
                             ended == SIG_CD_V4HOTSPOTBEGIN || ended == SIG_CD_HOTSPOTBEGIN ||
                             ended == SIG_CD_HOTSPOTEND || ended == SIG_CD_V4HOTSPOTEND));
        if (!joins) {
            // After any other record only a new reference is needed, but after a table's begin
            // record the paragraph is broken first.
            if (signature == SIG_CD_TABLEBEGIN || signature == SIG_CD_NESTEDTABLEBEGIN)
                if (STATUS status = WriteParagraphBreak(s)) return status;
            if (STATUS status = WriteParagraphReference(s)) return status;
        }
    }
    return WriteTextWithFont(s, s->text_operand1 ? s->text_operand1 : "",
                             RunLength(s->text_operand1, s->operand2));
}

// A plain scan in the order given; the lists are short and hold each code at most a few dozen
// bytes away.
bool In(std::initializer_list<WORD> codes, WORD operation) {
    for (WORD code : codes)
        if (code == operation) return true;
    return false;
}

/* Operations whose records go in front of the target or after it. */
bool WritesInsertion(WORD operation) {
    // Both the start and the stop ask this before they call WriteInsertion. A new inserting
    // operation needs an entry here and a case there: without the entry the case is never reached,
    // and without the case the default writes nothing and reports success.
    return In({kAnchor, kNewLines, kTabs, kPageBreak, kNewParagraph, kTable, kTableWithoutHiding, kField,
               kHotspot, kResource, kStorageLink, kLayer, kLink, kImport, kHTML, kAttach},
              operation);
}

// Inserting and Appending are opposites while a chunk is set, and both false without one. The
// start acts on the first and the stop on the second, so what is inserted is written at one end of
// a chunk and not at both.
bool Inserting(const chunkproc_info* s) { return s->chunk && !s->chunk->append_at_end; }
bool Appending(const chunkproc_info* s) { return s->chunk && s->chunk->append_at_end; }

/* Line breaks (2354) or tabs (2360), at most 32, and for 2354 with operand2 a
 * paragraph break. */
STATUS WriteBreaks(chunkproc_info* s) {
    // The buffer holds exactly the most characters that can be asked for and needs no closing NUL,
    // because the count travels with it.
    char text[kMostBreaks];
    // A request for 5 gives 5, and one for 40 gives 32.
    const int count = s->operand1 < kMostBreaks ? int(s->operand1) : kMostBreaks;
    // A line break is a zero byte inside the text, so the length has to be passed explicitly:
    // measured up to its first NUL, this text would be empty.
    memset(text, s->operation == kNewLines ? 0 : '\t', sizeof text);
    STATUS status = WriteTextWithFont(s, text, count);
    // Tabs never get the paragraph break; for line breaks a nonzero operand2 asks for it, and the
    // reference after it starts the next paragraph.
    if (!status && s->operation == kNewLines && s->operand2) {
        status = WriteParagraphBreak(s);
        if (!status)
            status = CopyCDUpdated(s->current_pabref, SIG_CD_PABREFERENCE, sizeof s->current_pabref,
                                   &s->generation);
    }
    return status;
}

/* A CDANCHOR of the first text's first operand2 bytes. */
STATUS WriteAnchor(chunkproc_info* s) {
    const char* name = s->text_operand1 ? s->text_operand1 : "";
    // The name ends at its NUL or after operand2 bytes, whichever comes first, and is then held to
    // the buffer's limit.
    size_t n = strnlen(name, s->operand2);
    if (n > kLongestAnchor) n = kLongestAnchor;
    // The record length is rounded up to an even number. After a header of even size, a name of 5
    // bytes takes 6 and a name of 4 bytes takes 4.
    const DWORD length = DWORD(sizeof(CDANCHOR) + n + 1) & ~DWORD(1);
    // Zero-filled, so the padding byte after an odd name is 0; the extra byte at the end is the
    // room for it.
    BYTE record[sizeof(CDANCHOR) + kLongestAnchor + 1] = {};
    StoreU16(record, SIG_CD_ANCHOR);
    StoreU16(record + 2, WORD(length));
    // The unpadded count is stored here, while the record's own length includes the padding. The
    // name carries no NUL, so this field is what tells where it ends.
    StoreU16(record + offsetof(CDANCHOR, DataLength), WORD(n));
    memcpy(record + sizeof(CDANCHOR), name, n);
    return CopyCDUpdated(record, SIG_CD_ANCHOR, length, &s->generation);
}

// A text record of no characters that still carries the item's text header, and with it the item's
// font.
STATUS WriteEmptyItemText(chunkproc_info* s) {
    BYTE header[CDTEXT_HEADER_SIZE];
    ItemTextHeader(s->generation.item, header);
    return GenerateCDText("", 0, header, &s->generation);
}

/* A paragraph and an empty text before what is inserted at the item's first record. */
STATUS WriteFirstRecordPrefix(chunkproc_info* s, bool atStart) {
    // Only the insertion form at the first record gets the prefix. Anything appended, or inserted
    // further on, already has records in front of it, and the call is then a successful no-op.
    if (!atStart || s->record_counter != 1) return 0;
    STATUS status = WriteParagraphBreak(s);
    return status ? status : WriteEmptyItemText(s);
}

// Values too large for a WORD are held at 65535 instead of wrapping: 70000 becomes 65535, where a
// bare cast would give 4464.
WORD Operand(DWORD value) { return value > 0xFFFF ? WORD(0xFFFF) : WORD(value); }

/* What goes in front of the target (the insertion form) or after it. */
STATUS WriteInsertion(chunkproc_info* s, bool atStart) {
    // Each case either breaks to the common end, which marks the item on success, or returns
    // straight from the function it calls. A failed prefix returns before anything else is
    // written.
    STATUS status = 0;
    switch (s->operation) {
        case kTable:
        case kTableWithoutHiding:
            if ((status = WriteFirstRecordPrefix(s, atStart)) != 0) return status;
            // This switch is global, not part of the walk's state. It is cleared before the table
            // is generated, and only for 2443; operation 2359 leaves it as it finds it.
            if (s->operation == kTableWithoutHiding) global_hideformula_table = 0;
            status = GenerateTable(Operand(s->operand1), Operand(s->operand2), s);
            break;
        case kField:
            if ((status = WriteFirstRecordPrefix(s, atStart)) != 0) return status;
            status = GenerateField(s->text_operand1, s->text_operand2, 1, "Add", s);
            break;
        // The operands are taken up by the two texts and their lengths, so the type and flags come
        // from the session, where they must be staged before the walk reaches the chunk.
        case kHotspot:
            status = GenerateHotspot(s->session->internal->staged_hotspot_type,
                                     s->session->internal->staged_hotspot_flags, s->text_operand2,
                                     TextLength(s->text_operand2, s->operand4), s->text_operand1,
                                     Operand(s->operand3), s);
            break;
        case kResource:
            if ((status = WriteFirstRecordPrefix(s, atStart)) != 0) return status;
            status =
                GenerateResource(Operand(s->operand1), Operand(s->operand2), s->text_operand1,
                                 s->text_operand2, 0, s, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
            break;
        case kStorageLink:
            if ((status = WriteFirstRecordPrefix(s, atStart)) != 0) return status;
            status = GenerateStorageLink(Operand(s->operand1), s->text_operand1, s->text_operand2, s);
            break;
        case kLayer:
            if ((status = WriteFirstRecordPrefix(s, atStart)) != 0) return status;
            status = GenerateLayer(s->operand1, s, s->text_operand1, s->text_operand2);
            break;
        case kLink:
            status =
                GenerateLinkFromEventData(s->text_operand1, TextLength(s->text_operand1, s->operand1), s, 1);
            break;
        // The import, HTML and attachment cases, like the page break and new paragraph below,
        // return directly and so pass by the mark at the end of this function.
        case kImport:
            return ImportFile(s);
        case kHTML:
            return ImportHTML(s);
        case kAttach:
            return AttachFile(s);
        case kAnchor:
            // The empty text lies between the anchor and the target on both sides: anchor, text,
            // target in front, and target, text, anchor behind.
            if (atStart) {
                status = WriteAnchor(s);
                if (!status) status = WriteEmptyItemText(s);
            } else {
                status = WriteEmptyItemText(s);
                if (!status) status = WriteAnchor(s);
            }
            break;
        case kNewLines:
        case kTabs:
            status = WriteBreaks(s);
            break;
        case kPageBreak:
            return WritePageBreak(s);
        case kNewParagraph:
            return WriteNewParagraph(s, atStart);
        default:
            return 0;
    }
    // A failed insertion leaves the item's modified mark as it was.
    if (!status) MarkItemModified(s);
    return status;
}

}  // namespace

// An item without fields is passed over silently, so callers need no check of their own.
void MarkItemModified(chunkproc_info* s) {
    if (rtitem_fields* fields = ItemFields(s->generation.item)) fields->modified = 1;
}

// The break goes through the same sink as every other record, so it lands in the item in the order
// of the calls.
STATUS WriteParagraphBreak(chunkproc_info* s) {
    return CopyCDUpdated(s->paragraph_template, SIG_CD_PARAGRAPH, sizeof s->paragraph_template,
                         &s->generation);
}

// Writes the reference for the current paragraph style, preceded by the style's definition if that
// is still owed. The definition must come first, because a reference names a definition that a
// reader has already met.
STATUS WriteParagraphReference(chunkproc_info* s) {
    cd_generation_context* g = &s->generation;
    if (s->pabdef_pending) {
        // The template states its own length in its second word. That length is held to the
        // template's size, so a larger value cannot make the copy read past the array.
        WORD length = ByteView(g->pabdef_template, PABDEF_TEMPLATE_SIZE).U16Or(2, PABDEF_TEMPLATE_SIZE);
        if (length > PABDEF_TEMPLATE_SIZE) length = PABDEF_TEMPLATE_SIZE;
        if (STATUS status = CopyCDUpdated(g->pabdef_template, SIG_CD_PABDEFINITION, length, g)) return status;
        // Cleared only after the definition was written: a failed write leaves it owed, and a
        // success keeps it from being written again before each later reference.
        s->pabdef_pending = 0;
    }
    return CopyCDUpdated(s->current_pabref, SIG_CD_PABREFERENCE, sizeof s->current_pabref, g);
}

// Writes text in the item's font, or in an override of it, and marks the item when all of it went
// out. The length is taken as given and the text is not searched for a NUL, which is what lets
// WriteBreaks pass zero bytes.
STATUS WriteTextWithFont(chunkproc_info* s, const char* text, int length) {
    cd_generation_context* g = &s->generation;
    rtitem_fields* fields = ItemFields(g->item);
    BYTE header[CDTEXT_HEADER_SIZE];
    ItemTextHeader(g->item, header);
    _internal_SESS* in = s->session->internal;
    // These two fields live in the session and outlast the call, so a colour left by an earlier
    // text must be cleared or it would be applied to this one.
    in->font_override_rgb = 0;
    in->font_override_color_flags = 0;
    // Either a pen kept on the item or a second text from the caller asks for the override;
    // otherwise the header's font is used untouched.
    if ((fields && fields->permanent_pen) || s->text_operand2) {
        FONTID font = LoadU32(header + offsetof(CDTEXT, FontID));
        ApplyFontOverride(&font, &in->font_override_rgb, &in->font_override_color_flags, &s->font_override[0],
                          &s->font_override_apply[0]);
        // The changed font goes back into the header, which every text record below shares, so all
        // parts of a split text look alike.
        StoreU32(header + offsetof(CDTEXT, FontID), font);
    }
    /* A text longer than a record holds goes in several text records,
     * each ending on a whole character. */
    auto runs = [&]() -> STATUS {
        // A negative length is treated as 0.
        std::string_view rest(text, length > 0 ? size_t(length) : 0);
        // The body runs once even for an empty text, which therefore still produces one text
        // record.
        do {
            // With single-byte characters, 70000 bytes go out as 32768, 32768 and 4464. Where a
            // cut would fall inside a character, the record ends earlier and the whole character
            // opens the next one.
            const size_t take = rest.size() <= kTextRecordMost ? rest.size()
                                                                : LMBCSWholeCharacters(rest, kTextRecordMost);
            if (STATUS status = GenerateCDText(rest.data(), int(take), header, g)) return status;
            // If no whole character could be taken, the rest is dropped, since removing nothing
            // would repeat the loop without end.
            rest.remove_prefix(take ? take : rest.size());
        } while (!rest.empty());
        return 0;
    };
    STATUS status = 0;
    // A zero colour means there is none to add. Otherwise the text records are enclosed in a begin
    // and end pair, with the colour value behind the text and inside the pair; a failure at any
    // step skips the remaining ones.
    if (in->font_override_rgb) {
        status = GenerateCDBegin(SIG_CD_TEXT, 0, g);
        if (!status) status = runs();
        if (!status)
            status = GenerateCDColorValue(BYTE(SIG_CD_COLOR), in->font_override_rgb,
                                          in->font_override_color_flags, g);
        if (!status) status = GenerateCDEnd(SIG_CD_TEXT, 0, g);
    } else {
        status = runs();
    }
    if (!status) MarkItemModified(s);
    return status;
}

// Writes on, unchanged, the records the walk held back, from held_node up to but not including the
// current one. Nothing is done for a reading operation, when nothing is held, or when the held
// position is not before the current record.
STATUS CatchUpHeldRecords(chunkproc_info* s) {
    if (!s->modifies || !s->held_from || s->held_from >= s->record_counter) return 0;
    for (record_storage* n = s->held_node; n && n != s->current_node; n = n->next)
        if (STATUS status = CopyCDUpdated(n->data, n->record_type, n->record_length, &s->generation))
            return status;
    // The hold is released only after every copy succeeded.
    s->held_from = 0;
    s->held_node = nullptr;
    return 0;
}

// Runs when the walk reaches the first record of a chunk and before that record's own action. What
// is written here therefore stands in front of the record, which ProcessChunkRecord handles
// afterwards.
STATUS ProcessStartChunk(char* record, WORD signature, DWORD length, chunkproc_info* s) {
    s->at_chunk_start = 1;
    // This has to precede the dispatch: the held records lie earlier in the item, and text
    // inserted first would end up in front of them.
    if (STATUS status = CatchUpHeldRecords(s)) return status;
    switch (s->operation) {
        case 1:
            if (s->operand1 == kExistsProbe && s->chunk) s->chunk->status = kNoChange;
            return 0;
        case 54:
            // Takes the changed mark off the starting record, and leaves its other flags alone.
            if (s->current_node) s->current_node->flags &= WORD(~RECORD_CHANGED);
            return 0;
        case kAppendText:
            // The appending form has nothing to do yet; ProcessStopChunk writes its text.
            if (s->chunk && s->chunk->append_at_end) return 0;
            return InsertTextAtStart(record, signature, length, s);
        case kHideFormula:
            return HideFormulaAtStart(record, signature, length, s);
        case kChangeParagraph:
            return ChangeParagraphAtStart(record, signature, length, s);
        case kPassthruProbe:
            return PassthruProbe(s);
        case kRowLabel:
            // The level at the start is kept so that the later steps can compare the nesting they
            // meet with it.
            s->chunk_table_level = s->table_level;
            return 0;
        case kCellColor:
            // Reset at each start, so that one chunk's finished state does not carry over to the
            // next.
            s->done_once = 0;
            return 0;
        case kPassthru:
            return PassthruAtStart(signature, s);
        case kRecordType:
            // The first chunk that matches decides the answer; later ones find it nonzero and
            // leave it.
            if (!s->session->internal->record_type_result)
                s->session->internal->record_type_result = signature;
            return 0;
        case kCellIsMerged:
        case kTargetColumn:
        case kTargetRow:
            return CellAnswerAtStart(record, signature, length, s);
        case kInsideHotspot:
            // Counts the chunk starts that lie inside a hotspot, so with several chunks the result
            // is a number and not just a yes or no.
            if (s->hotspot_depth > 0) ++s->session->internal->inside_hotspot_counter;
            return 0;
        case kSortKeys:
            return SortRowAtStart(s);
        case kSection:
            return SectionAtStart(s);
        case kHtmlValue:
            return HtmlValueAtStart(signature, s);
        case kCopyRow:
        case kCopyChunk:
        case kCopyItem:
        case kCopySubform:
        case kCopyForm:
        case kCopyPage:
        case kCopySortedRows:
            return CopyAtStart(s);
        case kLinkBegin:
        // The link is opened here, its content passes through MakeLinkRecord, and ProcessStopChunk
        // writes the closing record. The begin form differs between the two codes, and only 2387
        // marks the item already at this point.
        case kLinkBeginOnly: {
            STATUS status =
                GenerateLinkBeginFromEventData(s->text_operand1, TextLength(s->text_operand1, s->operand1), s,
                                               s->operation == kLinkBegin, 1);
            if (!status && s->operation == kLinkBegin) MarkItemModified(s);
            return status;
        }
        default:
            // Operations that are neither listed above nor an insertion in front need no work at
            // the start and succeed.
            return Inserting(s) && WritesInsertion(s->operation) ? WriteInsertion(s, true) : 0;
    }
}

namespace {

/* Operation 89 for each record: collected for the stop; mode 1 withholds the
 * record from the item, mode 2 marks a paragraph definition (in place, so the
 * rendered chain and the record written on both carry it) and writes it on. */
void DesignRecord(char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    // The first record seen becomes the head of the chain and each later one moves its end, so
    // that at the stop the two enclose everything to be rendered.
    if (!s->render_chain) s->render_chain = s->current_node;
    s->render_last = s->current_node;
    if (s->operand1 == 1) {
        out->length = 0;
    } else if (signature == SIG_CD_PABDEFINITION) {
        WORD flags2 = 0;
        // A definition too short to hold the word at offset 68 fails the read and goes on
        // unmarked.
        if (ByteView(record, length).U16(68, &flags2) == kOK) PutU16(record, length, 68, (WORD)(flags2 | 0x0001));
    }
}

}  // namespace

// Lets the operation act on one record and then writes the outcome. The output starts as the
// record itself; an action may point it at other data, change its length, or set the length to 0
// to drop the record. Reading operations leave before anything is written.
STATUS ProcessChunkRecord(char* record, WORD signature, DWORD length, chunkproc_info* s) {
    record_out out{record, length, {}, {}};
    STATUS status = 0;
    // An earlier action can consume several records at once by setting skip_through to the last
    // one's sequence number. Records up to and including it are dropped without being dispatched.
    if (s->current_node && s->current_node->sequence <= s->skip_through) {
        out.length = 0;
    } else {
        // The first record past the skipped range ends the skip and is handled normally.
        s->skip_through = 0;
        switch (s->operation) {
            case 1:
            case 77:
            case 80:
            case 81:
            case 82:
            case 83:
            case 2304:
            case 2305:
            case 2419:
            case 2644:
            case 2647:
                status = ProbeChunkRecord(record, signature, length, s);
                if (status == kItemNotFound) return status; /* the probe has its answer */
                break;
            case 2367:
                status = ExportGraphicRecord(record, signature, length, s);
                break;
            case 2828:
                status = RepairRecord(record, signature, length, s, &out);
                break;
            case GRAPHIC_OP_REPAIR:
            case GRAPHIC_OP_CHECK:
                status = GraphicRunRecord(record, signature, length, s, &out);
                break;
            case 29:
            case 31:
            case 50:
            case 51:
            case 52:
            case 53:
            case 66:
            case 67:
            case 68:
            case 78:
            case 79:
            case 86:
            case 90:
            case 91:
            case 92:
            case 93:
            case 94:
            case 2807:
            case 2827:
                // The hook receives the output length but not the output itself, so it can
                // withhold the record but not substitute another buffer. When no hook is installed
                // the operation fails with kNotSupported, and nothing is written.
                status = SessionHooks().graphic_record
                             ? SessionHooks().graphic_record(record, signature, length, s, &out.length)
                             : kNotSupported;
                break;
            case 73:
            case 76:
            case 2825:
                status = SessionHooks().encoded_record ? SessionHooks().encoded_record(record, signature, length, s)
                                                       : kNotSupported;
                break;
            case 2815: /* the rename changes no record */
                break;
            case kHideFormula:
                status = HideFormulaRecord(record, signature, length, s, &out);
                break;
            case kExpandPabDefs:
                status = ExpandPabDefRecord(record, signature, length, s, &out);
                break;
            case kChangeParagraph:
                status = ChangeParagraphRecord(record, signature, length, s, &out);
                break;
            case kPassthru:
                PassthruRecord(signature, s, &out);
                break;
            case kMargins:
                MarginRecord(record, signature, length, s);
                break;
            case kRowLabel:
                status = RowLabelRecord(record, signature, length, s, &out);
                break;
            case 89: /* the design rendering: the chunk's records go to the renderer at the stop */
                DesignRecord(record, signature, length, s, &out);
                break;
            case kRenderFields:
                status = RenderFieldRecord(record, signature, length, s, &out);
                break;
            case kFieldsToEditor:
                status = EditorSwitchRecord(record, signature, length, s, &out);
                break;
            case kFieldToNotMime:
                NotMimeRecord(record, signature, length, s);
                break;
            case kCellColor:
                status = CellColorRecord(record, signature, length, s, &out);
                break;
            case kSortKeys:
                status = SortKeyRecord(record, signature, length, s);
                break;
            case kSortRowKeys:
                status = SortRowKeyRecord(record, signature, length, s);
                break;
            case kRemove:
                status = RemoveRecord(record, signature, length, s, &out);
                break;
            case 2386:
                status = LinkMatchRecord(record, signature, length, s, &out);
                break;
            case 2385:
                status = SearchAndLinkRecord(record, signature, length, s, &out);
                break;
            case 2362:
                status = DoclinkRecord(record, signature, length, s, &out);
                break;
            case 2373:
                status = HighlightTextRecord(record, signature, length, s, &out);
                break;
            case 2816:
                status = WikiLinkRecord(record, signature, length, s, &out);
                break;
            case 2392:
            case 2399:
                status = ReplaceTextRecord(record, signature, length, s, &out);
                break;
            case 2398:
                status = SearchTextRecord(record, signature, length, s);
                break;
            case 2430:
                status = RemoveFieldsRecord(signature, s, &out);
                break;
            case 2416:
                status = ModifyFieldRecord(signature, s, &out);
                break;
            case 2389:
            case 2390:
            case 2391:
                status = StripRecord(signature, s, &out);
                break;
            case kLinkBegin:
            case kLinkBeginOnly:
                status = MakeLinkRecord(record, signature, length, s, &out);
                break;
            case kHtmlValue:
                status = HtmlValueRecord(record, signature, length, s, &out);
                break;
            case kImageHotspot:
                status = ImageHotspotRecord(record, signature, length, s, &out);
                break;
            case kTargetProperties:
                status = TargetPropertyRecord(record, signature, length, s, &out);
                break;
            case kChangeFont:
            case kHighlight:
            case kFontInUse:
                status = FontChangeRecord(record, signature, length, s, &out);
                break;
            case kCopyRow:
            case kCopySortedRows:
                status = CopyChunkRecord(record, signature, length, s, &out);
                break;
            case kGetText:
                status = GetTextRecord(record, signature, length, s);
                break;
            case kSetText:
                status = SetTextRecord(record, signature, length, s, &out);
                break;
            case kTextFont:
                status = FontOfTextRecord(record, signature, length, s);
                break;
            case kTextDirection:
                TextDirectionRecord(signature, s);
                break;
            case kParagraphStyle:
                ParagraphStyleRecord(record, signature, length, s);
                break;
            case kPabid:
                ParagraphIdRecord(record, signature, length, s);
                break;
            case kStyleName:
                StyleNameRecord(record, signature, length, s);
                break;
            case kHtmlValueRead:
                HtmlValueRead(record, signature, length, s);
                break;
            case kTargetPropertiesRead:
                TargetPropertiesRead(record, signature, length, s);
                break;
            default:
                // The three groups are asked in turn and the first to claim the operation handles
                // it. Readers are given no output to change. An operation that none of them claims
                // leaves the record as it came.
                if (ObjectReaderOperation(s->operation))
                    status = ObjectReaderRecord(record, signature, length, s);
                else if (ObjectWriterOperation(s->operation))
                    status = ObjectWriterRecord(record, signature, length, s, &out);
                else if (TableOperation(s->operation))
                    status = TableOperationRecord(record, signature, length, s, &out);
                break;
        }
        /* A failed action writes nothing for the record. */
        if (status) return status;
    }
    // Cleared only after the action has run, so an action can recognise the chunk's first record
    // by this flag.
    s->at_chunk_start = 0;
    if (!s->modifies) return status;
    // Returning before the copy is what removes a record from the item. Skipped records arrive
    // here too, and for operations outside the list the removal itself counts as a modification.
    if (!out.length) {
        /* Font changes and replacements mark the item where they change something. */
        if (!In({kChangeFont, kHighlight, 2373, 2386, 2392, 2399, 2816}, s->operation)) MarkItemModified(s);
        return status;
    }
    if (!status) {
        /* A record that link matching made keeps its mark, so it is not matched again. */
        sink_session_state* shared = &s->session->internal->sink;
        // The mark is carried only while the output is still the node's own data. A record
        // replaced by a new buffer is new content and goes out without it.
        const bool carry = (s->operation == 2386 || s->operation == 2816) && s->current_node &&
                           out.data == s->current_node->data && (s->current_node->flags & RECORD_CHANGED);
        // The flag is shared session state, raised for this single copy and lowered right after it
        // whether or not the copy succeeded; left up, it would mark the records that follow.
        if (carry) shared->carry_changed_mark = 1;
        // The incoming signature is passed along even when the data was replaced, so an action's
        // replacement has to be a record of the same type.
        status = CopyCDUpdated(out.data, signature, out.length, &s->generation);
        if (carry) shared->carry_changed_mark = 0;
    }
    return status;
}

// Finishes an operation at the end of a chunk: what is appended, closed or rendered as a whole
// happens here, after the chunk's records went through ProcessChunkRecord.
STATUS ProcessStopChunk(char*, WORD signature, DWORD, chunkproc_info* s) {
    switch (s->operation) {
        case kPassthru:
            return PassthruAtStop(signature, s);
        case kMargins:
            MarginsAtStop(s);
            return 0;
        case kRowLabel:
            return RowLabelAtStop(s);
        case kCellColor:
            return CellColorAtStop(s);
        case kAppendText:
            // The inserting form already wrote its text at the start; without this test the text
            // would appear twice.
            if (!s->chunk || !s->chunk->append_at_end) return 0;
            return AppendTextAtStop(s);
        case kRemove:
            return RemoveAtStop(signature, s);
        case kSection:
            return SectionAtStop(s);
        case kHtmlValue:
            return HtmlValueAtStop(s);
        case kImageHotspot:
            return ImageHotspotAtStop(s);
        case kTargetProperties:
            return TargetPropertiesAtStop(s);
        case kCopyRow:
        case kCopyChunk:
        case kCopyItem:
        case kCopySubform:
        case kCopyForm:
        case kCopyPage:
        case kCopySortedRows:
            return CopyAtStop(signature, s);
        case 2419: /* the collected records go to the renderer */
            return SessionHooks().render_chunk ? SessionHooks().render_chunk(s) : kNotSupported;
        case 89: {
            /* The rendering writes the design back as pass-through HTML; nothing
             * the walk held back is written after it. */
            STATUS status = SessionHooks().render_chunk ? SessionHooks().render_chunk(s) : kNotSupported;
            // The highest position is never before the current record, so CatchUpHeldRecords
            // returns at once and copies nothing behind the rendered design.
            s->held_from = 0xFFFFFFFF;
            s->done_once = 1;
            MarkItemModified(s);
            return status;
        }
        case kLinkBegin:
        case kLinkBeginOnly: {
            // Closes the link opened at the start. It is written for both codes, as both opened
            // one there, and a missing end would leave the hotspot running on over the records
            // behind the chunk.
            STATUS status = GenerateLinkEnd(&s->generation, SIG_CD_V4HOTSPOTEND, 1);
            if (!status) MarkItemModified(s);
            return status;
        }
        default:
            // The counterpart of the default at the start: the same insertions, written after the
            // chunk when it asks for appending.
            return Appending(s) && WritesInsertion(s->operation) ? WriteInsertion(s, false) : 0;
    }
}
