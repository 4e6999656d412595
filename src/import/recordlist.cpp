/* The import's record list: every record the conversion makes is collected
 * here (the sink diverts to it), can be inserted at an earlier place, and is
 * handed to the sink in list order at the end. */
#include <strings.h>

#include <cstring>

#include <vadav/cdrecords.h>
#include <vadav/env.h>

#include "base/status.h"
#include "import/alter.h"
#include "import/import.h"
#include "import/styles.h"
#include "import/walk.h"
#include "render/cssrules.h"
#include "import/parser.h"
#include "records/chunkproc.h"
#include "records/records.h"
#include "records/rtitem_fields.h"
#include "records/sink.h"
#include "session/ids.h"
#include "session/pool.h"
#include "session/props.h"

namespace {

const DWORD kOptionCopySize = 2048;

void LogOutOfMemory(int line) {
    AddInLogMessageText("Out of memory at %d in %s", kNoMemory, line, "recordlist.cpp");
}

/* A node with a data array of the length rounded up to even, held in the
 * node's own block (one allocation per record; freed with the node). The
 * array starts with the `copied` bytes at `bytes`; the rest is zeroed. */
record_storage* NewOwnedNode(WORD signature, DWORD length, const void* bytes = nullptr, DWORD copied = 0) {
    if (length > 0xFFFFFFFEu) return nullptr;
    const DWORD room = length ? length + (length & 1) : 2;
    record_storage* node = NewRecordNode(room);
    if (!node) return nullptr;
    node->data = reinterpret_cast<char*>(node + 1);
    if (copied) std::memcpy(node->data, bytes, copied);
    /* A copied record leaves at most its pad byte. */
    const DWORD rest = room - copied;
    if (rest == 1)
        node->data[copied] = 0;
    else if (rest)
        std::memset(node->data + copied, 0, rest);
    node->record_type = signature;
    node->record_length = length;
    node->flags = RECORD_OWNS_DATA;
    return node;
}

record_storage* TrueEnd(record_storage* node) {
    while (node && node->next) node = node->next;
    return node;
}

/* Room for one record more within the import's budget. */
bool WithinBudget(HTMLImportContext* context) {
    if (context->record_count < IMPORT_MAX_RECORDS) return true;
    context->over_budget = 1;
    return false;
}

void Link(HTMLImportContext* context, record_storage* node) {
    ++context->record_count;
    if (context->insert_after) {
        context->insert_after->InsertRecordAfter(node);
        context->insert_after = node;
        if (context->tail) {
            context->tail = TrueEnd(context->tail);
        } else {
            context->tail = node;
            record_storage* first = node;
            while (first->prev) first = first->prev;
            context->head = first;
        }
    } else if (context->tail) {
        context->tail = TrueEnd(context->tail);
        context->tail->InsertRecordAfter(node);
        context->tail = node;
    } else {
        context->head = context->tail = node;
    }
    context->last_added = node;
}

/* Unlinks a list node and frees it with its data: the chunk engine's
 * record consumption, done here until the chunk engine offers it. */
record_storage* ConsumeListNode(record_storage* node) {
    record_storage* next = node->next;
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
    node->prev = node->next = nullptr;
    DeleteRecordNode(node);
    return next;
}

STATUS BracketRecord(BYTE signature, WORD version, WORD bracketed, HTMLImportContext* context) {
    BYTE record[6] = {signature, 6, (BYTE)version, (BYTE)(version >> 8), (BYTE)bracketed, (BYTE)(bracketed >> 8)};
    return CopyCDUpdatedToRec(reinterpret_cast<char*>(record), signature, 6, context);
}

STATUS Divert(char* record, WORD signature, DWORD length, void* target) {
    return CopyCDUpdatedToRec(record, signature, length, target);
}

}  // namespace

void RegisterImportContext(HTMLImportContext* context, cd_generation_context* output) {
    if (!context || !output) return;
    context->output = output;
    output->record_list_target = context;
    output->record_list_sink = Divert;
}

