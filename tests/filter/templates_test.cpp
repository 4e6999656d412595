// Recognized templates: a database decided by its replica ID, a path prefix
// or the template it inherits from; the note's form matched; the decision
// cached per replica ID; system databases remembered without a template.
#include "filter_fixture.h"
#include "temp_data.h"

#include "filter/templates.h"
#include "session/pool.h"
#include "session/session.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

class TemplatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<LSXLsiSession>();
        gSession_ = session_.get();
        for (const char* path : {"apps/plan.nsf", "other.nsf", "names.nsf", "inherit.nsf"})
            ASSERT_EQ(VadavDbCreate(path, path, nullptr, ACL_LEVEL_MANAGER), NOERROR) << path;
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("inherit.nsf", &db), NOERROR);
        NOTEHANDLE icon = NULLHANDLE;
        NOTEID iconId = 0;
        ASSERT_EQ(NSFDbGetSpecialNoteID(db, SPECIAL_ID_NOTE | NOTE_CLASS_ICON, &iconId), NOERROR);
        ASSERT_EQ(NSFNoteOpen(db, iconId, 0, &icon), NOERROR);
        NSFItemSetText(icon, "$TITLE", "Inheriting\n#2Discussion", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(icon, 0), NOERROR);
        NSFNoteClose(icon);
        NSFDbClose(db);
    }
    void TearDown() override {
        for (DBHANDLE db : open_) NSFDbClose(db);
        while (recognized_dbs_) {
            recognized_db* next = recognized_dbs_->next;
            ORVEK_FREE(session_.get(), recognized_dbs_);
            recognized_dbs_ = next;
        }
        recognized_templates_ = nullptr;
        gSession_ = nullptr;
        session_.reset();
    }
    DBHANDLE Open(const char* path) {
        DBHANDLE db = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(path, &db), NOERROR);
        open_.push_back(db);
        return db;
    }
    // A new note of the class with the form items given (null: absent).
    NOTEHANDLE Note(DBHANDLE db, WORD noteClass, const char* form, const char* assigned = nullptr) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
        NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
        if (form) NSFItemSetText(note, "Form", form, MAXWORD);
        if (assigned) NSFItemSetText(note, "AssignedToForm", assigned, MAXWORD);
        notes_.push_back(note);
        return note;
    }
    std::string ReplicaText(DBHANDLE db) {
        DBREPLICAINFO info{};
        NSFDbReplicaInfoGet(db, &info);
        char text[24];
        snprintf(text, sizeof text, "[%08lX%08lX]", (unsigned long)info.ID.Innards[1],
                 (unsigned long)info.ID.Innards[0]);
        return text;
    }

    tolvo::test::TempDataDir data_;
    std::unique_ptr<LSXLsiSession> session_;
    std::vector<DBHANDLE> open_;
    std::vector<NOTEHANDLE> notes_;
};

TEST_F(TemplatesTest, DecidedOnceAndCached) {
    char status[300];
    recognized_form* form = nullptr;
    DBHANDLE plan = Open("apps/plan.nsf");
    DBHANDLE other = Open("other.nsf");
    DBHANDLE names = Open("names.nsf");
    DBHANDLE inherit = Open("inherit.nsf");

    EXPECT_EQ(MatchRecognizedTemplates(plan, Note(plan, NOTE_CLASS_DOCUMENT, "Memo"), status, &form), nullptr);
    EXPECT_STREQ(status, "");

    recognized_form memo{"Memo", nullptr};
    recognized_form any{"*", nullptr};
    recognized_template byReplica{};
    snprintf(byReplica.name, sizeof byReplica.name, "%s", ReplicaText(plan).c_str());
    byReplica.forms = &memo;
    recognized_template byName{"Discussion", nullptr, nullptr, nullptr};
    recognized_template byPath{"<oth>", &any, nullptr, nullptr};
    byName.next = &byReplica;
    byReplica.next = &byPath;
    recognized_templates_ = &byName;

    // First call by replica ID: the template, the form, the path in the status.
    EXPECT_EQ(MatchRecognizedTemplates(plan, Note(plan, NOTE_CLASS_DOCUMENT, "memo"), status, &form), &byReplica);
    EXPECT_EQ(form, &memo);
    EXPECT_STREQ(status, "<apps/plan.nsf>");
    // Cached: the same template, the status empty; a form it lacks gives null.
    EXPECT_EQ(MatchRecognizedTemplates(plan, Note(plan, NOTE_CLASS_DOCUMENT, "Memo"), status, &form), &byReplica);
    EXPECT_STREQ(status, "");
    EXPECT_EQ(MatchRecognizedTemplates(plan, Note(plan, NOTE_CLASS_DOCUMENT, "Other"), status, &form), nullptr);
    ASSERT_NE(recognized_dbs_, nullptr);
    EXPECT_EQ(recognized_dbs_->uses, 3);

    // A path prefix decides without caching; every form with "*".
    EXPECT_EQ(MatchRecognizedTemplates(other, Note(other, NOTE_CLASS_DOCUMENT, "Any"), status, &form), &byPath);
    EXPECT_EQ(form, &any);
    EXPECT_STREQ(status, "other.nsf");

    // Inherited design "#2Discussion", a template without forms: MainTopic only.
    EXPECT_EQ(MatchRecognizedTemplates(inherit, Note(inherit, NOTE_CLASS_DOCUMENT, "Memo"), status, &form), nullptr);
    EXPECT_STREQ(status, "~");
    EXPECT_EQ(MatchRecognizedTemplates(inherit, Note(inherit, NOTE_CLASS_DOCUMENT, "MainTopic"), status, &form),
              &byName);

    // A system database is remembered without a template.
    EXPECT_EQ(MatchRecognizedTemplates(names, Note(names, NOTE_CLASS_DOCUMENT, "Person"), status, &form), nullptr);
    EXPECT_STREQ(status, "<names.nsf");
    EXPECT_EQ(MatchRecognizedTemplates(names, Note(names, NOTE_CLASS_DOCUMENT, "Person"), status, &form), nullptr);
    EXPECT_STREQ(status, "~");

    // Views yield null at once; a document's form comes back from AssignedToForm.
    EXPECT_EQ(MatchRecognizedTemplates(plan, Note(plan, NOTE_CLASS_VIEW, nullptr), status, &form), nullptr);
    NOTEHANDLE assigned = Note(plan, NOTE_CLASS_DOCUMENT, nullptr, "Memo");
    EXPECT_EQ(MatchRecognizedTemplates(plan, assigned, status, &form), &byReplica);
    char text[16] = {0};
    NSFItemGetText(assigned, "Form", text, sizeof text);
    EXPECT_STREQ(text, "Memo");
    for (NOTEHANDLE n : notes_) NSFNoteClose(n);
}

}  // namespace
