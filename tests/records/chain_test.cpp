// Record chain primitives, output items of the record sink, release of body
// contexts and the record-list sink.
#include <cstring>
#include <thread>
#include <vector>

#include "records/sink.h"
#include "records_fixture.h"

using namespace tolvo::test;

namespace {

// The node gets no room behind itself. Its four data bytes are a separate array, and
// RECORD_OWNS_DATA marks them as the node's own to release. The bytes are not filled here, so
// tests should not compare them.
record_storage* OwnedNode(WORD signature, DWORD sequence) {
    record_storage* node = NewRecordNode(0);
    node->data = NewRecordData(4);
    node->record_type = signature;
    node->record_length = 4;
    node->sequence = sequence;
    node->flags = RECORD_OWNS_DATA;
    return node;
}

}  // namespace

TEST(RecordChain, InsertionAtTheEndsKeepsTheLinksClosed) {
    record_storage* a = OwnedNode(0x81, 1);
    record_storage* b = OwnedNode(0x81, 2);
    record_storage* c = OwnedNode(0x81, 3);
    a->InsertRecordAfter(b);  // a b
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(b->prev, a);
    // The argument is the new node, the receiver the one already linked. Putting c between a and b
    // changes four links, a->next, c->prev, c->next and b->prev, and the checks below look at all
    // four.
    b->InsertRecordBefore(c);  // a c b
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->prev, a);
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(b->prev, c);

    record_storage* d = OwnedNode(0x81, 4);
    // The call is given no context, so a first_node kept elsewhere does not follow the new head.
    // The test sets it to d itself.
    a->InsertRecordBefore(d);  // d a c b
    EXPECT_EQ(d->prev, nullptr);
    EXPECT_EQ(d->next, a);

    body_context context{};
    context.first_node = d;
    // A null current record asks for the start of the chain.
    EXPECT_EQ(GetNextCDRecord(&context, nullptr), d);
    EXPECT_EQ(GetNextCDRecord(&context, b), nullptr);
    EXPECT_EQ(GetPreviousCDRecord(&context, d), nullptr);
    EXPECT_EQ(GetPreviousCDRecord(&context, a), d);
    // Without a context the answer is null, although a has a next node.
    EXPECT_EQ(GetNextCDRecord(nullptr, a), nullptr);
    // last_node is still null in this context, so this says nothing about starting from the end.
    EXPECT_EQ(GetPreviousCDRecord(&context, nullptr), nullptr);

    body_context empty{};
    EXPECT_EQ(GetNextCDRecord(&empty, nullptr), nullptr);
    // The chain order is d a c b, so the nodes go in another order than their links. One call
    // releases one node.
    for (record_storage* n : {a, b, c, d}) DeleteRecordNode(n);
}

TEST(RecordChain, CreateRecordDataUsesTheRoomBehindTheNode) {
    record_storage* node = NewRecordNode(10);
    ASSERT_NE(node, nullptr);
    // A sequence of 6 and a set flag stand for an earlier use of the node: the call must count the
    // sequence on to 7 and clear the flags.
    node->sequence = 6;
    node->flags = RECORD_MARKED;
    // The filler shows how far the clearing reaches. With a length of 10 and 8 bytes to clear,
    // byte 7 becomes 0 and byte 8 keeps 0x55.
    std::memset(reinterpret_cast<char*>(node + 1), 0x55, 10);
    EXPECT_EQ(node->CreateRecordData(0xFF85, 10, 8), node);
    EXPECT_EQ(node->sequence, 7u);
    EXPECT_EQ(node->record_type, 0xFF85);
    EXPECT_EQ(node->record_length, 10u);
    EXPECT_EQ(node->flags, 0);
    EXPECT_EQ(node->data, reinterpret_cast<char*>(node + 1));
    EXPECT_EQ(node->data[7], 0);
    EXPECT_EQ((BYTE)node->data[8], 0x55);
    DeleteRecordNode(node);  // no separate data release (ASan would catch one)
}

