// The "rti" class through the real filter at a sample memo's document and
// item routes: properties by value type, the methods' parameters and
// results, the connected item moved for the rest of a request, what is
// saved at the end, and notes named by handle only when the request holds
// them open.
#include "richtext_rpc.h"

#include "base/status.h"
#include "session/config.h"
#include "item/rtitem.h"
#include "jsonrpc/database.h"
#include "jsonrpc/engine.h"
#include "jsonrpc/members.h"
#include "session/caches.h"
#include "session/session.h"

#include <stdio.h>

#include <memory>
#include <string>

using tolvo::test::Codes;
using tolvo::test::TextResult;

namespace {

constexpr const char* kTable = "Sample: A table";
constexpr const char* kFonts = "Sample: Fonts and paragraphs";

// One request; params is a JSON object text or "" for none.
std::string Req(const std::string& method, const std::string& params = "", const std::string& id = "1") {
    std::string out = R"({"jsonrpc":"2.0","method":")" + method + "\"";
    if (!params.empty()) out += ",\"params\":" + params;
    if (!id.empty()) out += ",\"id\":" + id;
    return out + "}";
}
std::string Batch(std::initializer_list<std::string> requests) {
    std::string out = "[";
    for (const std::string& r : requests) out += (out.size() > 1 ? "," : "") + r;
    return out + "]";
}

class RTItemRpc : public tolvo::test::RichTextRpcTest {};

