/* Record chain primitives, node and payload ownership, output items of the
 * record sink, and the release of body contexts. */
#include "records/records.h"
#include "records/sink.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/heap.h"
#include "base/sanitizer.h"

#include <vadav/env.h>
#include <vadav/memory.h>

#include "session/session.h"

record_storage::record_storage()
    : record_type(0),
      cut_offset(0),
      record_length(0),
      sequence(0),
      flags(0),
      data(nullptr),
      payload(nullptr),
      next(nullptr),
      prev(nullptr) {}

record_storage::~record_storage() {}

record_storage* record_storage::CreateRecordData(WORD signature, DWORD length, WORD zero_count) {
    sequence += 1;
    record_type = signature;
    record_length = length;
    flags = 0;
    data = reinterpret_cast<char*>(this + 1);
    if (zero_count) std::memset(data, 0, zero_count);
    return this;
}

void record_storage::InsertRecordAfter(record_storage* node) {
    node->next = next;
    node->prev = this;
    if (next) next->prev = node;
    next = node;
}

void record_storage::InsertRecordBefore(record_storage* node) {
    node->next = this;
    node->prev = prev;
    if (prev) prev->next = node;
    prev = node;
}

record_storage* GetNextCDRecord(body_context* context, record_storage* current) {
    if (!context) return nullptr;
    return current ? current->next : context->first_node;
}

record_storage* GetPreviousCDRecord(body_context* context, record_storage* current) {
    if (!context || !current) return nullptr;
    return current->prev;
}

/* ---- Node blocks ----
 * A chain holds one node per record, made and freed by the hundred thousand
 * on a large item: single heap blocks made that cost more than the records'
 * work. Nodes are cut in order from blocks of their thread instead, and a
 * block goes back to the heap when the last node cut from it is freed (on any
 * thread). A node names its block by its offset in it (cut_offset, kept in
 * the node's padding, so that the small records of an import carry no word
 * more); larger nodes, and any node when no block can be had, get a heap
 * block of their own (offset 0). */

