/* The CSS declarations of one paragraph definition: margins, first-line
 * indent, alignment and direction, spacing, page break, list style and tab
 * stops, in the order the paragraph classes of a page carry them. */
#include <algorithm>

#include "base/bytes.h"
#include "item/rtitem.h"
#include "render/page.h"

namespace {

/* Fields of the definition's work copy (offsets from its header). */
constexpr size_t kJustify = 6, kLineSpacing = 8, kSpaceBefore = 10, kSpaceAfter = 12;
constexpr size_t kLeftMargin = 14, kRightMargin = 16, kFirstLine = 18, kTabs = 20, kTab = 22;
// Twenty 16-bit tab positions fit between kTab and kFlags, which is why TabStops stops at 20.
constexpr size_t kFlags = 62, kTabTypes = 64, kFlags2 = 68;
constexpr size_t kLeftOffset = 72, kLeftPercent = 74, kFirstOffset = 76, kFirstPercent = 78;
constexpr size_t kRightOffset = 80, kRightPercent = 82;
// ReadDefinition cuts or zero-fills a record to this size, so the offsets above can be read even
// when the record is shorter.
constexpr size_t kWorkSize = 92;

constexpr WORD kPageBreak = 0x0001, kBulleted = 0x0400, kNumbered = 0x1000;
// These bits belong to flags2, while the line above belongs to flags. In a numbered list kChecked,
// kCircle and kSquare are read in combination as the number style instead of as a bullet shape.
constexpr WORD kChecked = 0x0002, kLeftAsOffset = 0x0004, kLeftAsPercent = 0x0008;
constexpr WORD kFirstAsOffset = 0x0010, kFirstAsPercent = 0x0020, kRightAsOffset = 0x0040;
constexpr WORD kRightAsPercent = 0x0080, kWidth = 0x0300, kNoRightMargin = 0x0400;
constexpr WORD kCircle = 0x0800, kSquare = 0x1000, kUnchecked = 0x2000, kRightToLeft = 0x4000;
// One of these bits makes a short record count as extended. The right-margin bits are not among
// them, so a short record with just kRightAsOffset falls through to the plain right margin.
constexpr WORD kExtendingFlags2 = kLeftAsOffset | kLeftAsPercent | kFirstAsOffset | kFirstAsPercent;

constexpr WORD kDefaultTableWidth = 8640;
// Also the page's own one-inch left edge: margins outside tables have it taken off, so a left
// margin of 1440 gives no declaration for a paragraph that is no list.
constexpr int kTwips = 1440;

const char kUncheckedImage[] =
    "data:image/gif;base64,R0lGODlhBwAHAIABAAAAAP///yH5BAEKAAEALAAAAAAHAAcAAAIMhG+hmhu9IAPuoVMAADs=";
const char kCheckedImage[] =
    "data:image/gif;base64,R0lGODlhBwAHAKUPAAAAAIAAAACAAICAAAAAgIAAgACAgICAgMDAwP8AAAD/AP//AAAA//8A/wD/"
    "/////wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAP//////////////////////////////////////////////////////////////////////////////////////"
    "/////yH5BAEAAD8ALAAAAAAHAAcAAAYSQJRwKPwZjcXhL8lcNo9OojAIADs=";

/* One definition as the rules read it. */
struct pab_fields {
    // Kept as int although the record holds unsigned 16-bit values, so that differences such as fl
    // - lm can go negative without wrapping.
    int lm, rm, fl, lmo, lmp, flo, flp, rmo, rmp;
    WORD flags, flags2, justify, lineSpacing, before, after, tabs;
    DWORD tabTypes;
    bool extended, list;
    BYTE work[kWorkSize];
};

// record must not be null; BuildPabClassText checks that first. A field beyond the record's end
// comes out as 0, which the margin rules mostly read as not given.
pab_fields ReadDefinition(const BYTE* record, DWORD length) {
    pab_fields p{};
    memcpy(p.work, record, length < kWorkSize ? length : kWorkSize);
    ByteView v(p.work, kWorkSize);
    p.flags = v.U16Or(kFlags, 0);
    p.flags2 = v.U16Or(kFlags2, 0);
    // A 72-byte record ends just before kLeftOffset. With kLeftAsPercent set it is still extended,
    // but its percentage reads 0 and LeftMargin then writes nothing.
    p.extended = length > 72 || (p.flags2 & kExtendingFlags2);
    p.list = (p.flags & (kBulleted | kNumbered)) != 0;
    p.justify = v.U16Or(kJustify, 0);
    p.lineSpacing = v.U16Or(kLineSpacing, 0);
    p.before = v.U16Or(kSpaceBefore, 0);
    p.after = v.U16Or(kSpaceAfter, 0);
    p.lm = v.U16Or(kLeftMargin, 0);
    p.rm = v.U16Or(kRightMargin, 0);
    p.fl = v.U16Or(kFirstLine, 0);
    p.tabs = v.U16Or(kTabs, 0);
    p.tabTypes = v.U32Or(kTabTypes, 0);
    p.lmo = v.U16Or(kLeftOffset, 0);
    p.lmp = v.U16Or(kLeftPercent, 0);
    p.flo = v.U16Or(kFirstOffset, 0);
    p.flp = v.U16Or(kFirstPercent, 0);
    p.rmo = v.U16Or(kRightOffset, 0);
    p.rmp = v.U16Or(kRightPercent, 0);
    return p;
}

float Inches(int twips) { return (float)twips / (float)kTwips; }

/* Three texts in a row, put whole or not at all as Format puts them, without
 * a format: a paragraph definition's class has several, each a number (as
 * "%4.2f" or "%d" writes it) or a name between two texts. */
void PutWhole(bounded_text& out, const char* before, const char* middle, const char* after) {
    // The pieces are joined in a local buffer first. If they do not fit its 160 bytes, the joined
    // copy is dropped and Format gets the three texts instead.
    char joined[160];
    bounded_text whole(joined, sizeof joined);
    whole.PutAll(before, middle, after);
    if (whole.cut())
        out.Format("%s%s%s", before, middle, after);
    else
        out.Put(joined, whole.size());
}
// Two decimals are written, so 360 twips become "0.25" and differences of a few twips can vanish
// into "0.00".
void PutInches(bounded_text& out, const char* before, float value, const char* after) {
    char digits[OUTBUF_HUNDREDTHS_SIZE];
    HundredthsDigits(value, digits);
    PutWhole(out, before, digits, after);
}
void PutPercent(bounded_text& out, const char* before, int value, const char* after) {
    char digits[OUTBUF_NUMBER_SIZE];
    DecimalDigits(value, digits);
    PutWhole(out, before, digits, after);
}

bool RelativeIndentsOff(const xml_properties_info* ctx) { return (ctx->render_flags_4 & 0x800) != 0; }

// Gives a reference to the slot of the current table level, level 1 using index 0, so the caller
// can store a cell through it. Outside the valid levels it refers to a static null, cleared on
// each call so that a cell stored there does not turn up in the next one.
record_storage*& DepthCell(xml_properties_info* ctx) {
    static record_storage* none = nullptr;
    none = nullptr;
    WORD level = ctx->table_level;
    if (level == 0 || level > RENDER_TABLE_LEVELS) return none;
    return ctx->loop.table_cell_records[level - 1];
}

/* The cell before the range, searched backwards up to the table's start. */
record_storage* CellBeforeRange(const xml_properties_info* ctx) {
    // Starts before current_record, and the stop at a table's beginning keeps cells that precede
    // that table out of the result.
    for (record_storage* r = ctx->current_record ? ctx->current_record->prev : nullptr; r; r = r->prev) {
        WORD s = r->record_type;
        if (s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL) return r;
        if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN) break;
    }
    return nullptr;
}

