// GET of documents, rich-text items, chunks, chunk properties, views and
// batches through the real filter and the in-process host: the checks of the
// database and the addressed note, items and chunks rendered as HTML and
// XHTML, the exports as JSON, CSV and XML (each checked by a parser), and
// the refusals by format.
#include "filter_fixture.h"
#include "stage_fixture.h"
#include "fixture_richtext.h"
#include "host_driver.h"
#include "tolvo_setup.h"

#include "filter/filter.h"
#include "filter/router_internal.h"
#include "json_strict.h"
#include "session/lmbcs.h"

#include <vadav/formula.h>
#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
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
        NSFItemSetText(note, "Subject", "First <memo>", MAXWORD);
        tolvo::test::RichText rt;
        rt.pardef().pabref(1).text("Hello reader").para().pabref(1).text("Second paragraph");
        rt.tableBegin({}).cell().text("cell a").cell().text("cell b").tableEnd();
        ASSERT_EQ(rt.appendTo(note, "Body"), NOERROR);
        document_ = UnidText(tolvo::test::SaveNote(note));
        /* Two more memos, in batch 12, with texts each format escapes. */
        for (const char* subject : {"He said \"hi\", then left", "a]]>b & c\r\nd"}) {
            ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
            NSFItemSetText(note, "Form", "Memo", MAXWORD);
            NSFItemSetText(note, "Subject", subject, MAXWORD);
            NSFItemSetText(note, "$KorbaneBatch", "12", MAXWORD);
            tolvo::test::SaveNote(note);
        }
        /* the memos' form, the Body in its place */
        const VADAV_FORM_FIELD body{"Body", TYPE_COMPOSITE, 0x0002, nullptr, nullptr, nullptr, nullptr};
        NOTEID formId = 0;
        ASSERT_EQ(VadavCreateForm(db, "Memo", &body, 1, "", &formId), NOERROR);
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
        UNID database = config.Database(server, {{"DBPath", "rt.nsf"}, {"TolvoEnabled", "REST"}, {"ViewsAllowed", "All"}});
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
        {"documents/" + document_ + "/rtitems/Body", "text/xhtml", "application/xhtml+xml", "Second paragraph", ""},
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

