// DELETE of documents/<UNID> through the real filter and the in-process host:
// the configuration's and forms' deletion switches, the access control list
// of the request's user, the answers, the deletion stub left behind, and the
// stored note untouched by every refusal.
#include "filter_fixture.h"
#include "stage_fixture.h"
#include "host_driver.h"
#include "temp_data.h"
#include "tolvo_setup.h"

#include "filter/filter.h"
#include "filter/router_internal.h"
#include "session/ids.h"
#include "session/session.h"

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

using tolvo::host::Driver;
using tolvo::host::DriverOptions;
using tolvo::host::FilterLibrary;
using tolvo::host::HttpRequest;
using tolvo::host::HttpResponse;
using tolvo::test::Base64;
using tolvo::test::ConfigWriter;
using tolvo::test::ErrorText;
using tolvo::test::UnidText;

namespace {

bool UnidOf(const std::string& text, UNID* unid) {
    return UNIDFromUNIDString(unid, text.c_str(), 0, 0, 0) == 1;
}

// A note of that class with a Subject and, when given, a Form item.
std::string AddNote(DBHANDLE db, WORD noteClass, const char* form, const char* title = nullptr) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    NSFItemSetText(note, "Subject", "Keep me", MAXWORD);
    if (form) NSFItemSetText(note, "Form", form, MAXWORD);
    if (title) NSFItemSetText(note, "$TITLE", title, MAXWORD);
    return UnidText(tolvo::test::SaveNote(note));
}

// Replaces the one "%s" of a message.
std::string Format(const std::string& message, const std::string& argument) {
    std::string out = message;
    size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, argument);
    return out;
}

class DeletionTest : public tolvo::test::ResponseStageTest {
protected:
    void SetUp() override {
        InstallResponseStage();

        for (const char* path : {"apps/del.nsf", "apps/nodel.nsf", "apps/rpcdel.nsf", "apps/forms.nsf"}) {
            ASSERT_EQ(VadavDbCreate(path, "Deletions", nullptr, ACL_LEVEL_EDITOR), NOERROR) << path;
            DBHANDLE db = NULLHANDLE;
            ASSERT_EQ(NSFDbOpen(path, &db), NOERROR);
            ASSERT_EQ(
                VadavAclSetEntry(db, ACL_DEFAULT_ENTRY, ACL_LEVEL_EDITOR, ACL_FLAG_DELETE_DOCUMENTS, nullptr),
                NOERROR);
            ASSERT_EQ(VadavAclSetEntry(db, ACL_ANONYMOUS_ENTRY, ACL_LEVEL_EDITOR, ACL_FLAG_DELETE_DOCUMENTS,
                                       nullptr),
                      NOERROR);
            ASSERT_EQ(VadavAclSetEntry(db, "CN=Keeper/O=Test", ACL_LEVEL_EDITOR, 0, nullptr), NOERROR);
            ASSERT_EQ(VadavAclSetEntry(db, "CN=Nobody/O=Test", ACL_LEVEL_NOACCESS, 0, nullptr), NOERROR);
            auto& u = unids_[path];
            u["doc"] = AddNote(db, NOTE_CLASS_DOCUMENT, "mm");
            u["doc2"] = AddNote(db, NOTE_CLASS_DOCUMENT, "Memo");
            u["contact"] = AddNote(db, NOTE_CLASS_DOCUMENT, "Contact");
            u["noform"] = AddNote(db, NOTE_CLASS_DOCUMENT, nullptr);
            u["note"] = AddNote(db, NOTE_CLASS_DOCUMENT, "note");
            u["view"] = AddNote(db, NOTE_CLASS_VIEW, nullptr, "Orders");
            AddNote(db, NOTE_CLASS_FORM, nullptr, "Memo|mm");
            u["gone"] = AddNote(db, NOTE_CLASS_DOCUMENT, "Memo");
            UNID gone;
            ASSERT_TRUE(UnidOf(u["gone"], &gone));
            NOTEID id = 0;
            ASSERT_EQ(NSFDbGetNoteInfoByUNID(db, &gone, &id, nullptr, nullptr, nullptr), NOERROR);
            ASSERT_EQ(NSFNoteDelete(db, id, 0), NOERROR);
            NSFDbClose(db);
        }
        {
            ConfigWriter config;
            UNID server = config.Server("*");
            config.Database(
                server, {{"DBPath", "apps/del.nsf"}, {"TolvoEnabled", "REST"}, {"DeleteDocs", "DeleteDocs"}});
            config.Database(server, {{"DBPath", "apps/nodel.nsf"}, {"TolvoEnabled", "REST"}});
            config.Database(
                server,
                {{"DBPath", "apps/rpcdel.nsf"}, {"TolvoEnabled", "RPC"}, {"DeleteDocs", "DeleteDocs"}});
            UNID forms = config.Database(
                server,
                {{"DBPath", "apps/forms.nsf"}, {"TolvoEnabled", "REST"}, {"DeleteDocs", "DeleteDocs"}});
            // Documents of form "mm" find "Memo" through its design note (whose
            // alias that is), those of "note" find "Other|Note" by name alone.
            config.Form(forms,
                        {{"FormName", "Memo"}, {"TolvoEnabled", "REST"}, {"DeleteDocs", "DeleteDocs"}});
            config.Form(forms,
                        {{"FormName", "Other|Note"}, {"TolvoEnabled", "REST"}, {"DeleteDocs", "DeleteDocs"}});
            config.Form(forms, "Contact", "REST");
        }
        DriverOptions options;
        options.authenticate = [](const std::string& user, const std::string&, std::string* canonical) {
            *canonical = "CN=" + user + "/O=Test";
            return tolvo::host::CredentialCheck::Accepted;
        };
        LoadFilter(options);
    }
    void TearDown() override {
        VadavFailStoreWriteAfter(0);
        ResponseStageTest::TearDown();
    }