/* The margins of the last table cell the scan met. */
struct render_class_cell {
    // right is 0 when no cell bounds are known; RightMargin then works from the page or table
    // width.
    int left, right;
};

int CellLeft(const record_storage* cell) { return ByteView(cell->data, cell->record_length).U16Or(4, 0); }

// Three encodings are tried in order: offset, percentage, then the plain margin. The first whose
// flag is set decides alone, even when it ends up writing nothing.
void LeftMargin(xml_properties_info* ctx, const pab_fields& p, bounded_text& out) {
    bool inTable = ctx->table_level || ctx->layer_level;
    if (p.flags2 & kLeftAsOffset) {
        if (p.list || (p.flags2 & kWidth)) return;
        // Inside a table or layer the offset is used as it is; on the page the inch is taken off
        // first, so 2160 gives 0.75in less than its full 1.50in only when read wrongly: the result
        // is 0.50in.
        if (inTable) {
            if (p.lmo) PutInches(out, "margin-left: ", Inches(p.lmo), "in; ");
        } else if (p.lmo > kTwips) {
            PutInches(out, "margin-left: ", Inches(p.lmo - kTwips), "in; ");
        }
        return;
    }
    if (p.extended && (p.flags2 & kLeftAsPercent)) {
        if (!p.lmp) return;
        int percent = (RelativeIndentsOff(ctx) && (p.flags2 & kFirstAsPercent) && p.flp < p.lmp) ? p.flp : p.lmp;
        // For a list the percentage is split between margin and marker padding, keeping the sum:
        // 20 gives a 13% margin and 7% padding, while 6 goes wholly into padding. The 2% floor
        // tests lmp itself, not the possibly smaller first-line value.
        if (!p.list)
            PutPercent(out, "margin-left:", percent, "%; ");
        else if (p.lmp <= 2)
            out.Put("margin-left:2%; ");
        else if (percent <= 6)
            PutPercent(out, "margin-left:0%; padding-left:", percent, "%; ");
        else
            PutPercent(out, "margin-left:", percent - 7, "%; padding-left:7%; ");
        return;
    }
    if (inTable) {
        // Taken by reference, so a cell found by the backward search stays in the level's slot and
        // later definitions at that level need no search.
        record_storage*& cell = DepthCell(ctx);
        if (ctx->table_level && !cell) cell = CellBeforeRange(ctx);
        if (p.list) {
            if (!cell) return;
            int cellLeft = CellLeft(cell);
            // The 360 twips taken off are the 0.25in of padding. With the cell at 1440 and lm 2160
            // the difference is 720, giving a 0.25in margin and the text 0.50in from the cell's
            // edge.
            PutInches(out, "padding-left: 0.25in; margin-left: ",
                      Inches(p.lm - cellLeft > 359 ? p.lm - cellLeft - 360 : p.lm - 360), "in; ");
            return;
        }
        if (p.flags2 & kWidth) return;
        if (!cell)
            PutInches(out, "margin-left: ", Inches(p.lm - kTwips), "in; ");
        else if (p.lm > CellLeft(cell))
            PutInches(out, "margin-left: ", Inches(p.lm - CellLeft(cell)), "in; ");
        return;
    }
    // Below 1.2 inches a list keeps its margin without the page inch taken off: lm 1440 gives a
    // 0.75in margin plus 0.25in padding.
    if (p.list && p.lm < 1728) {
        PutInches(out, "padding-left: 0.25in; margin-left: ", Inches(p.lm - 360), "in; ");
        return;
    }
    if ((p.flags2 & kWidth) || p.lm <= kTwips) return;
    /* A list's hanging first line becomes its padding, where the marker sits. */
    const int hanging = p.list && p.fl < p.lm ? std::min(p.lm - p.fl, p.lm - kTwips) : 0;
    if (hanging) PutInches(out, "padding-left: ", Inches(hanging), "in; ");
    // Padding and margin together equal lm less one inch. With lm 2160 and fl 1800 both are
    // 0.25in; with fl 1080 the padding is capped at 0.50in and the margin is 0.00in, never
    // negative.
    PutInches(out, "margin-left: ", Inches(p.lm - kTwips - hanging), "in; ");
}

