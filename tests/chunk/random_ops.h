// Random chunk definitions and editing operations, and the counts every
// sound item keeps in balance: what the randomised chunk test and its fuzz
// target share. The generator is any object whose call answers an unsigned
// number (a seeded std::mt19937, or the fuzzer's bytes).
#ifndef TOLVO_TESTS_CHUNK_RANDOM_OPS_H
#define TOLVO_TESTS_CHUNK_RANDOM_OPS_H

#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <vadav/cdrecords.h>

#include "chunk/chunk.h"

namespace tolvo::test::random_ops {

// Builds random chunk definitions, offers a table of named editing calls that draw their own
// arguments, and boils a list of record signatures down to balance counts. The random test makes a
// definition, defines a chunk with it, runs one drawn operation and compares the balance from
// before with the one after. Definition, choice of operation and arguments all come from one
// generator, so adding, dropping or reordering a draw or a table entry changes the cases a fixed
// seed produces.
const char* const kTargets[] = {"Everything", "Paragraph",  "Table",   "Row",        "Column", "Text",
                                "Graphic",    "Hotspot",    "Section", "Doclink",    "Layer",  "Field",
                                "URLLink",    "HR",         "Button",  "NoSuchThing"};
// None of these holds a single quote, the character RandomDefinition puts around them unescaped.
// Lengths passed along with them are strlen bytes, not characters.
const char* const kTexts[] = {"Grüße € 東京 😀", "x", "", "Sample", "a\"b", "((Home Page))"};

template <class Rng>
std::string RandomDefinition(Rng& rng) {
    // Answers an index from 0 to n - 1, so n must not be 0.
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    std::string d = kTargets[pick(std::size(kTargets))];
    // The second and third draws happen only for a Text target. With 1 from pick(2) and index 1
    // the string so far is Text 'x'.
    if (d == "Text" && pick(2)) d += " '" + std::string(kTexts[pick(std::size(kTexts))]) + "'";
    if (d != "Everything") {
        const unsigned counts[] = {1, 2, 3, 99};
        // A result such as "Table 99" need not exist in the item, so DefineChunk may answer null
        // and callers check for it.
        d += " " + std::to_string(counts[pick(4)]);
    }
    // One draw in three adds an inner level, whatever the outer target is, so unlikely pairs such
    // as "HR 2; Row 2" come up too.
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

// Only totals count, not order: an END ahead of its BEGIN still comes to zero. The signatures
// BEGIN, BEGIN, END give 1 under key 0.
inline Balance BalanceOf(const std::vector<WORD>& signatures) {
    Balance b;
    for (WORD signature : signatures) {
        if (signature == SIG_CD_BEGIN) ++b.brackets[0];
        if (signature == SIG_CD_END) --b.brackets[0];
        if (signature == SIG_CD_TABLEBEGIN || signature == SIG_CD_NESTEDTABLEBEGIN) ++b.tables;
        if (signature == SIG_CD_TABLEEND || signature == SIG_CD_NESTEDTABLEEND) --b.tables;
    }
    // Zero entries go, because the defaulted comparison compares the maps themselves: one BEGIN
    // with its END would leave {0: 0}, which differs from the empty map of an item without
    // brackets.
    for (auto it = b.brackets.begin(); it != b.brackets.end();) it = it->second ? std::next(it) : b.brackets.erase(it);
    return b;
}

// With one table left open and one END too many this reads "tables 1 0:-1"; balanced brackets add
// nothing after the table count.
inline std::string Describe(const Balance& b) {
    std::string out = "tables " + std::to_string(b.tables);
    for (const auto& [signature, n] : b.brackets) out += " " + std::to_string(signature) + ":" + std::to_string(n);
    return out;
}

// The answer is a status: the random test takes anything but 0 as a promise that the record
// signatures are unchanged.
template <class Rng>
using Operation = std::function<WORD(OrvekRTChunk*, Rng&)>;

// The entries capture the two helpers by value, since the returned functions outlive this call.
template <class Rng>
std::vector<std::pair<const char*, Operation<Rng>>> Operations() {
    auto text = [](Rng& rng) { return kTexts[rng() % std::size(kTexts)]; };
    // Both ends are included: a most of 5 gives 0 to 5, so zero sizes are among the cases.
    auto number = [](Rng& rng, unsigned most) { return WORD(rng() % (most + 1)); };
    return {
        {"appendText", [=](OrvekRTChunk* c, Rng& r) { const char* t = text(r); return c->AppendText(t, WORD(strlen(t)), nullptr); }},
        {"insertText", [=](OrvekRTChunk* c, Rng& r) { const char* t = text(r); return c->InsertText(t, WORD(strlen(t)), "Bold"); }},
        // The fuzz target reads these two sizes ahead, to leave out very large tables.
        {"appendTable", [=](OrvekRTChunk* c, Rng& r) { return c->AppendTable(number(r, 300), number(r, 70), nullptr, nullptr); }},
        {"appendRow", [=](OrvekRTChunk* c, Rng& r) { return c->AppendRow(int(r() % 2), number(r, 5), nullptr); }},
        {"insertRow", [=](OrvekRTChunk* c, Rng& r) { return c->InsertRow(0, number(r, 5), nullptr); }},
        {"mergeCells", [=](OrvekRTChunk* c, Rng& r) {
             // MergeCells answers true for success, which has to become status 0 here.
             return WORD(c->MergeCells(number(r, 3), number(r, 3), number(r, 4), number(r, 4)) ? 0 : 1); }},
        {"splitCells", [](OrvekRTChunk* c, Rng&) { return c->SplitCells(); }},
        {"setHTMLValue", [=](OrvekRTChunk* c, Rng& r) {
             const char* const names[] = {"ID", "STYLE", "CLASS", "NAME"};
             const char* const owners[] = {"Table", "Cell", ""};
             c->SetHTMLValue(names[r() % 4], text(r), owners[r() % 3]);
             // No result is passed on, so for this operation the caller checks the balance alone.
             return WORD(0); }},
        {"hideFormula", [=](OrvekRTChunk* c, Rng& r) {
             const char* const formulas[] = {"@True", "", "@If(", "Form = \"Memo\""};
             return WORD(c->SetPropertyText("HideFormula", formulas[r() % 4], 0) ? 0 : 1); }},
        {"remove", [](OrvekRTChunk* c, Rng&) { return c->Remove(); }},
        {"changeFont", [](OrvekRTChunk* c, Rng&) { return c->ChangeFont("Red 14pt +Italic", nullptr, 0); }},
        {"changeParagraph", [](OrvekRTChunk* c, Rng&) { return c->ChangeParagraph("Justify='Center'", nullptr, 0); }},
        {"appendLayer", [=](OrvekRTChunk* c, Rng& r) {
             const char* const tops[] = {"1px", "1 px", "", "auto"};
             return c->AppendLayer(tops[r() % 4], nullptr, nullptr, nullptr, 1, nullptr, nullptr, r() % 2 ? "@If(" : nullptr, 4); }},
        {"appendHotspot", [=](OrvekRTChunk* c, Rng& r) {
             const char* const types[] = {"ACTION FORMULA", "BUTTON", "POPUP JAVASCRIPT", "FORMULA", "SUBFORM"};
             const char* const values[] = {"@True", "@If(", "1"};
             // Drawn once and kept, so that the pointer and the length belong to the same value.
             const char* v = values[r() % 3];
             return c->AppendHotspot(types[r() % 5], v, WORD(strlen(v)), nullptr, "Go", 2); }},
        {"appendLink", [=](OrvekRTChunk* c, Rng& r) {
             const char* const targets[] = {"https://example.org/", "", "85255E01001356A8", "xyz"};
             return c->AppendLink("Link", 4, targets[r() % 4], nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"replaceText", [=](OrvekRTChunk* c, Rng& r) {
             // Two separate draws, so either text may be empty and both may be the same.
             const char* from = text(r);
             const char* to = text(r);
             return c->ReplaceText(from, WORD(strlen(from)), to, WORD(strlen(to)), "TEXT"); }},
        {"highlight", [](OrvekRTChunk* c, Rng&) { return c->Highlight(0); }},
        {"makeSection", [](OrvekRTChunk* c, Rng&) { return c->MakeSection("Title", nullptr, nullptr); }},
        {"removeLinks", [](OrvekRTChunk* c, Rng&) { return c->RemoveLinks(0); }},
    };
}

}  // namespace tolvo::test::random_ops

#endif
