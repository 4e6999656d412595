// Formula agents with a context document and over a database, and documents
// computed with their form (defaults, translations, validation failures).
#include <vadav/agent.h>
#include <vadav/cdrecords.h>
#include <vadav/database.h>
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include "temp_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VadavDbCreate("agents.nsf", "Agents", nullptr, ACL_LEVEL_MANAGER), 0);
        ASSERT_EQ(NSFDbOpen("agents.nsf", &db_), 0);
    }
    void TearDown() override {
        if (db_) NSFDbClose(db_);
    }
    NOTEHANDLE NewNote(const char* form) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db_, &note), 0);
        NSFItemSetText(note, "Form", form, (WORD)std::strlen(form));
        return note;
    }
    std::string Text(NOTEHANDLE note, const char* item) {
        char buf[256] = {0};
        NSFItemGetText(note, item, buf, sizeof buf);
        return buf;
    }
    tolvo::test::TempDataDir dir_;
    DBHANDLE db_ = NULLHANDLE;
};

TEST_F(AgentTest, RunsOnTheContextDocumentAndCapturesOutput) {
    NOTEID agentId = 0;
    ASSERT_EQ(
        VadavCreateAgent(db_, "Stamp|stamp", "FIELD Stamped := \"yes\"; \"ran on \" : Subject", &agentId), 0);
    NOTEHANDLE doc = NewNote("Memo");
    NSFItemSetText(doc, "Subject", "Report", 6);

    HAGENT agent = 0;
    ASSERT_EQ(AgentOpen(db_, agentId, &agent), 0);
    HAGENTCTX ctx = 0;
    ASSERT_EQ(AgentCreateRunContext(agent, nullptr, 1, &ctx), 0);
    ASSERT_EQ(AgentRedirectStdout(ctx, AGENT_REDIR_MEMORY), 0);
    ASSERT_EQ(AgentSetDocumentContext(ctx, doc), 0);
    ASSERT_EQ(AgentRun(agent, ctx, 0, 0), 0);
    DHANDLE out = NULLHANDLE;
    DWORD size = 0;
    ASSERT_EQ(AgentQueryStdoutBuffer(ctx, &out, &size), 0);
    ASSERT_NE(out, NULLHANDLE);
    EXPECT_EQ(std::string(static_cast<const char*>(OSLockObject(out)), size), "ran on \nReport\n");
    OSUnlockObject(out);
    OSMemFree(out);
    EXPECT_EQ(Text(doc, "Stamped"), "yes");  // changed in memory, for the caller to save
    EXPECT_EQ(AgentDestroyRunContext(ctx), 0);
    EXPECT_EQ(AgentClose(agent), 0);
    EXPECT_EQ(AgentRun(agent, ctx, 0, 0), ERR_AGENT_INVALID);
    NSFNoteClose(doc);
}

TEST_F(AgentTest, RunsOverTheDatabaseAndSavesChanges) {
    std::vector<NOTEID> ids;
    for (const char* form : {"Memo", "Task", "Memo"}) {
        NOTEHANDLE n = NewNote(form);
        double amount = 41;
        NSFItemSetNumber(n, "Amount", &amount);
        ASSERT_EQ(NSFNoteUpdate(n, 0), 0);
        NOTEID id = 0;
        NSFNoteGetInfo(n, _NOTE_ID, &id);
        ids.push_back(id);
        NSFNoteClose(n);
    }
    NOTEID agentId = 0;
    ASSERT_EQ(
        VadavCreateAgent(db_, "Bump", "SELECT Form = \"Memo\"; FIELD Amount := Amount + 1; \"\"", &agentId),
        0);
    HAGENT agent = 0;
    HAGENTCTX ctx = 0;
    ASSERT_EQ(AgentOpen(db_, agentId, &agent), 0);
    ASSERT_EQ(AgentCreateRunContext(agent, nullptr, 0, &ctx), 0);
    ASSERT_EQ(AgentRun(agent, ctx, 0, 0), 0);
    std::vector<double> amounts;
    for (NOTEID id : ids) {
        NOTEHANDLE n = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db_, id, 0, &n), 0);
        double a = 0;
        NSFItemGetNumber(n, "Amount", &a);
        amounts.push_back(a);
        NSFNoteClose(n);
    }
    EXPECT_EQ(amounts, (std::vector<double>{42, 41, 42}));
    AgentDestroyRunContext(ctx);
    AgentClose(agent);
}

TEST_F(AgentTest, OnlyFormulaAgentsOpen) {
    NOTEHANDLE n = NewNote("Memo");
    ASSERT_EQ(NSFNoteUpdate(n, 0), 0);
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    NSFNoteClose(n);
    HAGENT agent = 0;
    EXPECT_EQ(AgentOpen(db_, id, &agent), ERR_NOT_FOUND);
    EXPECT_EQ(VadavCreateAgent(db_, "Bad", "@Left(", nullptr), ERR_FORMULA_SYNTAX);
    HAGENTCTX ctx = 0;
    EXPECT_EQ(AgentCreateRunContext(999, nullptr, 0, &ctx), ERR_AGENT_INVALID);
}

struct Failure {
    std::string field;
    WORD phase = 0;
    STATUS error = 0;
    std::string message;
};

