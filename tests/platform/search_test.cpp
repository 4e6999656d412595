// NSFSearch with selection formulas and full-text search over the FTS5
// index, including documents saved, changed and deleted after indexing.
#include <vadav/database.h>
#include <vadav/formula.h>
#include <vadav/idtable.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>
#include <vadav/search.h>

#include "temp_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VadavDbCreate("search.nsf", "Search", nullptr, ACL_LEVEL_MANAGER), 0);
        ASSERT_EQ(NSFDbOpen("search.nsf", &db_), 0);
    }
    void TearDown() override {
        if (db_) NSFDbClose(db_);
    }
    NOTEID Add(const char* form, const char* subject, double amount) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db_, &note), 0);
        NSFItemSetText(note, "Form", form, (WORD)std::strlen(form));
        NSFItemSetText(note, "Subject", subject, (WORD)std::strlen(subject));
        NSFItemSetNumber(note, "Amount", &amount);
        EXPECT_EQ(NSFNoteUpdate(note, 0), 0);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }
    std::set<NOTEID> Search(const std::string& formula, WORD classes = NOTE_CLASS_DOCUMENT,
                            DWORD* visited = nullptr) {
        FORMULAHANDLE f = NULLHANDLE;
        if (!formula.empty()) {
            WORD len = 0;
            EXPECT_EQ(NSFFormulaCompile(nullptr, 0, formula.data(), (WORD)formula.size(), &f, &len, nullptr,
                                        nullptr, nullptr, nullptr, nullptr),
                      0);
        }
        struct Ctx {
            std::set<NOTEID> ids;
            DWORD visited = 0;
        } ctx;
        auto proc = [](void* param, SEARCH_MATCH* m, void* summary) -> STATUS {
            auto* c = static_cast<Ctx*>(param);
            ++c->visited;
            EXPECT_NE(summary, nullptr);
            if (m->SERetFlags & SE_FMATCH) c->ids.insert(m->ID.NoteID);
            return 0;
        };
        TIMEDATE until{};
        EXPECT_EQ(NSFSearch(db_, f, nullptr, SEARCH_SUMMARY, classes, nullptr, proc, &ctx, &until), 0);
        if (f) OSMemFree(f);
        if (visited) *visited = ctx.visited;
        return ctx.ids;
    }
    std::set<NOTEID> FullText(const std::string& query, STATUS* status = nullptr) {
        DHANDLE search = NULLHANDLE;
        EXPECT_EQ(FTOpenSearch(&search), 0);
        DHANDLE results = NULLHANDLE;
        DWORD n = 0;
        STATUS st = FTSearch(db_, &search, 0, query.c_str(), FT_SEARCH_RET_IDTABLE, 0, NULLHANDLE, &n,
                             nullptr, &results);
        if (status)
            *status = st;
        else
            EXPECT_EQ(st, 0) << query;
        std::set<NOTEID> ids;
        NOTEID id;
        for (BOOL first = TRUE; results && IDScan(results, first, &id); first = FALSE) ids.insert(id);
        EXPECT_EQ(ids.size(), n);
        if (results) IDDestroyTable(results);
        EXPECT_EQ(FTCloseSearch(search), 0);
        return ids;
    }
    tolvo::test::TempDataDir dir_;
    DBHANDLE db_ = NULLHANDLE;
};

TEST_F(SearchTest, FormulaSelectsNotes) {
    NOTEID a = Add("Memo", "Quarterly budget", 10);
    NOTEID b = Add("Memo", "Holiday plans", 50);
    NOTEID c = Add("Task", "Budget review", 70);
    DWORD visited = 0;
    EXPECT_EQ(Search("SELECT Form = \"Memo\"; \"\"", NOTE_CLASS_DOCUMENT, &visited),
              (std::set<NOTEID>{a, b}));
    EXPECT_EQ(visited, 3u);
    EXPECT_EQ(Search("SELECT Amount > 20 & @Contains(@LowerCase(Subject); \"budget\")"),
              (std::set<NOTEID>{c}));
    EXPECT_EQ(Search("Form = \"Task\""), (std::set<NOTEID>{c}));  // no SELECT: the value decides
    EXPECT_EQ(Search(""), (std::set<NOTEID>{a, b, c}));
    EXPECT_EQ(Search("SELECT Subject"), (std::set<NOTEID>{}));  // a text is no answer: nothing matches
    EXPECT_EQ(Search("SELECT @All", NOTE_CLASS_FORM), (std::set<NOTEID>{}));
    ASSERT_EQ(NSFNoteDelete(db_, b, 0), 0);
    EXPECT_EQ(Search("SELECT Form = \"Memo\""), (std::set<NOTEID>{a}));
}

