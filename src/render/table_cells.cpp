/* The opening tag of a displayed table cell: th or td, ids, width, data-table
 * attributes, background image, borders, alignment, background colour,
 * spans, padding and height, and its style attribute. */
#include <cmath>

#include <vadav/env.h>

#include <vadav/formula.h>

#include "attach/files.h"
#include "base/handles.h"
#include "attach/graphics.h"
#include "item/rtitem.h"
#include "session/dbaccess.h"
#include "session/lmbcs.h"
#include "render/hotspot_internal.h"
#include "render/images.h"
#include "render/links.h"
#include "render/table_internal.h"

namespace {

/* A table's cell padding, the same for each of its cells: formatted once
 * for the spacings last asked for. */
const char* PaddingText(WORD vertical, WORD horizontal) {
    // The text lives per thread and is overwritten when other spacings are asked for, so a caller
    // must copy it before the next call. Both callers append it to a std::string at once.
    thread_local DWORD asked = 0xFFFFFFFFu;
    thread_local char text[64];
    // Both 16-bit spacings are packed into one 32-bit key, so a single comparison tells whether
    // the kept text still fits. Vertical 72 and horizontal 144 give "padding: 0.0500in 0.1000in;
    // ", vertical first as CSS reads a pair of values.
    const DWORD both = (DWORD(vertical) << 16) | horizontal;
    if (both != asked) {
        snprintf(text, sizeof text, "padding: %6.4fin %6.4fin; ", vertical / 1440.0, horizontal / 1440.0);
        asked = both;
    }
    return text;
}

/* A cell's percentage as "%2.0f" writes it (the value rounded to the
 * nearest whole, a tie to the even one, at least two characters, blank
 * before one digit) without a format: every cell of a fitted table has one.
 * out has room for OUTBUF_NUMBER_SIZE bytes; returns the end. */
char* WholePercent(float value, char* out) {
    // In the default rounding mode a tie goes to the even neighbour, as printf does it: 12.5 gives
    // 12 and 13.5 gives 14.
    const double rounded = std::nearbyint(double(value));
    // The range test is written negated so that a NaN, which fails both comparisons, also takes
    // the snprintf way. It also keeps the cast to long long below within range.
    if (!(rounded > -1e15 && rounded < 1e15)) return out + snprintf(out, OUTBUF_NUMBER_SIZE, "%2.0f", value);
    // A small negative value such as -0.3 rounds to negative zero, which "%2.0f" writes as "-0";
    // the cast to an integer would lose the sign. The three bytes copied include the terminator,
    // and the returned end points at it.
    if (rounded == 0 && std::signbit(rounded)) {
        memcpy(out, "-0", 3);
        return out + 2;
    }
    // Stands for the minimum width of two in "%2.0f": 7 becomes " 7", while 42 needs no blank.
    if (rounded >= 0 && rounded < 10) *out++ = ' ';
    return DecimalDigits((long long)rounded, out);
}

// What the helpers find out about one cell while its tag is written. Width and ScanContent fill
// the size and justification, BackgroundImage the two image texts, and Borders sets image_used
// once it has put image_style into the cell's style, so that TableCellElement does not add it a
// second time. The flag id means that the tag already has an id, which holds back the generated
// ones.
struct cell_state {
    table_cell_fields c;
    bool header = false;
    bool id = false;
    unsigned pixels = 0;
    float percent = 0;
    WORD justify = 0;
    std::string image_style; /* background image declarations */
    std::string image_attribute;
    bool image_used = false;
};

/* A paragraph definition's width and justification. */
void WidthFromDefinition(xml_properties_info* ctx, const record_storage* def, cell_state& s, record_storage* cell) {
    // Reads past the end of a short record give the default 0, so a cut definition counts as one
    // without a width or justification.
    const ByteView d = RecordBytes(def);
    const WORD left = d.U16Or(14, 0), right = d.U16Or(16, 0);
    s.justify = d.U16Or(6, 0);
    // A definition whose right edge does not lie beyond its left one gives no usable width; the
    // cell's own edges are used then, and 0 if those are no better. The justification is taken in
    // either case.
    if (right > left)
        s.pixels = Pixels(right - left);
    else if (cell)
        s.pixels = s.c.right > left ? Pixels(s.c.right - left) : 0;
    else
        s.pixels = 96;
    (void)ctx;
}

/* A name for a file or URL: separators become '_', '|' ends it. */
std::string SafeImageName(const std::string& name) {
    // "a\b/c.gif|x" becomes "a_b_c.gif". A name that starts with '|' comes out empty, which
    // BackgroundImage takes as no image.
    std::string out;
    for (char ch : name) {
        if (ch == '|') break;
        out += (ch == '\\' || ch == '/') ? '_' : ch;
    }
    return out;
}

// Encodes what would end or break an unquoted CSS url() or a quoted attribute, and each byte from
// 0x7F up on its own: the bytes C3 A9 become "%C3%A9". A '/' passes unchanged. A '%' is encoded
// too, so text that is already encoded must not be passed in again.
std::string PercentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: with a signed char a byte above 0x7F would be negative and the
    // shift below would index before the digit table.
    for (unsigned char ch : text) {
        if (ch <= ' ' || ch == '"' || ch == '\'' || ch == '%' || ch == '&' || ch == '<' || ch == '>' || ch == '(' ||
            ch == ')' || ch == '\\' || ch >= 0x7F) {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 0xF];
        } else {
            out += (char)ch;
        }
    }
    return out;
}

