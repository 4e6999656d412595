// Collection archives with tables of contents (a page per category and a
// master page, or one page of every document) and capsules (every document
// on one page or in one message, framed by its navigation bar). Pages pass
// the HTML checker; the capsule's pages with its anchors' one message let
// through.
#include "archive_fixture.h"
#include "mime_fixture.h"

#include <algorithm>
#include <functional>
#include <regex>
#include <stdexcept>

namespace tolvo::test {
namespace {

// Runs the checker script through the shell and takes exit status 0 as a pass. It uses EXPECT, so
// a refusal fails the test without ending it. Tests that loop over cases call it once after the
// loop, on the folder above the cases' own folders.
void CheckCapsulePages(const std::string& folder) {
    const int rc =
        system(("bash '" + SourceDir() + "/scripts/check-html.sh' --capsule '" + folder + "'").c_str());
    EXPECT_EQ(rc, 0) << "the HTML checker refused a capsule page of " << folder;
}

// Every link of the folder's pages to a page beside them names a file there
// and, with a fragment, an anchor of that file.
void LinksResolve(const std::string& folder, const std::string& extension) {
    // The first group admits neither '#' nor ':', so a link with a scheme such as http: or cid:
    // and a bare "#x" do not match. For href="out_capsule.html#capsuleDoc1" group 1 is
    // out_capsule.html and group 3 is capsuleDoc1; without a fragment group 3 is empty.
    const std::regex href("href=\"([^\"#:]+)(#([^\"]*))?\"");
    int checked = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        // The extension is compared with its dot (".html"), and the iterator does not go down into
        // subfolders.
        if (file.path().extension() != extension) continue;
        const std::string page = Slurp(file.path().string());
        for (std::sregex_iterator m(page.begin(), page.end(), href), end; m != end; ++m) {
            const std::string target = folder + "/" + (*m)[1].str();
            SCOPED_TRACE(file.path().filename().string() + " -> " + (*m)[0].str());
            // ASSERT ends this helper at the first missing target, not the test that called it.
            ASSERT_TRUE(std::filesystem::exists(target));
            const std::string anchor = (*m)[3].str();
            if (!anchor.empty()) {
                // Anchors are looked up in single quotes, the way the capsule writes them; a
                // change of quotes in the output has to be followed here.
                EXPECT_NE(Slurp(target).find("name='" + anchor + "'"), std::string::npos);
            }
            checked++;
        }
    }
    // Guards against an empty success: if the links changed shape and the pattern matched none,
    // the loop above would pass without having checked anything.
    EXPECT_GT(checked, 0) << folder;
}

// Fixture for the table tests: Categorised makes the documents, Run exports them into a folder of
// their own, and the tests read the files found there.
class Tables : public Archive {
protected:
    // Documents with categories (Cat, Sub): their UNIDs.
    std::vector<std::string> Categorised(const std::vector<std::pair<std::string, std::string>>& cats) {
        // The UNIDs come back in the order of the pairs, and numbering starts again at "Doc 1"
        // with each call, so a test can tell from the position which subject to look for.
        std::vector<std::string> made;
        int n = 0;
        for (const auto& [cat, sub] : cats) {
            std::vector<Stored> more{Text("Cat", cat)};
            // An empty second string leaves the Sub item off the document instead of storing an
            // empty one.
            if (!sub.empty()) more.push_back(Text("Sub", sub));
            made.push_back(Document("Doc " + std::to_string(++n), more));
        }
        return made;
    }
    // Exports the documents to out.html in a subfolder of that name and returns the subfolder. The
    // fixed file name is what the expected names out_toc1.html and out_capsule.html derive from. A
    // name used twice would mix the files of both runs, since an existing folder is not emptied.
    std::string Run(const std::vector<std::string>& docs, const std::string& options, const std::string& name) {
        const std::string folder = out + "/" + name;
        std::filesystem::create_directories(folder);
        auto c = Collection(docs);
        auto props = Props(options);
        // EXPECT because ASSERT cannot be used in a function that returns a value; on failure the
        // caller still gets the folder and its own checks fail too.
        EXPECT_TRUE(c->ExportToHTML((folder + "/out.html").c_str(), "HTML", props.data(), 0)) << c->last_error;
        return folder;
    }
};

TEST_F(Tables, CategoryAndMasterPages) {
    // One export per row. A file may be listed several times in pages, once for each text it must
    // hold; counts looks at the master page alone, where a count of 0 means that the text must be
    // absent.
    struct Case {
        std::vector<std::pair<std::string, std::string>> cats;
        std::string options;
        std::vector<std::pair<std::string, std::string>> pages;  // file, text it holds
        std::vector<std::pair<std::string, size_t>> counts;      // out.html: text, times
    } cases[] = {
        {{{"A", ""}, {"B", ""}},
         "Category1='Cat'",
         {{"out_toc1.html", "Contents - A"},
          {"out_toc2.html", "Contents - B"},
          {"out.html", "Table of Contents"},
          {"out.html", "href=\"out_toc1.html\""},
          {"out.html", "href=\"out_toc2.html\""},
          {"out_toc1.html", "Doc 1"}},
         {{">A<", 1}, {">B<", 1}}},
        {{{"A", "x"}, {"A", "y"}},
         "Category1='Cat' Category2='Sub'",
         {{"out_toc1.html", "Contents - A / x"}, {"out_toc2.html", "Contents - A / y"}},
         {{"A", 1}, {">x<", 1}, {">y<", 1}}},
        {{{"A", ""}}, "Category1='Cat' TOCPrefix='Index: ' TOCTitle='All'", {{"out_toc1.html", "Index: A"}, {"out.html", "All"}}, {}},
        {{{"A & <b>", ""}}, "Category1='Cat'", {{"out_toc1.html", "Contents - A &amp; &lt;b&gt;"}}, {{"<b>", 0}}},
    };
    int run = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        // Capsule and table are switched on here for every row, so the rows name just the category
        // options that differ.
        const std::string folder =
            Run(Categorised(k.cats), k.options + " Capsule='Yes' IncludeTOC='Yes'", "c" + std::to_string(run++));
        for (const auto& [file, text] : k.pages) {
            const std::string page = Slurp(folder + "/" + file);
            EXPECT_NE(page.find(text), std::string::npos) << file << " lacks " << text << ":\n" << page;
        }
        const std::string master = Slurp(folder + "/out.html");
        // Counting shows the grouping: documents under A / x and A / y give one "A" on the master
        // page with x and y once each. The bare "A" counts any capital A on the page, so new
        // markup or wording with one would break that row.
        for (const auto& [text, times] : k.counts) EXPECT_EQ(Count(master, text), times) << text << "\n" << master;
        // the capsule keeps beside the table that took the run's own file,
        // and the tables link to each document's place on it
        EXPECT_NE(Slurp(folder + "/out_capsule.html").find("capsuleDoc1"), std::string::npos);
        EXPECT_NE(Slurp(folder + "/out_toc1.html").find("href=\"out_capsule.html#capsuleDoc1\""), std::string::npos);
        LinksResolve(folder, ".html");
    }
    // Without a capsule no table is written.
    const std::string plain = Run(Categorised({{"A", ""}, {"B", ""}}), "Category1='Cat' Capsule='No' IncludeTOC='Yes'",
                                  "none");
    // It is the category that matters here: OnePageOfEveryDocument also runs without a capsule but
    // has no Category1, and there IncludeTOC does write out.html.
    for (const std::string& f : Files(plain)) EXPECT_EQ(f.find("toc"), std::string::npos) << f;
    EXPECT_FALSE(std::filesystem::exists(plain + "/out.html"));
    CheckCapsulePages(out);
}

