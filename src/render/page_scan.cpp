/* The preparation scan of a top-level page: the highest paragraph id, the
 * hide-when formulas, hidden paragraphs, the font counters, the kinds of
 * tables and sections present, the border classes of table cells and the
 * paragraph classes; then the style element with the paragraph classes. */
#include <stdio.h>
#include <string.h>

#include <vadav/env.h>

#include "base/bytes.h"
#include "records/chunkproc.h"
#include "render/page_internal.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

// Walks the record range ahead of rendering and leaves in the context's loop state what it learns
// about fonts, tables, sections, cell borders and paragraph classes. WritePreparationScan resets
// the state it counts in, finds the highest paragraph id, has the hide-when formulas evaluated,
// and only then runs ScanRecords, since the hidden tests behind ParagraphClass read those results.
// The style element is opened before the scan and handed to WriteParagraphStyleBlock after it.
// Border texts are session copies that live until ClearRenderClassTables frees them.
constexpr WORD kTextEffect = 0xFFC3, kBidiText = 0xFFE4;
constexpr WORD kPreTable = 0xFFFB, kHotspotBegin = 0xFFAD, kBar = 0xFFAC, kLayer = 0x006C;
constexpr char kOpener[] = "<style type=\"text/css\">";
constexpr WORD kBorderKeysPerScan = 20;
constexpr size_t kClassTextSize = 2048;

ByteView Bytes(const record_storage* r) { return ByteView(r->data, r->record_length); }

bool InRange(const xml_properties_info* ctx, const record_storage* r) {
    return r && (!ctx->last_record || r->sequence <= ctx->last_record->sequence);
}


// Lives for one ScanRecords call. A border key is four characters and a closing zero, hence the 5;
// list_image is passed by address to every class text built, so its value carries over from one
// definition to the next.
struct scan_state {
    char keys[kBorderKeysPerScan][5];
    WORD key_count;
    DWORD list_image;
    hide_scan_state hiding;
};

// A text effect record just before the text, or before a begin record that precedes it, supplies
// the font id in place of the text record's own.
void CountFont(xml_properties_info* ctx, const record_storage* r) {
    const record_storage* from = r;
    if (r->prev && r->prev->record_type == kTextEffect)
        from = r->prev;
    else if (r->prev && r->prev->record_type == SIG_CD_BEGIN && r->prev->prev &&
             r->prev->prev->record_type == kTextEffect)
        from = r->prev->prev;
    FONTID font = Bytes(from).U32Or(4, 0);
    // A font id of 0x0A000001 splits into face 1, colour 0 and size 10, the very entries
    // WritePreparationScan seeds.
    BYTE face = (BYTE)font, colour = (BYTE)(font >> 16), size = (BYTE)(font >> 24);
    // The counters stop at 255 so that a long page cannot wrap them round to a small number.
    if (ctx->loop.face_usage[face] < 255) ctx->loop.face_usage[face]++;
    if (ctx->loop.size_usage[size] < 255) ctx->loop.size_usage[size]++;
    if (ctx->loop.colour_usage[colour] < 255) ctx->loop.colour_usage[colour]++;
}

