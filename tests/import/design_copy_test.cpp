// A design element copied into another database with its theme's style
// sheets: refused into a replica, image resources replaced only when asked,
// forms copied without a lookup, the name from the first "$TITLE" value.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "base/status.h"
#include "item/rtitem.h"
#include "session/session.h"
#include "temp_data.h"

namespace tolvo::test {
namespace {

// Three databases are created: a source, an unrelated target, and a replica of the source to be
// refused. A test fills in its notes, connects item to one source element and copies from there.
class DesignCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VadavDbCreate("source.nsf", "Source", nullptr, ACL_LEVEL_MANAGER), 0);
        ASSERT_EQ(VadavDbCreate("target.nsf", "Target", nullptr, ACL_LEVEL_MANAGER), 0);
        ASSERT_EQ(NSFDbOpen("source.nsf", &source), 0);
        DBREPLICAINFO info{};
        // The replica ID has to be read from the open source before replica.nsf is created,
        // because passing it to VadavDbCreate is what makes the two databases replicas.
        ASSERT_EQ(NSFDbReplicaInfoGet(source, &info), 0);
        ASSERT_EQ(VadavDbCreate("replica.nsf", "Replica", &info.ID, ACL_LEVEL_MANAGER), 0);
        ASSERT_EQ(NSFDbOpen("target.nsf", &target), 0);
        session = std::make_unique<LSXLsiSession>();
        session->server_identity = 1;
    }
    void TearDown() override {
        // The item was built on the session and holds a note of the source, so it goes first, then
        // the session, then the databases.
        item.reset();
        session.reset();
        NSFDbClose(source);
        NSFDbClose(target);
    }
    // The list of titles must not be empty, since titles[0] is read unchecked. More titles turn
    // "$TITLE" into a text list in the order given.
    NOTEID Design(DBHANDLE db, const std::vector<std::string>& titles, const char* flags, const char* marker) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), 0);
        WORD formClass = NOTE_CLASS_FORM;
        NSFNoteSetInfo(note, _NOTE_CLASS, &formClass);
        NSFItemSetText(note, "$TITLE", titles[0].c_str(), MAXWORD);
        // Starts at 1 because the first title was already set; {"logo.gif", "other.gif"} runs it
        // once.
        for (size_t i = 1; i < titles.size(); ++i)
            NSFItemAppendTextList(note, "$TITLE", titles[i].c_str(), WORD(titles[i].size()), FALSE);
        NSFItemSetText(note, "$Flags", flags, MAXWORD);
        NSFItemSetText(note, "Marker", marker, MAXWORD);
        EXPECT_EQ(NSFNoteUpdate(note, 0), 0);
        NOTEID id = 0;
        // Read after the update, when the note has been stored.
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }
    // The markers of the target's design notes of that name and flag pattern.
    std::vector<std::string> Markers(DBHANDLE db, const char* name, const char* pattern) {
        std::vector<std::string> out;
        NOTEID id = 0;
        // The lookup yields one note ID, so the result has one marker at most. An empty vector
        // means that the lookup or the open failed, which the tests take as "not there".
        if (NIFFindDesignNoteExt(db, name, NOTE_CLASS_FORM, pattern, &id, 0)) return out;
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(db, id, 0, &note)) return out;
        char marker[32] = "";
        NSFItemGetText(note, "Marker", marker, sizeof marker);
        NSFNoteClose(note);
        out.push_back(marker);
        return out;
    }
    // Takes the connecting method as a member pointer, so forms and image resources share the
    // setup. It returns void because ASSERT_EQ needs that.
    void Connect(WORD (OrvekRTItem::*connect)(const char*, const char*, const char*, const char*), const char* name) {
        item = std::make_unique<OrvekRTItem>(session.get());
        // The inner parentheses are required: a call binds tighter than ->*.
        ASSERT_EQ((item.get()->*connect)("", "source.nsf", name, nullptr), 0);
    }

    TempDataDir data;
    LogCapture log;
    DBHANDLE source = NULLHANDLE, target = NULLHANDLE;
    std::unique_ptr<LSXLsiSession> session;
    // Declared after the session so that it is destroyed before it even when TearDown has not
    // reset it.
    std::unique_ptr<OrvekRTItem> item;
};

TEST_F(DesignCopyTest, RefusedWithoutADesignElementOrIntoAReplica) {
    Design(source, {"Memo"}, "", "source");
    Connect(&OrvekRTItem::ConnectFormBody, "Memo");
    // An empty target path is refused as a bad argument before any question of replicas.
    EXPECT_EQ(item->CopyWithDependencies("", "", nullptr, ""), kBadArgument);
    EXPECT_EQ(item->CopyWithDependencies("", "replica.nsf", nullptr, ""), kSameReplica);
    // The source itself has the same replica ID as its replica, so one status covers both.
    EXPECT_EQ(item->CopyWithDependencies("", "source.nsf", nullptr, ""), kSameReplica);
    DBHANDLE replica = NULLHANDLE;
    // Opened just to look inside: the refused copy must not have left a form behind.
    ASSERT_EQ(NSFDbOpen("replica.nsf", &replica), 0);
    EXPECT_TRUE(Markers(replica, "Memo", "-U-W").empty());
    NSFDbClose(replica);
    EXPECT_TRUE(log.contains("must not be same or replicas"));
}