/* The note that holds a file of the name, or none: a picture a mail sent for
 * the cell is kept as the note's attachment, not as an image resource. */
NOTEHANDLE NoteHoldingFile(xml_properties_info* ctx, const std::string& stored) {
    if (stored.empty() || !ctx->item) return NULLHANDLE;
    /* the rendered note, or the note its form's fields were drawn into */
    for (NOTEHANDLE note : {ItemNote(ctx), ctx->item->note_handle}) {
        // The size itself is not used; a kOK status is the sign that the note has a file of this
        // name.
        DWORD size = 0;
        if (note && FileSizeFromInternal(NULLHANDLE, note, stored.c_str(), &size, 0) == kOK) return note;
    }
    return NULLHANDLE;
}

/* The image resource of that name written into the image directory (from
 * the rendered item's database, then the DBResource= one); the file's name
 * in the directory. The name holds no separator, so the file stays there. */
std::string WriteBackgroundImage(xml_properties_info* ctx, const std::string& stored, std::string name) {
    // The extension goes onto the returned name as well, so that the URL built from it names the
    // file written here: "logo" is saved and linked as "logo.gif".
    if (name.find('.') == std::string::npos) name += ".gif";
    const char* directory = ctx->image_directory && *ctx->image_directory ? ctx->image_directory : nullptr;
    std::string path = directory ? std::string(directory) : std::string(".");
    if (directory) MakeDirectoryIfNecessary(directory);
    path += "/" + name;
    if (debug_level)
        AddInLogMessageText("DBG: Saving image resource '%s' to '%s'", 0, LoggedText(name).c_str(),
                            path.c_str());
    const OrvekRTItem* item = ctx->item;
    const render_collection_hooks& slots = RenderCollectionHooks();
    const bool haveSlots = ctx->collection && slots.slot_count && slots.slot_database;
    // Tries one database of the collection. A slot that cannot be resolved counts as not found, so
    // the search goes on to the next place instead of ending.
    auto fromSlot = [&](WORD slot) -> STATUS {
        const char *server = nullptr, *database = nullptr;
        if (slots.slot_database(ctx->collection, slot, &server, &database) || !database) return kNotFound;
        return GenerateGraphicFileFromImageResource(ctx->session, server ? server : "", database, stored.c_str(),
                                                    path.c_str());
    };
    // Starting as not found lets the steps below form a chain: each runs only while status is
    // still nonzero, and the first success ends the search. The order is the exported slot, the
    // item's own database, the DBResource= one, the collection's other slots, and last the note's
    // attachment.
    STATUS status = kNotFound;
    if (ctx->export_slot && haveSlots) {
        ctx->session->internal->suppress_messages = 1;
        status = fromSlot(ctx->export_slot);
    }
    if (status && item && item->file_path)
        status = GenerateGraphicFileFromImageResource(ctx->session, item->server ? item->server : "", item->file_path,
                                                      stored.c_str(), path.c_str());
    /* The option's text is the engine's; the database is opened by its file's name. */
    if (status && ctx->db_resource && *ctx->db_resource)
        status = GenerateGraphicFileFromImageResource(ctx->session, "", TextFromLMBCS(ctx->db_resource).c_str(),
                                                      stored.c_str(), path.c_str());
    if (status && ctx->export_slot && haveSlots) {
        const WORD count = slots.slot_count(ctx->collection);
        // Slots are numbered from 1. The exported slot is left out because it was the first place
        // tried, and with a single slot there is no other one to ask.
        for (WORD slot = 1; status && count > 1 && slot <= count; slot++)
            if (slot != ctx->export_slot) status = fromSlot(slot);
    }
    /* no image resource of the name: the note's own file of it */
    if (status) {
        // The lookup uses the stored name, since that is what the attachment is called; only the
        // path written to carries the altered file name.
        if (NOTEHANDLE note = NoteHoldingFile(ctx, stored))
            status = ExtractFileGivenName(note, stored.c_str(), path.c_str());
    }
    // A failed search is only logged, and only in debug mode. The caller gets the name in either
    // case and cannot tell from it whether a file was written.
    if (status && debug_level)
        AddInLogMessageText("DBG: image resource '%s' not written", status, LoggedText(stored).c_str());
    return name;
}

/* A compiled formula naming the image, evaluated on the rendered note; ""
 * when it cannot be computed. */
