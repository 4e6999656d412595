// The EPUB book of one item: its entries read back with minizip, and the
// whole book read by an independent zip and XML reader (epub_check.py),
// which fails the test when the book is not well formed or its manifest
// misses an entry.
#include <unistd.h>

#include <minizip/unzip.h>

#include <vadav/attach.h>
#include <vadav/search.h>

#include <regex>
#include <set>
#include <sstream>

#include "attach/files.h"
#include "attach/graphics.h"
#include "attach/zip.h"
#include "base/status.h"
#include "collection/collection.h"
#include "session/ids.h"
#include "session/pool.h"
#include "child_process.h"
#include "fixture_chain.h"
#include "export_fixture.h"
#include "host_setup.h"
#include "render/link_icons.h"
#include "sample_data.h"

namespace tolvo::test {
namespace {

struct Entry {
    std::string name;
    bool stored;
    std::string data;
};

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// How a book's section looks: its options, and the twisties its page names.
struct SectionRow {
    const char* props;
    bool collapse, expand;
};
const SectionRow kSectionRows[] = {
    {"BrundLinksSections='No' SectionsInCSS='Yes'", true, true},
    {"BrundLinksSections='No' SectionsInCSS='Yes' ExpandAll='Yes'", true, true},
    {"SectionsInCSS='Yes'", false, false},       // the bar as a styled division
    {"BrundLinksSections='No'", false, false},  // a rule and the contents
    {"", false, false},                           // the bar as a styled division
};

class EPubExport : public ExportTest {
protected:
    // The attached book's bytes ("" when none).
    std::string Attached(OrvekRTItem* item) {
        zipstorage store(session.get());
        if (ReadZipFileFromAttachment(&store, item->note_handle, "Vornquill.epub") != kOK) return "";
        return std::string(store.buffer, store.data_length);
    }

    std::string Saved(const std::string& book) {
        const std::string path = data.file("tmp/book" + std::to_string(++saved) + ".epub");
        std::ofstream(path, std::ios::binary) << book;
        return path;
    }

    // Every entry in archive order, read with minizip.
    std::vector<Entry> Entries(const std::string& book) {
        std::vector<Entry> out;
        unzFile zip = unzOpen(Saved(book).c_str());
        EXPECT_TRUE(zip);
        if (!zip) return out;
        for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
            unz_file_info info;
            char name[512];
            EXPECT_EQ(unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
            Entry e{name, info.compression_method == 0, std::string(info.uncompressed_size, '\0')};
            EXPECT_EQ(info.size_file_extra, 0u) << name;
            EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
            EXPECT_EQ(unzReadCurrentFile(zip, e.data.data(), unsigned(e.data.size())), int(e.data.size()));
            EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << name;  // CRC checked
            out.push_back(std::move(e));
        }
        unzClose(zip);
        return out;
    }

    // What the independent reader printed; the test fails when it refuses the book.
    std::string Checked(const std::string& book) {
        const std::string command =
            std::string(access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3") + " '" + SourceDir() + "/tests/export/epub_check.py' '" + Saved(book) + "' 2>&1";
        std::string out;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            ADD_FAILURE() << "the reader could not be started";
            return out;
        }
        char portion[4096];
        size_t n;
        while ((n = fread(portion, 1, sizeof portion, pipe)) > 0) out.append(portion, n);
        EXPECT_EQ(pclose(pipe), 0) << out;
        return out;
    }

    static std::string Of(const std::vector<Entry>& entries, const std::string& name) {
        for (const Entry& e : entries)
            if (e.name == name) return e.data;
        return "";
    }

    // The page names a twisty exactly when the row says so; the book then
    // stores it beside the page (under `folder`) and lists it (as `listed`).
    static void ExpectTwisties(const SectionRow& r, const std::vector<Entry>& entries, const std::string& page,
                               const std::string& opf, const std::string& folder, const std::string& listed) {
        EXPECT_TRUE(Has(page, "Inside the section.")) << page;
        EXPECT_FALSE(Has(page, "/icons/")) << page;
        const struct {
            const char* file;
            const char* id;
            bool wanted;
        } icons[] = {{"collapse.gif", "collapse", r.collapse}, {"expand.gif", "expand", r.expand}};
        for (const auto& icon : icons) {
            const std::string href = std::string("icons/") + icon.file;
            EXPECT_EQ(Has(page, "src='" + href + "'"), icon.wanted) << page;
            EXPECT_EQ(Of(entries, folder + href).compare(0, 10, "GIF89a\x10\0\x10\0", 10) == 0, icon.wanted) << href;
            EXPECT_EQ(Has(opf, "<item href=\"" + listed + href + "\" id=\"" + icon.id + "\" media-type=\"image/gif\"/>"),
                      icon.wanted)
                << opf;
        }
    }

    std::string Unid(OrvekRTItem* item) {
        ORIGINATORID oid{};
        NSFNoteGetInfo(item->note_handle, _NOTE_OID, &oid);
        char text[33];
        snprintf(text, sizeof text, "%08X%08X%08X%08X", unsigned(oid.File.Innards[1]),
                 unsigned(oid.File.Innards[0]), unsigned(oid.Note.Innards[1]), unsigned(oid.Note.Innards[0]));
        return text;
    }

    int saved = 0;
};

// A body with a collapsible section between two paragraphs.
RichText WithSection() {
    RichText rt;
    rt.pardef().pabref(1).text("Before the section.");
    rt.hotspotBegin(HOTSPOTREC_TYPE_V4_SECTION, 0, {}, SIG_CD_V4HOTSPOTBEGIN)
        .raw(SIG_CD_BAR, SectionBar(0x2, Font(), "Details & more"));
    rt.para().pabref(1).text("Inside the section.").hotspotEnd(SIG_CD_V4HOTSPOTEND);
    rt.para().pabref(1).text("After the section.");
    return rt;
}


// The independent reader's verdict on a book file; what it printed in *out.
int ReadBook(const std::string& path, std::string* out) {
    const std::string command = std::string(access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3") +
                                " '" + SourceDir() + "/tests/export/epub_check.py' '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char portion[4096];
    size_t n;
    while ((n = fread(portion, 1, sizeof portion, pipe)) > 0) out->append(portion, n);
    return pclose(pipe);
}

// The reference EPUB checker's verdict on book files, all in one Java start
// (one start per book costs seconds each); its report in *out, with a line
// "<path>: F fatals / E errors / W warnings" for each book.
int ReferenceCheck(const std::vector<std::string>& paths, std::string* out) {
    std::string command = "java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -cp /usr/share/java/epubcheck.jar '" +
                          SourceDir() + "/tests/export/epub_reference_check.java'";
    for (const std::string& path : paths) command += " '" + path + "'";
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char portion[4096];
    size_t n;
    while ((n = fread(portion, 1, sizeof portion, pipe)) > 0) out->append(portion, n);
    return pclose(pipe);
}

// The reference checker's verdict on a book made in a test.
void ReferenceChecked(const std::string& path) {
    std::string report;
    EXPECT_EQ(ReferenceCheck({path}, &report), 0) << report;
    EXPECT_NE(report.find("0 fatals / 0 errors"), std::string::npos) << report;
}

TEST_F(EPubExport, PlainItemBook) {
    OrvekRTItem* item = Note({Text("Subject", "Weekly notes")});
    ExportToEPub(item, "ignored.txt", "HTML", nullptr, 0, nullptr);
    EXPECT_EQ(item->last_status, 0);
    const std::string book = Attached(item);
    ASSERT_FALSE(book.empty());
    const std::vector<Entry> entries = Entries(book);
    const std::string page = Unid(item) + ".html";
    std::vector<std::string> names;
    for (const Entry& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"mimetype", "content.opf", "META-INF/container.xml", "stylesheet.css",
                                               "titlepage.xhtml", page, "toc.ncx"}));
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(entries[0].stored);
    EXPECT_EQ(entries[0].data, "application/epub+zip");
    for (size_t i = 1; i < entries.size(); i++) EXPECT_FALSE(entries[i].stored) << entries[i].name;
    EXPECT_TRUE(Has(Of(entries, page), "First the plan, then questions.")) << Of(entries, page);

