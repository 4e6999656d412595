/* The table builder. Records are assembled in a pool work buffer (or, for
 * the variable-length ones, in a local vector) and handed one at a time to
 * the record sink, which keeps paragraph ids and table depth. */
#include "records/tables.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/status.h"
#include "records/chunkproc.h"
#include "records/builders.h"
#include "session/colours.h"
#include "records/images.h"
#include "records/recprops.h"
#include "records/records_internal.h"
#include "session/pool.h"
#include "session/props.h"
#include "session/session.h"


namespace {

/* What one table build reads and writes, gathered from the engine state, the
 * item and the session once. */
struct table_build {
    // Besides supplying settings, this takes results back: WriteHide stores changed_pabid and
    // hide_written here.
    chunkproc_info* info;
    LSXLsiSession* session;
    // Points at info->generation, so the table depth and paragraph ids seen through it move as
    // records pass through the sink.
    cd_generation_context* context;
    // Null means a plain table: the pre-table part is then skipped, and an adjustable table gets
    // an extra flag in its begin record.
    const char* properties;
    int table_level;
    const BYTE* paragraph_template;
    BYTE* text_template; /* the item's own: cell fonts change it */
    // The item's loaded body, walked just to find the paragraph ids already in use; may be null.
    body_context* chain;
    const table_layout* layout;
    const BYTE* hide_formula; /* null: no hide-when records */
    WORD hide_formula_length;
};

/* Host sizes of the table begin and cell records. */
constexpr DWORD kTableBeginSize = 14;
// This size and the one above are written into the single length byte that follows the signature
// byte, so neither may grow past what a byte-length record can hold.
constexpr DWORD kTableCellSize = 18;

// Tests for presence alone; the value that was looked up is thrown away.
bool Has(const char* props, const char* key) {
    std::string v;
    return PropertyText(props, key, &v);
}
// Converts inches to twips at 1440 to the inch, dropping the fraction: "1.5" gives 2160. The
// negated comparison sends zero, negative numbers, NaN and text that is no number to 0, and about
// 45.5 inches and up stays at 65535.
WORD Twips(const std::string& inches) {
    double v = std::atof(inches.c_str()) * 1440.0;
    if (!(v > 0)) return 0;
    return v >= 65535.0 ? (WORD)65535 : (WORD)v;
}
// Saturates instead of wrapping, so an edge at 70000 is stored as 65535 and not as 4464.
WORD Clamp16(DWORD v) { return v > 0xFFFF ? (WORD)0xFFFF : (WORD)v; }

// Callers zero and refill the same work buffer straight after this returns, so a record handed
// over here must not be needed by its address afterwards.
STATUS Put(const BYTE* record, WORD signature, DWORD length, cd_generation_context* c) {
    return CopyCDUpdated(record, signature, length, c);
}

/* The work buffer from the session pool, released on every way out. */
class WorkBuffer {
public:
    // The allocation can fail, which the constructor cannot report; get() has to be tested for
    // null before Zeroed is used.
    explicit WorkBuffer(LSXLsiSession* s)
        : session_(s), data_((BYTE*)OrvekAllocatePtr(s, __LINE__, "tables.cpp", TABLE_WORK_BUFFER, 1)) {}
    ~WorkBuffer() { Release(); }
    // May be called before the object goes out of scope. Clearing the pointer keeps the destructor
    // from freeing the block a second time; after this call Zeroed has no buffer to work on.
    void Release() {
        if (data_) OrvekDeallocatePtr(session_, __LINE__, "tables.cpp", data_);
        data_ = nullptr;
    }
    BYTE* get() const { return data_; }
    // Returns the same block every time, so a new record overwrites the one before it. Only the
    // first n bytes are cleared: n must cover the whole record and may not exceed
    // TABLE_WORK_BUFFER.
    BYTE* Zeroed(size_t n) const {
        std::memset(data_, 0, n);
        return data_;
    }

private:
    LSXLsiSession* session_;
    BYTE* data_;
};

/* CDPABHIDE for a PABID: header, PABID, eight zero bytes, the formula; even length. */
STATUS WriteHide(table_build* b, WORD pabid) {
    // Having no formula counts as success, so callers can call this after a definition without
    // testing first.
    if (!b->hide_formula || !b->hide_formula_length || !b->session->internal->table.hide_formula) return kOK;
    // The fixed part is 14 bytes. A 21-byte formula makes 35, rounded up to 36, and the added byte
    // is zero because the vector starts out zeroed.
    DWORD length = 14u + b->hide_formula_length;
    length += length & 1;
    std::vector<BYTE> r(length, 0);
    PutU16(r.data(), r.size(), 0, SIG_CD_PABHIDE);
    PutU16(r.data(), r.size(), 2, (WORD)length);
    PutU16(r.data(), r.size(), 4, pabid);
    std::memcpy(r.data() + 14, b->hide_formula, b->hide_formula_length);
    STATUS status = Put(r.data(), SIG_CD_PABHIDE, length, b->context);
    // Set only after the sink accepted the record, so changed_pabid ends up as the last paragraph
    // id that really received a hide-when record.
    if (status == 0) {
        b->info->changed_pabid = pabid;
        b->info->hide_written = 1;
    }
    return status;
}
// Must stay the same test as the one opening WriteHide: callers use it to set flag 0x0800 in a
// paragraph definition, and that flag belongs with the CDPABHIDE written right after it.
bool HideWanted(const table_build* b) {
    return b->hide_formula && b->hide_formula_length && b->session->internal->table.hide_formula;
}

/* The compiled hide-when formula the session's message buffer holds (a u16
 * length, then the formula) while hide-when records are written. */
void TakeHideFormula(table_build* b) {
    if (!b->session->internal->table.hide_formula) return;
    WORD length = LoadU16(b->session->message_buffer);
    // The length prefix takes two bytes of the buffer, so a formula claiming more than the rest is
    // ignored, as is an empty one; the table is then built without hide-when records.
    if (length == 0 || length > SESSION_MESSAGE_SIZE - 2) return;
    // A pointer into the message buffer, not a copy: the buffer has to keep the formula until the
    // last WriteHide of the table.
    b->hide_formula = reinterpret_cast<const BYTE*>(b->session->message_buffer + 2);
    b->hide_formula_length = length;
}

// Built on the stack rather than in the work buffer, so a record still held there survives the
// call. The paragraph id sits in bytes 2 and 3.
STATUS WriteReference(cd_generation_context* c, WORD pabid) {
    BYTE r[4];
    std::memcpy(r, c->pabref_template, 4);
    r[0] = (BYTE)SIG_CD_PABREFERENCE;
    r[1] = 4;
    PutU16(r, sizeof r, 2, pabid);
    return Put(r, SIG_CD_PABREFERENCE, 4, c);
}

/* "CellBorder=" (top, bottom, left, right): a digit is itself, S 1, D 2, N 0,
 * anything else repeats the position before it. */
void ParseCellBorder(const std::string& text, BYTE* border, WORD* v42) {
    // The record byte packs two bits per side and the companion word four, both in the same side
    // order. "SDN" gives top 1, bottom 2, left 0, and right repeats left: border 0x90, word
    // 0x2100.
    static const int borderShift[4] = {4, 6, 0, 2}; /* top, bottom, left, right */
    static const int v42Shift[4] = {8, 12, 0, 4};
    // With no first character there is nothing to repeat, so an empty string turns all four sides
    // off.
    int previous = 0;
    *border = 0;
    *v42 = 0;
    for (size_t i = 0; i < 4; ++i) {
        int v = previous;
        if (i < text.size()) {
            char ch = text[i];
            if (ch >= '0' && ch <= '9')
                v = ch - '0';
            else if (ch == 'S' || ch == 's')
                v = 1;
            else if (ch == 'D' || ch == 'd')
                v = 2;
            else if (ch == 'N' || ch == 'n')
                v = 0;
        }
        previous = v;
        // Two bits have room for none, single and double only. A digit from 3 to 9 therefore
        // becomes 1 in the byte while the word keeps it: "5" yields 0x55 and 0x5555.
        int side = v == 0 ? 0 : v == 2 ? 2 : 1;
        *border |= (BYTE)(side << borderShift[i]);
        *v42 |= (WORD)(v << v42Shift[i]);
    }
}

// Shared by the table and cell name records, which differ in signature and property prefix. A
// false result from the property step means there is nothing to write, not an error.
STATUS WriteIdName(table_build* b, WORD signature, const char* prefix, const char* props) {
    std::vector<BYTE> r(IDNAME_FIXED_SIZE + 6u * PROPERTY_MAX_VALUE + 2, 0);
    // One byte less than the buffer's size is offered, which leaves room for the padding byte
    // added below.
    if (!ApplyPropertiesToIDNAMERecord(b->session, r.data(), (DWORD)r.size() - 1, nullptr, prefix, props,
                                       nullptr))
        return kOK;
    // The length is taken from the record itself, where the property step left it, then made even
    // and written back together with the caller's signature.
    WORD length = ByteView(r.data(), r.size()).U16Or(2, 0);
    if (length & 1) r[length++] = 0;
    PutU16(r.data(), r.size(), 0, signature);
    PutU16(r.data(), r.size(), 2, length);
    return Put(r.data(), signature, length, b->context);
}

/* Border image reference: named image element, with server, file path,
 * replica ID and image name. */
STATUS WriteBorderImage(table_build* b, const char* props, const std::string& image) {
    std::string server, path, replica;
    PropertyText(props, "BorderServer=", &server);
    // A path that is present but empty counts as no path, and the flag value 0x0C is left out.
    bool hasPath = PropertyText(props, "BorderFilePath=", &path) && !path.empty();
    DWORD words[2] = {0, 0};
    if (PropertyText(props, "BorderReplica=", &replica)) ReplicaWords(replica, &words[0], &words[1]);
    // Tested before anything is built, because the sink refuses records above SINK_RECORD_MAX. The
    // three strings together may hold 65,369 bytes at most.
    if (36 + server.size() + path.size() + image.size() > SINK_RECORD_MAX - 1) return kBadArgument;
    std::vector<BYTE> r =
        NamedResource(SIG_CD_BORDER_IMAGE_REF, hasPath ? 0x0C : 0, CDRESOURCE_TYPE_NAMEDELEMENT,
                      CDRESOURCE_CLASS_IMAGE, server, path, words, image);
    return Put(r.data(), SIG_CD_BORDER_IMAGE_REF, (DWORD)r.size(), b->context);
}

/* Steps of the pre-table part; L may change. */
STATUS WritePreTable(table_build* b, WORD columns, WORD rows, const WorkBuffer& work, WORD* left) {
    cd_generation_context* c = b->context;
    const char* props = b->properties;
    STATUS status = kOK;
    // The begin/end bracket is needed only when extension records follow CDPRETABLEBEGIN, so this
    // list has to name every property that leads to one below. With TableWidth alone, the
    // pre-table record is written without a bracket.
    bool bracket = Has(props, "BorderColor=") || Has(props, "BorderStyle=") || Has(props, "BorderEffects=") ||
                   Has(props, "TableName=") || Has(props, "TabIndent=") || Has(props, "TabFont=") ||
                   Has(props, "TabsEqual=") || stristr(props, "BorderThickness") ||
                   stristr(props, "TableHTML");
    if (bracket && (status = GenerateCDBegin(SIG_CD_PRETABLEBEGIN, 1, c)) != 0) return status;

    BYTE* r = work.Zeroed(TABLE_WORK_BUFFER);
    PutU16(r, TABLE_WORK_BUFFER, 0, SIG_CD_PRETABLEBEGIN);
    PutU16(r, TABLE_WORK_BUFFER, 2, PRETABLE_FIXED_SIZE);
    // Each count gets one byte, which is why GenerateTable refuses more than 255 rows or columns.
    r[8] = (BYTE)rows;
    r[9] = (BYTE)columns;
    // One bit per fixed-width column, 32 to a word: column 35 sets bit 3 of the second word. Two
    // words cover 64 columns, so TABLE_COLUMN_SLOTS may not go beyond that.
    DWORD sizing[2] = {0, 0};
    if (b->layout)
        for (WORD col = 0; col < columns && col < TABLE_COLUMN_SLOTS; ++col)
            if (b->layout->table_column_fixed[col]) sizing[col / 32] |= 1u << (col % 32);
    PutU32(r, TABLE_WORK_BUFFER, 12, sizing[0]);
    PutU32(r, TABLE_WORK_BUFFER, 16, sizing[1]);
    // Runs after the defaults so that properties can replace them. The length given to the sink is
    // then read back from the record instead of being assumed to be the fixed size.
    ApplyPropertiesToTableRecord(b->session, b->info, SIG_CD_PRETABLEBEGIN, r, TABLE_WORK_BUFFER, props, 1);
    if ((status = Put(r, SIG_CD_PRETABLEBEGIN, ByteView(r, TABLE_WORK_BUFFER).U16Or(2, 0), c)) != 0)
        return status;
    std::string v;
    if (PropertyText(props, "TableMarginLeft=", &v)) *left = Twips(v);
    // Tested after TableMarginLeft so that fitting to the window wins: the left edge becomes 1080
    // twips, or 0.75 inch. The caller uses the changed value for the table begin and all cell
    // edges.
    if (PropertyText(props, "TableWidth=", &v) && strcasecmp(v.c_str(), "FIT_TO_WINDOW") == 0) *left = 1080;

    if (Has(props, "TabIndent=") || Has(props, "TabFont=") || Has(props, "TabsEqual=")) {
        r = work.Zeroed(TABLEDATAEXT_SIZE);
        PutU16(r, TABLEDATAEXT_SIZE, 0, SIG_CD_TABLEDATAEXTENSION);
        PutU16(r, TABLEDATAEXT_SIZE, 2, TABLEDATAEXT_SIZE);
        PutU16(r, TABLEDATAEXT_SIZE, 40, 14);
        PutU32(r, TABLEDATAEXT_SIZE, 48, FONTID_MAKE(FONT_FACE_SWISS, 0, 0, 10));
        if ((status = ApplyPropertiesToTableRecord(b->session, b->info, SIG_CD_TABLEDATAEXTENSION, r,
                                                   TABLEDATAEXT_SIZE, props, 1)) != 0)
            return status;
        if ((status = Put(r, SIG_CD_TABLEDATAEXTENSION, TABLEDATAEXT_SIZE, c)) != 0) return status;
    }
    // Every property that asks for a border or name record also sets bracket, so nothing remains
    // to be written here.
    if (!bracket) return kOK;

    if (Has(props, "BorderColor=") || Has(props, "BorderStyle=") || Has(props, "BorderEffects=") ||
        stristr(props, "BorderThickness")) {
        r = work.Zeroed(BORDERINFO_SIZE);
        PutU16(r, BORDERINFO_SIZE, 0, SIG_CD_BORDERINFO);
        PutU16(r, BORDERINFO_SIZE, 2, BORDERINFO_SIZE);
        PutU16(r, BORDERINFO_SIZE, 26, 12);
        for (size_t at = 10; at <= 16; at += 2) PutU16(r, BORDERINFO_SIZE, at, 1);
        ApplyPropertiesToBorderRecord(b->session, SIG_CD_BORDERINFO, r, props, 1);
        // Read after the properties were applied; only style 10 leads to a border image record,
        // and then only if BorderImage is given.
        WORD style = ByteView(r, BORDERINFO_SIZE).U16Or(8, 0);
        if ((status = Put(r, SIG_CD_BORDERINFO, BORDERINFO_SIZE, c)) != 0) return status;
        std::string image;
        if (style == 10 && PropertyText(props, "BorderImage=", &image) &&
            (status = WriteBorderImage(b, props, image)) != 0)
            return status;
    }
    if ((stristr(props, "TableHTML") || Has(props, "TableName=")) &&
        (status = WriteIdName(b, SIG_CD_IDNAME, "Table", props)) != 0)
        return status;
    return GenerateCDEnd(SIG_CD_PRETABLEBEGIN, 1, c);
}

/* The content of one cell from its property string. */
STATUS WriteCellContent(table_build* b, WORD column, const char* cell, DWORD fontRgb, WORD fontExtended,
                        DWORD cellRgb, WORD cellColorFlags) {
    cd_generation_context* c = b->context;
    STATUS status = kOK;
    std::string text, v;
    // A string with neither "Text=" nor an equals sign is itself the cell's text: "Total" prints
    // as Total, while "RowHeight=0.5" gives an empty cell with a row height.
    if (!PropertyText(cell, "Text=", &text) && !std::strchr(cell, '=')) text = cell;
    int length = (int)text.size();
    if (length > PROPERTY_MAX_VALUE) length = PROPERTY_MAX_VALUE;
    // A separate font colour needs its own record, so the text and the colour record are enclosed
    // in a text bracket. Zero means no such colour, and the text is written alone.
    if (fontRgb) {
        status = GenerateCDBegin(SIG_CD_TEXT, 0, c);
        status = GenerateCDText(text.data(), length, b->text_template, c);
        status = GenerateCDColorValue((BYTE)SIG_CD_COLOR, fontRgb, fontExtended, c);
        status = GenerateCDEnd(SIG_CD_TEXT, 0, c);
    } else {
        status = GenerateCDText(text.data(), length, b->text_template, c);
    }
    // Settings that belong to a whole row are read from the first column's properties only, so
    // they are written once per row.
    if (column == 0) {
        if (PropertyText(cell, "RowHeight=", &v)) {
            BYTE r[4] = {(BYTE)SIG_CD_TABLEROWHEIGHT, 4, 0, 0};
            PutU16(r, sizeof r, 2, Twips(v));
            status = Put(r, SIG_CD_TABLEROWHEIGHT, 4, c);
        }
        if (PropertyText(cell, "TabLabel=", &v))
            status = GenerateTabLabel(2, v.c_str(), Clamp16((DWORD)v.size()), c);
        if (PropertyText(cell, "RowName=", &v))
            status = GenerateTabLabel(1, v.c_str(), Clamp16((DWORD)v.size()), c);
    }
    if (PropertyText(cell, "BackgroundImage=", &v) && !v.empty())
        status = GenerateResource(CDRESOURCE_TYPE_NAMEDELEMENT, CDRESOURCE_CLASS_IMAGE, v.c_str(), cell, 1,
                                  b->info, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (cellRgb) status = GenerateCDColorValue((BYTE)SIG_CD_TABLECELL_COLOR, cellRgb, cellColorFlags, c);
    if (stristr(cell, "CellHTML")) status = WriteIdName(b, SIG_CD_CELL_IDNAME, "Cell", cell);
    return status;
}

}  // namespace

// Writes the whole table in stream order: a paragraph, an optional margin definition, the
// pre-table part, the begin record, the cells row by row, an optional timer, the end record, then
// a paragraph, reference and empty text that resume normal text. Cell paragraph definitions are
// made in the first row and only referenced in later ones. A failure partway returns at once, and
// records already stored stay in the output.
STATUS GenerateTable(WORD columns, WORD rows, chunkproc_info* info) {
    rtitem_fields* item = ItemFields(info ? info->generation.item : nullptr);
    if (!item || !item->internal || !info->session || !info->session->internal || columns == 0 || rows == 0 ||
        columns > 255 || rows > 255)
        return kBadArgument;
    table_build build{info,
                      info->session,
                      &info->generation,
                      info->text_operand1,
                      info->table_level,
                      info->paragraph_template,
                      item->internal->text_template,
                      item->internal->loaded_body,
                      &info->session->internal->table,
                      nullptr,
                      0};
    TakeHideFormula(&build);
    table_build* b = &build;
    cd_generation_context* c = b->context;
    const char* props = b->properties;
    const table_layout* layout = b->layout;
    // The level from the caller's info, used for the margin-fitting flag, is separate from the
    // depth the context keeps; both are limited to the range of the per-depth arrays.
    int level = b->table_level < 0 ? 0 : b->table_level >= SINK_DEPTHS ? SINK_DEPTHS - 1 : b->table_level;
    // Cleared here so that afterwards they describe this table alone.
    info->changed_pabid = 0;
    info->hide_written = 0;

    STATUS status = Put(b->paragraph_template, SIG_CD_PARAGRAPH, 2, c);
    if (status) return status;
    WorkBuffer work(b->session);
    if (!work.get()) return kNoMemory;

    std::string v;
    WORD left = 1440;
    int depth = c->table_depth < 0 ? 0 : c->table_depth >= SINK_DEPTHS ? SINK_DEPTHS - 1 : c->table_depth;
    // Column paragraphs take the ids following base. With a table id of 7 at this depth, base is 9
    // and the first two columns get 10 and 11; without properties base is 0 and they get 1 and 2.
    WORD base = props ? (WORD)(c->table_pabid[depth] + 2) : 0;
    if (props && PropertyText(props, "TableMarginLeft=", &v)) left = Twips(v);
    if (Has(props, "TableMarginLeft=") || Has(props, "TableMarginRight=") || c->fit_cell_margins[level]) {
        /* A PABID above every definition the item already holds. */
        base = (WORD)(c->table_pabid[depth] + 2);
        if (b->chain)
            for (record_storage* n = b->chain->first_node; n; n = n->next)
                if (n->record_type == SIG_CD_PABDEFINITION && n->record_length >= 6 && n->data) {
                    // The id occupies bytes 4 and 5, hence the minimum length of 6 above. If the
                    // highest id found is 20, base becomes 21 and the columns start at 22.
                    WORD id = ByteView(n->data, n->record_length).U16Or(4, 0);
                    if (id >= base) base = (WORD)(id + 1);
                }
        // The first 72 bytes come from the context's template; the longer tail starts as zeros and
        // gets its values below.
        BYTE* r = work.Zeroed(PABDEF_TEMPLATE_SIZE);
        std::memcpy(r, c->pabdef_template, 72);
        PutU16(r, PABDEF_TEMPLATE_SIZE, 0, SIG_CD_PABDEFINITION);
        PutU16(r, PABDEF_TEMPLATE_SIZE, 2, PABDEF_TEMPLATE_SIZE);
        PutU16(r, PABDEF_TEMPLATE_SIZE, 4, base);
        PutU16(r, PABDEF_TEMPLATE_SIZE, 14, left);
        PutU16(r, PABDEF_TEMPLATE_SIZE, 16, 0);
        PutU16(r, PABDEF_TEMPLATE_SIZE, 18, left);
        PutU16(r, PABDEF_TEMPLATE_SIZE, 72, left);
        PutU16(r, PABDEF_TEMPLATE_SIZE, 76, left);
        PutU16(r, PABDEF_TEMPLATE_SIZE, 82, 100);
        PutU32(r, PABDEF_TEMPLATE_SIZE, 84, 1);
        PutU32(r, PABDEF_TEMPLATE_SIZE, 88, 0);
        WORD flags = (WORD)(ByteView(r, PABDEF_TEMPLATE_SIZE).U16Or(62, 0) & ~0x1400);
        // Set only when the WriteHide after this definition will really write a record for the
        // same id.
        if (HideWanted(b)) flags |= 0x0800;
        PutU16(r, PABDEF_TEMPLATE_SIZE, 62, flags);
        PutU16(r, PABDEF_TEMPLATE_SIZE, 68, 0x8494);
        if ((status = Put(r, SIG_CD_PABDEFINITION, PABDEF_TEMPLATE_SIZE, c)) != 0) return status;
        if ((status = WriteHide(b, base)) != 0) return status;
        // Definition, hide-when record, reference: the id has to be defined before the reference
        // selects it.
        if ((status = WriteReference(c, base)) != 0) return status;
    }

    // Must run before the begin record and the cells, because it can move the left edge they are
    // measured from.
    if (props && (status = WritePreTable(b, columns, rows, work, &left)) != 0) return status;

    /* Table begin. */
    BYTE* r = work.Zeroed(kTableBeginSize);
    // The depth still excludes this table here, so anything above 0 means it lies inside another
    // one. The cell and end records are written after the begin record and therefore test for more
    // than 1.
    BYTE beginSig = c->table_depth > 0 ? SIG_CD_NESTEDTABLEBEGIN : SIG_CD_TABLEBEGIN;
    r[0] = beginSig;
    r[1] = kTableBeginSize;
    PutU16(r, kTableBeginSize, 2, left);
    PutU16(r, kTableBeginSize, 4, 40);
    PutU16(r, kTableBeginSize, 6, 60);
    PutU16(r, kTableBeginSize, 8, PropertyText(props, "ColumnSpacing=", &v) ? Twips(v) : 0);
    PutU16(r, kTableBeginSize, 10, PropertyText(props, "RowSpacing=", &v) ? Twips(v) : 0);
    PutU16(r, kTableBeginSize, 12, (WORD)(0x0002 | (!props && b->session->internal->table.adjustable ? 0x0001 : 0)));
    ApplyPropertiesToTableRecord(b->session, b->info, beginSig, r, kTableBeginSize, props, 1);
    if ((status = Put(r, beginSig, kTableBeginSize, c)) != 0) return status;
    // Read again because the begin record has gone through the sink, which keeps the depth. The
    // saved column definitions must be filed under this table's own depth.
    depth = c->table_depth < 0 ? 0 : c->table_depth >= SINK_DEPTHS ? SINK_DEPTHS - 1 : c->table_depth;

    /* Values every cell shares. */
    BYTE cellSig = c->table_depth > 1 ? SIG_CD_NESTEDTABLECELL : SIG_CD_TABLECELL;
    // The defaults equal what "SSSS" would parse to, a single line on all four sides.
    BYTE border = 0x55;
    WORD v42 = 0x1111;
    if (PropertyText(props, "CellBorder=", &v)) ParseCellBorder(v, &border, &v42);
    // Divisor for each column's share of 28800: a 2000-twip column in a total of 8000 gets 7200.
    // Shares are written only for adjustable tables and stay 0 without a total.
    WORD total = layout ? layout->table_total_width : 0;

    for (WORD row = 0; row < rows; ++row) {
        // The running edge starts again at the left margin in each row. From 1440, widths of 2000
        // and 3000 give cells 1440 to 3440 and 3440 to 6440. It is 32 bits wide so that many broad
        // columns do not wrap; values are clamped when stored.
        DWORD x = left;
        for (WORD col = 0; col < columns; ++col) {
            // Columns beyond the layout's slots, or all columns without a layout, get width 0 and
            // no properties, which leaves them with empty text.
            WORD width = (layout && col < TABLE_COLUMN_SLOTS) ? layout->table_column_widths[col] : 0;
            const char* cell =
                (layout && col < TABLE_COLUMN_SLOTS) ? layout->table_column_properties[col] : nullptr;
            BYTE* cr = work.Zeroed(kTableCellSize);
            cr[0] = cellSig;
            cr[1] = kTableCellSize;
            cr[2] = (BYTE)row;
            cr[3] = (BYTE)col;
            WORD cellLeft = Clamp16(x);
            WORD cellRight = Clamp16(x + width);
            PutU16(cr, kTableCellSize, 4, cellLeft);
            PutU16(cr, kTableCellSize, 6, cellRight);
            x += width;
            /* A total width of 0 gives no proportions rather than a division by zero. */
            PutU16(cr, kTableCellSize, 8,
                   (WORD)(b->session->internal->table.adjustable && total ? (DWORD)width * 28800u / total : 0));
            cr[10] = border;
            BYTE cellFlags = 0x02;
            WORD background = 0;
            DWORD fontRgb = 0, cellRgb = 0;
            WORD fontExtended = 0, cellColorFlags = 0;
            if (cell) {
                WORD index = 0;
                if (PropertyText(cell, "CellColor=", &v) &&
                    ParseColorString(v.c_str(), &index, &cellRgb, &cellColorFlags) == 0) {
                    background = index;
                    cellFlags |= 0x01;
                } else {
                    // Drops whatever a failed parse may have left, so WriteCellContent writes no
                    // colour record for this cell.
                    cellRgb = 0;
                }
                if (PropertyText(cell, "TextFont=", &v)) {
                    font_spec fspec[2];
                    font_apply_flags apply[2];
                    if (ParseFontString(v.c_str(), nullptr, info->generation.item, fspec, apply) == 0) {
                        FONTID font = ByteView(b->text_template, CDTEXT_HEADER_SIZE).U32Or(4, 0);
                        ApplyFontOverride(&font, &fontRgb, &fontExtended, &fspec[0], &apply[0]);
                        // The changed font stays in the template and so carries over to later
                        // cells without a TextFont and to the text after the table. The separate
                        // colour, by contrast, starts at zero for each cell.
                        PutU32(b->text_template, CDTEXT_HEADER_SIZE, 4, font);
                    }
                }
                if (PropertyText(cell, "VertAlign=", &v)) {
                    if (strncasecmp(v.c_str(), "Center", 6) == 0)
                        cellFlags |= 0x20;
                    else if (strncasecmp(v.c_str(), "Bottom", 6) == 0)
                        cellFlags |= 0x80;
                }
            }
            cr[11] = cellFlags;
            PutU16(cr, kTableCellSize, 12, v42);
            cr[14] = 1;
            cr[15] = 1;
            PutU16(cr, kTableCellSize, 16, background);
            if ((status = Put(cr, cellSig, kTableCellSize, c)) != 0) return status;
            if ((status = Put(b->paragraph_template, SIG_CD_PARAGRAPH, 2, c)) != 0) return status;

            // The id depends on the column alone, so columns past SINK_COLUMN_SLOTS, whose
            // definitions are not saved, still arrive at the first row's id in later rows.
            WORD pabid = (WORD)(base + col + 1);
            if (row == 0) {
                BYTE* pr = work.Zeroed(PABDEF_TEMPLATE_SIZE);
                const ByteView pab(pr, PABDEF_TEMPLATE_SIZE);
                std::memcpy(pr, c->pabdef_template, 72);
                WORD length = ByteView(c->pabdef_template, PABDEF_TEMPLATE_SIZE).U16Or(2, 0);
                // A template length outside 72 to PABDEF_TEMPLATE_SIZE is replaced by the full
                // size, since the fields set below reach up to byte 69 and the copy may not leave
                // the buffer.
                if (length < 72 || length > PABDEF_TEMPLATE_SIZE) length = PABDEF_TEMPLATE_SIZE;
                PutU16(pr, PABDEF_TEMPLATE_SIZE, 0, SIG_CD_PABDEFINITION);
                PutU16(pr, PABDEF_TEMPLATE_SIZE, 2, length);
                int lm = pab.U16Or(14, 0), fl = pab.U16Or(18, 0);
                int inner = cellLeft + 40;
                if (lm < inner) {
                    int d = fl - lm;
                    if (d >= 0) {
                        lm = inner;
                        fl = lm + d;
                    } else {
                        fl = inner;
                        lm = fl - d;
                    }
                }
                // Catches a margin already inside the cell whose first line hangs out of it: 1600
                // and 1400 become 1600 and 1480.
                if (fl < inner) fl = inner;
                PutU16(pr, PABDEF_TEMPLATE_SIZE, 14, Clamp16((DWORD)lm));
                PutU16(pr, PABDEF_TEMPLATE_SIZE, 18, Clamp16((DWORD)fl));
                // The right edge lies 40 twips inside the cell; the test keeps a narrower position
                // from wrapping below zero.
                PutU16(pr, PABDEF_TEMPLATE_SIZE, 16, cellRight >= 40 ? (WORD)(cellRight - 40) : 0);
                WORD flags = (WORD)((pab.U16Or(62, 0) | 0x0086) & ~0x1400);
                if (HideWanted(b)) flags |= 0x0800;
                PutU16(pr, PABDEF_TEMPLATE_SIZE, 62, flags);
                PutU16(pr, PABDEF_TEMPLATE_SIZE, 68, 0x0440);
                // The field takes bytes 82 and 83, so it is set only if the record is long enough
                // to include it.
                if (length >= 84) PutU16(pr, PABDEF_TEMPLATE_SIZE, 82, 100);
                PutU16(pr, PABDEF_TEMPLATE_SIZE, 4, pabid);
                if ((status = Put(pr, SIG_CD_PABDEFINITION, length, c)) != 0) return status;
                if ((status = WriteHide(b, pabid)) != 0) return status;
                // Later rows read the paragraph id back from this copy instead of defining the
                // column again.
                if (col < SINK_COLUMN_SLOTS) std::memcpy(c->column_pabs[depth][col], pr, length);
            } else if (col < SINK_COLUMN_SLOTS) {
                pabid = ByteView(c->column_pabs[depth][col], PABDEF_TEMPLATE_SIZE).U16Or(4, 0);
            }
            // Visible to the sink only while this reference is stored. It is cleared before the
            // status is tested, so a failed reference leaves no pending id behind.
            c->pending_pabid = pabid;
            status = WriteReference(c, pabid);
            c->pending_pabid = 0;
            if (status) return status;

            if (cell)
                status = WriteCellContent(b, col, cell, fontRgb, fontExtended, cellRgb, cellColorFlags);
            else
                status = GenerateCDText("", 0, b->text_template, c);
        }
    }
    if (status) return status;

    // Written while the table is still open, just before its end record. A value that is not a
    // number becomes 0.
    if (PropertyText(props, "RowCycleMilliseconds=", &v)) {
        r = work.Zeroed(16);
        r[0] = (BYTE)SIG_CD_TIMERINFO;
        r[1] = 16;
        PutU32(r, 16, 4, (DWORD)std::strtoul(v.c_str(), nullptr, 10));
        if ((status = Put(r, SIG_CD_TIMERINFO, 16, c)) != 0) return status;
    }
    r = work.Zeroed(8);
    BYTE endSig = c->table_depth > 1 ? SIG_CD_NESTEDTABLEEND : SIG_CD_TABLEEND;
    r[0] = endSig;
    r[1] = 8;
    status = Put(r, endSig, 8, c);
    // The remaining records do not use the buffer, so it goes back to the pool before they are
    // written.
    work.Release();
    if (status) return status;
    if ((status = Put(b->paragraph_template, SIG_CD_PARAGRAPH, 2, c)) != 0) return status;
    // Selects the paragraph id kept in the context's reference template, so text after the table
    // no longer uses the last cell's paragraph.
    status = WriteReference(c, ByteView(c->pabref_template, sizeof c->pabref_template).U16Or(2, 0));
    c->pending_pabid = 0;
    if (status) return status;
    return GenerateCDText("", 0, b->text_template, c);
}
