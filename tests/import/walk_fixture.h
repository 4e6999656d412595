// Fixture of the body-walk tests: the import walks installed, a fresh note
// whose Body holds the paragraph "first", HTML imported into it through the
// chunk engine, and the records read back with small lookups over them.
#ifndef TOLVO_TESTS_IMPORT_WALK_FIXTURE_H
#define TOLVO_TESTS_IMPORT_WALK_FIXTURE_H

#include <string>
#include <vector>

#include "../chunk/item_fixture.h"
#include "import/walk.h"

namespace tolvo::test {

class WalkItemTest : public ChunkItemTest {
protected:
    void SetUp() override {
        ChunkItemTest::SetUp();
        InstallImportWalks();  // another suite may have cleared them
        Rebind();
    }
    // A fresh note and item for the next case.
    void Rebind() {
        item.reset();
        if (note) NSFNoteClose(note);
        note = NULLHANDLE;
        Bind(RichText().pardef().pabref(1).para().text("first"));
    }
    // The engine's status for HTML imported into the whole item (0xFFFF
    // when the chunk could not be defined).
    STATUS ImportStatus(const std::string& html, const char* options = "") {
        auto chunk = Chunk("Everything");
        if (!chunk) return 0xFFFF;
        return chunk->AlterRichText(2448, 3, 0, 0, 0, html.c_str(), options, nullptr, nullptr);
    }
    // Imports the HTML and keeps the records it added after the item's own text.
    void Import(const std::string& html) {
        ASSERT_EQ(ImportStatus(html), 0) << html;
        records = AfterFirst(Records());
    }
    static std::vector<Rec> AfterFirst(const std::vector<Rec>& all) {
        const int first = FindText(all, "first");
        return std::vector<Rec>(all.begin() + (first < 0 ? 0 : first + 1), all.end());
    }

    const Rec* Find(WORD signature) const {
        for (const Rec& r : records)
            if (r.signature == signature) return &r;
        return nullptr;
    }
    int Count(WORD signature) const {
        int n = 0;
        for (const Rec& r : records) n += r.signature == signature;
        return n;
    }
    const Rec* Text(const std::string& text) const {
        const int at = FindText(records, text);
        return at < 0 ? nullptr : &records[at];
    }
    // Little-endian fields of a record's host bytes.
    static WORD W(const Rec& r, size_t at) { return WORD(r.host[at] | (r.host[at + 1] << 8)); }
    static DWORD D(const Rec& r, size_t at) { return W(r, at) | (DWORD(W(r, at + 2)) << 16); }

    std::vector<Rec> records;
};

}  // namespace tolvo::test

#endif
