// Fixture of the record sink and builder tests: a generation context over a
// sink item whose output context has its first body item open, and small
// host-form record makers.
#ifndef TOLVO_TESTS_RECORDS_SINK_FIXTURE_H
#define TOLVO_TESTS_RECORDS_SINK_FIXTURE_H

#include <algorithm>
#include <memory>
#include <string_view>

#include "records/builders.h"
#include "records/chunkproc.h"
#include "records/sink.h"
#include "records_fixture.h"

namespace tolvo::test {

inline void PutWord(Bytes& r, size_t offset, WORD value) {
    r[offset] = (uint8_t)value;
    r[offset + 1] = (uint8_t)(value >> 8);
}
inline Bytes PabRef(WORD id) { return {0x83, 4, (uint8_t)id, (uint8_t)(id >> 8)}; }
inline Bytes Para() { return {0x81, 2}; }
inline Bytes HostText(std::string_view text) {
    Bytes r = {0x85, 0xFF, (uint8_t)(8 + text.size()), (uint8_t)((8 + text.size()) >> 8), 1, 0, 0, 10};
    r.resize(8 + text.size());  // filled in place: GCC 12 warns falsely on the inlined insert
    std::copy(text.begin(), text.end(), r.begin() + 8);
    return r;
}
inline Bytes Bracket(WORD record, WORD begun) {
    return {(uint8_t)record, 6, 0, 0, (uint8_t)begun, (uint8_t)(begun >> 8)};
}
// A paragraph definition: fixed part of 92 bytes, PABID at 4, margins at 14, 16, 18.
inline Bytes PabDefRecord(WORD id, WORD left = 0, WORD right = 0, WORD first = 0) {
    Bytes r(PABDEF_TEMPLATE_SIZE, 0);
    PutWord(r, 0, SIG_CD_PABDEFINITION);
    PutWord(r, 2, PABDEF_TEMPLATE_SIZE);
    PutWord(r, 4, id);
    PutWord(r, 14, left);
    PutWord(r, 16, right);
    PutWord(r, 18, first);
    return r;
}
inline Bytes TableBeginRecord(WORD v4hspace = 0, BYTE signature = 0xA3) {
    Bytes r(14, 0);
    r[0] = signature;
    r[1] = 14;
    PutWord(r, 8, v4hspace);
    return r;
}
inline Bytes CellRecord(BYTE row, BYTE column, WORD left, WORD right, BYTE flags = 0, BYTE border = 0,
                        WORD v42 = 0, BYTE columnSpan = 1, BYTE signature = 0xA4) {
    Bytes r(18, 0);
    r[0] = signature;
    r[1] = 18;
    r[2] = row;
    r[3] = column;
    PutWord(r, 4, left);
    PutWord(r, 6, right);
    r[10] = border;
    r[11] = flags;
    PutWord(r, 12, v42);
    r[14] = 1;
    r[15] = columnSpan;
    return r;
}
inline Bytes TableEndRecord(BYTE signature = 0xA5) { return {signature, 6, 0, 0, 0, 0}; }
inline Bytes HotspotBegin(WORD type, WORD signature = SIG_CD_HOTSPOTBEGIN) {
    Bytes r(16, 0);
    PutWord(r, 0, signature);
    PutWord(r, 2, 16);
    PutWord(r, 4, type);
    return r;
}

class SinkTest : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        session->internal->sink.allow_defects = 0;
        info = std::make_unique<chunkproc_info>();
        info->session = session.get();
        info->paragraph_template[0] = (BYTE)SIG_CD_PARAGRAPH;
        info->paragraph_template[1] = 2;
        chunkData = rtchunk_build_data{};
        chunkData.item = item.get();
        info->chunk_data = &chunkData;
        ctx = &info->generation;
        ctx->output.session = session.get();
        ctx->output.item_name = "Body";
        ctx->item = item.get();
        ASSERT_EQ(CreateBodyItem(ctx), 0);
    }
    void TearDown() override {
        session->internal->sink.allow_defects = 0;
        ClearObsoletedPABs(session.get(), &shared().obsoleted_pabs);
        shared().carry_changed_mark = 0;
        RecordsTest::TearDown();
    }
    // A new, empty output (its first body item open) for the next case.
    void FreshOutput() {
        CleanupBodyItems(ctx, 0);
        DeleteBodyContext(session.get(), item->internal->output_body);
        item->internal->output_body = nullptr;
        ASSERT_EQ(CreateBodyItem(ctx), 0);
    }
    // The sink state the session shares with the chunk engine.
    sink_session_state& shared() { return session->internal->sink; }
    body_context* output() const { return item->internal->output_body; }

    static WORD Sig(const Bytes& r) { return r[1] == 0xFF ? Word(r.data()) : r[0]; }
    STATUS Put(const Bytes& r) { return CopyCDUpdated(r.data(), Sig(r), (DWORD)r.size(), ctx); }
    void PutAll(std::initializer_list<Bytes> records) {
        for (const Bytes& r : records) ASSERT_EQ(Put(r), 0) << "record " << std::hex << Sig(r);
    }
    std::vector<record_storage*> Out() const {
        std::vector<record_storage*> nodes;
        for (record_storage* n = output() ? output()->first_node : nullptr; n; n = n->next)
            nodes.push_back(n);
        return nodes;
    }
    std::vector<Bytes> OutBytes() const {
        std::vector<Bytes> all;
        for (record_storage* n : Out()) all.push_back(Data(n));
        return all;
    }
    // The signatures of the output, in order.
    std::vector<WORD> Sigs() const {
        std::vector<WORD> s;
        for (const Bytes& r : OutBytes()) s.push_back(Sig(r));
        return s;
    }
    // The first output record of that signature (empty when none).
    Bytes First(WORD signature) const {
        for (const Bytes& r : OutBytes())
            if (Sig(r) == signature) return r;
        return {};
    }

    // The engine state of the operation, and its generation context.
    std::unique_ptr<chunkproc_info> info;
    rtchunk_build_data chunkData{};
    cd_generation_context* ctx = nullptr;
};

}  // namespace tolvo::test

#endif
