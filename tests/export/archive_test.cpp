// Collection archives: three documents rendered through their form to
// pages of the temporary directory, with the run's options, file names,
// log and reports; the extension checks of the entry points; the item's
// own page writer. Every page written passes the HTML checker.
#include "archive_fixture.h"
#include "mime_fixture.h"

#include <regex>

namespace tolvo::test {
namespace {

// Counts the calls to BreakAtOnce. A test that installs that hook sets this to zero first, so the
// first call makes it 1 and already answers true.
int terminations = 0;
WORD BreakAtOnce() { return ++terminations > 0; }

// Each case runs one entry point with a name and, for a refused name, checks the error pair, the
// logged message and the untouched property text. The accepted cases write into the same folder,
// so the HTML checker can go over them together at the end.
TEST_F(Archive, ExtensionChecks) {
    // For refused names the message quotes the extension as the caller wrote it, so the case of
    // ".EML" and ".MHT" matters in the expected text.
    struct Case {
        int entry;  // 0 web archive, 1 mail archive, 2 HTML
        const char* name;
        bool accepted;
        const char* message;
    } cases[] = {
        {0, "report.EML", false, "RAVIK: Invalid extension '.EML' for Web Archive file. Should be '.mht'"},
        {0, "report.html", false, "RAVIK: Invalid extension '.html' for Web Archive file. Should be '.mht'"},
        {1, "report.mht", false, "RAVIK: Invalid extension '.mht' for Mail Archive file. Should be '.eml'"},
        {2, "report.MHT", false, "RAVIK: Invalid extension '.MHT' for HTML file."},
        {2, "report.epub", false, "RAVIK: Invalid extension '.epub' for HTML file."},
        {2, "c.htm", true, nullptr},
        {2, "b.html", true, nullptr},
        {2, "e.xhtml", true, nullptr},
        {2, "d.b/out", true, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // "d.b/out" needs its parent folder to exist. The call does no harm when an earlier case
        // has already made it.
        std::filesystem::create_directories(out + "/d.b");
        LogLines log;
        // The hook keeps a pointer to the local log, so it has to be taken off again before this
        // turn of the loop ends; otherwise a later line would be written into a destroyed object.
        VadavSetLogHook(LogLines::Hook, &log);
        auto c = Collection();
        auto props = Props("");
        const std::string path = out + "/" + k.name;
        BOOL ok = FALSE;
        // The entry number picks the call. Of the HTML names, "e.xhtml" is exported with the
        // format "XHTML" and the others with "HTML".
        if (k.entry == 0)
            ok = c->ExportToWebArchive(path.c_str(), nullptr, "HTML", nullptr, 0, props.data(), 0, nullptr, nullptr,
                                       nullptr);
        else if (k.entry == 1)
            ok = c->ExportToMailArchive(path.c_str(), nullptr, "HTML", nullptr, 0, props.data(), 0, nullptr, nullptr,
                                        nullptr);
        else
            ok = c->ExportToHTML(path.c_str(), path.find("xhtml") != std::string::npos ? "XHTML" : "HTML",
                                 props.data(), 0);
        VadavSetLogHook(nullptr, nullptr);
        EXPECT_EQ(ok, k.accepted ? TRUE : FALSE);
        if (!k.accepted) {
            EXPECT_EQ(c->last_error, 1028);
            EXPECT_EQ(c->error_class, 20017);
            EXPECT_TRUE(log.Has(k.message));
            // A run that goes ahead writes its settled options back into this buffer, so a text
            // that is still empty shows that the name was refused before that point.
            EXPECT_EQ(std::string(props.data()), "") << "nothing ran";
        }
    }
    // "d.b/out": the extension is ".b/out", accepted; the stem is cut at that ".".
    EXPECT_TRUE(std::filesystem::exists(out + "/d_" + unids[0] + ".html"));
    // The page takes over the extension the caller gave: "c.htm" gives "c_", the UNID and ".htm",
    // not ".html".
    EXPECT_TRUE(std::filesystem::exists(out + "/c_" + unids[0] + ".htm"));
    CheckPages(out);
}

// Each case exports the same three documents with other options into a folder of its own, so the
// whole listing of that folder can be compared with the expected names. A page too many fails the
// test just as a missing one does.
TEST_F(Archive, FileNamesAndOptions) {
    struct Case {
        const char* options;
        std::vector<std::string> files;  // beside out.html, "%0" for the first UNID ...
    } cases[] = {
        {"", {"out_%0.html", "out_%1.html", "out_%2.html"}},
        {"UseSubdirectory='Yes'", {"out/%0.html", "out/%1.html", "out/%2.html"}},
        {"CollectionPrefix='doc'", {"doc_%0.html", "doc_%1.html", "doc_%2.html"}},
        {"ExcludeUNIDs='%1'", {"out_%0.html", "out_%2.html"}},
        {"ExcludeUNIDs='nonsense,%0, %2'", {"out_%1.html"}},
        {"ResumeAfterUNID='%1'", {"out_%2.html"}},
        {"UniqueIDFormula='\"../../etc/\" + Subject'", {"out_First.html", "out_Second.html", "out_Third.html"}},
        // Three documents of one name: the first's page, the others refused (never written over).
        {"UniqueIDFormula='\"a/b\"' Capsule='No'", {"out_b.html"}},
    };
    // Puts the UNIDs of the three samples in place of "%0" to "%2", in the options and in the
    // expected names alike. The inner loop replaces each occurrence of a mark and ends because a
    // UNID text holds no "%". For example "out_%1.html" becomes "out_", the second UNID and
    // ".html".
    auto expand = [this](std::string text) {
        for (int i = 0; i < 3; i++) {
            const std::string mark = "%" + std::to_string(i);
            for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, unids[i]);
        }
        return text;
    };
    // Numbers the folders "0", "1" and so on, which keeps the cases from finding each other's
    // pages.
    int run = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        const std::string folder = out + "/" + std::to_string(run++);
        std::filesystem::create_directories(folder);
        auto c = Collection();
        auto props = Props(expand(k.options));
        // The case with "a/b" gives all three documents the name "b", the part after the last
        // slash. The first page is written, the other two are refused, and the run as a whole
        // reports failure, hence the negated expectation below.
        const bool clash = std::string(k.options).find("a/b") != std::string::npos;
        EXPECT_EQ(c->ExportToHTML((folder + "/out.html").c_str(), "HTML", props.data(), 0), !clash);
        std::vector<std::string> expected;
        for (const std::string& f : k.files) expected.push_back(expand(f));
        // Files() returns sorted names, and the UNIDs come in no known order, so the expected
        // names have to be sorted after they are expanded.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Files(folder), expected);
        // Every file in the folder has to be a finished page: it holds the document's body, and
        // its closing tag shows that the writing was not broken off.
        for (const std::string& f : Files(folder)) {
            const std::string page = Slurp(folder + "/" + f);
            EXPECT_NE(page.find("Body of "), std::string::npos) << f << ":\n" << page;
            EXPECT_NE(page.find("</html>"), std::string::npos) << f;
        }
    }
    CheckPages(out);
}

// Covers names that are refused outright. A formula result that ends in a slash leaves nothing to
// use as a name, while the same kind of path with a subject behind it is accepted in
// FileNamesAndOptions. A prefix with a path in it is refused, not shortened to its last part, and
// the output path itself may not climb out with "..".
TEST_F(Archive, RefusedNamesWriteNothing) {
    struct Case {
        const char* file;
        const char* options;
        WORD status;
    } cases[] = {
        {"/out.html", "UniqueIDFormula='\"../etc/\"'", 1028},
        {"/out.html", "CollectionPrefix='../x'", 1028},
        {"/../../out.html", "", kBadPath},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        const std::string folder = out + "/refused";
        // The cases share one folder, so it is emptied before each of them; the check that nothing
        // was written then speaks for this case alone.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        auto c = Collection();
        auto props = Props(k.options);
        EXPECT_FALSE(c->ExportToHTML((folder + k.file).c_str(), "HTML", props.data(), 0));
        EXPECT_EQ(c->last_error, k.status);
        EXPECT_TRUE(Files(folder).empty());
    }
}

// The first two blocks belong together and depend on their order: the second resumes the run of
// the first and needs its pages and its log file. The third stands by itself.
TEST_F(Archive, CallerTextLogAndReports) {
    {
        // The settled options come back in the caller's text.
        auto c = Collection();
        // With an interval of 1 a progress line is logged after each document, which is what lets
        // the checks look for "1 of 3" as well as "3 of 3".
        auto props = Props("Logging='All' ReportInterval='1'");
        LogLines log;
        VadavSetLogHook(LogLines::Hook, &log);
        EXPECT_TRUE(c->ExportToHTML((out + "/out.html").c_str(), "HTML", props.data(), 0));
        VadavSetLogHook(nullptr, nullptr);
        const std::string text = props.data();
        // What the run adds at the end of the caller's text. The prefix and the extension are
        // taken from the path "out.html". The comparison is made from the end, because the
        // caller's own options stand in front.
        const std::string tail = " Capsule='2' PreserveSpaces='yes' CollectionPrefix='out' Extension='.html'";
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        EXPECT_TRUE(log.Has("1 of 3 documents rendered to HTML after "));
        EXPECT_TRUE(log.Has("3 of 3 documents rendered to HTML after "));
        EXPECT_TRUE(log.Has("3 of 3 documents rendered to HTML")) << "the summary";
        EXPECT_EQ(c->EntriesProcessed, 3u);
        // The log file lies beside the pages and takes its name from the output path, with ".log"
        // in place of ".html".
        const std::string logText = Slurp(out + "/out.log");
        EXPECT_NE(logText.find("Opened log file '" + out + "/out.log' for export to HTML"), std::string::npos);
        EXPECT_NE(logText.find(unids[0] + ": About to process\n"), std::string::npos) << logText;
        // Each document's line tells its day as well as its time.
        EXPECT_TRUE(std::regex_search(
            logText, std::regex(unids[2] + " \\(20[0-9]{2}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{2}\\): processed\n")))
            << logText;
        EXPECT_NE(logText.find("Completed processing"), std::string::npos);
    }
    {
        // Resumed: appended to, ordinal 1; errors only: no "About to process". The
        // interrupted run had not written the third page.
        std::filesystem::remove(out + "/out_" + unids[2] + ".html");
        auto c = Collection();
        // Resuming after the second UNID leaves the third document alone to be rendered. The
        // reports count what this run renders against the size of the whole collection, so "1 of
        // 3" is expected and "2 of 3" must not appear.
        auto props = Props("Logging='Errors' ResumeAfterUNID='" + unids[1] + "' ReportInterval='1'");
        LogLines log;
        VadavSetLogHook(LogLines::Hook, &log);
        EXPECT_TRUE(c->ExportToHTML((out + "/out.html").c_str(), "HTML", props.data(), 0));
        VadavSetLogHook(nullptr, nullptr);
        EXPECT_TRUE(log.Has("1 of 3 documents rendered to HTML after "));
        EXPECT_FALSE(log.Has("2 of 3 documents rendered"));
        const std::string logText = Slurp(out + "/out.log");
        // The search starts past the beginning of the file, so it passes over an opening line at
        // offset 0. If the second run had started the log afresh, its opening line would stand
        // there and nothing would be found.
        const size_t second = logText.find("Opened log file", 10);
        ASSERT_NE(second, std::string::npos) << "appended:\n" << logText;
        // Looks from the second opening line on, since the first run logged "About to process" for
        // its documents and those lines are still in the file.
        EXPECT_EQ(logText.find("About to process", second), std::string::npos) << logText;
    }
    {
        // A caller's text whose options do not fit: refused whole.
        auto c = Collection();
        // Builds a text that fits the buffer but leaves too little room behind it. Of the ROOM -
        // 20 letters, ten are cut off, then "Note='" and the closing quote add seven characters:
        // ROOM - 23 in all. The settled options seen in the first block are far longer than the 23
        // bytes left.
        std::string longText(COLLECTION_ARCHIVE_PROPERTY_ROOM - 20, 'x');
        longText = "Note='" + longText.substr(10) + "'";
        auto props = Props(longText);
        EXPECT_FALSE(c->ExportToHTML((out + "/long.html").c_str(), "HTML", props.data(), 0));
        EXPECT_EQ(c->last_error, 1150);
        // The text comes back exactly as it was given, with no part of the settled options added
        // to it.
        EXPECT_EQ(std::string(props.data()), longText);
        EXPECT_FALSE(std::filesystem::exists(out + "/long_" + unids[0] + ".html"));
    }
}

TEST_F(Archive, Interrupted) {
    terminations = 0;
    // The run asks this hook whether to stop. TearDown sets it back to null, so it does not reach
    // into the next test even when a check here fails.
    ControlBreak = BreakAtOnce;
    auto c = Collection();
    auto props = Props("");
    LogLines log;
    VadavSetLogHook(LogLines::Hook, &log);
    EXPECT_FALSE(c->ExportToHTML((out + "/stop.html").c_str(), "HTML", props.data(), 0));
    VadavSetLogHook(nullptr, nullptr);
    EXPECT_EQ(c->last_error, 257);
    EXPECT_TRUE(log.Has("RAVIK: Interrupted by user!"));
    // The hook answers true from its first call, yet one page is there: the run stops between
    // documents and keeps what it has written. No logging was asked for, so no log file adds to
    // the count.
    EXPECT_EQ(Files(out).size(), 1u) << "the first document only";
}

// The attachment variants: the web archive attached to a note of the
// collection's own database; a handle the collection does not hold, or the
// page writer's empty length, attaches nothing and logs why.
TEST_F(Archive, Attachments) {
    auto c = std::make_unique<OrvekCollection>(session.get());
    ASSERT_TRUE(c->AddDoc(nullptr, "calendar.nsf", unids[0].c_str()));
    // The options below must name a database handle that the collection itself holds. This call
    // comes first, so that current_slot leads to the handle for the entry's database.
    ASSERT_TRUE(c->GetAvailableDatabase(&c->first_entry->link.File, 1));
    const DBHANDLE own = c->db_handles[c->current_slot];
    ASSERT_NE(own, DBHANDLE(NULLHANDLE));
    UNID unid{};
    ASSERT_TRUE(UNIDFromUNIDString(&unid, unids[2].c_str(), 0, 0, 0));
    NOTEHANDLE target = NULLHANDLE;
    // The target is opened through the collection's own handle. It is the third sample, while the
    // collection holds the first, so the archive is attached to a note that is not itself
    // exported.
    ASSERT_EQ(NSFNoteOpenByUNID(own, &unid, 0, &target), 0);
    // The handles travel as decimal numbers in the property text. The second case differs from the
    // first just in the database handle: it gives the fixture's handle, which the collection does
    // not hold. The third gives a note handle that does not belong to the target.
    struct Case {
        bool html;
        std::string options;
        BOOL result;
    } cases[] = {
        {false, "AttachDBHandle=" + std::to_string(own) + " AttachNoteHandle=" + std::to_string(target), TRUE},
        {false, "AttachDBHandle=" + std::to_string(db) + " AttachNoteHandle=" + std::to_string(target), FALSE},
        {false, "AttachDBHandle=" + std::to_string(own) + " AttachNoteHandle=123456", FALSE},
        {true, "AttachDBHandle=" + std::to_string(own) + " AttachNoteHandle=" + std::to_string(target), FALSE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        LogLines log;
        VadavSetLogHook(LogLines::Hook, &log);
        auto props = Props(k.options);
        const BOOL done = k.html ? c->ExportToHTMLAttachment("page.html", "HTML", props.data(), 0, nullptr, nullptr,
                                                             nullptr)
                                 : c->ExportToWebArchiveAttachment("archive.mht", nullptr, "HTML", nullptr, 0,
                                                                   props.data(), 0, nullptr, nullptr, nullptr);
        VadavSetLogHook(nullptr, nullptr);
        EXPECT_EQ(done, k.result);
        // The log line and the result have to agree in both directions: a failure is logged, and a
        // success leaves no such line.
        EXPECT_EQ(log.Has("failed to attach file"), !k.result);
    }
    // The target is looked at while its handle is still open, after all the cases. The one
    // successful case has left its archive there, and the HTML case has left no "page.html".
    char name[256] = "archive.mht";
    EXPECT_EQ(FileAttachmentExistsFromInternal(target, name, 0, 0), 1);
    char page[256] = "page.html";
    EXPECT_EQ(FileAttachmentExistsFromInternal(target, page, 0, 0), 0);
    NSFNoteClose(target);
}

// What a page links to by a relative reference (href and src alike, the
// entity &amp; and percent escapes undone), each with whether it is there
// beside the page; references elsewhere (a scheme, an anchor) left out.
std::vector<std::pair<std::string, bool>> PageReferences(const std::string& page) {
    std::vector<std::pair<std::string, bool>> found;
    const std::string text = Slurp(page);
    const std::string folder = std::filesystem::path(page).parent_path().string();
    // Matches attributes in double quotes and captures the value without them. Being static, the
    // expression is compiled once for all calls.
    static const std::regex reference("(?:href|src)=\"([^\"]*)\"");
    for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it) {
        std::string target = (*it)[1];
        // Leaves out what does not point to a file beside the page: an empty value, an anchor, and
        // a value with a colon, such as "http:" or "cid:".
        if (target.empty() || target[0] == '#' || target.find(':') != std::string::npos) continue;
        for (size_t at; (at = target.find("&amp;")) != std::string::npos;) target.replace(at, 5, "&");
        std::string plain;
        for (size_t i = 0; i < target.size(); i++) {
            // Both digits have to lie within the text for an escape to be undone: "a%20b" gives "a
            // b", while a "%" with fewer than two characters after it is kept as it stands.
            if (target[i] == '%' && i + 2 < target.size()) {
                plain += char(std::stoi(target.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                plain += target[i];
            }
        }
        found.emplace_back(plain, std::filesystem::is_regular_file(folder + "/" + plain));
    }
    return found;
}

// Two documents that each hold an "agenda.txt" of their own, the first
// linking to the second, exported as their readers open them: every link
// between pages names a page the run wrote and every attachment is there
// once with its own contents (with and without a folder of their own, and
// with the pages named by a formula); a
// web archive's lines end in CR LF and it carries its attachments as the
// parts its links name, writing nothing beside it; an .xhtml page is XML.
TEST_F(Archive, PagesAndArchivesOpenInTheirReaders) {
    DBREPLICAINFO replica{};
    ASSERT_EQ(NSFDbReplicaInfoGet(db, &replica), 0);
    // Makes a saved document with its own "agenda.txt" and returns its UNID twice, as text for the
    // collection and file names and in binary form for a link. The note is updated after the file
    // is attached, so that the attachment is saved with it.
    auto document = [&](const std::string& subject, const RichText& body) {
        OrvekRTItem* item = Note({Text("Form", "Memo"), Text("Subject", subject)}, body);
        const std::string source = data.file("tmp/agenda-" + subject);
        // The stream is a temporary that closes at the end of this statement, so the contents are
        // on disk before the file is attached.
        std::ofstream(source, std::ios::binary) << "agenda of " << subject << "\n";
        EXPECT_EQ(NSFNoteAttachFile(item->note_handle, "$FILE", 5, source.c_str(), "agenda.txt", 0), 0);
        EXPECT_EQ(NSFNoteUpdate(item->note_handle, 0), 0);
        char unid[40] = "";
        EXPECT_TRUE(UNIDStringFromNote(item->note_handle, unid));
        ORIGINATORID oid{};
        NSFNoteGetInfo(item->note_handle, _NOTE_OID, &oid);
        return std::make_pair(std::string(unid), oid);
    };
    auto withFile = [](RichText& body) {
        body.hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, Names("agenda.txt", "agenda.txt")).text("agenda.txt").hotspotEnd();
    };
    // B is made first because the link in A needs B's UNID.
    RichText second;
    second.pardef().pabref(1).text("Body of B ");
    withFile(second);
    const auto [b, bOid] = document("B", second);
    NOTELINK link{};
    link.File = replica.ID;
    link.View.File.Innards[0] = 0x11111111;
    link.Note = UNID{bOid.File, bOid.Note};
    RichText first;
    first.pardef().pabref(1).text("Body of A, see ").linkExport2(link).text(" and ");
    withFile(first);
    const auto [a, aOid] = document("A", first);

    const struct {
        const char* options;
        const char* folder;
        bool sub;      // the pages lie in a folder of their own
        bool bySubject; // the pages are named by the formula
    } runs[] = {
        {"", "pages", false, false},
        {"UseSubdirectory='Yes'", "pages-sub", true, false},
        {"UniqueIDFormula='Subject'", "pages-named", false, true},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.options);
        const std::string folder = out + "/" + run.folder;
        std::filesystem::create_directories(folder);
        auto c = Collection({a, b});
        auto props = Props(run.options);
        EXPECT_TRUE(c->ExportToHTML((folder + "/out.html").c_str(), "HTML", props.data(), 0));
        EXPECT_TRUE(c->page_names.empty()) << "the names were the run's";
        // The start of each page's path. With a subfolder it is "pages-sub/out/", otherwise for
        // example "pages/out_", and the UNID or the subject follows.
        const std::string stem = run.sub ? folder + "/out/" : folder + "/out_";
        const std::string nameA = run.bySubject ? "A" : a, nameB = run.bySubject ? "B" : b;
        const std::string pageA = stem + nameA + ".html";
        // The link is relative to the page that holds it. Both pages lie in the same folder, so
        // the subfolder does not appear in it: the target is just B's name and ".html".
        EXPECT_NE(Slurp(pageA).find(run.sub ? "href=\"" + nameB + ".html\"" : "href=\"out_" + nameB + ".html\""),
                  std::string::npos)
            << Slurp(pageA);
        size_t references = 0;
        for (const std::string& page : {pageA, stem + nameB + ".html"})
            for (const auto& [target, there] : PageReferences(page)) {
                EXPECT_TRUE(there) << page << " -> " << target;
                references++;
            }
        EXPECT_GE(references, 3u) << "the doclink and both attachments";
        // Attachments go into a folder named like their page without the extension, for example
        // "out_A/agenda.txt". That keeps the two files of the same name apart.
        EXPECT_EQ(Slurp(stem + nameA + "/agenda.txt"), "agenda of A\n");
        EXPECT_EQ(Slurp(stem + nameB + "/agenda.txt"), "agenda of B\n");
        EXPECT_FALSE(std::filesystem::exists(folder + "/agenda.txt"));
        CheckPages(folder);
    }

    const std::string archives = out + "/archives";
    std::filesystem::create_directories(archives);
    auto c = Collection({a, b});
    auto props = Props("");
    EXPECT_TRUE(c->ExportToWebArchive((archives + "/out.mht").c_str(), nullptr, "HTML", nullptr, 0, props.data(), 0,
                                      nullptr, nullptr, nullptr));
    std::vector<std::string> expected = {"out_" + a + ".mht", "out_" + b + ".mht"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(archives), expected) << "the attachments are inside, nothing beside";
    for (const std::string& name : Files(archives)) {
        SCOPED_TRACE(name);
        const std::string raw = Slurp(archives + "/" + name);
        // Reads the raw bytes, since a stream in text mode might hide the line ends on some
        // platforms. The test of i guards the look at the byte before.
        for (size_t i = 0; i < raw.size(); i++) {
            if (raw[i] == '\n') {
                ASSERT_TRUE(i > 0 && raw[i - 1] == '\r') << "a bare LF at " << i;
            }
        }
        const std::string read = Mail(archives + "/" + name, true);
        EXPECT_NE(read.find("attachment agenda.txt text/plain"), std::string::npos) << read;
        // every cid: the page names is a part the archive carries
        size_t named = 0;
        // Takes what follows "cid:" up to a quote, a blank or ">", so href="cid:agenda.txt" gives
        // "agenda.txt", and a part with "Content-ID: <agenda.txt>" has to exist. The search runs
        // over the raw archive, so both texts must stand in it literally.
        for (size_t at = raw.find("cid:"); at != std::string::npos; at = raw.find("cid:", at + 4)) {
            const std::string id = raw.substr(at + 4, raw.find_first_of("\"' >", at) - at - 4);
            EXPECT_NE(raw.find("Content-ID: <" + id + ">"), std::string::npos) << id;
            named++;
        }
        EXPECT_NE(raw.find("href=\"cid:agenda.txt\""), std::string::npos);
        EXPECT_GE(named, 1u);
    }

    // web archives named by a formula link each other by those names
    const std::string named = out + "/archives-named";
    std::filesystem::create_directories(named);
    auto n = Collection({a, b});
    auto namedProps = Props("UniqueIDFormula='Subject'");
    EXPECT_TRUE(n->ExportToWebArchive((named + "/out.mht").c_str(), nullptr, "HTML", nullptr, 0, namedProps.data(), 0,
                                      nullptr, nullptr, nullptr));
    EXPECT_EQ(Files(named), (std::vector<std::string>{"out_A.mht", "out_B.mht"}));
    EXPECT_NE(Slurp(named + "/out_A.mht").find("href=\"out_B.mht\""), std::string::npos) << Slurp(named + "/out_A.mht");

    const std::string xhtml = out + "/xhtml";
    std::filesystem::create_directories(xhtml);
    auto x = Collection({a, b});
    auto xprops = Props("");
    // The format given is "HTML", but the extension of the path decides: the page has to come out
    // as XHTML, with the namespace on its root element.
    EXPECT_TRUE(x->ExportToHTML((xhtml + "/out.xhtml").c_str(), "HTML", xprops.data(), 0));
    const std::string page = Slurp(xhtml + "/out_" + a + ".xhtml");
    EXPECT_NE(page.find("<html xmlns=\"http://www.w3.org/1999/xhtml\""), std::string::npos) << page;
    // Python's XML parser exits with a status other than zero when the page is not well formed.
    // The path is passed in single quotes as an argument of the script.
    EXPECT_EQ(system(("python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' '" + xhtml + "/out_" +
                      a + ".xhtml'")
                         .c_str()),
              0);
}

// A file the page shows twice is written once, and the run succeeds.
TEST_F(Archive, FileShownTwiceWrittenOnce) {
    RichText body;
    // The two names are separated by a zero byte. It is added as a single character, because a
    // literal with the zero inside would be cut there when turned into a string.
    const std::string names = std::string("agenda.txt") + '\0' + "agenda.txt";
    body.pardef().pabref(1).hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, names).text("one").hotspotEnd();
    body.para().pabref(1).hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, names).text("two").hotspotEnd();
    OrvekRTItem* item = Note({Text("Form", "Memo"), Text("Subject", "Twice")}, body);
    const std::string source = data.file("tmp/agenda-twice");
    std::ofstream(source, std::ios::binary) << "plan\n";
    ASSERT_EQ(NSFNoteAttachFile(item->note_handle, "$FILE", 5, source.c_str(), "agenda.txt", 0), 0);
    ASSERT_EQ(NSFNoteUpdate(item->note_handle, 0), 0);
    char unid[40] = "";
    ASSERT_TRUE(UNIDStringFromNote(item->note_handle, unid));
    auto c = Collection({unid});
    auto props = Props("");
    const std::string folder = out + "/twice";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(c->ExportToHTML((folder + "/out.html").c_str(), "HTML", props.data(), 0));
    // The second showing of the same attachment is not taken for a clash of names, unlike two
    // documents that get the same page name.
    EXPECT_EQ(c->last_error, 0);
    EXPECT_EQ(Slurp(folder + "/out_" + std::string(unid) + "/agenda.txt"), "plan\n");
    for (const auto& [target, there] : PageReferences(folder + "/out_" + std::string(unid) + ".html"))
        EXPECT_TRUE(there) << target;
}