// A document as HTML or XHTML: one whole page of its rendering through its
// form, that the HTML checker accepts, served as what it is in the character
// set it declares. Without its form it renders without it; the server's own
// rendering of forms (NativeRender=Yes) is not here and answered so.
TEST_F(ReadsTest, DocumentAsPage) {
    const std::string folder = data_.file("document-pages");
    std::filesystem::create_directories(folder);
    for (const char* format : {"html", "xhtml"}) {
        HttpResponse r = Get("documents/" + document_ + "?format=" + format);
        EXPECT_EQ(r.status, 200) << format << ": " << r.body;
        const std::string* type = r.Header("Content-type");
        ASSERT_NE(type, nullptr) << format;
        // the set the page declares (XHTML without an XML declaration: UTF-8)
        const bool xml = std::string(format) == "xhtml";
        const std::string mark = xml ? "encoding=\"" : "charset=";
        const size_t declared = r.body.find(mark);
        ASSERT_TRUE(xml || declared != std::string::npos) << r.body;
        const size_t from = declared + mark.size();
        const std::string charset = declared == std::string::npos || (xml && r.body.rfind("<?xml", 0) != 0)
                                        ? "UTF-8"
                                        : r.body.substr(from, r.body.find_first_of("\"' ", from) - from);
        const std::string expected = (xml ? "application/xhtml+xml; charset=" : "text/html; charset=") + charset;
        EXPECT_EQ(type->rfind(expected, 0), 0u) << *type;
        EXPECT_NE(r.body.find("<html"), std::string::npos) << r.body;
        EXPECT_NE(r.body.find("</html>"), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("</html>"), r.body.rfind("</html>")) << "one page";
        std::ofstream(folder + "/page." + format, std::ios::binary) << r.body;
    }
    const std::string check = "bash '" + tolvo::test::SourceDir() + "/scripts/check-html.sh' '" + folder + "'";
    EXPECT_EQ(system(check.c_str()), 0) << "the HTML checker found errors in " << folder;
    // The memo's words through its form.
    EXPECT_NE(Get("documents/" + document_ + "?format=html").body.find("Hello reader"), std::string::npos);
    // A document whose form is not in the database: its Body, and the log says why.
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("rt.nsf", &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFItemSetText(note, "Form", "Gone", MAXWORD);
    NSFItemSetText(note, "Subject", "Formless", MAXWORD);
    tolvo::test::RichText rt;
    rt.pardef().pabref(1).text("Kept without a form");
    ASSERT_EQ(rt.appendTo(note, "Body"), NOERROR);
    const std::string formless = UnidText(tolvo::test::SaveNote(note));
    NSFDbClose(db);
    log_.clear();
    HttpResponse gone = Get("documents/" + formless + "?format=html");
    EXPECT_EQ(gone.status, 200) << gone.body;
    EXPECT_NE(gone.body.find("Kept without a form"), std::string::npos) << gone.body;
    EXPECT_NE(gone.body.find("<title>Formless</title>"), std::string::npos) << gone.body;
    EXPECT_TRUE(log_.contains("is rendered without its form 'Gone'"));
    // The server's own rendering: not here, and no want of memory.
    HttpRequest native;
    native.url = "/rt.nsf/api/tolvo/documents/" + document_ + "?format=html";
    native.headers.push_back({"X-Tolvo-Properties", "NativeRender=Yes"});
    log_.clear();
    HttpResponse refused = driver_->Run(native);
    EXPECT_EQ(refused.status, 501) << refused.body;
    EXPECT_NE(refused.body.find("NativeRender=Yes not implemented"), std::string::npos) << refused.body;
    EXPECT_FALSE(log_.contains("Insufficient memory"));
}

// The text of an HTML error answer: the reason of an error page, or the
// whole body of an error the result writer sends.
std::string ErrorAnswerText(const HttpResponse& r) {
    const std::string reason = ErrorText(r);
    return reason != "(no error page)" ? reason : r.body;
}

// Caller's text in every error answer is escaped, wherever the answer's text
// was composed: no markup, no quotation mark, no "&" but in an entity.
TEST_F(ReadsTest, ErrorAnswersEscapeTheCallersText) {
    const std::string hostile = "<script>x\"&";
    const std::string doc = "documents/" + document_;
    const struct {
        const char* name;
        std::string path;
        int status;
    } cases[] = {
        {"item list", doc + "?items=A" + hostile, 400},
        {"item list of a view", "views/" + view_ + "?items=" + hostile, 400},
        {"item options", doc + "?items=Body[Everything$Text;" + hostile + "]", 400},
        {"view name", "views/" + hostile, 400},
        {"UNID", "documents/" + hostile, 400},
        {"collection", hostile, 400},
        {"item name", doc + "/rtitems/" + hostile + "/x", 400},
    };
    for (const auto& c : cases) {
        HttpResponse r = Get(c.path);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        const std::string* type = r.Header("Content-type");
        ASSERT_NE(type, nullptr) << c.name;
        EXPECT_EQ(type->rfind("text/html", 0), 0u) << c.name << ": " << *type;
        const std::string text = ErrorAnswerText(r);
        EXPECT_EQ(text.find_first_of("<>\""), std::string::npos) << c.name << ": " << text;
        for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) {
            const std::string rest = text.substr(at);
            bool entity = false;
            for (const char* e : {"&lt;", "&gt;", "&quot;", "&amp;", "&apos;"}) entity |= rest.rfind(e, 0) == 0;
            EXPECT_TRUE(entity) << c.name << ": " << text;
        }
    }
    // A chunk definition that names nothing is no error: the page names it, escaped.
    HttpResponse page = Get(doc + "/rtitems/Body/chunks/" + hostile + "?format=html");
    EXPECT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.body.find(hostile), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("&lt;script&gt;x&quot;&amp;"), std::string::npos) << page.body;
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
        // No stage writes a book; the answer never carries JSON under its content type.
        {"documents/" + document_ + "?format=epub", 400, "EPUB format not available for rendering fields"},
        {"documents/" + document_ + "/rtitems/Body?format=epub", 400, "EPUB format not available for rendering fields"},
        {"documents/" + document_ + "/rtitems/Body/chunks/Table+1?format=epub", 400,
         "EPUB format not available for rendering fields"},
        {"views/" + view_ + "?format=epub", 400, "EPUB format not available for rendering collections"},
        {"documents/batch-12?format=epub", 400, "EPUB format not available for rendering collections"},
        {"documents/batch-12?match=" + std::string(120, '"'), 400, "Batch match value too long"},
        {"documents/0123456789ABCDEF0123456789ABCDEF/rtitems/Body?format=html", 404,
         "Unable to open document with invalid UNID: 0123456789ABCDEF0123456789ABCDEF"},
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

