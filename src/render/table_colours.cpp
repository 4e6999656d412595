/* A table cell's background: a colour record in the cell (plain or a
 * two-colour gradient with the colour of better contrast as its fallback),
 * the cell's palette colour, or the table's alternating style colours; the
 * cell's colour is remembered for tables nested in it. */
#include "session/colours.h"
#include "render/table_internal.h"

namespace {

COLOR_VALUE ColourAt(const record_storage* r, size_t at) {
    const ByteView d = RecordBytes(r);
    COLOR_VALUE v{};
    v.Flags = d.U16Or(at, 0);
    v.Component1 = d.U8Or(at + 2, 0);
    v.Component2 = d.U8Or(at + 3, 0);
    v.Component3 = d.U8Or(at + 4, 0);
    return v;
}

/* The background the colours stand on: the enclosing cell's colour in a
 * nested table, else the page colour (0x00BBGGRR). */
DWORD BackgroundRGB(xml_properties_info* ctx) {
    // At level 1 there is no enclosing cell, so the page colour applies at once. Deeper levels
    // read the slot one below their own, which WriteTableCellColour filled while it handled the
    // enclosing cell.
    const WORD level = Level(ctx);
    if (level > 1) {
        const char* text = ctx->loop.background_colors[level - 1];
        unsigned value = 0;
        // Only '#' plus six characters is accepted; an empty slot falls through to the page
        // colour. The text is in red, green, blue order and the result has red lowest, so
        // "#ff8000" parses to 0xff8000 and is returned as 0x000080ff.
        if (text[0] == '#' && strlen(text) == 7 && sscanf(text + 1, "%6x", &value) == 1)
            return ((value >> 16) & 0xFF) | (value & 0xFF00) | ((value & 0xFF) << 16);
    }
    return GetBackgroundColorRGB(ItemNote(ctx));
}

/* A cell's colour kept for its contents (20 bytes, cut to fit). */
void KeepCellColour(char* kept, const char* text) {
    const size_t n = strnlen(text, 19);
    memcpy(kept, text, n);
    kept[n] = '\0';
}

/* The bgcolor attribute of a colour value (flags 0x4: the background; 0x8: system). */
std::string ColourAttribute(const COLOR_VALUE& v, DWORD background) {
    char text[32] = "#";
    // The background flag is tested first and wins when both flags are set. The background holds
    // red in its low byte, so red and blue change places here, while the three components below
    // are already in writing order.
    if (v.Flags & 0x0004)
        HexDigits(((background & 0xFF) << 16) | (background & 0xFF00) | ((background >> 16) & 0xFF), 6, text + 1);
    else if (v.Flags & 0x0008)
        memcpy(text, "#f0f0f0", 8);
    else
        HexDigits((DWORD(v.Component1) << 16) | (DWORD(v.Component2) << 8) | v.Component3, 6, text + 1);
    return text;
}

/* Which of the two gradient colours stands out better against the text. */
bool SecondIsBetter(record_storage* cell, const COLOR_VALUE& first, const COLOR_VALUE& second, DWORD background) {
    // Looks for the text's colour among the records after the cell, stopping at the next cell, the
    // table's end or the start of a nested table. A colour record decides at once; the last text
    // record seen counts only if no colour record turns up.
    const record_storage* text = nullptr;
    for (record_storage* r = cell->next; r; r = r->next) {
        if (IsCellRecord(r) || IsTableEndRecord(r) || IsTableBeginRecord(r)) break;
        if (IsTextSig(Sig(r))) text = r;
        if (Sig(r) == SIG_CD_COLOR) {
            const COLOR_VALUE t = ColourAt(r, 2);
            // The comparison is strict, so equal contrast keeps the first colour.
            return ContrastComponentsCV(&t, &second, background) > ContrastComponentsCV(&t, &first, background);
        }
    }
    if (text) {
        // The palette index is the third byte of the font value: 0x00020000 gives index 2. An
        // index above 240 is not looked up and counts as black.
        const DWORD index = (RecordBytes(text).U32Or(4, 0) >> 16) & 0xFF;
        const DWORD rgb = index < 241 ? RGB_TABLE[index] : 0;
        return ContrastRGBCV(rgb, &second, background) > ContrastRGBCV(rgb, &first, background);
    }
    return false;
}

}  // namespace

