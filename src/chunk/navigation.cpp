/* Zooming a chunk in and out, and chunks made for a part of a chunk: the
 * levels change, the canonical text and target type follow. A chunk
 * without levels selects nothing: none of these apply to it. */
#include <string.h>

#include <new>

#include "chunk/chunk.h"
#include "base/heap.h"

namespace {

char* CopyOf(const char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text);
    char* copy = new (kCounted) char[n + 1];
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}

/* Whether the levels followed by more would still have a canonical text. */
bool Fits(chunkdef_info* levels, chunkdef_info* more) {
    chunkdef_info* last = LastChunkDef(levels);
    if (!last) return true;
    last->next = more;
    char text[CHUNKDEF_CANONICAL_SIZE];
    bool fits = CalculateDefinitionText(levels, text, sizeof text) >= 0;
    last->next = nullptr;
    return fits;
}

}  // namespace

BOOL OrvekRTChunk::ZoomIn(const char* text) {
    if (!Levels()) return 0;
    if (!unzoomed_definition) unzoomed_definition = CopyOf(definition ? definition : "");
    DWORD simple = 0;
    chunkdef_info* more = ParseDefinition(session, 0, LastChunkDef(Levels()), text, &simple);
    if (!more || !Fits(Levels(), more)) {
        CleanUpChunkDef(more);
        return 0;
    }
    LastChunkDef(Levels())->next = more;
    internal->simple = internal->simple && simple;
    RebuildDefinition();
    return 1;
}

void OrvekRTChunk::ZoomOut() {
    if (!unzoomed_definition || !internal) return;
    if (!definition || strcmp(unzoomed_definition, definition) != 0) {
        CleanUpChunkDef(internal->levels);
        DWORD simple = 0;
        internal->levels = ParseDefinition(session, 0, nullptr, unzoomed_definition, &simple);
        internal->simple = simple;
        RebuildDefinition();
    }
    delete[] unzoomed_definition;
    unzoomed_definition = nullptr;
}

OrvekRTChunk* OrvekRTChunk::DefineSubChunk(const char* text) {
    if (!Levels()) return nullptr;
    OrvekRTChunk* sub = new (kCounted) OrvekRTChunk(session, item);
    if (!sub || !sub->internal) {
        delete sub;
        return nullptr;
    }
    /* The copies select by type and occurrence only. */
    chunkdef_info** tail = &sub->internal->levels;
    chunkdef_info* last = nullptr;
    for (const chunkdef_info* c = Levels(); c; c = c->next) {
        chunkdef_info* copy = new (kCounted) chunkdef_info();
        if (!copy) {
            delete sub;
            return nullptr;
        }
        copy->relation = c->relation;
        copy->target_type = c->target_type;
        copy->range_count = c->range_count;
        memcpy(copy->range_start, c->range_start, sizeof copy->range_start);
        memcpy(copy->range_end, c->range_end, sizeof copy->range_end);
        *tail = last = copy;
        tail = &copy->next;
    }
    DWORD simple = 0;
    chunkdef_info* more = ParseDefinition(session, 0, last, text, &simple);
    if (!more || !Fits(sub->internal->levels, more)) {
        CleanUpChunkDef(more);
        delete sub;
        return nullptr;
    }
    *tail = more;
    sub->internal->simple = simple && internal->simple;
    sub->RebuildDefinition();
    return sub;
}
