/* Records a copy rewrites: a table row copied as a new row (whole, or its
 * structure only with each cell's contents from its column's property
 * string), and an image resource sized and wrapped by the builder's
 * properties. */
#include <ctype.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/append.h"
#include "chunk/chunk.h"
#include "records/builders.h"
#include "records/colours.h"
#include "records/fonts.h"
#include "records/images.h"
#include "records/sink.h"
#include "session/lmbcs.h"
#include "session/props.h"
#include "session/session.h"

namespace {

// Highest column index that has a property string looked up; a cell further right counts as having
// none.
constexpr size_t kLastColumn = 63;
constexpr BYTE kCellColored = 0x01, kCellCovered = 0x08, kCellCenter = 0x20, kCellBottom = 0x80;
constexpr DWORD kRowSpanDetail = 20017;
// Both are in bytes. The text starts at offset 4 and takes at most 127 bytes, so it ends by offset
// 131, clear of the kind word at 138.
constexpr size_t kLabelText = 127, kLabelKindAt = 138;
// Where the texts start: 4 header bytes and six 2-byte lengths fill the first 16, and the other 10
// stay zero.
constexpr size_t kCellIdFixed = 26;

bool IsCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }

const char* ColumnProperties(const chunkproc_info* s, WORD column) {
    return column <= kLastColumn ? s->session->internal->table.table_column_properties[column] : nullptr;
}

// On false, value keeps what it held, so callers may use it only after a true answer. Null props
// count as a missing key.
bool Property(const char* props, const char* key, std::string* value) {
    if (!props) return false;
    char buffer[PROPERTY_MAX_VALUE + 1];
    if (!ExtractProperty(props, key, buffer)) return false;
    *value = buffer;
    return true;
}

// Only the prefix is compared, so "Centered" also passes for "Center".
bool StartsNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

/* A cell of the copied row: spans refused, colour and alignment applied. */
STATUS RowCell(append_record& r, chunkproc_info* s) {
    ByteView view(r.data, r.length);
    const BYTE flags = view.U8Or(offsetof(CDTABLECELL, Flags), 0);
    // Tested before the operand3 branch, so a whole-row copy is refused as well. The error status
    // ends the handling of this record before it is written.
    if ((flags & kCellCovered) || view.U8Or(offsetof(CDTABLECELL, RowSpan), 1) >= 2) {
        s->generation.error_detail = kRowSpanDetail;
        return kBadArgument;
    }
    if (s->operand3) return 0;
    // Each cell re-arms the three flags. PerCellRecord clears one as it lets the first record of
    // that kind through, so later ones in the same cell are dropped.
    s->row_first_paragraph = s->row_first_reference = s->row_first_text = 1;
    // Kept for the records that follow: ReplaceCellText finds the cell's properties by this
    // column.
    s->current_column = view.U8Or(offsetof(CDTABLECELL, Column), 0);
    const char* props = ColumnProperties(s, s->current_column);
    if (!props || !view.Has(offsetof(CDTABLECELL, BackgroundColor), 2)) return 0;
    std::string value;
    if (Property(props, "CellColor=", &value)) {
        // The BYTE cast keeps characters above 127 from reaching toupper as negative values, which
        // it does not accept.
        for (char& c : value) c = char(toupper(BYTE(c)));
        WORD palette = 0, colorFlags = 0;
        DWORD rgb = 0;
        // Zero means the colour parsed; on a failure the cell keeps the source's background. Only
        // the palette index fits here, and ReplaceCellText writes the RGB value as a record of its
        // own.
        if (!ParseColorString(value.c_str(), &palette, &rgb, &colorFlags)) {
            char* cell = r.Writable();
            StoreU16(cell + offsetof(CDTABLECELL, BackgroundColor), palette);
            cell[offsetof(CDTABLECELL, Flags)] = char(BYTE(cell[offsetof(CDTABLECELL, Flags)]) | kCellColored);
        }
    }
    if (Property(props, "VertAlign=", &value)) {
        // Any other value adds no bit and leaves the flags alone. "Center" on flags 0x01 gives
        // 0x21.
        BYTE add = StartsNoCase(value, "Center") ? kCellCenter : StartsNoCase(value, "Bottom") ? kCellBottom : 0;
        if (add) {
            char* cell = r.Writable();
            cell[offsetof(CDTABLECELL, Flags)] = char(BYTE(cell[offsetof(CDTABLECELL, Flags)]) | add);
        }
    }
    return 0;
}

STATUS WriteRowHeight(const std::string& value, chunkproc_info* s) {
    BYTE record[sizeof(CDTABLEROWHEIGHT)] = {BYTE(SIG_CD_TABLEROWHEIGHT), sizeof(CDTABLEROWHEIGHT)};
    const double inches = atof(value.c_str());
    // 1440 twips to the inch: "0.5" gives 720. Text that is no number, or a negative one, gives 0.
    // The cap comes before the cast because converting a double too large for a WORD is undefined.
    const double twips = inches > 0 ? 1440.0 * inches : 0;
    StoreU16(record + 2, twips >= 65535 ? WORD(65535) : WORD(twips));
    return CopyCDUpdated(record, SIG_CD_TABLEROWHEIGHT, sizeof record, &s->generation);
}

