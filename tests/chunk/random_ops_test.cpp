// Random chunk definitions crossed with random editing operations on the
// shipped sample memos, with a fixed seed: after each operation the item's
// records still balance (brackets, tables), and an operation that answers a
// status other than 0 has left the records as they were. TOLVO_RANDOM_CASES
// runs more cases (the test command runs the default).
#include <cstdlib>
#include <functional>
#include <map>
#include <random>

#include <vadav/search.h>
#include <vadav/view.h>

#include "filter/samples.h"
#include "item_fixture.h"

namespace tolvo::test {
namespace {

constexpr unsigned kSeed = 20261217, kDefaultCases = 20000;

const char* const kTargets[] = {"Everything", "Paragraph",  "Table",   "Row",        "Column", "Text",
                                "Graphic",    "Hotspot",    "Section", "Doclink",    "Layer",  "Field",
                                "URLLink",    "HR",         "Button",  "NoSuchThing"};
const char* const kTexts[] = {"Grüße € 東京 😀", "x", "", "Sample", "a\"b", "((Home Page))"};

std::string RandomDefinition(std::mt19937& rng) {
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    std::string d = kTargets[pick(std::size(kTargets))];
    if (d == "Text" && pick(2)) d += " '" + std::string(kTexts[pick(std::size(kTexts))]) + "'";
    if (d != "Everything") {
        const unsigned counts[] = {1, 2, 3, 99};
        d += " " + std::to_string(counts[pick(4)]);
    }
    if (pick(3) == 0) {
        const char* const inner[] = {"Row 2", "Column 1", "Paragraph 1", "Text 1", "Graphic 1"};
        d += std::string("; ") + inner[pick(std::size(inner))];
    }
    return d;
}

// Counts that every sound item keeps in balance.
struct Balance {
    std::map<WORD, long> brackets;  // BEGIN minus END (a hotspot's END names its end record: all as one)
    long tables = 0;                // table begins minus ends
    bool operator==(const Balance&) const = default;
};

Balance BalanceOf(const std::vector<Rec>& records) {
    Balance b;
    for (const Rec& r : records) {
        if (r.signature == SIG_CD_BEGIN) ++b.brackets[0];
        if (r.signature == SIG_CD_END) --b.brackets[0];
        if (r.signature == SIG_CD_TABLEBEGIN || r.signature == SIG_CD_NESTEDTABLEBEGIN) ++b.tables;
        if (r.signature == SIG_CD_TABLEEND || r.signature == SIG_CD_NESTEDTABLEEND) --b.tables;
    }
    for (auto it = b.brackets.begin(); it != b.brackets.end();) it = it->second ? std::next(it) : b.brackets.erase(it);
    return b;
}

std::string Describe(const Balance& b) {
    std::string out = "tables " + std::to_string(b.tables);
    for (const auto& [signature, n] : b.brackets) out += " " + std::to_string(signature) + ":" + std::to_string(n);
    return out;
}

using Operation = std::function<WORD(OrvekRTChunk*, std::mt19937&)>;

std::vector<std::pair<const char*, Operation>> Operations() {
    auto text = [](std::mt19937& rng) { return kTexts[rng() % std::size(kTexts)]; };
    auto number = [](std::mt19937& rng, unsigned most) { return WORD(rng() % (most + 1)); };
    return {
        {"appendText", [=](OrvekRTChunk* c, std::mt19937& r) { const char* t = text(r); return c->AppendText(t, WORD(strlen(t)), nullptr); }},
        {"insertText", [=](OrvekRTChunk* c, std::mt19937& r) { const char* t = text(r); return c->InsertText(t, WORD(strlen(t)), "Bold"); }},
        {"appendTable", [=](OrvekRTChunk* c, std::mt19937& r) { return c->AppendTable(number(r, 300), number(r, 70), nullptr, nullptr); }},
        {"appendRow", [=](OrvekRTChunk* c, std::mt19937& r) { return c->AppendRow(int(r() % 2), number(r, 5), nullptr); }},
        {"insertRow", [=](OrvekRTChunk* c, std::mt19937& r) { return c->InsertRow(0, number(r, 5), nullptr); }},
        {"mergeCells", [=](OrvekRTChunk* c, std::mt19937& r) {
             return WORD(c->MergeCells(number(r, 3), number(r, 3), number(r, 4), number(r, 4)) ? 0 : 1); }},
        {"splitCells", [](OrvekRTChunk* c, std::mt19937&) { return c->SplitCells(); }},
        {"setHTMLValue", [=](OrvekRTChunk* c, std::mt19937& r) {
             const char* const names[] = {"ID", "STYLE", "CLASS", "NAME"};
             const char* const owners[] = {"Table", "Cell", ""};
             c->SetHTMLValue(names[r() % 4], text(r), owners[r() % 3]);
             return WORD(0); }},
        {"hideFormula", [=](OrvekRTChunk* c, std::mt19937& r) {
             const char* const formulas[] = {"@True", "", "@If(", "Form = \"Memo\""};
             return WORD(c->SetPropertyText("HideFormula", formulas[r() % 4], 0) ? 0 : 1); }},
        {"remove", [](OrvekRTChunk* c, std::mt19937&) { return c->Remove(); }},
        {"changeFont", [](OrvekRTChunk* c, std::mt19937&) { return c->ChangeFont("Red 14pt +Italic", nullptr, 0); }},
        {"changeParagraph", [](OrvekRTChunk* c, std::mt19937&) { return c->ChangeParagraph("Justify='Center'", nullptr, 0); }},
        {"appendLayer", [=](OrvekRTChunk* c, std::mt19937& r) {
             const char* const tops[] = {"1px", "1 px", "", "auto"};
             return c->AppendLayer(tops[r() % 4], nullptr, nullptr, nullptr, 1, nullptr, nullptr, r() % 2 ? "@If(" : nullptr, 4); }},
        {"appendHotspot", [=](OrvekRTChunk* c, std::mt19937& r) {
             const char* const types[] = {"ACTION FORMULA", "BUTTON", "POPUP JAVASCRIPT", "FORMULA", "SUBFORM"};
             const char* const values[] = {"@True", "@If(", "1"};
             const char* v = values[r() % 3];
             return c->AppendHotspot(types[r() % 5], v, WORD(strlen(v)), nullptr, "Go", 2); }},
        {"appendLink", [=](OrvekRTChunk* c, std::mt19937& r) {
             const char* const targets[] = {"https://example.org/", "", "85255E01001356A8", "xyz"};
             return c->AppendLink("Link", 4, targets[r() % 4], nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"replaceText", [=](OrvekRTChunk* c, std::mt19937& r) {
             const char* from = text(r);
             const char* to = text(r);
             return c->ReplaceText(from, WORD(strlen(from)), to, WORD(strlen(to)), "TEXT"); }},
        {"highlight", [](OrvekRTChunk* c, std::mt19937&) { return c->Highlight(0); }},
        {"makeSection", [](OrvekRTChunk* c, std::mt19937&) { return c->MakeSection("Title", nullptr, nullptr); }},
        {"removeLinks", [](OrvekRTChunk* c, std::mt19937&) { return c->RemoveLinks(0); }},
    };
}

class RandomChunkOps : public ChunkItemTest {
protected:
    std::vector<NOTEID> WriteSamples() {
        VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, VCF1_M_Sort, 40};
        NOTEID view = 0;
        EXPECT_EQ(VadavCreateView(db, "Memos|memos", "SELECT Form = \"Memo\"", &column, 1, 0, "", &view), 0);
        EXPECT_EQ(TolvoWriteRichTextSamples(db), 0);
        auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
            static_cast<std::vector<NOTEID>*>(param)->push_back(match->ID.NoteID);
            return 0;
        };
        std::vector<NOTEID> all, memos;
        EXPECT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &all, nullptr), 0);
        for (NOTEID found : all) {
            NOTEHANDLE n = NULLHANDLE;
            if (NSFNoteOpen(db, found, 0, &n)) continue;
            if (NSFItemIsPresent(n, "Body", 4) && GetFieldDatatype(n, "Body") == TYPE_COMPOSITE) memos.push_back(found);
            NSFNoteClose(n);
        }
        return memos;
    }
};

