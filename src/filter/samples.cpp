/* The rich-text sample documents: each Body is written record by record
 * through an item bound to its note, the record sink and the builders, and
 * committed into the note's items as any edit would be. */
#include "filter/samples.h"

#include <cstddef>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "export/export.h"
#include "filter/filter.h"
#include "records/chunkproc.h"
#include "item/rtitem.h"
#include "records/builders.h"
#include "session/colours.h"
#include "records/hotspots.h"
#include "records/images.h"
#include "records/links.h"
#include "records/recprops.h"
#include "records/records.h"
#include "session/outpaths.h"
#include "session/session.h"

namespace {

// The Form value WriteMemo gives each note it creates. MakeMeetingSample later overwrites it with
// "Notice" on the meeting memo.
const char kForm[] = "Memo";
// The view whose identity goes into the doclinks. It is looked up before any note is created, so a
// failed lookup ends the run with nothing written.
const char kView[] = "Memos";
// The logo is stored under this title and the image resource records ask for it by the same name,
// so both sides have to share this constant.
const char kImage[] = "logo.gif";


/* One rich-text item of a note being written: the item bound to the note and
 * the engine state whose generation context every record goes through. */
class BodyWriter {
public:
    // Binds the item first and stops there on failure, leaving the engine state unwired and the
    // error in status_. The members with default initialisers are already set when this body runs,
    // so an early return still leaves a writer whose Finish reports the error.
    BodyWriter(LSXLsiSession* session, NOTEHANDLE note, const char* name)
        : item_(session), info_(std::make_unique<chunkproc_info>()) {
        status_ = item_.CreateBackend(note, name, 1);
        if (status_) return;
        // The engine state keeps raw addresses of item_ and chunk_, which are members of this same
        // object. The writer therefore has to stay where it was built, which is why the functions
        // that fill a Body take it by reference.
        info_->session = session;
        info_->note_handle = note;
        // The whole paragraph record is two bytes, the signature and its own length, 2. Table and
        // cell code puts this same template directly when it needs a break without a new paragraph
        // definition.
        info_->paragraph_template[0] = (BYTE)SIG_CD_PARAGRAPH;
        info_->paragraph_template[1] = 2;
        chunk_.item = &item_;
        info_->chunk_data = &chunk_;
        cd_generation_context* c = &info_->generation;
        c->output.session = session;
        c->output.note_handle = note;
        c->output.item_name = item_.field_name;
        c->item = &item_;
        // The templates are made ready before the body item is opened; WriteTable later copies
        // pabdef_template from this context.
        PrepareParagraphTemplates(c);
        status_ = CreateBodyItem(c);
    }

    STATUS status() const { return status_; }
    OrvekRTItem& item() { return item_; }
    chunkproc_info* info() { return info_.get(); }
    cd_generation_context* context() { return &info_->generation; }
    // The object info_->chunk_data points at. A link assigned through this accessor is therefore
    // what the link generator reaches when it is handed info().
    rtchunk_build_data& chunk() { return chunk_; }

    /* A record in host form; the first failure sticks. */
    void Put(const void* record, WORD signature, DWORD length) {
        // Once status_ holds an error the record is not sent at all, so a function can put a long
        // run of records without testing each one.
        if (!status_) status_ = CopyCDUpdated(record, signature, length, context());
    }
    // Keeps the first error only. Unlike Put, this cannot hold back work: the call written in its
    // argument has already run by the time the status arrives here.
    void Check(STATUS status) {
        if (!status_) status_ = status;
    }

    /* A paragraph from a paragraph-definition string: its definition (a new
     * PABID) and the reference to it, after a paragraph break unless first. */
    void Paragraph(const char* definition, WORD listFlags = 0) {
        // The counter is tested before it is raised, so the first call writes no break and later
        // ones do. Breaks that the table code puts by hand are not counted.
        if (paragraphs_++) Put(info_->paragraph_template, SIG_CD_PARAGRAPH, 2);
        // Starting values for the parser, which gets the array and may change them: left margin
        // and first line at 1440, first tab at 720, right margin at 100 percent. Only the first
        // element is written to the record below.
        _CDPABDEFEXT pab[2]{};
        pab[0].pab.LeftMargin = pab[0].pab.FirstLineLeftMargin = 1440;
        pab[0].pab.Tab[0] = 720;
        pab[0].left_margin_offset = pab[0].first_line_left_margin_offset = 1440;
        pab[0].right_margin_percent = 100;
        // Each pair collects the bits the string switches on and off for one flag word. They are
        // kept apart from the structure and merged when the record's flag words are written.
        WORD add = 0, remove = 0, add2 = 0, remove2 = 0, add3 = 0, remove3 = 0;
        DWORD listAdd[2] = {0, 0}, listRemove[2] = {0, 0};
        int shifts[4] = {0, 0, 0, 0};
        int selector[2][PARAGRAPH_GROUPS];
        Check(item_.ParseParagraphString(definition, nullptr, pab, &add, &remove, &add2, &remove2, &add3,
                                         &remove3, listAdd, listRemove, &shifts[0], &shifts[1], &shifts[2],
                                         &shifts[3], selector));
        const CDPABDEFINITION& p = pab[0].pab;
        // Zeroed because the writer seeks over parts of the record; whatever it skips has to go
        // out as zero.
        BYTE r[PABDEF_TEMPLATE_SIZE] = {};
        ByteWriter w(r, sizeof r);
        w.U16(SIG_CD_PABDEFINITION);
        w.U16(PABDEF_TEMPLATE_SIZE);
        w.U16(0); /* the sink gives the next PABID */
        // These eight words are written back to back after the PABID, so their order in the braces
        // is the order of the fields in the record. Reordering them would put values in the wrong
        // fields without any error.
        for (WORD v : {p.JustifyMode, p.LineSpacing, p.ParagraphSpacingBefore, p.ParagraphSpacingAfter,
                       p.LeftMargin, p.RightMargin, p.FirstLineLeftMargin, p.Tabs})
            w.U16(v);
        for (SWORD tab : p.Tab) w.U16((WORD)tab);
        // Removed bits win over added ones, and the list style is merged last so that the
        // definition string cannot clear it. With no flags set, an added 0x0002 and the bullet
        // style 0x0400, the word becomes 0x0402.
        w.U16((WORD)(((p.Flags | add) & ~remove) | listFlags));
        w.Seek(offsetof(CDPABDEFINITION, TabTypes));
        w.U32(p.TabTypes);
        w.U16((WORD)((p.Flags2 | add2) & ~remove2));
        // The extended part starts right after the base structure. Its six words take 12 bytes,
        // and the seek to offset 16 below leaves 4 zero bytes before the third flag word.
        w.Seek(sizeof(CDPABDEFINITION));
        for (WORD v :
             {pab[0].left_margin_offset, pab[0].left_margin_percent, pab[0].first_line_left_margin_offset,
              pab[0].first_line_left_margin_percent, pab[0].right_margin_offset, pab[0].right_margin_percent})
            w.U16(v);
        w.Seek(sizeof(CDPABDEFINITION) + 16);
        // remove3 is widened to 32 bits before it is inverted, so the upper half of flags3
        // survives: a mask of 0x0001 becomes 0xFFFFFFFE. As with the other words, removal wins
        // over addition.
        w.U32((pab[0].flags3 | add3) & ~(DWORD)remove3);
        Put(r, SIG_CD_PABDEFINITION, sizeof r);
        // last_pabid has to be read after the definition was put, since the sink assigns the
        // number on the way through. If that put failed, the stale number does no harm: the
        // reference is not written either.
        Reference(context()->last_pabid);
    }

    // Points the text that follows at a definition already written. Tables use it alone to share
    // one definition among many cells; Paragraph uses it right after making a new one.
    void Reference(WORD pabid) {
        BYTE ref[4] = {(BYTE)SIG_CD_PABREFERENCE, 4, 0, 0};
        StoreU16(ref + 2, pabid);
        Put(ref, SIG_CD_PABREFERENCE, sizeof ref);
    }

