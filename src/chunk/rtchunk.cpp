/* The chunk object: construction, destruction, its private record, its
 * callbacks and event texts, and the canonical text of its levels. */
#include <string.h>

#include <new>

#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "session/session.h"
#include "base/heap.h"

// Manages a chunk's lifetime and what it owns. OrvekRTChunk is the front, with a separately
// allocated _internal_RTCHUNK for levels, callbacks and sort rows; that allocation can fail, so
// the code here tests the pointer before use. The constructor enters the chunk in the session's
// list and the destructor takes it out. RebuildDefinition derives definition and target_type from
// the levels and has to run again after they change. Event texts are the chunk's own copies in
// numbered slots, and the Raise methods call a callback only when one is set.
_internal_RTCHUNK::_internal_RTCHUNK() { InitializeVariables(); }

_internal_RTCHUNK::~_internal_RTCHUNK() {
    CleanUpChunkDef(levels);
    InitializeVariables();
}

// Assigns and frees nothing: memory a pointer still owns has to be released before this runs, as
// the destructor does with the levels.
void _internal_RTCHUNK::InitializeVariables() {
    marker = RTCHUNK_MARKER;
    reserved[0] = reserved[1] = 0;
    matched = 0;
    levels = nullptr;
    for (int i = 0; i < 5; ++i) {
        field_handles[i] = 0;
        field_buffers[i] = nullptr;
    }
    render_context = nullptr;
    simple = 0;
    act_on_text = nullptr;
    query_link_data = nullptr;
    query_export_names = nullptr;
    sort_count = 0;
    sort_rows = nullptr;
    build = rtchunk_build_data{};
    style_sheet_text = nullptr;
    style_sheet_length = 0;
    image_packets = nullptr;
    epub_page_scripted = 0;
    whole_text = nullptr;
}

OrvekRTChunk::OrvekRTChunk(LSXLsiSession* session_, OrvekRTItem* item_)
    : session(session_),
      item(item_),
      next_chunk(nullptr),
      definition(nullptr),
      unzoomed_definition(nullptr),
      target_type(0),
      status(0),
      error_detail(0),
      AccentSensitive(1),
      CaseSensitive(0),
      RegularExpression(0),
      SearchWordBoundaries(0),
      SetImpliedProperties(0),
      TextWildcards(0),
      append_at_end(CHUNK_APPEND),
      reserved(0),
      link_kind(0),
      event_code(0),
      event_strings{},
      answer_kind(0),
      internal(new (kCounted) _internal_RTCHUNK) {
    // Comes last, when each member has its value, so the session's list gets no half-built chunk.
    if (session) session->AddToRTCHUNKList(this);
}

OrvekRTChunk::~OrvekRTChunk() {
    DetachFromItem();
    if (internal) {
        CleanUpChunkDef(internal->levels);
        // Cleared because the destructor of internal frees the levels too and would do it a second
        // time.
        internal->levels = nullptr;
        FreeSortRows();
    }
    delete[] definition;
    delete[] unzoomed_definition;
    /* Between engine calls the slots hold only copies the chunk owns. */
    for (char*& text : event_strings) {
        delete[] text;
        text = nullptr;
    }
    delete internal;
    if (session) session->RemoveFromRTCHUNKList(this);
}

void OrvekRTChunk::DetachFromItem() {
    rtitem_fields* fields = ItemFields(item);
    if (fields && fields->default_chunk == this) fields->default_chunk = nullptr;
}

void OrvekRTChunk::FreeSortRows() {
    if (!internal || !internal->sort_rows) return;
    // The keys are reached through the rows, so they go back to the session first. Without a
    // session the pointers are only dropped.
    for (WORD i = 0; i < internal->sort_count; ++i)
        if (session && internal->sort_rows[i].sort_key)
            session->OrvekDeallocPtr(internal->sort_rows[i].sort_key);
    if (session) session->OrvekDeallocPtr(internal->sort_rows);
    internal->sort_rows = nullptr;
    internal->sort_count = 0;
}

int OrvekRTChunk::CalculateDefinition(const chunkdef_info* chain, char* output, size_t size) {
    return CalculateDefinitionText(chain, output, size);
}

void OrvekRTChunk::RebuildDefinition() {
    char text[CHUNKDEF_CANONICAL_SIZE];
    // A negative answer means no text could be made, and the definition becomes an empty string.
    if (CalculateDefinition(Levels(), text, sizeof text) < 0) text[0] = '\0';
    delete[] definition;
    size_t n = strlen(text);
    definition = new (kCounted) char[n + 1];
    if (definition) memcpy(definition, text, n + 1);
    const chunkdef_info* last = LastChunkDef(Levels());
    // Only the last level of the chain sets the target type; a chunk without levels gets 0.
    target_type = last ? last->target_type : 0;
}

void OrvekRTChunk::SetActOnText(ActOnTextCallback callback) {
    if (internal) internal->act_on_text = callback;
}

WORD OrvekRTChunk::RaiseActOnText(const char* text, WORD length) {
    if (internal && internal->act_on_text) internal->act_on_text(this, text, length);
    return 0;
}

void OrvekRTChunk::RaiseQueryExportNames(char* a, char* b, char* c) {
    if (internal && internal->query_export_names) internal->query_export_names(this, a, b, c);
}

void OrvekRTChunk::SetEventRetString(WORD slot, const char* text, WORD length) {
    if (slot < 1 || slot > CHUNK_EVENT_SLOTS) return;
    // Slots count from 1, so slot 1 is event_strings[0]. The old text is freed first: `text` must
    // not point into it, and a failed allocation leaves the slot null.
    CleanupEventRetString(slot);
    char* copy = new (kCounted) char[size_t(length) + 1];
    if (!copy) return;
    if (text && length) memcpy(copy, text, length);
    copy[length] = '\0';
    event_strings[slot - 1] = copy;
}

void OrvekRTChunk::CleanupEventRetString(WORD slot) {
    if (slot < 1 || slot > CHUNK_EVENT_SLOTS) return;
    delete[] event_strings[slot - 1];
    event_strings[slot - 1] = nullptr;
}

WORD OrvekRTChunk::JSONScript(char*, int, char*) { return 0; }
WORD OrvekRTChunk::RaiseReplaceHTMLScripting(char*, char*, char*, char*, char*) { return 0; }

chunkdef_info* GetChunkDefFromChunk(OrvekRTChunk* chunk) {
    return chunk && chunk->internal ? chunk->internal->levels : nullptr;
}

OrvekRTChunk** RTChunkNextLink(OrvekRTChunk* chunk) { return &chunk->next_chunk; }
void DestroyRTChunk(OrvekRTChunk* chunk) { delete chunk; }
