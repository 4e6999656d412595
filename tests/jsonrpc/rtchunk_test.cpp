// The rich-text chunk class of JSON-RPC ("rtc") through the real filter and
// the in-process host, at the document and item rpc routes of the rich-text
// samples: the request's sub-chunk, properties read and written, navigation,
// value and structure methods, matching, and what the route saves. Every
// answer is read with a strict parser.
#include "fixture_richtext.h"
#include "host_setup.h"
#include "richtext_rpc.h"

#include "chunk/chunk.h"
#include "session/config.h"
#include "item/rtitem.h"
#include "jsonrpc/database.h"
#include "jsonrpc/members.h"
#include "jsonrpc/results.h"
#include "jsonrpc/rtchunk.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/session.h"

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/search.h>
#include <vadav/note.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using tolvo::host::HttpRequest;
using tolvo::host::HttpResponse;
using tolvo::test::ConfigWriter;
using tolvo::test::ParseJSONStrictly;

namespace {

// These subjects are also the keys of memos_, which holds each memo's UNID as text. DocUrl,
// ItemUrl and GettersAnswerTheStoredValue look them up with at(), so a subject must match its key
// to the letter.
const char kTables[] = "Sample: tables and forms";
const char kOneTable[] = "Sample: A table";
const char kLinks[] = "Sample: Links";

// Requests go down from Answer through Answers to PostTo, each layer reducing the reply further.
// Bytes and Text don't use the routes at all: they read the Body through Reload, so a test can
// hold what a request answered against what was really stored.
class RtChunkRpcTest : public tolvo::test::RichTextRpcTest {
protected:
    // This route names no item, so it serves the document as a whole, while ItemUrl names Body in
    // its path. Without "?save=no" added by the caller, a change made through either URL is
    // stored.
    std::string DocUrl(const char* subject) {
        return "/richtext.nsf/api/tolvo/documents/" + memos_.at(subject) + "/rpc";
    }
    std::string ItemUrl(const char* subject) {
        return "/richtext.nsf/api/tolvo/documents/" + memos_.at(subject) + "/rtitems/Body/rpc";
    }

    // Returns the reply untouched, for tests that need the status or the bare body; Answers looks
    // at the body alone.
    HttpResponse PostTo(const std::string& url, const std::string& body) {
        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.body = body;
        request.headers.push_back({"Content-Type", "application/json"});
        return driver_->Run(request);
    }

    // The answers of a request or batch, in order: a result's JSON text, or
    // an error as "E" and its code; "(unparsed)" when the body is no JSON.
    std::vector<std::string> Answers(const std::string& url, const std::string& body) {
        const HttpResponse r = PostTo(url, body);
        cJSON* root = ParseJSONStrictly(r.body);
        // The reason comes back as a single entry, so a comparison with the expected answers fails
        // and shows the body that could not be read.
        if (!root) return {"(unparsed) " + r.body};
        std::vector<std::string> out;
        const bool batch = cJSON_IsArray(root);
        // One loop serves both shapes: an array is walked through its children, while a lone
        // object is visited once, because the step then yields nullptr.
        for (const cJSON* o = batch ? root->child : root; o; o = batch ? o->next : nullptr) {
            const cJSON* error = cJSON_GetObjectItemCaseSensitive(o, "error");
            const cJSON* result = cJSON_GetObjectItemCaseSensitive(o, "result");
            // The error is looked for first, so a reply carrying both members would count as an
            // error.
            if (error) {
                out.push_back("E" + std::to_string(cJSON_GetObjectItemCaseSensitive(error, "code")->valueint));
            } else if (result) {
                // Printing keeps the JSON type visible: a string comes out with its quotes, so
                // "true" in quotes and a bare true stay different answers. The printed buffer
                // belongs to the caller and has to go back through cJSON_free.
                char* text = cJSON_PrintUnformatted(result);
                out.push_back(text);
                cJSON_free(text);
            } else {
                out.push_back("(neither)");
            }
        }
        cJSON_Delete(root);
        return out;
    }
    // One request's answer.
    std::string Answer(const std::string& url, const std::string& method, const std::string& params = "",
                       const std::string& subdef = "") {
        // The pieces are pasted in as they are. Params must already be valid JSON, and a subdef
        // must need no escaping. Empty params leave the member out altogether, which is a
        // different request from "{}"; an empty subdef can't be sent from here, so the test that
        // needs one writes its own batch.
        std::string body = R"({"jsonrpc":"2.0","method":")" + method + R"(","id":1)";
        if (!params.empty()) body += R"(,"params":)" + params;
        if (!subdef.empty()) body += R"(,"subdef":")" + subdef + "\"";
        body += "}";
        const std::vector<std::string> all = Answers(url, body);
        // A reply with more or fewer answers than one becomes a text that equals no expected
        // answer and names the count.
        return all.size() == 1 ? all[0] : "(answers: " + std::to_string(all.size()) + ")";
    }
    // The stored Body's values, every item of that name in turn.
    std::string Bytes(const char* subject) {
        std::string bytes;
        // A Body may be stored as several items of the same name, so the values are joined in the
        // order NSFItemInfoNext finds them. The loop stops at the first status other than NOERROR,
        // and a memo without a Body gives an empty string.
        Reload(subject, [&bytes](NOTEHANDLE note) {
            BLOCKID item{}, value{};
            DWORD length = 0;
            for (STATUS st = NSFItemInfo(note, "Body", 4, &item, nullptr, &value, &length); st == NOERROR;
                 st = NSFItemInfoNext(note, item, "Body", 4, &item, nullptr, &value, &length)) {
                // The value's address holds only while the block is locked, so the bytes are
                // copied before OSUnlockBlock.
                bytes.append(static_cast<const char*>(OSLockBlock(value)), length);
                OSUnlockBlock(value);
            }
        });
        return bytes;
    }
    // The text of the stored Body.
    std::string Text(const char* subject) {
        // 65535 is the largest length a WORD can pass to NSFItemConvertToText. The string is then
        // cut to the length the call returns, so no NUL padding is left to confuse find().
        std::string text(65535, '\0');
        Reload(subject, [&text](NOTEHANDLE note) {
            text.resize(NSFItemConvertToText(note, "Body", text.data(), WORD(text.size()), ','));
        });
        return text;
    }
};