    /* A run of text in a font text (null: the item's default font); an RGB
     * colour puts it in a text bracket with its colour record. */
    void Text(const char* font, const char* text) {
        BYTE header[CDTEXT_HEADER_SIZE];
        // Starts from the item's default text header. The font changes below go into this local
        // copy, so the override is not carried into the next run by the header.
        ItemTextHeader(&item_, header);
        DWORD rgb = 0;
        WORD flags = 0;
        if (font) {
            font_spec fspec[2];
            font_apply_flags apply[2];
            Check(ParseFontString(font, nullptr, &item_, fspec, apply));
            // The font ID sits at offset 4 of the text header. It is loaded, changed only where
            // the parsed string asks for it, and stored back, so "+Bold" alone keeps the default
            // face and size.
            FONTID id = LoadU32(header + 4);
            ApplyFontOverride(&id, &rgb, &flags, &fspec[0], &apply[0]);
            StoreU32(header + 4, id);
        }
        // rgb stays 0 unless the font string brings an RGB colour, and only a nonzero value opens
        // the bracket. The same test closes it below, so begin and end stay paired; the colour
        // record comes after the text, still inside the bracket.
        if (rgb) Check(GenerateCDBegin(SIG_CD_TEXT, 0, context()));
        Check(GenerateCDText(text, (int)std::strlen(text), header, context()));
        if (rgb) {
            Check(GenerateCDColorValue((BYTE)SIG_CD_COLOR, rgb, flags, context()));
            Check(GenerateCDEnd(SIG_CD_TEXT, 0, context()));
        }
    }