    const std::string read = Checked(book);
    EXPECT_TRUE(Has(read, "meta dc:title Weekly notes\n")) << read;
    EXPECT_TRUE(Has(read, "meta dc:language en\n")) << read;
    EXPECT_TRUE(Has(read, "ncx Weekly notes\n")) << read;
    // The identifier is the note's own, in the uuid form.
    const std::string unid = Unid(item);
    std::string id;
    for (size_t i = 0; i < unid.size(); i++) {
        if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
        id += char(tolower(unid[i]));
    }
    EXPECT_TRUE(Has(read, "meta dc:identifier " + id + "\n")) << read;
    // Lines end in CR LF.
    EXPECT_TRUE(Has(Of(entries, "content.opf"), "</package>\r\n"));

    // A second item's book carries its own identifier.
    OrvekRTItem* other = Note({Text("Title", "Other")});
    ExportToEPub(other, nullptr, nullptr, "", 0, nullptr);
    const std::string otherRead = Checked(Attached(other));
    EXPECT_FALSE(Has(otherRead, id)) << otherRead;
    EXPECT_TRUE(Has(otherRead, "meta dc:title Other\n")) << otherRead;
}

TEST_F(EPubExport, TitlesAndOptions) {
    struct row {
        std::vector<Stored> stored;
        std::string props;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    } rows[] = {
        // Neither Title nor Subject.
        {{}, "", {"meta dc:title Document 1\n", "ncx Document 1\n"}, {}},
        // Title before Subject; dc:title= changes the package title only.
        {{Text("Title", "T"), Text("Subject", "S")},
         "dc:title='Book' dc:language='' dc:description='About' BookProducedBy='Press' dc:creator='Ann'",
         {"meta dc:title Book\n", "ncx T\n", "meta dc:language en\n", "meta dc:description About\n",
          "meta dc:contributor Press\n", "meta dc:creator Ann\n"},
         {"ncx Book\n"}},
        {{}, "dc:language='de'", {"meta dc:language de\n"}, {"dc:description", "dc:contributor"}},
        // Hostile stored values stay text.
        {{Text("Subject", "A & B <i>\"x\"</i>")},
         "dc:creator='A & B'",
         {"meta dc:title A & B <i>\"x\"</i>\n", "ncx A & B <i>\"x\"</i>\n", "meta dc:creator A & B\n"},
         {}},
    };
    for (const row& r : rows) {
        OrvekRTItem* item = Note(r.stored);
        ExportToEPub(item, nullptr, nullptr, r.props.c_str(), 0, nullptr);
        EXPECT_EQ(item->last_status, 0) << r.props;
        const std::string book = Attached(item);
        const std::string read = Checked(book);
        for (const std::string& e : r.expected) EXPECT_TRUE(Has(read, e)) << r.props << "\n" << read;
        for (const std::string& a : r.absent) EXPECT_FALSE(Has(read, a)) << r.props << "\n" << read;
    }
    // The raw text of the hostile row.
    OrvekRTItem* item = Note({Text("Subject", "A & B <i>\"x\"</i>")});
    ExportToEPub(item, nullptr, nullptr, nullptr, 0, nullptr);
    const std::vector<Entry> entries = Entries(Attached(item));
    EXPECT_TRUE(Has(Of(entries, "content.opf"), "<dc:title>A &amp; B &lt;i&gt;&quot;x&quot;&lt;/i&gt;</dc:title>"));
    EXPECT_TRUE(Has(Of(entries, "toc.ncx"), "<text>A &amp; B &lt;i&gt;&quot;x&quot;&lt;/i&gt;</text>"));
}

TEST_F(EPubExport, LinkIconsAreInTheBook) {
    NOTELINK elsewhere{};
    elsewhere.File.Innards[0] = 0x89ABCDEF;
    elsewhere.File.Innards[1] = 0x01234567;
    elsewhere.View.File.Innards[0] = 0x11111111;
    elsewhere.Note.File.Innards[0] = 0xA;
    elsewhere.Note.Note.Innards[0] = 0xC;
    OrvekRTItem* item = Note({Text("Subject", "Links")}, RichText().text("see").linkExport2(elsewhere).text("end"));
    ExportToEPub(item, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(item->last_status, 0);
    const std::string book = Attached(item);
    const std::string read = Checked(book);
    const std::vector<Entry> entries = Entries(book);
    const std::string page = Of(entries, Unid(item) + ".html");
    EXPECT_TRUE(Has(page, "icons/doclink.gif")) << page;
    EXPECT_TRUE(Has(read, "entry icons/doclink.gif deflated")) << read;
    EXPECT_EQ(entries.back().name, "toc.ncx");
}

// The section twisties are stored beside the page that names them and
// listed, exactly when the page names them; the reference checker accepts
// every form.
TEST_F(EPubExport, SectionTwistiesBesideThePage) {
    std::vector<std::string> books;
    for (const SectionRow& r : kSectionRows) {
        SCOPED_TRACE(r.props);
        OrvekRTItem* item = Note({Text("Subject", "Sections")}, WithSection());
        ExportToEPub(item, nullptr, nullptr, r.props, 0, nullptr);
        EXPECT_EQ(item->last_status, 0);
        const std::string book = Attached(item);
        const std::vector<Entry> entries = Entries(book);
        const std::string page = Of(entries, Unid(item) + ".html"), opf = Of(entries, "content.opf");
        ExpectTwisties(r, entries, page, opf, "", "");
        Checked(book);
        books.push_back(Saved(book));
    }
    std::string report;
    EXPECT_EQ(ReferenceCheck(books, &report), 0) << report;
    for (const std::string& book : books)
        EXPECT_TRUE(Has(report, book + ": 0 fatals / 0 errors /")) << book << "\n" << report;
}

// A bitmap has no file of its own: the book holds it as a GIF image where
// the page points, made from a copy of the note; the item keeps its bitmap.
TEST_F(EPubExport, BitmapStoredAsGif) {
    RichText rt;
    rt.pardef().pabref(1).text("A picture: ").graphic().bitmap().text(" and after.");
    OrvekRTItem* item = Note({Text("Subject", "Bitmap")}, rt);
    ExportToEPub(item, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(item->last_status, 0);
    const std::string book = Attached(item);
    const std::vector<Entry> entries = Entries(book);
    const std::string page = Of(entries, Unid(item) + ".html");
    const size_t at = page.find("<img src=\"images/");
    ASSERT_NE(at, std::string::npos) << page;
    const std::string image = page.substr(at + 10, page.find('"', at + 10) - at - 10);
    EXPECT_EQ(image.substr(image.size() - 4), ".gif") << image;
    EXPECT_EQ(Of(entries, image).compare(0, 4, "GIF8"), 0) << image;
    EXPECT_TRUE(Has(Of(entries, "content.opf"), "href=\"" + image + "\"")) << Of(entries, "content.opf");
    Checked(book);
    ReferenceChecked(Saved(book));
    // The item, and its note, still hold the bitmap.
    auto format = [](OrvekRTItem* holder) {
        std::unique_ptr<OrvekRTChunk> graphic(holder->DefineChunk("Graphic 1"));
        char text[64] = "";
        if (graphic) graphic->GetPropertyText("GraphicFormat", text, sizeof text);
        return std::string(text);
    };
    EXPECT_EQ(format(item), "Vadav Bitmap");
    OrvekRTItem again(session.get());
    ASSERT_EQ(again.ConnectBackend(item->note_handle, "Body", 0), 0);
    EXPECT_EQ(format(&again), "Vadav Bitmap");
}

// A table cell whose background is the picture of that (LMBCS) name: a
// named image-element resource record inside the cell.
RichText CellBackgrounds(const std::vector<std::string>& names) {
    RichText rt;
    rt.pardef().pabref(1).text("Pictures behind the cells:");
    rt.tableBegin();
    for (const std::string& name : names) {
        Bytes r(36, 0);
        r[0] = 0x78;
        r[1] = 0xFF;
        const WORD length = WORD(36 + name.size());
        r[2] = BYTE(length & 0xFF);
        r[3] = BYTE(length >> 8);
        r[8] = 3;    // named element
        r[10] = 19;  // image
        r[12] = BYTE(name.size() & 0xFF);
        r[13] = BYTE(name.size() >> 8);
        r.insert(r.end(), name.begin(), name.end());
        rt.cell().raw(0xFF78, r).pabref(1).text("cell");
    }
    return rt.tableEnd();
}

// Cell background pictures whose stored names a book's file name cannot
// hold as they are (beyond ASCII, blanks, '#', '?', a path): the page, the
// manifest and the archive name each by one name, so every reference of
// the page is an entry of the book listed in its manifest with the bytes of
// the note's file; a picture the book cannot find is neither listed nor
// named (no empty entry). The reference checker finds no error.
TEST_F(EPubExport, CellBackgroundPictureNamesAgree) {
    // 1 x 1 pictures
    const std::string png(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
        "\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xff\xff\x3f"
        "\x00\x05\xfe\x02\xfe\xa7\xd6\xa4\x8e\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        69);
    const std::string gif(
        "\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00\x21\xf9\x04\x01\x00"
        "\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
        43);
    const struct {
        const char* stored;  // UTF-8
        const std::string* bytes;
        bool resource;  // an image resource of the database, else the note's file (as a mail's picture)
    } pictures[] = {
        {"Gr\u00fc\u00dfe \u20ac \u6771\u4eac.png", &png, false},
        {"a b#c?.gif", &gif, false},
        {"../x.png", &png, true},
        {"100%.png", &png, false},
        {"plain", &gif, true},  // no extension: a GIF
    };
    std::vector<std::string> names;
    for (const auto& p : pictures) names.push_back(Lmbcs(p.stored));
    names.push_back("missing.png");
    OrvekRTItem* item = Note({Text("Subject", "Backgrounds")}, CellBackgrounds(names));
    for (const auto& p : pictures) {
        if (p.resource) {
            RichText image;
            image.image(p.bytes == &png ? CDIMAGETYPE_PNG : CDIMAGETYPE_GIF, 1, 1,
                        Bytes(p.bytes->begin(), p.bytes->end()));
            FxChain chain(image);
            record_storage* graphic = nullptr;
            for (size_t i = 0; i < chain.size() && !graphic; i++)
                if (chain.at(i)->record_type == SIG_CD_GRAPHIC) graphic = chain.at(i);
            ASSERT_NE(graphic, nullptr);
            ASSERT_EQ(GenerateImageResourceFromCDRecords(Lmbcs(p.stored).c_str(), graphic, db, TRUE), 0) << p.stored;
            continue;
        }
        const std::string path = data.file("tmp/picture.bin");
        std::ofstream(path, std::ios::binary) << *p.bytes;
        ASSERT_EQ(NSFNoteAttachFile(item->note_handle, "$FILE", 5, path.c_str(), Lmbcs(p.stored).c_str(), 0), 0)
            << p.stored;
    }
    ExportToEPub(item, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(item->last_status, 0);
    const std::string book = Attached(item);
    const std::vector<Entry> entries = Entries(book);
    const std::string page = Of(entries, Unid(item) + ".html");
    const std::string opf = Of(entries, "content.opf");
    // Percent-decoded.
    auto decoded = [](const std::string& href) {
        std::string out;
        for (size_t i = 0; i < href.size(); i++) {
            if (href[i] == '%' && i + 2 < href.size()) {
                out += char(std::stoi(href.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += href[i];
            }
        }
        return out;
    };
    std::multiset<std::string> shown;
    static const std::regex named("url\\(([^)]*)\\)");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), named); it != std::sregex_iterator(); ++it) {
        const std::string href = it->str(1), entry = decoded(href);
        EXPECT_TRUE(Has(opf, "<item href=\"" + href + "\"")) << href << "\n" << opf;
        bool found = false;
        for (const Entry& e : entries)
            if (e.name == entry) {
                found = true;
                shown.insert(e.data);
            }
        EXPECT_TRUE(found) << entry << " is not in the book";
    }
    EXPECT_EQ(shown, (std::multiset<std::string>{png, png, png, gif, gif})) << page << "\n" << opf;
    EXPECT_FALSE(Has(page, "missing")) << page;
    EXPECT_FALSE(Has(opf, "missing")) << opf;
    for (const Entry& e : entries) EXPECT_FALSE(e.data.empty()) << e.name;
    Checked(book);
    ReferenceChecked(Saved(book));
}

TEST_F(EPubExport, EvaluationHandleOnlyOfTheItem) {
    OrvekRTItem* item = Note({Text("Subject", "Own")});
    const std::string foreign = "EvalHandle='" + std::to_string(unsigned(item->note_handle) + 77) + "'";
    ExportToEPub(item, nullptr, nullptr, foreign.c_str(), 0, nullptr);
    EXPECT_EQ(item->evaluation_note, NULLHANDLE);
    EXPECT_TRUE(Has(Checked(Attached(item)), "meta dc:title Own\n"));
    const std::string own = "EvalHandle='" + std::to_string(unsigned(item->note_handle)) + "'";
    ExportToEPub(item, nullptr, nullptr, own.c_str(), 0, nullptr);
    EXPECT_EQ(item->evaluation_note, item->note_handle);
}

struct LogLines {
    std::vector<std::string> lines;
    static void Hook(const char* line, void* self) { static_cast<LogLines*>(self)->lines.emplace_back(line); }
    bool Has(const std::string& text) const {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// The book of a collection of documents made here.
class CollectionEPub : public EPubExport {
protected:
    // A document of the subject, with the body text (and more items), in the collection.
    std::string Document(const std::string& subject, std::vector<Stored> more = {},
                         const RichText& body = Agenda()) {
        more.push_back(Text("Subject", subject));
        OrvekRTItem* item = Note(more, body);
        char unid[40];
        EXPECT_TRUE(UNIDStringFromNote(item->note_handle, unid));
        unids.push_back(unid);
        return unid;
    }
    std::unique_ptr<OrvekCollection> Collection() {
        auto c = std::make_unique<OrvekCollection>(session.get());
        for (const std::string& u : unids) EXPECT_TRUE(c->AddDoc(nullptr, "calendar.nsf", u.c_str()));
        return c;
    }
    // The book of the collection with the options; *status the builder's answer.
    std::string Book(OrvekCollection* c, const std::string& props, STATUS* status = nullptr,
                     const char* name = "book.epub") {
        std::string book;
        const STATUS st = BuildCollectionEPub(c, name, props.c_str(), 0, nullptr, nullptr, nullptr, &book);
        if (status) *status = st;
        return book;
    }
    std::string Book(const std::string& props) { return Book(Collection().get(), props); }
    static bool HasEntry(const std::vector<Entry>& entries, const std::string& name) {
        for (const Entry& e : entries)
            if (e.name == name) return true;
        return false;
    }
    std::vector<std::string> unids;
};

TEST_F(CollectionEPub, ExtensionCheck) {
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {{"out/book.html", false}, {"book.HTML", false}, {"book.mht", false}, {"book.csv", false},
                 {"book.epub", true},      {"book.zip", true},   {"book", true}};
    for (const auto& k : cases) {
        LogLines log;
        VadavSetLogHook(LogLines::Hook, &log);
        OrvekCollection c(session.get());
        const BOOL accepted = EPubExtensionAccepted(&c, k.name);
        VadavSetLogHook(nullptr, nullptr);
        EXPECT_EQ(accepted, k.accepted ? TRUE : FALSE) << k.name;
        if (k.accepted) continue;
        EXPECT_EQ(c.last_error, 1028);
        EXPECT_EQ(c.error_class, 20017);
        const std::string ext = strrchr(k.name, '.');
        EXPECT_TRUE(log.Has("RAVIK: Invalid extension '" + ext + "' for EPUB file. Should be '.epub'")) << k.name;
    }
}

TEST_F(CollectionEPub, PagesNavigationAndTitles) {
    Document("First");
    Document("Second");
    const std::string book = Book("");
    const std::vector<Entry> entries = Entries(book);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().name, "mimetype");
    EXPECT_TRUE(entries.front().stored);
    EXPECT_EQ(entries.back().name, "EPUB/toc.ncx");
    for (const std::string& u : unids) {
        EXPECT_TRUE(Has(Of(entries, "EPUB/xhtml/" + u + ".xhtml"), "First the plan, then questions.")) << u;
    }
    const std::string read = Checked(book);
    EXPECT_TRUE(Has(read, "meta dc:title EPub File: book.epub\n")) << read;
    // The identifier is the first document's, in both places (the reader compares them).
    std::string id;
    for (size_t i = 0; i < 32; i++) {
        if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
        id += char(tolower(unids[0][i]));
    }
    EXPECT_TRUE(Has(read, "meta dc:identifier " + id + "\n")) << read;
    // The navigation page first, then the documents.
    const std::string ncx = Of(entries, "EPUB/toc.ncx");
    EXPECT_TRUE(Has(ncx, "<navPoint id=\"rlsx-1\" playOrder=\"1\">\r\n      <navLabel>\r\n        <text>Table of "
                         "Contents</text>")) << ncx;
    EXPECT_TRUE(Has(ncx, "<content src=\"xhtml/nav.xhtml\"/>")) << ncx;
    EXPECT_TRUE(Has(ncx, "<navPoint id=\"rlsx-2\" playOrder=\"2\">")) << ncx;
    EXPECT_TRUE(Has(ncx, "<text>First</text>")) << ncx;
    EXPECT_TRUE(Has(ncx, "<content src=\"xhtml/" + unids[0] + ".xhtml\"/>")) << ncx;
    const std::string nav = Of(entries, "EPUB/xhtml/nav.xhtml");
    EXPECT_TRUE(Has(nav, "<li><a href=\"" + unids[1] + ".xhtml\">Second</a>")) << nav;

    // Titles: the one document's own, an empty dc:title= on two, a given one.
    EXPECT_TRUE(Has(Checked(Book("dc:title=''")), "meta dc:title Untitled collection\n"));
    EXPECT_TRUE(Has(Checked(Book("dc:title='Year & <Day>'")), "meta dc:title Year & <Day>\n"));
    EXPECT_TRUE(Has(Of(Entries(Book("dc:title='Year & <Day>'")), "EPUB/content.opf"),
                    "<dc:title>Year &amp; &lt;Day&gt;</dc:title>"));
    unids.resize(1);
    EXPECT_TRUE(Has(Checked(Book("")), "meta dc:title First\n"));
}

// A page that holds a script element is declared scripted in the package
// (a reading system may refuse an undeclared one); other pages are not.
TEST_F(CollectionEPub, ScriptedPagesDeclared) {
    Document("First");
    Document("Second");
    for (const bool onload : {false, true}) {
        const std::vector<Entry> entries = Entries(Book(onload ? "Onload='start()'" : ""));
        const std::string opf = Of(entries, "EPUB/content.opf");
        for (const std::string& u : unids) {
            SCOPED_TRACE(u + (onload ? " with a script" : " without"));
            EXPECT_EQ(Has(Of(entries, "EPUB/xhtml/" + u + ".xhtml"), "<script"), onload);
            const size_t at = opf.find("href=\"xhtml/" + u + ".xhtml\"");
            ASSERT_NE(at, std::string::npos) << opf;
            const std::string item = opf.substr(at, opf.find("/>", at) - at);
            EXPECT_EQ(Has(item, " properties=\"scripted\""), onload) << item;
        }
        EXPECT_FALSE(Has(opf, "nav.xhtml\" id=\"html_toc\" media-type=\"application/xhtml+xml\" properties=\"scripted"));
    }
}

TEST_F(CollectionEPub, TableOfContentsThreshold) {
    for (int i = 0; i < 4; i++) Document("Doc " + std::to_string(i));
    const struct {
        const char* props;
        int extra;  // documents added first
        bool nav;
    } rows[] = {{"IncludeTOC='5'", 0, false}, {"IncludeTOC='No'", 0, false}, {"IncludeTOC='0'", 0, true},
                {"IncludeTOC='maybe'", 0, true}, {"IncludeTOC='5'", 1, true}};
    for (const auto& r : rows) {
        for (int i = 0; i < r.extra; i++) Document("More " + std::to_string(i));
        const std::string book = Book(r.props);
        const std::vector<Entry> entries = Entries(book);
        // The navigation document always (an EPUB 3 book has one); in the
        // reading order, and in a guide, only as the asked-for contents page.
        const std::string opf = Of(entries, "EPUB/content.opf");
        EXPECT_TRUE(HasEntry(entries, "EPUB/xhtml/nav.xhtml")) << r.props;
        EXPECT_TRUE(Has(opf, "href=\"xhtml/nav.xhtml\" id=\"html_toc\" media-type=\"application/xhtml+xml\" "
                             "properties=\"nav\"/>"))
            << opf;
        EXPECT_EQ(Has(opf, "<itemref idref=\"html_toc\"/>"), r.nav) << r.props << " on " << unids.size();
        EXPECT_EQ(Has(opf, "<guide>"), r.nav) << opf;
        EXPECT_TRUE(Has(Of(entries, "EPUB/xhtml/nav.xhtml"), "<a href=\"" + unids[0] + ".xhtml\">Doc 0</a>"));
        const std::string ncx = Of(entries, "EPUB/toc.ncx");
        // Without a table of contents the documents are numbered from rlsx-1.
        EXPECT_EQ(Has(ncx, "<text>Doc 0</text>"), true) << ncx;
        EXPECT_EQ(Has(ncx, "rlsx-" + std::to_string(unids.size() + (r.nav ? 1 : 0)) + "\""), true) << ncx;
        Checked(book);
    }
}

// A book gives back the pool blocks it took, its archive's among them: the
// session holds no free block after it, whatever the book held.
TEST_F(CollectionEPub, BookLeavesNoFreeBlocks) {
    Document("First");
    Document("Second", {}, WithSection());
    for (const char* props : {"", "IncludeTOC='No'", "UseTheme='1' Threadmap='Yes'"}) {
        auto c = Collection();
        EXPECT_FALSE(Book(c.get(), props).empty()) << props;
        DWORD blocks = 0, inUse = 0;
        OrvekCheckAllocated(session.get(), &blocks, nullptr, &inUse, nullptr);
        EXPECT_EQ(blocks, inUse) << props;
    }
}

// Bitmaps become GIFs in a book, and only an item that holds one is
// rewritten for it: the book of documents whose bodies went through that
// rewrite (and were stored) holds byte for byte the entries of the book of
// the documents as they were, for bodies with and without a bitmap.
TEST_F(CollectionEPub, BitmapRewriteOnlyWhereABitmapIs) {
    RichText bitmap;
    bitmap.pardef().pabref(1).text("A picture: ").graphic().bitmap().text(" and after.");
    RichText two;
    two.pardef().pabref(1).text("Two: ").graphic().bitmap().text(" then ").graphic().bitmap();
    Document("Plain");
    Document("Section", {}, WithSection());
    Document("Bitmap", {}, bitmap);
    Document("Two bitmaps", {}, two);
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    VadavSetClock(&now);
    auto format = [](OrvekRTItem* holder) {
        std::unique_ptr<OrvekRTChunk> graphic(holder->DefineChunk("Graphic 1"));
        char text[64] = "";
        if (graphic) graphic->GetPropertyText("GraphicFormat", text, sizeof text);
        return std::string(text);
    };
    const char* const options[] = {"", "IncludeTOC='No' RenderWithForm='No'"};
    std::vector<std::string> before;
    for (const char* props : options) before.push_back(Book(props));
    for (const auto& item : items) {
        std::unique_ptr<OrvekRTChunk> all(item->DefineChunk("Everything"));
        ASSERT_TRUE(all);
        all->ConvertBitmaps("");
        ASSERT_EQ(NSFNoteUpdate(item->note_handle, 0), 0);
        OrvekRTItem stored(session.get());
        ASSERT_EQ(stored.ConnectBackend(item->note_handle, "Body", 0), 0);
        EXPECT_NE(format(&stored), "Vadav Bitmap");
    }
    for (size_t i = 0; i < std::size(options); i++) {
        const std::string after = Book(options[i]);
        EXPECT_FALSE(after.empty()) << options[i];
        // The archive stamps its entries with the wall clock, so the books
        // are compared entry by entry rather than byte for byte.
        const std::vector<Entry> entries = Entries(after);
        const std::vector<Entry> was = Entries(before[i]);
        ASSERT_EQ(entries.size(), was.size()) << options[i];
        for (size_t e = 0; e < entries.size(); e++) {
            EXPECT_EQ(entries[e].name, was[e].name) << options[i];
            EXPECT_EQ(entries[e].stored, was[e].stored) << entries[e].name;
            EXPECT_TRUE(entries[e].data == was[e].data) << entries[e].name;
        }
        const std::string page = Of(entries, "EPUB/xhtml/" + unids[2] + ".xhtml");
        EXPECT_TRUE(Has(page, ".gif")) << page;
    }
    VadavSetClock(nullptr);
}

TEST_F(CollectionEPub, RenderWithFormNoTakesBodyEpub) {
    RichText epub;
    epub.pardef().pabref(1).text("Only for books.");
    Document("Two bodies");
    // A second rich-text item "BodyEpub" in the same note.
    ASSERT_EQ(epub.appendTo(items.back()->note_handle, "BodyEpub"), 0);
    ASSERT_EQ(NSFNoteUpdate(items.back()->note_handle, 0), 0);
    const std::vector<Entry> entries = Entries(Book("RenderWithForm='No'"));
    const std::string page = Of(entries, "EPUB/xhtml/" + unids[0] + ".xhtml");
    EXPECT_TRUE(Has(page, "Only for books.")) << page;
    EXPECT_FALSE(Has(page, "First the plan")) << page;
}

TEST_F(CollectionEPub, ProgressReports) {
    for (int i = 0; i < 25; i++) Document("Doc " + std::to_string(i));
    LogLines log;
    VadavSetLogHook(LogLines::Hook, &log);
    const std::string book = Book("ReportInterval='10'");
    VadavSetLogHook(nullptr, nullptr);
    EXPECT_FALSE(book.empty());
    for (const char* line : {"10 of 25 rendered to EPUB", "20 of 25 rendered to EPUB", "25 of 25 rendered to EPUB"})
        EXPECT_TRUE(log.Has(line)) << line;
    EXPECT_FALSE(log.Has("11 of 25 rendered to EPUB"));
}

TEST_F(CollectionEPub, ListTextsCutAndEscaped) {
    std::string long80;
    for (int i = 0; i < 80; i++) long80 += "\xC3\xA9";
    Document(long80);
    Document("A & B <i>\"x\"</i>");
    Document("Nested");
    Document("After");
    auto c = Collection();
    // The third document one level down.
    int n = 0;
    for (orvek_collection* e = c->first_entry; e; e = e->next)
        if (++n == 3) e->indent_level = 1;
    const std::string book = Book(c.get(), "Expand='2' TOCTitle='Q&A \"now\"'");
    const std::vector<Entry> entries = Entries(book);
    const std::string nav = Of(entries, "EPUB/xhtml/nav.xhtml"), ncx = Of(entries, "EPUB/toc.ncx");
    std::string cut70;
    for (int i = 0; i < 70; i++) cut70 += "\xC3\xA9";
    for (const std::string* text : {&nav, &ncx}) {
        EXPECT_TRUE(Has(*text, cut70 + "&#8230;<")) << *text;
        EXPECT_FALSE(Has(*text, cut70 + "\xC3\xA9")) << *text;
        EXPECT_TRUE(Has(*text, "A &amp; B &lt;i&gt;&quot;x&quot;&lt;/i&gt;")) << *text;
        EXPECT_TRUE(Has(*text, "Q&amp;A &quot;now&quot;")) << *text;
    }
    // The level-1 document is a list inside the item before it, closed before the next.
    EXPECT_TRUE(Has(nav, "</a><ol>\r\n   <li><a href=\"" + unids[2] + ".xhtml\">Nested</a></li>\r\n</ol>\r\n</li>\r\n"
                         "<li><a href=\"" + unids[3] + ".xhtml\">After</a></li>\r\n</ol>\r\n</nav>")) << nav;
    // ... and a point inside the point before it.
    EXPECT_TRUE(Has(ncx, "<content src=\"xhtml/" + unids[1] + ".xhtml\"/>\r\n      <navPoint id=\"rlsx-4\"")) << ncx;
    Checked(book);
    // Expand='1': the deeper document has its page but no list entry.
    const std::vector<Entry> flat = Entries(Book(c.get(), ""));
    EXPECT_FALSE(Has(Of(flat, "EPUB/xhtml/nav.xhtml"), "Nested"));
    EXPECT_TRUE(HasEntry(flat, "EPUB/xhtml/" + unids[2] + ".xhtml"));
}

TEST_F(CollectionEPub, CoverFileOnlyFromReadableFolders) {
    Document("Covered");
    // A cover outside every readable folder: refused, no book.
    LogLines log;
    VadavSetLogHook(LogLines::Hook, &log);
    auto c = Collection();
    STATUS status = 0;
    EXPECT_TRUE(Book(c.get(), "CoverImg='/etc/passwd.jpg' TitlePage='Front'", &status).empty());
    VadavSetLogHook(nullptr, nullptr);
    EXPECT_EQ(status, 1028);
    EXPECT_EQ(c->last_error, 1028);
    EXPECT_TRUE(log.Has("CoverImg="));
    // A cover in the temporary folder lies where the package and the title page point.
    const std::string cover = data.file("tmp/cover.gif");
    const std::string gif("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
    std::ofstream(cover, std::ios::binary) << gif;
    const std::string book = Book("CoverImg='" + cover + "' TitlePage='Front & back'");
    const std::vector<Entry> entries = Entries(book);
    EXPECT_EQ(Of(entries, "EPUB/images/cover.gif"), gif);
    EXPECT_TRUE(Has(Of(entries, "EPUB/xhtml/titlepage.xhtml"), "src=\"../images/cover.gif\"")) << Of(entries, "EPUB/xhtml/titlepage.xhtml");
    EXPECT_TRUE(Has(Of(entries, "EPUB/xhtml/titlepage.xhtml"), "<title>Front &amp; back</title>"));
    EXPECT_TRUE(Has(Of(entries, "EPUB/content.opf"), "<item href=\"images/cover.gif\" id=\"cover\""));
    Checked(book);
}

// Each document's files lie in its page's folder, and its page links them
// by their names escaped: names beyond ASCII or with blanks ("%" and "#",
// which readers take apart in a link, become "_"), and
// one that tries to leave the folder. A link in a book names a page, so each
// file falls back to a page of its own, which the reference checker accepts.
TEST_F(CollectionEPub, AttachmentUnderThePageStem) {
    const struct {
        const char* stored;
        const char* entry; // the name in the page's folder
        const char* href;  // the page's link to it
    } rows[] = {
        {"../evil.exe", "evil.exe", "evil.exe"},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 agenda.txt",
         "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 agenda.txt",
         "Gr%C3%BC%C3%9Fe%20%E2%82%AC%20%E6%9D%B1%E4%BA%AC%20%F0%9F%98%80%20agenda.txt"},
        {"50% #1.txt", "50_ _1.txt", "50_%20_1.txt"},
    };
    for (const auto& r : rows) {
        const std::string name = Lmbcs(r.stored);
        RichText body;
        body.pardef().pabref(1).text("See ").hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, name + '\0' + name).text("file").hotspotEnd();
        Document(r.entry, {}, body);
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, items.back()->note_handle, name.c_str(), "MZ-not-really", 13), 0);
        ASSERT_EQ(NSFNoteUpdate(items.back()->note_handle, 0), 0);
    }
    const std::string book = Book("");
    const std::vector<Entry> entries = Entries(book);
    for (const Entry& e : entries) EXPECT_EQ(e.name.find(".."), std::string::npos) << e.name;
    for (size_t i = 0; i < std::size(rows); i++) {
        SCOPED_TRACE(rows[i].stored);
        EXPECT_EQ(Of(entries, "EPUB/xhtml/" + unids[i] + "/" + rows[i].entry), "MZ-not-really");
        const std::string page = Of(entries, "EPUB/xhtml/" + unids[i] + ".xhtml");
        EXPECT_TRUE(Has(page, "<a href=\"" + unids[i] + "/" + rows[i].href + "\">")) << page;
        EXPECT_TRUE(Has(Of(entries, "EPUB/xhtml/" + unids[i] + "-file1.xhtml"), "<a href=\"" + unids[i] + ".xhtml\">"));
    }
    Checked(book);
    ReferenceChecked(Saved(book));
}

// A file the body shows twice is in the book once, and both icons link it.
TEST_F(CollectionEPub, FileShownTwiceStoredOnce) {
    RichText body;
    const std::string names = std::string("agenda.txt") + '\0' + "agenda.txt";
    body.pardef().pabref(1).hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, names).text("one").hotspotEnd();
    body.para().pabref(1).hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, names).text("two").hotspotEnd();
    Document("Twice", {}, body);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, items.back()->note_handle, "agenda.txt", "plan", 4), 0);
    ASSERT_EQ(NSFNoteUpdate(items.back()->note_handle, 0), 0);
    const std::string book = Book("");
    const std::vector<Entry> entries = Entries(book);
    size_t stored = 0;
    for (const Entry& e : entries) stored += e.name == "EPUB/xhtml/" + unids[0] + "/agenda.txt";
    EXPECT_EQ(stored, 1u);
    EXPECT_EQ(Count(Of(entries, "EPUB/xhtml/" + unids[0] + ".xhtml"), "<a href=\"" + unids[0] + "/agenda.txt\">"), 2u);
    Checked(book);
}