// Works with the cell the scan recorded in ctx->loop, not with the per-level slot LeftMargin uses.
// Where no distance to a right edge can be formed, a width may be written instead.
void RightMargin(xml_properties_info* ctx, const pab_fields& p, const render_class_cell& cell, bounded_text& out) {
    if (p.flags2 & kNoRightMargin) return;
    if (p.extended && (p.flags2 & kRightAsOffset)) {
        if (!p.rmo) return;
        // With a cell from 1440 to 5760 and rmo 2880, the test passes (5760 against 4320) and the
        // margin is 1440 twips, 1.00in.
        if (cell.right && cell.right >= p.rmo + kTwips)
            PutInches(out, "margin-right: ", Inches(cell.right - cell.left - p.rmo), "in; ");
        else if ((p.flags2 & kWidth) && p.rmo > kTwips)
            PutInches(out, "width: ", Inches(p.rmo - kTwips), "in; ");
        else if ((p.flags2 & kLeftAsOffset) && p.rmo > p.lmo)
            PutInches(out, "width: ", Inches(p.rmo - p.lmo), "in; ");
        return;
    }
    if (p.extended && (p.flags2 & kRightAsPercent)) {
        // Values from 10 up are taken as the position of the right edge, so 90 gives 10%, while 5
        // stays 5%. 0 and values above 99 write nothing.
        if (p.rmp >= 1 && p.rmp <= 99) PutPercent(out, "margin-right:", p.rmp < 10 ? p.rmp : 100 - p.rmp, "%; ");
        return;
    }
    if (!p.rm) return;
    // The page's right edge is the table width plus 2160 twips. With the default 8640 that is
    // 10800, so rm 9360 gives a 1.00in margin and anything beyond 10800 gives none.
    int tableWidth = ctx->item ? ctx->item->default_table_width : kDefaultTableWidth;
    if (cell.right && p.rm <= cell.right)
        PutInches(out, "margin-right: ", Inches(cell.right - p.rm), "in; ");
    else if ((p.flags2 & kWidth) && p.rm > kTwips)
        PutInches(out, "width: ", Inches(p.rm - kTwips), "in; ");
    else if (p.rm <= tableWidth + 2160 && p.rm > p.lm) /* a right edge left of the left one: no margin */
        PutInches(out, "margin-right: ", Inches(tableWidth + 2160 - p.rm), "in; ");
}