    /* Closes the output and commits it over the item's blank value. */
    STATUS Finish() {
        // An earlier failure from any Put or Check comes out here, and nothing is committed.
        if (status_) return status_;
        cd_generation_context* c = context();
        // The output has to be closed before it changes hands. The finished body then becomes the
        // item's loaded body, and output_body is cleared so that the two fields do not name the
        // same one when Commit runs.
        if ((status_ = StoreBodyItem(c)) != 0) return status_;
        item_.internal->loaded_body = item_.internal->output_body;
        item_.internal->output_body = nullptr;
        item_.cache_records = 1;
        return status_ = item_.Commit();
    }

private:
    // Declared before info_, so it is destroyed after it: the engine state holds a pointer to the
    // item and goes first.
    OrvekRTItem item_;
    std::unique_ptr<chunkproc_info> info_;
    rtchunk_build_data chunk_{};
    STATUS status_ = kOK;
    int paragraphs_ = 0;
};

/* A memo with its subject whose Body `write` fills; saved, and its UNID
 * given when asked for. */
template <class Write>
STATUS WriteMemo(LSXLsiSession* session, DBHANDLE db, const char* subject, Write write,
                 UNID* unid = nullptr) {
    ScopedNote note;
    STATUS status = NSFNoteCreate(db, note.Out());
    // MAXWORD as the length tells NSFItemSetText that the text ends at its zero byte.
    if (!status) status = NSFItemSetText(note.get(), "Form", kForm, MAXWORD);
    if (!status) status = NSFItemSetText(note.get(), "Subject", subject, MAXWORD);
    if (status) return status;
    // Declared after the note, so the writer and its bound item are destroyed while the note's
    // holder still exists.
    BodyWriter w(session, note.get(), "Body");
    // The callback returns nothing. Its failures stick in the writer and surface in Finish, so a
    // memo with a bad record is never saved.
    write(w);
    // Finish puts the Body into the note's items and only then is the note saved; the other way
    // round the note would be stored without its rich text.
    if ((status = w.Finish()) != 0 || (status = NSFNoteUpdate(note.get(), 0)) != 0) return status;
    if (unid) {
        // The identity is read after the save. The UNID is the File and Note parts of the
        // originator ID; its sequence fields are not needed for a link.
        ORIGINATORID oid{};
        NSFNoteGetInfo(note.get(), _NOTE_OID, &oid);
        unid->File = oid.File;
        unid->Note = oid.Note;
    }
    return kOK;
}

/* A GIF as the editor stores it: graphic, image header and one segment
 * (its data padded to an even length). */
void PutGifRecords(BodyWriter& w, const BYTE* gif, size_t size, WORD width, WORD height) {
    // Writes the three records without a bracket around them, which is the form WriteLogo needs;
    // PutGif adds the bracket for a picture in a Body. These records carry their length as 32 bits
    // at offset 4, not in the byte or word after the signature.
    BYTE graphic[32] = {};
    PutU16(graphic, sizeof graphic, 0, SIG_CD_GRAPHIC);
    PutU32(graphic, sizeof graphic, 4, sizeof graphic);
    PutU8(graphic, sizeof graphic, offsetof(CDGRAPHIC, Version), 2);
    w.Put(graphic, SIG_CD_GRAPHIC, sizeof graphic);
    BYTE header[32] = {};
    PutU16(header, sizeof header, 0, SIG_CD_IMAGEHEADER);
    PutU32(header, sizeof header, 4, sizeof header);
    PutU16(header, sizeof header, offsetof(CDIMAGEHEADER, ImageType), CDIMAGETYPE_GIF);
    PutU16(header, sizeof header, offsetof(CDIMAGEHEADER, Width), width);
    PutU16(header, sizeof header, offsetof(CDIMAGEHEADER, Height), height);
    PutU32(header, sizeof header, offsetof(CDIMAGEHEADER, ImageDataSize), (DWORD)size);
    PutU32(header, sizeof header, offsetof(CDIMAGEHEADER, SegCount), 1);
    w.Put(header, SIG_CD_IMAGEHEADER, sizeof header);
    // An odd size gets one zero byte and an even one none: 35 becomes 36, 618 stays 618. The
    // vector is zeroed, so the padding needs no write of its own.
    const DWORD padded = (DWORD)(size + (size & 1));
    const DWORD segmentSize = sizeof(CDIMAGESEGMENT) + padded;
    std::vector<BYTE> segment(segmentSize, 0);
    ByteWriter s(segment.data(), segment.size());
    s.U16(SIG_CD_IMAGESEGMENT);
    s.Seek(4);
    s.U32(segmentSize);
    // The true data size goes first, then the padded one, both as 16-bit words. The image header
    // promises a single segment, so the GIF has to fit into 65,535 bytes with its padding; the
    // largest one made here is 1,196 bytes.
    s.U16((WORD)size);
    s.U16((WORD)padded);
    s.Bytes(gif, size);
    w.Put(segment.data(), SIG_CD_IMAGESEGMENT, segmentSize);
}

// Declared ahead because WriteLogo calls it before its definition further down.
std::vector<BYTE> TwoColourGif(WORD width, WORD height);

/* The image resource "logo.gif", 32 x 32 pixels as the memos show it: its
 * "$ImageData" holds the graphic, the image header and one segment. */
STATUS WriteLogo(LSXLsiSession* session, DBHANDLE db) {
    ScopedNote note;
    STATUS status = NSFNoteCreate(db, note.Out());
    if (status) return status;
    // The class and the "$Flags" value mark this note as a design element instead of a document,
    // which is why it does not go through WriteMemo.
    WORD noteClass = NOTE_CLASS_FORM;
    NSFNoteSetInfo(note.get(), _NOTE_CLASS, &noteClass);
    NSFItemSetText(note.get(), "$TITLE", kImage, MAXWORD);
    NSFItemSetText(note.get(), "$Flags", "i", MAXWORD);
    BodyWriter w(session, note.get(), "$ImageData");
    w.item().ConnectBackendInternal(&w.item(), "$ImageData");
    // The connect call leaves its result in the item, not in a return value, so it is picked up
    // here; a failure then stops the records and the save.
    w.Check(w.item().last_status);

    const std::vector<BYTE> logo = TwoColourGif(32, 32);
    // The size is given three times, here, in the GIF itself and in the resource records that show
    // the logo. All have to say 32 x 32.
    PutGifRecords(w, logo.data(), logo.size(), 32, 32);
    status = w.Finish();
    return status ? status : NSFNoteUpdate(note.get(), 0);
}

void WriteFonts(BodyWriter& w) {
    // The faces are defined before the runs, because the font strings below refer to them by name.
    for (const char* face : {"Georgia", "Courier New", "Arial"}) w.item().DefineFont(face);
    w.Paragraph("Justify=center Below=double");
    w.Text("Georgia 18 DarkBlue +Bold", "Korbane Tolvo rich text");
    w.Paragraph("LEFTMARGIN=1 Justify=left");
    w.Text(nullptr, "Plain text in the default face, ");
    // The face name is quoted because it contains a space, and spaces separate the parts of a font
    // string; Georgia and Arial go without quotes.
    w.Text("'Courier New' 10 Red", "a monospaced run in red, ");
    w.Text("Arial 12 +Italic", "and italic Arial.");
    w.Paragraph("LEFTMARGIN=1.5 RIGHTMARGIN=6.5 Tabs='L2, C4, R6' InterLine=double");
    // Three tab characters for the three stops defined above: "left" goes to the left stop at 2,
    // "centre" to the centred one at 4 and "right" to the right-aligned one at 6.
    w.Text("12 DarkGreen", "Tab stops:\tleft\tcentre\tright");
    w.Paragraph("LEFTMARGIN=1 FirstLineLeftMarginOffset=0.5 KEEP_WITH_NEXT");
    w.Text("Georgia 9 Gray +Bold +Underline", "Small grey words, underlined, at the end.");
}

/* A table of three rows and columns written through the sink: the first row
 * a shaded, bold header; every column's paragraph defined in the first row. */
void WriteTable(LSXLsiSession* session, BodyWriter& w) {
    w.Paragraph("LEFTMARGIN=1");
    w.Text(nullptr, "Three fruit and their colours:");
    // Remembered now because the column definitions below replace last_pabid. The closing text
    // refers back to it.
    WORD outer = w.context()->last_pabid;
    // Ends the introductory paragraph before the table starts. Paragraph is not used, since it
    // would also write a definition and a reference.
    w.Put(w.info()->paragraph_template, SIG_CD_PARAGRAPH, 2);

    BYTE begin[14] = {(BYTE)SIG_CD_TABLEBEGIN, 14};
    PutU16(begin, sizeof begin, 2, 1440); /* left margin */
    PutU16(begin, sizeof begin, 4, 40);   /* horizontal space between cells */
    PutU16(begin, sizeof begin, 6, 60);   /* vertical space */
    PutU16(begin, sizeof begin, 12, 0x0002);
    // Changes the record in place, so it has to run before the record is put.
    ApplyPropertiesToTableRecord(session, w.info(), SIG_CD_TABLEBEGIN, begin, sizeof begin,
                                 "TableColorStyle=TOP", 1);
    w.Put(begin, SIG_CD_TABLEBEGIN, sizeof begin);

    const char* const cells[3][3] = {
        {"Fruit", "Colour", "Season"}, {"Apple", "Red", "Autumn"}, {"Lemon", "Yellow", "Winter"}};
    WORD shade = 0;
    DWORD rgb = 0;
    ParseColorString("Silver", &shade, &rgb, nullptr);
    // Filled while row 0 is written and reused by rows 1 and 2. The outer loop must therefore run
    // over rows, starting with the header.
    WORD columnPabid[3] = {0, 0, 0};
    for (BYTE row = 0; row < 3; ++row)
        for (BYTE column = 0; column < 3; ++column) {
            // Columns are 2160 wide and each right edge is the next column's left edge. Column 2
            // runs from 1440 + 2 * 2160 = 5760 to 7920.
            WORD left = (WORD)(1440 + column * 2160);
            BYTE cell[18] = {(BYTE)SIG_CD_TABLECELL, 18, row, column};
            PutU16(cell, sizeof cell, 4, left);
            PutU16(cell, sizeof cell, 6, (WORD)(left + 2160));
            cell[10] = 0x55; /* single borders */
            // The extra bit accompanies the shade stored at offset 16, so only header cells have
            // both: 0x03 in row 0, 0x02 in the others.
            cell[11] = (BYTE)(0x02 | (row == 0 ? 0x01 : 0));
            PutU16(cell, sizeof cell, 12, 0x1111);
            // Row span and column span of one: no cell of this table is merged.
            cell[14] = cell[15] = 1;
            if (row == 0) PutU16(cell, sizeof cell, 16, shade);
            w.Put(cell, SIG_CD_TABLECELL, sizeof cell);
            w.Put(w.info()->paragraph_template, SIG_CD_PARAGRAPH, 2);
            if (row == 0) {
                BYTE pab[PABDEF_TEMPLATE_SIZE];
                // Copies the context's prepared definition and clears the PABID at offset 4, so
                // that the sink assigns a fresh number. Nine cells end up sharing three
                // definitions, one for each column.
                std::memcpy(pab, w.context()->pabdef_template, sizeof pab);
                PutU16(pab, sizeof pab, 4, 0);
                w.Put(pab, SIG_CD_PABDEFINITION, sizeof pab);
                columnPabid[column] = w.context()->last_pabid;
            }
            w.Reference(columnPabid[column]);
            w.Text(row == 0 ? "+Bold" : nullptr, cells[row][column]);
        }
    BYTE end[8] = {(BYTE)SIG_CD_TABLEEND, 8};
    w.Put(end, SIG_CD_TABLEEND, sizeof end);
    w.Put(w.info()->paragraph_template, SIG_CD_PARAGRAPH, 2);
    // Returns to the definition used before the table; otherwise the closing line would still
    // follow the last column's paragraph.
    w.Reference(outer);
    w.Text(nullptr, "The table's records went through the record sink one by one.");
}

/* A cell record of a table (nested: the nested signature). */
void PutCell(BodyWriter& w, bool nested, BYTE row, BYTE column, WORD left, WORD right, BYTE flags = 0,
             BYTE columnSpan = 1) {
    // The nested choice is made twice, for the signature inside the record and for the one given
    // to Put, and the two must agree. A span above 1 makes the cell cover further columns; edges
    // and flags are taken as given, without checks against neighbouring cells.
    BYTE cell[18] = {(BYTE)(nested ? SIG_CD_NESTEDTABLECELL : SIG_CD_TABLECELL), 18, row, column};
    PutU16(cell, sizeof cell, 4, left);
    PutU16(cell, sizeof cell, 6, right);
    cell[10] = 0x55; /* single borders */
    cell[11] = flags;
    cell[14] = 1;
    cell[15] = columnSpan;
    w.Put(cell, nested ? SIG_CD_NESTEDTABLECELL : SIG_CD_TABLECELL, sizeof cell);
}

// Margins and cell spacing stay zero here, unlike in WriteTable. Each call needs a PutTableEnd
// with the same nested value, since nothing else pairs the records.
void PutTableBegin(BodyWriter& w, bool nested) {
    BYTE begin[14] = {(BYTE)(nested ? SIG_CD_NESTEDTABLEBEGIN : SIG_CD_TABLEBEGIN), 14};
    PutU16(begin, sizeof begin, 12, 0x0002);
    w.Put(begin, nested ? SIG_CD_NESTEDTABLEBEGIN : SIG_CD_TABLEBEGIN, sizeof begin);
}

void PutTableEnd(BodyWriter& w, bool nested) {
    BYTE end[8] = {(BYTE)(nested ? SIG_CD_NESTEDTABLEEND : SIG_CD_TABLEEND), 8};
    w.Put(end, nested ? SIG_CD_NESTEDTABLEEND : SIG_CD_TABLEEND, sizeof end);
}

// Starts the cell's own paragraph, points it at an existing definition and writes the text in the
// default font. It goes right after the cell's record: what belongs to a cell is decided by the
// order of the records.
void CellText(BodyWriter& w, WORD pabid, const char* text) {
    w.Put(w.info()->paragraph_template, SIG_CD_PARAGRAPH, 2);
    w.Reference(pabid);
    w.Text(nullptr, text);
}

/* A table with a merged cell, a tabbed table and a table nested in a cell. */
void WriteTablesAndForms(BodyWriter& w) {
    w.Paragraph("LEFTMARGIN=1");
    w.Text(nullptr, "A table whose heading spans both columns:");
    // One definition serves the text of all three tables and the lines between them, so no further
    // PABIDs are made in this function.
    const WORD pabid = w.context()->last_pabid;
    w.Put(w.info()->paragraph_template, SIG_CD_PARAGRAPH, 2);
    PutTableBegin(w, false);
    // The heading is written in column 1 with a span of 2. The cell it covers still gets its
    // record, so that the row has both columns, but no text follows it.
    PutCell(w, false, 0, 0, 1440, 4320, 0x04); /* covered by the heading */
    PutCell(w, false, 0, 1, 4320, 7200, 0, 2);
    CellText(w, pabid, "Quarter totals");
    PutCell(w, false, 1, 0, 1440, 4320);
    CellText(w, pabid, "Spring");
    PutCell(w, false, 1, 1, 4320, 7200);
    CellText(w, pabid, "1,250");
    PutTableEnd(w, false);

    w.Put(w.info()->paragraph_template, SIG_CD_PARAGRAPH, 2);
    w.Reference(pabid);
    w.Text(nullptr, "A tabbed table:");
    w.Put(w.info()->paragraph_template, SIG_CD_PARAGRAPH, 2);
    // The bracket names the pre-table record it encloses at offset 4. The END after the table
    // carries the same signature, so the table as a whole lies inside the bracket.
    BYTE bracket[6] = {(BYTE)SIG_CD_BEGIN, 6};
    PutU16(bracket, sizeof bracket, 4, SIG_CD_PRETABLEBEGIN);
    w.Put(bracket, SIG_CD_BEGIN, sizeof bracket);
    // Comes before the table's own begin record. Its counts have to match the loop below, which
    // writes two rows of one cell each, one row for each tab.
    BYTE pre[48] = {};
    PutU16(pre, sizeof pre, 0, SIG_CD_PRETABLEBEGIN);
    PutU16(pre, sizeof pre, 2, sizeof pre);
    pre[8] = 2;  /* rows */
    pre[9] = 1;  /* columns */
    pre[20] = 4; /* tabbed */
    w.Put(pre, SIG_CD_PRETABLEBEGIN, sizeof pre);
    PutTableBegin(w, false);
    const char* const tabs[2][2] = {{"Alpha", "The first tab's text."}, {"Beta", "The second tab's text."}};
    for (BYTE row = 0; row < 2; ++row) {
        PutCell(w, false, row, 0, 1440, 7200);
        // The label text starts at offset 4 and is closed by the zeroed buffer: "Alpha" takes
        // offsets 4 to 8. The record follows its cell and precedes the cell's text.
        BYTE label[140] = {};
        PutU16(label, sizeof label, 0, SIG_CD_TABLELABEL);
        PutU16(label, sizeof label, 2, sizeof label);
        std::memcpy(label + 4, tabs[row][0], std::strlen(tabs[row][0]));
        PutU16(label, sizeof label, 138, 0x2);
        w.Put(label, SIG_CD_TABLELABEL, sizeof label);
        CellText(w, pabid, tabs[row][1]);
    }
    PutTableEnd(w, false);
    BYTE close[6] = {(BYTE)SIG_CD_END, 6};
    PutU16(close, sizeof close, 4, SIG_CD_PRETABLEBEGIN);
    w.Put(close, SIG_CD_END, sizeof close);

    w.Put(w.info()->paragraph_template, SIG_CD_PARAGRAPH, 2);
    w.Reference(pabid);
    w.Text(nullptr, "A table inside a table:");
    w.Put(w.info()->paragraph_template, SIG_CD_PARAGRAPH, 2);
    PutTableBegin(w, false);
    PutCell(w, false, 0, 0, 1440, 5760);
    CellText(w, pabid, "Outer cell");
    // The inner table starts after the first outer cell's text and ends before the second outer
    // cell's record. That position alone places it in the first cell, while the nested signatures
    // keep its cells apart from the outer ones.
    PutTableBegin(w, true);
    PutCell(w, true, 0, 0, 1440, 3600);
    CellText(w, pabid, "Inner cell");
    PutTableEnd(w, true);
    PutCell(w, false, 0, 1, 5760, 8640);
    CellText(w, pabid, "Beside it");
    PutTableEnd(w, false);
    w.Put(w.info()->paragraph_template, SIG_CD_PARAGRAPH, 2);
    w.Reference(pabid);
    w.Text(nullptr, "The end of the tables.");
}

/* "%08lX%08lX" of a TIMEDATE, high word first. */
std::string Hex(const TIMEDATE& t) {
    // Sixteen digits and the terminating zero. With Innards[1] = 0x00852B3C and Innards[0] = 0x1A
    // the text is "00852B3C0000001A"; the fixed width allows two such texts to be joined into a
    // 32-digit UNID.
    char text[17];
    std::snprintf(text, sizeof text, "%08lX%08lX", (unsigned long)t.Innards[1], (unsigned long)t.Innards[0]);
    return text;
}

/* The link to another memo names the database's replica, the view and the memo. */
void WriteLinks(BodyWriter& w, const DBREPLICAINFO& replica, const ORIGINATORID& view, const UNID& target) {
    w.Paragraph("LEFTMARGIN=1");
    w.Text(nullptr, "A link to the web: ");
    w.Check(
        GenerateURLFromReference("the project page", 0, "https://example.org/korbane-tolvo", 0, w.info()));
    w.Text(nullptr, ".");
    w.Paragraph("LEFTMARGIN=1");
    w.Text(nullptr, "A link to another sample: ");
    // These strings have to be named variables that live to the end of the function: the link
    // below keeps only their character pointers, which the generator reads later.
    std::string replicaText = Hex(replica.ID);
    std::string viewText = Hex(view.File) + Hex(view.Note);
    std::string noteText = Hex(target.File) + Hex(target.Note);
    w.chunk().link = {LINK_KIND_DOCLINK_HOTSPOT,
                      replicaText.c_str(),
                      viewText.c_str(),
                      noteText.c_str(),
                      "Sample: Fonts and paragraphs",
                      nullptr,
                      nullptr};
    // The target is not passed here. It travels in the chunk's link, which must be filled before
    // this call.
    w.Check(GenerateLinkFromEventData("Fonts and paragraphs", 0, w.info(), 0));
    w.Text(nullptr, ".");
}

void WriteObjects(LSXLsiSession* session, BodyWriter& w) {
    w.Paragraph("LEFTMARGIN=1");
    w.Text(nullptr, "A button: ");
    // The compiled formula reaches the hotspot through the session's scratch buffer, not through
    // an argument. The size test keeps the copy within that buffer.
    std::vector<BYTE> formula;
    w.Check(CompileFormula("@UpperCase(Subject)", 0, &formula));
    if (formula.size() <= SESSION_SCRATCH_SIZE) {
        std::memcpy(session->scratch, formula.data(), formula.size());
        session->scratch_length = (WORD)formula.size();
    }
    // 13 is the length of "Say it louder"; change the two together.
    w.Check(GenerateHotspot(HOTSPOTREC_TYPE_BUTTON, 0x10, "Say it louder", 13,
                            "ButtonWidth=1.5 TextFont='Arial 10 Black +Bold'", 0, w.info()));
    // The scratch length is cleared so that the generators called after the button do not find its
    // formula there.
    session->scratch_length = 0;

    w.Paragraph("LEFTMARGIN=1");
    w.Text(nullptr, "The database's image resource: ");
    w.Check(GenerateResource(CDRESOURCE_TYPE_NAMEDELEMENT, CDRESOURCE_CLASS_IMAGE, kImage,
                             "AltText='The sample logo' Caption=Logo CaptionPosition=Center", 0, w.info(), 32,
                             32, nullptr, nullptr, nullptr, nullptr, nullptr));

    /* The layer's text font becomes the item's default: kept for it alone. */
    BYTE textTemplate[CDTEXT_HEADER_SIZE];
    std::memcpy(textTemplate, w.item().internal->text_template, sizeof textTemplate);
    w.Check(
        GenerateLayer(1, w.info(),
                      "Text='A layer above the text' TextFont='+Bold DarkBlue' BackgroundColor=LightYellow "
                      "width=240px height=48px",
                      "12px;300px"));
    // Has to come before the next run with a null font, because such a run starts from the item's
    // default.
    std::memcpy(w.item().internal->text_template, textTemplate, sizeof textTemplate);

    w.Paragraph("LEFTMARGIN=1");
    w.Text(nullptr, "A horizontal rule:");
    w.Paragraph("LEFTMARGIN=1");
    // Only a zeroed buffer is supplied; the property call gets the signature and fills the record
    // before it is put.
    BYTE rule[HORIZONTALRULE_SIZE] = {};
    ApplyPropertiesToHRuleRecord(session, SIG_CD_HORIZONTALRULE, rule, "Color=DarkBlue No3DShadow=Yes", 1);
    w.Put(rule, SIG_CD_HORIZONTALRULE, sizeof rule);
}

/* A form's layout region with a field and a text box, a keyword field with
 * radio buttons and a keyword record's choices (host-form records). */
void WriteFormParts(BodyWriter& w) {
    const DWORD kSampleFont = 0x0A000001; /* sans serif, 10 point */
    // Gives the keyword field below its value. "1" is the alias of the choice "Yes|1", so that
    // choice has something to match; the item is saved together with the memo.
    NSFItemSetText(w.info()->note_handle, "Answer", "1", 1);
    w.Paragraph("LEFTMARGIN=1");
    w.Text(nullptr, "A layout region:");
    w.Paragraph("LEFTMARGIN=1");
    BYTE layout[28] = {(BYTE)SIG_CD_LAYOUT, 28};
    StoreU16(layout + 2, 1440);
    StoreU16(layout + 4, 7200);
    StoreU16(layout + 6, 1440);
    StoreU32(layout + 8, 0x8);
    w.Put(layout, SIG_CD_LAYOUT, sizeof layout);
    // Builds either kind of layout element: 44 fixed bytes and then the text without a terminator.
    // The length is a single byte, so the text may have at most 211 bytes; "A text box" gives 44 +
    // 10 = 54, and empty text gives 44.
    auto element = [&](WORD signature, WORD left, WORD top, const char* text) {
        std::vector<BYTE> e(44 + strlen(text), 0);
        e[0] = (BYTE)signature;
        e[1] = (BYTE)e.size();
        StoreU16(e.data() + 4, left);
        StoreU16(e.data() + 6, top);
        StoreU16(e.data() + 8, 2880);
        StoreU16(e.data() + 10, 300);
        StoreU32(e.data() + 12, kSampleFont);
        std::memcpy(e.data() + 44, text, strlen(text));
        w.Put(e.data(), signature, (DWORD)e.size());
    };
    // Packs the choices as a count, one length word for each and then their characters without
    // separators. "Yes|1" and "No|0" take 2 + 4 + 5 + 4 = 15 bytes; an empty list adds nothing to
    // the record.
    auto field = [&](const char* name, WORD flags, const std::vector<std::string>& choices) {
        std::vector<BYTE> list;
        if (!choices.empty()) {
            list.resize(2 + 2 * choices.size());
            StoreU16(list.data(), (WORD)choices.size());
            for (size_t i = 0; i < choices.size(); i++)
                StoreU16(list.data() + 2 + 2 * i, (WORD)choices[i].size());
            for (const std::string& c : choices) list.insert(list.end(), c.begin(), c.end());
        }
        std::vector<BYTE> f(40, 0);
        StoreU16(f.data(), SIG_CD_FIELD);
        StoreU16(f.data() + 4, flags);
        StoreU16(f.data() + 6, TYPE_TEXT);
        StoreU16(f.data() + 32, (WORD)strlen(name));
        StoreU16(f.data() + 36, (WORD)list.size());
        f.insert(f.end(), name, name + strlen(name));
        f.insert(f.end(), list.begin(), list.end());
        // The total is stored last, once name and choices are appended. For "Answer" it is 40 + 6
        // + 15 = 61. The two part lengths at offsets 32 and 36 tell a reader where the name stops
        // and the choices start.
        StoreU16(f.data() + 2, (WORD)f.size());
        w.Put(f.data(), SIG_CD_FIELD, (DWORD)f.size());
    };
    // The layout element gives the place in the region and the field record after it gives the
    // definition, so the two stay together. All elements go before the layout's end record.
    element(SIG_CD_LAYOUTFIELD, 1600, 200, "");
    field("Subject", 0, {});
    element(SIG_CD_LAYOUTTEXT, 1600, 700, "A text box");
    BYTE end[18] = {(BYTE)SIG_CD_LAYOUTEND, 18};
    w.Put(end, SIG_CD_LAYOUTEND, sizeof end);

    w.Paragraph("LEFTMARGIN=1");
    w.Text(nullptr, "A keyword field: ");
    field("Answer", 0x0200 | 0x8000, {"Yes|1", "No|0"});

    w.Paragraph("LEFTMARGIN=1");
    const std::vector<std::string> choices = {"Red", "Green|g", "Blue"};
    std::vector<BYTE> k(14 + 3 * choices.size(), 0);
    StoreU16(k.data(), SIG_CD_KEYWORD);
    StoreU32(k.data() + 4, kSampleFont);
    StoreU16(k.data() + 8, (WORD)choices.size());
    StoreU16(k.data() + 10, 0x0001);
    std::memcpy(k.data() + 12, "010", 3);
    for (size_t i = 0; i < choices.size(); i++) StoreU16(k.data() + 14 + 3 + 2 * i, (WORD)choices[i].size());
    for (const std::string& c : choices) k.insert(k.end(), c.begin(), c.end());
    // Known only after the choices' text is appended: 23 bytes of fixed part, states and lengths,
    // plus 3 + 7 + 4 characters, make 37.
    StoreU16(k.data() + 2, (WORD)k.size());
    w.Put(k.data(), SIG_CD_KEYWORD, (DWORD)k.size());
}

/* Alignment, nested lists, a collapsible section, tabs, an address in the
 * text and letters beyond ASCII (LMBCS: group 1 for e-acute and u-umlaut,
 * the euro sign in the Unicode group). */
void WriteListsAndSections(BodyWriter& w) {
    // List styles are not part of the definition strings here; they go in as Paragraph's second
    // argument and are merged into the flag word.
    const WORD bullet = 0x0400, numbered = 0x1000;
    w.Paragraph("Justify=left");
    w.Text(nullptr, "Lists, a section and alignment.");
    w.Paragraph("Justify=center");
    w.Text("14 +Bold", "Centred heading");
    w.Paragraph("Justify=right");
    w.Text(nullptr, "Right-aligned line");
    w.Paragraph("LEFTMARGIN=1 Justify=left", bullet);
    w.Text(nullptr, "First bullet");
    w.Paragraph("LEFTMARGIN=1 Justify=left", bullet);
    w.Text(nullptr, "Second bullet");
    // The numbered steps are nested by their deeper left margin, 1.5 against the bullets' 1; no
    // record links them to the bullet above.
    w.Paragraph("LEFTMARGIN=1.5 FirstLineLeftMargin=1.5 Justify=left", numbered);
    w.Text(nullptr, "Nested step one");
    w.Paragraph("LEFTMARGIN=1.5 FirstLineLeftMargin=1.5 Justify=left", numbered);
    w.Text(nullptr, "Nested step two");
    w.Paragraph("LEFTMARGIN=1 Justify=left");
    w.Text(nullptr, "Name:\tValue\tNote");

    /* A section: its bracket, the hotspot, the title bar, the contents. */
    w.Check(GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, w.context()));
    BYTE hotspot[16] = {};
    PutU16(hotspot, sizeof hotspot, 0, SIG_CD_V4HOTSPOTBEGIN);
    PutU16(hotspot, sizeof hotspot, 2, sizeof hotspot);
    PutU16(hotspot, sizeof hotspot, 4, HOTSPOTREC_TYPE_V4_SECTION);
    w.Put(hotspot, SIG_CD_V4HOTSPOTBEGIN, sizeof hotspot);
    const char title[] = "Details";
    BYTE bar[12 + sizeof title + 1] = {};
    PutU16(bar, sizeof bar, 0, SIG_CD_BAR);
    PutU16(bar, sizeof bar, 2, sizeof bar);
    PutU32(bar, sizeof bar, 8, FONTID_MAKE(FONT_FACE_SWISS, 0, 0, 10));
    // sizeof counts the terminating zero, so 8 bytes are copied for "Details".
    std::memcpy(bar + 12, title, sizeof title);
    w.Put(bar, SIG_CD_BAR, sizeof bar);
    w.Paragraph("LEFTMARGIN=1 Justify=left");
    w.Text(nullptr, "Inside the section: see https://example.org/docs for more.");
    // Closes the section opened above. Paragraphs written between the bar and this call are its
    // contents, so the next Paragraph is outside it.
    w.Check(GenerateSectionEnd(w.context(), SIG_CD_V4HOTSPOTEND, 0));