    HttpResponse Delete(const std::string& db, const std::string& unid, const std::string& user = "") {
        HttpRequest request;
        request.method = "DELETE";
        request.url = "/" + db + "/api/tolvo/documents/" + unid;
        if (!user.empty()) request.headers.push_back({"Authorization", "Basic " + Base64(user + ":pw")});
        return driver_->Run(request);
    }

    // What a refusal must leave as it was: the note's state, identity,
    // sequence, modification time and items.
    std::string Stored(const std::string& db, const std::string& unidText) {
        DBHANDLE handle = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(db.c_str(), &handle), NOERROR);
        UNID unid{};
        UnidOf(unidText, &unid);
        NOTEID id = 0;
        ORIGINATORID oid{};
        TIMEDATE modified{};
        WORD noteClass = 0;
        STATUS st = NSFDbGetNoteInfoByUNID(handle, &unid, &id, &oid, &modified, &noteClass);
        std::string out = std::to_string(st) + "/" + std::to_string(id) + "/" + std::to_string(oid.Sequence) +
                          "/" + std::to_string(modified.Innards[0]) + "." +
                          std::to_string(modified.Innards[1]) + "/" + std::to_string(noteClass);
        NOTEHANDLE note = NULLHANDLE;
        if (st == NOERROR && NSFNoteOpenByUNID(handle, &unid, 0, &note) == NOERROR) {
            char subject[64] = {0}, form[64] = {0};
            NSFItemGetText(note, "Subject", subject, sizeof subject);
            NSFItemGetText(note, "Form", form, sizeof form);
            out += std::string("/") + subject + "/" + form;
            NSFNoteClose(note);
        }
        NSFDbClose(handle);
        return out;
    }

    std::string Unid(const std::string& db, const char* name) { return unids_[db][name]; }

    // The router's own answer to a DELETE by Anonymous, bypassing the host
    // (which takes Content-Length away); its DSAPI code.
    DWORD RawDelete(const std::string& db, const std::string& unid, bool failAlloc, std::string* raw) {
        if (!gSessions[0].load()) {
            HttpRequest discovery;
            discovery.url = "/api/tolvo";
            driver_->Run(discovery);
        }
        LSXLsiSession* session = gSessions[0].load();
        EXPECT_NE(session, nullptr);
        if (!session) return 0;
        tolvo::test::FakeFilterContext ctx(session);
        ctx.url = "/" + db + "/api/tolvo/documents/" + unid;
        ctx.method = DSAPI_METHOD_DELETE;
        SessionCopyText(ctx.request()->url, sizeof ctx.request()->url, ctx.url.c_str());
        ctx.request()->method = DSAPI_METHOD_DELETE;
        SessionCopyText(session->user_name, sizeof session->user_name, "Anonymous");
        ctx.failAlloc = failAlloc;
        FILTER_PROCESS_REQUEST record{};
        DWORD code = ProcessRESTRequest(ctx.get(), &record);
        *raw = ctx.all();
        return code;
    }
};