TEST_F(Tables, OnePageOfEveryDocument) {
    std::vector<std::string> docs = unids;
    // The fixture's three documents and these eight make eleven, the smallest number that shows
    // the break after the tenth entry with another entry behind it.
    for (int i = 4; i <= 11; i++) docs.push_back(Document("Doc " + std::to_string(i)));
    const std::string folder = Run(docs, "IncludeTOC='Yes' TOCTitle='Index'", "single");
    const std::string page = Slurp(folder + "/out.html");
    EXPECT_NE(page.find("Index"), std::string::npos);
    // Links to each document's own page, in order.
    size_t at = 0;
    for (const std::string& u : docs) {
        // Each search starts at the previous hit, so a link that is present but out of order is
        // not found.
        const size_t found = page.find("href=\"out_" + u + ".html\"", at);
        ASSERT_NE(found, std::string::npos) << u << "\n" << page;
        at = found;
    }
    // A line break after entries 1 to 9 and 11, a new paragraph after the tenth.
    const std::string tenth = "out_" + docs[9] + ".html";
    // Cuts the page from the tenth document's link to the eleventh's (docs[9] to docs[10]), which
    // leaves just what separates the two entries.
    const std::string between = page.substr(page.find(tenth), page.find("out_" + docs[10]) - page.find(tenth));
    EXPECT_EQ(between.find("<br"), std::string::npos) << between;
    EXPECT_NE(between.find("</div><div"), std::string::npos) << between;
    // The same cut between the ninth and the tenth link, as the counterpart: a line break and no
    // new paragraph.
    const std::string ninth = page.substr(page.find("out_" + docs[8]), page.find(tenth) - page.find("out_" + docs[8]));
    EXPECT_NE(ninth.find("<br"), std::string::npos) << ninth;
    EXPECT_EQ(ninth.find("</div><div"), std::string::npos) << ninth;
    EXPECT_EQ(Files(folder).size(), 12u) << "eleven pages and the table";
    CheckPages(folder);
}