std::string EvaluateImageFormula(xml_properties_info* ctx, const char* formula, size_t length) {
    // The buffer is larger than the formula because ReviseCompiledFormula works on it in place,
    // with the buffer's full size as its bound. A formula longer than the buffer is refused before
    // the copy.
    std::vector<char> compiled(65342, '\0');
    if (length > compiled.size()) return {};
    memcpy(compiled.data(), formula, length);
    if (ctx->formula_true_mask & 0xBF)
        ReviseCompiledFormula(nullptr, ctx->formula_true_mask, FALSE, compiled.data(), (DWORD)length,
                              (DWORD)compiled.size());
    HCOMPUTE compute = NULLHANDLE;
    if (NSFComputeStart(COMPUTE_NOFLAGS, compiled.data(), &compute) != kOK) return {};
    ScopedMemory result;
    WORD resultLength = 0;
    std::string out;
    if (NSFComputeEvaluate(compute, ItemNote(ctx), result.Out(), &resultLength, nullptr, nullptr, nullptr) == kOK) {
        // The lock ends with this inner block, before result goes out of scope and frees the
        // memory. The text is copied into out, so it outlives both.
        LockedBlock locked(result.get());
        if (locked) out = FormulaResultText(locked.as<BYTE>(), resultLength);
    }
    // Reached whether or not the evaluation succeeded, so a computation that was started is also
    // stopped.
    NSFComputeStop(compute);
    return out;
}

/* The background image named by a resource record inside the cell (plain
 * names; a formula name gives none). */
void BackgroundImage(xml_properties_info* ctx, record_storage* cell, cell_state& s) {
    // In the font-tag form both image texts stay empty, so the places that append them later add
    // nothing.
    if (Flag1(ctx, RF1_STANDARD_FONT_TAGS)) return;
    record_storage* res = nullptr;
    // The callback returns true to go on and false to stop, so the first matching record wins.
    // Records at a depth other than 0 are passed over, because they belong to content nested in
    // the cell and not to the cell itself.
    ForCellContent(cell, [&](record_storage* r, int depth) {
        if (depth || (Sig(r) != 0xFF78 && Sig(r) != 0xFF5A)) return true;
        const ByteView d = RecordBytes(r);
        if (d.U16Or(8, 0) == CDRESOURCE_TYPE_NAMEDELEMENT && d.U16Or(10, 0) == CDRESOURCE_CLASS_IMAGE &&
            d.U16Or(12, 0)) {
            res = r;
            return false;
        }
        return true;
    });
    if (!res) return;
    const ByteView d = RecordBytes(res);
    std::string name;
    // The name follows the 36 fixed bytes and two variable parts whose lengths stand at 14 and 16:
    // with lengths 4 and 10 it starts at byte 50. An offset at or past the record's end leaves the
    // name empty, and the cell then gets no image.
    const size_t at = 36 + (size_t)d.U16Or(14, 0) + d.U16Or(16, 0);
    const size_t length = d.U16Or(12, 0);
    if (at < res->record_length) {
        // The stated length is cut to what the record holds: a name of 20 bytes said to start at
        // 50 in a record of 60 is read as 10 bytes.
        const size_t available = std::min(length, res->record_length - at);
        // With bit 0x1 the bytes are a compiled formula, and its result on the rendered note is
        // the name. Otherwise they are plain text, which may end early at a zero byte.
        if (d.U32Or(4, 0) & 0x1)
            name = EvaluateImageFormula(ctx, res->data + at, available);
        else
            name.assign(res->data + at, strnlen(res->data + at, available));
    }
    // The unchanged name is kept because databases and notes are searched by it, while name turns
    // into a form fit for a file and a URL.
    const std::string stored = name;
    name = SafeImageName(name);
    // "." and ".." name directories, not files, and would lead out of the image folder once joined
    // to a path.
    if (name.empty() || name == "." || name == "..") return;
    const bool epub = ctx->render_flags_5 & 0x200;
    // This has to come before the URL is built, since writing the file may add ".gif" to the name.
    if (ctx->image_handling == 2 && (ctx->render_flags_7 & 0x8) && !epub)
        name = WriteBackgroundImage(ctx, stored, name);
    // The branches below go from the most specific kind of output to the plainest, and the first
    // that applies decides the address: a book, the web server, a mail, a file of the note, a set
    // URL directory, and last the bare name.
    const std::string url = PercentEncoded(name);
    const char* database = ctx->item && ctx->item->file_path ? ctx->item->file_path : nullptr;
    if (epub) {
        /* the book's one name of the picture, as its manifest and entry give it */
        const std::string href = BookImageHref(stored);
        if (href.empty()) return;
        s.image_style = ctx->export_slot ? "background-image: url(imageres/db" + std::to_string(ctx->export_slot) + "/" +
                                               href + ");"
                                         : "background-image: url(imageres/" + href + ");";
    } else if ((ctx->render_flags_5 & 0x8000) && database) {
        /* In the web server: the image below the database's own URL. */
        std::string path = PercentEncoded(database);
        // PercentEncoded turned each backslash of the path into "%5C"; here they become URL
        // separators, so "mail\x.nsf" ends as "mail/x.nsf". A "%5C" that was literally in the path
        // is not touched, because its '%' was encoded and it reads "%255C" by now.
        for (size_t at; (at = path.find("%5C")) != std::string::npos;) path.replace(at, 3, "/");
        s.image_style = "background-image: url(/" + path + "/" + url + ");";
        s.image_attribute = " background=\"/" + path + "/" + url + "\"";
        if (debug_level > 2) {
            AddInLogMessageText("background_image_str is '%s'", 0, s.image_style.c_str());
            AddInLogMessageText("background_image_str2 is '%s'", 0, s.image_attribute.c_str());
        }
    } else if (ctx->mime_output) {
        s.image_style = "background-image: url(cid:" + url + ");";
        s.image_attribute = " background=\"cid:" + url + "\"";
    } else if (ctx->image_handling != 2 && ctx->attachment_handling == 1 && NoteHoldingFile(ctx, stored)) {
        /* A page the server hands out names the picture where the server
         * serves the note's files, as its attachment links do (a mail's
         * picture is kept as the note's file; a bare name would resolve
         * below the page's own address, where nothing answers). */
        std::string file;
        AppendUrlAttribute(file, DatabaseWebBase(ctx) + "/0/" + AttachmentNoteUnid(ctx) + "/$FILE/", false,
                           SessionLMBCS(ctx->session));
        // The file is linked by its stored name, not by the one with replaced separators, because
        // that is the name the note has it under. The name is converted out of LMBCS before its
        // bytes are encoded.
        file += PercentEncoded(TextFromLMBCS(stored));
        s.image_style = "background-image: url(" + file + ");";
        s.image_attribute = " background=\"" + file + "\"";
    } else if (ctx->image_url_directory && *ctx->image_url_directory) {
        s.image_style = std::string("background-image: url(") + ctx->image_url_directory + "/" + url + ");";
        s.image_attribute = std::string(" background=\"") + ctx->image_url_directory + "/" + url + "\"";
    } else {
        s.image_style = "background-image: url(" + url + ");";
        s.image_attribute = " background=\"" + url + "\"";
    }
    record_storage* after = res->next;
    // Only the record directly after the resource is taken as its background data. Without one the
    // image is tiled in both directions.
    if (after && Sig(after) == SIG_CD_CELLBACKGROUNDDATA) {
        const BYTE mode = RecordBytes(after).U8Or(4, 0);
        // Mode 2 repeats downwards, 3 across, 4 and 5 both ways, and other values show the image
        // once. Mode 6 is also centred and mode 5 stretched to the cell. A record too short to
        // hold a mode reads as 0: shown once, at the top left.
        s.image_style += mode == 4 || mode == 5 ? "background-repeat:repeat;"
                         : mode == 2           ? "background-repeat:repeat-y;"
                         : mode == 3           ? "background-repeat:repeat-x;"
                                               : "background-repeat:no-repeat;";
        s.image_style += mode == 6 ? "background-position:center;" : "background-position:left top;";
        if (mode == 5) s.image_style += "background-size:100% 100%;";
    } else {
        s.image_style += "background-repeat:repeat;";
    }
}