    w.Paragraph("LEFTMARGIN=1 Justify=left");
    // The literal is split after \x81 because a hex escape takes in every hex digit that follows,
    // and the "be" of "ber" would be read as part of it. The euro sign is the group byte 0x14 and
    // then U+20AC, high byte first.
    w.Text(nullptr, "Caf\x01\x82, \x01\x81" "ber and 5 \x14\x20\xAC at http://example.com/page?a=1&b=2.");
}

/* A GIF of width x height pixels, its left half in the headings' blue and
 * its right half yellow: codes of three bits, the table cleared after every
 * two pixels so that it never grows past them. */
std::vector<BYTE> TwoColourGif(WORD width, WORD height) {
    // Width and height are stored low byte first. The low bits of 0x81 announce a global palette
    // of four colours, so the 12 palette bytes must follow at once; pixels use only the first two
    // entries.
    std::vector<BYTE> gif = {'G', 'I', 'F', '8', '9', 'a', (BYTE)width, (BYTE)(width >> 8), (BYTE)height,
                             (BYTE)(height >> 8), 0x81, 0x00, 0x00};
    const BYTE palette[12] = {0x1F, 0x3A, 0x93, 0xF2, 0xC2, 0x30, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00};
    gif.insert(gif.end(), palette, palette + sizeof palette);
    const BYTE descriptor[] = {0x2C, 0, 0, 0, 0, (BYTE)width, (BYTE)(width >> 8), (BYTE)height, (BYTE)(height >> 8), 0};
    gif.insert(gif.end(), descriptor, descriptor + sizeof descriptor);
    gif.push_back(2); /* minimum code size: clear is 4, end 5 */
    std::vector<BYTE> data;
    DWORD bits = 0;
    int count = 0;
    // Packs three-bit codes from the low bit upwards and gives out a byte whenever eight bits are
    // ready. The first codes 4, 0, 0 make nine bits: byte 0x04 goes out and one bit stays for the
    // next code.
    auto code = [&](DWORD c) {
        bits |= c << count;
        count += 3;
        while (count >= 8) {
            data.push_back((BYTE)bits);
            bits >>= 8;
            count -= 8;
        }
    };
    const DWORD pixels = (DWORD)width * height;
    for (DWORD i = 0; i < pixels; i++) {
        // After a clear the next free table entry is 6. The first pixel adds no entry and the
        // second adds entry 6; clearing then keeps the table below 8, where a decoder would switch
        // to four-bit codes.
        if (i % 2 == 0) code(4);
        // Picks the palette entry by column: at width 64, columns 0 to 31 get entry 0 and 32 to 63
        // entry 1.
        code((i % width) < width / 2u ? 0 : 1);
    }
    code(5);
    // The last bits rarely fill a byte, so the rest is flushed with zeros above it. At 64 x 32
    // there are 3,073 codes or 9,219 bits, hence 1,152 full bytes and one more for the last three
    // bits.
    if (count) data.push_back((BYTE)bits);
    // GIF data goes in blocks of at most 255 bytes, each after its length byte: 1,153 bytes become
    // four full blocks and one of 133. The zero length after the loop ends the data and 0x3B ends
    // the file.
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        gif.push_back((BYTE)n);
        gif.insert(gif.end(), data.begin() + (std::ptrdiff_t)at, data.begin() + (std::ptrdiff_t)(at + n));
    }
    gif.push_back(0);
    gif.push_back(0x3B);
    return gif;
}