TEST_F(DesignCopyTest, AFormIsCopiedWithoutALookup) {
    Design(source, {"Memo"}, "", "source");
    Design(target, {"Memo"}, "", "target");
    Connect(&OrvekRTItem::ConnectFormBody, "Memo");
    ASSERT_EQ(item->CopyWithDependencies("", "target.nsf", nullptr, ""), 0);
    // The source's form is there beside the target's own.
    NOTEHANDLE copied = NULLHANDLE;
    UNIVERSALNOTEID unid{};
    ORIGINATORID oid{};
    // The item's note is the source form, and the copy is looked for under that form's UNID. A
    // lookup by name would not do, because the target now has two forms called "Memo".
    NSFNoteGetInfo(item->note_handle, _NOTE_OID, &oid);
    // The UNID is the leading part of the originator ID, so copying sizeof unid bytes takes it and
    // leaves the sequence data out.
    memcpy(&unid, &oid, sizeof unid);
    // Success here also shows that the copy kept the UNID of its source.
    ASSERT_EQ(NSFNoteOpenByUNID(target, &unid, 0, &copied), 0);
    char marker[32] = "";
    NSFItemGetText(copied, "Marker", marker, sizeof marker);
    EXPECT_STREQ(marker, "source");
    NSFNoteClose(copied);
}

TEST_F(DesignCopyTest, AnImageResourceIsReplacedOnlyWhenAsked) {
    // The source's title has two values: the first names it.
    Design(source, {"logo.gif", "other.gif"}, "i", "source");
    Connect(&OrvekRTItem::ConnectImageResource, "logo.gif");
    // Each case gets a database of its own, so the second does not start from what the first left
    // behind.
    struct Case {
        const char* path;
        const char* properties;
        const char* marker;
    } cases[] = {{"kept.nsf", "", "target"}, {"replaced.nsf", "Overwrite=Yes", "source"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        ASSERT_EQ(VadavDbCreate(c.path, "Target", nullptr, ACL_LEVEL_MANAGER), 0);
        DBHANDLE other = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen(c.path, &other), 0);
        Design(other, {"logo.gif"}, "i", "target");
        // One connected item serves both copies. Keeping the existing image still counts as
        // success: the status is 0 in both cases.
        EXPECT_EQ(item->CopyWithDependencies("", c.path, nullptr, c.properties), 0);
        // The element is found under "logo.gif", the first of the source's two title values.
        EXPECT_EQ(Markers(other, "logo.gif", "+i"), std::vector<std::string>{c.marker});
        NSFDbClose(other);
    }
}

// The chain is: the icon note's "$DBTheme" names the theme, the theme's "$CSSFILES" lists the
// style sheets, and these are copied along with the form. Of the three listed, site.css is in the
// source alone, print.css in both databases and missing.css in neither.
TEST_F(DesignCopyTest, TheThemesStyleSheetsGoWithTheElement) {
    Design(source, {"Memo"}, "", "source");
    Design(source, {"Corporate.theme"}, "~Cg", "theme");
    Design(source, {"site.css"}, "=", "source");
    Design(source, {"print.css"}, "=", "source");
    Design(target, {"print.css"}, "=", "target");
    NOTEID themeId = 0;
    // Design writes title, flags and marker only, so the stored theme is found and opened again to
    // receive its list.
    ASSERT_EQ(NIFFindDesignNoteExt(source, "Corporate.theme", NOTE_CLASS_FORM, "*~Cg", &themeId, 0), 0);
    NOTEHANDLE theme = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(source, themeId, 0, &theme), 0);
    NSFItemSetText(theme, "$CSSFILES", "site.css", MAXWORD);
    // The lengths are those of the texts: 9 for "print.css" and 11 for "missing.css".
    NSFItemAppendTextList(theme, "$CSSFILES", "print.css", 9, FALSE);
    NSFItemAppendTextList(theme, "$CSSFILES", "missing.css", 11, FALSE);
    ASSERT_EQ(NSFNoteUpdate(theme, 0), 0);
    NSFNoteClose(theme);
    // The theme is named without its extension.
    NOTEID iconId = 0;
    NOTEHANDLE icon = NULLHANDLE;
    // An icon note that is already there is reused; otherwise one is created and given its class
    // before it is stored.
    if (NSFDbGetSpecialNoteID(source, SPECIAL_ID_NOTE | 0x0010, &iconId) == 0) {
        ASSERT_EQ(NSFNoteOpen(source, iconId, 0, &icon), 0);
    } else {
        ASSERT_EQ(NSFNoteCreate(source, &icon), 0);
        WORD iconClass = NOTE_CLASS_ICON;
        NSFNoteSetInfo(icon, _NOTE_CLASS, &iconClass);
    }
    NSFItemSetText(icon, "$DBTheme", "Corporate", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(icon, 0), 0);
    NSFNoteClose(icon);

    Connect(&OrvekRTItem::ConnectFormBody, "Memo");
    EXPECT_EQ(item->FindDependencies(""), 0);
    // The scan leaves the theme's name in the session's scratch buffer, as the icon note has it,
    // without ".theme".
    EXPECT_STREQ(session->scratch, "Corporate");
    EXPECT_TRUE(Markers(target, "site.css", "+=").empty());  // reported only

    // The listed but absent missing.css does not fail the copy.
    EXPECT_EQ(item->CopyWithDependencies("", "target.nsf", nullptr, ""), 0);
    EXPECT_EQ(Markers(target, "site.css", "+="), std::vector<std::string>{"source"});
    EXPECT_EQ(Markers(target, "print.css", "+="), std::vector<std::string>{"target"});
    // Run again on the same item with the overwrite on, so that the option alone accounts for the
    // change in print.css.
    EXPECT_EQ(item->CopyWithDependencies("", "target.nsf", nullptr, "Overwrite=Yes"), 0);
    EXPECT_EQ(Markers(target, "print.css", "+="), std::vector<std::string>{"source"});
    EXPECT_TRUE(log.contains("Successfully overwrote style sheet 'print.css'."));
}

}  // namespace
}  // namespace tolvo::test