void Width(xml_properties_info* ctx, table_call& call, record_storage* cell, cell_state& s) {
    const WORD level = Level(ctx);
    render_table_levels& t = ctx->loop.tables;
    const table_cell_fields& c = s.c;
    s.pixels = Pixels((WORD)(c.right - c.left));
    WORD left = TableCellSide(c, 0x000F), v = 0;
    // When the neighbouring cell's border does not match, the width returned in v replaces the
    // cell's own. Borders settles the left side by the same call, so the width and the drawn
    // border agree.
    if (!AdjacentTableCellMatches(ctx, cell, 0x000F, left, &v, 1)) left = v;
    // The pixel count is unsigned, so a border as wide as the cell or wider is not subtracted; the
    // difference would wrap to a huge number.
    if (left < s.pixels) s.pixels -= left;
    s.percent = 0;
    // A cell 2880 wide in a table of 14400 gets 20 percent. If the table's width is not known, the
    // cell's width_word is measured against 28800 instead, so 7200 gives 25 percent.
    if (t.fit_window[level] && t.width[level])
        s.percent = (float)(c.right - c.left) * 100.0f / t.width[level];
    else if (t.fit_window[level] && c.width_word)
        s.percent = (float)c.width_word * 100.0f / 28800.0f;
    call.width_known = c.column_span < 2;
    // The column number of a spanning cell is that of its last column, and its width is the sum of
    // the widths noted for the columns it covers. The bound on the column comes first because it
    // guards the array index.
    if (c.column_span >= 2 && c.column < RENDER_TABLE_COLUMNS && t.columns[level][c.column]) {
        record_storage *pre = nullptr, *begin = nullptr;
        TableRecordsOfCell(cell, &pre, &begin);
        const bool percent = (begin && (RecordBytes(begin).U16Or(12, 0) & 0x1)) ||
                             (ctx->loop.pretable_record && (RecordBytes(ctx->loop.pretable_record).U32Or(4, 0) & 1));
        // The width worked out above is dropped, or the sum would be added on top of it.
        s.pixels = 0;
        s.percent = 0;
        // Column 3 with a span of 3 covers columns 1 to 3. A span reaching further left than the
        // table starts gives negative indexes, which are skipped.
        for (int i = c.column + 1 - c.column_span; i <= c.column; i++) {
            if (i < 0) continue;
            const WORD w = t.columns[level][i];
            if (percent && t.width[level])
                s.percent += (float)w * 100.0f / t.width[level];
            else
                s.pixels += Pixels(w); /* percentages of no width: pixels */
        }
        // If the columns add up to nothing, the width stays open and ScanContent may take it from
        // a paragraph definition.
        call.width_known = s.pixels > 0 || s.percent > 0;
    }
}