TEST_F(RtChunkRpcTest, SubdefIsForOneRequestOnly) {
    const std::string url = DocUrl(kTables) + "?save=no";
    const std::string whole = Answer(url, "rtc.getDefinition");
    // A result that is a string starts with a quote, an error with "E". Without this check the
    // later comparisons with whole could be met by the same error given three times.
    ASSERT_EQ(whole.front(), '"');

    // Requests 6 and 7 show a setting made on a sub-chunk vanishing with it, so 7 still reads
    // false. Request 8 sets the document's own chunk and 9 sees it. Request 10 carries empty
    // params, which sets the flag back to false for 11. A target that isn't there, as in 4, exists
    // as false and is no error.
    const std::vector<std::string> batch = Answers(url, R"([
        {"jsonrpc":"2.0","method":"rtc.getExists","id":1,"subdef":"Table 1"},
        {"jsonrpc":"2.0","method":"rtc.getTargetType","id":2,"subdef":"Table 1"},
        {"jsonrpc":"2.0","method":"rtc.getDefinition","id":3},
        {"jsonrpc":"2.0","method":"rtc.getExists","id":4,"subdef":"Table 9"},
        {"jsonrpc":"2.0","method":"rtc.getDefinition","id":5,"subdef":""},
        {"jsonrpc":"2.0","method":"rtc.setCaseSensitive","params":{"CaseSensitive":true},"id":6,"subdef":"Table 1"},
        {"jsonrpc":"2.0","method":"rtc.getCaseSensitive","id":7},
        {"jsonrpc":"2.0","method":"rtc.setCaseSensitive","params":{"CaseSensitive":true},"id":8},
        {"jsonrpc":"2.0","method":"rtc.getCaseSensitive","id":9},
        {"jsonrpc":"2.0","method":"rtc.setCaseSensitive","params":{},"id":10},
        {"jsonrpc":"2.0","method":"rtc.getCaseSensitive","id":11}
    ])");
    // Entries 3 and 5 are both the whole definition: a missing subdef and an empty one address the
    // same chunk.
    const std::vector<std::string> expected = {"true",  "\"Table\"", whole, "false", whole, "null",
                                               "false", "null",       "true", "null",  "false"};
    EXPECT_EQ(batch, expected);

    // A sub-definition that does not parse runs no handler.
    const std::string bytes = Bytes(kTables);
    // Proves there is text that setText would have replaced. The next request goes to the saving
    // route, so equal bytes afterwards mean that the handler did not run.
    ASSERT_NE(Text(kTables).find("Quarter totals"), std::string::npos);
    EXPECT_EQ(Answer(DocUrl(kTables), "rtc.setText", R"({"Text":"gone"})", "Nonsense 3"), "E-32600");
    EXPECT_EQ(Bytes(kTables), bytes);
}

TEST_F(RtChunkRpcTest, MembersWithoutHandlersAndShapes) {
    const std::string url = DocUrl(kTables);
    // The codes tell the cases apart: -32600 for a member the class has but does not serve this
    // way, -32601 for a name it does not have, -32602 for params that are missing or lack what the
    // handler needs.
    const struct {
        const char* method;
        const char* params;
        const char* answer;
    } cases[] = {
        {"rtc.setDefinition", R"({"Definition":"Table 1"})", "E-32600"},
        {"rtc.getRTItem", "", "E-32600"},
        {"rtc.setTextLen", R"({"TextLen":3})", "E-32600"},
        {"rtc.GenerateXML", "{}", "E-32600"},
        {"rtc.AppendHTML", "{}", "E-32600"},
        {"rtc.DefineChunk", "{}", "E-32600"},
        {"rtc.noSuchMember", "{}", "E-32601"},
        {"rtc.zoomOut", "", "null"},
        {"rtc.setText", "{}", "E-32602"},
        {"rtc.setText", "", "E-32602"},
        {"rtc.setHotSpotBorder", "", "null"},
        {"rtc.setPointSize", R"({"PointSize":12})", "null"},
        {"rtc.getFileCreated", "", "\"\""},
    };
    const std::string bytes = Bytes(kTables);
    for (const auto& c : cases) EXPECT_EQ(Answer(url, c.method, c.params), c.answer) << c.method;
    // The URL has no "?save=no", so each of these requests could have stored something. That
    // covers the ones answered null too, such as setPointSize.
    EXPECT_EQ(Bytes(kTables), bytes);

    // A notification whose handler writes nothing gets no answer at all.
    const HttpResponse r = PostTo(url + "?save=no", R"({"jsonrpc":"2.0","method":"rtc.zoomOut"})");
    // The request has no id, so nobody waits for a result: the reply is a bare 204 with no body,
    // not an empty JSON value.
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");
}

