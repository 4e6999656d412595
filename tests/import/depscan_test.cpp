// The dependency scan of XPage source: report lines of list mode against a
// database's design, and the overwrite of copy mode with its log lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "import/depscan.h"
#include "import/parser.h"
#include "session/session.h"
#include "temp_data.h"

namespace tolvo::test {
namespace {

// The source database holds the whole design of SetUp and the target starts empty, so a test
// states for itself what the target already has. List scans against the source alone; Copy also
// passes the target and its IDs.
class DepScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VadavDbCreate("source.nsf", "Source", nullptr, ACL_LEVEL_MANAGER), 0);
        ASSERT_EQ(VadavDbCreate("target.nsf", "Target", nullptr, ACL_LEVEL_MANAGER), 0);
        ASSERT_EQ(NSFDbOpen("source.nsf", &source), 0);
        ASSERT_EQ(NSFDbOpen("target.nsf", &target), 0);
        session = std::make_unique<LSXLsiSession>();
        // The flags settle which reference finds a note. In the cases below a client-side script
        // finds "lib" (flags "."), a server-side one finds "srv" ("h"), and gotoPage reports a
        // "g;" form as a custom control but a "gK" form as an XPage.
        struct {
            WORD note_class;
            const char* title;
            const char* flags;
        } const design[] = {
            {NOTE_CLASS_FILTER, "lib", "."},         {NOTE_CLASS_FILTER, "srv", "h"},
            {NOTE_CLASS_FORM, "menuBar.xsp", "g;"},  {NOTE_CLASS_FORM, "home.xsp", "gK"},
            {NOTE_CLASS_FORM, "Memo", ""},           {NOTE_CLASS_VIEW, "All", ""},
            {NOTE_CLASS_FORM, "b.properties", "g"}, {NOTE_CLASS_FORM, "logo.gif", "i"},
        };
        // The marker "new" sets the source's notes apart from the "old" ones that the copy test
        // puts into the target.
        for (const auto& d : design) Design(source, d.note_class, d.title, d.flags, "new");
    }
    void TearDown() override {
        // The session is destroyed while both databases are still open; left to the member's own
        // destructor, that would happen after the handles are closed.
        session.reset();
        NSFDbClose(source);
        NSFDbClose(target);
    }
    // Class, title and flags are what a design lookup goes by; Marker is there for the tests.
    // Nothing can be found before NSFNoteUpdate has stored the note.
    void Design(DBHANDLE db, WORD note_class, const char* title, const char* flags, const char* marker) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &note), 0);
        NSFNoteSetInfo(note, _NOTE_CLASS, &note_class);
        NSFItemSetText(note, "$TITLE", title, MAXWORD);
        NSFItemSetText(note, "$Flags", flags, MAXWORD);
        NSFItemSetText(note, "Marker", marker, MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
        NSFNoteClose(note);
    }
    // The marker of the target's form of that name ("" when none).
    std::string TargetMarker(const char* form) {
        NOTEID id = 0;
        // A failed lookup or open gives the same "" as an absent form, so tests compare with a
        // real marker such as "old" or "new".
        if (NIFFindDesignNote(target, form, NOTE_CLASS_FORM, &id)) return "";
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(target, id, 0, &note)) return "";
        char marker[32] = "";
        NSFItemGetText(note, "Marker", marker, sizeof marker);
        NSFNoteClose(note);
        return marker;
    }
    // List mode: the status and every report line.
    STATUS List(const std::string& xsp, std::vector<std::string>* reports) {
        // Session, source and report list are the fields filled in; the rest stays zero, so this
        // scan is given no target database.
        xsp_scan scan{};
        scan.context.session = session.get();
        scan.source = source;
        scan.reports = reports;
        return RunXSPScan(&scan, xsp.c_str(), (DWORD)xsp.size(), nullptr, nullptr);
    }
    // The length goes in as 0, where List passes the text's size. The log lines expected from
    // these calls show that 0 does not mean an empty text.
    STATUS Copy(const std::string& xsp, const char* options) {
        return FindDependenciesInXSPInline(session.get(), source, target, &target_id, &source_replica,
                                           &target_replica, xsp.c_str(), 0, options);
    }

    TempDataDir data;
    LogCapture log;
    DBHANDLE source = NULLHANDLE;
    DBHANDLE target = NULLHANDLE;
    DBID target_id{}, source_replica{}, target_replica{};
    std::unique_ptr<LSXLsiSession> session;
};