namespace {

int Pipe(const std::string& text, const std::string& command) {
    FILE* pipe = popen((command + " > /dev/null 2>&1").c_str(), "w");
    if (!pipe) return -1;
    fwrite(text.data(), 1, text.size(), pipe);
    return pclose(pipe);
}

bool Have(const char* tool) { return system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0; }

// Documents, a view's documents, batches, items and chunks through the
// export: each answer is what its format's parser accepts, with the rows the
// collection holds.
TEST_F(ReadsTest, ExportsParseWithTheirRows) {
    const std::string doc = "documents/" + document_;
    const struct {
        std::string path;
        std::string accept;
        std::string type;
        int rows; /* JSON: objects of the array; CSV: lines; XML: document elements; -1 one object */
        std::string present;
    } cases[] = {
        {"views/" + view_, "", "application/json", 3, "He said &quot;hi&quot;, then left"},
        {"views/" + view_ + "?format=xml", "", "application/xml", 3, "First"},
        {"views/" + view_ + "?format=csv", "", "text/csv", 4, "\"He said &quot;hi&quot;, then left\""},
        {"documents/batch-12", "", "application/json", 2, "a]]&gt;b"},
        {"documents/batch-12", "text/xml", "application/xml", 2, "a]]&gt;b &amp; c"},
        {"documents/batch-12?format=csv", "", "text/csv", 3, "Subject"},
        {doc, "", "application/json", -1, "First &lt;memo&gt;"},
        {doc + "?format=xml", "", "application/xml", 1, "<![CDATA["},
        {doc + "?format=csv", "", "text/csv", 2, "First"},
        {doc + "/rtitems/Body", "application/json", "application/json", -1, "Hello reader"},
        {doc + "/rtitems/Body/chunks/Paragraph+2", "application/json", "application/json", -1, "Second paragraph"},
    };
    for (const auto& c : cases) {
        HttpResponse r = Get(c.path, c.accept);
        ASSERT_EQ(r.status, 200) << c.path << ": " << r.body;
        const std::string* type = r.Header("Content-type");
        ASSERT_NE(type, nullptr) << c.path;
        EXPECT_EQ(type->rfind(c.type, 0), 0u) << c.path << ": " << *type;
        EXPECT_NE(r.body.find(c.present), std::string::npos) << c.path << ": " << r.body;
        if (c.type == "application/json") {
            cJSON* root = tolvo::test::ParseJSONStrictly(r.body);
            ASSERT_NE(root, nullptr) << c.path << ": " << r.body;
            if (c.rows < 0) EXPECT_TRUE(cJSON_IsObject(root)) << c.path << ": " << r.body;
            else EXPECT_EQ(cJSON_GetArraySize(root), c.rows) << c.path << ": " << r.body;
            cJSON_Delete(root);
        } else if (c.type == "application/xml") {
            size_t count = 0;
            for (size_t at = r.body.find("</document>"); at != std::string::npos;
                 at = r.body.find("</document>", at + 1))
                ++count;
            EXPECT_EQ((int)count, c.rows) << c.path << ": " << r.body;
            if (Have("xmllint")) {
                EXPECT_EQ(Pipe(r.body, "xmllint --noout -"), 0) << c.path << ": " << r.body;
            }
        } else if (Have("python3")) {
            const std::string check =
                "python3 -c 'import csv,sys; rows=list(csv.reader(sys.stdin, strict=True)); "
                "n={len(r) for r in rows}; sys.exit(0 if len(rows)==" + std::to_string(c.rows) +
                " and len(n)==1 else 1)'";
            EXPECT_EQ(Pipe(r.body, check), 0) << c.path << ": " << r.body;
        }
    }
}

// CSV in the set its caller names (X-Tolvo-Properties' Charset=): the answer
// is labelled with that set, and Python's csv reads it back by the label,
// each character the set holds as it was stored. A set whose bytes a CSV
// text cannot carry, or one no set answers to, is refused, never written
// as another.
TEST_F(ReadsTest, CSVIsWrittenInTheSetItsAnswerNames) {
    if (!Have("python3")) GTEST_SKIP() << "python3 is not installed: the CSV is not read back";
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("rt.nsf", &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFItemSetText(note, "Subject", TextToLMBCS("Grüße € 東京 😀").c_str(), MAXWORD);
    tolvo::test::SaveNote(note);
    NSFDbClose(db);
    const struct {
        const char* charset;  // "" for none
        int status;
        const char* label;
        const char* read;  // the stored subject as the set holds it
    } cases[] = {
        {"", 200, "UTF-8", "Grüße € 東京 😀"},
        {"UTF-8", 200, "UTF-8", "Grüße € 東京 😀"},
        {"ISO-8859-1", 200, "ISO-8859-1", "Grüße ? ?? ?"},
        {"latin1", 200, "latin1", "Grüße ? ?? ?"},
        {"windows-1252", 200, "windows-1252", "Grüße € ?? ?"},
        {"cp1252-ish", 200, "windows-1252", "Grüße € ?? ?"},
        {"Shift_JIS", 200, "Shift_JIS", "Gr??e ? 東京 ?"},
        {"EUC-JP", 200, "EUC-JP", "Grüße ? 東京 ?"},
        {"UTF-16", 400, nullptr, nullptr},
        {"UTF-16LE", 400, nullptr, nullptr},
        {"UNICODE", 400, nullptr, nullptr},
        {"LMBCS11", 400, nullptr, nullptr},
        {"no-such-set", 400, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.url = "/rt.nsf/api/tolvo/views/" + view_ + "?format=csv";
        if (*c.charset) request.headers.push_back({"X-Tolvo-Properties", std::string("Charset='") + c.charset + "'"});
        HttpResponse r = driver_->Run(request);
        ASSERT_EQ(r.status, c.status) << c.charset << ": " << r.body;
        if (c.status != 200) {
            EXPECT_EQ(ErrorText(r), std::string("Character set '") + c.charset + "' not available for CSV");
            continue;
        }
        ASSERT_NE(r.Header("Content-type"), nullptr) << c.charset;
        EXPECT_EQ(*r.Header("Content-type"), std::string("text/csv; charset=") + c.label) << c.charset;
        const std::string check = std::string("python3 -c 'import csv,io,sys; ") +
                                  "rows=list(csv.reader(io.StringIO(sys.stdin.buffer.read().decode(sys.argv[1]),"
                                  " newline=\"\"), strict=True)); "
                                  "sys.exit(0 if len({len(r) for r in rows})==1 and [sys.argv[2]] in rows else 1)' '" +
                                  c.label + "' '" + c.read + "'";
        EXPECT_EQ(Pipe(r.body, check), 0) << c.charset << ": " << r.body;
    }
}

// A chunk that finds nothing is still a whole page, in both formats: the
// HTML checker passes it and the XHTML parses as XML.
TEST_F(ReadsTest, ChunkNotFoundIsAWholePage) {
    const std::string folder = data_.file("empty-chunk-pages");
    std::filesystem::create_directories(folder);
    const std::string body = "documents/" + document_ + "/rtitems/Body";
    const struct {
        std::string path, file;
    } cases[] = {
        {body + "?format=html&chunk=Table+9", "query.html"},
        {body + "/chunks/Table%209?format=html", "route.html"},
        {body + "?format=xhtml&chunk=Table+9", "query.xhtml"},
        {body + "/chunks/Table%209?format=xhtml", "route.xhtml"},
        {body + "/chunks/Text%20%27Gr%C3%BC%C3%9Fe%20%E6%9D%B1%E4%BA%AC%27%201?format=xhtml", "text.xhtml"},
    };
    for (const auto& c : cases) {
        HttpResponse r = Get(c.path);
        EXPECT_EQ(r.status, 200) << c.path << ": " << r.body;
        EXPECT_NE(r.body.find("</head><body"), std::string::npos) << c.path << ": " << r.body;
        EXPECT_EQ(r.body.rfind("</body></html>"), r.body.size() - 14) << c.path << ": " << r.body;
        EXPECT_EQ(r.body.find("Hello reader"), std::string::npos) << c.path;
        std::ofstream(folder + "/" + c.file, std::ios::binary) << r.body;
        if (c.file.find(".xhtml") != std::string::npos && Have("xmllint")) {
            EXPECT_EQ(Pipe(r.body, "xmllint --noout -"), 0) << c.path << ": " << r.body;
        }
    }
    const std::string check = "bash '" + tolvo::test::SourceDir() + "/scripts/check-html.sh' '" + folder + "'";
    EXPECT_EQ(system(check.c_str()), 0) << "the HTML checker found errors in " << folder;
}

// A key that matches nothing leaves the view empty: exactly "[]"; so does a
// view read lazily whose rows all have another form (its rows were counted,
// but the export found no document and wrote nothing: 204 and an empty CSV).
TEST_F(ReadsTest, EmptyViewIsAnEmptyArray) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<korbane-results>\n<documents>\n</documents>\n"
        "</korbane-results>\n";
    const struct {
        const char* query;
        const char* properties;
    } selections[] = {
        {"?key=nothing+here", ""},
        {"?", "LateBinding=Yes RestrictToForm=NoSuchForm"},
    };
    const struct {
        const char* format;
        std::string body;
    } formats[] = {
        {"", "[]"},
        {"&format=xml", xml},  // the export's empty document, not "No Content"
        {"&format=csv", "Subject\n"},  // no rows under the view's title line
    };
    for (const auto& s : selections) {
        for (const auto& f : formats) {
            HttpRequest request;
            request.url = "/rt.nsf/api/tolvo/views/" + view_ + s.query + f.format;
            if (*s.properties) request.headers.push_back({"X-Tolvo-Properties", s.properties});
            HttpResponse r = driver_->Run(request);
            EXPECT_EQ(r.status, 200) << request.url << " " << s.properties << ": " << r.body;
            EXPECT_EQ(r.body, f.body) << request.url << " " << s.properties;
        }
    }
    HttpResponse r = Get("views/" + view_ + "?key=nothing+here&format=csv");
    ASSERT_NE(r.Header("Content-type"), nullptr);
    EXPECT_EQ(*r.Header("Content-type"), "text/csv; charset=UTF-8");
    // A batch, whose items only its documents name, is a CSV of nothing.
    r = Get("documents/batch-99?format=csv");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "");
}

// Options a client adds in X-Tolvo-Properties, many of them (33 and more
// pushed out the request's own and the export answered 500), long, named
// twice, beyond ASCII: each export answers every row.
TEST_F(ReadsTest, ManyClientOptionsLeaveTheExportWhole) {
    auto pairs = [](int n, const std::string& name, const std::string& value) {
        std::string text;
        for (int i = 0; i < n; ++i) text += name + (name == "K" ? std::to_string(i) : "") + "=" + value + " ";
        return text;
    };
    const std::string options[] = {
        pairs(33, "K", "v"),
        pairs(40, "K", "1"),
        pairs(50, "K", ""),
        pairs(60, "S", "1"),
        "Long='" + std::string(80, 'x') + "' " + pairs(33, "K", ""),
        pairs(8, "N", "'Grüße 東'") + pairs(26, "K", ""),
    };
    for (const std::string& o : options) {
        ASSERT_LT(o.size(), 256u) << o;
        for (const char* format : {"json", "csv", "xml"}) {
            HttpRequest request;
            request.url = "/rt.nsf/api/tolvo/views/" + view_ + "?format=" + format;
            request.headers.push_back({"X-Tolvo-Properties", o});
            HttpResponse r = driver_->Run(request);
            ASSERT_EQ(r.status, 200) << format << " " << o << ": " << r.body;
            EXPECT_NE(r.body.find("then left"), std::string::npos) << format << " " << o << ": " << r.body;
        }
        HttpRequest request;
        request.url = "/rt.nsf/api/tolvo/views/" + view_;
        request.headers.push_back({"X-Tolvo-Properties", o});
        cJSON* root = tolvo::test::ParseJSONStrictly(driver_->Run(request).body);
        ASSERT_NE(root, nullptr) << o;
        EXPECT_EQ(cJSON_GetArraySize(root), 3) << o;
        cJSON_Delete(root);
    }
}

// Names, keys and chunk definitions come in a URL percent-encoded (or with
// '+' for a blank) or in a header as UTF-8: each reaches the engine as the
// text it names, accented and CJK text too.
TEST_F(ReadsTest, URLTextsNameWhatTheySay) {
    const std::string subject = "Grüße € 東京 😀";
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("rt.nsf", &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFItemSetText(note, "Subject", TextToLMBCS(subject).c_str(), MAXWORD);
    NSFItemSetText(note, "$KorbaneBatch", TextToLMBCS("Grüße € 東京").c_str(), MAXWORD);
    tolvo::test::RichText rt;
    /* the text definitions below name whole runs: "Zweiter", "Zweiter – Grü" */
    rt.pardef().pabref(1).text("Erster Absatz").para().pabref(1).text("Zweiter").text(" Absatz");
    rt.para().pabref(1).text(TextToLMBCS("Zweiter – Grü")).text(TextToLMBCS("ße € 東京 😀"));
    ASSERT_EQ(rt.appendTo(note, "Body"), NOERROR);
    const std::string memo = UnidText(tolvo::test::SaveNote(note));
    NOTEID viewId = 0;
    VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, VCF1_M_Sort, 20};
    ASSERT_EQ(VadavCreateView(db, TextToLMBCS("Übersicht Grüße|gr").c_str(), "SELECT @All", &column, 1, 0, "",
                              &viewId),
              NOERROR);
    NSFDbClose(db);

    const std::string view = "views/%C3%9Cbersicht%20Gr%C3%BC%C3%9Fe";
    const std::string key = "Gr%C3%BC%C3%9Fe%20%E2%82%AC%20%E6%9D%B1%E4%BA%AC%20%F0%9F%98%80";
    const std::string body = "documents/" + memo + "/rtitems/Body";
    const struct {
        std::string path, header, present, absent;
    } cases[] = {
        {view + "?key=" + key, "", memo, "First"},
        {"views/%C3%9Cbersicht+Gr%C3%BC%C3%9Fe?key=Gr%C3%BC%C3%9Fe+%E2%82%AC+%E6%9D%B1%E4%BA%AC+%F0%9F%98%80", "",
         memo, "First"},
        {view, subject, memo, "First"},
        {body + "?format=html&chunk=Text%20%27Zweiter%27%201", "", "Zweiter", "Absatz"},
        {body + "?format=html&chunk=Text+%27Zweiter+%E2%80%93+Gr%C3%BC%27+1", "", "Zweiter &#8211; Gr&uuml;", "&szlig;"},
        {body + "/chunks/Paragraph%202?format=html", "", "Zweiter", "Erster"},
        {"documents/batch-1?match=Gr%C3%BC%C3%9Fe+%E2%82%AC%20%E6%9D%B1%E4%BA%AC", "", memo, "First"},
        {"documents/batch-1?match=%27Gr%C3%BC%C3%9Fe%20%E2%82%AC+%E6%9D%B1%E4%BA%AC%27", "", memo, "First"},
        {"documents/" + memo + "?items=Form%2CSubject", "", "\"Subject\":\"" + subject + "\"", "Erster"},
        {"documents/" + memo + "?items=Form&additems=%53ubject", "", "\"Subject\":\"" + subject + "\"", "Erster"},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.url = "/rt.nsf/api/tolvo/" + c.path;
        if (!c.header.empty()) request.headers.push_back({"X-Key-Value", c.header});
        HttpResponse r = driver_->Run(request);
        EXPECT_EQ(r.status, 200) << c.path << ": " << r.body;
        const size_t body = r.body.find("<body");  // a page's head names the chunk
        const std::string shown = r.body.substr(body == std::string::npos ? 0 : body);
        EXPECT_NE(shown.find(c.present), std::string::npos) << c.path << ": " << r.body;
        EXPECT_EQ(shown.find(c.absent), std::string::npos) << c.path << ": " << r.body;
    }
    // The page names its chunk in the page's own character set.
    HttpResponse page = Get(body + "?format=html&chunk=Text+%27Zweiter+%E2%80%93+Gr%C3%BC%27+1");
    EXPECT_NE(page.body.find("Rendering of chunk 'Text 'Zweiter &#8211; Gr&uuml;' 1'"), std::string::npos)
        << page.body;
    // A name that finds nothing is named in the refusal as it was asked for.
    HttpResponse r = Get("views/Gr%C3%BC%C3%9Fe%20fehlt");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("Invalid view name 'Grüße fehlt'"), std::string::npos) << r.body;
}

