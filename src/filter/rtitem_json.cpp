/* JSON on a rich-text item: its note updated through the scripting methods'
 * JSON import, its note exported through a one-document collection, and
 * fields appended from a JSON list of names, one after another or laid out
 * as a table. Written here, with the JSON readers, as it reaches the chunk
 * engine, the collection export and the document reader from the item. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include <vadav/env.h>
#include <vadav/nls.h>

#include "base/heap.h"
#include "base/status.h"
#include "chunk/chunk.h"
#include "collection/collection.h"
#include "filter/docjson.h"
#include "item/rtitem.h"
#include "jsonrpc/jsondata.h"
#include "records/builders.h"
#include "records/fields.h"
#include "session/jsonin.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"
#include "session/outpaths.h"
#include "session/pool.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr DWORD kExportBlock = 65406;
constexpr size_t kLabelMost = 63, kFieldNameMost = 64;
constexpr WORD kMostColumns = 10, kMostRows = 254;
constexpr WORD kAppendTable = 2359, kAppendField = 2411, kSetText = 10;
/* Room of one converted label or field name. */
constexpr WORD kTextRoom = 512;
/* Longest part of a refused JSON text the log line quotes. */
constexpr int kLoggedMost = 1024;

/* A JSON file named by the caller: read only from the folders files are
 * read from. 1028 when the path is refused or cannot be read. */
STATUS ReadJSONFile(const char* path, std::string* out) {
    char resolved[4096];
    if (!path || !*path || ConfineInputPath(path, resolved, sizeof resolved) != kOK) {
        AddInLogMessageText("Korbane Tolvo: JSON file '%s' is outside the folders files are read from", kNotFound,
                            path ? path : "");
        return kNotFound;
    }
    FILE* file = fopen(resolved, "rb");
    if (!file) return kNotFound;
    char block[16384];
    size_t n;
    while ((n = fread(block, 1, sizeof block, file)) > 0) out->append(block, n);
    const bool failed = ferror(file) != 0;
    fclose(file);
    return failed ? kNotFound : kOK;
}

std::string Lmbcs(const std::string& utf8) {
    char out[kTextRoom];
    const WORD n = ConvertToLMBCS(nullptr, utf8.c_str(), (WORD)utf8.size(), out, sizeof out, NLS_CS_UTF8);
    return std::string(out, n);
}

/* The label a name gives: "_" and "$" as blanks, a blank before an
 * upper-case letter that follows a lower-case one (lastName: last Name). */
std::string LabelFromName(const char* name, size_t most) {
    std::string label;
    unsigned char previous = 0;
    for (size_t i = 0; name[i] && i < most; ++i) {
        const unsigned char c = (unsigned char)name[i];
        if (c == '_' || c == '$') {
            label += ' ';
        } else {
            if (isupper(c) && islower(previous)) label += ' ';
            label += (char)c;
        }
        previous = c;
    }
    return label;
}

/* One element of the list: its label and field name; false for one that is
 * passed over (neither a string nor an object with a string "FieldName"). */
bool ElementField(const cJSON* e, std::string* label, std::string* name) {
    if (cJSON_IsString(e) && e->valuestring) {
        *name = std::string(e->valuestring).substr(0, kLabelMost);
        *label = LabelFromName(e->valuestring, kLabelMost);
        return true;
    }
    if (!cJSON_IsObject(e)) return false;
    const cJSON* field = cJSON_GetObjectItem(e, "FieldName");
    if (!cJSON_IsString(field) || !field->valuestring) return false;
    *name = std::string(field->valuestring).substr(0, kFieldNameMost);
    const cJSON* text = cJSON_GetObjectItem(e, "Text");
    if (cJSON_IsString(text) && text->valuestring)
        *label = std::string(text->valuestring).substr(0, kLabelMost);
    else
        *label = LabelFromName(field->valuestring, kFieldNameMost);
    return true;
}

/* The elements a table counts: strings and objects. */
bool Counted(const cJSON* e) { return cJSON_IsString(e) || cJSON_IsObject(e); }

