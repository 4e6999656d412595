// Template variables from a note's items and chunk variables from a
// chunk's properties, filled in place, and the chunk selection test.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <string>

#include <vadav/item.h>
#include <vadav/note.h>

#include "collection/export.h"
#include "collection_fixture.h"

namespace tolvo::test {
namespace {

std::map<std::string, std::string> g_texts;
std::map<std::string, double> g_numbers;

WORD FakeText(OrvekRTChunk*, const char* name, char* out, WORD maxLength) {
    std::string v = g_texts.count(name) ? g_texts[name] : "";
    size_t n = v.size() < maxLength ? v.size() : maxLength;
    memcpy(out, v.data(), n);
    out[n] = 0;
    return (WORD)n;
}
double FakeNumber(OrvekRTChunk*, const char* name) { return g_numbers.count(name) ? g_numbers[name] : 0; }

class ExportVariables : public CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        db = Database("vars.nsf");
        ASSERT_EQ(NSFNoteCreate(db, &note), 0);
        saved = ExportChunkProperties;
        ExportChunkProperties = {FakeText, FakeNumber};
        g_texts.clear();
        g_numbers.clear();
    }
    void TearDown() override {
        ExportChunkProperties = saved;
        if (note) NSFNoteClose(note);
        CollectionTest::TearDown();
    }
    export_chunk_properties saved{};
    void Text(const char* name, const char* value) { NSFItemSetText(note, name, value, (WORD)strlen(value)); }
    void List(const char* name, std::initializer_list<const char*> entries) {
        for (const char* e : entries) NSFItemAppendTextList(note, name, e, (WORD)strlen(e), TRUE);
    }
    std::string Vars(const std::string& in, WORD format = EXPORT_FORMAT_JSON, WORD capacity = 512, int plain = 0) {
        std::string buffer(capacity, '\0');
        memcpy(&buffer[0], in.data(), std::min<size_t>(in.size(), capacity - 1));
        WORD n = ReplaceIterVars(session.get(), note, &buffer[0], capacity, format, plain);
        EXPECT_EQ(n, strlen(buffer.c_str()));
        return buffer.c_str();
    }
    std::string ChunkVars(const std::string& in, WORD format = EXPORT_FORMAT_JSON, int plain = 0, WORD capacity = 512) {
        std::string buffer(capacity, '\0');
        memcpy(&buffer[0], in.data(), std::min<size_t>(in.size(), capacity - 1));
        ReplaceIterChunkVars(session.get(), Chunk(), note, &buffer[0], capacity, format, plain, 0);
        return buffer.c_str();
    }
    static OrvekRTChunk* Chunk() { return reinterpret_cast<OrvekRTChunk*>(&g_texts); }

    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
};

TEST_F(ExportVariables, TemplateVariablesFromItems) {
    Text("$$Name", "Ann");
    EXPECT_EQ(Vars("Dear $$Name,"), "Dear Ann,");
    NSFItemDelete(note, "$$Name", 6);
    List("Name", {"Ann", "Bob"});
    EXPECT_EQ(Vars("Dear $$Name,"), "Dear Ann;Bob,");
    List("Quote", {"a\"b", "c/d"});
    EXPECT_EQ(Vars("[$$Quote]"), "[a\\\"b;c\\/d]");
    EXPECT_EQ(Vars("[$$Quote]", EXPORT_FORMAT_HTML_TEMPLATE), "[a\"b;c/d]");
    EXPECT_EQ(Vars("cost $$ 5 and $$-x and $$Missing."), "cost $$ 5 and $$-x and .");
    std::string longName = "$$" + std::string(70, 'N');
    EXPECT_EQ(Vars(longName + "!"), std::string(9, 'N') + "!");
    // The value is cut so the text and its terminator fit.
    Text("$$Long", "abcdefghij");
    EXPECT_EQ(Vars("x$$Long", EXPORT_FORMAT_JSON, 8), "xabcdef");
}

TEST_F(ExportVariables, ChunkVariablesBecomeFormulaValues) {
    g_texts["Text"] = "say \"hi\"\nnow";
    g_numbers["Count"] = 3;
    EXPECT_EQ(ChunkVars("@ChunkStr(Text)"), "\"say \\\"hi\\\"<br>now\"");
    EXPECT_EQ(ChunkVars("@ChunkStr(Text)", EXPORT_FORMAT_JSON, 1), "\"say \\\"hi\\\"\\\\nnow\"");
    EXPECT_EQ(ChunkVars("@chunknum(Count)=0"), "3=0");
    EXPECT_EQ(ChunkVars("@ChunkStr(Nothing)+\"x\""), "\"\"+\"x\"");
    EXPECT_EQ(ChunkVars("@ChunkStr()+1 and more"), "@ChunkStr()+1 and more");
    std::string longName(70, 'p');
    EXPECT_EQ(ChunkVars("@ChunkNum(" + longName + ")"), "0" + std::string(7, 'p') + ")");
}

TEST_F(ExportVariables, ChunkSelection) {
    struct Case {
        double count;
        const char* formula;
        BOOL matches;
    } cases[] = {{3, "@ChunkNum(Count)>2", TRUE}, {1, "@ChunkNum(Count)>2", FALSE}, {1, "", TRUE},
                 {1, nullptr, TRUE},             {1, "@ChunkNum(Count", FALSE},    {1, "\"text\"", FALSE}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.formula ? k.formula : "(null)");
        g_numbers["Count"] = k.count;
        EXPECT_EQ(IterChunkMatches(session.get(), Chunk(), note, k.formula, EXPORT_FORMAT_JSON, 0, 0), k.matches);
    }
    EXPECT_FALSE(IterChunkMatches(session.get(), nullptr, note, "", EXPORT_FORMAT_JSON, 0, 0));
}

}  // namespace
}  // namespace tolvo::test
