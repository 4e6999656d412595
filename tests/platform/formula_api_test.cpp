// The formula C API: compiled formulas in handles, decompiling, merging view
// formulas, and computations on notes with their typed results.
#include <vadav/database.h>
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include "temp_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Compiled {
    FORMULAHANDLE h = NULLHANDLE;
    WORD length = 0;
    STATUS error = 0;
    WORD line = 0, column = 0, offset = 0, errLength = 0;
    STATUS status = 0;
    explicit Compiled(const std::string& text, const char* name = nullptr) {
        status = NSFFormulaCompile(name, name ? (WORD)std::strlen(name) : 0, text.data(), (WORD)text.size(),
                                   &h, &length, &error, &line, &column, &offset, &errLength);
    }
    ~Compiled() {
        if (h) OSMemFree(h);
    }
};

std::string Decompile(const void* compiled) {
    DHANDLE text = NULLHANDLE;
    WORD len = 0;
    if (NSFFormulaDecompile(compiled, FALSE, &text, &len)) return "<error>";
    std::string s(static_cast<const char*>(OSLockObject(text)), len);
    OSUnlockObject(text);
    OSMemFree(text);
    return s;
}

/* Evaluates a formula on a note (or none): "type:value" with the value's raw bytes shown for text. */
struct Result {
    STATUS status = 0;
    WORD type = 0xFFFF;
    std::string bytes;
    BOOL matches = FALSE, deleted = FALSE, modified = FALSE;
};

Result Evaluate(const std::string& text, NOTEHANDLE note = NULLHANDLE) {
    Result r;
    Compiled c(text);
    if (c.status) {
        r.status = c.status;
        return r;
    }
    HCOMPUTE compute = 0;
    r.status = NSFComputeStart(0, OSLockObject(c.h), &compute);
    OSUnlockObject(c.h);
    if (r.status) return r;
    DHANDLE result = NULLHANDLE;
    WORD len = 0;
    r.status = NSFComputeEvaluate(compute, note, &result, &len, &r.matches, &r.deleted, &r.modified);
    if (!r.status) {
        const BYTE* p = static_cast<const BYTE*>(OSLockObject(result));
        r.type = (WORD)(p[0] | (p[1] << 8));
        r.bytes.assign(reinterpret_cast<const char*>(p + 2), len - 2);
        OSUnlockObject(result);
        OSMemFree(result);
    }
    EXPECT_EQ(NSFComputeStop(compute), 0);
    return r;
}

TEST(FormulaApi, CompileThenDecompileGivesTheSourceBack) {
    const std::string sources[] = {
        "SELECT Form = \"Memo\" & @IsAvailable(Subject)",
        "REM {a comment};\nx := @Trim(Subject);  @If(x = \"\"; \"(none)\"; x)",
        "",
        "FIELD Total := @Sum(A; B)",
    };
    for (const auto& src : sources) {
        Compiled c(src);
        ASSERT_EQ(c.status, 0) << src;
        WORD size = 0;
        ASSERT_EQ(NSFFormulaGetSize(c.h, &size), 0);
        EXPECT_EQ(size, c.length);
        EXPECT_EQ(Decompile(OSLockObject(c.h)), src);
        OSUnlockObject(c.h);
    }
}

TEST(FormulaApi, SyntaxErrorGivesStatusAndPosition) {
    Compiled c("x := 1;\n@Left(\"a\"; 1) + \"unterminated");
    EXPECT_EQ(c.status, ERR_FORMULA_UNTERMINATED);
    EXPECT_EQ(c.error, ERR_FORMULA_UNTERMINATED);
    EXPECT_EQ(c.h, NULLHANDLE);
    EXPECT_EQ(c.line, 2);
    EXPECT_EQ(c.column, 17);
    EXPECT_EQ(c.offset, 24);
    EXPECT_STREQ(FormulaStatusText(c.status), "Missing close quote or bracket in formula");
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, nullptr, 3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
              ERR_FORMULA_INVALID);
}