TEST_F(RTItemRpc, PropertiesAndMethodsAnswerByKind) {
    const struct {
        std::string body;
        std::string expected;
    } cases[] = {
        {Req("rti.getFieldName"), R"(="Body")"},
        {Req("rtf.GETfieldname"), R"(="Body")"},
        // read-only rows, rows without handlers and methods without one
        {Req("rti.setFieldName", R"({"FieldName":"X"})"), "-32600"},
        {Req("rti.getFontColors"), "-32600"},
        {Req("rti.getEverything"), "-32600"},
        {Req("rti.setNonStandardFonts", R"({"NonStandardFonts":"x"})"), "-32600"},
        {Req("rti.copy"), "-32600"},
        {Req("rti.Export"), "-32600"},
        {Req("rti.ExportToHTML"), "-32600"},
        {Req("rti.GetAsText"), "-32600"},
        {Req("rti.noSuchMethod"), "-32601"},
        // defaults and round trips by value type
        {Req("rti.getHighlightFont"), R"(="RED +BOLD")"},
        {Req("rti.getDefaultTableWidth"), "=6"},
        {Batch({Req("rti.setDefaultTableWidth", R"({"DefaultTableWidth":7.5})"), Req("rti.getDefaultTableWidth", "", "2")}),
         "[=null =7.5]"},
        {Batch({Req("rti.setAutoSave", R"({"AutoSave":true})"), Req("rti.getAutoSave", "", "2"),
                Req("rti.setAutoSave", "{}", "3"), Req("rti.getAutoSave", "", "4")}),
         "[=null =true =null =false]"},
        {Batch({Req("rti.setClientPreference", R"({"ClientPreference":"WEB"})"),
                Req("rti.getClientPreference", "", "2"),
                Req("rti.setClientPreference", R"({"ClientPreference":"print"})", "3"),
                Req("rti.getClientPreference", "", "4")}),
         R"([=null ="Web" =null ="Vadav"])"},
        {Req("rti.getIsConnected"), "=true"},
        {Req("rti.getContainerType"), "=0"},
        // a text setter needs its member
        {Batch({Req("rti.setHighlightFont", "{}"), Req("rti.getHighlightFont", "", "2")}), "[-32602 -32021]"},
        // methods' parameters
        {Req("rti.connect", R"({"server":"","filePath":"richtext.nsf","fieldname":"Body"})"), "-32602"},
        {Req("rti.getJSON"), "-32602"},
        // an item list the export refuses: its REST error text stays out of the envelope
        {Batch({Req("rti.getJSON", R"({"itemList":"J'EF*"})"), Req("rti.getFieldName", "", "2")}), R"([="" ="Body"])"},
        // scripts are not run: refused, never an empty success
        {Req("rti.jsonscript", R"({"script":"x"})"), "-32603"},
        {Req("rti.jsonscript", "{}"), "-32602"},
        {Req("rti.appendFieldsWithJSON", R"({"script":"[]"})"), "-32602"},
        {Req("rti.appendFieldsWithJSON"), "-32602"},
        {Req("rti.unstoreForm"), "-32602"},
        {Req("rti.suggestOutputFormat", R"({"goal":"mail","properties":""})"), "=null"},
        {Req("rti.suggestOutputFormat", R"({"goal":"mail"})"), "-32602"},
        {Req("rti.defineFont", R"({"font_Name":"Georgia"})"), "=null"},
        {Req("rti.setHeader", R"({"font":"Arial"})"), "-32602"},
        {Req("rti.linkMatching", R"({"server":"","filePath":"richtext.nsf","fieldname":"Subject"})"), "-32602"},
        {Req("rti.connectFormBody", R"({"server":"","filePath":"richtext.nsf"})"), "-32602"},
        {Req("rti.updateWithJSON", R"({"sourceType":"INLINE"})"), "-32602"},
        {Req("rti.commit"), "=null"},
        {Req("rti.clearStyleMappings"), "=null"},
        // a notification gets no answer, a setter's included
        {Req("rti.setHighlightFont", R"({"HighlightFont":"RED"})", ""), ""},
        {Req("rti.getFieldName", "", ""), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Call(kTable, c.body), c.expected) << c.body;
}

TEST_F(RTItemRpc, HandleIsUnsignedAndNoteIdFollowsConnect) {
    tolvo::host::HttpResponse r = Post(kTable, Req("rti.getHandle"));
    cJSON* root = tolvo::test::ParseJSONStrictly(r.body);
    ASSERT_NE(root, nullptr) << r.body;
    const cJSON* handle = cJSON_GetObjectItemCaseSensitive(root, "result");
    ASSERT_TRUE(cJSON_IsNumber(handle)) << r.body;
    EXPECT_GT(handle->valuedouble, 0);
    EXPECT_EQ(r.body.find('-'), std::string::npos) << r.body;
    cJSON_Delete(root);

    char own[16], other[16];
    snprintf(own, sizeof own, "%X", (unsigned)note_ids_.at(kTable));
    snprintf(other, sizeof other, "%X", (unsigned)note_ids_.at(kFonts));
    EXPECT_EQ(Call(kTable, Req("rti.getNoteID")), std::string("=\"") + own + "\"");
    // Connected elsewhere, every later rti call of the request works there.
    const std::string connect = Req(
        "rti.connect", R"({"server":"","filePath":"richtext.nsf","idStr":")" + memos_.at(kFonts) +
                           R"(","fieldname":"Subject","createFlag":false})");
    EXPECT_EQ(Call(kTable, Batch({connect, Req("rti.getFieldName", "", "2"), Req("rti.getNoteID", "", "3")})),
              std::string("[=null =\"Subject\" =\"") + other + "\"]");
    // Refused, the request goes on with what it had.
    EXPECT_EQ(Call(kTable, Batch({Req("rti.connect", R"({"server":"","filePath":"richtext.nsf","fieldname":"X"})"),
                                  Req("rti.getNoteID", "", "2")})),
              "[-32602 -32021]");
    EXPECT_EQ(Call(kTable, Req("rti.getNoteID")), std::string("=\"") + own + "\"");
}

// A database the request's user may not read is not opened for a connect:
// the call is refused (an error object), nothing of it is read.
TEST_F(RTItemRpc, ConnectOpensAsTheRequestsUser) {
    ASSERT_EQ(VadavDbCreate("closed.nsf", "Closed", nullptr, ACL_LEVEL_NOACCESS), NOERROR);
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("closed.nsf", &db), NOERROR);
    ASSERT_EQ(VadavAclSetEntry(db, ACL_ANONYMOUS_ENTRY, ACL_LEVEL_NOACCESS, 0, nullptr), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFItemSetText(note, "Secret", "hidden words", MAXWORD);
    const std::string unid = tolvo::test::UnidText(tolvo::test::SaveNote(note));
    NSFDbClose(db);

    const std::string body = Batch(
        {Req("rti.connect", R"({"server":"","filePath":"closed.nsf","idStr":")" + unid +
                                R"(","fieldname":"Secret","createFlag":true})"),
         Req("rti.getIsConnected", "", "2"), Req("rti.getJSON", R"({"itemList":"*"})", "3")});
    const std::string answer = Post(kTable, body).body;
    EXPECT_EQ(Codes(answer), R"([-32603 -32021 -32021])") << answer;
    EXPECT_EQ(answer.find("hidden"), std::string::npos);
}

TEST_F(RTItemRpc, GetJSONOfTheItemOrOfEveryItem) {
    auto items = [&](const std::string& list) {
        const std::string text = TextResult(Post(kTable, Req("rti.getJSON", R"({"itemList":")" + list + "\"}")).body);
        cJSON* root = tolvo::test::ParseJSONStrictly(text);
        EXPECT_NE(root, nullptr) << text;
        std::string out = text.find("\"Subject\"") != std::string::npos ? "Subject " : "";
        out += text.find("\"Body\"") != std::string::npos ? "Body" : "";
        EXPECT_TRUE(root && tolvo::test::DuplicateJSONKey(root).empty()) << text;
        cJSON_Delete(root);
        return out;
    };
    EXPECT_EQ(items(""), "Body");
    EXPECT_EQ(items("*"), "Subject Body");
}