TEST(RecordChain, NodesKeepTheirRoomAndFreeInAnyOrderOnAnyThread) {
    // Sizes on both sides of the shared blocks' limit, enough nodes for
    // several blocks; each room is filled with its own byte.
    std::vector<record_storage*> nodes;
    for (int i = 0; i < 6000; ++i) {
        // The rooms run from none at all (i = 300 gives 300 % 300 = 0) through odd sizes to 1500
        // bytes for multiples of 7.
        const DWORD room = i % 7 == 0 ? 1500 : DWORD(i % 300);
        record_storage* node = NewRecordNode(room);
        ASSERT_NE(node, nullptr);
        // The length is kept in the node so that the check below knows how many bytes to read
        // back.
        node->record_length = room;
        std::memset(reinterpret_cast<char*>(node + 1), i & 0xFF, room);
        nodes.push_back(node);
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        const BYTE* room = reinterpret_cast<const BYTE*>(nodes[i] + 1);
        // Reading starts once all nodes exist, so a later node that overlaps an earlier one shows
        // up as a foreign byte.
        for (DWORD b = 0; b < nodes[i]->record_length; ++b) ASSERT_EQ(room[b], BYTE(i & 0xFF)) << i;
        // Odd rooms such as the single byte of node 1 must not shift the node that follows.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(nodes[i]) % alignof(record_storage), 0u);
    }
    // This thread takes the odd nodes while the main thread takes the even ones from the back.
    // Both just read the vector, so it needs no lock.
    std::thread other([&nodes] {
        for (size_t i = 1; i < nodes.size(); i += 2) DeleteRecordNode(nodes[i]);
    });
    // The index is unsigned. Comparing before the decrement lets the body see 0 and still ends the
    // loop.
    for (size_t i = nodes.size(); i-- > 0;)
        if (i % 2 == 0) DeleteRecordNode(nodes[i]);
    other.join();
    // Nodes made after all that are whole as well.
    record_storage* again = NewRecordNode(16);
    ASSERT_NE(again, nullptr);
    std::memset(reinterpret_cast<char*>(again + 1), 0x5A, 16);
    DeleteRecordNode(again);
}

class OutputItems : public RecordsTest {};

TEST_F(OutputItems, ItemsNumberOnFromTheLastRecordOfThePreviousOne) {
    // Taken before anything is made, so that the last check finds both a lost block and one
    // released twice.
    DWORD before = BlocksInUse();
    auto generation = std::make_unique<cd_generation_context>();
    generation->item = item.get();
    body_output& out = generation->output;
    out.session = session.get();
    out.note_handle = 77;
    out.item_name = "Body";

    // The first call also provides the output context, which the second call further down goes on
    // using.
    ASSERT_EQ(CreateBodyItem(generation.get()), 0);
    body_context* output = item->internal->output_body;
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->output_marker, 1u);
    EXPECT_EQ(output->note_handle, 77u);
    EXPECT_EQ(out.capacity, (DWORD)BODY_OUTPUT_CAPACITY);
    body_item* first = output->first_body_item;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->item_number, 0);
    // Items count from 0, records from 1.
    EXPECT_EQ(first->first_record, 1u);
    EXPECT_EQ(first->buffer, out.output_start);
    EXPECT_EQ(output->data_, out.output_start);

    // Three records stored, the last node numbered 3.
    record_storage* nodes[3];
    for (DWORD i = 0; i < 3; ++i) {
        nodes[i] = OwnedNode(0x81, i + 1);
        if (i) nodes[i - 1]->InsertRecordAfter(nodes[i]);
    }
    output->first_node = nodes[0];
    output->last_node = nodes[2];
    // The size of the stored item is the distance from output_start to write_position, here 120.
    // Its last record number is the sequence of last_node.
    out.write_position = out.output_start + 120;
    ASSERT_EQ(StoreBodyItem(generation.get()), 0);
    EXPECT_EQ(first->size, 120u);
    EXPECT_EQ(first->last_record, 3u);

    ASSERT_EQ(CreateBodyItem(generation.get()), 0);
    body_item* second = first->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->item_number, 1);
    // The first item ended at record 3, so this one starts at 3 + 1 = 4.
    EXPECT_EQ(second->first_record, 4u);
    EXPECT_EQ(output->current_body_item, second);
    EXPECT_EQ(output->data_, second->buffer);

    // Both buffers and the context go back to the pool, each once.
    DeleteBodyContext(session.get(), output);
    // The item would otherwise still point at the released context.
    item->internal->output_body = nullptr;
    EXPECT_EQ(BlocksInUse(), before);
}

