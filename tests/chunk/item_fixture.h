// The item tests' database and session, with a saved note whose Body holds a
// fixture's records, a rich-text item bound to it (with its default chunk) and
// what the note stores, read back record by record: the engine's road from a
// chunk through the item to the note.
#ifndef TOLVO_TESTS_CHUNK_ITEM_FIXTURE_H
#define TOLVO_TESTS_CHUNK_ITEM_FIXTURE_H

#include "../item/item_fixture.h"
#include "chunk/chunk.h"

namespace tolvo::test {

// One stored record: its signature and host bytes.
struct Rec {
    WORD signature;
    Bytes host;
    std::string text() const {  // a CDTEXT's text
        return signature == SIG_CD_TEXT && host.size() >= 8 ? std::string(host.begin() + 8, host.end()) : "";
    }
};

class ChunkItemTest : public ItemTest {
protected:
    void TearDown() override {
        item.reset();
        if (note) NSFNoteClose(note);
        note = NULLHANDLE;
        ItemTest::TearDown();
    }

    // The note saved with rt as its Body (in values of at most `limit`
    // bytes), and the item bound to it.
    void Bind(const RichText& rt, size_t limit = 49022) {
        ASSERT_EQ(NSFNoteCreate(db, &note), 0);
        NSFItemSetText(note, "Form", "Memo", MAXWORD);
        ASSERT_EQ(rt.appendTo(note, "Body", limit), 0);
        ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        item = std::make_unique<OrvekRTItem>(session.get());
        ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
        ASSERT_NE(item->default_chunk, nullptr);
    }

    std::unique_ptr<OrvekRTChunk> Chunk(const char* definition) {
        OrvekRTChunk* chunk = item->DefineChunk(definition);
        EXPECT_NE(chunk, nullptr) << definition;
        return std::unique_ptr<OrvekRTChunk>(chunk);
    }

    // The records of the note's items of that name (the held note, or the
    // stored one when `stored`).
    std::vector<Rec> Records(bool stored = false, const char* name = "Body") {
        NOTEHANDLE from = note;
        if (stored && NSFNoteOpen(db, id, 0, &from)) return {};
        std::vector<Rec> out;
        OrvekRTItem reader(session.get());
        if (reader.ConnectBackend(from, name, 0) == 0) {
            body_context* loaded = StoreItemsAndRecords(&reader, 0, 1, nullptr, 0, 0, NULLHANDLE, nullptr);
            for (record_storage* n = loaded ? loaded->first_node : nullptr; n; n = n->next)
                out.push_back({n->record_type, Bytes(n->data, n->data + n->record_length)});
            DeleteBodyContext(session.get(), loaded);
        }
        if (stored) {
            reader.CleanupTraces();
            NSFNoteClose(from);
        }
        return out;
    }

    static std::vector<WORD> Signatures(const std::vector<Rec>& records) {
        std::vector<WORD> out;
        for (const Rec& r : records) out.push_back(r.signature);
        return out;
    }
    // Index of the first record with the text, or -1.
    static int FindText(const std::vector<Rec>& records, const std::string& text) {
        for (size_t i = 0; i < records.size(); ++i)
            if (records[i].text() == text) return int(i);
        return -1;
    }

    NOTEHANDLE note = NULLHANDLE;
    NOTEID id = 0;
    std::unique_ptr<OrvekRTItem> item;
};

}  // namespace tolvo::test

#endif