/* A picture in the Body: graphic, image header and its segments (a BEGIN and
 * END around them, as the editor stores them). */
void PutGif(BodyWriter& w, const std::vector<BYTE>& gif, WORD width, WORD height) {
    BYTE bracket[6] = {(BYTE)SIG_CD_BEGIN, 6};
    PutU16(bracket, sizeof bracket, 4, SIG_CD_GRAPHIC);
    w.Put(bracket, SIG_CD_BEGIN, sizeof bracket);
    PutGifRecords(w, gif.data(), gif.size(), width, height);
    // Only the signature changes; length and enclosed signature are reused, so the END matches its
    // BEGIN.
    bracket[0] = (BYTE)SIG_CD_END;
    w.Put(bracket, SIG_CD_END, sizeof bracket);
}

/* The image map of the picture before it: one rectangle per half, each with
 * its link and alternate text. */
void PutImageMap(BodyWriter& w, WORD width, WORD height) {
    // Writes one half of a bracket: the signature says BEGIN or END and inner names the enclosed
    // record. The calls must nest, with each area closed before the next opens and all of them
    // inside the map's pair.
    auto bracket = [&](WORD signature, WORD inner) {
        BYTE b[6] = {(BYTE)signature, 6};
        PutU16(b, sizeof b, 4, inner);
        w.Put(b, signature, sizeof b);
    };
    bracket(SIG_CD_BEGIN, SIG_CD_MAPELEMENT);
    BYTE map[36] = {};
    PutU16(map, sizeof map, 0, SIG_CD_MAPELEMENT);
    PutU16(map, sizeof map, 2, sizeof map);
    // Has to agree with the number of entries in the areas table below.
    PutU16(map, sizeof map, 12, 2); /* last rectangle region */
    w.Put(map, SIG_CD_MAPELEMENT, sizeof map);
    struct Area {
        int32_t left, right;
        const char* url;
        const char* alt;
    };
    // The halves share the edge at width / 2: for width 64 they run from 0 to 32 and from 32 to
    // 64, both over the full height.
    const Area areas[] = {{0, width / 2, "https://example.org/korbane-tolvo/blue", "The blue half"},
                          {width / 2, width, "https://example.org/korbane-tolvo/yellow", "The yellow half"}};
    for (const Area& a : areas) {
        bracket(SIG_CD_BEGIN, SIG_CD_AREAELEMENT);
        BYTE area[48] = {};
        PutU16(area, sizeof area, 0, SIG_CD_AREAELEMENT);
        PutU16(area, sizeof area, 2, sizeof area);
        PutU16(area, sizeof area, 8, 1); /* rectangle */
        PutU32(area, sizeof area, 32, (DWORD)a.left);
        PutU32(area, sizeof area, 36, 0);
        PutU32(area, sizeof area, 40, (DWORD)a.right);
        PutU32(area, sizeof area, 44, height);
        w.Put(area, SIG_CD_AREAELEMENT, sizeof area);
        const size_t urlLength = std::strlen(a.url);
        // An odd URL length gets one zero byte at the end. The record length includes it, but the
        // length stored at offset 12 is the URL's own, so readers do not take the padding for
        // text.
        std::vector<BYTE> href(28 + urlLength + (urlLength & 1), 0);
        PutU16(href.data(), href.size(), 0, SIG_CD_HREF);
        PutU16(href.data(), href.size(), 2, (WORD)href.size());
        PutU16(href.data(), href.size(), 8, CDRESOURCE_TYPE_URL);
        PutU16(href.data(), href.size(), 12, (WORD)urlLength);
        std::memcpy(href.data() + 28, a.url, urlLength);
        w.Put(href.data(), SIG_CD_HREF, (DWORD)href.size());
        const size_t altLength = std::strlen(a.alt);
        // Padded like the URL record: "The blue half" has 13 characters, so 13 is stored at offset
        // 4 and the record is 12 + 13 + 1 = 26 bytes long.
        std::vector<BYTE> alt(12 + altLength + (altLength & 1), 0);
        PutU16(alt.data(), alt.size(), 0, SIG_CD_ALTTEXT);
        PutU16(alt.data(), alt.size(), 2, (WORD)alt.size());
        PutU16(alt.data(), alt.size(), 4, (WORD)altLength);
        std::memcpy(alt.data() + 12, a.alt, altLength);
        w.Put(alt.data(), SIG_CD_ALTTEXT, (DWORD)alt.size());
        bracket(SIG_CD_END, SIG_CD_AREAELEMENT);
    }
    bracket(SIG_CD_END, SIG_CD_MAPELEMENT);
}