// Without categories: the one table links each document to its place on the
// capsule page, in a page export and in a web archive alike.
TEST_F(Tables, OneTableIntoTheCapsule) {
    const std::string folder = Run(unids, "Capsule='Yes' IncludeTOC='Yes' TOCTitle='Übersicht'", "single-capsule");
    const std::string table = Slurp(folder + "/out.html");
    // Capsule anchors count from 1 in the order of the collection, so unids[0] is capsuleDoc1.
    for (size_t n = 1; n <= unids.size(); n++)
        EXPECT_NE(table.find("href=\"out_capsule.html#capsuleDoc" + std::to_string(n) + "\""), std::string::npos)
            << table;
    LinksResolve(folder, ".html");
    CheckCapsulePages(folder);

    const std::string archive = out + "/single-archive";
    std::filesystem::create_directories(archive);
    auto c = Collection(unids);
    auto props = Props("Capsule='Yes' IncludeTOC='Yes'");
    // The archive splits as the page export does: out.mht holds the table and out_capsule.mht the
    // documents, and the link between them takes the archive's extension.
    EXPECT_TRUE(c->ExportToWebArchive((archive + "/out.mht").c_str(), nullptr, "HTML", nullptr, 0, props.data(), 0,
                                      nullptr, nullptr, nullptr))
        << c->last_error;
    EXPECT_NE(Slurp(archive + "/out.mht").find("out_capsule.mht#capsuleDoc2"), std::string::npos);
    EXPECT_NE(Slurp(archive + "/out_capsule.mht").find("capsuleDoc2"), std::string::npos);
}

// A table whose writing raises (here in the caller's text callback) is
// marked with the error flag and logged, and the run goes on with the next
// table and the capsule.
std::string gRaisingTable;
// The portion is taken by its length, without relying on a terminator. The marker must arrive
// whole within one portion to be found. It must also be set before a run, since an empty string is
// found in every portion.
WORD RaiseOnTable(OrvekCollection* c, char* text, WORD length) {
    const std::string portion(text, length);
    if (portion.find(gRaisingTable) != std::string::npos) throw std::runtime_error("raised");
    // The context must point to a string that outlives the run. The portion that raises is not
    // appended, because the throw comes first.
    static_cast<std::string*>(c->caller_context)->append(portion);
    return 0;
}

