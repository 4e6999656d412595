/* Paragraph identities of copied records: a copied definition equal to one
 * the target has takes its PABID, any other moves past the target's highest;
 * references, hide formulas, formula references and style names follow
 * their definitions through the map. */
#include <stddef.h>
#include <string.h>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/append.h"
#include "records/paragraphs.h"
#include "records/sink.h"

namespace {

int FindEntry(const chunkproc_info* s, WORD id) {
    for (int i = 0; i < s->pabid_map_count; ++i)
        if (s->pabid_map_from[i] == id) return i;
    return -1;
}

/* The source id's entry points at `to`; a full map records nothing new. */
void Remember(chunkproc_info* s, WORD from, WORD to) {
    int i = FindEntry(s, from);
    if (i < 0) {
        if (s->pabid_map_count >= PABID_MAP_SIZE) return;
        i = s->pabid_map_count++;
    }
    s->pabid_map_from[i] = from;
    s->pabid_map_to[i] = to;
}

/* Where a record keeps a PABID; 0 for none. */
size_t PabidOffset(WORD signature) {
    switch (signature) {
        case SIG_CD_PABDEFINITION:
            return offsetof(CDPABDEFINITION, PABID);
        case SIG_CD_PABREFERENCE:
            return offsetof(CDPABREFERENCE, PABID);
        case SIG_CD_PABHIDE:
            return offsetof(CDPABHIDE, PABID);
        case SIG_CD_STYLENAME:
            return offsetof(CDSTYLENAME, PABID);
        default:
            return 0;
    }
}

/* The PABID of a definition in the target's loaded chain, before the place
 * the copy goes, that renders the same as this one; 0 when there is none. A
 * definition after that place would be referred to before it is met. */
WORD EqualTargetDefinition(const chunkproc_info* s, const char* def, DWORD length) {
    rtitem_fields* target = ItemFields(s->generation.item);
    body_context* chain = target && target->internal ? target->internal->loaded_body : nullptr;
    for (record_storage* n = chain ? chain->first_node : nullptr; n && n != s->copy_insertion; n = n->next)
        if (n->record_type == SIG_CD_PABDEFINITION &&
            CompareParagraphs(n->data, n->record_length, def, length, TRUE, TRUE))
            return ByteView(n->data, n->record_length).U16Or(offsetof(CDPABDEFINITION, PABID), 0);
    return 0;
}

STATUS RenumberDefinition(append_record& r, chunkproc_info* s) {
    ByteView view(r.data, r.length);
    if (!view.Has(offsetof(CDPABDEFINITION, PABID), 2)) return 0;
    const WORD id = view.U16Or(offsetof(CDPABDEFINITION, PABID), 0);
    WORD to = EqualTargetDefinition(s, r.data, r.length);
    if (to) {
        Remember(s, id, to);
    } else {
        if (s->pabid_map_count >= PABID_MAP_SIZE && FindEntry(s, id) < 0) return 0;
        to = WORD(id + s->pabid_offset);
        Remember(s, id, to);
    }
    StoreU16(r.Writable() + offsetof(CDPABDEFINITION, PABID), to);
    return 0;
}

/* The definition of that PABID before the current record of the source. */
const record_storage* PrecedingDefinition(const chunkproc_info* s, WORD id) {
    for (const record_storage* n = s->current_node ? s->current_node->prev : nullptr; n; n = n->prev)
        if (n->record_type == SIG_CD_PABDEFINITION &&
            ByteView(n->data, n->record_length).U16Or(offsetof(CDPABDEFINITION, PABID), 0) == id)
            return n;
    return nullptr;
}

STATUS WriteDefinitionCopy(const record_storage* def, WORD id, chunkproc_info* s) {
    std::vector<char> copy(def->record_length > PABDEF_TEMPLATE_SIZE ? def->record_length : PABDEF_TEMPLATE_SIZE,
                           0);
    memcpy(copy.data(), def->data, def->record_length);
    StoreU16(copy.data() + offsetof(CDPABDEFINITION, PABID), id);
    return CopyCDUpdated(copy.data(), SIG_CD_PABDEFINITION, def->record_length, &s->generation);
}

STATUS RenumberReference(append_record& r, chunkproc_info* s) {
    const size_t at = offsetof(CDPABREFERENCE, PABID);
    ByteView view(r.data, r.length);
    if (!view.Has(at, 2)) return 0;
    const WORD id = view.U16Or(at, 0);
    const int entry = FindEntry(s, id);
    if (entry >= 0) {
        StoreU16(r.Writable() + at, s->pabid_map_to[entry]);
        return 0;
    }
    const record_storage* def = PrecedingDefinition(s, id);
    if (!def) {
        if (s->current_node && !s->current_node->prev) {
            /* A source that opens with a reference gets the engine's definition. */
            cd_generation_context* g = &s->generation;
            BYTE copy[PABDEF_TEMPLATE_SIZE];
            memcpy(copy, g->pabdef_template, sizeof copy);
            StoreU16(copy + offsetof(CDPABDEFINITION, PABID), id);
            WORD length = LoadU16(copy + 2);
            if (length > PABDEF_TEMPLATE_SIZE) length = PABDEF_TEMPLATE_SIZE;
            return CopyCDUpdated(copy, SIG_CD_PABDEFINITION, length, g);
        }
        return 0;
    }
    if (WORD to = EqualTargetDefinition(s, def->data, def->record_length)) {
        Remember(s, id, to);
        StoreU16(r.Writable() + at, to);
        return 0;
    }
    if (s->pabid_map_count >= PABID_MAP_SIZE) return 0;
    const WORD to = WORD(id + s->pabid_offset);
    Remember(s, id, to);
    StoreU16(r.Writable() + at, to);
    return WriteDefinitionCopy(def, to, s);
}

void FollowMap(append_record& r, size_t at, const chunkproc_info* s) {
    ByteView view(r.data, r.length);
    if (!view.Has(at, 2)) return;
    const int entry = FindEntry(s, view.U16Or(at, 0));
    if (entry >= 0) StoreU16(r.Writable() + at, s->pabid_map_to[entry]);
}

}  // namespace

STATUS RenumberParagraphIds(append_record& r, chunkproc_info* s) {
    switch (r.signature) {
        case SIG_CD_PABDEFINITION:
            return RenumberDefinition(r, s);
        case SIG_CD_PABREFERENCE:
            return RenumberReference(r, s);
        case SIG_CD_PABFORMREF:
            FollowMap(r, offsetof(CDPABFORMREF, SourcePABID), s);
            FollowMap(r, offsetof(CDPABFORMREF, DestPABID), s);
            return 0;
        case SIG_CD_PABHIDE:
        case SIG_CD_STYLENAME:
            FollowMap(r, PabidOffset(r.signature), s);
            return 0;
        default:
            return 0;
    }
}