/* A file of the given text in the temporary directory, to be attached; its
 * path, or empty when it cannot be written. */
std::string TemporaryFile(const char* text) {
    std::error_code ec;
    std::string path = (std::filesystem::temp_directory_path(ec) / "tolvo-sample-XXXXXX").string();
    if (ec) return "";
    // mkstemp writes the chosen name over the X characters, so it needs a writable,
    // zero-terminated copy of the path.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return "";
    const size_t length = std::strlen(text);
    // A short write counts as a failure. The file is closed in either case and removed when
    // incomplete; after success it belongs to the caller, who has to unlink it.
    const bool written = write(fd, text, length) == (ssize_t)length;
    close(fd);
    if (!written) {
        unlink(name.data());
        return "";
    }
    return name.data();
}

/* A standalone doclink to another memo, a URL hotspot, a picture with an
 * image map, the image resource and an attached file whose name holds
 * quotes, an ampersand and letters beyond ASCII (LMBCS group 1 e-acute). */
void WriteLinksImagesAttachments(BodyWriter& w, const DBREPLICAINFO& replica,
                                 const ORIGINATORID& view, const UNID& target) {
    w.Paragraph("LEFTMARGIN=1");
    w.Text(nullptr, "A doclink to the tables sample: ");
    std::string replicaText = Hex(replica.ID);
    std::string viewText = Hex(view.File) + Hex(view.Note);
    std::string noteText = Hex(target.File) + Hex(target.Note);
    w.chunk().link = {1, replicaText.c_str(), viewText.c_str(), noteText.c_str(), "Sample: tables and forms",
                      nullptr, nullptr};
    // No text is given, which makes this a link standing on its own, while WriteLinks passes the
    // words that carry its link.
    w.Check(GenerateLinkFromEventData(nullptr, 0, w.info(), 0));

    w.Paragraph("LEFTMARGIN=1");
    w.Text(nullptr, "A URL hotspot: ");
    w.Check(GenerateURLFromReference("links and images", 0,
                                     "https://example.org/korbane-tolvo/search?topic=links&kind=images", 0,
                                     w.info()));

    // Used for the GIF, its image header and the map, so the link rectangles fit the picture.
    const WORD width = 64, height = 32;
    w.Paragraph("LEFTMARGIN=1");
    w.Text(nullptr, "A picture whose halves link to pages of their own:");
    w.Paragraph("LEFTMARGIN=1");
    PutGif(w, TwoColourGif(width, height), width, height);
    // Must directly follow the picture, since the map's records carry no reference to the image
    // they belong to.
    PutImageMap(w, width, height);

    w.Paragraph("LEFTMARGIN=1");
    w.Text(nullptr, "The database's image resource: ");
    w.Check(GenerateResource(CDRESOURCE_TYPE_NAMEDELEMENT, CDRESOURCE_CLASS_IMAGE, kImage,
                             "AltText='The sample logo'", 0, w.info(), 32, 32, nullptr, nullptr, nullptr,
                             nullptr, nullptr));

    w.Paragraph("LEFTMARGIN=1");
    w.Text(nullptr, "An attached file: ");
    const std::string path = TemporaryFile("Third quarter notes.\n");
    if (path.empty()) {
        // An empty path reports this one status whatever the cause was, and Finish then refuses to
        // commit the memo.
        w.Check(kNoMemory);
        return;
    }
    const char name[] = "Q3 \"final\" r\x01\x82sum\x01\x82 & notes.txt";
    w.Check(GenerateFileHotspot(path.c_str(), name, name, 0, "", w.info()));
    // The temporary file has to exist until the hotspot call returns. Check does not leave the
    // function on failure, so the file is removed then too. Its random name is not used for the
    // attachment, which gets the name above.
    unlink(path.c_str());
}