TEST_F(Tables, RaisingTableLoggedAndRunGoesOn) {
    const std::vector<std::string> docs = Categorised({{"Birnen", ""}, {"Zwetschgen – süß", ""}});
    // The rows follow the order of the run: category tables, master table, capsule. When the
    // second category's table raises, the master still has to arrive; when the master raises, the
    // capsule does. The marker stops before the dash and umlaut of the category name, so it is
    // plain ASCII.
    const struct {
        const char* raising;
        WORD mark;
        const char* after;  // what the run still delivered
    } rows[] = {
        {"Contents - Zwetschgen", 1, "<title>Table of Contents"},
        {"<title>Table of Contents", 42, "capsuleDoc2"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mark);
        gRaisingTable = r.raising;
        LogLines log;
        VadavSetLogHook(LogLines::Hook, &log);
        auto c = Collection(docs);
        std::string delivered;
        // Collects what the callback accepted, so the check below can see what was delivered after
        // the failure.
        c->caller_context = &delivered;
        auto props = Props("Category1='Cat' Capsule='Yes' IncludeTOC='Yes' OutputToEvent='16000' OutputAllToEvent='Yes'");
        c->GenerateHTML("HTML", props.data(), 0, nullptr, nullptr, nullptr, RaiseOnTable, nullptr, nullptr);
        // The hook holds a pointer to the local log, so it is taken off before the log goes out of
        // scope at the end of the row.
        VadavSetLogHook(nullptr, nullptr);
        // The text stops at "[Line " so that the test does not depend on the line number in the
        // source.
        EXPECT_TRUE(log.Has("Catastrophic error while rendering table of contents. Operation aborted. [Line "));
        EXPECT_EQ(c->document_error_mark, r.mark);
        EXPECT_NE(delivered.find(r.after), std::string::npos) << c->last_error << " " << delivered.substr(0, 3000);
    }
    gRaisingTable.clear();
}

// Adds nothing to the archive fixture; it gives the capsule tests a suite name of their own.
class Capsule : public Archive {};