// The request's own export options reach the export: a view's documents as
// an RSS channel, one item each.
TEST_F(ReadsTest, ViewAsRSSChannel) {
    HttpRequest request;
    request.url = "/rt.nsf/api/tolvo/views/" + view_ + "?format=xml";
    request.headers.push_back({"X-Tolvo-Properties", "XMLFormat=RSS"});
    HttpResponse r = driver_->Run(request);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("<rss"), std::string::npos) << r.body;
    size_t items = 0;
    for (size_t at = r.body.find("</item>"); at != std::string::npos; at = r.body.find("</item>", at + 1)) ++items;
    EXPECT_EQ(items, 3u) << r.body;
    if (Have("xmllint")) {
        EXPECT_EQ(Pipe(r.body, "xmllint --noout -"), 0) << r.body;
    }
}

}  // namespace

namespace {

// An item list the export cannot read is the client's fault: 400 with the
// parser's words, nothing exported.
TEST_F(ReadsTest, BadItemListIsRefused) {
    const struct {
        std::string path;
        std::string text;
    } cases[] = {
        {"documents/" + document_ + "?items=Subject+,Body", "Syntax error in item list at position 8"},
        // The text goes out as the route's error page, escaped, in UTF-8.
        {"views/" + view_ + "?items=A=x,B=x", "Identifer &apos;x&apos; may not be used twice in item list."},
        {"views/" + view_ + "?items=A=Gr%C3%BC%C3%9Fe,B=Gr%C3%BC%C3%9Fe&format=json",
         "Identifer &apos;Grüße&apos; may not be used twice in item list."},
        // a column or an element named twice
        {"documents/batch-12?format=csv&items=Subject,Form,Subject", "Identifer &apos;Subject&apos; may not be used"},
        {"views/" + view_ + "?format=xml&items=Subject,Form=Subject",
         "Identifer &apos;Subject&apos; may not be used twice in item list."},
    };
    for (const auto& c : cases) {
        HttpResponse r = Get(c.path);
        EXPECT_EQ(r.status, 400) << c.path << ": " << r.body;
        EXPECT_NE(r.body.find("<p>Error: " + c.text), std::string::npos) << c.path << ": " << r.body;
        EXPECT_EQ(r.body.find("<!DOCTYPE HTML PUBLIC"), 0u) << c.path << ": " << r.body;
        ASSERT_NE(r.Header("Content-type"), nullptr) << c.path;
        EXPECT_EQ(*r.Header("Content-type"), "text/html; charset=UTF-8") << c.path;
        EXPECT_EQ(r.body.find("First"), std::string::npos) << c.path << ": " << r.body;
    }
}

// A view key holding a NUL (%00 would end it and read as no key: the whole
// view) and counts of documents that are no number (read as numbers, "abc"
// added nothing and "-3" skipped everything) are refused, nothing exported.
TEST_F(ReadsTest, UnusableKeysAndCountsAreRefused) {
    const struct {
        const char* query;
        const char* properties;
        const char* text;
    } cases[] = {
        {"?key=%00a", "", "View key may not hold a NUL character (%00)"},
        {"?key=Gr%C3%BC%C3%9Fe%00%E2%82%AC&format=csv", "", "View key may not hold a NUL character (%00)"},
        {"", "MaxToAdd=abc", "MaxToAdd= and SkipInitial= take a whole number of documents"},
        {"", "SkipInitial=-3", "MaxToAdd= and SkipInitial= take a whole number of documents"},
        {"?format=xml", "MaxToAdd=4294967296", "MaxToAdd= and SkipInitial= take a whole number of documents"},
        {"", "MaxToAdd='Grüße € 東京 😀'", "MaxToAdd= and SkipInitial= take a whole number of documents"},
        {"?format=csv", "SkipInitial=1x", "MaxToAdd= and SkipInitial= take a whole number of documents"},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.url = "/rt.nsf/api/tolvo/views/" + view_ + c.query;
        if (*c.properties) request.headers.push_back({"X-Tolvo-Properties", c.properties});
        HttpResponse r = driver_->Run(request);
        EXPECT_EQ(r.status, 400) << c.query << " " << c.properties << ": " << r.body;
        EXPECT_NE(r.body.find(c.text), std::string::npos) << c.query << " " << c.properties << ": " << r.body;
        EXPECT_EQ(r.body.find("then left"), std::string::npos) << c.query << " " << c.properties << ": " << r.body;
    }
    // Whole numbers are taken: the rows they leave.
    const struct {
        const char* properties;
        int rows;
    } counts[] = {{"MaxToAdd=2", 2}, {"SkipInitial=1", 2}, {"MaxToAdd='4294967295' SkipInitial=2", 1}};
    for (const auto& c : counts) {
        HttpRequest request;
        request.url = "/rt.nsf/api/tolvo/views/" + view_;
        request.headers.push_back({"X-Tolvo-Properties", c.properties});
        HttpResponse r = driver_->Run(request);
        ASSERT_EQ(r.status, 200) << c.properties << ": " << r.body;
        cJSON* root = tolvo::test::ParseJSONStrictly(r.body);
        ASSERT_NE(root, nullptr) << c.properties << ": " << r.body;
        EXPECT_EQ(cJSON_GetArraySize(root), c.rows) << c.properties;
        cJSON_Delete(root);
    }
}

// A batch pages as a view does: "&start=" and "&page=" skip documents, and
// counts given as properties are checked the same way (a batch skipped
// nothing and "SkipInitial=-3" was taken).
TEST_F(ReadsTest, BatchesSkipAndCheckCounts) {
    const struct {
        const char* query;
        const char* properties;
        int status;
        int rows;
    } cases[] = {
        {"", "", 200, 2},
        {"?start=1", "", 200, 2},
        {"?start=2", "", 200, 1},
        {"?format=xml&start=3", "", 200, 0},
        {"?pagesize=1&page=2", "", 200, 1},
        {"", "SkipInitial=1", 200, 1},
        {"", "SkipInitial=-3", 400, 0},
        {"?format=csv", "SkipInitial='Grüße € 東京 😀'", 400, 0},
        {"", "SkipInitial=4294967296", 400, 0},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.url = std::string("/rt.nsf/api/tolvo/documents/batch-12") + c.query;
        if (*c.properties) request.headers.push_back({"X-Tolvo-Properties", c.properties});
        HttpResponse r = driver_->Run(request);
        const std::string what = std::string(c.query) + " " + c.properties + ": " + r.body;
        ASSERT_EQ(r.status, c.status) << what;
        if (c.status == 400) {
            EXPECT_NE(r.body.find("MaxToAdd= and SkipInitial= take a whole number of documents, 0 to 4294967295"),
                      std::string::npos)
                << what;
            continue;
        }
        /* the subjects the batch's documents carry, whatever the format */
        int rows = 0;
        for (const char* subject : {"then left", "a]]"})
            if (r.body.find(subject) != std::string::npos) ++rows;
        EXPECT_EQ(rows, c.rows) << what;
    }
}

}  // namespace

