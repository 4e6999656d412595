// The EPUB book of one item: its entries read back with minizip, and the
// whole book read by an independent zip and XML reader (epub_check.py),
// which fails the test when the book is not well formed or its manifest
// misses an entry.
#include <unistd.h>

#include <minizip/unzip.h>

#include <vadav/attach.h>
#include <vadav/search.h>

#include <sstream>

#include "attach/zip.h"
#include "base/status.h"
#include "child_process.h"
#include "export_fixture.h"
#include "host_setup.h"
#include "render/link_icons.h"

namespace tolvo::test {
namespace {

struct Entry {
    std::string name;
    bool stored;
    std::string data;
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
        char piece[4096];
        size_t n;
        while ((n = fread(piece, 1, sizeof piece, pipe)) > 0) out.append(piece, n);
        EXPECT_EQ(pclose(pipe), 0) << out;
        return out;
    }

    static std::string Of(const std::vector<Entry>& entries, const std::string& name) {
        for (const Entry& e : entries)
            if (e.name == name) return e.data;
        return "";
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

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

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

// The independent reader's verdict on a book file; what it printed in *out.
int ReadBook(const std::string& path, std::string* out) {
    const std::string command = std::string(access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3") +
                                " '" + SourceDir() + "/tests/export/epub_check.py' '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char piece[4096];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, pipe)) > 0) out->append(piece, n);
    return pclose(pipe);
}

// The reference EPUB checker's verdict on a book file; its report in *out.
int ReferenceCheck(const std::string& path, std::string* out) {
    FILE* pipe = popen(("java -jar /usr/share/java/epubcheck.jar '" + path + "' 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char piece[4096];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, pipe)) > 0) out->append(piece, n);
    return pclose(pipe);
}

// "tolvo-admin export --epub" as its user meets it: every document of the
// rich-text samples as a new book file in an output folder, read by the
// independent reader, one of them by the reference checker.
TEST(AdminEPub, SamplesAsBooks) {
    TempDataDir data;
    LogCapture log;
    setenv("TOLVO_ADMIN_PASSWORD", "sample pw", 1);
    tolvo::host::HostSettings settings;
    settings.dataDirectory = data.path();
    settings.samplesDirectory = SourceDir() + "/samples";
    settings.filterPath = FilterLibrary();
    std::ostringstream said;
    std::string error;
    ASSERT_TRUE(tolvo::host::PrepareDataDirectory(settings, said, &error)) << error;
    unsetenv("TOLVO_ADMIN_PASSWORD");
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
    int books = 0;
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
        ++books;
        std::string read;
        const int verdict = ReadBook(out, &read);
        EXPECT_EQ(verdict, 0) << unid << "\n" << read;
        if (read.find("meta dc:title Sample: stored MIME\n") != std::string::npos) {
            checked = out;
            checkedUnid = unid;
        }
    }
    ASSERT_GT(books, 0);
    ASSERT_FALSE(checked.empty());
    std::string report;
    EXPECT_EQ(ReferenceCheck(checked, &report), 0) << report;
    EXPECT_NE(report.find("0 fatals / 0 errors"), std::string::npos) << report;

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

}  // namespace
}  // namespace tolvo::test