namespace {

struct NodeBlock {
    /* While the block is cut from: kCutting less the nodes freed; after, the
     * nodes cut and not yet freed. The cuts are counted by the cutting thread
     * alone (CutState::cuts) and taken off in one step when it leaves the
     * block, so that a cut costs no atomic operation. */
    std::atomic<size_t> live;
    size_t used;
};
constexpr size_t kCutting = SIZE_MAX / 2;

#if TOLVO_ADDRESS_SANITIZER
struct NodeHeader {
    size_t bytes; /* the cut, poisoned again when the node is freed */
};
constexpr size_t kHeaderBytes = sizeof(NodeHeader);
#else
constexpr size_t kHeaderBytes = 0;
#endif

constexpr size_t kNodeBlockSize = 64 * 1024 - 64; /* leaves the heap's own words within 64 KiB */
static_assert(kNodeBlockSize <= 0xFFFF, "an offset in a block fits the node's cut_offset");
constexpr size_t kLargestCut = 1024;
constexpr size_t kCutAlign = alignof(record_storage);
static_assert(kHeaderBytes % kCutAlign == 0, "nodes stay aligned behind their header");
static_assert(sizeof(NodeBlock) % kCutAlign == 0, "the first cut stays aligned");

/* Lets go of `count` nodes cut from the block (or of the cutting thread's
 * hold, kCutting less its cuts); the last one frees it. */
void ReleaseNodeBlock(NodeBlock* block, size_t count = 1) {
    if (block->live.fetch_sub(count, std::memory_order_acq_rel) != count) return;
    TOLVO_UNPOISON(block, kNodeBlockSize);
    block->~NodeBlock();
    std::free(block);
}

/* What this thread cuts from, in one plain record, so that a cut reaches it
 * with one look-up of the thread's storage and without the guard a
 * thread-local object with a destructor costs: the block, and the latest cut
 * while it is still the last of its block (a node freed straight after it
 * was made, as the import's placeholder records, which the next text
 * replaces, gives its room back to the next cut). */
struct CutState {
    NodeBlock* block;
    char* last;
    size_t last_bytes;
    size_t cuts; /* nodes cut from the block */
};
thread_local CutState cut_state = {nullptr, nullptr, 0, 0};

/* The thread lets go of the block it cuts from. */
void LeaveBlock(CutState& cut) {
    if (cut.block) ReleaseNodeBlock(cut.block, kCutting - cut.cuts);
    cut.block = nullptr;
    cut.cuts = 0;
}

/* Gives the thread's block up when the thread ends; armed when the thread
 * takes its first block. */
struct CutBlockEnd {
    bool armed = false;
    ~CutBlockEnd() { LeaveBlock(cut_state); }
};
thread_local CutBlockEnd cut_block_end;

/* A new block to cut from in place of the thread's full one (or none);
 * null when the heap has none. Out of line: the cut's own path stays short. */
[[gnu::noinline]] NodeBlock* FreshBlock(CutState& cut) {
    void* memory = std::malloc(kNodeBlockSize);
    if (!memory) return nullptr;
    NodeBlock* fresh = new (memory) NodeBlock();
    fresh->live.store(kCutting, std::memory_order_relaxed);
    fresh->used = sizeof(NodeBlock);
    TOLVO_POISON(reinterpret_cast<char*>(fresh) + fresh->used, kNodeBlockSize - fresh->used);
    cut_block_end.armed = true;
    LeaveBlock(cut);
    cut.block = fresh;
    return fresh;
}

/* Not inlined, nor (where the compiler would) its constant argument folded
 * into a copy of it. */
#if defined(__clang__)
#define OUT_OF_LINE [[gnu::noinline]]
#else
#define OUT_OF_LINE [[gnu::noipa]]
#endif

/* A node of `bytes` (header included, a multiple of kCutAlign) cut from the
 * thread's block; null when no block can be had. The thread's record comes
 * in as an argument: where its address is worked out in the function, the
 * compiler looks it up again at each use. */
OUT_OF_LINE record_storage* CutNode(CutState& cut, size_t bytes) {
    NodeBlock* block = cut.block;
    if (__builtin_expect(!block || block->used + bytes > kNodeBlockSize, 0)) {
        block = FreshBlock(cut);
        if (!block) return nullptr;
    }
    char* at = reinterpret_cast<char*>(block) + block->used;
    block->used += bytes;
    ++cut.cuts;
    cut.last = at;
    cut.last_bytes = bytes;
    TOLVO_UNPOISON(at, bytes);
#if TOLVO_ADDRESS_SANITIZER
    reinterpret_cast<NodeHeader*>(at)->bytes = bytes;
#endif
    record_storage* node = new (at + kHeaderBytes) record_storage();
    node->cut_offset = (WORD)(at + kHeaderBytes - reinterpret_cast<char*>(block));
    return node;
}

}  // namespace

record_storage* NewRecordNode(DWORD extra) {
    const size_t size = kHeaderBytes + sizeof(record_storage) + extra;
    if (size <= kLargestCut)
        if (record_storage* node = CutNode(cut_state, (size + kCutAlign - 1) & ~(kCutAlign - 1))) return node;
    char* own = static_cast<char*>(::operator new(size, kCounted));
    return own ? new (own + kHeaderBytes) record_storage() : nullptr;
}

char* NewRecordData(DWORD size) { return static_cast<char*>(std::calloc(size ? size : 1, 1)); }

void FreeRecordData(char* data) { std::free(data); }

void FreeNodeData(record_storage* node) {
    if ((node->flags & RECORD_OWNS_DATA) && node->data != reinterpret_cast<char*>(node + 1))
        FreeRecordData(node->data);
}

void ReleaseRecordPayload(record_storage* node) {
    if (!node || !node->payload) return;
    if ((node->record_type == SIG_CD_TEXT || node->record_type == 0xFFE4) &&
        (node->flags & RECORD_PAYLOAD_OWNS_TEXT)) {
        std::free(static_cast<text_payload*>(node->payload)->text);
        node->flags &= ~RECORD_PAYLOAD_OWNS_TEXT;
    }
    std::free(node->payload);
    node->payload = nullptr;
}