TEST_F(Capsule, OnePageWithNavigation) {
    // close is how an area element ends in the format: ">" in HTML, " />" in XHTML.
    // DataImages='Yes' puts the picture into the page, while '2000' still leaves the 1631-byte
    // picture as a file.
    struct Case {
        const char* options;
        const char* format;
        bool inline_image;
        const char* close;
    } cases[] = {
        {"", "HTML", false, ">"},
        {"DataImages='Yes'", "HTML", true, ">"},
        {"DataImages='2000'", "HTML", false, ">"},
        {"", "XHTML", false, " />"},
    };
    int run = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.options) + " " + k.format);
        const std::string folder = out + "/" + std::to_string(run++);
        std::filesystem::create_directories(folder);
        auto c = Collection();
        auto props = Props(std::string("Capsule='Yes' ") + k.options);
        // strcmp gives 0 for equal strings, so "HTML" takes .html and the other format .xhtml.
        const std::string ext = strcmp(k.format, "HTML") ? ".xhtml" : ".html";
        ASSERT_TRUE(c->ExportToHTML((folder + "/out" + ext).c_str(), k.format, props.data(), 0));
        const std::string page = Slurp(folder + "/out" + ext);
        for (int n = 1; n <= 3; n++) {
            const std::string a = "<a name='capsuleDoc" + std::to_string(n) + "'></a>";
            EXPECT_EQ(Count(page, a), 1u) << a << "\n" << page;
            EXPECT_NE(page.find(std::to_string(n) + " / 3</span>"), std::string::npos);
        }
        // A rule separates documents, so three documents have two; the next check places the first
        // rule after the first document's anchor.
        EXPECT_EQ(Count(page, "<hr width='100%'"), 2u);
        EXPECT_LT(page.find("capsuleDoc1'></a>"), page.find("<hr")) << "the first has no rule";
        // The navigation does not wrap round: at either end the link points to the document
        // itself, the first's previous to #capsuleDoc1 and the third's next to #capsuleDoc3.
        EXPECT_NE(page.find("alt=\"#1\" href=\"#capsuleDoc1\"" + std::string(k.close)), std::string::npos)
            << "the first's previous";
        EXPECT_NE(page.find("alt=\"#3\" href=\"#capsuleDoc3\"" + std::string(k.close) + "<area shape=\"rect\" coords=\"69"),
                  std::string::npos)
            << "the third's next";
        EXPECT_LT(page.find("Body of First"), page.find("Body of Second"));
        EXPECT_LT(page.find("Body of Second"), page.find("Body of Third"));
        // The comment with the anchor's name marks the end of a document's part;
        // DocumentsEndingInListsAndTables relies on the same mark.
        EXPECT_LT(page.find("<!--capsuleDoc3-->"), page.find("</html>"));
        // The picture is either inside the page or a file named by src, so these two checks expect
        // opposite answers.
        EXPECT_EQ(page.find("data:image/jpeg;base64,") != std::string::npos, k.inline_image);
        EXPECT_EQ(page.find("src=\"capsulenavbar.jpg\"") != std::string::npos, !k.inline_image);
        const std::string picture = Slurp(folder + "/capsulenavbar.jpg");
        if (k.inline_image) {
            EXPECT_TRUE(picture.empty());
            // An empty read could also come from an empty file; the count of one proves that no
            // picture was written beside the page.
            EXPECT_EQ(Files(folder).size(), 1u);
        } else {
            ASSERT_EQ(picture.size(), 1631u);
            // FF D8 FF are the bytes a JPEG file starts with.
            EXPECT_EQ(picture.substr(0, 3), "\xFF\xD8\xFF");
            EXPECT_EQ(Files(folder).size(), 2u) << "the page and its picture";
        }
    }
    CheckCapsulePages(out);
}

TEST_F(Capsule, ChaptersAndArchives) {
    {
        // Chapter mode keeps the anchors and end marks of the documents but leaves out the frame,
        // so the page has neither the navigation map nor a rule.
        auto c = Collection();
        auto props = Props("Capsule='chapter'");
        ASSERT_TRUE(c->ExportToHTML((out + "/chap.html").c_str(), "HTML", props.data(), 0));
        const std::string page = Slurp(out + "/chap.html");
        EXPECT_NE(page.find("<a name='capsuleDoc2'></a><div id='DcapsuleDoc2'></div>"), std::string::npos) << page;
        EXPECT_NE(page.find("<!--capsuleDoc2-->"), std::string::npos);
        EXPECT_EQ(page.find("<map"), std::string::npos);
        EXPECT_EQ(page.find("<hr"), std::string::npos);
    }
    {
        auto c = Collection();
        auto props = Props("Capsule='Yes'");
        const std::string archive = out + "/all.mht";
        ASSERT_TRUE(c->ExportToWebArchive(archive.c_str(), nullptr, "HTML", nullptr, 0, props.data(), 0, nullptr,
                                          nullptr, nullptr));
        // The list includes chap.html from the block above, so the two blocks must stay in this
        // order. No capsulenavbar.jpg may appear: the archive carries the picture inside.
        EXPECT_EQ(Files(out), (std::vector<std::string>{"all.mht", "chap.html"})) << "one message";
        const std::string text = Slurp(archive);
        // A cid: address leads to the part whose Content-ID is the same name in angle brackets, so
        // both must change together.
        EXPECT_NE(text.find("src=\"cid:_a_capsulenavbar\""), std::string::npos) << text;
        EXPECT_NE(text.find("Content-ID: <_a_capsulenavbar>"), std::string::npos);
        EXPECT_NE(text.find("Content-Type: image/jpeg"), std::string::npos);
        const std::string read = Mail(archive);
        EXPECT_NE(read.find("image/jpeg"), std::string::npos) << read;
    }
    CheckCapsulePages(out);
}

