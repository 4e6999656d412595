/* ProcessChunk, the one way into the chunk engine: the state of one
 * operation prepared, the item's records loaded and walked, and for an
 * operation that rewrites the item every record written again through the
 * record sink into new body items, which replace the item's records. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>

#include <vadav/cdrecords.h>
#include <vadav/memory.h>

#include "attach/md5.h"
#include "base/heap.h"
#include "base/bytes.h"
#include "chunk/engine.h"
#include "item/rtitem.h"
#include "records/builders.h"
#include "records/scans.h"
#include "session/colours.h"
#include "records/sink.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr WORD kEmptyTextFace = FONT_FACE_SWISS, kEmptyTextSize = 10;
constexpr WORD kDefaultPabidBase = 50;
constexpr const char* kHighlightFont = "RED +BOLD";

/* The chunk's five field-record buffers of a field rebuild; one that cannot
 * be had stays unset and its records pass. */
void PrepareFieldBuffers(OrvekRTChunk* chunk) {
    _internal_RTCHUNK* own = chunk->internal;
    for (int i = 0; i < FIELD_RECORD_SLOTS; ++i) {
        if (own->field_handles[i] || OSMemAlloc(BLK_MEM_ALLOC, FIELD_RECORD_SIZE, &own->field_handles[i])) {
            own->field_handles[i] = 0;
            continue;
        }
        own->field_buffers[i] = OSLockObject(own->field_handles[i]);
        own->build.field_records[i] = static_cast<BYTE*>(own->field_buffers[i]);
    }
}

void ReleaseFieldBuffers(OrvekRTChunk* chunk) {
    if (!chunk || !chunk->internal) return;
    _internal_RTCHUNK* own = chunk->internal;
    for (int i = 0; i < FIELD_RECORD_SLOTS; ++i) {
        if (own->field_handles[i]) OSMemFree(own->field_handles[i]);
        own->field_handles[i] = 0;
        own->field_buffers[i] = nullptr;
        own->build.field_records[i] = nullptr;
    }
}

/* The state of one call, released on every way out; without record caching
 * no loaded chain outlives the call (one a failed commit kept included). */
struct State {
    State(LSXLsiSession* session, rtitem_fields* fields) : s(NewChunkState()), session(session), fields(fields) {}
    ~State() {
        if (!fields->cache_records && fields->internal->loaded_body) {
            DeleteBodyContext(session, fields->internal->loaded_body);
            fields->internal->loaded_body = nullptr;
        }
        if (!s) return;
        delete s->paragraphs;
        DeleteKeywordAutomaton(s->keyword_finder);
        FreeSortEntries(session, s->sort_entries, s->sort_count);
        DeletePabdefIndex(s->pabdefs);
        if (s->md5_state) MD5DigestDiscard(s->md5_state);
        ClearObsoletedPABs(session, &session->internal->sink.obsoleted_pabs);
        if (s->operation == 2416) ReleaseFieldBuffers(s->chunk);
        DeleteChunkState(s);
    }
    chunkproc_info* s;
    LSXLsiSession* session;
    rtitem_fields* fields;
};

/* Font texts of the operation's font override. */
const char* AppendTextFont(const chunkproc_info* s, const rtitem_fields* item) {
    if (s->text_operand2) return s->text_operand2;
    if (item->permanent_pen) return item->permanent_pen_font ? item->permanent_pen_font : ConstBlueBold;
    return "";
}

/* Link matching: the session's keyword tables, the font of what a match
 * writes and the MatchFont= filter a text record's font must pass. */
STATUS PrepareLinkMatching(chunkproc_info* s, OrvekRTItem* item, rtitem_fields* fields) {
    _internal_SESS* in = s->session->internal;
    s->link_matching = in->link_matcher;
    const char* font = fields->highlight_font && *fields->highlight_font ? fields->highlight_font : kHighlightFont;
    const WORD mode = WORD(s->operand1);
    if (in->match_value_formula)
        font = fields->url_font ? fields->url_font : "";
    else if (mode != 2802 && mode != 2801 && mode != 2803 && mode != 2806)
        font = fields->hyperlink_font ? fields->hyperlink_font : "";
    char filter[PROPERTY_MAX_VALUE + 1] = "";
    if (in->match_properties && !ExtractProperty(in->match_properties, "MatchFont=", filter)) filter[0] = '\0';
    return ParseFontString(font, filter, item, s->font_override, s->font_override_apply);
}