void UnregisterImportContext(HTMLImportContext* context) {
    if (!context || !context->output) return;
    if (context->output->record_list_target == context) {
        context->output->record_list_target = nullptr;
        context->output->record_list_sink = nullptr;
    }
}

void DropImportRecords(HTMLImportContext* context) {
    if (!context) return;
    record_storage* first = context->head ? context->head : context->tail;
    while (first && first->prev) first = first->prev;
    while (first) first = ConsumeListNode(first);
    context->head = context->tail = context->insert_after = context->last_added = nullptr;
}

STATUS CopyCDUpdatedToRec(char* record, WORD signature, DWORD length, void* target) {
    HTMLImportContext* context = static_cast<HTMLImportContext*>(target);
    if (!context || (!record && length)) return kBadArgument;
    if (!WithinBudget(context)) return kValueTooBig;
    record_storage* node = NewOwnedNode(signature, length, record, length);
    if (!node) {
        LogOutOfMemory(__LINE__);
        return kNoMemory;
    }
    Link(context, node);
    return kOK;
}

record_storage* GenerateCDTextToNewRecord(HTMLImportContext* context, const char* text, DWORD length,
                                          const BYTE* header, DWORD right_to_left) {
    if (!context || length > 0xFFFFu - 8u) return nullptr;
    WORD signature = right_to_left ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT;
    DWORD total = length + 8;
    record_storage* node = NewOwnedNode(signature, total);
    if (!node) {
        LogOutOfMemory(__LINE__);
        return nullptr;
    }
    BYTE* data = reinterpret_cast<BYTE*>(node->data);
    if (header) {
        std::memcpy(data, header, 8);
    } else {
        data[4] = 1;
        data[7] = context->base_point_size;
    }
    data[0] = (BYTE)signature;
    data[1] = (BYTE)(signature >> 8);
    data[2] = (BYTE)total;
    data[3] = (BYTE)(total >> 8);
    if (length && text) std::memcpy(data + 8, text, length);
    return node;
}

STATUS GenerateCDTextToRec(const char* text, DWORD length, const BYTE* header, void*, HTMLImportContext* context) {
    if (!context) return kBadArgument;
    if (!WithinBudget(context)) return kValueTooBig;
    context->paragraph_text_size += length + 20;
    if (!context->insert_after && context->tail && !context->tail->next) context->insert_after = context->tail;
    record_storage* point = context->insert_after;
    if (point && (point->record_type == SIG_CD_TEXT || point->record_type == SIG_CD_BIDI_TEXT) && point->record_length == 8 &&
        point->prev) {
        /* An empty text record is a placeholder the next text replaces. */
        record_storage* before = point->prev;
        context->insert_after = before;
        if (context->tail == point) context->tail = before;
        if (context->head == point) context->head = before;
        if (context->last_added == point) context->last_added = before;
        ConsumeListNode(point);
    }
    record_storage* node = GenerateCDTextToNewRecord(context, text, length, header, context->right_to_left);
    if (!node) return kOK;
    Link(context, node);
    return kOK;
}

STATUS GenerateCDBeginToRec(WORD signature, WORD version, HTMLImportContext* context) {
    return BracketRecord((BYTE)SIG_CD_BEGIN, version, signature, context);
}

STATUS GenerateCDEndToRec(WORD signature, WORD version, HTMLImportContext* context) {
    return BracketRecord((BYTE)SIG_CD_END, version, signature, context);
}

import_walks& ImportWalks() {
    static import_walks walks = {HeadWalk, BodyWalk};
    return walks;
}

/* The item's attachments that the document's download links refer to are
 * marked before the walks, so that the body's end leaves them alone. */
static void MarkReferencedAttachments(chunkproc_info* state, HTMLImportContext* context, Node* start) {
    if (!state) return;
    rtitem_fields* item = ItemFields(state->generation.item);
    if (!item || !item->internal || !item->internal->attachment_chain) return;
    /* The alteration reads its mode from the operation code; the engine's
     * own code is back once the marks are made. */
    const WORD operation = state->operation;
    const DWORD skip_children = context->skip_children;
    state->operation = ALTER_MARK;
    RecurseAlterParsedHTML(state, context, start, 1);
    state->operation = operation;
    context->skip_children = skip_children;
}