/* Content scan: the cell IDNAME's attributes, and a width from the paragraph. */
void ScanContent(xml_properties_info* ctx, table_call& call, record_storage* cell, cell_state& s) {
    ForCellContent(cell, [&](record_storage* r, int depth) {
        if (depth) return true;
        if (Sig(r) == SIG_CD_CELL_IDNAME) {
            bool given = false;
            // An id written from the record sets s.id, so that none of the generated ids follows
            // it; an element may have only one.
            if (WriteIdNameAttributes(ctx, r, call.style, &given)) s.id = true;
            // The scan ends at this record, so a paragraph definition standing after it is not
            // read.
            return false;
        }
        // Only the first definition counts, and only while the width is open. As this is the one
        // place that sets the justification, a cell whose width was already known gets no
        // alignment from its paragraph.
        if (!call.width_known && Sig(r) == SIG_CD_PABDEFINITION) {
            WidthFromDefinition(ctx, r, s, cell);
            call.width_known = true;
        }
        return true;
    });
}

void Borders(xml_properties_info* ctx, table_call& call, record_storage* cell, cell_state& s) {
    const WORD level = Level(ctx);
    render_table_levels& t = ctx->loop.tables;
    record_storage *pre = nullptr, *begin = nullptr;
    TableRecordsOfCell(cell, &pre, &begin);
    const WORD tflags = begin ? RecordBytes(begin).U16Or(12, 0) : 0;
    // An empty view stands in for a missing pre-table record. Its reads give their defaults, so
    // the tests below need no null check.
    const ByteView p = pre ? RecordBytes(pre) : ByteView(nullptr, 0);
    const bool inner = p.U16Or(36, 0) & 0x1;
    const bool raised = (tflags & 0x000C) || inner;
    // If both bits are set, ridge wins over groove; a table raised only through its inner border
    // bit gets solid lines.
    const char* word = (tflags & 0x0008) ? "ridge" : (tflags & 0x0004) ? "groove" : "solid";
    char colour[16] = "black";
    if (inner) {
        colour[0] = '#';
        // The calls run from the inside out, each starting where the one before ended, so bytes
        // 38, 39 and 40 are written in that order: 0x12, 0x34, 0x56 give "#123456".
        HexDigits(p.U8Or(40, 0), 2, HexDigits(p.U8Or(39, 0), 2, HexDigits(p.U8Or(38, 0), 2, colour + 1)));
    }
    // Used below for raised cells only. TableCellElement adds the padding of the others by the
    // same test, so it is not written twice.
    std::string padding;
    if (t.h_spacing[level] || t.v_spacing[level]) {
        padding = PaddingText(t.v_spacing[level], t.h_spacing[level]);
    }
    const bool cssBorders = ctx->render_flags_1 & 0x4000, sparse = ctx->render_flags_4 & 0x1;
    const bool tabbed = ctx->loop.table_tabbed[level];
    const table_cell_fields& c = s.c;
    WORD side[4] = {TableCellSide(c, 0x000F), TableCellSide(c, 0x00F0), TableCellSide(c, 0x0F00),
                    TableCellSide(c, 0xF000)};
    WORD v = 0;
    if (!AdjacentTableCellMatches(ctx, cell, 0x000F, side[0], &v, 1)) side[0] = v;
    // This form may write a class attribute of its own, so it is not used when the cell's
    // attributes already bring one.
    if (t.border_mode[level] == 0xFFFF && !tabbed && cssBorders && !sparse && !t.borderless[level] &&
        !HasKey(call.cell_attributes, "class=")) {
        // The bottom side is compared with its neighbour only for a cell of one column; a spanning
        // cell keeps its own width there.
        if (c.column_span == 1 && !AdjacentTableCellMatches(ctx, cell, 0xF000, side[3], &v, 1)) side[3] = v;
        const WORD left = side[0], right = side[1], top = side[2], bottom = side[3];
        if (raised) {
            s.image_used = true;
            std::string b = s.image_style + padding;
            char text[96];
            // Four equal sides fit one shorthand such as "border: 1px solid black; "; otherwise
            // each side gets its own declaration, "none" where its width is 0.
            if (left == right && left == top && left == bottom) {
                if (left)
                    snprintf(text, sizeof text, "border: %dpx %s %s; ", left, word, colour);
                else
                    snprintf(text, sizeof text, "border: none; ");
                b += text;
            } else {
                const char* names[4] = {"top", "left", "right", "bottom"};
                const WORD vals[4] = {top, left, right, bottom};
                for (int i = 0; i < 4; i++) {
                    if (vals[i])
                        snprintf(text, sizeof text, "border-%s: %dpx %s %s; ", names[i], vals[i], word, colour);
                    else
                        snprintf(text, sizeof text, "border-%s: none; ", names[i]);
                    b += text;
                }
            }
            if (!b.empty() && b.back() == ' ') b.pop_back();
            call.style += b;
        } else {
            // The class name lists the widths as top, right, bottom, left: 1, 0, 1 and 2 give
            // "brdr1012". The image is not written on this path, so image_used stays false and the
            // caller adds it.
            PageAppendAll(ctx, " class='brdr", (int)top, (int)right, (int)bottom, (int)left, "'");
        }
        return;
    }
    // From here on the left side's width stands for all four sides. Border modes other than 0 and
    // 1 get no border text here unless the table is tabbed.
    if (t.border_mode[level] == 0 || t.border_mode[level] == 1 || tabbed) {
        if (raised) {
            s.image_used = true;
            PageAppend(ctx, s.image_attribute.c_str());
            call.style += s.image_style + padding;
            if (side[0] && tabbed)
                call.style += (ctx->css3_features & 0x1)
                                  ? "border:2px groove rgba(0,0,0,0.8);border-left:2px groove "
                                    "rgba(240,240,240,0.6);border-top:2px groove rgba(240,240,240,0.6);"
                                  : "border:2px groove black;";
            else if (side[0])
                call.style += "border:" + std::to_string(side[0]) + "px " + word + " " + colour + ";";
            else
                call.style += "border:none;";
        } else if (Flag1(ctx, RF1_STANDARD_FONT_TAGS)) {
            /* A cell has no border attribute (only its table has): the font-tag
             * form states the border in the cell's style too. */
            call.style += side[0] ? "border:" + std::to_string(side[0]) + "px solid black;" : "border:none;";
        } else if (side[0]) {
            s.image_used = true;
            call.style += s.image_style + "border:" + std::to_string(side[0]) + "px solid black;";
        } else {
            call.style += "border:none;";
        }
    }
}

}  // namespace