// "@error" holds the text from where the reading stopped, or says that the
// text ended too soon: never an empty text (a bad member name stopped one
// past it, at the end).
TEST_F(RTItemRpc, AppendFieldsWithBadJSONAnswersTheParsersError) {
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {R"({x)", "x"},
        {R"([{\"a\": )", "The JSON text ends before its value is complete; nothing was written"},
        {R"({)", "The JSON text ends before its value is complete; nothing was written"},
        {R"([1,])", "]"},
        {R"({\"Grüße € 東京 😀\" 1})", "1}"},
        {R"([01])", "1]"},
    };
    for (const auto& c : cases) {
        const std::string params = std::string(R"({"script":")") + c.script + R"(","properties":""})";
        const std::string text = TextResult(Post(kTable, Req("rti.appendFieldsWithJSON", params)).body);
        cJSON* root = tolvo::test::ParseJSONStrictly(text);
        ASSERT_NE(root, nullptr) << c.script << ": " << text;
        const cJSON* parser = cJSON_GetObjectItemCaseSensitive(root, "@parser");
        const cJSON* error = cJSON_GetObjectItemCaseSensitive(parser, "@error");
        ASSERT_TRUE(cJSON_IsString(error)) << c.script << ": " << text;
        EXPECT_STREQ(error->valuestring, c.error) << c.script << ": " << text;
        cJSON_Delete(root);
    }
}

// The note updated from JSON, except when the package it names lies outside
// the folders files are read from: that update is refused.
TEST_F(RTItemRpc, UpdateWithJSONUnlessThePackageIsRefused) {
    auto subject = [&] {
        char text[64] = "";
        Reload(kTable, [&](NOTEHANDLE note) { NSFItemGetText(note, "Subject", text, sizeof text); });
        return std::string(text);
    };
    const std::string source = R"("sourceType":"INLINE","source":"{\"Subject\":\"Changed\"}")";
    for (const char* package : {"/etc/p.zip", "../import/p.zip"}) {
        EXPECT_EQ(Call(kTable, Req("rti.updateWithJSON", "{" + source + R"(,"properties":"Package=)" + package + "\"}")),
                  "-32603");
        EXPECT_EQ(subject(), kTable) << package;
    }
    EXPECT_EQ(Call(kTable, Req("rti.updateWithJSON", "{" + source + "}")), "=null");
    EXPECT_EQ(subject(), "Changed");
}