// A name a formula gives is UTF-8, as the system names files, its control
// characters made "_", and never cut inside a character.
TEST_F(Archive, FormulaNamesAreUtf8) {
    // The literal is split before "e" because a hexadecimal escape takes in every hexadecimal
    // digit that follows, and "e" is one. The tab near the end is the control character that has
    // to become "_".
    const std::string subject = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC\tTab";
    const std::string unid = Document(subject);
    std::string longer;
    // 70 characters of two bytes each make 140 bytes, more than a name may hold. The expected name
    // keeps 63 whole characters, 126 bytes.
    for (int i = 0; i < 70; i++) longer += "\xC3\xA9";
    const std::string longUnid = Document(longer);
    auto c = Collection({unid, longUnid});
    auto props = Props("UniqueIDFormula='Subject'");
    const std::string folder = out + "/named";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(c->ExportToHTML((folder + "/out.html").c_str(), "HTML", props.data(), 0));
    std::string cut;
    for (int i = 0; i < 63; i++) cut += "\xC3\xA9";
    EXPECT_EQ(Files(folder), (std::vector<std::string>{"out_Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC_Tab.html",
                                                       "out_" + cut + ".html"}));
}

// The collection's page generator as the REST router calls it: the whole
// page through the ActOnText callback.
WORD Gather(OrvekCollection* c, char* text, WORD length) {
    // The context is the string the test has set on the collection. Each piece is added with the
    // length given, so the page builds up in the order of the calls.
    static_cast<std::string*>(c->caller_context)->append(text, length);
    return 0;
}

TEST_F(Archive, OnePageThroughTheCallback) {
    for (const char* format : {"HTML", "XHTML"}) {
        SCOPED_TRACE(format);
        auto c = std::make_unique<OrvekCollection>(session.get());
        ASSERT_TRUE(c->AddDoc(nullptr, "calendar.nsf", unids[1].c_str()));
        std::string page;
        // Has to be set before GenerateHTML, since Gather writes through this pointer during the
        // call.
        c->caller_context = &page;
        auto props = Props(" OutputToEvent='16000' OutputAllToEvent='Yes' Single='Yes' ");
        c->GenerateHTML(format, props.data(), 0, nullptr, nullptr, nullptr, Gather, nullptr, nullptr);
        EXPECT_EQ(c->last_error, 0);
        EXPECT_NE(page.find("Body of Second"), std::string::npos) << page;
        EXPECT_NE(page.find("Second"), std::string::npos);
        // The page came through the callback and not as a file, so it is saved here for the HTML
        // checker, with the extension that goes with its format.
        std::ofstream(out + "/page." + (strcmp(format, "HTML") ? "xhtml" : "html"), std::ios::binary) << page;
    }
    CheckPages(out);
}

}  // namespace
}  // namespace tolvo::test