STATUS WriteTabLabel(const std::string& text, WORD kind, chunkproc_info* s) {
    BYTE record[sizeof(CDTABLELABEL)] = {};
    StoreU16(record, SIG_CD_TABLELABEL);
    StoreU16(record + 2, sizeof record);
    // The record starts zeroed, so a shorter text is padded with NULs; a longer one is cut at 127
    // bytes.
    memcpy(record + 4, text.data(), text.size() < kLabelText ? text.size() : kLabelText);
    StoreU16(record + kLabelKindAt, kind);
    return CopyCDUpdated(record, SIG_CD_TABLELABEL, sizeof record, &s->generation);
}

/* The cell's HTML attributes: six lengths, then the six texts. */
STATUS WriteCellAttributes(const char* props, chunkproc_info* s) {
    // This order fixes both the order of the lengths and that of the texts, so the two loops below
    // must walk it alike.
    static const char* const kKeys[] = {"CellHTMLID=",    "CellHTMLClass=", "CellHTMLStyle=",
                                        "CellHTMLTitle=", "CellHTMLOther=", "CellHTMLName="};
    std::string texts[6];
    size_t total = kCellIdFixed;
    for (int i = 0; i < 6; ++i) {
        Property(props, kKeys[i], &texts[i]);
        total += texts[i].size();
    }
    // Rounded up to an even size: 5 bytes of text make 31, stored as 32, with the zero fill as the
    // last byte.
    total = (total + 1) & ~size_t(1);
    // Checked before the total is narrowed to a WORD for the length field.
    if (total > SINK_RECORD_MAX) return kBadArgument;
    std::vector<BYTE> record(total, 0);
    StoreU16(record.data(), SIG_CD_CELL_IDNAME);
    StoreU16(record.data() + 2, WORD(total));
    size_t at = kCellIdFixed;
    for (int i = 0; i < 6; ++i) {
        StoreU16(record.data() + 4 + 2 * i, WORD(texts[i].size()));
        memcpy(record.data() + at, texts[i].data(), texts[i].size());
        at += texts[i].size();
    }
    return CopyCDUpdated(record.data(), SIG_CD_CELL_IDNAME, DWORD(total), &s->generation);
}

/* The new text of a cell (its first run), then the cell's row and colour records. */
STATUS ReplaceCellText(append_record& r, chunkproc_info* s, bool* done) {
    const char* props = ColumnProperties(s, s->current_column);
    if (!props || r.length < sizeof(CDTEXT)) {
        if (r.length >= sizeof(CDTEXT)) { /* an empty run in its font */
            // Shortened before Writable, which copies r.length bytes, so only the fixed part is
            // taken. done stays false and the caller writes the emptied run.
            r.length = sizeof(CDTEXT);
            StoreU16(r.Writable() + 2, WORD(sizeof(CDTEXT)));
        }
        return 0;
    }
    *done = true;
    _internal_SESS* in = s->session->internal;
    cd_generation_context* g = &s->generation;
    // Cleared for each cell, or a colour set by the previous cell's font would carry into this
    // one.
    in->font_override_rgb = 0;
    in->font_override_color_flags = 0;
    BYTE header[CDTEXT_HEADER_SIZE];
    // The new text starts from the source run's header and so keeps its font unless "TextFont="
    // changes it.
    memcpy(header, r.data, sizeof header);
    std::string text, font;
    const bool hasText = Property(props, "Text=", &text);
    if (hasText && Property(props, "TextFont=", &font) &&
        !ParseFontString(font.c_str(), nullptr, g->item, s->font_override, s->font_override_apply)) {
        FONTID id = LoadU32(header + offsetof(CDTEXT, FontID));
        ApplyFontOverride(&id, &in->font_override_rgb, &in->font_override_color_flags, &s->font_override[0],
                          &s->font_override_apply[0]);
        StoreU32(header + offsetof(CDTEXT, FontID), id);
    }
    /* A plain text names no property: no "=" of its own (a byte of another
     * character's is not one). */
    if (!hasText && LMBCSFind(props, '=') == std::string_view::npos) text = props;
    // A font colour needs three more records: begin, then after the text the colour, then end.
    // With 0 the text is written alone. From here on the first failing status skips every later
    // step and is returned.
    const DWORD rgb = in->font_override_rgb;
    STATUS status = rgb ? GenerateCDBegin(SIG_CD_TEXT, 0, g) : 0;
    if (!status) status = GenerateCDText(text.data(), int(text.size()), header, g);
    if (!status && rgb) status = GenerateCDColorValue(BYTE(SIG_CD_COLOR), rgb, in->font_override_color_flags, g);
    if (!status && rgb) status = GenerateCDEnd(SIG_CD_TEXT, 0, g);

    std::string value;
    // These records describe the row, not a cell, so they go out with the first column only.
    if (!status && s->current_column == 0) {
        if (Property(props, "RowHeight=", &value)) status = WriteRowHeight(value, s);
        if (!status && Property(props, "TabLabel=", &value)) status = WriteTabLabel(value, 2, s);
        if (!status && Property(props, "RowName=", &value)) status = WriteTabLabel(value, 1, s);
    }
    if (!status && Property(props, "BackgroundImage=", &value))
        status = GenerateResource(3, 19, value.c_str(), props, 1, s, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                  nullptr);
    if (!status && Property(props, "CellColor=", &value)) {
        for (char& c : value) c = char(toupper(BYTE(c)));
        WORD palette = 0, colorFlags = 0;
        DWORD color = 0;
        // A colour of 0 writes no record here; the cell then has just the palette index set by
        // RowCell.
        if (!ParseColorString(value.c_str(), &palette, &color, &colorFlags) && color)
            status = GenerateCDColorValue(BYTE(SIG_CD_TABLECELL_COLOR), color, colorFlags, g);
    }
    // All six keys begin with "CellHTML", so a cell without them gets no attribute record of empty
    // texts.
    if (!status && stristr(props, "CellHTML")) status = WriteCellAttributes(props, s);
    return status;
}