TEST_F(CollectionEPub, AttachedOnlyToANoteOfTheCollection) {
    Document("Kept");
    NOTEID id = 0;
    NSFNoteGetInfo(items[0]->note_handle, _NOTE_ID, &id);
    auto options = [](DBHANDLE d, NOTEHANDLE n) {
        const std::string text =
            "AttachDBHandle='" + std::to_string(unsigned(d)) + "' AttachNoteHandle='" + std::to_string(unsigned(n)) + "'";
        std::vector<char> out(text.begin(), text.end());
        out.push_back('\0');
        return out;
    };
    // A refused extension; handles the collection does not hold: no attachment.
    auto c = Collection();
    std::vector<char> props = options(db, items[0]->note_handle);
    EXPECT_EQ(ExportCollectionToEPub(c.get(), "out/book.HTML", props.data()), 1028);
    EXPECT_EQ(ExportCollectionToEPub(c.get(), "/tmp/foreign.epub", props.data()), 0);
    EXPECT_TRUE(Attached(items[0].get()).empty());
    // A note opened through the collection's own database handle gets the book.
    auto again = Collection();
    ASSERT_TRUE(again->GetAvailableDatabase(&again->first_entry->link.File, 1));
    const DBHANDLE held = again->db_handles[again->current_slot];
    NOTEHANDLE target = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(held, id, 0, &target), 0);
    props = options(held, target);
    EXPECT_EQ(ExportCollectionToEPub(again.get(), "/tmp/own.epub", props.data()), 0);
    zipstorage store(session.get());
    EXPECT_EQ(ReadZipFileFromAttachment(&store, target, "own.epub"), kOK);
    EXPECT_GT(store.data_length, 0u);
    NSFNoteClose(target);
}