TEST(FormulaApi, ResultsCarryTheirTypeWord) {
    struct Case {
        const char* formula;
        WORD type;
        size_t length;
    } cases[] = {
        {"\"abc\"", TYPE_TEXT, 3},      {"\"a\" : \"bc\"", TYPE_TEXT_LIST, 2 + 4 + 3},
        {"1.5", TYPE_NUMBER, 8},        {"1 : 2 : 3", TYPE_NUMBER_RANGE, 4 + 24},
        {"[01/02/2020]", TYPE_TIME, 8}, {"[01/02/2020] : [01/03/2020]", TYPE_TIME_RANGE, 4 + 16},
    };
    for (const auto& c : cases) {
        Result r = Evaluate(c.formula);
        ASSERT_EQ(r.status, 0) << c.formula;
        EXPECT_EQ(r.type, c.type) << c.formula;
        EXPECT_EQ(r.bytes.size(), c.length) << c.formula;
    }
    EXPECT_EQ(Evaluate("\"a\" : \"bc\"").bytes, std::string("\x02\x00\x01\x00\x02\x00"
                                                            "abc",
                                                            9));
    Result err = Evaluate("@Error");
    EXPECT_EQ(err.status, ERR_FORMULA_ERROR_VALUE);
    EXPECT_EQ(Evaluate("1 + \"x\"").status, ERR_FORMULA_DATATYPE);
    EXPECT_EQ(Evaluate("@Command([FileSave])").status, ERR_FORMULA_UNSUPPORTED);
    EXPECT_EQ(Evaluate("@Bogus").status, ERR_FORMULA_UNKNOWN_FUNCTION);
}

TEST(FormulaApi, BadHandlesAndBuffersAreRefused) {
    HCOMPUTE h = 0;
    const char junk[32] = "not a formula at all..........";
    EXPECT_EQ(NSFComputeStart(0, junk, &h), ERR_FORMULA_INVALID);
    EXPECT_EQ(NSFComputeStart(0, nullptr, &h), ERR_FORMULA_INVALID);
    EXPECT_EQ(NSFComputeEvaluate(12345, NULLHANDLE, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERR_FORMULA_INVALID);
    EXPECT_EQ(NSFComputeStop(12345), ERR_FORMULA_INVALID);
    DHANDLE text = NULLHANDLE;
    EXPECT_EQ(NSFFormulaDecompile(junk, FALSE, &text, nullptr), ERR_FORMULA_INVALID);
    WORD size = 0;
    EXPECT_EQ(NSFFormulaGetSize(0, &size), ERR_FORMULA_INVALID);
}

TEST(FormulaApi, SummaryItemsAndMergedColumnFormulas) {
    Compiled selection("SELECT @All");
    Compiled column("@UpperCase(Subject)", "Upper");
    ASSERT_EQ(NSFFormulaSummaryItem(selection.h, "Subject", 7), 0);
    ASSERT_EQ(NSFFormulaSummaryItem(selection.h, "Upper", 5), 0);
    ASSERT_EQ(NSFFormulaMerge(column.h, selection.h), 0);
    Compiled unnamed("1");
    EXPECT_EQ(NSFFormulaMerge(unnamed.h, selection.h), ERR_FORMULA_BAD_ARGUMENT);

    const void* buf = OSLockObject(selection.h);
    EXPECT_EQ(Decompile(buf), "SELECT @All");
    ASSERT_EQ(NSFFormulaPartCount(buf), 2);
    const char* name = nullptr;
    WORD nameLen = 0;
    const void* formula = nullptr;
    ASSERT_EQ(NSFFormulaGetPart(buf, 0, &name, &nameLen, &formula), 0);
    EXPECT_EQ(std::string(name, nameLen), "Subject");
    EXPECT_EQ(formula, nullptr);
    ASSERT_EQ(NSFFormulaGetPart(buf, 1, &name, &nameLen, &formula), 0);
    EXPECT_EQ(std::string(name, nameLen), "Upper");
    ASSERT_NE(formula, nullptr);
    EXPECT_EQ(Decompile(formula), "@UpperCase(Subject)");
    EXPECT_EQ(NSFFormulaGetPart(buf, 2, &name, &nameLen, &formula), ERR_NOT_FOUND);
    OSUnlockObject(selection.h);
    WORD size = 0;
    ASSERT_EQ(NSFFormulaGetSize(selection.h, &size), 0);
    DWORD block = 0;
    OSMemGetSize(selection.h, &block);
    EXPECT_EQ(size, block);
}

class FormulaOnNote : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VadavDbCreate("formula.nsf", "Formula Tests", nullptr, ACL_LEVEL_MANAGER), 0);
        ASSERT_EQ(NSFDbOpen("formula.nsf", &db_), 0);
        ASSERT_EQ(NSFNoteCreate(db_, &note_), 0);
        NSFItemSetText(note_, "Subject", "Hello", 5);
        NUMBER n = 4;
        NSFItemSetNumber(note_, "Amount", &n);
    }
    void TearDown() override {
        if (note_) NSFNoteClose(note_);
        if (db_) NSFDbClose(db_);
    }
    tolvo::test::TempDataDir dir_;
    DBHANDLE db_ = NULLHANDLE;
    NOTEHANDLE note_ = NULLHANDLE;
};

