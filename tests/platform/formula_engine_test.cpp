// The formula interpreter on an in-memory document: a table of formulas with
// the items they see and the value (or error status) they must give.
#include "../../platform/src/formula_engine.h"

#include <vadav/formula.h>
#include <vadav/nls.h>
#include <vadav/time.h>

#include <gtest/gtest.h>

#include "temp_data.h"

#include <string>
#include <vector>

using namespace vadav::formula;

namespace {

/* A value written as the test expects it: "T:a|b" text list, "N:1|2" numbers,
 * "D:12/31/2025" time text, "E:<status>" an error. */
std::string Show(const Value& v) {
    std::string s;
    auto join = [&](const std::vector<std::string>& parts) {
        for (size_t i = 0; i < parts.size(); ++i) s += (i ? "|" : "") + parts[i];
    };
    switch (v.kind) {
        case Kind::Text:
            s = "T:";
            join(v.text);
            break;
        case Kind::Number: {
            s = "N:";
            std::vector<std::string> p;
            for (double d : v.num) p.push_back(NumberToText(d));
            join(p);
            break;
        }
        case Kind::Time: {
            s = "D:";
            std::vector<std::string> p;
            for (const auto& t : v.time) p.push_back(TimeToText(t));
            join(p);
            break;
        }
        case Kind::Error:
            s = "E:" + std::to_string(v.error);
            break;
    }
    return s;
}

MapDocument SampleDoc() {
    MapDocument d;
    d.items["Subject"] = Value::Text("Quarterly report");
    d.items["Tags"] = Value::Texts({"red", "green", "blue"});
    d.items["Amount"] = Value::Num(12.5);
    d.items["Counts"] = Value::Nums({1, 2, 3});
    d.items["Name"] = Value::Text("CN=Anna Berg/OU=Sales/O=Acme");
    TIMEDATE t;
    TimeFromParts(2025, 12, 31, 10, 30, 0, 0, &t);
    d.items["Due"] = Value::Time(t);
    d.noteId = 0x906;
    return d;
}

std::string RunFormula(const std::string& src, MapDocument* doc = nullptr, Outcome* outcome = nullptr) {
    Program p;
    CompileError err;
    if (!Compile(src, p, err)) return "C:" + std::to_string(err.status);
    Environment env;
    env.userName = "CN=Server One/O=Acme";
    Outcome o = Evaluate(p, doc, env);
    if (outcome) *outcome = o;
    return Show(o.result);
}

struct Case {
    const char* formula;
    const char* expected;
};

/* The table's dates are written for a GMT local zone. */
struct GmtZone {
    GmtZone() { VadavSetLocalZone(0, 0); }
    ~GmtZone() { VadavUseSystemZone(); }
};

TEST(FormulaEngine, TableOfFormulas) {
    GmtZone zone;
    const Case cases[] = {
        // literals and lists
        {"\"abc\"", "T:abc"},
        {"{braced \"text\"}", "T:braced \"text\""},
        {"\"a\\\"b\"", "T:a\"b"},
        {"42", "N:42"},
        {"1.5e2", "N:150"},
        {"[12/31/2025]", "D:12/31/2025"},
        {"[2025-12-31T10:30:00]", "D:12/31/2025 10:30:00 AM"},
        {"\"a\" : \"b\" : \"c\"", "T:a|b|c"},
        {"1 : -2", "N:1|-2"},
        {"\"a\" : 1", "E:2564"},
        // items and variables
        {"Subject", "T:Quarterly report"},
        {"Missing", "T:"},
        {"subject", "T:Quarterly report"},
        {"x := 2; y := x * 3; y + 1", "N:7"},
        {"REM \"comment\"; 5", "N:5"},
        {"DEFAULT Missing := \"d\"; Missing", "T:d"},
        {"DEFAULT Subject := \"d\"; Subject", "T:Quarterly report"},
        // arithmetic and pairwise lists
        {"1 + 2 * 3", "N:7"},
        {"(1 + 2) * 3", "N:9"},
        {"-(1:2)", "N:-1|-2"},
        {"(1:2:3) + (10:20)", "N:11|22|23"},
        {"Counts * 2", "N:2|4|6"},
        {"\"a\" + \"b\"", "T:ab"},
        {"(\"a\":\"b\") + \"x\"", "T:ax|bx"},
        {"(\"a\":\"b\") *+ (\"1\":\"2\")", "T:a1|a2|b1|b2"},
        {"(1:2) ** (10:100)", "N:10|100|20|200"},
        {"1 / 0", "E:2572"},
        {"1 + \"a\"", "E:2564"},
        {"10 / 4", "N:2.5"},
        // comparison and logic
        {"1 < 2", "N:1"},
        {"\"abc\" = \"ABC\"", "N:1"},
        {"\"abc\" < \"abd\"", "N:1"},
        {"Tags = \"green\"", "N:1"},
        {"Tags = \"pink\"", "N:0"},
        {"(1:2) != (1:2)", "N:0"},
        {"(1:2) != (1:3)", "N:1"},
        {"(1:2) *= (3:2)", "N:1"},
        {"(1:2) = (2:1)", "N:0"},
        {"1 = 1 & 2 = 3", "N:0"},
        {"1 = 1 | 2 = 3", "N:1"},
        {"!(1 = 2)", "N:1"},
        {"!1 = 2", "N:1"},
        {"1 = \"1\"", "E:2564"},
        {"[01/02/2020] < [01/03/2020]", "N:1"},
        // @If and control
        {"@If(Amount > 10; \"big\"; \"small\")", "T:big"},
        {"@If(Amount > 100; \"big\"; Amount > 10; \"mid\"; \"small\")", "T:mid"},
        {"@If(\"x\"; 1; 2)", "E:2564"},
        {"@If(1; 2)", "C:2565"},
        {"@Do(x := 1; x + 1)", "N:2"},
        {"@Return(\"early\"); \"late\"", "T:early"},
        {"@All", "N:1"},
        {"@True + @False + @Yes + @No", "N:2"},
        // text functions
        {"@Text(12.5)", "T:12.5"},
        {"@Text(Counts)", "T:1|2|3"},
        {"@Text(0.1 + 0.2)", "T:0.3"},
        {"@Text(1234.5; \"F2\")", "T:1234.50"},
        {"@Text(1234567.891; \",F1\")", "T:1,234,567.9"},
        {"@Text(-1234.5; \"C2\")", "T:-$1,234.50"},
        {"@Text(0.256; \"%F1\")", "T:25.6%"},
        {"@Text(-3; \"(F0\")", "T:(3)"},
        {"@Text(1; \"X\")", "E:2568"},
        {"@Text(Due; \"S0\")", "T:12/31/2025"},
        {"@Text(Due; \"T1S1\")", "T:10:30 AM"},
        {"@Text(Due; \"Q9\")", "E:2568"},
        {"@TextToNumber(\"42.5\")", "N:42.5"},
        {"@TextToNumber(\"4x\")", "E:2564"},
        {"@Trim(\"  a   b  \")", "T:a b"},
        {"@Trim(\"a\" : \" \" : \" b \")", "T:a|b"},
        {"@UpperCase(\"abc\")", "T:ABC"},
        {"@LowerCase(\"ABC\")", "T:abc"},
        {"@ProperCase(\"hello wORLD\")", "T:Hello World"},
        {"@Left(Subject; 9)", "T:Quarterly"},
        {"@Left(Subject; \" \")", "T:Quarterly"},
        {"@Right(Subject; 6)", "T:report"},
        {"@Right(Subject; \" \")", "T:report"},
        {"@Left(\"abc\"; 10)", "T:abc"},
        {"@Middle(\"abcdef\"; 2; 3)", "T:cde"},
        {"@Middle(\"abcdef\"; \"b\"; 2)", "T:cd"},
        {"@LeftBack(\"a/b/c\"; \"/\")", "T:a/b"},
        {"@RightBack(\"a/b/c\"; \"/\")", "T:c"},
        {"@Contains(Subject; \"report\")", "N:1"},
        {"@Contains(Subject; \"Report\")", "N:0"},
        {"@Contains(Tags; \"x\" : \"ree\")", "N:1"},
        {"@Begins(Subject; \"Quart\")", "N:1"},
        {"@Ends(Subject; \"port\")", "N:1"},
        {"@Length(Tags)", "N:3|5|4"},
        {"@Implode(Tags; \",\")", "T:red,green,blue"},
        {"@Implode(Tags)", "T:red green blue"},
        {"@Explode(\"a b,c;d\")", "T:a|b|c|d"},
        {"@Explode(\"a,,b\"; \",\"; @True)", "T:a||b"},
        {"@Explode(12 : 3.5)", "T:12|3.5"},  // numbers become texts first
        {"@Word(\"a-b-c\"; \"-\"; 2)", "T:b"},
        {"@Word(\"a-b-c\"; \"-\"; 9)", "T:"},
        {"@ReplaceSubstring(\"a cat, a hat\"; \"at\"; \"og\")", "T:a cog, a hog"},
        {"@ReplaceSubstring(\"abc\"; \"a\":\"b\"; \"1\":\"2\")", "T:12c"},
        {"@Replace(Tags; \"green\"; \"lime\")", "T:red|lime|blue"},
        {"@NewLine", "T:\n"},
        {"@Char(65)", "T:A"},
        {"@Char(0)", "E:2568"},
        {"@Repeat(\"ab\"; 3)", "T:ababab"},
        // list functions
        {"@Elements(Tags)", "N:3"},
        {"@Elements(Missing)", "N:0"},
        {"@Subset(Tags; 2)", "T:red|green"},
        {"@Subset(Tags; -1)", "T:blue"},
        {"@Subset(Tags; 0)", "E:2568"},
        {"@Member(\"blue\"; Tags)", "N:3"},
        {"@Member(\"Blue\"; Tags)", "N:0"},
        {"@IsMember(\"red\" : \"blue\"; Tags)", "N:1"},
        {"@IsNotMember(\"pink\"; Tags)", "N:1"},
        {"@Unique(\"a\" : \"b\" : \"a\")", "T:a|b"},
        {"@Sort(\"b\" : \"C\" : \"a\")", "T:a|b|C"},
        {"@Sort(3 : 1 : 2; [DESCENDING])", "N:3|2|1"},
        // equal under the ordering asked for: kept in their order
        {"@Sort(\"pear\" : \"Apple\" : \"fig\" : \"apple\"; [CASEINSENSITIVE])", "T:Apple|apple|fig|pear"},
        {"@Sort(\"pear\" : \"Apple\" : \"fig\"; [DESCENDING])", "T:pear|fig|Apple"},
        {"@Sort(2 : 10 : 1 : 2)", "N:1|2|2|10"},
        {"@Sort(@Date(2024; 2; 29) : @Date(2023; 1; 1))", "D:01/01/2023|02/29/2024"},
        {"Tags[2]", "T:green"},
        {"Tags[4]", "E:2568"},
        // numbers
        {"@Abs(-3)", "N:3"},
        {"@Round(2.5)", "N:3"},
        {"@Round(1234; 100)", "N:1200"},
        {"@Sum(Counts; 4)", "N:10"},
        {"@Min(Counts)", "N:1"},
        {"@Max(Counts)", "N:3"},
        {"@Max(1 : 5; 3 : 2)", "N:3|5"},
        {"@Integer(7.9)", "N:7"},
        {"@Modulo(7; 3)", "N:1"},
        // dates
        {"@Date(2024; 2; 29)", "D:02/29/2024"},
        {"@Date(2023; 2; 29)", "E:2568"},
        {"@Year(Due) : @Month(Due) : @Day(Due)", "N:2025|12|31"},
        {"@Hour(Due) : @Minute(Due)", "N:10|30"},
        {"@Date(Due)", "D:12/31/2025"},
        {"@Adjust(Due; 0; 2; 0; 0; 0; 0)", "D:02/28/2026 10:30:00 AM"},
        {"Due + 3600", "D:12/31/2025 11:30:00 AM"},
        {"Due + 1e15", "E:2568"},
        {"@Adjust(Due; 1e300; 0; 0; 0; 0; 0)", "E:2568"},
        {"@Subset(Tags; 1e300)", "T:red|green|blue"},
        {"@Middle(\"abc\"; -1e300; 1e300)", "T:abc"},
        {"[01/02/2020 10:00] - [01/01/2020 10:00]", "N:86400"},
        {"@Weekday([12/14/2026])", "N:2"},
        {"@Text([03/04/2021])", "T:03/04/2021"},
        // document functions
        {"@NoteID", "T:NT00000906"},
        {"@IsAvailable(Subject)", "N:1"},
        {"@IsAvailable(Nothing)", "N:0"},
        {"@IsUnavailable(Nothing)", "N:1"},
        {"@IsNewDoc", "N:0"},
        {"@IsDocBeingEdited", "N:0"},
        {"@UserName", "T:CN=Server One/O=Acme"},
        {"@Name([CN]; Name)", "T:Anna Berg"},
        {"@Name([Abbreviate]; Name)", "T:Anna Berg/Sales/Acme"},
        {"@Name([O]; Name)", "T:Acme"},
        {"@Name([OU1]; Name)", "T:Sales"},
        {"@Name([Canonicalize]; \"Anna Berg/Sales/Acme\")", "T:CN=Anna Berg/OU=Sales/O=Acme"},
        {"@Name([CN]; \"Anna Berg/Acme\")", "T:Anna Berg"},
        // errors
        {"@Error", "E:2567"},
        {"@IsError(@Error)", "N:1"},
        {"@IsError(1 + \"a\")", "N:1"},
        {"@IsError(1)", "N:0"},
        {"@Success", "N:1"},
        {"@Failure(\"no\")", "T:no"},
        {"@Prompt([OK]; \"t\"; \"m\")", "N:1"},
        {"@Command([FileSave])", "E:2566"},
        {"ENVIRONMENT x := 1", "E:2566"},
        // compile errors
        {"@NoSuchFunction(1)", "C:2562"},
        {"\"open", "C:2563"},
        {"1 +", "C:2561"},
        {"(1", "C:2561"},
        {"1 2", "C:2561"},
        {"[13/45/2020]", "C:2561"},
        {"@Left(\"a\")", "C:2565"},
        {"a := ", "C:2561"},
        {"#", "C:2561"},
    };
    for (const auto& c : cases) {
        MapDocument doc = SampleDoc();
        EXPECT_EQ(RunFormula(c.formula, &doc), c.expected) << c.formula;
    }
}

TEST(FormulaEngine, DatesAreLocalTime) {
    VadavSetLocalZone(5, 0);  // five hours west of GMT
    MapDocument doc;
    EXPECT_EQ(RunFormula("@Hour([12/31/2025 10:30]) : @Day([12/31/2025 22:30])", &doc), "N:10|31");
    EXPECT_EQ(RunFormula("@Text([12/31/2025 22:30])", &doc), "T:12/31/2025 10:30:00 PM");
    EXPECT_EQ(RunFormula("@Date([12/31/2025 22:30])", &doc), "D:12/31/2025");
    EXPECT_EQ(RunFormula("@Adjust([01/31/2025 23:00]; 0; 1; 0; 0; 0; 0)", &doc), "D:02/28/2025 11:00:00 PM");
    EXPECT_EQ(RunFormula("@Date(2025; 3; 1; 0; 30; 0) - [02/28/2025 23:30]", &doc), "N:3600");
    EXPECT_EQ(RunFormula("@TextToTime(\"Tomorrow\") > @Today", &doc), "N:1");
    VadavUseSystemZone();
}

TEST(FormulaEngine, TextFunctionsCountCharactersNotBytes) {
    // "Ä" in LMBCS: group prefix 0x10 and one byte, two bytes for one character.
    MapDocument doc;
    std::string umlaut;
    char out[8] = {0};
    WORD n = OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, "\xC3\x84", 2, out, sizeof out);
    ASSERT_GT(n, 0);
    umlaut.assign(out, n);
    doc.items["T"] = Value::Text(umlaut + "bc");
    EXPECT_EQ(RunFormula("@Length(T)", &doc), "N:3");
    EXPECT_EQ(RunFormula("@Left(T; 1) = @Left(T; 1) & @Length(@Left(T; 1)) = 1", &doc), "N:1");
    EXPECT_EQ(RunFormula("@Right(T; 2)", &doc), "T:bc");
    EXPECT_EQ(RunFormula("@Middle(T; 1; 1)", &doc), "T:b");
    Outcome o;
    RunFormula("@LowerCase(T)", &doc, &o);
    ASSERT_EQ(o.result.kind, Kind::Text);
    char utf8[16] = {0};
    WORD u = OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, o.result.text[0].data(), (WORD)o.result.text[0].size(),
                         utf8, sizeof utf8);
    EXPECT_EQ(std::string(utf8, u),
              "\xC3\xA4"
              "bc");
}