TEST_F(OutputItems, FailedAllocationLeavesTheContextAsItWas) {
    auto generation = std::make_unique<cd_generation_context>();
    generation->item = item.get();
    generation->output.session = session.get();
    generation->output.item_name = "Body";
    ASSERT_EQ(CreateBodyItem(generation.get()), 0);
    body_context* output = item->internal->output_body;
    body_item* first = output->first_body_item;

    // Fail each allocation of the second item in turn.
    for (DWORD n = 1; n <= 2; ++n) {
        // n picks the allocation that fails, and 0 switches the failure off again before the
        // checks.
        VadavFailAllocationAfter(n);
        STATUS status = CreateBodyItem(generation.get());
        VadavFailAllocationAfter(0);
        if (status == 0) break;  // the pool had a block to reuse
        EXPECT_EQ(status, kNoMemory);
        // A failed call must not leave a half-made item linked behind the first.
        EXPECT_EQ(first->next, nullptr);
        EXPECT_EQ(output->current_body_item, first);
    }
}

TEST_F(OutputItems, ReleaseFreesASharedBufferOnce) {
    DWORD before = BlocksInUse();
    body_context* ctx = NewBodyContext(session.get());
    char* buffer = static_cast<char*>(ORVEK_ALLOC(session.get(), 100, 0));
    body_item* entry = static_cast<body_item*>(ORVEK_ALLOC(session.get(), sizeof(body_item), 1));
    // Four pointers, two in the entry and two in the context, name this one block. The release has
    // to recognise them as the same.
    entry->buffer = entry->buffer2 = buffer;
    ctx->first_body_item = ctx->current_body_item = entry;
    ctx->data_ = ctx->buffer_start = buffer;
    ctx->first_node = OwnedNode(0x81, 1);
    // The cleanup empties the context but does not free it, so its fields can still be read below
    // and the test frees it afterwards.
    EXPECT_EQ(CleanupBodyContext(session.get(), ctx), 0);
    EXPECT_EQ(ctx->first_node, nullptr);
    EXPECT_EQ(ctx->first_body_item, nullptr);
    EXPECT_EQ(ctx->data_, nullptr);
    EXPECT_EQ(ctx->buffer_start, nullptr);
    ORVEK_FREE(session.get(), ctx);
    EXPECT_EQ(BlocksInUse(), before);
    EXPECT_EQ(ReleaseItemsRecords(session.get(), nullptr), 0);
    EXPECT_EQ(CleanupBodyContext(session.get(), nullptr), 0);
}

TEST(RecordListSink, AppendsEvenSizedCopiesBehindTheTail) {
    record_list_tail list{};
    // An odd length on purpose: record_length stays 5 while the copy takes 6 bytes, which is why
    // data[5] may be read.
    char first[5] = {1, 2, 3, 4, 5};
    char second[2] = {9, 9};
    ASSERT_EQ(CopyCDUpdatedToRec2(first, 0x81, 5, &list), 0);
    ASSERT_EQ(CopyCDUpdatedToRec2(second, 0x82, 2, &list), 0);
    ASSERT_NE(list.first, nullptr);
    EXPECT_EQ(list.first->record_length, 5u);
    EXPECT_EQ(list.first->flags, RECORD_OWNS_DATA);
    EXPECT_EQ(list.first->data[4], 5);
    EXPECT_EQ(list.first->data[5], 0);  // the array is rounded up to even
    EXPECT_EQ(list.first->next, list.tail);
    EXPECT_EQ(list.tail->prev, list.first);
    EXPECT_EQ(list.tail->record_type, 0x82);
    // The list structure releases nothing by itself, so both nodes are deleted here.
    DeleteRecordNode(list.first);
    DeleteRecordNode(list.tail);
}