namespace {

// Every text a rendering route reads from its query is refused with 400 when
// it holds a NUL (%00), which would end it there: a batch's match value
// would match on its start, an item list or a chunk lose their rest.
TEST_F(ReadsTest, TextOptionsHoldingNulAreRefused) {
    const struct {
        std::string path;
        std::string text;
    } cases[] = {
        {"documents/batch-1?match=%00", "Match value may not hold a NUL character (%00)"},
        {"documents/batch-1?format=csv&match=%27Gr%C3%BC%C3%9Fe%00%E2%82%AC%27", "Match value may not hold"},
        {"documents/batch-1?match=a&items=Subject%00,Body", "Item list may not hold a NUL character (%00)"},
        {"documents/batch-1?additems=Sub%00ject", "Item list may not hold"},
        {"documents/" + document_ + "?items=Form%2CSubject%00", "Item list may not hold"},
        {"documents/" + document_ + "/rtitems/Body?format=html&chunk=Table%001", "Chunk definition may not hold"},
        {"views/" + view_ + "?key=%00a", "View key may not hold a NUL character (%00)"},
        {"documents/batch-12?bychunk=Table%001", "Repeat chunk may not hold a NUL character (%00)"},
        {"views/" + view_ + "?format=csv&bychunk=%00", "Repeat chunk may not hold"},
        // A repeat chunk name no quote of the options can carry.
        {"views/" + view_ + "?format=json&bychunk=Table=1", "Repeat chunk may not hold an equals sign (=)"},
        {"documents/batch-1?format=xml&bychunk=%27%22%7C%7E", "Repeat chunk may not hold every quote character"},
    };
    for (const auto& c : cases) {
        HttpResponse r = Get(c.path);
        EXPECT_EQ(r.status, 400) << c.path << ": " << r.body;
        EXPECT_NE(r.body.find("<p>Error: " + c.text), std::string::npos) << c.path << ": " << r.body;
    }
    // Escapes that are no NUL are taken as before, and so is any text where
    // the route does not read it.
    for (const std::string& path :
         {std::string("documents/batch-1?match=%2500"),
          "views/" + view_ + "?format=json&bychunk=%00" + std::string(30, 'x') + "&byitem=2",
          "documents/" + document_ + "?format=json&bychunk=Table=1", "documents/" + document_ + "?format=json&key=%00",
          "documents/" + document_ + "/rtitems/Body?format=json&chunk=Table%001",
          "views/" + view_ + "?format=json&bychunk=x%27%22%7C+Gr%C3%BC%C3%9Fe"}) {
        HttpResponse r = Get(path);
        EXPECT_EQ(r.status, 200) << path << ": " << r.body.substr(0, 300);
    }
}

}  // namespace