/* An editable text field after the chunk, in the font given. */
WORD AppendEditableField(LSXLsiSession* session, OrvekRTChunk* chunk, const std::string& name, const char* font) {
    if (!chunk || !chunk->internal) return kBadArgument;
    std::vector<BYTE> buffers[FIELD_RECORD_SLOTS];
    rtchunk_build_data& build = chunk->internal->build;
    for (int i = 0; i < FIELD_RECORD_SLOTS; ++i) {
        buffers[i].assign(FIELD_RECORD_SIZE, 0);
        build.field_records[i] = buffers[i].data();
    }
    const std::string stored = Lmbcs(name);
    WORD status = (WORD)SetupFieldData(1, session, stored.c_str(), "Text", "Editable", nullptr, 0, nullptr, 0,
                                       nullptr, 0, nullptr, nullptr, 0, nullptr, "", 0, 0, &build);
    if (!status)
        status = chunk->AlterRichText(kAppendField, 0, 0, 0, 0, stored.c_str(), font ? font : "", nullptr, nullptr);
    for (int i = 0; i < FIELD_RECORD_SLOTS; ++i) build.field_records[i] = nullptr;
    return status;
}

WORD AppendLabel(OrvekRTChunk* chunk, const std::string& label) {
    const std::string text = Lmbcs(label + ": ");
    return chunk->AppendText(text.c_str(), (WORD)text.size(), nullptr);
}

/* The label into a cell of the table chunk ("Row %u; Column %u"). */
void SetCellLabel(OrvekRTChunk* table, WORD row, WORD column, const std::string& label, const char* font) {
    char cell[64];
    snprintf(cell, sizeof cell, "Row %u; Column %u", (unsigned)row, (unsigned)column);
    const std::string text = Lmbcs(label);
    table->AlterRichText(kSetText, 0, (DWORD)text.size(), 0, 0, text.c_str(), font && *font ? font : nullptr, cell,
                         nullptr);
}

/* The field inside a cell of the table chunk. */
void SetCellField(LSXLsiSession* session, OrvekRTChunk* table, WORD row, WORD column, const std::string& name,
                  const char* font) {
    char cell[64];
    snprintf(cell, sizeof cell, "Row %u; Inside Column %u", (unsigned)row, (unsigned)column);
    if (!table->ZoomIn(cell)) return;
    AppendEditableField(session, table, name, font);
    table->ZoomOut();
}

/* A table of rows by columns after the default chunk, and a chunk on it. */
OrvekRTChunk* AppendTableChunk(OrvekRTItem* item, WORD rows, WORD columns, const char* properties) {
    table_layout& layout = item->session->internal->table;
    layout = table_layout{};
    if (item->default_chunk->AlterRichText(kAppendTable, columns, rows, 0, 0, properties, nullptr, nullptr,
                                           nullptr))
        return nullptr;
    item->Commit();
    OrvekRTChunk* table = item->DefineChunk("Table 1");
    if (table) table->GetLastTarget();
    return table;
}

/* The export's output portions, appended to the text the caller context holds. */
WORD GatherExport(OrvekCollection* collection, char* text, WORD length) {
    if (auto* gathered = static_cast<std::string*>(collection->caller_context)) gathered->append(text, length);
    return 0;
}