void BorderClass(xml_properties_info* ctx, record_storage* cell, scan_state& scan) {
    ByteView v = Bytes(cell);
    // Levels count from 1 and the array from 0; a cell outside any table has no slot to fill.
    if (ctx->table_level && ctx->table_level <= RENDER_TABLE_LEVELS)
        ctx->loop.table_cell_records[ctx->table_level - 1] = cell;
    ctx->loop.last_cell_left = v.U16Or(4, 0);
    ctx->loop.last_cell_right = v.U16Or(6, 0);
    WORD left, right, top, bottom;
    // Bit 0x02 selects four bits per side in the word at 12, otherwise it is two bits per side in
    // the byte at 10. There 0xE4 means left 0, right 1, top 2 and bottom 3.
    if (v.U8Or(11, 0) & 0x02) {
        WORD b = v.U16Or(12, 0);
        left = b & 0xF, right = (b >> 4) & 0xF, top = (b >> 8) & 0xF, bottom = (b >> 12) & 0xF;
    } else {
        BYTE b = v.U8Or(10, 0);
        left = b & 3, right = (b >> 2) & 3, top = (b >> 4) & 3, bottom = (b >> 6) & 3;
    }
    WORD width = 0;
    // Where the adjacent cell does not match, the width handed back replaces this cell's own. The
    // masks 0x000F and 0xF000 are the places of left and bottom in the four-bit layout.
    if (!AdjacentTableCellMatches(ctx, cell, 0x000F, left, &width, 1)) left = width;
    if (v.U8Or(15, 0) == 1 && !AdjacentTableCellMatches(ctx, cell, 0xF000, bottom, &width, 1)) bottom = width;
    // Only the class is left out in this mode; the cell record and its edges are already noted
    // above.
    if (Flag1(ctx, RF1_STANDARD_FONT_TAGS)) return;

    char key[4 * OUTBUF_NUMBER_SIZE];
    // The innermost call runs first, so the digits stand in the order top, right, bottom, left:
    // the widths 2, 1, 3 and 0 give the key 2130.
    DecimalDigits(left, DecimalDigits(bottom, DecimalDigits(right, DecimalDigits(top, key))));
    for (WORD i = 0; i < scan.key_count; i++)
        if (!strncmp(scan.keys[i], key, 4)) return;
    // Once the scan has met its limit of distinct keys, further border combinations get no class.
    if (scan.key_count >= kBorderKeysPerScan) return;
    snprintf(scan.keys[scan.key_count++], 5, "%.4s", key);

    char text[256];
    bounded_text out(text, sizeof text);
    out.Format("td.brdr%.4s {", key);
    if (top == right && right == bottom && bottom == left) {
        if (top == 0)
            out.Put("border:none; ");
        else
            out.Format("border:%dpx solid black", top);
    } else {
        if (top) out.Format("border-top:%dpx solid black; ", top); else out.Put("border-top:none; ");
        if (left) out.Format("border-left:%dpx solid black; ", left); else out.Put("border-left:none; ");
        if (right) out.Format("border-right: %dpx solid black; ", right); else out.Put("border-right:none; ");
        if (bottom) out.Format("border-bottom: %dpx solid black; ", bottom); else out.Put("border-bottom:none; ");
        // Each side's text ends in a semicolon and a space; this cuts the last pair off.
        out.Truncate(out.size() - 2);
    }
    render_loop_state& loop = ctx->loop;
    if (loop.border_class_count >= RENDER_BORDER_CLASSES) return;
    // The text is built on the stack, so the table needs a copy that outlives this call. The count
    // goes up only after text and key are both in place, and a failed copy leaves no half-filled
    // entry.
    char* copy = ORVEK_COPY(ctx->session, out.data(), 0);
    if (!copy) return;
    loop.border_class_texts[loop.border_class_count] = copy;
    snprintf(loop.border_class_keys[loop.border_class_count], 5, "%.4s", key);
    loop.border_class_count++;
}

/* The class of one definition; the record the scan goes on with. */
record_storage* ParagraphClass(xml_properties_info* ctx, record_storage* r, scan_state& scan) {
    ByteView v = Bytes(r);
    WORD flags = v.U16Or(62, 0);
    WORD id = ConvertPABIDToMapping(ctx, v.U16Or(4, 0));
    // A hidden definition leaves here, so it enters neither the indent list nor the class table.
    if (ctx->render_flags_2 & RF2_RESPECT_HIDDEN) {
        if (record_storage* resume = ScanHiddenParagraph(ctx, r, scan.hiding)) return resume;
    }
    if (flags & (0x0400 | 0x1000)) AddToIndentList(ctx, r);
    // The scratch buffer is shared and overwritten by the next definition, which is why the
    // pointer kept below is the one FindSharedPabdef returns. kClassTextSize must not exceed the
    // buffer.
    bounded_text out(ctx->loop.markup_scratch, kClassTextSize);
    BuildPabClassText(ctx, (const BYTE*)r->data, r->record_length, out, &scan.list_image);
    if (ctx->loop.pab_class_count < RENDER_PAB_CLASSES)
        AddParagraphClass(ctx, id, const_cast<char*>(FindSharedPabdef(ctx, out.data())));
    return r->next;
}