TEST_F(RandomChunkOps, ItemsStaySoundAndRefusalsChangeNothing) {
    const std::vector<NOTEID> memos = WriteSamples();
    ASSERT_GE(memos.size(), 5u);
    const auto operations = Operations();
    const char* more = getenv("TOLVO_RANDOM_CASES");
    const unsigned cases = more && atoi(more) > 0 ? unsigned(atoi(more)) : kDefaultCases;
    std::mt19937 rng(kSeed);
    for (unsigned n = 0; n < cases; ++n) {
        const NOTEID memo = memos[rng() % memos.size()];
        const std::string definition = RandomDefinition(rng);
        const auto& operation = operations[rng() % operations.size()];
        SCOPED_TRACE(testing::Message() << "case " << n << ": " << operation.first << " on \"" << definition
                                        << "\" of note " << memo);
        ASSERT_EQ(NSFNoteOpen(db, memo, 0, &note), 0);
        id = memo;
        item = std::make_unique<OrvekRTItem>(session.get());
        ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
        const std::vector<Rec> before = Records();
        const Balance balance = BalanceOf(before);
        if (OrvekRTChunk* chunk = item->DefineChunk(definition.c_str())) {
            std::unique_ptr<OrvekRTChunk> held(chunk);
            const WORD status = operation.second(chunk, rng);
            const std::vector<Rec> after = Records();
            ASSERT_FALSE(after.empty());
            const Balance now = BalanceOf(after);
            EXPECT_TRUE(now == balance) << Describe(balance) << " became " << Describe(now);
            if (status) {
                EXPECT_EQ(Signatures(after), Signatures(before)) << "status " << status;
            }
        }
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
        if (HasFatalFailure() || testing::Test::HasFailure()) break;
    }
}