/* Preparation by operation; a status ends the call. */
STATUS Prepare(chunkproc_info* s, OrvekRTItem* item, rtitem_fields* fields) {
    switch (s->operation) {
        case 10:
        case 2361:
        case 2354:
        case 2360:
            return ParseFontString(AppendTextFont(s, fields), nullptr, item, s->font_override,
                                   s->font_override_apply);
        case 2417:
            if (STATUS status = ParseFontString(AppendTextFont(s, fields), nullptr, item, s->font_override,
                                                s->font_override_apply))
                return status;
            if (!s->text_operand1) return 0;
            s->paragraphs = new (kCounted) paragraph_edit();
            return PrepareParagraphEdit(s, item, s->text_operand1, nullptr);
        case 2363:
            return ParseFontString(s->text_operand1, s->text_operand2, item, s->font_override,
                                   s->font_override_apply);
        case 2368:  // the probe's font text is the filter a run must pass
            return ParseFontString("", s->text_operand1 ? s->text_operand1 : "", item, s->font_override,
                                   s->font_override_apply);
        case 2372:
        case 2373:
            return ParseFontString(
                fields->highlight_font && *fields->highlight_font ? fields->highlight_font : kHighlightFont,
                nullptr, item, s->font_override, s->font_override_apply);
        case 2364:
            s->paragraphs = new (kCounted) paragraph_edit();
            return PrepareParagraphEdit(s, item, s->text_operand1, s->text_operand2);
        case 2386:
            return PrepareLinkMatching(s, item, fields);
        case 2816:
            s->link_matching = s->session->internal->link_matcher;
            return 0;
        case 2416:
            PrepareFieldBuffers(s->chunk);
            return 0;
        case 2385:
        case 2392:
        case 2398:
        case 2399: {
            /* The search text and replacement of the text search; wildcards
             * only when the pattern holds one. */
            const char* pattern = s->text_operand2;
            s->search_text = pattern;
            s->search_length = WORD(OperandLength(pattern, s->operand2));
            s->replace_text = s->text_operand1;
            s->replace_length = WORD(s->text_operand1 && s->operand1 ? OperandLength(s->text_operand1, s->operand1) : 0);
            if (!pattern || !strpbrk(pattern, "*?")) s->text_wildcards = 0;
            return 0;
        }
        case 2644:
            s->font_override[0] = font_spec{};
            s->font_override[0].face = FONT_FACE_SWISS;
            return 0;
        case 2396: {
            /* The rows the sort's first pass left with the chunk, in the order asked for. */
            _internal_RTCHUNK* own = s->chunk->internal;
            s->sort_entries = own->sort_rows;
            s->sort_count = own->sort_rows ? own->sort_count : 0;
            s->sort_index = 0;
            if (s->sort_count > 1)
                qsort(s->sort_entries, s->sort_count, sizeof(sort_entry),
                      ChooseSortComparator(s->text_operand1 ? s->text_operand1 : ""));
            return 0;
        }
        case 2407:
        case 2414:
        case 2421:
        case 2436:
            /* The answer is built in the result text. */
            s->session->scratch[0] = '\0';
            s->session->scratch_length = 0;
            return 0;
        case 2366:
            /* The front's probe found the chunk's records: the files its
             * hotspots name leave the note with them. */
            if (!s->session->internal->number_result) return 0;
            s->range_start = s->session->internal->number_result;
            s->range_end = s->session->internal->last_record_result;
            return RemoveAttachmentsFromChunk(s->chunk, s);
        case 80:
        case 81:
            s->md5_state = MD5DigestBegin();
            return s->md5_state ? 0 : kNoMemory;
        default:
            return 0;
    }
}

/* The clauses' font filters, parsed before the walk. */
STATUS ParseClauseFonts(chunkdef_info* first, OrvekRTItem* item) {
    STATUS status = 0;
    for (chunkdef_info* c = first; c; c = c->next_level)
        if ((c->qualifier == QUALIFIER_FONT || c->qualifier == QUALIFIER_NOTFONT) && c->match_text &&
            *c->match_text) {
            STATUS parsed = ParseFontString(c->match_text, nullptr, item, c->match_font, c->match_font_flags);
            if (parsed && !status) status = parsed;
        }
    return status;
}