TEST_F(FormulaOnNote, ReadsWritesAndSelects) {
    Result r = Evaluate("SELECT Amount > 3; Subject + \" world\"", note_);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.matches);
    EXPECT_FALSE(r.modified);
    EXPECT_EQ(r.type, TYPE_TEXT);
    EXPECT_EQ(r.bytes, "Hello world");
    EXPECT_FALSE(Evaluate("SELECT Amount > 10", note_).matches);

    r = Evaluate("FIELD Total := Amount * 2; FIELD Subject := @DeleteField; @IsNewDoc", note_);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.modified);
    EXPECT_EQ(r.type, TYPE_NUMBER);
    NUMBER total = 0;
    ASSERT_TRUE(NSFItemGetNumber(note_, "Total", &total));
    EXPECT_EQ(total, 8);
    EXPECT_FALSE(NSFItemIsPresent(note_, "Subject", 7));
    double isNew = 0;
    std::memcpy(&isNew, r.bytes.data(), 8);
    EXPECT_EQ(isNew, 1);  // not saved yet

    ASSERT_EQ(NSFNoteUpdate(note_, 0), 0);
    r = Evaluate(
        "@Text(@Length(@DocumentUniqueID)) + \" \" + @Left(@NoteID; 2) + \" \" + @DbTitle + \" \" + "
        "@Subset(@DbName; -1)",
        note_);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.bytes, "32 NT Formula Tests formula.nsf");
    EXPECT_TRUE(Evaluate("@DeleteDocument", note_).deleted);
    EXPECT_TRUE(Evaluate("Total > 1", note_).matches);  // no SELECT: the value answers
    EXPECT_FALSE(Evaluate("Total > 100", note_).matches);
    EXPECT_EQ(Evaluate("@Year(@Created) > 2000 & @Modified >= @Created", note_).bytes.size(), 8u);
}

TEST_F(FormulaOnNote, FieldNameForThisNameAndThisValue) {
    std::string text = "@ThisName + \"=\" + @ThisValue";
    FORMULAHANDLE f = NULLHANDLE;
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, text.data(), (WORD)text.size(), &f, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
              0);
    HCOMPUTE compute = 0;
    ASSERT_EQ(NSFComputeStart(0, OSLockObject(f), &compute), 0);
    OSUnlockObject(f);
    OSMemFree(f);
    ASSERT_EQ(NSFComputeSetFieldName(compute, "Subject"), 0);
    DHANDLE result = NULLHANDLE;
    WORD len = 0;
    ASSERT_EQ(NSFComputeEvaluate(compute, note_, &result, &len, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(OSLockObject(result)) + 2, len - 2), "Subject=Hello");
    OSUnlockObject(result);
    OSMemFree(result);
    NSFComputeStop(compute);
    EXPECT_EQ(NSFComputeSetFieldName(compute, "x"), ERR_FORMULA_INVALID);
}

}  // namespace
