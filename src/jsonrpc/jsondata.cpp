/* The database's JSON data operations: the source-type rule they share,
 * statistics over JSON numbers, and their JSON-RPC handlers. */
#include "jsonrpc/jsondata.h"

#include <stdlib.h>

#include <new>
#include <vector>
#include <string.h>
#include <strings.h>

#include <cjson/cJSON.h>

#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "attach/zip.h"
#include "base/heap.h"
#include "base/status.h"
#include "jsonrpc/services.h"
#include "session/dbaccess.h"
#include "session/ids.h"
#include "session/jsonin.h"
#include "session/lmbcs.h"
#include "session/outpaths.h"
#include "session/zipstore.h"
#include "jsonrpc/database.h"
#include "jsonrpc/engine.h"
#include "jsonrpc/members.h"
#include "jsonrpc/params.h"
#include "jsonrpc/results.h"
#include "session/props.h"
#include "session/session.h"

namespace {

bool PropertyIsYes(const char* properties, const char* key) {
    char value[8] = {0};
    return properties && ExtractProperty_s(properties, key, value, sizeof value - 1) && strcasecmp(value, "yes") == 0;
}

/* The value of a counted element: a number, the leading number of a
 * non-empty text, else 0. */
double ValueOf(const cJSON* node) {
    if (cJSON_IsNumber(node)) return node->valuedouble;
    if (cJSON_IsString(node) && node->valuestring && node->valuestring[0]) return atof(node->valuestring);
    return 0.0;
}

/* The node "ChildOf=" names: member names separated by ".", "/" or "\\";
 * a name that is not there leaves the walk where it is. */
const cJSON* ChildOf(const cJSON* root, const char* properties) {
    char path[256] = {0};
    if (!properties || !ExtractProperty_s(properties, "ChildOf=", path, sizeof path - 1)) return root;
    const cJSON* node = root;
    for (char* segment = strtok(path, "./\\"); segment; segment = strtok(nullptr, "./\\")) {
        const cJSON* next = cJSON_IsObject(node) ? cJSON_GetObjectItem(node, segment) : nullptr;
        if (next) node = next;
    }
    return node;
}

/* The documents at a node: an array's elements, or the node and its
 * following siblings. */
const cJSON* FirstDocument(const cJSON* node) { return cJSON_IsArray(node) ? node->child : node; }

/* Whether a node can hold documents at all: an object or an array (a text,
 * number or literal is no document and is refused, not answered as none). */
bool HoldsDocuments(const cJSON* node) { return cJSON_IsObject(node) || cJSON_IsArray(node); }

constexpr char kDocumentsShape[] = "the source is to be a document object, or an array of them, whose members are items";

bool WrittenMember(const cJSON* m) {
    return m->string && m->string[0] && (m->string[0] != '@' || strcasecmp(m->string, "@form") == 0);
}

/* The UNID an object of an update names in its "@unid"; false for an
 * object without a usable one (it is passed over). */
bool NamedDocument(const cJSON* object, UNIVERSALNOTEID* unid) {
    const cJSON* member = cJSON_IsObject(object) ? cJSON_GetObjectItem(object, "@unid") : nullptr;
    return cJSON_IsString(member) && UNIDFromUNIDString(unid, member->valuestring, 0, 0, 0);
}

/* The database object's current document set aside for the time of an
 * operation that makes its own, and put back afterwards. */
class HeldDocument {
public:
    explicit HeldDocument(OrvekDatabase* db) : db_(db), held_(db->current_document) { db->current_document = nullptr; }
    ~HeldDocument() {
        db_->CloseNote();
        db_->current_document = held_;
    }
    HeldDocument(const HeldDocument&) = delete;
    HeldDocument& operator=(const HeldDocument&) = delete;

private:
    OrvekDatabase* db_;
    OrvekDocument* held_;
};

/* Writes the members (from first on) into the current document's note. */
STATUS WriteMembers(OrvekDatabase* db, const cJSON* first, bool allowNew, DWORD* changed) {
    const NOTEHANDLE note = db->CurrentNoteHandle();
    STATUS last = kOK;
    for (const cJSON* m = first; m; m = m->next) {
        if (!WrittenMember(m)) continue;
        const char* name = m->string;
        const bool form = strcasecmp(name, "Form") == 0 || strcasecmp(name, "@form") == 0;
        if (form) name = "Form";
        if (!allowNew && !NSFItemIsPresent(note, name, (WORD)strlen(name))) continue;
        STATUS status;
        if (form) {
            /* The document reader leaves the form to its caller. */
            if (!cJSON_IsString(m) || !m->valuestring || !m->valuestring[0]) continue;
            const std::string stored = TextToLMBCS(m->valuestring); /* values stay UTF-8 in the tree */
            status = NSFItemSetText(note, "Form", stored.c_str(), (WORD)stored.size());
            if (status == kOK) *changed = 1;
        } else {
            status = DocumentJSON().write_item(db, m, name, changed);
        }
        if (status != kOK) last = status;
    }
    return last;
}

/* Saves a batch of new documents in one transaction, as the REST array POST
 * does: a store failure or a request cut short leaves none of them, while a
 * document whose own save is refused is left out and the rest saved. The
 * notes are closed; the count saved, 0 with the status when none could be. */
DWORD SaveTogether(OrvekDatabase* database, const std::vector<NOTEHANDLE>& ready) {
    DWORD count = 0;
    const DBHANDLE db = database->db_handle;
    STATUS status = ready.empty() ? kOK : NSFTransactionBegin(db, 0);
    if (status == kOK && !ready.empty()) {
        STATUS refused = kOK; /* why a document was not saved */
        for (NOTEHANDLE note : ready) {
            const STATUS saved = NSFNoteUpdate(note, UPDATE_FORCE);
            if (saved == kOK)
                ++count;
            else
                refused = saved;
        }
        if (count) {
            status = NSFTransactionCommit(db, 0);
        } else {
            NSFTransactionRollback(db);
            status = refused;
        }
    }
    for (NOTEHANDLE note : ready) NSFNoteClose(note);
    if (status == kOK) return count;
    database->error_code = (WORD)status;
    return 0;
}

}  // namespace