TEST(FormulaEngine, SelectFieldAndDelete) {
    MapDocument doc = SampleDoc();
    Outcome o;
    EXPECT_EQ(RunFormula("SELECT Amount > 10; \"\"", &doc, &o), "T:");
    EXPECT_TRUE(o.selected);
    EXPECT_FALSE(o.modified);
    RunFormula("SELECT Subject = \"nope\"", &doc, &o);
    EXPECT_FALSE(o.selected);
    RunFormula("SELECT Subject", &doc, &o);  // not a number: not selected, error result
    EXPECT_FALSE(o.selected);
    EXPECT_TRUE(o.result.IsError());

    EXPECT_EQ(RunFormula("FIELD Total := Amount * 2; Total", &doc, &o), "N:25");
    EXPECT_TRUE(o.modified);
    EXPECT_EQ(Show(doc.items["Total"]), "N:25");
    RunFormula("FIELD Subject := @DeleteField", &doc, &o);
    EXPECT_FALSE(doc.HasItem("Subject"));
    RunFormula("@DeleteDocument", &doc, &o);
    EXPECT_TRUE(o.deleteNote);
    EXPECT_EQ(RunFormula("FIELD x := 1"), "E:2573");  // no document
}

TEST(FormulaEngine, CompileErrorPosition) {
    Program p;
    CompileError err;
    ASSERT_FALSE(Compile("x := 1;\n  @Bogus(2)", p, err));
    EXPECT_EQ(err.status, ERR_FORMULA_UNKNOWN_FUNCTION);
    EXPECT_EQ(err.line, 2);
    EXPECT_EQ(err.column, 3);
    EXPECT_EQ(err.offset, 10);
    EXPECT_EQ(err.length, 6);
}