void ScanRecords(xml_properties_info* ctx) {
    scan_state scan{};
    record_storage* r = ctx->current_record;
    while (InRange(ctx, r)) {
        ByteView v = Bytes(r);
        // Taken as the default; only a paragraph definition may replace it, to jump over the text
        // of a hidden paragraph.
        record_storage* next = r->next;
        switch (r->record_type) {
            case SIG_CD_TEXT:
            case kBidiText:
                // The font id ends at byte 8, so a shorter or equal length means a run without
                // text, which should not weigh in the font counts.
                if (r->record_length > 8) CountFont(ctx, r);
                break;
            case kPreTable: {
                BYTE viewer = v.U8Or(20, 0);
                if (viewer == 8) ctx->loop.has_caption_tables = 1;
                if (viewer == 1) ctx->loop.has_onclick_tables = 1;
                // Value 4 is enough by itself, while 5 also needs bit 0x80 of the record's flags
                // or the render flag.
                if (viewer == 4 || (viewer == 5 && ((v.U32Or(4, 0) & 0x80) || (ctx->render_flags_6 & 0x1000))))
                    ctx->loop.has_tabbed_tables = 1;
                break;
            }
            case kHotspotBegin:
                if (v.U16Or(4, 0) == 12 || v.U16Or(4, 0) == 13) ctx->loop.has_sections = 1;
                break;
            case kBar:
                ctx->loop.has_sections = 1;
                break;
            case SIG_CD_TABLEBEGIN:
            case SIG_CD_NESTEDTABLEBEGIN:
                // The cap keeps the level minus 1 a valid index into the per-level arrays, however
                // deep the tables nest.
                if (ctx->table_level < RENDER_TABLE_LEVELS - 1) ctx->table_level++;
                ctx->loop.table_cell_spacing[ctx->table_level - 1][0] = v.U16Or(8, 0);
                ctx->loop.table_cell_spacing[ctx->table_level - 1][1] = v.U16Or(10, 0);
                ctx->loop.table_cell_records[ctx->table_level - 1] = nullptr;
                break;
            case SIG_CD_TABLEEND:
            case SIG_CD_NESTEDTABLEEND:
                // An end without a begin is ignored; otherwise the index would fall before the
                // array.
                if (ctx->table_level) {
                    ctx->loop.table_cell_records[ctx->table_level - 1] = nullptr;
                    ctx->table_level--;
                }
                break;
            case SIG_CD_BEGIN:
                if (v.U16Or(4, 0) == kLayer) ctx->layer_level++;
                break;
            case SIG_CD_END:
                if (v.U16Or(4, 0) == kLayer && ctx->layer_level) ctx->layer_level--;
                break;
            case SIG_CD_TABLECELL:
            case SIG_CD_NESTEDTABLECELL:
                if (ctx->render_flags_1 & 0x4000) BorderClass(ctx, r, scan);
                break;
            case SIG_CD_PABDEFINITION: {
                // With this render flag set, a definition followed by a style name record whose
                // byte at 10 is non-zero gets no class and no hidden test.
                bool restored = (ctx->render_flags_5 & 0x800) && r->next &&
                                r->next->record_type == SIG_CD_STYLENAME && Bytes(r->next).U8Or(10, 0);
                if (!restored) next = ParagraphClass(ctx, r, scan);
                break;
            }
            default:
                break;
        }
        r = next;
    }
}

}  // namespace

STATUS WritePreparationScan(xml_properties_info* ctx) {
    PageMoveToEnd(ctx);
    // Marked before the opener goes out, so the mark lies ahead of the whole style element.
    const page_mark start = PageMark(ctx);
    bool opener = !(ctx->render_flags_2 & 0x1);
    if (opener) {
        STATUS status = PageAppend(ctx, kOpener);
        if (status) return status;
    }
    ctx->table_level = ctx->layer_level = 0;
    if (debug_level >= 3) AddInLogMessageText("PrXMLStr - Step 3", 0);
    render_loop_state& loop = ctx->loop;
    // The defaults get a head start: a face counted up from 0 needs 51 runs to pass an otherwise
    // unused face 1.
    loop.face_usage[1] = 50;
    loop.size_usage[10] = 50;
    loop.colour_usage[0] = 50;
    loop.has_caption_tables = loop.has_onclick_tables = loop.has_tabbed_tables = loop.has_sections = 0;
    ctx->max_pab_id = 0;
    if (ctx->chunk_state) memset(ctx->chunk_state->current_pabdef, 0, sizeof ctx->chunk_state->current_pabdef);

    // Compares the ids as the records hold them, before any mapping, and takes in hidden
    // definitions too.
    for (record_storage* r = ctx->current_record; InRange(ctx, r); r = r->next) {
        if (r->record_type != SIG_CD_PABDEFINITION) continue;
        WORD id = Bytes(r).U16Or(4, 0);
        if (id > ctx->max_pab_id) ctx->max_pab_id = id;
    }
    // Must come before ScanRecords: a reference or a formula may stand after the definition it
    // hides.
    ScanHideFormulas(ctx);
    ScanRecords(ctx);
    return WriteParagraphStyleBlock(ctx, start, opener);
}

void ClearRenderClassTables(xml_properties_info* ctx) {
    render_loop_state& loop = ctx->loop;
    // Clearing each pointer and the count makes a second call harmless. The texts go back to the
    // session they were copied from.
    for (WORD i = 0; i < loop.border_class_count && i < RENDER_BORDER_CLASSES; i++) {
        if (loop.border_class_texts[i]) ORVEK_FREE(ctx->session, loop.border_class_texts[i]);
        loop.border_class_texts[i] = nullptr;
    }
    loop.border_class_count = 0;
    ClearParagraphClasses(ctx);
}