TEST_F(SearchTest, StopsOnTheRoutinesStatus) {
    Add("Memo", "one", 1);
    Add("Memo", "two", 2);
    int calls = 0;
    auto proc = [](void* param, SEARCH_MATCH*, void*) -> STATUS {
        ++*static_cast<int*>(param);
        return 20032;
    };
    EXPECT_EQ(NSFSearch(db_, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, proc, &calls, nullptr),
              20032);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(NSFSearch(0x4444, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, proc, &calls, nullptr),
              ERR_INVALID_HANDLE);
}

// A note that cannot be loaded (memory runs out) ends the search with that
// status: it is never passed over as if it did not exist.
TEST_F(SearchTest, ANoteThatCannotBeLoadedEndsTheSearch) {
    for (int i = 0; i < 3; ++i) Add("Memo", "kept", i);
    auto proc = [](void* param, SEARCH_MATCH*, void*) -> STATUS {
        ++*static_cast<int*>(param);
        return 0;
    };
    for (DWORD n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        int visited = 0;
        VadavFailAllocationAfter(n);
        STATUS st =
            NSFSearch(db_, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, proc, &visited, nullptr);
        VadavFailAllocationAfter(0);
        if (st == NOERROR) {
            EXPECT_EQ(visited, 3);
            break;
        }
        EXPECT_EQ(st, ERR_MEMORY);
        EXPECT_LT(visited, 3);
    }
}

TEST_F(SearchTest, FullTextFindsAndForgets) {
    NOTEID a = Add("Memo", "Quarterly budget meeting", 1);
    NOTEID b = Add("Memo", "Holiday plans for the team", 2);
    EXPECT_EQ(FullText("budget"), (std::set<NOTEID>{a}));  // builds the index from the stored notes
    NOTEID c = Add("Task", "Budget review with the TEAM", 3);
    EXPECT_EQ(FullText("BUDGET"), (std::set<NOTEID>{a, c}));
    EXPECT_EQ(FullText("budget AND team"), (std::set<NOTEID>{c}));
    EXPECT_EQ(FullText("holiday OR quarterly"), (std::set<NOTEID>{a, b}));
    EXPECT_EQ(FullText("budget NOT review"), (std::set<NOTEID>{a}));
    EXPECT_EQ(FullText("\"for the team\""), (std::set<NOTEID>{b}));
    EXPECT_EQ(FullText("quart*"), (std::set<NOTEID>{a}));
    EXPECT_EQ(FullText("Memo"), (std::set<NOTEID>{a, b}));
    EXPECT_EQ(FullText("nothing"), (std::set<NOTEID>{}));

    ASSERT_EQ(NSFNoteDelete(db_, a, 0), 0);
    EXPECT_EQ(FullText("budget"), (std::set<NOTEID>{c}));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db_, b, 0, &note), 0);
    NSFItemSetText(note, "Subject", "Budget for holidays", 19);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    NSFNoteClose(note);
    EXPECT_EQ(FullText("budget"), (std::set<NOTEID>{b, c}));
    EXPECT_EQ(FullText("team"), (std::set<NOTEID>{c}));
}

TEST_F(SearchTest, BadQueriesAndHandles) {
    Add("Memo", "text", 1);
    STATUS st = 0;
    for (const char* q :
         {"", "(open", "\"unterminated", "[Subject] contains text", "AND OR", "x' OR 1=1 --"}) {
        FullText(q, &st);
        if (std::string(q) == "x' OR 1=1 --") {
            EXPECT_EQ(st, 0) << q;  // plain words, quoted
        } else {
            EXPECT_EQ(st, ERR_FT_QUERY) << q;
        }
    }
    DHANDLE search = 0x1234;
    EXPECT_EQ(FTSearch(db_, &search, 0, "text", 0, 0, NULLHANDLE, nullptr, nullptr, nullptr),
              ERR_FT_SEARCH_INVALID);
    EXPECT_EQ(FTCloseSearch(0), ERR_FT_SEARCH_INVALID);
}

}  // namespace