// "$WindowTitle" holds the formula compiled; an empty text removes it. What a
// request changes is saved at its end, unless "&save=no", when only rti.save
// saves (at once).
TEST_F(RTItemRpc, WindowTitleStoredAndSavedThroughTheRoute) {
    auto title = [&] {
        std::string out = "(none)";
        Reload(kTable, [&](NOTEHANDLE note) {
            WORD type = 0;
            if (NSFItemInfo(note, "$WindowTitle", 12, nullptr, &type, nullptr, nullptr) == NOERROR)
                out = type == TYPE_FORMULA ? "formula" : "other";
        });
        return out;
    };
    ASSERT_EQ(title(), "(none)");
    const std::string set = Req("rti.setWindowTitle", R"({"WindowTitle":"Subject + \" (memo)\""})");
    for (const std::string& level : {std::string(), std::string("Body")}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(Codes(Post(kTable, set, level, "?save=no").body), "=null");
        EXPECT_EQ(title(), "(none)");
        EXPECT_EQ(Codes(Post(kTable, Batch({set, Req("rti.save", "", "2")}), level, "?save=no").body),
                  "[=null =null]");
        EXPECT_EQ(title(), "formula");
        EXPECT_EQ(Codes(Post(kTable, Req("rti.setWindowTitle", R"({"WindowTitle":""})"), level).body), "=null");
        EXPECT_EQ(title(), "(none)");
        EXPECT_EQ(Codes(Post(kTable, set, level).body), "=null");
        EXPECT_EQ(title(), "formula");
        const std::string text = TextResult(Post(kTable, Req("rti.getWindowTitle"), level).body);
        EXPECT_NE(text.find("Subject"), std::string::npos) << text;
        EXPECT_NE(text.find("(memo)"), std::string::npos) << text;
        EXPECT_EQ(Codes(Post(kTable, Req("rti.setWindowTitle", R"({"WindowTitle":""})"), level).body), "=null");
        // A formula that does not compile is refused and stores nothing.
        for (const char* bad : {R"({"WindowTitle":"@If("})", R"({"WindowTitle":"Subject + \""})"}) {
            EXPECT_EQ(Codes(Post(kTable, Req("rti.setWindowTitle", bad), level).body), "-32602") << bad;
            EXPECT_EQ(title(), "(none)") << bad;
        }
    }
}

// In process: a handle is taken only for a note this request holds open.
class RTItemHandles : public ::testing::Test {
protected:
    void SetUp() override {
        tolvo::test::MakeDatabase("plans.nsf", "Plans");
        {
            tolvo::test::ConfigWriter config;
            UNID server = config.Server("*");
            config.Database(server, {{"DBPath", "plans.nsf"}, {"TolvoEnabled", "REST,RPC"}});
        }
        session_ = std::make_unique<LSXLsiSession>();
        ASSERT_EQ(LoadKorbaneConfiguration(session_.get(), "korbane.nsf"), NOERROR);
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("plans.nsf", &db), NOERROR);
        for (UNID* unid : {&first_, &second_}) {
            NOTEHANDLE note = NULLHANDLE;
            ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
            NSFItemSetText(note, "Subject", "plan", MAXWORD);
            *unid = tolvo::test::SaveNote(note);
        }
        NSFDbClose(db);
    }
    std::string Run(OrvekDatabase* db, const std::string& request) {
        ParseAndExecuteJSONRPC(session_.get(), db, kRpcDocument, request.c_str(), nullptr, 0, 0);
        std::string out(session_->LengthOfCachedStuff(CACHE_KORBANE_RESULT), '\0');
        if (!out.empty()) session_->CopyFromCachedStuff((DWORD)out.size(), CACHE_KORBANE_RESULT, out.data());
        session_->CleanUpCachedStuff(CACHE_KORBANE_RESULT);
        return out;
    }

    tolvo::test::TempDataDir data_;
    std::unique_ptr<LSXLsiSession> session_;
    UNID first_{}, second_{};
};

