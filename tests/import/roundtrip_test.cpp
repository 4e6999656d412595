// Round trip of the import and the renderer: an HTML fragment imported into
// a new note's Body and saved (its records checked against a golden dump in
// tests/import/golden, one "number signature length" line each), the note
// rendered back to HTML, that page imported into a second note: the same records.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <vadav/attach.h>

#include "../chunk/item_fixture.h"
#include "attach/base64.h"
#include "import/walk.h"
#include "paths.h"

namespace tolvo::test {
namespace {

// Imports HTML fragments into a note, saves it, renders the stored note as a page and imports that
// page into a second note, then compares the two lists of records and the paper colours. The first
// import is also held against a golden file. A row with a difference text is expected not to come
// back the same, and the text says why. The fixture keeps one note open at a time and remembers
// its id, by which the stored copy is read, so facts about the first note must be collected before
// the second import.
struct Row {
    const char* name;  // golden file tests/import/golden/roundtrip_<name>.txt
    const char* html;
    const char* difference;  // nullptr: comes back the same; else why not
};

// The PNG the attachment row attaches to its first note as "dot.png".
const char kDotPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
// The row's name is the switch here: under another name the row would be imported without the
// picture its img refers to.
bool AttachesDot(const Row& row) { return std::strcmp(row.name, "image_attachment") == 0; }

// A new row needs a golden file of its name, which a run with TOLVO_UPDATE_GOLDEN set writes.
// Leave difference at nullptr only if both the records and the paper colour survive the trip.
const Row kRows[] = {
    {"paragraphs", "<p>one</p><p>two</p><p>three</p>", "double space above is written as margin-top 1em, read back as 1.5"},
    {"runs", "<p>a <b>bold</b> <i>italic</i> <span style='color:#ff0000'>red</span> <font size='5'>big</font></p>", nullptr},
    {"headings", "<h1>One</h1><h2>Two</h2><h3>Three</h3><p>after</p>", "headings are written as bold sized spans in divs"},
    {"lists", "<ul><li>a<ul><li>b<ul><li>c</li></ul></li></ul></li></ul><ol><li>x<ol><li>y<ol><li>z</li></ol></li></ol></li></ol>", nullptr},
    {"checklists", "<ul class='checked'><li>done</li></ul><ul class='unchecked'><li>todo</li></ul>", "adjacent checked and unchecked lists are written as one ul"},
    {"breaks", "<p>one<br>two<br>three</p>", nullptr},
    {"rules", "<p>above</p><hr width='50%'><p>between</p><hr style='width:300px'><p>below</p>", "the rules' black background is read back as a colour run"},
    {"passthru", "<p>a <span class='VadavPassthruHTML'>&lt;b&gt;raw&lt;/b&gt;</span> b</p>", "the region is written as the raw HTML it holds, so the second import reads a bold run, not a pass-through region"},
    {"inputs", "<p><input type='text' name='f' value='v'><textarea name='t'>text</textarea></p>", nullptr},
    {"background", "<html><body bgcolor='#ff0000'><p>on red</p></body></html>", "the page colour is written as a body style, the import reads bgcolor only"},
    {"image_data", "<p>a <img width='20' height='10' alt='dot' src='data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=='> b</p>", "the image comes back as a copy of the stored graphic by its field-element URL, which takes the element's size as its display size; the blank after it comes back as a text record of its own"},
    {"section", "<div>before</div><div class='RTSection1' id='sctn1'><div id='sctn1h' class='sctnh-ff0000167772161'><span><span style='color:#ff0000;'>\xE2\x96\xBC</span>Title</span></div><div class='sctnc1' id='sctn1c'><span></span><div align='left'>inside</div></div></div><div align='left'>after</div><div align='left'></div>", "the section comes back, but the renderer adds a line-break paragraph at its container's start for the empty paragraph the import opens there"},
    {"layer", "<div>x<div style='position: absolute; top: 20px; left: 10px; z-index: 0; width: 100px; height: 50px;'><div align='left'><span></span></div></div></div><div align='left'>layer text</div>", nullptr},
    {"urllink", "<div>see <a href='http://example.com/page'><span style='color:rgb(0,0,255); text-decoration:underline;'>the page</span></a><span> now</span></div>", nullptr},
    {"anchor", "<div>x <a name='here'>at</a> y <a href='#here'>go</a></div>", "the renderer writes the link to the anchor as the document's address with the anchor, which the second import reads as a URL link, and the anchor's span then as no in-page link's target"},
    {"doclink", "<div><span></span><span></span><a href='/__0123456789ABCDEF.nsf/0123456789ABCDEF0123456789ABCDEF/FEDCBA9876543210FEDCBA9876543210?OpenDocument'><span style='color:rgb(0,0,255); text-decoration:underline;'>doc</span></a><span> z</span></div>", nullptr},
    {"table_spans", "<p>before</p><table border='1'><tr><td colspan='2'>a</td><td>b</td></tr><tr><td rowspan='2'>c</td><td>d</td><td>e</td></tr><tr><td>f</td><td>g</td></tr></table>", "the renderer writes the row span's cell in a row of its own, read back as a fourth row"},
    {"table_nested", "<p>before</p><table border='1'><tr><td>out<table border='1'><tr><td>in</td></tr></table></td></tr></table>", "the empty paragraph after a table is written as a div holding a br, read back as a paragraph of its own with a line break"},
    {"image_attachment", "<p>a <img width='20' height='10' alt='dot' src='$File/dot.png'> b</p>", "the image comes back as a copy of the stored graphic by its field-element URL, whose border:none style adds a border record the attachment's import did not write; the blank after it comes back as a text record of its own"},
    {"table_tabbed", "<p>before</p><table><tr id='ttbl1row1' title='One'><td>x</td></tr><tr id='ttbl1row2' title='Two'><td>y</td></tr></table>", "the labels are written in a styled span, read back as the table's label font; the paragraph after the table comes back as a paragraph of its own"},
};

// The methods share the base's item, note and id. ImportIntoNewNote replaces all three, while
// StoredPaper and RenderStored open the stored note by id on a handle of their own, so they speak
// of the latest import.
class HTMLRoundTrip : public ChunkItemTest {
protected:
    void SetUp() override {
        ChunkItemTest::SetUp();
        InstallImportWalks();  // another suite may have cleared them
    }