/* "WikiDelimiters=" of four characters: two open, two close. */
void WikiDelimiters(chunkproc_info* s) {
    strcpy(s->wiki_open, "((");
    strcpy(s->wiki_close, "))");
    const char* properties = s->session->operation_properties;
    char value[PROPERTY_MAX_VALUE + 1];
    if (properties && ExtractProperty(properties, "WikiDelimiters=", value) && strlen(value) == 4) {
        memcpy(s->wiki_open, value, 2);
        memcpy(s->wiki_close, value + 2, 2);
    }
}

/* The item's records, loaded unless they are cached. */
body_context* LoadedRecords(OrvekRTItem* item, rtitem_fields* fields) {
    _internal_RTITEM* in = fields->internal;
    if (!in->loaded_body && in->container_type != 3)
        in->loaded_body =
            StoreItemsAndRecords(item, 0, in->client_preference, nullptr, 0, 0, NULLHANDLE, nullptr);
    return in->loaded_body;
}

/* Copies what the walk held back, from its first held record to the end;
 * a saved paragraph definition goes before a reference to it. */
STATUS CopyPending(chunkproc_info* s) {
    obsoleted_pab_list& saved = s->session->internal->sink.obsoleted_pabs;
    for (record_storage* n = s->held_node; n; n = n->next) {
        if (n->record_type == SIG_CD_PABREFERENCE && saved.count > 0) {
            WORD pabid = ByteView(n->data, n->record_length).U16Or(offsetof(CDPABREFERENCE, PABID), 0);
            for (int i = 0; i < saved.count; ++i) {
                ByteView def(saved.entries[i], PABDEF_TEMPLATE_SIZE);
                if (def.U16Or(offsetof(CDPABDEFINITION, PABID), 0) != pabid) continue;
                WORD length = def.U16Or(2, PABDEF_TEMPLATE_SIZE);
                if (length > PABDEF_TEMPLATE_SIZE) length = PABDEF_TEMPLATE_SIZE;
                if (STATUS status =
                        CopyCDUpdated(saved.entries[i], SIG_CD_PABDEFINITION, length, &s->generation))
                    return status;
                break;
            }
        }
        if (STATUS status = CopyCDUpdated(n->data, n->record_type, n->record_length, &s->generation))
            return status;
    }
    s->held_from = 0;
    s->held_node = nullptr;
    return 0;
}

/* Closes the new body items of a rewrite, or discards them after an error,
 * and puts the new records in the item's place. */
STATUS FinishRewrite(chunkproc_info* s, OrvekRTItem* item, rtitem_fields* fields, STATUS status) {
    _internal_RTITEM* in = fields->internal;
    cd_generation_context* g = &s->generation;
    if (!status && in->output_body && !in->output_body->first_node) {
        /* A rewrite leaves at least one record: an empty text in the current font. */
        BYTE header[CDTEXT_HEADER_SIZE];
        ItemTextHeader(item, header);
        status = GenerateCDText("", 0, header, g);
    }
    if (!status) status = StoreBodyItem(g);
    if (status) {
        CleanupBodyItems(g, 0);
        DeleteBodyContext(s->session, in->output_body);
        in->output_body = nullptr;
        return status;
    }
    DeleteBodyContext(s->session, in->loaded_body);
    in->loaded_body = in->output_body;
    in->output_body = nullptr;
    if (!fields->cache_records) status = item->Commit();
    return status;
}

}  // namespace