WORD Collect(const void* field, WORD phase, STATUS error, DHANDLE text, WORD textLength, void* ctx) {
    Failure f;
    CDFIELD host;
    void* p = const_cast<void*>(field);
    ODSReadMemory(&p, _CDFIELD, &host, 1);
    const char* name =
        static_cast<const char*>(field) + ODSLength(_CDFIELD) + host.DVLength + host.ITLength + host.IVLength;
    f.field.assign(name, host.NameLength);
    f.phase = phase;
    f.error = error;
    if (text) {
        f.message.assign(static_cast<const char*>(OSLockObject(text)), textLength);
        OSUnlockObject(text);
    }
    static_cast<std::vector<Failure>*>(ctx)->push_back(f);
    return CWF_ABORT;
}

TEST_F(AgentTest, ComputeWithFormFillsTranslatesAndValidates) {
    VADAV_FORM_FIELD fields[] = {
        {"Status", TYPE_TEXT, 0, "\"New\"", nullptr, nullptr, "state"},
        {"Name", TYPE_TEXT, 0, nullptr, "@Trim(@ProperCase(@ThisValue))",
         "@If(@ThisValue = \"\"; @Failure(\"Name?\"); @Success)", nullptr},
        {"Qty", TYPE_NUMBER, 0, "1", nullptr,
         "@If(Qty > 0; @Success; @Failure(\"Quantity must be positive\"))", nullptr},
    };
    ASSERT_EQ(VadavCreateForm(db_, "Order|order", fields, 3, "", nullptr), 0);

    NOTEHANDLE doc = NewNote("Order");
    NSFItemSetText(doc, "Name", "  anna   berg ", 14);
    double qty = 0;
    NSFItemSetNumber(doc, "Qty", &qty);
    std::vector<Failure> failures;
    EXPECT_EQ(NSFNoteComputeWithForm(doc, NULLHANDLE, 0, Collect, &failures), ERR_NOTE_VALIDATION);
    EXPECT_EQ(Text(doc, "Status"), "New");
    EXPECT_EQ(Text(doc, "Name"), "Anna Berg");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].field, "Qty");
    EXPECT_EQ(failures[0].phase, CWF_IV_FORMULA);
    EXPECT_EQ(failures[0].error, ERR_NOTE_VALIDATION);
    EXPECT_EQ(failures[0].message, "Quantity must be positive");

    qty = 3;
    NSFItemSetNumber(doc, "Qty", &qty);
    failures.clear();
    EXPECT_EQ(NSFNoteComputeWithForm(doc, NULLHANDLE, 0, Collect, &failures), 0);
    EXPECT_TRUE(failures.empty());
    NSFNoteClose(doc);

    NOTEHANDLE other = NewNote("NoSuchForm");
    EXPECT_EQ(NSFNoteComputeWithForm(other, NULLHANDLE, 0, Collect, &failures), ERR_FORM_NOT_FOUND);
    NSFNoteClose(other);
}

TEST_F(AgentTest, ComputedFieldsTakeTheirValueEveryTime) {
    VADAV_FORM_FIELD fields[] = {
        {"Total", TYPE_NUMBER, 0x0108, "Price * 2", nullptr, nullptr, nullptr},  // computed
        {"Shown", TYPE_TEXT, 0x0100, "\"display\"", nullptr, nullptr, nullptr},  // computed for display
        {"Kept", TYPE_TEXT, 0x0002, "\"default\"", nullptr, nullptr, nullptr},   // editable
    };
    ASSERT_EQ(VadavCreateForm(db_, "Calc", fields, 3, "", nullptr), 0);
    NOTEHANDLE doc = NewNote("Calc");
    double price = 5, stale = 1;
    NSFItemSetNumber(doc, "Price", &price);
    NSFItemSetNumber(doc, "Total", &stale);
    NSFItemSetText(doc, "Kept", "mine", 4);
    ASSERT_EQ(NSFNoteComputeWithForm(doc, NULLHANDLE, 0, nullptr, nullptr), 0);
    double total = 0;
    ASSERT_TRUE(NSFItemGetNumber(doc, "Total", &total));
    EXPECT_EQ(total, 10);
    EXPECT_FALSE(NSFItemIsPresent(doc, "Shown", 5));
    EXPECT_EQ(Text(doc, "Kept"), "mine");
    NSFNoteClose(doc);
}

TEST_F(AgentTest, ComputeWithFormReportsFormulaErrors) {
    VADAV_FORM_FIELD fields[] = {{"Total", TYPE_NUMBER, 0, "Price * \"x\"", nullptr, nullptr, nullptr},
                                 {"After", TYPE_TEXT, 0, "\"set\"", nullptr, nullptr, nullptr}};
    NOTEID formId = 0;
    ASSERT_EQ(VadavCreateForm(db_, "Calc", fields, 2, "", &formId), 0);
    NOTEHANDLE form = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db_, formId, 0, &form), 0);
    NOTEHANDLE doc = NewNote("Other");
    std::vector<Failure> failures;
    auto next = [](const void* f, WORD phase, STATUS e, DHANDLE t, WORD l, void* c) -> WORD {
        Collect(f, phase, e, t, l, c);
        return CWF_NEXT_FIELD;
    };
    EXPECT_EQ(NSFNoteComputeWithForm(doc, form, 0, next, &failures), 0);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].field, "Total");
    EXPECT_EQ(failures[0].phase, CWF_DV_FORMULA);
    EXPECT_EQ(failures[0].error, ERR_FORMULA_DATATYPE);
    EXPECT_EQ(Text(doc, "After"), "set");  // went on with the next field
    EXPECT_EQ(NSFNoteComputeWithForm(doc, form, 0, nullptr, nullptr), ERR_FORMULA_DATATYPE);
    NSFNoteClose(doc);
    NSFNoteClose(form);
}

}  // namespace
