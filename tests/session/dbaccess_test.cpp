// Database and note access: local opens, the access control list deciding
// for the requesting user, notes by name and as renamed copies, the default
// form, icon-note switches and replica paths.
#include <gtest/gtest.h>

#include <string.h>

#include <vadav/design.h>
#include <vadav/memory.h>
#include <vadav/names.h>

#include "design_fixture.h"
#include "session/dbaccess.h"

namespace {

using DbAccessTest = tolvo::test::DbTest;

TEST_F(DbAccessTest, LocalServerNamesOpenTheLocalDatabase) {
    CreateDb("local.nsf");
    for (const char* server : {(const char*)nullptr, "", " ", " anything"}) {
        DBHANDLE db = NULLHANDLE;
        EXPECT_EQ(OpenDB(session.get(), server, "local.nsf", &db), NOERROR) << (server ? server : "null");
        EXPECT_NE(db, NULLHANDLE);
        CloseNote(db, NULLHANDLE);
    }
}

TEST_F(DbAccessTest, BadPathsAreRefused) {
    DBHANDLE db = 7;
    EXPECT_EQ(OpenDB(session.get(), nullptr, "", &db), 1028);
    EXPECT_EQ(db, NULLHANDLE);
    EXPECT_EQ(OpenDB(session.get(), nullptr, nullptr, &db), 1028);
    EXPECT_NE(OpenDB(session.get(), nullptr, "missing.nsf", &db), NOERROR);
    EXPECT_EQ(db, NULLHANDLE);
    EXPECT_NE(session->error_text[0], '\0');
    EXPECT_NE(OpenDB(session.get(), nullptr, std::string(300, 'a').c_str(), &db), NOERROR);
}

// The access control list decides for the requesting user, with his groups:
// a names list that cannot be built fails the open (never the server's
// rights, never the user without the group that denies him).
TEST_F(DbAccessTest, AccessControlListDecides) {
    DBHANDLE setup = CreateDb("private.nsf", ACL_LEVEL_READER);
    ASSERT_EQ(VadavAclSetEntry(setup, "Jane Doe", ACL_LEVEL_EDITOR, 0, nullptr), NOERROR);
    ASSERT_EQ(VadavAclSetEntry(setup, "Denied", ACL_LEVEL_NOACCESS, 0, nullptr), NOERROR);
    ASSERT_EQ(VadavDirectorySetGroup("Denied", "John Smith"), NOERROR);
    const struct {
        const char* user;
        STATUS status;
        WORD level;
    } cases[] = {{"John Smith", ERR_NOACCESS, 0},
                 {"", NOERROR, ACL_LEVEL_READER},
                 {"Jane Doe", NOERROR, ACL_LEVEL_EDITOR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        SessionCopyText(session->user_name, sizeof session->user_name, c.user);
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(OpenDB(session.get(), "", "private.nsf", &db), c.status);
        WORD level = 0, flags = 0;
        if (db) NSFDbAccessGet(db, &level, &flags);
        EXPECT_EQ(level, c.level);
        if (db) NSFDbClose(db);

        db = 7;
        VadavFailAllocationAfter(1);
        EXPECT_EQ(OpenDB(session.get(), "", "private.nsf", &db), ERR_MEMORY);
        VadavFailAllocationAfter(0);
        EXPECT_EQ(db, NULLHANDLE);
    }
}

TEST_F(DbAccessTest, OpenFormByNameAsNumberedCopy) {
    DBHANDLE db = CreateDb("forms.nsf");
    NOTEID source = CreateDesign(db, {"Order"}, "wQ");
    CreateDesign(db, {"X"}, "");
    CreateDesign(db, {"X1"}, "");

    NOTEHANDLE copy = NULLHANDLE;
    ASSERT_EQ(OpenNoteInDB(session.get(), db, 0, "Order", "-U-W", "X", &copy, 0, 0, nullptr), NOERROR);
    EXPECT_EQ(Text(copy, "$TITLE"), "X2");
    EXPECT_EQ(Text(copy, "$$ScriptName"), "X2");
    EXPECT_EQ(Text(copy, "$Flags"), "Qn");
    NOTEID id = 1;
    NSFNoteGetInfo(copy, _NOTE_ID, &id);
    EXPECT_EQ(id, 0u);
    ASSERT_EQ(NSFNoteUpdate(copy, 0), NOERROR);
    NSFNoteGetInfo(copy, _NOTE_ID, &id);
    EXPECT_NE(id, source);
    NSFNoteClose(copy);
    NOTEID found = 0;
    EXPECT_EQ(NIFFindDesignNoteExt(db, "X2", NOTE_CLASS_FORM, "-U-W", &found, 0), NOERROR);
    EXPECT_EQ(NIFFindDesignNoteExt(db, "Order", NOTE_CLASS_FORM, "-U-W", &found, 0), NOERROR);
    EXPECT_EQ(found, source);
}

TEST_F(DbAccessTest, CopyOutOfHtmlModeKeepsTheName) {
    DBHANDLE db = CreateDb("forms.nsf");
    CreateDesign(db, {"Order"}, "Q");
    const char* props = "DesignToHTML=Yes HideFromVadav=yes";
    session->operation_properties = props;
    NOTEHANDLE copy = NULLHANDLE;
    std::string longName(80, 'L');
    ASSERT_EQ(OpenNoteInDB(session.get(), db, 0, "Order", "-U-W", longName.c_str(), &copy, 0, 0, nullptr),
              NOERROR);
    EXPECT_EQ(Text(copy, "$TITLE"), std::string(63, 'L'));
    EXPECT_EQ(Text(copy, "$Flags"), "Qw");
    NSFNoteClose(copy);
    session->operation_properties = nullptr;
}

TEST_F(DbAccessTest, DesignElementNotFound) {
    DBHANDLE db = CreateDb("forms.nsf");
    NOTEHANDLE note = 99;
    NOTEID dummy = 0;
    STATUS lookup = NIFFindDesignNoteExt(db, "Nope", NOTE_CLASS_FORM, "-U-W", &dummy, 0);
    EXPECT_EQ(OpenNoteInDB(session.get(), db, 0, "Nope", "-U-W", nullptr, &note, 0, 0, nullptr), lookup);
    EXPECT_NE(lookup, NOERROR);
    EXPECT_EQ(note, NULLHANDLE);
    session->internal->suppress_messages = 1;
    EXPECT_EQ(OpenNoteInDB(session.get(), db, 0, "Nope", "-U-W", nullptr, &note, 0, 0, nullptr), lookup);
    session->internal->suppress_messages = 0;

    DBHANDLE outDb = 5;
    EXPECT_EQ(
        OpenNote(session.get(), "", "forms.nsf", 0, "Nope", "-U-W", nullptr, &outDb, &note, 0, 0, nullptr),
        lookup);
    EXPECT_EQ(outDb, NULLHANDLE);
    EXPECT_EQ(note, NULLHANDLE);
}

TEST_F(DbAccessTest, SharedFieldsAndNotesByIdAndUNID) {
    DBHANDLE db = CreateDb("fields.nsf");
    NOTEID field = CreateDesign(db, {"Amount"}, "", NOTE_CLASS_FIELD);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(OpenNoteInDB(session.get(), db, 0, "Amount", "*", nullptr, &note, 0, 0, nullptr), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    EXPECT_EQ(id, field);
    ORIGINATORID oid;
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteClose(note);

    UNIVERSALNOTEID unid{oid.File, oid.Note};
    DBHANDLE db2 = NULLHANDLE;
    ASSERT_EQ(OpenNoteByUNID(session.get(), nullptr, "fields.nsf", unid, &db2, &note, 0, 0, nullptr),
              NOERROR);
    EXPECT_EQ(Text(note, "$TITLE"), "Amount");
    CloseNote(db2, note);

    unid.Note.Innards[0] ^= 1;
    EXPECT_NE(OpenNoteByUNID(session.get(), nullptr, "fields.nsf", unid, &db2, &note, 0, 0, nullptr),
              NOERROR);
    EXPECT_EQ(db2, NULLHANDLE);
    EXPECT_EQ(note, NULLHANDLE);

    ASSERT_EQ(OpenNote(session.get(), nullptr, "fields.nsf", field, nullptr, nullptr, nullptr, &db2, &note, 0,
                       0, nullptr),
              NOERROR);
    CloseNote(db2, note);
}

TEST_F(DbAccessTest, DefaultFormNameIsTheFirstTitleEntry) {
    DBHANDLE db = CreateDb("forms.nsf");
    char name[DEFAULT_FORM_NAME_SIZE] = "junk";
    EXPECT_NE(GetDefaultFormName(db, name), NOERROR);
    EXPECT_STREQ(name, "");
    CreateDesign(db, {"Other"}, "");
    CreateDesign(db, {"Main Form", "MF"}, "", NOTE_CLASS_FORM | NOTE_CLASS_DEFAULT);
    EXPECT_EQ(GetDefaultFormName(db, name), NOERROR);
    EXPECT_STREQ(name, "Main Form");
    EXPECT_EQ(GetDefaultFormName(NULLHANDLE, name), 257);
    EXPECT_EQ(GetDefaultFormName(db, nullptr), 257);

    EXPECT_EQ(GetDefaultFormNameByPath(session.get(), nullptr, "forms.nsf", name), NOERROR);
    EXPECT_STREQ(name, "Main Form");
    EXPECT_EQ(GetDefaultFormNameByPath(session.get(), nullptr, "", name), 257);
    EXPECT_NE(GetDefaultFormNameByPath(session.get(), nullptr, "nothere.nsf", name), NOERROR);
}

TEST_F(DbAccessTest, IconNoteSwitches) {
    DBHANDLE db = CreateDb("icon.nsf");
    EXPECT_EQ(RESTDbAPIEnabled(db, 7), 7);
    EXPECT_EQ(AdvancedHTMLGenarationEnabled(db, 5), 5);
    EXPECT_EQ(RESTDbAPIEnabled(NULLHANDLE, 3), 3);

    NOTEID iconId = 0;
    ASSERT_EQ(NSFDbGetSpecialNoteID(db, SPECIAL_ID_NOTE | NOTE_CLASS_ICON, &iconId), NOERROR);
    struct Case {
        const char* post8;
        int expected;
    } cases[] = {{"1", 1}, {"10", 1}, {"0", 0}, {"x1", 5}};
    for (const Case& c : cases) {
        NOTEHANDLE icon = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db, iconId, 0, &icon), NOERROR);
        NSFItemSetText(icon, "$AllowPost8HTML", c.post8, MAXWORD);
        NSFItemSetText(icon, "$AllowRESTDbAPI", "12", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(icon, 0), NOERROR);
        NSFNoteClose(icon);
        EXPECT_EQ(AdvancedHTMLGenarationEnabled(db, 5), c.expected) << c.post8;
        EXPECT_EQ(RESTDbAPIEnabled(db, 7), 12);
    }
}

TEST_F(DbAccessTest, FilePathFromReplica) {
    DBID replica{{0x89ABCDEF, 0x01234567}};
    CreateDb("sub/replica.nsf", ACL_LEVEL_MANAGER, &replica);
    char path[MAXPATH];
    ASSERT_EQ(FindFilepathFromReplica(session.get(), &replica, path), NOERROR);
    EXPECT_STREQ(path, "sub/replica.nsf");

    DBID unknown{{0x0000BEEF, 0xCAFE0001}};
    EXPECT_NE(FindFilepathFromReplica(session.get(), &unknown, path), NOERROR);
    EXPECT_STREQ(path, "__CAFE00010000BEEF.nsf");
    EXPECT_EQ(FindFilepathFromReplica(session.get(), nullptr, path), 257);
}

}  // namespace