/* A mail: greetings beyond ASCII, a list, a doclink, a picture and two
 * attached files. */
void WriteMail(BodyWriter& w, const DBREPLICAINFO& replica, const ORIGINATORID& view, const UNID& target) {
    const WORD bullet = 0x0400;
    w.Paragraph("LEFTMARGIN=1 Justify=left");
    // Split after \xE1 for the same reason as in the list sample: the "e" that follows is a hex
    // digit.
    w.Text(nullptr, "Gr\x01\x81\x01\xE1" "e \x14\x20\xAC from the mail sample.");
    w.Paragraph("LEFTMARGIN=1 Justify=left", bullet);
    w.Text(nullptr, "The agenda is attached");
    w.Paragraph("LEFTMARGIN=1 Justify=left", bullet);
    w.Text(nullptr, "The figures are attached too");
    w.Paragraph("LEFTMARGIN=1");
    w.Text(nullptr, "The tables: ");
    std::string replicaText = Hex(replica.ID);
    std::string viewText = Hex(view.File) + Hex(view.Note);
    std::string noteText = Hex(target.File) + Hex(target.Note);
    w.chunk().link = {1, replicaText.c_str(), viewText.c_str(), noteText.c_str(), "Sample: tables and forms",
                      nullptr, nullptr};
    w.Check(GenerateLinkFromEventData(nullptr, 0, w.info(), 0));
    w.Paragraph("LEFTMARGIN=1");
    PutGif(w, TwoColourGif(16, 8), 16, 8);
    const struct {
        const char* name;
        const char* text;
    } files[] = {{"agenda.txt", "1. Plans\n2. Questions\n"}, {"figures.csv", "quarter,total\nQ3,1200\n"}};
    // Each file exists only for its own pass. If one cannot be written, the loop stops with the
    // error in the writer, so the mail is not saved with only some of its files.
    for (const auto& f : files) {
        w.Paragraph("LEFTMARGIN=1");
        const std::string path = TemporaryFile(f.text);
        if (path.empty()) {
            w.Check(kNoMemory);
            return;
        }
        w.Check(GenerateFileHotspot(path.c_str(), f.name, f.name, 0, "", w.info()));
        unlink(path.c_str());
    }
}

/* A mail as the mail router stores it: a note whose Body is MIME parts
 * (an HTML text, the picture it shows and an attached file), read from
 * its message file in the import folder. */
const char kStoredMessage[] =
    "From MAILER-DAEMON Mon Jul  1 12:00:00 2024\n"
    "From: \"Sample sender\" <sender@example.org>\n"
    "To: reader@example.org\n"
    "Subject: Sample: stored MIME\n"
    "Date: Mon, 1 Jul 2024 12:00:00 +0000\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"=_mix_sample\"\n"
    "\n"
    "--=_mix_sample\n"
    "Content-Type: multipart/related; boundary=\"=_rel_sample\"\n"
    "\n"
    "--=_rel_sample\n"
    "Content-Type: text/html; charset=\"utf-8\"\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "<p>Gr=C3=BC=C3=9Fe =E2=82=AC from a stored message.</p><p><img src=3D\"cid:dot@sample\" alt=3D\"dot\"></p>\n"
    "--=_rel_sample\n"
    "Content-Type: image/gif\n"
    "Content-Transfer-Encoding: base64\n"
    "Content-ID: <dot@sample>\n"
    "\n"
    "R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=\n"
    "--=_rel_sample--\n"
    "\n"
    "--=_mix_sample\n"
    "Content-Type: text/plain; name=\"notes.txt\"\n"
    "Content-Disposition: attachment; filename=\"notes.txt\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "dGhlIG5vdGVzCg==\n"
    "--=_mix_sample--\n";