/* A list item's hanging first line is where its marker goes: the list's
 * padding gives that room (HandleSpecialListNesting), and a negative indent
 * would pull the item's text back over its marker. */
void FirstLine(xml_properties_info* ctx, const pab_fields& p, bounded_text& out) {
    // CSS counts text-indent from the left margin, so the relative form subtracts that margin; the
    // absolute form uses the first-line value without it.
    bool absolute = RelativeIndentsOff(ctx);
    if (p.extended && (p.flags2 & kFirstAsOffset)) {
        if (p.flo == p.lmo) return;
        if ((p.flags2 & 0x0100) && p.flo == kTwips) return;
        if (p.flo == 0 && !absolute) return;
        // quotient is the indent plus one inch, so a value below 1.0 means a hanging line. In
        // relative mode lmo 1440 and flo 2160 give 1.5 and an indent of 0.50in.
        float quotient = absolute ? Inches(p.flo) : Inches(p.flo - p.lmo + kTwips);
        if (p.list && quotient < 1.0f) return;
        PutInches(out, "text-indent: ", quotient - 1.0f, "in; ");
        return;
    }
    if (p.extended && (p.flags2 & kFirstAsPercent)) {
        // In relative mode flp 10 with lmp 15 gives -5%, which is written for a plain paragraph
        // and left out for a list item.
        int percent = absolute ? p.flp : p.flp - p.lmp;
        if (p.flp != p.lmp && !(p.list && percent < 0)) PutPercent(out, "text-indent:", percent, "%; ");
        return;
    }
    if (p.fl == p.lm) return;
    // With fl 1080 and lm 1440 the relative result is 0.75, an indent of -0.25in. The absolute
    // form adds the inch that is taken off again below, so fl itself becomes the indent.
    float quotient = absolute ? Inches(p.fl + kTwips) : Inches(p.fl - p.lm + kTwips);
    if (p.list && quotient < 1.0f) return;
    PutInches(out, "text-indent: ", quotient - 1.0f, "in; ");
}