char* PoolCopy(LSXLsiSession* session, const std::string& text) {
    char* out = (char*)ORVEK_ALLOC(session, text.size() + 1, TRUE);
    if (out) memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace

WORD OrvekRTItem::UpdateWithJSON(const char* sourceType, const char* source, const char* properties) {
    JSONSourceKind kind;
    if (!ClassifyJSONSource(sourceType, &kind)) return last_status = (WORD)kNotFound;
    last_status = 0;
    /* A package refused leaves the note as it was. */
    if (STATUS status = SettleZipPackage(session, properties)) return last_status = (WORD)status;
    if (kind == kSourceNone || kind == kSourceURL) return 0;
    std::string text;
    if (kind == kSourceFile) {
        if (STATUS status = ReadJSONFile(source, &text)) return last_status = (WORD)status;
    } else {
        text = source ? source : "";
    }
    DWORD badJson = 0;
    last_status = (WORD)UpdateNoteWithJSON(session, this, db_handle, note_handle, (WORD)kind, text.c_str(),
                                           properties ? properties : "", 0, &badJson);
    return last_status;
}

char* OrvekRTItem::GetJSON(const char* itemNames, const char* properties) {
    const char* items = !itemNames || !*itemNames ? field_name : strcmp(itemNames, "*") == 0 ? nullptr : itemNames;
    last_status = 0;
    OrvekCollection* collection = new (kCounted) OrvekCollection(session);
    if (!collection) {
        last_status = (WORD)kNoMemory;
        return nullptr;
    }
    session->AddToCOLLList(collection);
    char* out = nullptr;
    if (collection->AddDocBackend(note_handle)) {
        /* The export's portions are gathered whole: a note larger than one
         * output block is not cut into invalid JSON. */
        std::string text;
        std::string props = properties ? properties : "";
        if (!stristr(props.c_str(), "OutputToEvent=")) props += " OutputToEvent='Yes' OutputAllToEvent='Yes' ";
        collection->caller_context = &text;
        std::string block(kExportBlock, '\0');
        collection->GenerateJSON("XHTML", items, nullptr, props.c_str(), (WORD)props.size(), block.data(), nullptr,
                                 GatherExport);
        collection->caller_context = nullptr;
        text.append(block.c_str());
        if (collection->last_error == kNoMemory) {
            last_status = (WORD)kNoMemory;
        } else if (!text.empty()) {
            out = PoolCopy(session, text);
            if (!out) last_status = (WORD)kNoMemory;
        }
    }
    session->RemoveFromCOLLList(collection);
    delete collection;
    return out;
}

char* OrvekRTItem::AppendFieldsWithJSON(const char* json, const char* properties, const char* labelFont,
                                        const char* fieldFont) {
    if (!json || !*json) return nullptr;
    /* Read as every JSON from outside: a string holding a NUL is refused,
     * not cut there. */
    cJSON* root = ParseJSONIn(json, strlen(json));
    if (!root) {
        const char* at = JSONInErrorPlace(json);
        AddInLogMessageText("JSON parse error '%.*s' in %.*s", kBadArgument, kLoggedMost, at, kLoggedMost, json);
        std::string answer = "{\"@parser\":{\"@error\":\"";
        AppendJSONEscaped(answer, at);
        answer += "\"}}";
        return PoolCopy(session, answer);
    }
    if (!default_chunk) default_chunk = DefineChunk("Everything");
    /* A record (an object) is labelled and shown as the chunk's form does:
     * appended after the item's whole content. */
    if (default_chunk && cJSON_IsObject(root) && root->child) {
        cJSON_Delete(root);
        return default_chunk->AppendFieldsWithJSON(json, properties, labelFont, fieldFont);
    }
    if (!default_chunk || !cJSON_IsArray(root) || !root->child) {
        cJSON_Delete(root);
        return nullptr;
    }
    char layout[16] = {0};
    if (properties) ExtractProperty_s(properties, "AsTable=", layout, sizeof layout - 1);
    const bool table = layout[0] && strcasecmp(layout, "no") != 0;
    const bool horizontal = table && strncasecmp(layout, "horiz", 5) == 0;
    const char* props = properties ? properties : "";

    std::string label, name;
    if (!table) {
        for (const cJSON* e = root->child; e; e = e->next) {
            if (!ElementField(e, &label, &name)) continue;
            AppendLabel(default_chunk, label);
            AppendEditableField(session, default_chunk, name, fieldFont);
            Commit();
        }
        cJSON_Delete(root);
        return nullptr;
    }
    WORD count = 0;
    for (const cJSON* e = root->child; e; e = e->next)
        if (Counted(e) && count < (horizontal ? kMostColumns : kMostRows)) ++count;
    OrvekRTChunk* chunk = AppendTableChunk(this, horizontal ? 2 : count, horizontal ? count : 2, props);
    if (chunk) {
        WORD place = 0;
        for (const cJSON* e = root->child; e && place < count; e = e->next) {
            if (!Counted(e)) continue;
            ++place;
            if (!ElementField(e, &label, &name)) continue;
            if (horizontal) {
                SetCellLabel(chunk, 1, place, label, labelFont);
                SetCellField(session, chunk, 2, place, name, fieldFont);
            } else {
                SetCellLabel(chunk, place, 1, label, labelFont);
                SetCellField(session, chunk, place, 2, name, fieldFont);
            }
            Commit();
        }
        delete chunk;
    }
    cJSON_Delete(root);
    return nullptr;
}