/* A level entered inside a section's, hotspot's or layer's bracket ends
 * where that ends, and a text run opened with its own bracket ends with it:
 * removing either leaves every bracket whole; a bracketed doclink goes with
 * its END, and the last row of a table that opened with its own bracket
 * leaves the table's end. */
TEST_F(RandomChunkOps, SubLevelEndsWithItsOuterLevel) {
    const std::vector<NOTEID> memos = WriteSamples();
    ASSERT_GE(memos.size(), 5u);
    const char* const definitions[] = {"Hotspot 1; Paragraph 1", "Hotspot 1; Paragraph 2", "Section 1; Paragraph 1",
                                       "Hotspot 1; Paragraph 99", "Hotspot 1; Text 1", "URLLink 1; Text 1",
                                       "Paragraph 3", "Graphic 1", "Doclink 1", "Table 2; Row 2"};
    for (NOTEID memo : memos)
        for (const char* definition : definitions) {
            SCOPED_TRACE(testing::Message() << "remove on \"" << definition << "\" of note " << memo);
            ASSERT_EQ(NSFNoteOpen(db, memo, 0, &note), 0);
            id = memo;
            item = std::make_unique<OrvekRTItem>(session.get());
            ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
            const Balance balance = BalanceOf(Records());
            if (std::unique_ptr<OrvekRTChunk> chunk{item->DefineChunk(definition)}) {
                chunk->Remove();
                const Balance now = BalanceOf(Records());
                EXPECT_TRUE(now == balance) << Describe(balance) << " became " << Describe(now);
            }
            item.reset();
            NSFNoteClose(note);
            note = NULLHANDLE;
        }
}

}  // namespace
}  // namespace tolvo::test