// Every getter once, each answer of the type its member row says.
TEST_F(RtChunkRpcTest, EveryGetterAnswersItsType) {
    // The member table drives the test, so the requests and the types expected of their answers
    // come from the same rows.
    const rpc_member_tables* tables = JSONRPCTablesOf(kRpcChunk);
    ASSERT_NE(tables, nullptr);
    std::string batch = "[";
    std::vector<const gproperty_info*> rows;
    for (size_t i = 0; i < tables->property_count; ++i) {
        const gproperty_info& row = tables->properties[i];
        if (!row.name || row.id == 2336) continue;  // the unnamed row; the object-valued RTItem
        if (!rows.empty()) batch += ",";
        // The id is taken before the row is pushed, so the row at index n gets id n + 1: the first
        // is 1. The loop over the answers checks the same sum.
        batch += R"({"jsonrpc":"2.0","method":"rtc.get)" + std::string(row.name) + R"(","id":)" +
                 std::to_string(rows.size() + 1) + "}";
        rows.push_back(&row);
    }
    batch += "]";
    // Pins the number of rows left after the two exclusions. It keeps a shrunken table from
    // passing with fewer checks, and it has to be changed whenever a readable property is added or
    // removed.
    ASSERT_EQ(rows.size(), 94u);
    const HttpResponse r = PostTo(DocUrl(kOneTable) + "?save=no", batch);
    cJSON* root = ParseJSONStrictly(r.body);
    ASSERT_TRUE(cJSON_IsArray(root)) << r.body.substr(0, 300);
    // The loop below picks its row by the answer's position, so a longer reply would read past the
    // end of rows. This has to stop the test, not just record a failure.
    ASSERT_EQ((size_t)cJSON_GetArraySize(root), rows.size());
    size_t n = 0;
    for (const cJSON* o = root->child; o; o = o->next, ++n) {
        const gproperty_info& row = *rows[n];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(o, "id")->valueint, (int)n + 1);
        const cJSON* result = cJSON_GetObjectItemCaseSensitive(o, "result");
        ASSERT_NE(result, nullptr);
        // These five are SHORT rows that hold numbers; the other SHORT rows are flags and must be
        // answered as true or false. A new numeric SHORT property has to be added here.
        const bool word = row.id == 2307 || row.id == 2308 || row.id == 2328 || row.id == 2602 || row.id == 2603;
        switch (row.type) {
            case RPC_TYPE_TEXT:
            case RPC_TYPE_VARIANT:
                EXPECT_TRUE(cJSON_IsString(result));
                break;
            case RPC_TYPE_SHORT:
                EXPECT_TRUE(word ? cJSON_IsNumber(result) : cJSON_IsBool(result));
                break;
            default:
                EXPECT_TRUE(cJSON_IsNumber(result));
                if (row.type == RPC_TYPE_LONG) {
                    // valuedouble is compared because cJSON clamps valueint at the int limits,
                    // while a 32-bit unsigned value can lie above 2147483647.
                    EXPECT_GE(result->valuedouble, 0);  // unsigned
                }
                break;
        }
    }
    cJSON_Delete(root);
    EXPECT_NE(Answer(DocUrl(kOneTable) + "?save=no", "rtc.getText"), "\"\"");
}