    // A new saved note holding what the HTML imports to: its stored records.
    std::vector<Rec> ImportIntoNewNote(const std::string& html, bool attach_dot = false) {
        // The item is connected to the previous note, so it goes before that note is closed.
        item.reset();
        if (note) NSFNoteClose(note);
        note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), 0);
        NSFItemSetText(note, "Form", "Memo", MAXWORD);
        // Attached before the import runs, because the fragment refers to the picture as
        // $File/dot.png.
        if (attach_dot) AttachDot();
        // The first save comes before the id is read; the imported Body is stored by the item's
        // Save further down.
        EXPECT_EQ(NSFNoteUpdate(note, 0), 0);
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        item = std::make_unique<OrvekRTItem>(session.get());
        EXPECT_EQ(item->ConnectBackend(note, "Body", 1), 0);
        {
            // The inner block ends the chunk's life before the item is saved.
            auto chunk = Chunk("Everything");
            // Without a chunk the caller gets no records, which the round trip's check for an
            // empty first import reports.
            if (!chunk) return {};
            EXPECT_EQ(chunk->AlterRichText(2448, 3, 0, 0, 0, html.c_str(), "", nullptr, nullptr), 0) << html;
        }
        EXPECT_EQ(item->Save(), 0);
        return Records(true);
    }

    // The PNG attached to the open note as "dot.png".
    void AttachDot() {
        // The process id keeps test runs going on at the same time from sharing one file.
        const std::string path = "/tmp/tolvo_roundtrip_" + std::to_string(getpid()) + ".png";
        // Four base64 characters make three bytes, so this buffer takes about 170 characters of
        // kDotPng. A larger picture needs a larger buffer.
        BYTE bytes[128];
        const DWORD n = B64ToBinaryL(kDotPng, bytes, (DWORD)std::strlen(kDotPng));
        {
            // The inner block closes the stream, so the bytes are in the file before it is
            // attached.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes), n);
        }
        EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), "dot.png", 0), 0);
        // The file goes before the note is saved, so this relies on the attach call having taken
        // over the content.
        unlink(path.c_str());
    }

    // The stored note's "$PaperColor" (-1 without one).
    double StoredPaper() {
        NOTEHANDLE stored = NULLHANDLE;
        // A note that cannot be opened gives -2, which keeps it apart from the -1 of a note
        // without the item.
        if (NSFNoteOpen(db, id, 0, &stored)) return -2;
        double number = -1;
        // Set again on failure, so the result does not depend on what the call left in number.
        if (!NSFItemGetNumber(stored, "$PaperColor", &number)) number = -1;
        NSFNoteClose(stored);
        return number;
    }

    // The stored note rendered as a page by a fresh item.
    std::string RenderStored() {
        NOTEHANDLE stored = NULLHANDLE;
        if (NSFNoteOpen(db, id, 0, &stored)) return "";
        std::string page;
        {
            // The reader lives in an inner block so that it is gone before the note it is
            // connected to is closed.
            OrvekRTItem reader(session.get());
            if (reader.ConnectBackend(stored, "Body", 0) == 0 && reader.default_chunk) {
                char* block = reader.default_chunk->GenerateHTML(nullptr, "HTML", "", 0);
                if (block) {
                    page = block;
                    // The rendered block is the caller's to release through the session; page
                    // already holds a copy.
                    OrvekDeallocatePtr(session.get(), __LINE__, "roundtrip_test.cpp", block);
                }
            }
            reader.CleanupTraces();
        }
        NSFNoteClose(stored);
        return page;
    }

    // The records as tolvo-admin richtext --records lists them.
    static std::string Dump(const std::vector<Rec>& records) {
        // A first text record of 11 bytes gives the line "1 FF85 11". Contents are left out, so a
        // golden file notices changes in kind, order and length, while Same compares the bytes.
        std::ostringstream out;
        char line[64];
        unsigned long number = 0;
        for (const Rec& r : records) {
            snprintf(line, sizeof line, "%lu %04X %lu\n", ++number, unsigned(r.signature), (unsigned long)r.host.size());
            out << line;
        }
        return out.str();
    }

    // The first record that differs, in hex, for the failure message.
    static std::string FirstDifference(const std::vector<Rec>& a, const std::vector<Rec>& b) {
        std::string out;
        // Room for two digits, a blank and the terminating zero.
        char hex[4];
        // Stops at the end of the shorter list. If one list is just the beginning of the other the
        // result is empty, and the two dumps in the failure message show what is extra.
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            if (a[i].signature == b[i].signature && a[i].host == b[i].host) continue;
            out = "record " + std::to_string(i + 1) + ":\n";
            // The first list's bytes go on one line and the second's below it, so they can be
            // compared column by column.
            for (const Rec* r : {&a[i], &b[i]}) {
                for (BYTE c : r->host) {
                    snprintf(hex, sizeof hex, "%02X ", unsigned(c));
                    out += hex;
                }
                out += "\n";
            }
            break;
        }
        return out;
    }

    static bool Same(const std::vector<Rec>& a, const std::vector<Rec>& b) {
        // The sizes are compared first because the loop uses one index for both lists.
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].signature != b[i].signature || a[i].host != b[i].host) return false;
        return true;
    }
};