namespace {

// Items naming an object ("Name=Object/Key") through REST: one JSON object
// per object name, read by a parser that refuses a key written twice, and
// one XML element; one member of one object twice is refused.
TEST_F(ReadsTest, ItemObjects) {
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("rt.nsf", &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    for (auto [name, value] : {std::pair{"Form", "Contact"}, {"First", "Ann"}, {"FirstName", "Ann"},
                               {"Company", "Acme"}, {"City", "Oslo"}})
        NSFItemSetText(note, name, value, MAXWORD);
    const double age = 42;
    NSFItemAppend(note, ITEM_SUMMARY, "Age", 3, TYPE_NUMBER, &age, sizeof age);
    const std::string unid = UnidText(tolvo::test::SaveNote(note));
    NSFDbClose(db);

    const struct {
        const char* items;
        const char* expected;  // the members after the document's own, as cJSON prints them
    } cases[] = {
        {"First=Person/First, Age=Person/Age", R"("Person":{"First":"Ann","Age":42})"},
        {"FirstName=Person/Name,Company=Firm/Name", R"("Person":{"Name":"Ann"},"Firm":{"Name":"Acme"})"},
        {"First=Person/First,City,Age=Person/Age", R"("Person":{"First":"Ann","Age":42},"City":"Oslo")"},
    };
    for (const auto& c : cases) {
        HttpResponse r = Get("documents/" + unid + "?items=" + c.items, "application/json");
        ASSERT_EQ(r.status, 200) << c.items << ": " << r.body;
        std::string duplicate;
        cJSON* root = tolvo::test::ParseJSONStrictly(r.body, &duplicate);
        ASSERT_NE(root, nullptr) << c.items << ": " << duplicate << "\n" << r.body;
        // Only the items' members, without the document's "@" ones.
        cJSON* items = cJSON_CreateObject();
        for (cJSON* m = root->child; m; m = m->next)
            if (m->string && m->string[0] != '@') cJSON_AddItemReferenceToObject(items, m->string, m);
        char* printed = cJSON_PrintUnformatted(items);
        EXPECT_EQ(std::string(printed), std::string("{") + c.expected + "}") << c.items << ": " << r.body;
        cJSON_free(printed);
        cJSON_Delete(items);
        cJSON_Delete(root);
    }

    HttpResponse xml = Get("documents/" + unid + "?items=FirstName=Person/Name,Company=Firm/Name", "text/xml");
    ASSERT_EQ(xml.status, 200) << xml.body;
    EXPECT_NE(xml.body.find("<Person><Name>Ann</Name>\n</Person><Firm><Name>Acme</Name>\n</Firm>"),
              std::string::npos)
        << xml.body;

    HttpResponse twice = Get("documents/" + unid + "?items=First=Person/Name,Company=Person/Name");
    EXPECT_EQ(twice.status, 400) << twice.body;
    EXPECT_NE(twice.body.find("<p>Error: Identifer &apos;Person/Name&apos; may not be used twice in item list.</p>"),
              std::string::npos)
        << twice.body;
}

}  // namespace