void Spacing(xml_properties_info* ctx, const pab_fields& p, bounded_text& out) {
    bool usePTags = (ctx->render_flags_4 & 0x100) != 0;
    // With all three values 0 nothing is written, even under the flag that otherwise spells out a
    // zero margin as 0em.
    if (!p.before && !p.after && !p.lineSpacing) return;
    if (p.before == 2)
        out.Put("margin-top: 1em; ");
    else if (p.before)
        out.Put("margin-top: 0.5em; ");
    else if (usePTags)
        out.Put("margin-top: 0em; ");
    if (p.after == 2)
        out.Put("margin-bottom: 1em; ");
    else if (p.after)
        out.Put("margin-bottom: 0.5em; ");
    else if (usePTags)
        out.Put("margin-bottom: 0em; ");
}

void CheckboxImages(xml_properties_info* ctx, const char** unchecked, const char** checked) {
    // This case needs both flags and must come first, since the 0x800 bit alone also satisfies the
    // inline-image case further down.
    if ((ctx->render_flags_2 & 0x800) && (ctx->render_flags_5 & 0x100)) {
        *unchecked = "/icons/vwicn200.gif";
        *checked = "/icons/vwicn201.gif";
    } else if (ctx->render_flags_5 & 0x2) {
        *unchecked = *checked = ctx->check_bullet_graphic;
    } else if ((ctx->render_flags_5 & 0x80) || (ctx->render_flags_2 & 0x800)) {
        *unchecked = kUncheckedImage;
        *checked = kCheckedImage;
    } else {
        /* The MIME front end's image list names no checkbox images yet. */
        *unchecked = *checked = ctx->check_bullet_graphic;
    }
}

// Writes nothing for a definition that is no list; when both list flags are set, bulleted wins.
// listImage belongs to the caller and is set here but not cleared, so it carries over from one
// class to the next.
void ListStyle(xml_properties_info* ctx, const pab_fields& p, DWORD* listImage, bounded_text& out) {
    const char* type = nullptr;
    const char* image = nullptr;
    WORD f2 = p.flags2;
    if (p.flags & kBulleted) {
        const char *unchecked, *checked;
        CheckboxImages(ctx, &unchecked, &checked);
        // If several shape bits are set, the first match in this order decides: circle, unchecked,
        // square, checked.
        if (f2 & kCircle) {
            type = "circle", image = ctx->circle_bullet_graphic;
        } else if (f2 & kUnchecked) {
            type = "circle", image = unchecked;
        } else if (f2 & kSquare) {
            type = "square", image = ctx->square_bullet_graphic;
        } else if (f2 & kChecked) {
            type = "disc", image = checked;
        } else {
            type = "disc", image = ctx->bullet_graphic;
        }
    } else if (p.flags & kNumbered) {
        bool a = f2 & kChecked, b = f2 & kCircle, c = f2 & kSquare;
        // All three bits must be tested before the pairs, which would match them too. A single
        // bit, or none, gives decimal.
        type = (a && b && c) ? "lower-alpha"
               : (a && b)    ? "upper-roman"
               : (a && c)    ? "lower-roman"
               : (b && c)    ? "upper-alpha"
                             : "decimal";
    } else {
        return;
    }
    if (image && *image) {
        PutWhole(out, "list-style-type: ", type, "; list-style-image: url('");
        // Put on its own because an inline image can be longer than the buffer PutWhole joins its
        // texts in.
        out.Put(image);
        out.Put("'); ");
        *listImage = 1;
    } else if (*listImage) {
        // list-style-image is inherited in CSS, so once a class has set an image, a list without
        // one clears it explicitly or it could show an outer list's image.
        PutWhole(out, "list-style-type: ", type, "; list-style-image: url(''); ");
    } else {
        PutWhole(out, "list-style-type: ", type, "; ");
    }
}