STATUS SettleZipPackage(LSXLsiSession* session, const char* properties) {
    if (!session || !session->internal) return kOK;
    zipstorage*& store = session->internal->zip_store;
    char package[4096] = {0};
    const bool named = properties && ExtractProperty_s(properties, "Package=", package, sizeof package - 1) &&
                       package[0];
    char resolved[4096];
    const STATUS status = named ? ConfineInputPath(package, resolved, sizeof resolved) : kOK;
    if (named && status == kOK && store && store->GetZipFilepath() &&
        strncasecmp(store->GetZipFilepath(), package, 256) == 0)
        return kOK;
    if (store) {
        OrvekStopUnzip(store);
        delete store;
        store = nullptr;
    }
    if (!named) return kOK;
    store = new (kCounted) zipstorage(session);
    if (!store) return kOK;
    store->SetZipFilepath(package);
    if (status != kOK) {
        AddInLogMessageText("Korbane Tolvo: package '%s' is outside the folders files are read from", status,
                            package);
        return kNotFound;
    }
    if (ReadZipFileFromDisk(store, resolved) == kOK && OrvekStartUnzip(store) == 0)
        store->items = OrvekCreateZipItemStorage(store, 0);
    return kOK;
}

DWORD AddDocsWithJSON(OrvekDatabase* database, const char* sourceType, const char* source, const char* properties) {
    JSONSourceKind kind;
    if (!database) return 0;
    if (!ClassifyJSONSource(sourceType, &kind)) {
        database->error_code = kNotFound;
        return 0;
    }
    database->error_code = 0;
    if (!database->db_handle) {
        database->error_code = kDatabaseNotOpen;
        return 0;
    }
    LSXLsiSession* session = database->session;
    SettleZipPackage(session, properties);
    if (kind == kSourceURL || kind == kSourceNone || !source) return 0;
    cJSON* root = ParseDocumentJSON(source, strlen(source));
    if (!root) {
        database->error_code = JSONInStatus(source, strlen(source));
        return 0;
    }
    if (!HoldsDocuments(ChildOf(root, properties))) {
        cJSON_Delete(root);
        database->error_code = kUnusableJSON;
        return 0;
    }
    char form[132] = {0};
    if (properties) ExtractProperty_s(properties, "Form=", form, sizeof form - 1);
    std::vector<NOTEHANDLE> ready;  /* written, saved together below */
    {
        HeldDocument held(database);
        const cJSON* first = FirstDocument(ChildOf(root, properties));
        for (const cJSON* object = first; object; object = object->next) {
            if (!cJSON_IsObject(object) || !object->child) continue;
            NOTEHANDLE note = NULLHANDLE;
            if (NSFNoteCreate(database->db_handle, &note) != kOK) continue;
            database->CloseNote();
            database->current_document = new (kCounted) OrvekDocument(session, database, note);
            if (!database->current_document) {
                NSFNoteClose(note);
                break;
            }
            DWORD changed = 0;
            WriteMembers(database, object->child, true, &changed);
            if (!changed) continue;
            if (form[0] && !NSFItemIsPresent(note, "Form", 4)) NSFItemSetText(note, "Form", form, MAXWORD);
            AppendKorbaneAuthorsItem(session, note);
            ready.push_back(note);
            database->current_document->note_handle = NULLHANDLE; /* now the batch's */
        }
    }
    cJSON_Delete(root);
    return SaveTogether(database, ready);
}

