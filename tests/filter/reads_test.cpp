// GET of documents, rich-text items, chunks, chunk properties, views and
// batches through the real filter and the in-process host: the checks of the
// database and the addressed note, items and chunks rendered as HTML and
// XHTML, and the refusals by format.
#include "filter_fixture.h"
#include "stage_fixture.h"
#include "fixture_richtext.h"
#include "host_driver.h"
#include "tolvo_setup.h"

#include "filter/filter.h"
#include "filter/router_internal.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include <gtest/gtest.h>

#include <string>

using tolvo::host::HttpRequest;
using tolvo::host::HttpResponse;
using tolvo::test::ConfigWriter;
using tolvo::test::ErrorText;
using tolvo::test::UnidText;

namespace {

class ReadsTest : public tolvo::test::ResponseStageTest {
protected:
    void SetUp() override {
        InstallResponseStage();
        ASSERT_EQ(VadavDbCreate("rt.nsf", "Reads", nullptr, ACL_LEVEL_EDITOR), NOERROR);
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("rt.nsf", &db), NOERROR);
        ASSERT_EQ(VadavAclSetEntry(db, ACL_ANONYMOUS_ENTRY, ACL_LEVEL_EDITOR, 0, nullptr), NOERROR);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        NSFItemSetText(note, "Form", "Memo", MAXWORD);
        tolvo::test::RichText rt;
        rt.pardef().pabref(1).text("Hello reader").para().pabref(1).text("Second paragraph");
        rt.tableBegin({}).cell().text("cell a").cell().text("cell b").tableEnd();
        ASSERT_EQ(rt.appendTo(note, "Body"), NOERROR);
        document_ = UnidText(tolvo::test::SaveNote(note));
        NOTEID viewId = 0;
        VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, 0, 20};
        ASSERT_EQ(VadavCreateView(db, "Orders|ord", "SELECT @All", &column, 1, 0, "", &viewId), NOERROR);
        ORIGINATORID oid{};
        WORD noteClass = 0;
        ASSERT_EQ(NSFDbGetNoteInfo(db, viewId, &oid, nullptr, &noteClass), NOERROR);
        UNID unid;
        memcpy(&unid, &oid, sizeof unid);
        view_ = UnidText(unid);
        NSFDbClose(db);

        ConfigWriter config;
        UNID server = config.Server("*");
        UNID database = config.Database(server, {{"DBPath", "rt.nsf"}, {"TolvoEnabled", "REST"}, {"AllViews", "AllViews"}});
        config.View(database, "Orders", "REST");
        LoadFilter();
    }

    HttpResponse Get(const std::string& path, const std::string& accept = "") {
        HttpRequest request;
        request.url = "/rt.nsf/api/tolvo/" + path;
        if (!accept.empty()) request.headers.push_back({"Accept", accept});
        return driver_->Run(request);
    }

    std::string document_;
    std::string view_;
};

TEST_F(ReadsTest, ItemsAndChunksAsHTML) {
    const struct {
        std::string path;
        std::string accept;
        std::string type;
        std::string present;
        std::string absent;
    } cases[] = {
        {"documents/" + document_ + "/rtitems/Body?format=html", "", "text/html", "Hello reader", ""},
        {"documents/" + document_ + "/rtitems/Body", "text/xhtml", "text/xhtml", "Second paragraph", ""},
        {"documents/" + document_ + "/rtitems/Body/chunks/Paragraph+2?format=html", "", "text/html",
         "Second paragraph", "Hello reader"},
        {"documents/" + document_ + "/rtitems/Body?format=html&chunk=Paragraph+1", "", "text/html", "Hello reader",
         "Second paragraph"},
    };
    for (const auto& c : cases) {
        HttpResponse r = Get(c.path, c.accept);
        EXPECT_EQ(r.status, 200) << c.path << ": " << r.body;
        const std::string* type = r.Header("Content-type");
        ASSERT_NE(type, nullptr) << c.path;
        EXPECT_EQ(type->rfind(c.type, 0), 0u) << c.path << ": " << *type;
        EXPECT_NE(r.body.find(c.present), std::string::npos) << c.path << ": " << r.body;
        if (!c.absent.empty()) {
            EXPECT_EQ(r.body.find(c.absent), std::string::npos) << c.path << ": " << r.body;
        }
    }
    HttpResponse page = Get("documents/" + document_ + "/rtitems/Body?format=html");
    EXPECT_NE(page.body.find("<html"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("</html>"), std::string::npos) << page.body;
}

TEST_F(ReadsTest, RefusalsOfTargetAndFormat) {
    const struct {
        std::string path;
        int status;
        std::string reason;
    } cases[] = {
        {"documents/" + document_ + "/rtitems/Body/chunks/Table+1/$Rows?format=html", 400,
         "Chunk properties not supported except for JSON, CSV, and XML"},
        {"documents/" + view_, 403, "Unable to use UNID '" + view_ + "' as it is not a document"},
        {"views/" + document_, 403, "UNID '" + document_ + "' is not a valid view or folder"},
        {"views/" + view_ + "?format=html", 400, "HTML format not available for rendering collections"},
        {"documents/batch-12?format=xhtml", 400, "XHTML format not available for rendering collections"},
        {"documents/batch-12?match=" + std::string(120, '"'), 400, "Batch match value too long"},
        {"documents/batch-12", 400, "Invalid resource collection 'documents'"},
        {"documents/0123456789ABCDEF0123456789ABCDEF/rtitems/Body?format=html", 404,
         "Unable to open document with invalid UNID: 0123456789ABCDEF0123456789ABCDEF"},
        // The collection exports are not in this build.
        {"documents/" + document_, 400, "Invalid resource collection 'documents'"},
        {"views/" + view_, 400, "Invalid resource collection 'views'"},
    };
    for (const auto& c : cases) {
        HttpResponse r = Get(c.path);
        EXPECT_EQ(r.status, c.status) << c.path << ": " << r.body;
        EXPECT_EQ(ErrorText(r), c.reason) << c.path;
    }
}

}  // namespace

namespace {

// Answers a client sees whole through the host: the download name of CSV as
// its own header, and the methods a route accepts with every 405.
TEST_F(ReadsTest, DownloadNameAndAllowHeaders) {
    HttpResponse csv = Get("views?format=csv");
    ASSERT_EQ(csv.status, 200) << csv.body;
    ASSERT_NE(csv.Header("Content-type"), nullptr);
    EXPECT_EQ(*csv.Header("Content-type"), "text/csv; charset=UTF-8");
    ASSERT_NE(csv.Header("Content-Disposition"), nullptr);
    EXPECT_EQ(*csv.Header("Content-Disposition"), "attachment; filename=\"result.csv\"");

    const struct {
        std::string method;
        std::string path;
        std::string allow;
    } cases[] = {
        {"DELETE", "/rt.nsf/api/tolvo/views", "GET, OPTIONS"},
        {"PUT", "/rt.nsf/api/tolvo/folders", "GET, POST, OPTIONS"},
        {"GET", "/rt.nsf/api/tolvo/documents", "POST, OPTIONS"},
        {"POST", "/api/tolvo", "GET, OPTIONS"},
        {"POST", "/rt.nsf/api/tolvo/rpc/x", ""},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.method = c.method;
        request.url = c.path;
        HttpResponse r = driver_->Run(request);
        EXPECT_EQ(r.status, 405) << c.method << " " << c.path << ": " << r.body;
        const std::string* allow = r.Header("Allow");
        ASSERT_NE(allow, nullptr) << c.method << " " << c.path;
        EXPECT_EQ(*allow, c.allow) << c.method << " " << c.path;
    }
}

}  // namespace