TEST_F(RTItemHandles, CopyBackendOnlyIntoAHeldNote) {
    OrvekDatabase db(session_.get(), nullptr, "plans.nsf");
    ASSERT_EQ(db.error_code, 0);
    ASSERT_EQ(db.OpenNote(&first_), 0);
    const NOTEHANDLE held = db.current_document->note_handle;
    auto copy = [&](DWORD handle, const char* field) {
        return Req("rti.copyBackend", "{\"handle\":" + std::to_string(handle) + ",\"fieldname\":\"" + field + "\"}");
    };
    // Another open note of the process, and numbers that name nothing.
    DBHANDLE other = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("plans.nsf", &other), NOERROR);
    NOTEHANDLE foreign = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpenByUNID(other, &second_, 0, &foreign), NOERROR);
    for (DWORD handle : {(DWORD)0, (DWORD)foreign, held + 1000, 0xFFFFFFFFu}) {
        SCOPED_TRACE(handle);
        // Refused as a bad argument that says which note may be named, not
        // answered as copied.
        const std::string answer = Run(&db, copy(handle, "Copied"));
        EXPECT_EQ(Codes(answer), "-32602");
        EXPECT_NE(answer.find("copyBackend: A bad or missing argument, or the object to work on is not available: "
                              "the handle names no note of this request (only the document's own note)"),
                  std::string::npos)
            << answer;
        EXPECT_EQ(db.current_document->item->last_status, kInvalidHandle);
    }
    EXPECT_FALSE(NSFItemIsPresent(foreign, "Copied", 6));
    NSFNoteClose(foreign);
    NSFDbClose(other);
    EXPECT_EQ(Codes(Run(&db, copy(held, "Copied"))), "=null");
    EXPECT_TRUE(NSFItemIsPresent(held, "Copied", 6));
    // A rendering into a note that is not held, or through a form the database
    // does not have, is refused, not answered as rendered.
    const std::string render = R"(rti.renderNoteBackend)";
    EXPECT_EQ(Codes(Run(&db, Req(render, "{\"handle\":7}"))), "-32602");
    EXPECT_EQ(db.current_document->item->last_status, kInvalidHandle);
    EXPECT_EQ(Codes(Run(&db, Req(render, "{}"))), "-32602");
    EXPECT_EQ(Codes(Run(&db, Req(render, "{\"handle\":" + std::to_string(held) +
                                             R"(,"formNameOverride":"Grüße € 東京 😀"})"))),
              "-32602");
    EXPECT_EQ(db.current_document->item->last_status, kNotFound);
}

// True for any status of the operation, false for 0: here the last item it
// deletes is missing, unless the note gets its "Form" at the end.
TEST_F(RTItemHandles, UnstoreFormAnswersWhetherAStatusCameBack) {
    OrvekDatabase db(session_.get(), nullptr, "plans.nsf");
    ASSERT_EQ(db.OpenNote(&first_), 0);
    EXPECT_EQ(Codes(Run(&db, Req("rti.unstoreForm", R"({"properties":""})"))), "=true");
    EXPECT_EQ(Codes(Run(&db, Req("rti.unstoreForm", R"({"properties":"Form='Plan'"})"))), "=false");
    char form[16] = "";
    NSFItemGetText(db.current_document->note_handle, "Form", form, sizeof form);
    EXPECT_STREQ(form, "Plan");
}