/* Per-cell mode: the row's structure, one paragraph, reference and text per cell. */
STATUS PerCellRecord(append_record& r, chunkproc_info* s, bool* done) {
    switch (r.signature) {
        case SIG_CD_TABLEBEGIN:
        case SIG_CD_NESTEDTABLEBEGIN:
            // Depth of tables inside the cell. Their begin and end records are dropped, and so is
            // everything between them while the count is above zero.
            ++s->row_nesting;
            *done = true;
            return 0;
        case SIG_CD_TABLEEND:
        case SIG_CD_NESTEDTABLEEND:
            // An end without a counted begin must not take the count below zero.
            if (s->row_nesting) --s->row_nesting;
            *done = true;
            return 0;
        default:
            break;
    }
    *done = true;
    if (s->row_nesting) return 0;
    // Records are dropped unless a branch here clears done. A cell with two paragraphs, each with
    // its reference and text, keeps one of each.
    if (r.signature == SIG_CD_PARAGRAPH && s->row_first_paragraph) {
        s->row_first_paragraph = 0;
        *done = false;
    } else if (r.signature == SIG_CD_PABREFERENCE && s->row_first_reference) {
        s->row_first_reference = 0;
        *done = false;
    } else if (r.signature == SIG_CD_TEXT && s->row_first_text) {
        s->row_first_text = 0;
        *done = false;
        // ReplaceCellText sets done itself: true when it has written the new text, false when the
        // emptied run is still to be written.
        return ReplaceCellText(r, s, done);
    }
    return 0;
}

}  // namespace

STATUS CopyRowRecord(append_record& r, chunkproc_info* s, bool* done) {
    // A cell that RowCell accepts is written by the caller, since done stays false.
    if (IsCell(r.signature)) {
        /* Cells of a table nested in the row go with their table. */
        if (!s->operand3 && s->row_nesting) {
            *done = true;
            return 0;
        }
        return RowCell(r, s);
    }
    // A whole-row copy passes its other records through as they are.
    if (s->operand3) return 0;
    return PerCellRecord(r, s, done);
}

STATUS RowTextAfterReference(chunkproc_info* s) {
    BYTE header[CDTEXT_HEADER_SIZE];
    // Runs after each reference a per-cell copy has written, adding an empty run with the item's
    // own text header.
    ItemTextHeader(s->generation.item, header);
    return GenerateCDText("", 0, header, &s->generation);
}

void SizeImageRecord(append_record& r, const chunkproc_info* s) {
    const char* props = s->inline_image_properties;
    std::string value;
    if (r.signature == SIG_CD_IMAGEHEADER) {
        // Width and height are handled separately, so giving one leaves the other as the source
        // had it. atoi stops at the first non-digit: "300px" gives 300.
        if (Property(props, "ImageWidth=", &value) && r.length >= offsetof(CDIMAGEHEADER, Width) + 2)
            StoreU16(r.Writable() + offsetof(CDIMAGEHEADER, Width), WORD(atoi(value.c_str())));
        if (Property(props, "ImageHeight=", &value) && r.length >= offsetof(CDIMAGEHEADER, Height) + 2)
            StoreU16(r.Writable() + offsetof(CDIMAGEHEADER, Height), WORD(atoi(value.c_str())));
    } else if (r.signature == SIG_CD_GRAPHIC && r.length >= offsetof(CDGRAPHIC, bFlags) + 1) {
        char* graphic = r.Writable();
        // Set on every graphic record long enough to hold bFlags, whatever the properties say;
        // only the wrap bit depends on "WrapText=".
        graphic[offsetof(CDGRAPHIC, Version)] = 1;
        if (Property(props, "WrapText=", &value) && StartsNoCase(value, "WRAP"))
            graphic[offsetof(CDGRAPHIC, bFlags)] = char(BYTE(graphic[offsetof(CDGRAPHIC, bFlags)]) | 0x02);
    }
}