WORD ProcessChunk(OrvekRTChunk* chunk, NOTEHANDLE note, const char* itemName, WORD operation, DWORD a1,
                  DWORD a2, DWORD a3, DWORD a4, const char* s1, const char* s2, const char*,
                  chunkdef_info* subDefinition, OrvekRTChunk* other) {
    if (!chunk) return kNotFound;
    chunk->error_detail = 0;
    chunk->event_code = 0;
    LSXLsiSession* session = chunk->session;
    OrvekRTItem* item = chunk->item;
    rtitem_fields* fields = ItemFields(item);
    if (!session || !session->internal || !fields || !fields->internal) return kBadArgument;
    /* Only codes the engine knows run, on a chunk that selects something. */
    if (!KnownOperation(operation) || !chunk->Levels()) return kBadArgument;

    State owner(session, fields);
    chunkproc_info* s = owner.s;
    if (!s) return kNoMemory;
    PrepareWalkLevels(s, chunk->Levels(), subDefinition);
    s->session = session;
    s->chunk = chunk;
    s->other_chunk = other;
    s->operation = operation;
    s->operand1 = a1;
    s->operand2 = a2;
    s->operand3 = a3;
    s->operand4 = a4;
    s->text_operand1 = s1;
    s->text_operand2 = s2;
    s->note_handle = note;
    s->item_name = itemName;
    chunk->internal->build.item = item;
    s->chunk_data = &chunk->internal->build;
    s->text_wildcards = chunk->TextWildcards;
    s->search_flags = {chunk->CaseSensitive, chunk->AccentSensitive, chunk->SearchWordBoundaries,
                       chunk->RegularExpression};
    s->chunk_search = &s->search_flags;
    s->set_implied_properties = chunk->SetImpliedProperties;
    s->paragraph_template[0] = BYTE(SIG_CD_PARAGRAPH);
    s->paragraph_template[1] = 2;
    s->current_pabref[0] = BYTE(SIG_CD_PABREFERENCE);
    s->current_pabref[1] = sizeof s->current_pabref;
    StoreU16(s->current_pabref + offsetof(CDPABREFERENCE, PABID), 1);
    s->pabdef_seen = s->pabref_seen = 1;
    s->pabdefs = NewPabdefIndex();
    cd_generation_context* g = &s->generation;
    g->output.session = session;
    g->output.note_handle = note;
    g->output.item_name = itemName;
    g->item = item;
    g->fit_marked_tables_only = (operation != 2356 && operation != 2357);
    g->consolidate_row_borders = (operation == 2355);
    PrepareParagraphTemplates(g);

    STATUS status = ParseClauseFonts(s->first_clause, item);
    /* New text of the item starts from the default font. */
    StoreU32(fields->internal->text_template + offsetof(CDTEXT, FontID),
             FONTID_MAKE(kEmptyTextFace, 0, 0, kEmptyTextSize));
    global_client_preference = fields->internal->client_preference;
    WikiDelimiters(s);

    if (operation == 37) {
        body_context* records = LoadedRecords(item, fields);
        s->chain = records;
        SetLastPABID(s);
        session->internal->append_pabid_base = s->highest_pabid ? s->highest_pabid : kDefaultPabidBase;
        return 0;
    }
    s->modifies = OperationModifies(operation, a1);
    if (STATUS prepared = Prepare(s, item, fields)) status = prepared;
    if (status) return status;

    body_context* records = LoadedRecords(item, fields);
    /* No context means the load could not start: not an empty item. A MIME
     * part item has records only once converted; rewriting it without them
     * would replace its content with nothing. */
    if (!records && fields->internal->container_type != 3) return kNoMemory;
    if (!records && s->modifies) return kNotSupported;
    if (records && records->load_status && s->modifies) {
        /* A load that stopped short would rewrite the item without its rest. */
        return records->load_status;
    }
    if (s->modifies && (status = CreateBodyItem(g)) != 0) return status;
    s->chain = records;
    if (s->modifies) {
        /* New paragraph IDs start above the item's highest. */
        SetLastPABID(s);
        s->pabid_base = s->highest_pabid;
    }
    if (operation == 49 && records) TidyTextRecords(session, records, fields->auto_merge_text);

    status = WalkChunk(s, records ? records->first_node : nullptr, fields->internal->text_template);
    if (operation == 2 || operation == 11) HandOverSortRows(s, status);
    if (!status && ObjectWriterOperation(operation)) status = ObjectWriterOutcome(s);
    if (!status && s->modifies && s->held_from) status = CopyPending(s);

    if (s->modifies) {
        STATUS finished = FinishRewrite(s, item, fields, status);
        if (!status) status = finished;
        status = FinishGraphicStorage(s, status);
    }
    if ((operation == 80 || operation == 81) && s->md5_state) {
        STATUS finished = MD5DigestFinish(s->md5_state, session->scratch);
        s->md5_state = nullptr;
        session->scratch_length = finished ? 0 : WORD(strlen(session->scratch));
        if (!status) status = finished;
    }
    if (!s->modifies && !(status && chunk->status)) chunk->status = kNoChange;
    if (g->error_detail) chunk->error_detail = g->error_detail;
    return status;
}