// A JPEG's width and height from its frame header (0 x 0 when it has none).
std::pair<int, int> JpegSize(const std::string& data) {
    if (data.compare(0, 3, "\xFF\xD8\xFF") != 0) return {0, 0};
    for (size_t i = 2; i + 9 < data.size();) {
        if ((unsigned char)data[i] != 0xFF) return {0, 0};
        const unsigned char marker = (unsigned char)data[i + 1];
        const size_t length = size_t((unsigned char)data[i + 2]) << 8 | (unsigned char)data[i + 3];
        if (marker == 0xC0 || marker == 0xC2)
            return {int((unsigned char)data[i + 7]) << 8 | (unsigned char)data[i + 8],
                    int((unsigned char)data[i + 5]) << 8 | (unsigned char)data[i + 6]};
        i += 2 + length;
    }
    return {0, 0};
}


TEST_F(CollectionEPub, ThemedNavigationPage) {
    Document("First");
    Document("Deeper & <b>");
    Document("Last");
    auto c = Collection();
    int n = 0;
    for (orvek_collection* e = c->first_entry; e; e = e->next)
        if (++n == 3) e->indent_level = 1;
    const std::string book = Book(c.get(), "UseTheme='Blue' Expand='2' TOCTitle='Q&A' Threadmap='Yes'");
    const std::vector<Entry> entries = Entries(book);
    const struct {
        const char* name;
        int width, height;
    } bars[] = {{"titlebarLeft", 946, 99}, {"GradientTitleBar", 1643, 66}};
    const std::string opf = Of(entries, "EPUB/content.opf");
    for (const auto& bar : bars) {
        const std::string file = std::string("icons/") + bar.name + ".jpg";
        EXPECT_EQ(JpegSize(Of(entries, "EPUB/xhtml/" + file)), std::make_pair(bar.width, bar.height)) << bar.name;
        EXPECT_TRUE(Has(opf, "<item href=\"xhtml/" + file + "\" id=\"" + bar.name + "\" media-type=\"image/jpeg\"/>"))
            << opf;
    }
    const std::string nav = Of(entries, "EPUB/xhtml/nav.xhtml");
    // The frame, the bars named beside the page, the database's title, the heading.
    EXPECT_TRUE(Has(nav, "<body>\r\n<div><table style='border-spacing:0;border-collapse: collapse; '>"))
        << nav;
    EXPECT_TRUE(Has(nav, "background-image: url(icons/titlebarLeft.jpg);")) << nav;
    EXPECT_TRUE(Has(nav, "font-family: Arial;'>Calendar</span>")) << nav;
    EXPECT_TRUE(Has(nav, "font-size: 140%; font-family: Arial;'>Q&amp;A</span></div></td></tr>\r\n<tr style='vertical-align:top;'>"))
        << nav;
    // One row per document, the deeper one indented; a separator only where the next is not deeper.
    const std::string row = "<tr style='vertical-align:top;'><td style='padding:0;width:671px;border: 1px solid #e1e1e1; "
                            "background:rgb(255,255,255);'><div><span style='font-size: 80%; font-family: Arial;'>";
    const std::string separator = "<tr style='vertical-align:top;'><td style='padding:0;width:672px;border-top:1px solid #e1e1e1;border-left:"
                                  "none;border-right:none;border-bottom:1px solid #e1e1e1;background:rgb(206,225,252);"
                                  "'></td></tr>\r\n";
    EXPECT_TRUE(Has(nav, row + "<a href='" + unids[0] + ".xhtml'>First</a> </span></div></td></tr>\r\n" + separator +
                             row + "<a href='" + unids[1]))
        << nav;
    EXPECT_TRUE(Has(nav, row + "<a href='" + unids[1] + ".xhtml'>Deeper &amp; &lt;b&gt;</a> </span></div></td></tr>\r\n" +
                             row + "&#160;&#160;&#160;<a href='" + unids[2] + ".xhtml'>Last</a> </span></div></td></tr>\r\n" +
                             "<tr style='vertical-align:top;'><td style='padding:0;width:672px;border-top: 1px solid"))
        << nav;
    EXPECT_EQ(nav.find(separator), nav.rfind(separator)) << nav;
    // The reading system's list, out of view.
    EXPECT_TRUE(Has(nav, "<nav epub:type=\"toc\" id=\"toc\" hidden=\"hidden\">\r\n<ol>\r\n<li><a href=\"" + unids[0])) << nav;
    Checked(book);  // the reference checker reads a themed book below (category pages)

    // Without a table of contents, or with an empty value: the plain layout, no bars.
    for (const char* props : {"UseTheme='Blue' IncludeTOC='No'", "UseTheme=''"}) {
        const std::vector<Entry> plain = Entries(Book(c.get(), props));
        EXPECT_FALSE(HasEntry(plain, "EPUB/xhtml/icons/titlebarLeft.jpg")) << props;
        EXPECT_FALSE(Has(Of(plain, "EPUB/content.opf"), "GradientTitleBar")) << props;
        EXPECT_FALSE(Has(Of(plain, "EPUB/xhtml/nav.xhtml"), "<table")) << props;
    }
}

