/* AppendChunk: the source of a copy chosen by the operation (the chunk's own
 * item, another chunk, the session's source note, a design element or the
 * form of a document), its fonts merged into the target item, its records
 * loaded and handed one by one to AppendChunk_OneCDRecord. */
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "base/bytes.h"
#include "chunk/append.h"
#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "records/sink.h"
#include "session/dbaccess.h"
#include "session/session.h"

namespace {

constexpr WORD kDefaultFormClass = 0x8004; /* SPECIAL_ID_NOTE | NOTE_CLASS_FORM */

/* Where the records come from, and what the copy opened to get them. */
struct append_source {
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    const char* item_name = nullptr;
    NOTEHANDLE opened = NULLHANDLE; /* a design element or form, closed at the end */
    bool keep_template = false;
    char name[APPEND_NAME_SIZE] = {};
};

/* The engine's default paragraph definition for copied paragraphs. Its length
 * is the host fixed part: the sink converts it to the stored form. */
void ResetParagraphTemplate(cd_generation_context* g) {
    BYTE* t = g->pabdef_template;
    PutU16(t, PABDEF_TEMPLATE_SIZE, 0, SIG_CD_PABDEFINITION);
    PutU16(t, PABDEF_TEMPLATE_SIZE, 2, WORD(sizeof(CDPABDEFINITION)));
    PutU16(t, PABDEF_TEMPLATE_SIZE, offsetof(CDPABDEFINITION, PABID), 1);
    for (size_t offset : {offsetof(CDPABDEFINITION, JustifyMode), offsetof(CDPABDEFINITION, LineSpacing),
                          offsetof(CDPABDEFINITION, ParagraphSpacingBefore),
                          offsetof(CDPABDEFINITION, ParagraphSpacingAfter), offsetof(CDPABDEFINITION, RightMargin),
                          offsetof(CDPABDEFINITION, Tabs), offsetof(CDPABDEFINITION, Flags),
                          offsetof(CDPABDEFINITION, Flags2)})
        PutU16(t, PABDEF_TEMPLATE_SIZE, offset, 0);
    PutU16(t, PABDEF_TEMPLATE_SIZE, offsetof(CDPABDEFINITION, LeftMargin), 1440);
    PutU16(t, PABDEF_TEMPLATE_SIZE, offsetof(CDPABDEFINITION, FirstLineLeftMargin), 1440);
    PutU16(t, PABDEF_TEMPLATE_SIZE, offsetof(CDPABDEFINITION, Tab), 720);
}

const char* DesignPattern(WORD operation) {
    switch (operation) {
        case kCopyImage:
            return "+i";
        case kCopyForm:
            return "-UW";
        case kCopyPage:
            return "+W";
        default:
            return "+U";
    }
}

/* A design element of the target's database by the first text operand. */
STATUS OpenDesignElement(OrvekRTChunk* chunk, chunkproc_info* s, append_source* src) {
    rtitem_fields* target = ItemFields(chunk->item);
    if (!target) return kBadArgument;
    STATUS status = OpenNoteInDB(s->session, target->db_handle, 0, s->text_operand1 ? s->text_operand1 : "",
                                 DesignPattern(s->operation), nullptr, &src->opened, 0, target->auto_decrypt,
                                 &target->attachment_key);
    chunk->error_detail = WORD(status);
    if (status) return status;
    src->db = target->db_handle;
    src->note = src->opened;
    src->item_name = s->operation == kCopyImage ? "$ImageData" : "$Body";
    return chunk->item->MergeFontTables(src->note);
}

/* The form of the session's source note: the append name, its "Form" item
 * or the database's default form. */
STATUS OpenRenderedForm(OrvekRTChunk* chunk, chunkproc_info* s, append_source* src) {
    _internal_SESS* in = s->session->internal;
    rtitem_fields* target = ItemFields(chunk->item);
    if (!target) return kBadArgument;
    src->db = in->append_source_db;
    NOTEID formId = 0;
    if (in->append_name[0]) {
        SessionCopyText(src->name, sizeof src->name, in->append_name);
    } else if (in->append_source_note) {
        if (!NSFItemGetText(in->append_source_note, "Form", src->name, sizeof src->name) &&
            NSFDbGetSpecialNoteID(src->db, kDefaultFormClass, &formId))
            formId = 0; /* no default form either: the open fails */
    }
    STATUS status = OpenNoteInDB(s->session, src->db, formId, src->name[0] ? src->name : nullptr, "-UW",
                                 nullptr, &src->opened, 0, target->auto_decrypt, &target->attachment_key);
    chunk->error_detail = WORD(status);
    if (status) return status;
    src->note = src->opened;
    src->item_name = "$Body";
    return chunk->item->MergeFontTables(src->note);
}

/* Chooses and opens the source; 0 or the status that ends the copy. */
STATUS ChooseSource(OrvekRTChunk* chunk, chunkproc_info* s, append_source* src) {
    _internal_SESS* in = s->session->internal;
    switch (s->operation) {
        case kCopyRow:
        case kCopySortedRows: {
            rtitem_fields* own = chunk ? ItemFields(chunk->item) : nullptr;
            if (!own) return kNotFound;
            chunk->error_detail = 0;
            src->db = own->db_handle;
            src->note = own->note_handle;
            src->item_name = own->field_name;
            src->keep_template = true;
            s->range_start = s->append_first_seq;
            s->range_end = s->append_last_seq;
            return 0;
        }
        case kCopyChunk: {
            rtitem_fields* other = s->other_chunk ? ItemFields(s->other_chunk->item) : nullptr;
            OrvekRTItem* target = chunk ? chunk->item : nullptr;
            if (!other || !target) return kNotFound;
            src->db = other->db_handle;
            src->note = other->note_handle;
            src->item_name = other->field_name;
            s->range_start = in->number_result;
            s->range_end = in->last_record_result;
            src->keep_template = s->operand2 != 0;
            return target->MergeFontTables(src->note);
        }
        case kCopyItem:
        case kCopyMatched: {
            OrvekRTItem* target = chunk ? chunk->item : nullptr;
            if (!target) return kNotFound;
            src->db = in->append_source_db;
            src->note = in->append_source_note;
            if (s->operation == kCopyItem && in->append_name[0]) {
                SessionCopyText(src->name, sizeof src->name, in->append_name);
                src->item_name = src->name;
            } else if (s->text_operand1 && *s->text_operand1) {
                src->item_name = s->text_operand1;
            } else {
                src->item_name = s->operation == kCopyItem ? "Body" : "";
            }
            s->range_start = 0;
            src->keep_template = s->operation == kCopyItem && s->operand2 != 0;
            return target->MergeFontTables(src->note);
        }
        case kCopyImage:
        case kCopyForm:
        case kCopyPage:
        case kCopySubform:
            if (!chunk) return kNotFound;
            s->range_start = 0;
            return OpenDesignElement(chunk, s, src);
        case kCopyRendered:
            if (!chunk) return kNotFound;
            s->range_start = 0;
            return OpenRenderedForm(chunk, s, src);
        default:
            return 0;
    }
}

bool CopiesSomething(WORD operation) {
    switch (operation) {
        case kCopyRow:
        case kCopySortedRows:
        case kCopyChunk:
        case kCopyItem:
        case kCopyMatched:
        case kCopyImage:
        case kCopyForm:
        case kCopyPage:
        case kCopySubform:
        case kCopyRendered:
            return true;
        default:
            return false;
    }
}

bool LeadsWithParagraph(WORD operation) {
    switch (operation) {
        case kCopyChunk:
        case kCopyItem:
        case kCopySubform:
        case kCopyForm:
        case kCopyPage:
        case kCopyImage:
            return true;
        default:
            return false;
    }
}

bool OpensTable(WORD s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool ClosesTable(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }

/* The position of the first record of the chain in the copy's range, or -1
 * where the records cannot be skipped to: a walk that keeps the table depth
 * goes through every record, and the positions are only taken for the rows of
 * a sort step (one chain, many ranges), from a chain whose sequence numbers
 * never go down. */
long RangeStart(chunkproc_info* s, record_storage* first) {
    if (!first || !s->modifies || !s->range_start || s->operation != kCopySortedRows) return -1;
    std::vector<record_storage*>& at = s->copy_positions;
    if (at.empty() || at.front() != first) try {
            at.clear();
            for (record_storage* n = first; n; n = n->next) {
                if (!at.empty() && n->sequence < at.back()->sequence) {
                    at.clear(); /* not in order: walked whole */
                    return -1;
                }
                at.push_back(n);
            }
        } catch (const std::bad_alloc&) {
            at.clear(); /* no room for the positions: walked whole */
            return -1;
        }
    const auto found = std::lower_bound(at.begin(), at.end(), s->range_start,
                                        [](const record_storage* n, DWORD seq) { return n->sequence < seq; });
    const long i = long(found - at.begin());
    /* A chain changed since the positions were taken is walked whole. */
    const record_storage* after = size_t(i) < at.size() ? at[size_t(i)] : nullptr;
    if (i > 0 && at[size_t(i) - 1]->next != after) {
        at.clear();
        return -1;
    }
    return i;
}

/* Every record of the chain through the per-record copy. Records before and
 * after the copy's range only count and name the previous record, so a walk
 * that can skip them does just that. */
STATUS WalkSource(chunkproc_info* s, record_storage* first) {
    cd_generation_context* g = &s->generation;
    s->previous_record_type = 0;
    if (first && LeadsWithParagraph(s->operation) &&
        (first->record_type == SIG_CD_PABDEFINITION || first->record_type == SIG_CD_PABREFERENCE)) {
        if (STATUS status = CopyCDUpdated(s->paragraph_template, SIG_CD_PARAGRAPH, 2, g)) return status;
        s->previous_record_type = SIG_CD_PARAGRAPH;
    }
    const long start = RangeStart(s, first);
    if (start >= 0) {
        const std::vector<record_storage*>& at = s->copy_positions;
        s->record_counter += DWORD(start);
        if (start > 0) s->previous_record_type = at[size_t(start) - 1]->record_type;
        size_t position = size_t(start);
        for (s->current_node = position < at.size() ? at[position] : nullptr; s->current_node;
             s->current_node = s->current_node->next, ++position) {
            record_storage* node = s->current_node;
            if (node->sequence > s->range_end) break;
            STATUS status = AppendChunk_OneCDRecord(node->data, node->record_type, node->record_length, s);
            if (status && status != kItemNotFound && status != 1540) return status;
            s->previous_record_type = s->current_node->record_type;
        }
        if (!s->current_node) return 0;
        if (position < at.size() && at[position] == s->current_node) {
            /* The rest of the chain, past the range. */
            s->record_counter += DWORD(at.size() - position);
            s->previous_record_type = at.back()->record_type;
            s->current_node = nullptr;
            return 0;
        }
        /* The walk left the positions: it goes on record by record. */
    } else {
        s->current_node = first;
    }
    for (; s->current_node; s->current_node = s->current_node->next) {
        record_storage* node = s->current_node;
        if (!s->modifies && OpensTable(node->record_type) && g->table_depth < SINK_MAX_DEPTH) ++g->table_depth;
        STATUS status = AppendChunk_OneCDRecord(node->data, node->record_type, node->record_length, s);
        if (status && status != kItemNotFound && status != 1540) return status;
        if (!s->modifies && ClosesTable(node->record_type) && g->table_depth > 0) --g->table_depth;
        s->previous_record_type = s->current_node->record_type;
    }
    return 0;
}

/* A section chunk closes with the paragraph the engine keeps. */
STATUS CloseSection(OrvekRTChunk* chunk, chunkproc_info* s) {
    if (!chunk || chunk->target_type != TARGETTYPE_SECTION) return 0;
    cd_generation_context* g = &s->generation;
    if (s->pabdef_pending) {
        WORD length = LoadU16(g->pabdef_template + 2);
        if (length > PABDEF_TEMPLATE_SIZE) length = PABDEF_TEMPLATE_SIZE;
        if (STATUS status = CopyCDUpdated(g->pabdef_template, SIG_CD_PABDEFINITION, length, g)) return status;
    }
    return CopyCDUpdated(g->pabref_template, SIG_CD_PABREFERENCE, sizeof(CDPABREFERENCE), g);
}

bool SameItem(const append_source& src, const rtitem_fields* target) {
    return target && src.db == target->db_handle && src.note == target->note_handle && src.item_name &&
           target->field_name && strcasecmp(src.item_name, target->field_name) == 0;
}

}  // namespace

STATUS AppendChunk(OrvekRTChunk* chunk, chunkproc_info* s, DWORD highestPabid) {
    if (!s || !s->session || !s->session->internal) return kBadArgument;
    s->pabid_map_count = 0;
    s->pabid_offset = 0;
    ForgetFieldGroups(s);
    if (!CopiesSomething(s->operation)) return 0;
    _internal_SESS* in = s->session->internal;
    cd_generation_context* g = &s->generation;

    append_source src;
    STATUS status = ChooseSource(chunk, s, &src);
    /* Copied ids continue the target's: its highest id is added to them. */
    if (s->operation != kCopyRow && s->operation != kCopySortedRows) s->pabid_offset = WORD(highestPabid);
    if (!src.keep_template) ResetParagraphTemplate(g);
    if (s->operation == kCopyRow && !s->operand3) {
        s->row_first_paragraph = s->row_first_reference = s->row_first_text = 1;
        s->row_nesting = 0;
    }
    s->copy_insertion = s->current_node;
    s->append_db = src.db;
    s->append_note = src.note;
    s->last_begin_signature = 0;

    if (!status) {
        rtitem_fields* target = ItemFields(g->item);
        body_context* own = nullptr;
        body_context* chain = nullptr;
        if (SameItem(src, target)) {
            if (!target->internal->loaded_body)
                target->internal->loaded_body = StoreItemsAndRecords(
                    g->item, 0, target->internal->client_preference, nullptr, 0, 0, NULLHANDLE, nullptr);
            chain = target->internal->loaded_body;
        } else if (target && src.note && src.item_name && *src.item_name) {
            own = StoreItemsAndRecords(g->item, 0, target->internal->client_preference, nullptr, 0, 0, src.note,
                                       src.item_name);
            chain = own;
        }
        status = WalkSource(s, chain ? chain->first_node : nullptr);
        if (own) {
            STATUS released = ReleaseItemsRecords(s->session, own);
            DeleteBodyContext(s->session, own);
            if (!status) status = released;
        }
        if (!status) status = CloseSection(chunk, s);
    }
    ReleaseStagedFields(s);
    if (src.opened) NSFNoteClose(src.opened);
    in->remap_count = 0;
    return status;
}

STATUS AppendChunkRecords(chunkproc_info* state, DWORD highestPabid) {
    return AppendChunk(state ? state->chunk : nullptr, state, highestPabid);
}