// The sources are tried in order: the cell's own colour record, a palette index, then the table's
// style colours. The result leaves either as a bgcolor attribute written to the page or as
// declarations added to call.style, which the caller has to write. Only when isCell is set is the
// colour remembered for this level.
void WriteTableCellColour(xml_properties_info* ctx, table_call& call, record_storage* cell, bool isCell) {
    const WORD level = Level(ctx);
    const bool epub = ctx->render_flags_5 & 0x200;
    const table_cell_fields c = ReadTableCell(cell);
    std::string attribute;
    record_storage* colour = nullptr;
    ForCellContent(cell, [&](record_storage* r, int depth) {
        // Depth 0 keeps a colour record inside a nested table from being taken for this cell's.
        if (depth == 0 && Sig(r) == SIG_CD_TABLECELL_COLOR) {
            colour = r;
            return false;
        }
        return true;
    });
    if (colour) {
        const COLOR_VALUE first = ColourAt(colour, 2);
        const COLOR_VALUE second = ColourAt(colour, 8); /* the stored colour value is 8 bytes */
        const DWORD background = BackgroundRGB(ctx);
        // A gradient needs both the cell's own flag and the output feature; without either one,
        // the first colour is used alone.
        if ((c.flags & 0x10) && (ctx->css3_features & 0x10)) {
            if (ctx->render_flags_4 & RF4_LOG_IMPROVEMENTS) ctx->improvement_count++;
            const bool second_better = SecondIsBetter(cell, first, second, background);
            const COLOR_VALUE& better = second_better ? second : first;
            const char* direction = (c.flags & 0x40) ? (ctx->loop.right_to_left ? "to left" : "to right") : "to bottom";
            char a[32], b[32], base[32];
            GenerateRGBstrFromCV(&first, a, 0, background);
            GenerateRGBstrFromCV(&second, b, 0, background);
            // For a cell the plain colour under the gradient is the one with better contrast;
            // otherwise it is the first. If that colour stands for the background, "transparent"
            // lets what lies behind show through.
            const COLOR_VALUE& baseColour = isCell ? better : first;
            if (baseColour.Flags & 0x0004)
                snprintf(base, sizeof base, "transparent");
            else
                GenerateRGBstrFromCV(&baseColour, base, 0, background);
            std::string decl = std::string("background:linear-gradient(") + direction + ", " + a + ", " + b +
                               "); background-color:" + base + ";";
            // The attribute can hold just one colour, so it takes the better one; that is also
            // what nested tables will see as their background.
            attribute = ColourAttribute(better, background);
            call.style += decl;
        } else if (epub) {
            char a[32];
            GenerateRGBstrFromCV(&first, a, 0, background);
            call.style += std::string("background:") + a + ";";
        } else {
            attribute = ColourAttribute(first, background);
        }
    } else if (c.palette >= 1 && c.palette <= 239) {
        const DWORD rgb = RGB_TABLE[c.palette];
        const unsigned value = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
        char text[16];
        text[0] = '#';
        HexDigits(value, 6, text + 1);
        if (epub) {
            call.style += std::string("background:") + text + ";";
        } else {
            PageAppendAll(ctx, " bgcolor='", text, "'");
            // This branch has written its own attribute, so it stores the colour and returns
            // before the shared ending, which would overwrite the slot with an empty text.
            if (isCell) KeepCellColour(ctx->loop.background_colors[level], text);
            return;
        }
    } else {
        record_storage *pre = nullptr, *begin = nullptr;
        TableRecordsOfCell(cell, &pre, &begin);
        const WORD f = begin ? RecordBytes(begin).U16Or(12, 0) : 0;
        const WORD all = 0x0080 | 0x0100 | 0x0200 | 0x0400 | 0x0800 | 0x2000 | 0x4000;
        if (pre && begin && (f & all)) {
            const int columns = pre ? RecordBytes(pre).U8Or(9, 0) : 0;
            // Columns count from 0, so in a table of 4 the last is column 3. An unknown count of 0
            // leaves no last column.
            const bool last = columns && c.column + 1 == columns;
            bool a;
            // With all the style bits set, every cell takes the first colour. Otherwise the first
            // matching bit in this chain decides, so the order of the tests matters: column
            // stripes come before row stripes, and both before the edge styles. Stripes give the
            // first colour to odd positions counted from 0.
            if ((f & all) == all)
                a = true;
            else if (f & 0x0400)
                a = c.column % 2 == 1;
            else if (f & 0x0800)
                a = c.row % 2 == 1;
            else if (f & 0x0080)
                a = c.row == 0 || c.column == 0;
            else if (f & 0x0200)
                a = c.column == 0;
            else if (f & 0x0100)
                a = c.row == 0;
            else if (f & 0x2000)
                a = c.row == 0 || last;
            else
                a = last;
            // The two style colours sit at 28 and 32, red in the low byte: 0x000080ff becomes
            // "#ff8000" or rgb(255,128,0).
            const DWORD rgb = RecordBytes(pre).U32Or(a ? 28 : 32, 0);
            char text[16];
            text[0] = '#';
            HexDigits(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF), 6, text + 1);
            if (epub) {
                call.style += "background:rgb(" + std::to_string(rgb & 0xFF) + "," +
                                           std::to_string((rgb >> 8) & 0xFF) + "," +
                                           std::to_string((rgb >> 16) & 0xFF) + ");";
            } else {
                attribute = text;
            }
        }
    }
    if (!attribute.empty()) PageAppendAll(ctx, " bgcolor=\"", attribute, "\"");
    // An empty attribute is stored too, which clears what an earlier cell at this level left, so a
    // nested table cannot pick up a neighbour's colour.
    if (isCell) KeepCellColour(ctx->loop.background_colors[level], attribute.size() <= 19 ? attribute.c_str() : "");
}