WORD UpdateWithJSON(OrvekDatabase* database, const char* sourceType, const char* source, const char* properties) {
    JSONSourceKind kind;
    if (!database) return kBadArgument;
    if (!ClassifyJSONSource(sourceType, &kind)) return database->error_code = kNotFound;
    database->error_code = 0;
    if (!database->db_handle) {
        /* Reopened only when configured, and only this server's copy. */
        if (database->server_name[0] || !database->configuration) return database->error_code = kBadArgument;
        DBHANDLE handle = NULLHANDLE;
        STATUS status = OpenDB(database->session, "", database->file_path, &handle);
        if (status != kOK) return database->error_code = (WORD)status;
        database->db_handle = handle;
    }
    LSXLsiSession* session = database->session;
    SettleZipPackage(session, properties);
    if (kind == kSourceURL || kind == kSourceNone) return 0;
    cJSON* root = source ? ParseDocumentJSON(source, strlen(source)) : nullptr;
    if (!root) return database->error_code = source ? JSONInStatus(source, strlen(source)) : kBadArgument;
    if (!HoldsDocuments(ChildOf(root, properties))) {
        cJSON_Delete(root);
        return database->error_code = kUnusableJSON;
    }
    char allow[8] = {0};
    const bool allowNew =
        !(properties && ExtractProperty_s(properties, "AllowNewItems=", allow, sizeof allow - 1) &&
          strcasecmp(allow, "no") == 0);
    STATUS last = kOK;
    {
        HeldDocument held(database);
        const cJSON* first = FirstDocument(ChildOf(root, properties));
        /* Every document named must be there before any is written: one
         * that is not fails the call and leaves the others as they were. */
        for (const cJSON* object = first; object && last == kOK; object = object->next) {
            UNIVERSALNOTEID unid{};
            if (!NamedDocument(object, &unid)) continue;
            database->CloseNote();
            last = database->OpenNote(&unid);
        }
        const bool allThere = last == kOK;
        for (const cJSON* object = first; object && allThere; object = object->next) {
            UNIVERSALNOTEID unid{};
            if (!NamedDocument(object, &unid)) continue;
            database->CloseNote();
            if (database->OpenNote(&unid) != kOK) continue;
            const NOTEHANDLE note = database->CurrentNoteHandle();
            DWORD changed = 0;
            /* Members are unordered: those before "@unid" are written too. */
            STATUS status = WriteMembers(database, object->child, allowNew, &changed);
            if (status != kOK) last = status;
            if (!changed) continue;
            AppendKorbaneAuthorsItem(session, note);
            status = NSFNoteUpdate(note, UPDATE_FORCE);
            if (status != kOK) last = status;
        }
    }
    cJSON_Delete(root);
    return database->error_code = (WORD)last;
}

long RefuseJSONSource(STATUS status, const char* source, const char* shape) {
    if (ERR(status) != ERR(kUnusableJSON)) return JSONRPCRefusal(status);
    const char* why = source ? JSONInRefusal(source, strlen(source)) : nullptr;
    return JSONRPCRefusal(status, why ? why : shape);
}

long RefuseJSONSourceType() {
    return JSONRPCRefusal(kNotFound, "the source type is none of FILE, URL, BodyContext, INLINE and NONE");
}

bool ClassifyJSONSource(const char* sourceType, JSONSourceKind* kind) {
    JSONSourceKind k;
    if (!sourceType || !sourceType[0]) k = kSourceFile;
    else if (strcasecmp(sourceType, "URL") == 0) k = kSourceURL;
    else if (strcasecmp(sourceType, "FILE") == 0) k = kSourceFile;
    else if (strcasecmp(sourceType, "BodyContext") == 0) k = kSourceBodyContext;
    else if (strncasecmp(sourceType, "IN", 2) == 0) k = kSourceInline;
    else if (strcasecmp(sourceType, "NONE") == 0) k = kSourceNone;
    else return false;
    if (kind) *kind = k;
    return true;
}