// Attributes go straight to the page between "<td" or "<th" and the closing ">", while style
// declarations gather in call.style, because they must end up in a single style attribute. Nothing
// but attributes may therefore be written to the page in between. current_record must be the
// cell's record and is moved to the one after it. *status is set only on failure, so the caller
// has to clear it first.
table_next TableCellElement(xml_properties_info* ctx, table_call& call, STATUS* status) {
    record_storage* cell = ctx->current_record;
    if (!cell) {
        *status = kBadArgument;
        return kTableLeave;
    }
    const WORD level = Level(ctx);
    render_table_levels& t = ctx->loop.tables;
    cell_state s;
    s.c = ReadTableCell(cell);
    call.header_flag = false;
    // The call structure lives on from cell to cell; without these resets a cell would take over
    // the attributes or header state of the one before.
    call.cell_attributes.clear();
    /* The header font is tested on the cell's own text. */
    const bool fontFilter = ctx->auto_th_font;
    call.have_noted_font = false;
    bool idnameSeen = false;
    ForCellContent(cell, [&](record_storage* r, int depth) {
        if (depth) return true;
        if (fontFilter && IsTextSig(Sig(r))) NoteTextFont(call, r);
        if (Sig(r) != SIG_CD_CELL_IDNAME || idnameSeen) return true;
        idnameSeen = true;
        std::string extra = IdNameExtra(r);
        std::string v;
        // With a font filter in force the record's own header wish is ignored, since the font
        // decides further down. The keys are taken out either way, so that they do not reach the
        // tag as attributes.
        if (TakeKey(extra, "RavikTH=", &v) && !fontFilter) call.header_flag = strcasecmp(v.c_str(), "Yes") == 0;
        for (const char* rowKey : {"RavikTHEAD=", "RavikTFOOT=", "RavikTBODY="}) TakeKey(extra, rowKey, nullptr);
        TrimTrailingBlanks(extra);
        call.cell_attributes = extra;
        // Without a font filter nothing more is needed from the cell. With one the scan must go
        // on, because the text whose font is tested may come after this record.
        return fontFilter;
    });
    if (fontFilter)
        call.header_flag = call.have_noted_font &&
                           FontNotFiltered(call.noted_font, &ctx->table_font_filter[0], &ctx->table_font_filter_apply[0]);
    // Closes the previous cell of the row if it is still open. The search stops at "</tr>", so the
    // cell of an enclosing table, which lies beyond this row's tag, is left alone.
    if (TagOnXMLStackBefore(ctx, "</td>", "</tr>", nullptr, nullptr))
        PopXMLStack(ctx, "</td>", 1, 1, 0, 0, 0);
    else if (TagOnXMLStackBefore(ctx, "</th>", "</tr>", nullptr, nullptr))
        PopXMLStack(ctx, "</th>", 1, 1, 0, 0, 0);
    call.style.clear();
    t.break_after = 0;

    const DWORD bits = CellIsHeader(cell->next);
    // A zero result leaves the earlier bits in place, and the scope chosen below is then read from
    // them.
    if (bits) call.header_bits = bits;
    const table_cell_fields rowCell = ReadTableCell(call.row_start ? call.row_start : cell);
    const BYTE mode = t.data_mode[level];
    s.header = call.header_flag || bits || ((mode == 1 || mode == 2) && rowCell.row == 0) ||
               ((mode == 3 || mode == 4) && rowCell.column == 0);
    if (s.header) {
        PageAppend(ctx, "<th");
        if (call.header_bits & 0x2)
            PageAppend(ctx, " scope=\"row\"");
        else if (call.header_bits & 0x1)
            PageAppend(ctx, " scope=\"col\"");
    } else {
        PageAppend(ctx, "<td");
    }
    t.cell_still_empty[level] = 1;
    // Width has to run before ScanContent, which reads a paragraph's width only when this call
    // left width_known false.
    Width(ctx, call, cell, s);
    ScanContent(ctx, call, cell, s);
    BYTE& idBorders = ctx->loop.id_borders;
    // The environment is asked once and the answer kept in the loop's state: 0 is not asked yet, 1
    // is off, 2 is on.
    if (!idBorders) idBorders = OSGetEnvironmentLong("KorbaneEnableIDBorder") > 0 ? 2 : 1;
    if (idBorders == 2 && !s.id) {
        /* Cells of the same borders share the border's name; the cell's
         * table, row and column make each id the page's only one. */
        if (s.c.flags & 0x02)
            PageAppendAll(ctx, " id='VQtd4b", (unsigned)s.c.border_word);
        else
            PageAppendAll(ctx, " id='VQtdb", (unsigned)s.c.border);
        // Row and column count from 1 in the id: the first row's second cell in table 2, with
        // border 17, gets "VQtdb17_tbl2_r1_c2".
        PageAppendAll(ctx, "_tbl", (int)t.number[level], "_r", (int)s.c.row + 1, "_c", (int)s.c.column + 1, "'");
        s.id = true;
    }
    call.style += (s.c.flags & 0x80) ? "vertical-align:bottom;"
                  : (s.c.flags & 0x20) ? "vertical-align:middle;"
                                       : "vertical-align:top;";
    const bool sparse = ctx->render_flags_4 & 0x1;
    // A width among the cell's own attributes wins, as the tag may not carry the attribute twice.
    // Sparse output leaves the width out unless bit 0x2000 asks for it.
    if (!HasKey(call.cell_attributes, "width=") && (!sparse || (ctx->render_flags_4 & 0x2000))) {
        const bool epub = ctx->render_flags_5 & 0x200;
        if (t.fit_window[level] && s.percent > 0) {
            char digits[OUTBUF_NUMBER_SIZE];
            WholePercent(s.percent, digits);
            if (epub)
                call.style.append("width:").append(digits).append("%;");
            else
                PageAppendAll(ctx, " width='", digits, "%'");
        } else if (epub) {
            call.style += "width:" + std::to_string(s.pixels) + "px;";
        } else {
            PageAppendAll(ctx, " width='", (unsigned)s.pixels, "'");
        }
    }
    const int row = s.c.row, column = s.c.column;
    // Modes 1 and 4 tie data cells to their headers by id: in mode 1 the third cell of row 0 gets
    // id 'c3', and the cells below it name that in headers. Modes 2 and 3 put a scope on the
    // header cells instead.
    switch (mode) {
    case 1:
        if (row == 0 && !s.id) {
            PageAppendAll(ctx, " id='c", column + 1, "'");
            s.id = true;
        } else if (row != 0 && !HasKey(call.cell_attributes, "headers=")) {
            PageAppendAll(ctx, " headers='c", column + 1, "'");
        }
        break;
    case 2:
        if (row == 0 && !HasKey(call.cell_attributes, "scope=")) PageAppend(ctx, " scope='col'");
        break;
    case 3:
        if (column == 0 && !HasKey(call.cell_attributes, "scope=")) PageAppend(ctx, " scope='row'");
        break;
    case 4:
        if (column == 0 && !s.id) {
            PageAppendAll(ctx, " id='r", row + 1, "'");
            s.id = true;
        } else if (column != 0 && !HasKey(call.cell_attributes, "headers=")) {
            PageAppendAll(ctx, " headers='r", row + 1, "'");
        }
        break;
    default:
        break;
    }
    if (!s.id && (ctx->render_flags_4 & 0x8)) {
        // The nesting level is part of the id only below the outermost table: "tbl3_r1_c2" at
        // level 1, "n2tbl3_r1_c2" at level 2.
        if (level == 1)
            PageAppendAll(ctx, " id='tbl", (int)t.number[level], "_r", row + 1, "_c", column + 1, "'");
        else
            PageAppendAll(ctx, " id='n", (int)level, "tbl", (int)t.number[level], "_r", row + 1, "_c", column + 1, "'");
    }
    // The image must be known before Borders runs, which in some of its cases puts the image's
    // style ahead of the border's.
    BackgroundImage(ctx, cell, s);
    Borders(ctx, call, cell, s);
    if (!s.image_used) call.style += s.image_style; /* the image in the other border cases too */
    if (!HasKey(call.cell_attributes, "align=") && !sparse && !Flag1(ctx, RF1_FORCE_PARAGRAPHS)) {
        // A justification of 0 or above 3 writes nothing and leaves the cell to the default
        // alignment.
        const char* align = s.justify == 1 ? "right" : s.justify == 2 ? "justify" : s.justify == 3 ? "center" : nullptr;
        if (align && (ctx->render_flags_5 & 0x200))
            call.style += std::string("text-align:") + align + ";"; /* a book aligns by style text */
        else if (align)
            PageAppendAll(ctx, " align='", align, "'");
    }
    if (!HasKey(call.cell_attributes, "bgcolor=") && !sparse) WriteTableCellColour(ctx, call, cell, true);
    // Written only where a cell's flags differ from those noted for the row's first cell; column 0
    // is that reference and never gets it.
    if (column != 0 && s.c.flags != t.row_first_flags[level] && !HasKey(call.cell_attributes, "valign=") && !sparse)
    {
        const char* valign = (s.c.flags & 0x80) ? "bottom" : (s.c.flags & 0x20) ? "middle" : "top";
        if (ctx->render_flags_5 & 0x200)
            call.style += std::string("vertical-align:") + valign + ";";
        else
            PageAppendAll(ctx, " valign='", valign, "'");
    }
    if (s.c.column_span > 1) PageAppendAll(ctx, " colspan='", (int)s.c.column_span, "'");
    if (s.c.row_span > 1) {
        PageAppendAll(ctx, " rowspan='", (int)s.c.row_span, "'");
        ctx->loop.cell_resume_flag[level] = 1;
    }
    record_storage *pre = nullptr, *begin = nullptr;
    TableRecordsOfCell(cell, &pre, &begin);
    const WORD tflags = begin ? RecordBytes(begin).U16Or(12, 0) : 0;
    const bool raised = (tflags & 0x000C) || (pre && (RecordBytes(pre).U16Or(36, 0) & 0x1));
    if (!raised && (t.h_spacing[level] || t.v_spacing[level])) {
        call.style += PaddingText(t.v_spacing[level], t.h_spacing[level]);
    }
    const WORD height = pre ? RecordBytes(pre).U16Or(22, 0) : 0;
    // The cell is given 95 percent of the stored height: 1000 goes to Pixels as 950. The unsigned
    // factor keeps the product exact even for the largest 16-bit height.
    if (height) call.style += "height:" + std::to_string((WORD)Pixels(height * 95u / 100u)) + "px;";
    if (!call.cell_attributes.empty()) PageAppendAll(ctx, " ", PageTextOfUtf8(ctx, call.cell_attributes));
    if (!call.style.empty()) {
        std::string text = PageTextOfUtf8(ctx, call.style);
        // The style stands in double quotes, so quotes inside it must be escaped. Both loops end
        // because neither replacement contains the character searched for. The configured opening
        // and closing texts are added afterwards and go out as they are.
        for (size_t at; (at = text.find('"')) != std::string::npos;) text.replace(at, 1, "&quot;");
        for (size_t at; (at = text.find('<')) != std::string::npos;) text.replace(at, 1, "&lt;");
        PageAppendAll(ctx, " style=\"", ctx->inline_style_open ? ctx->inline_style_open : "", text,
                      ctx->inline_style_close ? ctx->inline_style_close : "", "\"");
        call.style.clear();
    }
    PageAppend(ctx, ">");
    // The end tag pushed must match the start tag written above; the next cell looks for exactly
    // this text when it closes the one before.
    PushXMLStack(ctx, s.header ? "</th>" : "</td>");
    call.cell_attributes.clear();
    ctx->current_record = cell->next;
    // The page writes above are not checked one by one; a page filled up to its terminator is
    // noticed here. With a capacity of 1000 a length of 999 counts as full. The return value stays
    // the same, so the caller must look at *status.
    if (PageLength(ctx) + 1 >= PageCapacity(ctx)) *status = kNoMemory;
    return kTableGoOn;
}