namespace {

/* Releases payload, own data and the node but for its block's count: the
 * block it was cut from, which the caller lets go of; null for a node with
 * a heap block of its own (freed here). */
NodeBlock* DropNode(record_storage* node) {
    if (node->payload) ReleaseRecordPayload(node);
    FreeNodeData(node);
    const WORD offset = node->cut_offset;
    node->~record_storage();
    char* at = reinterpret_cast<char*>(node) - kHeaderBytes;
    if (!offset) {
        ::operator delete(at);
        return nullptr;
    }
    NodeBlock* block = reinterpret_cast<NodeBlock*>(reinterpret_cast<char*>(node) - offset);
#if TOLVO_ADDRESS_SANITIZER
    TOLVO_POISON(at, reinterpret_cast<NodeHeader*>(at)->bytes);
#endif
    return block;
}

}  // namespace

void DeleteRecordNode(record_storage* node) {
    if (!node) return;
    char* at = reinterpret_cast<char*>(node) - kHeaderBytes;
    if (NodeBlock* block = DropNode(node)) {
        CutState& cut = cut_state;
        if (block == cut.block && at == cut.last &&
            reinterpret_cast<char*>(block) + block->used == at + cut.last_bytes) {
            /* The cut is undone: nothing to take off the block's count. */
            block->used -= cut.last_bytes;
            cut.last = nullptr;
            --cut.cuts;
            return;
        }
        ReleaseNodeBlock(block);
    }
}

/* ---- Output items ---- */

namespace {

/* The item's output context slot; null without an item or its private record. */
body_context** OutputSlot(cd_generation_context* context) {
    rtitem_fields* item = ItemFields(context ? context->item : nullptr);
    return item && item->internal ? &item->internal->output_body : nullptr;
}

}  // namespace

STATUS CreateBodyItem(cd_generation_context* generation) {
    body_context** slot = OutputSlot(generation);
    if (!slot || !generation->output.session) return kBadArgument;
    body_output* output = &generation->output;
    LSXLsiSession* session = output->session;
    output->capacity = BODY_OUTPUT_CAPACITY;

    bool created = false;
    body_context* context = *slot;
    if (!context) {
        context = NewBodyContext(session);
        if (!context) return kNoMemory;
        context->note_handle = output->note_handle;
        context->item_name = output->item_name;
        context->output_marker = 1;
        created = true;
    }
    char* buffer = static_cast<char*>(ORVEK_ALLOC(session, output->capacity, FALSE));
    body_item* entry =
        buffer ? static_cast<body_item*>(ORVEK_ALLOC(session, sizeof(body_item), TRUE)) : nullptr;
    if (!buffer || !entry) {
        if (buffer) ORVEK_FREE(session, buffer);
        if (created) ORVEK_FREE(session, context);
        return kNoMemory;
    }
    if (created) *slot = context;

    context->data_ = buffer;
    context->buffer_start = buffer;
    context->dwBodyValueLength = output->capacity;
    output->output_start = buffer;
    output->write_position = buffer;

    body_item* last = context->first_body_item;
    while (last && last->next) last = last->next;
    if (last) {
        entry->item_number = (WORD)(last->item_number + 1);
        entry->first_record = last->last_record + 1;
        entry->last_record = last->last_record + 1;
        last->next = entry;
    } else {
        entry->first_record = 1;
        entry->last_record = 1;
        context->first_body_item = entry;
    }
    entry->size = output->capacity;
    entry->buffer = buffer;
    entry->buffer2 = buffer;
    context->current_body_item = entry;
    return kOK;
}

STATUS StoreBodyItem(cd_generation_context* generation) {
    body_context** slot = OutputSlot(generation);
    if (!slot || !*slot) return kOK;
    body_context* context = *slot;
    body_item* entry = context->current_body_item;
    if (!entry) return kOK;
    const body_output& output = generation->output;
    entry->size = (DWORD)(output.write_position - output.output_start);
    if (context->last_node) entry->last_record = context->last_node->sequence;
    return kOK;
}