DWORD CalculateFromJSON(const char* sourceType, const char* source, const char* item, double* sum,
                        double* average, double* maximum, double* minimum, const char* properties,
                        STATUS* refused) {
    if (refused) *refused = kOK;
    if (!ClassifyJSONSource(sourceType, nullptr)) return kNotFound;
    for (double* out : {sum, average, maximum, minimum})
        if (out) *out = 0.0;
    /* Member names in the engine's form, as the item name is. */
    cJSON* root = source ? ParseDocumentJSON(source, strlen(source)) : nullptr;
    if (!root) {
        if (refused) *refused = source ? JSONInStatus(source, strlen(source)) : kBadArgument;
        return 0;
    }
    const cJSON* first = nullptr;
    if (cJSON_IsObject(root)) first = root;
    else if (cJSON_IsArray(root) && cJSON_IsObject(root->child)) first = root->child;
    /* An empty array holds no values; anything else without an object is
     * not what the values are read from. */
    if (!first && !(cJSON_IsArray(root) && !root->child)) {
        cJSON_Delete(root);
        if (refused) *refused = kUnusableJSON;
        return 0;
    }
    const bool skipInvalid = PropertyIsYes(properties, "SkipInvalid=");
    const bool named = item && item[0];
    DWORD count = 0;
    double total = 0, high = 0, low = 0;
    for (const cJSON* element = first; element; element = element == root ? nullptr : element->next) {
        const cJSON* value = element;
        if (named) {
            value = cJSON_IsObject(element) ? cJSON_GetObjectItem(element, item) : nullptr;
            if (!value) continue;
        }
        if (skipInvalid && !cJSON_IsNumber(value)) continue;
        const double v = ValueOf(value);
        if (count == 0 || v > high) high = v;
        if (count == 0 || v < low) low = v;
        total += v;
        ++count;
    }
    cJSON_Delete(root);
    if (sum) *sum = total;
    if (average && count) *average = total / count;
    if (maximum) *maximum = high;
    if (minimum) *minimum = low;
    return count;
}

long OrvekDatabase_calculateFromJSON(OrvekDatabase* database, const cJSON* params, const cJSON* id, DWORD store) {
    if (!params) return kRpcInvalidParams;
    if (!database) return kRpcNoDatabase;
    LSXLsiSession* session = database->session;
    const NOTEHANDLE note = database->CurrentNoteHandle();
    ParamText sourceType(session, note, params, "sourceType");
    if (!sourceType) return kRpcInvalidParams;
    ParamText source(session, note, params, "source");
    if (!source) return kRpcInvalidParams;
    ParamText item(session, note, params, "item");
    if (!item) return kRpcInvalidParams;
    double sum = GetParamAsNUMBER(session, note, params, "sum", 0.0);
    double average = GetParamAsNUMBER(session, note, params, "average", 0.0);
    double maximum = GetParamAsNUMBER(session, note, params, "maximum", 0.0);
    double minimum = GetParamAsNUMBER(session, note, params, "minimum", 0.0);
    ParamText properties(session, note, params, "properties");
    /* An unknown source type is refused, never answered as a count. */
    if (!ClassifyJSONSource(sourceType.get(), nullptr)) return RefuseJSONSourceType();
    STATUS refused = kOK;
    const DWORD count = CalculateFromJSON(sourceType.get(), source.get(), item.get(), &sum, &average, &maximum,
                                          &minimum, properties.get(), &refused);
    if (refused)
        return RefuseJSONSource(refused, source.get(),
                                "the source is to be an object, or an array of objects, whose members hold the values");
    SetResultAsDWORD(session, id, count, store, note);
    return 1;
}

long OrvekDatabase_addDocsWithJSON(OrvekDatabase* database, const cJSON* params, const cJSON* id, DWORD store) {
    if (!params) return kRpcInvalidParams;
    if (!database) return kRpcNoDatabase;
    LSXLsiSession* session = database->session;
    ParamText sourceType(session, database->CurrentNoteHandle(), params, "source_Type");
    if (!sourceType) return kRpcInvalidParams;
    ParamText source(session, database->CurrentNoteHandle(), params, "source");
    if (!source) return kRpcInvalidParams;
    ParamText properties(session, database->CurrentNoteHandle(), params, "properties");
    if (!ClassifyJSONSource(sourceType.get(), nullptr)) return RefuseJSONSourceType();
    const DWORD count = AddDocsWithJSON(database, sourceType.get(), source.get(), properties.get());
    /* None saved for a reason (refused, a source that does not parse): an
     * error with the status's text, not the count 0. */
    if (count == 0 && database->error_code)
        return RefuseJSONSource(database->error_code, source.get(), kDocumentsShape);
    SetResultAsDWORD(session, id, count, store, database->CurrentNoteHandle());
    return 1;
}

long OrvekDatabase_updateWithJSON(OrvekDatabase* database, const cJSON* params, const cJSON* /*id*/, DWORD) {
    if (!database) return kRpcNoDatabase;
    LSXLsiSession* session = database->session;
    ParamText sourceType(session, database->CurrentNoteHandle(), params, "source_Type");
    if (!sourceType) return kRpcInvalidParams;
    ParamText source(session, database->CurrentNoteHandle(), params, "source");
    if (!source) return kRpcInvalidParams;
    ParamText properties(session, database->CurrentNoteHandle(), params, "properties");
    if (!ClassifyJSONSource(sourceType.get(), nullptr)) return RefuseJSONSourceType();
    /* A document the update could not write is reported, not hidden. */
    if (const WORD status = UpdateWithJSON(database, sourceType.get(), source.get(), properties.get()))
        return RefuseJSONSource(status, source.get(), kDocumentsShape);
    return 0;
}