// Documents that end inside a list (bullets, numbers, one nested in the
// other) or a table, each before a plain one: every document closes what it
// opened before the next one's frame, and the page passes the checker.
TEST_F(Capsule, DocumentsEndingInListsAndTables) {
    // The ids are what pabref refers to below. In both lists the first line starts 360 units left
    // of the rest (2160 - 1800 and 2880 - 2520), and the numbers sit deeper than the bullets,
    // which makes the numbered item in "Nested" an inner list.
    const PabDef bullets{.id = 2, .leftMargin = 2160, .firstLineLeftMargin = 1800, .flags = PABFLAG_BULLET};
    const PabDef numbers{.id = 3, .leftMargin = 2880, .firstLineLeftMargin = 2520, .flags = PABFLAG_NUMBEREDLIST};
    const PabDef plain{.id = 1};
    // Makes a document with a plain first paragraph and then whatever tail adds; as nothing
    // follows the tail, its list or table is still open when the document ends.
    auto ending = [&](const std::string& subject, const std::function<void(RichText&)>& tail) {
        RichText text;
        text.pardef(plain).pardef(bullets).pardef(numbers).pabref(1).text("Body of " + subject).para();
        tail(text);
        OrvekRTItem* item = Note({Text("Form", "Memo"), Text("Subject", subject)}, text);
        char unid[40] = "";
        EXPECT_TRUE(UNIDStringFromNote(item->note_handle, unid));
        return std::string(unid);
    };
    // A plain document follows each of these endings, so an element left open would reach into the
    // next document's frame.
    std::vector<std::string> docs = {
        ending("Bullets", [](RichText& t) { t.pabref(2).text("one").para().pabref(2).text("two"); }),
        Document("After bullets"),
        ending("Numbers", [](RichText& t) { t.pabref(3).text("first").para().pabref(3).text("second"); }),
        Document("After numbers"),
        ending("Nested", [](RichText& t) { t.pabref(2).text("outer").para().pabref(3).text("inner"); }),
        Document("After nested"),
        ending("Table", [](RichText& t) { t.tableBegin().cell().pabref(1).text("a").cell().pabref(1).text("b").tableEnd(); }),
        Document("After table"),
    };
    for (const char* format : {"HTML", "XHTML"}) {
        SCOPED_TRACE(format);
        const std::string page = out + (strcmp(format, "HTML") ? "/out.xhtml" : "/out.html");
        auto c = Collection(docs);
        auto props = Props("Capsule='Yes'");
        ASSERT_TRUE(c->ExportToHTML(page.c_str(), format, props.data(), 0)) << c->last_error;
        const std::string text = Slurp(page);
        // Shows that the lists and the table were really written; without them the check for
        // closed elements would have nothing to prove.
        for (const char* element : {"<ul ", "<ol ", "<table "})
            EXPECT_NE(text.find(element), std::string::npos) << element << "\n" << text;
        for (size_t n = 1; n <= docs.size(); n++) {
            SCOPED_TRACE(n);
            // Looks at one document at a time, from its anchor to its end mark, so an element
            // closed only in a later document's part still counts as open.
            ExpectClosedWithin(text, "<a name='capsuleDoc" + std::to_string(n) + "'>",
                               "<!--capsuleDoc" + std::to_string(n) + "-->");
        }
    }
    CheckCapsulePages(out);
}