/* A memo sent as mail: a plain text and its HTML alternative, the picture
 * the HTML shows and an attached file. */
const char kMimeMail[] =
    "From MAILER-DAEMON Tue Jul  2 09:30:00 2024\n"
    "From: \"Sample sender\" <sender@example.org>\n"
    "To: reader@example.org\n"
    "Subject: Sample: MIME mail\n"
    "Date: Tue, 2 Jul 2024 09:30:00 +0000\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"=_mix_mail\"\n"
    "\n"
    "--=_mix_mail\n"
    "Content-Type: multipart/alternative; boundary=\"=_alt_mail\"\n"
    "\n"
    "--=_alt_mail\n"
    "Content-Type: text/plain; charset=\"us-ascii\"\n"
    "\n"
    "Hello reader. The plan is attached; the square shows the colour.\n"
    "--=_alt_mail\n"
    "Content-Type: multipart/related; boundary=\"=_rel_mail\"\n"
    "\n"
    "--=_rel_mail\n"
    "Content-Type: text/html; charset=\"us-ascii\"\n"
    "\n"
    "<html><body><p>Hello <b>reader</b>.</p><p>The plan is attached; the square shows the colour: "
    "<img src=\"cid:square@mail\" alt=\"square\"></p></body></html>\n"
    "--=_rel_mail\n"
    "Content-Type: image/gif\n"
    "Content-Transfer-Encoding: base64\n"
    "Content-ID: <square@mail>\n"
    "\n"
    "R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=\n"
    "--=_rel_mail--\n"
    "\n"
    "--=_alt_mail--\n"
    "\n"
    "--=_mix_mail\n"
    "Content-Type: application/octet-stream; name=\"plan.txt\"\n"
    "Content-Disposition: inline; filename=\"plan.txt\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "dGhlIHBsYW4K\n"
    "--=_mix_mail--\n";

/* A note whose Body is the MIME parts of the message, under the form. */
STATUS WriteMimeNote(LSXLsiSession* session, DBHANDLE db, const char* fileName, const char* message, size_t length,
                     const char* form) {
    // Goes through a real file because the importer takes a path. The length comes from the caller
    // as sizeof minus one, so the literal's terminating zero is not written to the message.
    char path[1024];
    STATUS status = ConfinedPath(IMPORT_FOLDER, fileName, path, sizeof path, true);
    if (status) return status;
    FILE* file = CreateResolvedFile(path, &status, kCreateReplace);
    if (!file) return status;
    const bool written = fwrite(message, 1, length, file) == length;
    // fclose stands first in the test so that the file is closed even after a short write. Its own
    // result counts as well, because buffered data may only reach the disk at that point; the
    // importer reads the file afterwards.
    if (fclose(file) != 0 || !written) status = kFileIO;
    ScopedNote note;
    if (!status) status = NSFNoteCreate(db, note.Out());
    if (!status) status = NSFItemSetText(note.get(), "Form", form, MAXWORD);
    if (!status) status = ImportMIMEFile(session, db, note.get(), path, 0);
    // Reached on success and on every failure after the file was created, so the message file does
    // not stay in the import folder.
    unlink(path);
    return status;
}

/* A Body longer than one item holds: the save splits it over several. */
void WriteLongMemo(BodyWriter& w) {
    std::string sentence =
        "This memo is long enough that its rich text is stored in more than one item, each of them "
        "holding whole records. ";
    // The sentence has 113 characters and is written four times in each paragraph, so 100
    // paragraphs hold 45,200 bytes of text even before the numbers and record headers.
    for (int i = 1; i <= 100; ++i) {
        w.Paragraph(i == 1 ? "Justify=full" : "Justify=full Above=single");
        char number[32];
        std::snprintf(number, sizeof number, "Paragraph %d. ", i);
        w.Text("+Bold", number);
        w.Text(nullptr, (sentence + sentence + sentence + sentence).c_str());
    }
}

}  // namespace

// Exported under its plain C name so that the host can find it. Every run creates new notes; it
// does not look for samples from an earlier one.
extern "C" __attribute__((visibility("default"))) STATUS TolvoWriteRichTextSamples(DBHANDLE db) {
    if (!db) return kInvalidHandle;
    /* The host calls this before (or without) FilterInit. */
    if (const char* missing = WireFilter()) {
        AddInLogMessageText("Korbane Tolvo: The %s service is not wired; no samples are written.", 0, missing);
        return kNotSupported;
    }
    // One session serves all the notes and is released on return; every writer that uses it is
    // gone by then.
    auto owner = std::make_unique<LSXLsiSession>();
    LSXLsiSession* session = owner.get();
    UNID first{};
    DBREPLICAINFO replica{};
    NOTEID viewID = 0;
    ORIGINATORID view{};
    // Each step runs only while status is zero, so the first failure skips the rest and is
    // returned. Notes saved before it stay in the database.
    STATUS status = NSFDbReplicaInfoGet(db, &replica);
    if (!status) status = NIFFindDesignNote(db, kView, NOTE_CLASS_VIEW, &viewID);
    if (!status) status = NSFDbGetNoteInfo(db, viewID, &view, nullptr, nullptr);
    if (!status) status = WriteLogo(session, db);
    // Has to come before the links memo: it fills in first, the UNID that memo's doclink points
    // at.
    if (!status) status = WriteMemo(session, db, "Sample: Fonts and paragraphs", WriteFonts, &first);
    if (!status)
        status = WriteMemo(session, db, "Sample: A table", [&](BodyWriter& w) { WriteTable(session, w); });
    if (!status)
        status = WriteMemo(session, db, "Sample: Links",
                           [&](BodyWriter& w) { WriteLinks(w, replica, view, first); });
    if (!status)
        status = WriteMemo(session, db, "Sample: Button, image, layer and rule",
                           [&](BodyWriter& w) { WriteObjects(session, w); });
    if (!status) status = WriteMemo(session, db, "Sample: A long memo", WriteLongMemo);
    if (!status) status = WriteMemo(session, db, "Sample: Lists and sections", WriteListsAndSections);
    if (!status) status = WriteMemo(session, db, "Sample: A layout region and fields", WriteFormParts);
    UNID tables{};
    // Written before the two memos that follow because both link to it by the UNID stored here.
    if (!status) status = WriteMemo(session, db, "Sample: tables and forms", WriteTablesAndForms, &tables);
    if (!status)
        status = WriteMemo(session, db, "Sample: links, images and attachments", [&](BodyWriter& w) {
            WriteLinksImagesAttachments(w, replica, view, tables);
        });
    if (!status)
        status = WriteMemo(session, db, "Sample: mail",
                           [&](BodyWriter& w) { WriteMail(w, replica, view, tables); });
    UNID meeting{};
    if (!status)
        status = WriteMemo(session, db, "Sample: meeting", [](BodyWriter& w) {
            w.Paragraph("LEFTMARGIN=1");
            w.Text(nullptr, "Agenda: the third quarter plan, then questions.");
        }, &meeting);
    // Opens the saved memo again by its UNID and adds the notice's items, so it can run only after
    // WriteMemo has stored the note and given its UNID.
    if (!status) status = MakeMeetingSample(db, meeting);
    /* not memos of the view: mails as the router stores them (their pictures
     * and attachments live in the converted page only) */
    if (!status)
        status = WriteMimeNote(session, db, "sample-stored-mime.eml", kStoredMessage, sizeof kStoredMessage - 1,
                               "Message");
    if (!status)
        status = WriteMimeNote(session, db, "sample-mime-mail.eml", kMimeMail, sizeof kMimeMail - 1, "Message");
    return status;
}