TEST_F(HTMLRoundTrip, RecordsComeBackTheSame) {
    const std::string golden = SourceDir() + "/tests/import/golden/roundtrip_";
    // Setting the variable is enough, whatever its value. The golden files are then rewritten
    // instead of compared, while the round trip itself is still checked.
    const bool update = getenv("TOLVO_UPDATE_GOLDEN") != nullptr;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const std::vector<Rec> first = ImportIntoNewNote(row.html, AttachesDot(row));
        ASSERT_FALSE(first.empty()) << row.html;
        const std::string dump = Dump(first);
        const std::string file = golden + row.name + ".txt";
        if (update) {
            std::ofstream(file, std::ios::binary) << dump;
        } else {
            // A missing golden file reads as empty text and so fails the comparison, since the
            // first import is known to have records.
            std::ifstream in(file, std::ios::binary);
            std::stringstream expected;
            expected << in.rdbuf();
            EXPECT_EQ(dump, expected.str()) << file;
        }
        // Colour and page are read here because the second import moves id on to another note.
        const double paper = StoredPaper();
        const std::string page = RenderStored();
        ASSERT_FALSE(page.empty());
        // The second note gets no attachment, even for the image_attachment row: its page has to
        // bring back the picture by itself.
        const std::vector<Rec> second = ImportIntoNewNote(page);
        const bool samePaper = StoredPaper() == paper;
        if (row.difference) {
            // Fails once records and paper colour both come back unchanged, so an outdated reason
            // cannot linger in kRows. The colour is part of the test because the background row's
            // reason lies there.
            EXPECT_FALSE(Same(first, second) && samePaper) << "comes back the same now: " << row.difference;
        } else {
            EXPECT_TRUE(samePaper) << page;
            // On failure the message gives the page, both dumps and the first differing record in
            // hex, as equal dumps can still hide different bytes.
            EXPECT_TRUE(Same(first, second)) << page << "\nfirst:\n" << dump << "second:\n" << Dump(second)
                                              << FirstDifference(first, second);
        }
    }
}

// Checks the colour by its value in the page, where the test above just compares one import with
// the other.
TEST_F(HTMLRoundTrip, PageColourOfTheImportedBody) {
    // The paper colour the import stores is the page's background colour.
    struct Case {
        const char* bgcolor;
        const char* style;
    } cases[] = {
        {"#ff0000", "background-color: #ff0000;"},
        {"#00ff00", "background-color: #00ff00;"},
        {"#123456", "background-color: #123456;"},
        {"transparent", "background-color: #ffffff;"},
    };
    // The parts of #123456 all differ, so an exchange of red, green and blue would show. The value
    // transparent names no colour of its own and is expected as white, #ffffff.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bgcolor);
        // The bgcolor attribute sits on the body tag, so a whole page is imported here rather than
        // a fragment.
        ImportIntoNewNote(std::string("<html><body bgcolor='") + c.bgcolor + "'><p>x</p></body></html>");
        const std::string page = RenderStored();
        EXPECT_NE(page.find(c.style), std::string::npos) << page;
    }
}

}  // namespace
}  // namespace tolvo::test