TEST_F(DeletionTest, DeletesAndLeavesAStub) {
    const std::string db = "apps/del.nsf";
    const std::string unid = Unid(db, "doc");
    std::string raw;
    ASSERT_EQ(RawDelete(db, unid, false, &raw), 1u);
    EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\nServer: Korbane Tolvo 4.6.3 on ", 0), 0u) << raw;
    EXPECT_NE(raw.find("\r\nDate: "), std::string::npos) << raw;
    EXPECT_EQ(raw.find("Content-type"), std::string::npos) << raw;
    const std::string end = "\r\nContent-Length: 0\r\n\r\n";
    ASSERT_GE(raw.size(), end.size());
    EXPECT_EQ(raw.substr(raw.size() - end.size()), end) << raw;
    EXPECT_EQ(Stored(db, unid).rfind(std::to_string(ERR_NOTE_DELETED) + "/", 0), 0u) << Stored(db, unid);
    // The other documents stay.
    EXPECT_EQ(Stored(db, Unid(db, "contact")).rfind("0/", 0), 0u);

    // Through the host: an empty 200 answer, then the stub's answer.
    const std::string second = Unid(db, "doc2");
    HttpResponse r = Delete(db, second);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.fromFilter);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.Header("Content-type"), nullptr);
    r = Delete(db, second);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(ErrorText(r), "Document with UNID '" + second + "' has been deleted");
}

TEST_F(DeletionTest, RefusalsLeaveTheNoteAsItWas) {
    struct Case {
        const char* db;
        const char* note;  // key of the note, or a UNID of none
        const char* user;
        int status;
        const char* message;  // its "%s" takes the UNID, or the path when it names a database
    } cases[] = {
        {"apps/del.nsf", "0123456789ABCDEF0123456789ABCDEF", "", 404, "Document with UNID '%s' not found"},
        {"apps/del.nsf", "gone", "", 404, "Document with UNID '%s' has been deleted"},
        {"apps/del.nsf", "view", "", 403, "Unable to delete UNID '%s' as it is not a document"},
        {"apps/del.nsf", "doc", "Keeper", 403, "Document with UNID '%s' could not be deleted"},
        {"apps/del.nsf", "doc", "Nobody", 404, "Invalid or missing database '%s'"},
        {"apps/nodel.nsf", "doc", "", 403, "Database '%s' not enabled for deletions"},
        {"apps/rpcdel.nsf", "doc", "", 403, "Database '%s' not enabled for deletions"},
        {"apps/forms.nsf", "contact", "", 403, "Unable to delete UNID '%s' as it not enabled for deletion"},
        {"apps/forms.nsf", "noform", "", 403, "Unable to delete UNID '%s' as it not enabled for deletion"},
        {"apps/forms.nsf", "doc", "Keeper", 403, "Document with UNID '%s' could not be deleted"},
    };
    for (const Case& c : cases) {
        std::string unid = unids_[c.db].count(c.note) ? Unid(c.db, c.note) : c.note;
        std::string before = Stored(c.db, unid);
        HttpResponse r = Delete(c.db, unid, c.user);
        std::string where = std::string(c.db) + " " + c.note + " " + c.user;
        EXPECT_EQ(r.status, c.status) << where << "\n" << r.body;
        bool namesDatabase = std::string(c.message).find("atabase") != std::string::npos;
        EXPECT_EQ(ErrorText(r), Format(c.message, namesDatabase ? c.db : unid)) << where;
        EXPECT_EQ(Stored(c.db, unid), before) << where;
    }
    EXPECT_TRUE(log_.contains("Korbane Tolvo: DB 'apps/nodel.nsf' not enabled for deletions"));
}

TEST_F(DeletionTest, FormsWithDeleteDocsAllowDeletion) {
    const std::string db = "apps/forms.nsf";
    for (const char* key : {"doc", "note"}) {
        HttpResponse r = Delete(db, Unid(db, key));
        EXPECT_EQ(r.status, 200) << key << "\n" << r.body;
        EXPECT_EQ(Stored(db, Unid(db, key)).rfind(std::to_string(ERR_NOTE_DELETED) + "/", 0), 0u) << key;
    }
}

// A write that fails is the server's failure, not the client's: 500 with a
// log line, and the note as it was.
TEST_F(DeletionTest, FailedDeletionKeepsTheNote) {
    const std::string db = "apps/del.nsf";
    const std::string unid = Unid(db, "doc");
    const std::string before = Stored(db, unid);
    VadavFailStoreWriteAfter(1);
    HttpResponse r = Delete(db, unid);
    VadavFailStoreWriteAfter(0);
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(ErrorText(r), KORBANE_REQUEST_FAILED);
    EXPECT_TRUE(log_.contains("Korbane Tolvo: Unable to delete document '" + unid + "'")) << unid;
    EXPECT_EQ(Stored(db, unid), before);
}

// Without an answer buffer the request goes back to the server, and the
// document is still there.
TEST_F(DeletionTest, NoAnswerBufferDeletesNothing) {
    const std::string db = "apps/del.nsf";
    const std::string unid = Unid(db, "doc");
    const std::string before = Stored(db, unid);
    std::string raw;
    EXPECT_EQ(RawDelete(db, unid, true, &raw), 0u);
    EXPECT_EQ(raw, "");
    EXPECT_EQ(Stored(db, unid), before);
}

}  // namespace