// Each getter that reads a chunk's stored value answers it, at samples of
// each kind: a document link, a web link, a button, a pop-up hotspot (its
// text beyond ASCII) and the chunk's event return strings.
TEST_F(RtChunkRpcTest, GettersAnswerTheStoredValue) {
    const std::string text = "Grüße € 東京 😀";
    const char kPopup[] = "Sample: A long memo";
    std::string replica, view;
    {
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
        DBREPLICAINFO info{};
        ASSERT_EQ(NSFDbReplicaInfoGet(db, &info), NOERROR);
        char hex[17];
        // The high half, Innards[1], is printed first and both halves are padded to eight digits:
        // 0x1A and 0x2B give "0000001A0000002B". That is 16 characters, and hex has room for them
        // and the terminator.
        snprintf(hex, sizeof hex, "%08X%08X", (unsigned)info.ID.Innards[1], (unsigned)info.ID.Innards[0]);
        replica = hex;
        NOTEID id = 0;
        ORIGINATORID oid{};
        ASSERT_EQ(NIFFindDesignNote(db, "Memos", NOTE_CLASS_VIEW, &id), NOERROR);
        ASSERT_EQ(NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr), NOERROR);
        // A UNID is the File and Note parts of the originator id; the sequence parts, which change
        // as the note is saved, are left out.
        view = tolvo::test::UnidText(UNID{oid.File, oid.Note});
        // The long memo's body becomes one pop-up hotspot over a word.
        UNID unid{};
        UNIDFromUNIDString(&unid, memos_.at(kPopup).c_str(), 0, 0, 0);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpenByUNID(db, &unid, 0, &note), NOERROR);
        // Text inside rich text is kept in LMBCS, so the pop-up is converted before it is stored.
        // The cases below expect the UTF-8 text back, which checks the conversion on reading as
        // well.
        const std::string popup = TextToLMBCS(text);
        tolvo::test::RichText rt;
        // The added NUL is part of the hotspot's data: the pop-up text is stored with its
        // terminator.
        rt.pardef().pabref(1).text("before ").hotspotBegin(HOTSPOTREC_TYPE_POPUP, 0, std::string(popup) + '\0');
        rt.text("covered").hotspotEnd().text(" after");
        const tolvo::test::Bytes body = rt.value();
        // Appending does not replace an item of the same name, so without this the old body would
        // stay beside the new one.
        NSFItemDelete(note, "Body", 4);
        // The built value starts with a two-byte type word. NSFItemAppend takes the type as an
        // argument of its own, so the data begins after those two bytes and is two bytes shorter.
        ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, body.data() + 2, DWORD(body.size() - 2)),
                  NOERROR);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
        NSFDbClose(db);
    }
    // Adds the quotes of a JSON string but escapes nothing. A value that holds quotes itself must
    // be given already escaped, as in the setActionFormula case.
    auto quoted = [](const std::string& value) { return "\"" + value + "\""; };
    // A setter and the getter that checks it stand in one calls text, because the requests are
    // sent with "?save=no" and a later batch would not see the change. Setters that should be
    // refused stand alone, so their error is the last answer.
    const struct {
        const char* memo;
        const char* definition;
        std::string calls;  // requests after the definition, the last one's answer checked
        std::string answer;
    } cases[] = {
        {kLinks, "Everything", "rtc.getLinkNoteUNID", quoted(memos_.at("Sample: Fonts and paragraphs"))},
        {kLinks, "Everything", "rtc.getLinkViewUNID", quoted(view)},
        {kLinks, "Everything", "rtc.getLinkReplicaID", quoted(replica)},
        {kLinks, "Everything", "rtc.getPopUpText", quoted("Sample: Fonts and paragraphs")},
        {kLinks, "Everything", "rtc.getLinkPopupText", quoted("Sample: Fonts and paragraphs")},
        {kLinks, "Everything", "rtc.getLinkURL", quoted("https://example.org/korbane-tolvo")},
        {"Sample: Button, image, layer and rule", "Everything", "rtc.getButtonText", quoted("Say it louder")},
        {"Sample: Button, image, layer and rule", "Everything", "rtc.getActionFormula",
         quoted("@UpperCase(Subject)")},
        {kPopup, "Everything", "rtc.getPopUpText", quoted(text)},
        {kPopup, "Everything", "rtc.getLinkPopupText", quoted(text)},
        {kPopup, "Everything", "rtc.getText", quoted("before covered after")},
        // A link's properties set the link; a UNID that does not parse is refused.
        {kLinks, "Doclink 1", R"(rtc.setLinkHintServer {"LinkHintServer":"Srv/Org"}|rtc.getLinkHintServer)",
         quoted("Srv/Org")},
        {kLinks, "Doclink 1",
         R"(rtc.setLinkNoteUNID {"LinkNoteUNID":"0123456789ABCDEF0123456789ABCDEF"}|rtc.getLinkNoteUNID)",
         quoted("0123456789ABCDEF0123456789ABCDEF")},
        {kLinks, "Doclink 1", R"(rtc.setLinkNoteUNID {"LinkNoteUNID":"nonsense"})", "E-32602"},
        // A formula goes to the chunk's action hotspot; a chunk without one refuses it.
        {"Sample: Button, image, layer and rule", "Everything",
         R"(rtc.setActionFormula {"ActionFormula":"\"Grüße € 東京 😀\""}|rtc.getActionFormula)",
         quoted("\\\"Grüße € 東京 😀\\\"")},
        {kLinks, "Everything", R"(rtc.setActionFormula {"ActionFormula":"@Now"})", "E-32602"},
        {kLinks, "Everything", "rtc.getActionFormula", quoted("")},
        // A graphic is kept inline or in storage; any other word is refused.
        {"Sample: Button, image, layer and rule", "Graphic 1",
         R"(rtc.setGraphicStorage {"GraphicStorage":"Grüße € 東京 😀"})", "E-32602"},
        {"Sample: Button, image, layer and rule", "Graphic 1",
         R"(rtc.setGraphicStorage {"GraphicStorage":"Inline"}|rtc.getGraphicStorage)", quoted("Image Resource")},
        {kPopup, "Everything", "rtc.getEventretString1", quoted("")},
        {kPopup, "Everything",
         R"(rtc.setEventRetString3 {"EventRetString3":")" + text + R"("}|rtc.getEventRetString3)", quoted(text)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.memo) + ": " + c.calls);
        std::string batch = R"([{"jsonrpc":"2.0","method":"doc.defineRTChunk","params":{"definition":")" +
                            std::string(c.definition) + R"("},"id":1})";
        int id = 1;
        // Splits calls at each bar and numbers the requests on from the definition, which has id
        // 1. For "rtc.setLinkHintServer {...}|rtc.getLinkHintServer" the setter gets id 2 and the
        // getter id 3. No params in the table may contain a bar.
        for (size_t at = 0; at < c.calls.size();) {
            // When no bar is left, find gives npos and min turns it into the end of the text. The
            // last call then ends there, and at becomes size + 1, which ends the loop.
            const size_t bar = std::min(c.calls.find('|', at), c.calls.size());
            const std::string call = c.calls.substr(at, bar - at);
            // Just the first blank parts the method from its params, so blanks inside the JSON are
            // kept. A call without a blank is sent without params.
            const size_t blank = call.find(' ');
            batch += R"(,{"jsonrpc":"2.0","method":")" + call.substr(0, blank) + R"(","id":)" + std::to_string(++id);
            if (blank != std::string::npos) batch += R"(,"params":)" + call.substr(blank + 1);
            batch += "}";
            at = bar + 1;
        }
        batch += "]";
        const std::vector<std::string> answers = Answers(DocUrl(c.memo) + "?save=no", batch);
        // id is the number of the last request, so this checks that no request went unanswered
        // before the last answer is taken as the getter's.
        ASSERT_EQ(answers.size(), size_t(id)) << answers[0];
        EXPECT_EQ(answers.back(), c.answer);
    }
    // A text setter without its text still changes nothing and says so.
    EXPECT_EQ(Answers(DocUrl(kPopup) + "?save=no",
                      R"([{"jsonrpc":"2.0","method":"rtc.setEventretString2","params":{},"id":1}])")[0],
              "E-32602");
}

