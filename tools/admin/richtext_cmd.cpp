// tolvo-admin richtext: connects a document's rich-text item, defines a chunk
// on it and prints where the chunk lies; optionally runs one operation of the
// chunk engine, saves the note and lists the item's records.
#include "richtext_cmd.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include <vadav/env.h>

#include "chunk/chunk.h"
#include "filter/filter.h"
#include "item/rtitem.h"
#include "records/records.h"
#include "session/session.h"

namespace {

const char kUsage[] =
    "usage: tolvo-admin [--data DIR] richtext DB NOTE ITEM [DEFINITION] [--op CODE] [--a1..--a4 N]\n"
    "                   [--s1 TEXT] [--s2 TEXT] [--insert] [--save] [--records]\n";

struct Options {
    const char* data = nullptr;
    const char* database = nullptr;
    const char* note = nullptr;
    const char* item = nullptr;
    const char* definition = "Everything";
    bool run = false;
    WORD operation = 0;
    DWORD operands[4] = {};
    const char* texts[2] = {};
    bool insert = false;
    bool save = false;
    bool records = false;
};

bool Number(const char* text, unsigned long limit, unsigned long* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    unsigned long value = strtoul(text, &end, 0);
    if (*end || value > limit) return false;
    *out = value;
    return true;
}

bool Parse(int argc, const char* const* argv, Options* o, FILE* err) {
    int positional = 0;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long value = 0;
        if (strcmp(a, "--op") == 0 || (strncmp(a, "--a", 3) == 0 && a[3] >= '1' && a[3] <= '4' && !a[4])) {
            bool op = a[2] == 'o';
            if (!Number(next, op ? 0xFFFF : 0xFFFFFFFF, &value)) {
                fprintf(err, "%s needs a number\n", a);
                return false;
            }
            if (op) {
                o->run = true;
                o->operation = WORD(value);
            } else {
                o->operands[a[3] - '1'] = DWORD(value);
            }
            ++i;
        } else if (strcmp(a, "--s1") == 0 || strcmp(a, "--s2") == 0) {
            if (!next) {
                fprintf(err, "%s needs a text\n", a);
                return false;
            }
            o->texts[a[3] - '1'] = next;
            ++i;
        } else if (strcmp(a, "--data") == 0 && next) {
            o->data = next;
            ++i;
        } else if (strcmp(a, "--insert") == 0) {
            o->insert = true;
        } else if (strcmp(a, "--save") == 0) {
            o->save = true;
        } else if (strcmp(a, "--records") == 0) {
            o->records = true;
        } else if (a[0] == '-' && a[1] == '-') {
            fprintf(err, "unknown option %s\n", a);
            return false;
        } else {
            const char** slots[] = {&o->database, &o->note, &o->item, &o->definition};
            if (positional >= 4) {
                fprintf(err, "too many arguments\n");
                return false;
            }
            *slots[positional++] = a;
        }
    }
    return positional >= 3;
}

/* A result text on one line: "\\n" for a line feed, "\\\\" for a backslash,
 * "\\xNN" for another control byte. */
void PrintEscaped(FILE* out, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n')
            fputs("\\n", out);
        else if (c == '\\')
            fputs("\\\\", out);
        else if (c < 0x20 || c == 0x7F)
            fprintf(out, "\\x%02X", c);
        else
            fputc(c, out);
    }
}

/* The engine's answers after an operation. */
void PrintResults(LSXLsiSession* session, FILE* out) {
    _internal_SESS* in = session->internal;
    fprintf(out, "number=%lu last=%lu pabid=%u text=", (unsigned long)in->number_result,
            (unsigned long)in->last_record_result, unsigned(in->pabid_result));
    PrintEscaped(out, session->scratch, session->scratch_length);
    fputs(" message=", out);
    PrintEscaped(out, session->message_buffer, strnlen(session->message_buffer, SESSION_MESSAGE_SIZE));
    fputs(" name=", out);
    PrintEscaped(out, session->work_text, strnlen(session->work_text, SESSION_WORK_TEXT_SIZE));
    fputc('\n', out);
}

void ListRecords(OrvekRTItem* item, FILE* out) {
    rtitem_fields* fields = ItemFields(item);
    body_context* records = StoreItemsAndRecords(item, 0, fields->internal->client_preference, nullptr, 0, 0,
                                                 NULLHANDLE, nullptr);
    if (!records) return;
    DWORD number = 0;
    for (record_storage* n = records->first_node; n; n = n->next)
        fprintf(out, "%lu %04X %lu\n", (unsigned long)++number, unsigned(n->record_type),
                (unsigned long)n->record_length);
    DeleteBodyContext(item->session, records);
}

}  // namespace

int AdminRichTextCommand(int argc, const char* const* argv, FILE* out, FILE* err) {
    Options o;
    if (!Parse(argc, argv, &o, err)) {
        fputs(kUsage, err);
        return 2;
    }
    if (VadavInit(o.data)) {
        fprintf(err, "tolvo-admin: cannot use the data directory\n");
        return 1;
    }
    WireFilter();
    auto session = std::make_unique<LSXLsiSession>();
    auto item = std::make_unique<OrvekRTItem>(session.get());
    WORD status = item->Connect(nullptr, o.database, o.note, o.item, 0, nullptr);
    if (status || !item->is_connected) {
        fprintf(err, "cannot connect %s in %s (%u)\n", o.item, o.database, unsigned(status ? status : kItemNotFound));
        return 1;
    }
    std::unique_ptr<OrvekRTChunk> chunk(item->DefineChunk(o.definition));
    if (!chunk) {
        fprintf(err, "bad chunk definition (%u)\n", unsigned(kNotFound));
        return 2;
    }
    _internal_SESS* in = session->internal;
    in->number_result = in->last_record_result = 0;
    chunk->AlterRichText(1, 2321, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    fprintf(out, "definition=%s exists=%d first=%lu last=%lu\n", chunk->definition ? chunk->definition : "",
            in->number_result ? 1 : 0, (unsigned long)in->number_result, (unsigned long)in->last_record_result);
    if (o.run) {
        if (o.insert) chunk->append_at_end = CHUNK_INSERT;
        in->number_result = in->last_record_result = 0;
        in->pabid_result = 0;
        session->scratch[0] = session->message_buffer[0] = session->work_text[0] = '\0';
        session->scratch_length = 0;
        status = chunk->AlterRichText(o.operation, o.operands[0], o.operands[1], o.operands[2], o.operands[3],
                                      o.texts[0], o.texts[1], nullptr, nullptr);
        chunk->append_at_end = CHUNK_APPEND;
        fprintf(out, "status=%u\n", unsigned(status));
        PrintResults(session.get(), out);
    }
    int rc = 0;
    if (o.save && (status = item->Save()) != 0) {
        fprintf(err, "save failed (%u)\n", unsigned(status));
        rc = 1;
    }
    if (o.records) ListRecords(item.get(), out);
    chunk.reset();
    item.reset();
    return rc;
}