TEST(FormulaEngine, PathologicalInputsEndInErrors) {
    Program p;
    CompileError err;
    EXPECT_FALSE(Compile(std::string(5000, '(') + "1" + std::string(5000, ')'), p, err));
    EXPECT_EQ(err.status, ERR_FORMULA_TOO_COMPLEX);
    std::string chain = "1";
    for (int i = 0; i < 3000; ++i) chain += "+1";
    EXPECT_FALSE(Compile(chain, p, err));
    EXPECT_EQ(err.status, ERR_FORMULA_TOO_COMPLEX);
    std::string list = "@Elements(1";
    for (int i = 0; i < 20000; ++i) list += ":1";
    EXPECT_EQ(RunFormula(list + ")"), "N:20001");
    std::string longList = "x := \"a\"";
    for (int i = 0; i < 20; ++i) longList += "; x := x *+ x";
    EXPECT_EQ(RunFormula(longList), "E:" + std::to_string(ERR_FORMULA_TOO_BIG));
}

// Work without end ends in an error: permuted comparisons are capped as
// permuted arithmetic is, and every evaluation has a budget of work past
// which it stops with a log line naming the formula's first characters.
TEST(FormulaEngine, TooMuchWorkEndsInAnError) {
    const std::string tooBig = "E:" + std::to_string(ERR_FORMULA_TOO_BIG);
    const std::string tooMuch = "E:" + std::to_string(ERR_FORMULA_TOO_COMPLEX);
    const std::string lists = "L := @Explode(@Repeat(\"ab \"; 255)); M := @Explode(@Repeat(\"cd \"; 255));";
    std::string repeated = lists;
    for (int i = 0; i < 50; ++i) repeated += " L *= M;";
    const std::string once = lists + " L *= M; L *!= M";  // the largest lists compared once: fine
    const Case cases[] = {
        {"L := \"a\":\"b\":\"c\":\"d\"; (L *+ L *+ L *+ L *+ L *+ L *+ L *+ L) *= (L *+ L *+ L *+ L)",
         tooBig.c_str()},
        {"L := @Explode(@Repeat(\"ab \"; 300)); L *< L", tooBig.c_str()},
        {once.c_str(), "N:1"},
        {repeated.c_str(), tooMuch.c_str()},
        {"T := @Repeat(\"x\"; 60000); F := @Explode(@Repeat(\"y \"; 20000)); @ReplaceSubstring(T; F; \"z\")",
         tooMuch.c_str()},
        {"L := @Explode(@Repeat(\"q w e r t y u i o p \"; 6000)); @Sort(L); @Sort(L); @Sort(L); @Sort(L)",
         tooMuch.c_str()},
    };
    tolvo::test::TempDataDir dir;  // for the log file
    tolvo::test::LogCapture log;
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(RunFormula(c.formula), c.expected) << c.formula;
        bool stopped = std::string(c.expected) == tooMuch;
        EXPECT_EQ(log.contains(
                      "Formula stopped after too much work: " + std::string(c.formula).substr(0, 40) + "..."),
                  stopped)
            << c.formula;
    }
    // The budget is the evaluation's own: the next one starts afresh.
    EXPECT_EQ(RunFormula(lists + " L *= M"), "N:0");
}

TEST(FormulaEngine, ItemValuesRoundTrip) {
    const Value values[] = {Value::Text("abc"), Value::Texts({"a", "", "ccc"}), Value::Num(-2.5),
                            Value::Nums({1, 2}), Value::Time(TIMEDATE{{100, 2460000}})};
    for (const auto& v : values) {
        std::vector<BYTE> bytes = ValueToItem(v);
        ASSERT_GE(bytes.size(), 2u);
        WORD type = (WORD)(bytes[0] | (bytes[1] << 8));
        Value back;
        ASSERT_TRUE(ValueFromItem(type, bytes.data() + 2, bytes.size() - 2, back));
        EXPECT_EQ(Show(back), Show(v));
    }
    Value bad;
    const BYTE truncated[] = {3, 0, 1, 0};
    EXPECT_FALSE(ValueFromItem(TYPE_TEXT_LIST, truncated, sizeof truncated, bad));
}

}  // namespace