// The note's JSON is written once as UTF-8: accented text comes back as it
// was stored, and so does the text stored under the request's id.
TEST_F(RTItemHandles, GetJSONKeepsAccents) {
    const std::string accented = "Caf\xC3\xA9 \xE2\x82\xAC";
    {
        DBHANDLE h = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("plans.nsf", &h), NOERROR);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpenByUNID(h, &first_, 0, &note), NOERROR);
        char lmbcs[64];
        const WORD n = OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, accented.data(), (WORD)accented.size(), lmbcs,
                                   sizeof lmbcs);
        NSFItemSetText(note, "Subject", lmbcs, n);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
        NSFDbClose(h);
    }
    OrvekDatabase db(session_.get(), nullptr, "plans.nsf");
    ASSERT_EQ(db.OpenNote(&first_), 0);
    ParseAndExecuteJSONRPC(session_.get(), &db, kRpcDocument, Req("rti.getJSON", R"({"itemList":"*"})", "\"kept\"").c_str(),
                           nullptr, 0, 1);
    std::string answer(session_->LengthOfCachedStuff(CACHE_KORBANE_RESULT), '\0');
    session_->CopyFromCachedStuff((DWORD)answer.size(), CACHE_KORBANE_RESULT, answer.data());
    session_->CleanUpCachedStuff(CACHE_KORBANE_RESULT);
    const std::string text = TextResult(answer);
    cJSON* root = tolvo::test::ParseJSONStrictly(text);
    ASSERT_NE(root, nullptr) << text;
    const cJSON* documents = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "korbane-results"), "documents");
    const cJSON* subject = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(documents, 0), "Subject");
    EXPECT_TRUE(cJSON_IsString(subject) && subject->valuestring == accented) << text;
    cJSON_Delete(root);
    char stored[512] = "", utf8[512] = "";
    const WORD n = NSFItemGetText(db.current_document->note_handle, "kept", stored, sizeof stored);
    OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, stored, n, utf8, sizeof utf8);
    EXPECT_NE(std::string(utf8).find(accented), std::string::npos) << utf8;
}

}  // namespace

namespace {

// A note larger than one export block comes back as one whole JSON document.
TEST_F(RTItemHandles, GetJSONOfALargeNoteIsWhole) {
    const std::string portion = "Grüße € 東京 " + std::string(25000, 'x');
    {
        DBHANDLE h = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("plans.nsf", &h), NOERROR);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpenByUNID(h, &first_, 0, &note), NOERROR);
        std::string lmbcs(portion.size() * 2, '\0');
        const WORD n = OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, portion.data(), (WORD)portion.size(), lmbcs.data(),
                                   (WORD)lmbcs.size());
        for (const char* name : {"Teil1", "Teil2", "Teil3"}) NSFItemSetText(note, name, lmbcs.data(), n);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
        NSFDbClose(h);
    }
    OrvekDatabase db(session_.get(), nullptr, "plans.nsf");
    ASSERT_EQ(db.OpenNote(&first_), 0);
    ParseAndExecuteJSONRPC(session_.get(), &db, kRpcDocument, Req("rti.getJSON", R"({"itemList":"*"})", "1").c_str(),
                           nullptr, 0, 0);
    std::string answer(session_->LengthOfCachedStuff(CACHE_KORBANE_RESULT), '\0');
    session_->CopyFromCachedStuff((DWORD)answer.size(), CACHE_KORBANE_RESULT, answer.data());
    session_->CleanUpCachedStuff(CACHE_KORBANE_RESULT);
    const std::string text = TextResult(answer);
    ASSERT_GT(text.size(), 65405u);
    cJSON* root = tolvo::test::ParseJSONStrictly(text);
    ASSERT_NE(root, nullptr) << text.substr(text.size() - 200);
    const cJSON* document = cJSON_GetArrayItem(
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "korbane-results"), "documents"), 0);
    for (const char* name : {"Teil1", "Teil2", "Teil3"}) {
        const cJSON* value = cJSON_GetObjectItemCaseSensitive(document, name);
        EXPECT_TRUE(cJSON_IsString(value) && value->valuestring == portion) << name;
    }
    cJSON_Delete(root);
}

}  // namespace