TEST_F(CollectionEPub, ThemedCategoryPages) {
    Document("One", {Text("Cat", "A & B"), Text("Sub", "x")});
    Document("Two", {Text("Cat", "A & B"), Text("Sub", "y")});
    const std::string book = Book("Category1='Cat' Category2='Sub' UseTheme='Yes' Threadmap='Yes' IncludeTOC='Yes'");
    const std::vector<Entry> entries = Entries(book);
    const std::string first = Of(entries, "EPUB/xhtml/toc1.xhtml"), nav = Of(entries, "EPUB/xhtml/nav.xhtml");
    EXPECT_TRUE(Has(first, "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">\r\n")) << first;
    EXPECT_TRUE(Has(first, "<title>TOC - A &amp; B / x</title>")) << first;
    EXPECT_TRUE(Has(first, "<table style='border-spacing:0;border-collapse:collapse;'>")) << first;
    EXPECT_TRUE(Has(first, "font-family: Arial;'>Contents - A &amp; B / x</span></div></td></tr>\r\n")) << first;
    EXPECT_TRUE(Has(first, "<a href='" + unids[0] + ".xhtml'>One</a>")) << first;
    EXPECT_FALSE(Has(first, unids[1])) << first;
    EXPECT_TRUE(Has(nav, "<a href='toc2.xhtml'>A &amp; B / y</a>")) << nav;
    // The NCX: the first text, the second nested below it.
    const std::string ncx = Of(entries, "EPUB/toc.ncx");
    EXPECT_TRUE(Has(ncx, "<text>A &amp; B</text>\r\n      </navLabel>\r\n      <content src=\"xhtml/toc1.xhtml\"/>\r\n"
                         "    <navPoint")) << ncx;
    EXPECT_TRUE(Has(ncx, "<navPoint id=\"rlsx-4\" playOrder=\"3\">\r\n      <navLabel>\r\n        <text>A &amp; B</text>"))
        << ncx;
    EXPECT_TRUE(Has(ncx, "<navPoint id=\"rlsx-5\" playOrder=\"3\">\r\n      <navLabel>\r\n        <text>y</text>")) << ncx;
    Checked(book);
    ReferenceChecked(Saved(book));
}

TEST_F(CollectionEPub, ThreadmapIcon) {
    Document("One");
    Document("Two");
    const struct {
        const char* props;
        bool icon;
    } rows[] = {{"Threadmap=''", true},  {"Threadmap='Yes'", true},  {"Threadmap='no'", false},
                {"", false},             {"Threadmap='Yes' IncludeTOC='No'", false}};
    for (const auto& r : rows) {
        const std::string book = Book(r.props);
        const std::vector<Entry> entries = Entries(book);
        const std::string icon = Of(entries, "EPUB/xhtml/icons/tocicon.gif");
        EXPECT_EQ(!icon.empty(), r.icon) << r.props;
        if (r.icon) {
            EXPECT_EQ(icon.compare(0, 10, "GIF89a\x10\0\x10\0", 10), 0) << r.props;
        }
        EXPECT_EQ(Has(Of(entries, "EPUB/content.opf"),
                      "<item href=\"xhtml/icons/tocicon.gif\" id=\"tocicon\" media-type=\"image/gif\"/>"),
                  r.icon)
            << r.props;
        // The broken-link icon is in every book.
        EXPECT_TRUE(HasEntry(entries, "EPUB/xhtml/icons/brokenlink.gif")) << r.props;
        Checked(book);
    }
}

// The collection's pages share the twisties, stored once beside them; a
// book whose pages name none holds none.
TEST_F(CollectionEPub, SectionTwistiesBesideThePages) {
    Document("Plain");
    Document("With a section", {}, WithSection());
    Document("Another section", {}, WithSection());
    std::vector<std::string> books;
    for (const SectionRow& r : kSectionRows) {
        SCOPED_TRACE(r.props);
        const std::string book = Book(r.props);
        const std::vector<Entry> entries = Entries(book);
        const std::string opf = Of(entries, "EPUB/content.opf");
        const std::string page = Of(entries, "EPUB/xhtml/" + unids[1] + ".xhtml");
        ExpectTwisties(r, entries, page, opf, "EPUB/xhtml/", "xhtml/");
        Checked(book);
        books.push_back(Saved(book));
    }
    // Only the document without a section.
    unids.resize(1);
    const std::vector<Entry> plain = Entries(Book("BrundLinksSections='No' SectionsInCSS='Yes'"));
    EXPECT_FALSE(HasEntry(plain, "EPUB/xhtml/icons/collapse.gif"));
    EXPECT_FALSE(HasEntry(plain, "EPUB/xhtml/icons/expand.gif"));
    EXPECT_FALSE(Has(Of(plain, "EPUB/content.opf"), "collapse"));
    std::string report;
    EXPECT_EQ(ReferenceCheck(books, &report), 0) << report;
    for (const std::string& book : books)
        EXPECT_TRUE(Has(report, book + ": 0 fatals / 0 errors /")) << book << "\n" << report;
}

// "tolvo-admin export --epub" as its user meets it: every document of the
// rich-text samples (form fields, buttons, graphics, image resources, image
// maps among them) as a new book file in an output folder, read by the
// independent reader and accepted by the reference checker.
TEST(AdminEPub, SamplesAsBooks) {
    TempDataDir data;
    LogCapture log;
    std::string error;
    ASSERT_TRUE(LayOutSampleData(data, &error)) << error;
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
    std::vector<ORIGINATORID> all;
    auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
        static_cast<std::vector<ORIGINATORID>*>(param)->push_back(match->OriginatorID);
        return 0;
    };
    ASSERT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &all, nullptr), NOERROR);
    NSFDbClose(db);
    ASSERT_FALSE(all.empty());
    std::filesystem::create_directories(data.file("export"));
    std::string checked, checkedUnid;
    std::vector<std::string> books;
    for (const ORIGINATORID& oid : all) {
        char unid[33];
        snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1],
                 oid.Note.Innards[0]);
        const std::string out = data.file(std::string("export/") + unid + ".epub");
        ChildProcess admin({AdminExe(), "--data", data.path(), "export", "richtext.nsf", unid, "Body", "--epub", out});
        ASSERT_TRUE(admin.started());
        const std::string printed = admin.Read();
        if (admin.Wait() != 0) continue; /* a document without a Body */
        EXPECT_NE(printed.find("wrote"), std::string::npos) << printed;
        books.push_back(out);
        std::string read;
        const int verdict = ReadBook(out, &read);
        EXPECT_EQ(verdict, 0) << unid << "\n" << read;
        if (read.find("meta dc:title Sample: stored MIME\n") != std::string::npos) {
            checked = out;
            checkedUnid = unid;
        }
    }
    ASSERT_FALSE(books.empty());
    ASSERT_FALSE(checked.empty());
    std::string report;
    EXPECT_EQ(ReferenceCheck(books, &report), 0) << report;
    for (const std::string& book : books)
        EXPECT_NE(report.find(book + ": 0 fatals / 0 errors /"), std::string::npos) << book << "\n" << report;

    // An output outside the output folders, or one that is there, is refused.
    const std::string outsidePath = "/etc/tolvo-" + checkedUnid + ".epub";
    for (const std::string& target : {outsidePath, checked}) {
        ChildProcess refused({AdminExe(), "--data", data.path(), "export", "richtext.nsf", checkedUnid, "Body", "--epub",
                              target});
        ASSERT_TRUE(refused.started());
        const std::string said = refused.Read();
        EXPECT_EQ(refused.Wait(), 1) << said;
    }
    EXPECT_FALSE(std::filesystem::exists(outsidePath));
    std::filesystem::remove(outsidePath);
}