STATUS CleanupBodyItems(cd_generation_context* generation, WORD first) {
    if (!generation) return kOK;
    body_output* output = &generation->output;
    WORD count = output->saved_count;
    if (count > 125) count = 125;
    for (WORD i = first; i < count; ++i) {
        if (output->saved_handles[i]) OSMemFree(output->saved_handles[i]);
        output->saved_handles[i] = 0;
    }
    output->saved_count = 0;
    if (output->locked_handle) {
        OSUnlockObject(output->locked_handle);
        OSMemFree(output->locked_handle);
        output->locked_handle = 0;
    }
    return kOK;
}

/* ---- Release ---- */

body_context* NewBodyContext(LSXLsiSession* session) {
    if (!session) return nullptr;
    return static_cast<body_context*>(ORVEK_ALLOC(session, sizeof(body_context), TRUE));
}

static void ReleaseBodyItemEntry(LSXLsiSession* session, body_context* context, body_item* entry) {
    char* buffer = entry->buffer2 ? entry->buffer2 : entry->buffer;
    if (buffer) {
        if (buffer == context->data_ || buffer == context->buffer_start) {
            context->data_ = nullptr;
            context->buffer_start = nullptr;
        }
        ORVEK_FREE(session, buffer);
    }
    ORVEK_FREE(session, entry);
}

STATUS ReleaseItemsRecords(LSXLsiSession* session, body_context* context) {
    if (!context) return kOK;
    /* As DeleteRecordNode, but a run of nodes cut from one block (a chain
     * made in order is mostly such runs) lets go of its block once. */
    NodeBlock* run = nullptr;
    size_t run_length = 0;
    for (record_storage* node = context->first_node; node;) {
        record_storage* next = node->next;
        if (NodeBlock* block = DropNode(node)) {
            if (block != run) {
                if (run) ReleaseNodeBlock(run, run_length);
                run = block;
                run_length = 0;
            }
            ++run_length;
        }
        node = next;
    }
    if (run) ReleaseNodeBlock(run, run_length);
    context->first_node = nullptr;
    context->last_node = nullptr;

    /* The current entry is normally on the list; entries only reachable from it
     * (a list cut off by an earlier failure) are released after the list. */
    bool current_listed = false;
    body_item* entry = context->first_body_item;
    while (entry) {
        body_item* next = entry->next;
        if (entry == context->current_body_item) current_listed = true;
        ReleaseBodyItemEntry(session, context, entry);
        entry = next;
    }
    if (!current_listed) {
        entry = context->current_body_item;
        while (entry) {
            body_item* next = entry->next;
            ReleaseBodyItemEntry(session, context, entry);
            entry = next;
        }
    }
    context->first_body_item = nullptr;
    context->current_body_item = nullptr;
    return kOK;
}

STATUS CleanupBodyContext(LSXLsiSession* session, body_context* context) {
    if (!context) return kOK;
    STATUS status = ReleaseItemsRecords(session, context);
    char* start = context->buffer_start;
    char* data = context->data_;
    if (start) ORVEK_FREE(session, start);
    /* data_ points into the buffer while an item is walked: free it only when it
     * is a block of its own. */
    if (data && data != start) ORVEK_FREE(session, data);
    context->buffer_start = nullptr;
    context->data_ = nullptr;
    return status;
}

void DeleteBodyContext(LSXLsiSession* session, body_context* context) {
    if (!context) return;
    CleanupBodyContext(session, context);
    ORVEK_FREE(session, context);
}

/* ---- Record-list sink ---- */

STATUS CopyCDUpdatedToRec2(char* record, WORD signature, DWORD size, void* context) {
    record_list_tail* list = static_cast<record_list_tail*>(context);
    if (!list || (!record && size)) return kBadArgument;
    record_storage* node = NewRecordNode(0);
    char* data = node ? NewRecordData(size + (size & 1)) : nullptr;
    if (!node || !data) {
        if (node) DeleteRecordNode(node);
        AddInLogMessageText("Out of memory at %d in %s", kNoMemory, __LINE__, OrvekBaseName(__FILE__));
        return kNoMemory;
    }
    if (size) std::memcpy(data, record, size);
    node->data = data;
    node->record_type = signature;
    node->record_length = size;
    node->flags = RECORD_OWNS_DATA;
    if (!list->tail) {
        list->first = node;
    } else {
        list->tail->InsertRecordAfter(node);
    }
    list->tail = node;
    return kOK;
}