TEST_F(RtChunkRpcTest, NavigationValuesAndStructure) {
    const std::string url = DocUrl(kTables) + "?save=no";
    // All nine share one batch because the chunk's position lives on from request to request. Row
    // 2 is looked up inside Table 1, so the definition read in request 4 names both.
    const std::vector<std::string> zoom = Answers(url, R"([
        {"jsonrpc":"2.0","method":"rtc.getDefinition","id":1},
        {"jsonrpc":"2.0","method":"rtc.zoomIn","params":{"definition":"Table 1"},"id":2},
        {"jsonrpc":"2.0","method":"rtc.zoomIn","params":{"definition":"Row 2"},"id":3},
        {"jsonrpc":"2.0","method":"rtc.getDefinition","id":4},
        {"jsonrpc":"2.0","method":"rtc.zoomIn","params":{"definition":"Nonsense 7"},"id":5},
        {"jsonrpc":"2.0","method":"rtc.getDefinition","id":6},
        {"jsonrpc":"2.0","method":"rtc.getTargetType","id":7},
        {"jsonrpc":"2.0","method":"rtc.zoomOut","id":8},
        {"jsonrpc":"2.0","method":"rtc.getDefinition","id":9}
    ])");
    ASSERT_EQ(zoom.size(), 9u);
    // zoomIn answers null even for a definition it can't parse, so the answer alone says nothing.
    // The test has to read the definition back to see where the chunk stands.
    EXPECT_EQ(zoom[1], "null");
    EXPECT_EQ(zoom[2], "null");
    EXPECT_NE(zoom[3], zoom[0]);
    EXPECT_NE(zoom[3].find("Row 2"), std::string::npos) << zoom[3];
    EXPECT_NE(zoom[3].find("Table 1"), std::string::npos) << zoom[3];
    EXPECT_EQ(zoom[4], "null");
    EXPECT_EQ(zoom[5], zoom[3]);  // a definition that does not parse changes nothing
    EXPECT_EQ(zoom[6], "\"Row\"");
    // A single zoomOut undoes both zoomIn steps and returns to the definition the batch began
    // with, not to Table 1.
    EXPECT_EQ(zoom[8], zoom[0]);

    const std::string bytes = Bytes(kTables);
    // These go to the saving route one by one, and the stored bytes are compared once at the end.
    // The calls answered null belong to the check as well: they may succeed, but they must leave
    // this memo's Body as it was.
    const struct {
        const char* method;
        const char* params;
        const char* answer;
    } cases[] = {
        // A template that is no JSON, or whose value holds a NUL (which would cut it
        // there), is the caller's mistake.
        {"rtc.replaceTextWithJSON", R"({"jsondef":"{not json","properties":""})", "E-32602"},
        {"rtc.replaceTextWithJSON", R"({"jsondef":"{\"Spring\":\"Aut\\u0000umn\"}","properties":""})", "E-32602"},
        {"rtc.replaceTextWithJSON", R"({"jsondef":"{\"Nowhere\":\"x\"}"})", "E-32602"},
        {"rtc.replaceTextWithJSON", "", "E-32602"},
        {"rtc.mergeCells", "", "E-32602"},
        {"rtc.verifyGraphics", "", "E-32602"},
        {"rtc.jsonscript", "", "E-32602"},
        {"rtc.jsonscript", R"({"script":"x := 1"})", "E-32603"},  // not run: refused
        {"rtc.setHTMLValue", R"({"tagname":"lang","value":"fr","targetType":"Table"})", "null"},
        {"rtc.setHTMLValue", R"({"tagname":"id"})", "E-32602"},
        {"rtc.zoomIn", "{}", "E-32602"},
        {"rtc.sort", "{}", "E-32602"},
        {"rtc.setTextValue", R"({"subDef":"Table 1"})", "E-32602"},
        {"rtc.replaceText", R"({"target":"Spring"})", "E-32602"},
        {"rtc.makeSection", "{}", "E-32602"},
        {"rtc.makeLink", R"({"repIdOrURL":""})", "E-32602"},
        {"rtc.removeLinks", "{}", "null"},
        {"rtc.removeFields", R"({"fieldSpec":"NoSuchField"})", "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Answer(DocUrl(kTables), c.method, c.params), c.answer) << c.method << c.params;
    EXPECT_EQ(Bytes(kTables), bytes);

    // Answers that are the chunk's verdicts.
    EXPECT_EQ(Answer(url, "rtc.replaceTextWithJSON", R"({"jsondef":"{\"Spring\":\"Autumn\"}","properties":""})"),
              "false");
    // Either verdict will do here; the point is that the answer is a JSON boolean and not an error
    // or null.
    const std::string merged = Answer(url, "rtc.mergeCells", "{}");
    EXPECT_TRUE(merged == "true" || merged == "false") << merged;
    const std::string count = Answer(url, "rtc.verifyGraphics", "{}");
    // A leading digit rules out an error ("E"), a string and a negative number. The cast matters
    // because isdigit is undefined for a negative char.
    EXPECT_TRUE(!count.empty() && isdigit((unsigned char)count[0])) << count;

    // A change the chunk makes is in the item the route saves.
    EXPECT_EQ(Answer(DocUrl(kTables), "rtc.replaceText", R"({"target":"Spring","replaceWith":"Autumn"})"), "null");
    // Read from the stored item after a request without "?save=no", so both checks are about what
    // was saved: the old word is gone throughout and the new one is there.
    const std::string changed = Text(kTables);
    EXPECT_EQ(changed.find("Spring"), std::string::npos) << changed;
    EXPECT_NE(changed.find("Autumn"), std::string::npos) << changed;
    // A sort by a type no target has sorts the chunk's own targets.
    EXPECT_EQ(Answer(DocUrl(kTables), "rtc.sort", R"({"sortBy":"xyz"})", "Table 1"), "null");
}

TEST_F(RtChunkRpcTest, MatchingAndRegularExpressions) {
    const std::string url = DocUrl(kLinks);
    const std::string bytes = Bytes(kLinks);
    // Bytes gives an empty string when it finds no Body, and two empty strings would make the
    // comparison after the cases pass without showing anything.
    ASSERT_FALSE(bytes.empty());
    // The one successful key formula takes what follows the colon in each Subject: "Sample: Fonts
    // and paragraphs" becomes "Fonts and paragraphs", which this memo contains. Raw strings that
    // hold a formula ending in )" need the delimiter x, since those two characters would otherwise
    // close the literal early.
    const struct {
        const char* method;
        const char* params;
        const char* answer;
    } cases[] = {
        {"rtc.linkMatching", R"({"server":"","filePath":"richtext.nsf","fieldname":"Subject"})", "E-32602"},
        {"rtc.highlightMatching", R"({"server":"","filePath":"richtext.nsf","viewName":"Memos"})", "E-32602"},
        {"rtc.keywordMatching", "", "E-32602"},
        {"rtc.keywordMatching",
         R"x({"server":"","filePath":"richtext.nsf","viewName":"Memos","fieldname":"@Trim(@Right(Subject; \":\"))"})x",
         "\"Fonts and paragraphs\""},
        // A run the matcher refuses is answered as refused, never as a run
        // that found nothing.
        {"rtc.keywordMatching",
         R"({"server":"","filePath":"nowhere.nsf","viewName":"Memos","fieldname":"Subject"})", "E-32602"},
        {"rtc.keywordMatching",
         R"({"server":"","filePath":"../richtext.nsf","viewName":"Memos","fieldname":"Subject"})", "E-32602"},
        {"rtc.keywordMatching", R"({"server":"","filePath":"","viewName":"Memos","fieldname":"Subject"})",
         "E-32602"},
        {"rtc.keywordMatching", R"({"server":"","filePath":"richtext.nsf","viewName":"","fieldname":"Subject"})",
         "E-32602"},
        {"rtc.keywordMatching", R"({"server":"","filePath":"richtext.nsf","viewName":"Memos","fieldname":""})",
         "E-32602"},
        {"rtc.keywordMatching",
         R"({"server":"","filePath":"richtext.nsf","viewName":"Grüße € 東京 😀","fieldname":"Subject"})", "E-32602"},
        {"rtc.keywordMatching", R"({"server":"","filePath":"richtext.nsf","viewName":"Memos","fieldname":"@("})",
         "E-32602"},
        {"rtc.linkMatching", R"({"server":"","filePath":"richtext.nsf","viewName":"Memos","fieldname":""})",
         "E-32602"},
        {"rtc.popupMatching",
         R"({"server":"","filePath":"richtext.nsf","viewName":"Memos","fieldname":"Subject","fieldname2":"@("})",
         "E-32603"},
        {"rtc.replaceMatching",
         R"({"server":"","filePath":"richtext.nsf","viewName":"Memos","fieldname":"Subject","properties":"@("})",
         "E-32603"},
        {"rtc.insertMatching", R"({"server":"","filePath":"nowhere.nsf","viewName":"Memos","fieldname":"Subject"})",
         "E-32602"},
        {"rtc.regexHighlight", R"({"regularExpression":"Sample"})", "E-32603"},
        {"rtc.regexLink", R"({"regularExpression":"Sample"})", "E-32602"},
        {"rtc.regexLink", R"({"regularExpression":"Sample","urlpattern":"http://x/$0"})", "E-32603"},
        {"rtc.regexPopup", R"({"regularExpression":"Sample","popupPattern":"$0"})", "E-32603"},
        {"rtc.regexReplace", R"({"regularExpression":"Sample","replacementPattern":"Example"})", "E-32603"},
        {"rtc.regexKeywords", "", "E-32602"},
        {"rtc.regexKeywords", R"({"regularExpression":"S.*","keywordPattern":"$0"})", "E-32603"},
    };
    for (const auto& c : cases) EXPECT_EQ(Answer(url, c.method, c.params), c.answer) << c.method << c.params;
    EXPECT_EQ(Bytes(kLinks), bytes);

    // A key that every memo of the view shares ("Memo") is one keyword, found
    // in the long memo's text and listed once, whatever the separator; values
    // that differ by document are each listed.
    const char kLong[] = "Sample: A long memo";
    // The closing brace is left off on purpose: each request below adds its own further params and
    // then the brace.
    const std::string found = R"({"server":"","filePath":"richtext.nsf","viewName":"Memos","fieldname":"Form")";
    EXPECT_EQ(Answer(DocUrl(kLong), "rtc.keywordMatching", found + "}"), "\"memo\"");
    EXPECT_EQ(Answer(DocUrl(kLong), "rtc.keywordMatching", found + R"(,"properties":"Separator='Grüße € 東京 😀'"})"),
              "\"memo\"");
    const std::string ids =
        Answer(DocUrl(kLong), "rtc.keywordMatching", found + R"x(,"fieldname2":"@Text(@DocumentUniqueID)"})x");
    std::vector<std::string> listed;
    // Reads the keywords out of the quoted, comma-separated answer, starting at 1 to skip the
    // opening quote. For "a,b" in quotes the comma at 2 ends the first keyword and the closing
    // quote at 4 the second. It relies on keywords that contain no comma, which holds for UNIDs.
    for (size_t at = 1, comma; at < ids.size(); at = comma + 1) {
        comma = ids.find_first_of(",\"", at);
        // Without this, comma + 1 would wrap from npos to 0 and the loop would begin again at the
        // front.
        if (comma == std::string::npos) break;
        listed.push_back(ids.substr(at, comma - at));
    }
    EXPECT_GT(listed.size(), 1u) << ids;
    // adjacent_find compares neighbours only, so equal keywords must first be sorted next to each
    // other. Reaching the end means that none was listed twice.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end()) << ids;

    // Highlighting reads its fifth text from "reserved": a "fieldname2" that
    // would not compile is not read, and the matching text is highlighted.
    EXPECT_EQ(Answer(url, "rtc.highlightMatching",
                     R"x({"server":"","filePath":"richtext.nsf","viewName":"Memos","fieldname":"@Trim(@Right(Subject; \":\"))","fieldname2":"@("})x"),
              "null");
    // This request really changes the stored memo, so it has to come after the comparison that
    // expects the bytes unchanged.
    EXPECT_NE(Bytes(kLinks), bytes);

    // The same keys from a database the request's user may not open: refused.
    tolvo::test::MakeDatabase("closed.nsf", "Closed", {"Memos"});
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("closed.nsf", &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    // The Subject yields the same key that was found in this memo above. An open database would
    // therefore give a match, and the refusal can only come from the access level.
    NSFItemSetText(note, "Subject", "Sample: Fonts and paragraphs", MAXWORD);
    tolvo::test::SaveNote(note);
    ASSERT_EQ(VadavAclSetEntry(db, ACL_ANONYMOUS_ENTRY, ACL_LEVEL_NOACCESS, 0, nullptr), NOERROR);
    // Both entries are lowered, so neither the anonymous entry nor the default one gives the
    // request's user a way in.
    ASSERT_EQ(VadavAclSetEntry(db, "-Default-", ACL_LEVEL_NOACCESS, 0, nullptr), NOERROR);
    NSFDbClose(db);
    // The code differs from that of a database that isn't there: nowhere.nsf above is answered
    // with -32602.
    EXPECT_EQ(Answer(url + "?save=no", "rtc.keywordMatching",
                     R"x({"server":"","filePath":"closed.nsf","viewName":"Memos","fieldname":"@Trim(@Right(Subject; \":\"))"})x"),
              "E-32603");

    // Keys of the view found in a chunk that holds none of them: "".
    EXPECT_EQ(Answer(DocUrl(kOneTable) + "?save=no", "rtc.keywordMatching",
                     R"({"server":"","filePath":"richtext.nsf","viewName":"Memos","fieldname":"Subject"})"),
              "\"\"");
}

TEST_F(RtChunkRpcTest, SavedThroughTheRoute) {
    const std::string body = R"({"jsonrpc":"2.0","method":"rtc.replaceText","params":{"target":"Spring","replaceWith":"Bar33"},"id":1})";
    // The request that must not save comes first. If it did store its change, "Spring" would be
    // gone and the second, saving run would have nothing left to replace.
    EXPECT_EQ(Answers(ItemUrl(kTables) + "?save=no", body), std::vector<std::string>{"null"});
    EXPECT_EQ(Text(kTables).find("Bar33"), std::string::npos);
    EXPECT_EQ(Answers(ItemUrl(kTables), body), std::vector<std::string>{"null"});
    EXPECT_NE(Text(kTables).find("Bar33"), std::string::npos);

    // Without the save at the end, the item's own save still saves at once.
    const std::string batch =
        R"([{"jsonrpc":"2.0","method":"rtc.replaceText","params":{"target":"Quarter totals","replaceWith":"Baz44"},"id":1},)"
        R"({"jsonrpc":"2.0","method":"rti.save","id":2}])";
    const std::vector<std::string> saved = Answers(ItemUrl(kTables) + "?save=no", batch);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0], "null");
    EXPECT_NE(Text(kTables).find("Baz44"), std::string::npos);
}

// The dispatcher on its own: the request's sub-chunk is gone afterwards on
// every way out, and the document's chunk is the one it was.
TEST(RtChunkDispatch, SubChunkNeverOutlivesTheRequest) {
    // Declared first and so destroyed last, after the session and the database object that work in
    // this directory.
    tolvo::test::TempDataDir data;
    tolvo::host::CreateSampleDatabases(data.path(), tolvo::test::FilterLibrary());
    {
        // The inner block ends the writer's life before the session loads its configuration.
        ConfigWriter config;
        UNID server = config.Server("*");
        config.Database(server, {{"DBPath", "richtext.nsf"}, {"TolvoEnabled", "RPC"}});
    }
    LSXLsiSession session;
    ASSERT_EQ(LoadKorbaneConfiguration(&session, "korbane.nsf"), NOERROR);
    OrvekDatabase database(&session, nullptr, "richtext.nsf");
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
    std::vector<ORIGINATORID> found;
    // The lambda captures nothing, which lets it serve as the C callback; the results go through
    // param instead. Each id is copied out of the match, and returning 0 lets the search go on.
    auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
        static_cast<std::vector<ORIGINATORID>*>(param)->push_back(match->OriginatorID);
        return 0;
    };
    ASSERT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &found, nullptr), NOERROR);
    NSFDbClose(db);
    ASSERT_FALSE(found.empty());
    // Whichever document the search finds first is used. It must have a Body, which the
    // ConnectRTItem check below makes certain.
    UNID unid{found[0].File, found[0].Note};
    ASSERT_EQ(database.OpenNote(&unid), 0);
    OrvekDocument* document = database.current_document;
    ASSERT_NE(document, nullptr);
    // The order matters: the note must be open before its item is connected, and the item
    // connected before a chunk is defined on it. Each step stops the test on failure because the
    // next one depends on it.
    ASSERT_EQ(document->ConnectRTItem("Body", 0), 0);
    ASSERT_EQ(document->DefineRTChunk("Everything"), 0);
    OrvekRTChunk* chunk = document->chunk;
    ASSERT_NE(chunk, nullptr);
    // Counts the chunks on the session's list. A sub-chunk left behind by a request would stay
    // linked there and raise the count by one.
    auto live = [&session] {
        int n = 0;
        for (OrvekRTChunk* c = session.rtchunk_list; c; c = c->next_chunk) ++n;
        return n;
    };
    // Taken after the document's own chunk exists, so that chunk is part of the baseline.
    const int before = live();
    cJSON* id = cJSON_CreateNumber(1);
    cJSON* empty = cJSON_CreateObject();
    cJSON* caseOn = cJSON_CreateObject();
    cJSON_AddTrueToObject(caseOn, "CaseSensitive");
    // The rows cover different ways out: an answer, params the handler refuses, a member that is
    // not served, and a sub-definition that does not parse. A null params stands for a request
    // without any, which differs from the empty object.
    const struct {
        DWORD member;
        WORD kind;
        const cJSON* params;
        const char* subdef;
        long code;
    } cases[] = {
        {2315, kRpcGet, nullptr, "Paragraph 1", 1},   // getExists
        {2332, kRpcSet, empty, "Paragraph 1", kRpcInvalidParams},  // setText without Text
        {2611, kRpcSet, caseOn, "Paragraph 1", 0},    // setCaseSensitive: the sub-chunk's only
        {2336, kRpcGet, nullptr, "Paragraph 1", kRpcInvalidRequest},  // getRTItem
        {2350, kRpcMethod, nullptr, "Paragraph 1", kRpcInvalidRequest},  // New
        {2400, kRpcMethod, empty, "Paragraph 1", kRpcInvalidParams},  // zoomIn
        {2402, kRpcMethod, nullptr, "Nonsense 1", kRpcInvalidRequest},  // zoomOut: the sub-definition fails
        {2402, kRpcMethod, nullptr, "", 0},
        {2299, kRpcMethod, nullptr, "Paragraph 1", kRpcInvalidRequest},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JSONDispatchORTChunkMethod(&database, c.member, c.kind, c.params, id, 0, c.subdef), c.code)
            << c.member << " " << c.subdef;
        EXPECT_EQ(live(), before) << c.member;
        // The same object, not merely an equal one: the dispatcher may not replace the document's
        // chunk while it works on a sub-chunk.
        EXPECT_EQ(document->chunk, chunk);
        // The setCaseSensitive row switches the flag on for its sub-chunk, so a 1 here would mean
        // that the setting had reached the document's chunk.
        EXPECT_EQ(chunk->CaseSensitive, 0);
        EXPECT_STREQ(chunk->definition, "Everything");
    }
    // The same JSON values are passed to call after call and freed here, so the dispatcher must
    // neither keep nor delete them.
    cJSON_Delete(id);
    cJSON_Delete(empty);
    cJSON_Delete(caseOn);
}

}  // namespace

namespace {

// What the output methods share: the output sent to the event, and the
// portions gathered and answered whole, as the renderer wrote them.
TEST(RtChunkOutput, GathersWhatTheEventGets) {
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {
        {nullptr, " OutputToEvent='yes' OutputAllToEvent='yes' "},
        {"Format='HTML'", "Format='HTML' OutputToEvent='yes' OutputAllToEvent='yes' "},
        {"OutputToEvent='16000'", "OutputToEvent='16000'"},
    };
    // Without properties the result is just the two settings with a blank on either side. Given
    // properties are kept in front of them, and a text that already names OutputToEvent comes back
    // exactly as given, without even a trailing blank.
    for (const auto& c : cases) EXPECT_EQ(OutputToEventProperties(c.given), c.expected);

    LSXLsiSession session;
    OrvekRTChunk chunk(&session, nullptr);
    // With nothing gathered the result is the text passed in, and a null text counts as empty.
    EXPECT_EQ(GatheredActOnText(&session, nullptr), "");
    EXPECT_EQ(GatheredActOnText(&session, "own"), "own");
    const std::string accented = "caf\xC3\xA9 ";  // UTF-8 stays as it is
    const std::string big(70000, 'x');            // over one cache segment
    EXPECT_EQ(ActOnTextORTChunk(&chunk, accented.data(), WORD(accented.size())), 0);
    // A portion's length is a WORD, at most 65535, so 70,000 bytes can't go in one call. They are
    // handed over as seven portions of 10,000.
    for (size_t at = 0; at < big.size(); at += 10000)
        ActOnTextORTChunk(&chunk, big.data() + at, WORD(std::min<size_t>(10000, big.size() - at)));
    // A null chunk is answered with 0 like a success, but its text goes nowhere: "lost" is missing
    // from the text expected below.
    EXPECT_EQ(ActOnTextORTChunk(nullptr, "lost", 4), 0);
    // The portions come back in the order they were sent, with the text passed in at the end: 6
    // bytes, 70,000 and 5, so 70,011 in all. The two bytes of the accented letter must arrive
    // unchanged.
    EXPECT_EQ(GatheredActOnText(&session, "<end>"), accented + big + "<end>");
}

}  // namespace