// "tolvo-admin export-view --epub" as its user meets it: the views of the
// rich-text samples, with a memo whose subject is empty among them, as books
// with the option rows a user gives, each accepted by the reference checker
// (0 errors) and the independent reader; a refused extension or an output
// outside the output folders writes nothing.
TEST(AdminEPub, ViewAsBook) {
    TempDataDir data;
    LogCapture log;
    std::string error;
    ASSERT_TRUE(LayOutSampleData(data, &error)) << error;
    {
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        NSFItemSetText(note, "Form", "Memo", MAXWORD);
        NSFItemSetText(note, "Subject", "", 0);
        const char utf8[] = "Grüße aus 東京 ohne Betreff";
        char lmbcs[128] = "";
        const WORD n = OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, utf8, WORD(sizeof utf8 - 1), lmbcs, sizeof lmbcs);
        ASSERT_EQ(RichText().pardef().pabref(1).text(std::string_view(lmbcs, n)).appendTo(note, "Body"), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
        NSFDbClose(db);
    }
    std::filesystem::create_directories(data.file("export"));
    const struct {
        const char* view;
        const char* props;
        const char* ncx;  // a line the reader prints
    } rows[] = {
        {"By Topic", "", "ncx Table of Contents\n"},
        {"By Topic", "IncludeTOC='No'", "ncx Document"},
        {"Memos", "", "ncx Table of Contents\n"},
        {"Memos", "IncludeTOC='No'", "ncx Document"},
        {"Memos", "IncludeTOC='99'", "ncx Document"},
        {"By Topic", "UseTheme='Yes' TitlePage='Topics' TOCTitle='All topics'", "ncx All topics\n"},
        {"Memos", "Threadmap='Yes' TOCPositionAfter='3' dc:title='Memos'", "ncx Table of Contents\n"},
    };
    std::vector<std::string> books;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.view) + " " + r.props);
        const std::string book = data.file("export/book" + std::to_string(books.size()) + ".epub");
        std::vector<std::string> args{AdminExe(), "--data", data.path(), "export-view", "richtext.nsf", r.view,
                                      "--epub", book};
        if (r.props[0]) args.insert(args.end(), {"--props", r.props});
        ChildProcess admin(args);
        ASSERT_TRUE(admin.started());
        const std::string printed = admin.Read();
        ASSERT_EQ(admin.Wait(), 0) << printed;
        EXPECT_NE(printed.find("wrote 11 documents into"), std::string::npos) << printed;
        std::string read;
        EXPECT_EQ(ReadBook(book, &read), 0) << read;
        EXPECT_NE(read.find(r.ncx), std::string::npos) << read;
        books.push_back(book);
    }
    std::string report;
    EXPECT_EQ(ReferenceCheck(books, &report), 0) << report;
    for (const std::string& book : books)
        EXPECT_NE(report.find(book + ": 0 fatals / 0 errors /"), std::string::npos) << book << "\n" << report;
    const std::string book = books.front();

    const std::string refused[] = {data.file("export/topics.html"), "/etc/tolvo-topics.epub", book};
    for (const std::string& target : refused) {
        ChildProcess again({AdminExe(), "--data", data.path(), "export-view", "richtext.nsf", "By Topic", "--epub", target});
        ASSERT_TRUE(again.started());
        const std::string said = again.Read();
        EXPECT_EQ(again.Wait(), 1) << target << "\n" << said;
    }
    EXPECT_FALSE(std::filesystem::exists(data.file("export/topics.html")));
    EXPECT_FALSE(std::filesystem::exists("/etc/tolvo-topics.epub"));
}

}  // namespace
}  // namespace tolvo::test