// Supplies the root element and both namespace prefixes, so a case body may be a fragment with
// several sibling elements and still form a well-formed document.
std::string View(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xp:view "
           "xmlns:xp=\"http://www.videda.example/xsp/core\" "
           "xmlns:xc=\"http://www.videda.example/xsp/custom\">" +
           body + "</xp:view>";
}

TEST_F(DepScanTest, ListModeReportsEachReference) {
    // Longer than a reported name can be: of these 300 characters the last case expects 255 back.
    const std::string long_name(300, 'n');
    // Names are derived before the lookup: "/lib.jss" becomes "lib", and the element xc:menuBar
    // becomes "menuBar.xsp". A url without its leading slash leaves an empty name, hence the
    // report that starts with a space. Element names are case-sensitive, so XP:script and
    // xp:Script report nothing.
    struct Case {
        std::string body;
        // Compared as a whole and in document order, so an extra, missing or moved line fails. A
        // control comes before its own gotoPage: xc:x gives "x.xsp" first, then "menuBar.xsp". A
        // gotoPage without a slash adds no line, while "/none" adds one.
        std::vector<std::string> reports;
    } cases[] = {
        {"<xp:script src=\"/lib.jss\" clientSide=\"true\"/>", {"lib exists"}},
        {"<xp:script src=\"/lib.JSS\"/>", {"lib does not exist in this database"}},
        {"<xp:script src=\"/srv.jss\" clientSide=\"false\"/>", {"srv exists"}},
        {"<xc:menuBar/>", {"menuBar.xsp exists"}},
        {"<XP:script src=\"/lib.jss\" clientSide=\"true\"/><xp:Script src=\"/lib.jss\"/>", {}},
        {"<xp:panel><xp:table><xp:tr><xp:td><xp:image url=\"/logo.gif\"/></xp:td></xp:tr></xp:table></xp:panel>"
         "<xp:image url=\"logo.gif\"/>",
         {"logo.gif image resource exists", " image resource does not exist in this database"}},
        {"<xp:this.data><xp:videdaDocument var=\"d\" formName=\"Memo\"/><xp:videdaView var=\"v\" viewName=\"Nope\"/>"
         "</xp:this.data><xp:bundle src=\"/b.properties\"/>",
         {"Memo form exists", "Nope view does not exist in this database", "b.properties exists"}},
        {"<xc:menuBar gotoPage=\"/home.xsp\"/><xc:x gotoPage=\"/menuBar.xsp\"/><xc:y gotoPage=\"none\"/>"
         "<xc:z gotoPage=\"/none\"/>",
         {"menuBar.xsp exists", "home.xsp exists (xpage via gotoPage)", "x.xsp does not exist in this database",
          "menuBar.xsp exists (cc via gotoPage)", "y.xsp does not exist in this database",
          "z.xsp does not exist in this database", "none does not exist in this database  (via gotoPage)"}},
        {"<xp:videdaView viewName=\"" + long_name + "\"/>",
         {std::string(255, 'n') + " view does not exist in this database"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> reports;
        // A missing design element is a finding and not an error: the status stays 0 even when the
        // reports say that something does not exist.
        EXPECT_EQ(List(View(c.body), &reports), 0) << c.body;
        EXPECT_EQ(reports, c.reports) << c.body;
    }
}

TEST_F(DepScanTest, RefusedInputs) {
    // Shared by the malformed inputs on purpose: a single line from one of them would show up in
    // the checks that follow.
    std::vector<std::string> reports;
    // Not well-formed: no lookups at all.
    for (const char* xsp : {"<xp:view><xp:script src=\"/lib.jss\" clientSide=\"true\"></xp:view",
                            "<xp:view><xc:menuBar></xp:view>", "<xp:view><xc:menuBar/></xc:menuBar></xp:view>",
                            "<xp:view><xc:menuBar/>", "<xp:view a='1><xc:menuBar/></xp:view>"}) {
        // The inputs hold a reference that could be looked up before or around the fault, so an
        // empty list shows that the text is checked as a whole before the first lookup.
        EXPECT_EQ(List(xsp, &reports), kBadArgument) << xsp;
        EXPECT_TRUE(reports.empty()) << xsp;
    }
    // An empty text has a status of its own, apart from that of malformed text.
    EXPECT_EQ(List("", &reports), kUnusable);
    const std::string xsp = View("<xc:menuBar/>");
    // The XSP is valid here; the null pointer for the source's replica ID is what gets the call
    // refused.
    EXPECT_EQ(FindDependenciesInXSPInline(session.get(), source, target, &target_id, nullptr, &target_replica,
                                          xsp.c_str(), 0, nullptr),
              kBadArgument);
    EXPECT_EQ(FindDependenciesInXSPFile(session.get(), source, "/etc/passwd", nullptr), kUnusable);
    ASSERT_TRUE(data.writeFile("import/page.xsp", xsp));
    // The same call with the same null options succeeds for a file written under the data
    // directory, so the refusal above comes from the path.
    EXPECT_EQ(FindDependenciesInXSPFile(session.get(), source, data.file("import/page.xsp").c_str(), nullptr), 0);
}

TEST_F(DepScanTest, CopyModeOverwritesOnlyWhenAsked) {
    // Memo and menuBar.xsp exist on both sides and can be overwritten. The view "All" is in the
    // source alone, and "Gone" and "gone" are in neither.
    Design(target, NOTE_CLASS_FORM, "Memo", "", "old");
    Design(target, NOTE_CLASS_FORM, "menuBar.xsp", "g;", "old");
    const std::string xsp = View("<xp:videdaDocument formName=\"Memo\"/><xp:videdaDocument formName=\"Gone\"/>"
                                 "<xp:script src=\"/gone.jss\"/><xc:menuBar/><xp:videdaView viewName=\"All\"/>");
    // No options at all must behave as an explicit No does.
    for (const char* options : {static_cast<const char*>(nullptr), "Overwrite=No"}) {
        // Without this, lines logged by the first pass could satisfy the checks of the second.
        log.clear();
        EXPECT_EQ(Copy(xsp, options), 0);
        EXPECT_EQ(TargetMarker("Memo"), "old");
        EXPECT_TRUE(log.contains("Form 'Memo' exists - not overwritten."));
        EXPECT_TRUE(log.contains("Custom Control 'menuBar.xsp' exists - not overwritten."));
        EXPECT_TRUE(log.contains("View 'All' exists - not overwritten."));
        EXPECT_TRUE(log.contains("Dependency form 'Gone' not found in source db"));
        // A missing script library leaves no line, unlike a missing form. The check relies on a
        // case-sensitive search, since 'Gone' has just been found in the same log.
        EXPECT_FALSE(log.contains("gone"));
    }
    log.clear();
    // The value is accepted in lower case.
    EXPECT_EQ(Copy(xsp, "Overwrite=yes"), 0);
    EXPECT_EQ(TargetMarker("Memo"), "new");
    EXPECT_TRUE(log.contains("Successfully overwrote form 'Memo'."));
    EXPECT_TRUE(log.contains("Successfully overwrote Custom Control 'menuBar.xsp'."));
    // Present in the source only: not copied, logged as existing.
    EXPECT_TRUE(log.contains("View 'All' exists - not overwritten."));
}

}  // namespace
}  // namespace tolvo::test