void TabStops(const pab_fields& p, bounded_text& out) {
    static const char kTypes[] = "LRDC";
    out.Put("--notestabs:");
    for (int i = 0; i < p.tabs && i < 20; i++) {
        // Read as signed, so a position above 32767 comes out negative. 720 is written as 0.500.
        short position = (short)LoadU16(p.work + kTab + 2 * i);
        out.Put(kTypes[(p.tabTypes >> (2 * i)) & 3]);
        out.Format("%5.3f ", (float)position / (float)kTwips);
    }
    out.Put(";");
}

}  // namespace

// Appends to what out already holds, and nothing for a null record. It also updates shared state:
// force_direction, listImage and, through LeftMargin, the table level's cell slot. The text of one
// definition can therefore depend on those handled before it.
void BuildPabClassText(xml_properties_info* ctx, const BYTE* record, DWORD length, bounded_text& out,
                       DWORD* listImage) {
    if (!record) return;
    pab_fields p = ReadDefinition(record, length);
    const render_class_cell cell{ctx->loop.last_cell_left, ctx->loop.last_cell_right};
    LeftMargin(ctx, p, out);
    RightMargin(ctx, p, cell, out);
    FirstLine(ctx, p, out);
    if (ctx->render_flags_5 & 0x200) {
        if (p.justify == 1)
            out.Put("text-align: right;");
        else if (p.justify == 3)
            out.Put("text-align: center;");
        else if (p.justify == 2)
            out.Put("text-align: justify;");
    }
    if (p.flags2 & kRightToLeft) {
        out.Put("direction: rtl;");
        // Stays set for the definitions that follow. Direction is inherited in CSS, so
        // left-to-right ones then name theirs: in the order ltr, rtl, ltr the first writes nothing
        // and the last writes ltr.
        ctx->loop.force_direction = 1;
    } else if (ctx->loop.force_direction) {
        out.Put("direction: ltr;");
    }
    if (p.list && !(ctx->render_flags_5 & 0x2)) {
        // Must come before Spacing: within one rule the later declaration wins, so a spacing of 2
        // replaces this zero with 1em.
        out.Put("margin-top: 0; margin-bottom: 0; ");
        if (p.lineSpacing || p.before || p.after) {
            if (p.lineSpacing == 2)
                out.Put("line-height: 200%; ");
            else if (p.lineSpacing)
                out.Put("line-height: 150%; ");
            Spacing(ctx, p, out);
        }
    }
    if (!(ctx->render_flags_1 & RF1_STANDARD_FONT_TAGS)) {
        if (p.flags & kPageBreak) out.Put("page-break-before:always; ");
        // Lists had their spacing above, in percent line heights, and are kept out here; the page
        // break before applies to them as well.
        if (!p.list) {
            if (p.lineSpacing == 2)
                out.Put("line-height: 2em; ");
            else if (p.lineSpacing)
                out.Put("line-height: 1.5em; ");
            Spacing(ctx, p, out);
        }
    }
    ListStyle(ctx, p, listImage, out);
    if ((ctx->render_flags_1 & RF1_SUPPORT_ROUNDTRIP) && p.tabs) TabStops(p, out);
    // Drops one trailing space and keeps at least one character. It runs last because most
    // declarations end in a space.
    if ((ctx->render_flags_2 & 0x1) && out.size() > 1 && out.data()[out.size() - 1] == ' ')
        out.Truncate(out.size() - 1);
}