WORD ProcessParsedHTML(const char* options, chunkproc_info* state, HTMLImportContext* context) {
    if (!context) return kBadArgument;
    LSXLsiSession* session = context->session;
    char* own_options = nullptr;
    if (!context->options) {
        own_options = static_cast<char*>(ORVEK_ALLOC(session, kOptionCopySize, TRUE));
        if (own_options && options && std::strchr(options, '=')) {
            std::strncpy(own_options, options, kOptionCopySize - 1);
        }
        context->options = own_options;
    }
    const char* props = context->options ? context->options : "";

    context->pixel_factor = 15.0f;
    context->em_factor = 0.15f;
    context->cm_factor = 1.0f / 2.54f;
    context->mm_factor = 1.0f / 25.4f;
    context->pt_factor = 1.0f / 72.0f;
    SetImportStyleDefaults(context);

    char value[4096];
    context->suppress_black_background =
        ExtractProperty(props, "SuppressBlackBackground=", value) && strcasecmp(value, "Yes") == 0 ? 1 : 0;
    char charset[4096];
    charset[0] = 0;
    if (!ExtractProperty(props, "charset=", charset)) FindCharsetFromMeta(context->root, charset);
    context->source_csid = charset[0] ? CSIDFromString(charset, 171) : 171;

    Lexer* lexer = context->lexer;
    bool converted = false;
    STATUS flush_status = kOK;
    if (!html_settings.only_errors && lexer && lexer->errors == 0) {
        converted = true;
        context->convert_status = kOK;
        Node* head = FindHead(context->root);
        Node* body = FindBody(context->root);
        MarkReferencedAttachments(state, context, body ? body : context->root);
        if (ImportWalks().head) ImportWalks().head(state, context, head ? head : context->root);
        if (ImportWalks().body) ImportWalks().body(state, context, body ? body : context->root);
    }
    if (converted) {
        /* The head is kept as records are linked and consumed; the climb
         * only guards it (each step of a long list is a cache miss). */
        record_storage* first = context->head ? context->head : context->tail;
        while (first && first->prev) first = first->prev;
        cd_generation_context* output = context->output ? context->output : (state ? &state->generation : nullptr);
        UnregisterImportContext(context);
        if (output && ItemFields(output->item)) ItemFields(output->item)->auto_merge_text = 0;
        if (output) output->mark_chain_at_reference = context->mark_loaded_records ? 1 : 0;
        /* Each node is handed to the sink, which keeps it as the item's
         * node or frees it. */
        /* A page past the budget writes nothing. */
        if (context->over_budget) {
            AddInLogMessageText("%s", 0, IMPORT_RECORDS_REFUSAL);
            flush_status = kValueTooBig;
        }
        for (record_storage* node = first; node;) {
            record_storage* next = node->next;
            if (next) next->prev = nullptr;
            node->next = node->prev = nullptr;
            if (!flush_status && output) {
                DWORD length = node->record_length + (node->record_length & 1);
                flush_status = CopyCDUpdatedNode(node, length, output);
                output->mark_chain_at_reference = 0;
            } else {
                if (!flush_status) flush_status = kBadArgument;
                DeleteRecordNode(node);
            }
            node = next;
        }
        context->head = context->tail = context->insert_after = context->last_added = nullptr;
    }

    DWORD errors = lexer ? lexer->errors : 0;
    DWORD warnings = lexer ? lexer->warnings : 0;
    FreeTreeAndLexer(context->root, context->lexer);
    context->root = nullptr;
    context->lexer = nullptr;
    delete context->css_rules; /* the import's style sheets end with it */
    delete context->css_rules_2;
    context->css_rules = context->css_rules_2 = nullptr;
    if (own_options) {
        ORVEK_FREE(session, own_options);
        context->options = nullptr;
    }
    DeInitHTMLExtract();

    if (errors || html_settings.only_errors) return 2;
    if (flush_status) return flush_status;
    if (warnings && context->convert_status != kNoMemory) return 1;
    return context->convert_status;
}