// With NativeRender the server renders each document through its form,
// which the stand-in cannot: each failure is logged and nothing is written.
TEST_F(Capsule, NativeRenderingFailsLogged) {
    for (const char* options : {"NativeRender='Yes'", "NativeRender='Yes' Capsule='Yes'"}) {
        SCOPED_TRACE(options);
        const std::string folder = out + "/native";
        // Both options use the same folder, so it is emptied first; a file left from the first
        // would spoil the check that nothing was written.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        LogLines log;
        VadavSetLogHook(LogLines::Hook, &log);
        auto c = Collection();
        auto props = Props(options);
        // nothing written is a run that failed, never one reported done
        EXPECT_FALSE(c->ExportToHTML((folder + "/out.html").c_str(), "HTML", props.data(), 0));
        VadavSetLogHook(nullptr, nullptr);
        EXPECT_NE(c->last_error, 0);
        EXPECT_TRUE(log.Has("RenderWithForm: ")) << "logged";
        EXPECT_TRUE(Files(folder).empty());
    }
}

// The document whose rendering raises (here in the caller's result
// callback): UNID text of the one that does.
std::string gRaising;
// Raises for the one document whose UNID text equals gRaising and returns 0 for the others. A null
// item or a failed UNID lookup also counts as another document.
WORD RaiseOnOne(OrvekCollection*, OrvekRTItem* item) {
    char unid[40] = "";
    if (item && UNIDStringFromNote(item->evaluation_note, unid) && gRaising == unid) throw std::runtime_error("raised");
    return 0;
}

// A document whose rendering raises is logged as a catastrophe and left
// out; the run goes on, and the documents after it are marked.
TEST_F(Capsule, RaisingDocumentLoggedAndLeftOut) {
    // The middle one of three, so the run has a document before the failure and one after it to
    // compare.
    gRaising = unids[1];
    const struct {
        const char* options;
        std::vector<std::string> files;
    } cases[] = {
        {"Logging='Errors'", {"out.log", "out_" + unids[0] + ".html", "out_" + unids[2] + ".html"}},
        {"Logging='Errors' Capsule='Yes'", {"capsulenavbar.jpg", "out.html", "out.log"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.options);
        const std::string folder = out + "/raising";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        LogLines log;
        VadavSetLogHook(LogLines::Hook, &log);
        auto c = Collection();
        c->ActOnResult = RaiseOnOne;
        auto props = Props(k.options);
        // Losing one document still counts as a successful run, unlike NativeRenderingFailsLogged,
        // where nothing was written and the export returns false.
        EXPECT_TRUE(c->ExportToHTML((folder + "/out.html").c_str(), "HTML", props.data(), 0)) << c->last_error;
        VadavSetLogHook(nullptr, nullptr);
        EXPECT_TRUE(log.Has("Catastrophic error while generating HTML for rendered document. Operation aborted."));
        EXPECT_TRUE(log.Has("[INF]UNID: " + unids[1]));
        EXPECT_EQ(c->document_error_mark, 42u);
        std::vector<std::string> files = k.files;
        // The expected names contain UNIDs, whose order is not known beforehand, so they are
        // sorted before the comparison.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(Files(folder), files);
        const std::string written = Slurp(folder + "/out.log");
        EXPECT_NE(written.find(unids[1] + ": Catastrophic error while rendering HTML.\n"), std::string::npos) << written;
        // Errors only: the first document has no line, the third is marked.
        EXPECT_EQ(written.find(unids[0]), std::string::npos) << written;
        EXPECT_NE(written.find(unids[2] + " ("), std::string::npos) << written;
        EXPECT_NE(written.find("processed with errors"), std::string::npos) << written;
        // Both remaining documents share one page here, so the page itself has to show that the
        // second was left out and the third still came.
        if (std::string(k.options).find("Capsule") != std::string::npos) {
            const std::string page = Slurp(folder + "/out.html");
            EXPECT_NE(page.find("Body of Third"), std::string::npos) << page;
            EXPECT_EQ(page.find("Body of Second"), std::string::npos) << page;
        }
    }
    // An empty string equals no UNID, so the callback would raise for no document after this.
    gRaising.clear();
}

}  // namespace
}  // namespace tolvo::test
