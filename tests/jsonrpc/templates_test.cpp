// Templates filled from JSON: the placeholders and values a source gives,
// and their run over a chunk.
#include "../filter/tolvo_setup.h"
#include "temp_data.h"

#include "base/status.h"
#include "session/config.h"
#include "jsonrpc/database.h"
#include "jsonrpc/templates.h"
#include "session/session.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The replacements as "placeholder=value" joined by "|"; the status when refused.
std::string Fill(const char* json, const char* properties) {
    cJSON* root = cJSON_Parse(json);
    std::vector<template_replacement> out;
    WORD status = TemplateReplacements(root, properties, &out);
    cJSON_Delete(root);
    if (status) return std::to_string(status);
    std::string text;
    for (const auto& r : out) text += (text.empty() ? "" : "|") + r.placeholder + "=" + r.replacement;
    return text;
}

TEST(TemplatesTest, PlaceholdersAndValues) {
    const char* ann = R"({"name":"Ann","age":42,"vip":true,"note":null,"rate":2.5,"@unid":"x","list":[1],
                          "obj":{},"a}}b":"skipped","off":false})";
    const struct {
        const char* json;
        const char* properties;
        std::string expected;
    } cases[] = {
        {ann, "", "{{name}}=Ann|{{age}}=42|{{vip}}=true|{{note}}=|{{rate}}=2.5|{{off}}=false"},
        {ann, "TrueString=Yes FalseString=No", "{{name}}=Ann|{{age}}=42|{{vip}}=Yes|{{note}}=|{{rate}}=2.5|{{off}}=No"},
        {R"({"name":"Ann"})", "StartDelim=[% EndDelim=%]", "[%name%]=Ann"},
        {R"({"name":"Ann"})", "StartDelim= EndDelim=", "{{name}}=Ann"},  // empty counts as absent
        {R"([{"name":"Ann"},{"name":"Bob"}])", "", "{{name}}=Ann"},
        {R"({"data":[{"rows":{"v":7}}]})", "ChildOf=data.rows", "{{v}}=7"},
        {R"({"data":[[{"v":1}]]})", "ChildOf=data", "{{v}}=1"},
        {R"({"data":{"v":1}})", "ChildOf=data.missing", "{{v}}=1"},
        {R"(["Ann","Bob"])", "", "271"},
        {"[]", "", "271"},
        {"{}", "", "271"},
        {"\"text\"", "", "271"},
    };
    for (const auto& c : cases) EXPECT_EQ(Fill(c.json, c.properties), c.expected) << c.json << " " << c.properties;
    EXPECT_EQ(Fill(("{\"" + std::string(120, 'n') + "\":\"v\"}").c_str(), ""), "{{" + std::string(99, 'n') + "}}=v");
    // A value is never cut.
    EXPECT_EQ(Fill(("{\"n\":\"" + std::string(5000, 'v') + "\"}").c_str(), ""), "{{n}}=" + std::string(5000, 'v'));
}

// A number becomes the shortest text that reads back as the same number
// (six digits lost 12345.67 and wrote a million as 1e+06).
TEST(TemplatesTest, NumbersReadBackExact) {
    EXPECT_EQ(Fill(R"({"a":12345.67,"b":1234567,"c":0.1,"d":1e21,"e":-0.0,"f":1e-7})", ""),
              "{{a}}=12345.67|{{b}}=1234567|{{c}}=0.1|{{d}}=1e+21|{{e}}=0|{{f}}=1e-07");
}

// A member name is converted as its value is, so that it matches the
// placeholder the text holds; a long one is cut on a whole character.
TEST(TemplatesTest, NonAsciiNamesAsTheTextHoldsThem) {
    tolvo::test::TempDataDir data;
    const std::string e120 = [] {
        std::string s;
        for (int i = 0; i < 120; ++i) s += "\xC3\xA9";
        return s;
    }();
    EXPECT_EQ(Fill(R"({"Stra\u00DFe":"K\u00F6ln \u6771\u4EAC"})", ""), "{{Stra\xE1" "e}}=K\x94ln \x10\x93\x8C\x10\x8B\x9E");
    EXPECT_EQ(Fill(("{\"" + e120 + "\":\"v\"}").c_str(), ""), "{{" + std::string(99, '\x82') + "}}=v");
    EXPECT_EQ(Fill(R"({"\u20AC":"1"})", "StartDelim=\x03\x80 EndDelim=!"), "");  // the name holds the delimiter: skipped
}

TEST(TemplatesTest, RunOverAChunk) {
    tolvo::test::TempDataDir data;
    tolvo::test::MakeDatabase("t.nsf", "Templates");
    {
        tolvo::test::ConfigWriter config;
        UNID server = config.Server("*");
        config.Database(server, {{"DBPath", "t.nsf"}, {"TolvoEnabled", "REST,RPC"}});
    }
    auto session = std::make_unique<LSXLsiSession>();
    ASSERT_EQ(LoadKorbaneConfiguration(session.get(), "korbane.nsf"), NOERROR);
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("t.nsf", &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    UNID unid = tolvo::test::SaveNote(note);
    NSFDbClose(db);
    OrvekDatabase database(session.get(), nullptr, "t.nsf");
    ASSERT_EQ(database.OpenNote(&unid), 0);
    ASSERT_EQ(database.current_document->DefineRTChunk("Everything"), 0);
    OrvekRTChunk* chunk = database.current_document->chunk;

    cJSON* root = cJSON_Parse(R"({"name":"Ann"})");
    EXPECT_EQ(ReplaceTextWithJSONInternal(chunk, root, "", 31), 0);
    EXPECT_EQ(ReplaceTextWithJSONInternal(nullptr, root, "", 31), kBadArgument);
    EXPECT_EQ(ReplaceTextWithJSONInternal(chunk, nullptr, "", 31), kBadArgument);
    cJSON_Delete(root);
    root = cJSON_Parse(R"(["Ann"])");
    EXPECT_EQ(ReplaceTextWithJSONInternal(chunk, root, "", 31), kUnusableJSON);
    cJSON_Delete(root);
}

}  // namespace
