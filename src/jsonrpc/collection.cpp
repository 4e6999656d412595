/* The collection ("coll") class of JSON-RPC: its numeric properties, the
 * gatherers, the exports to files and the output methods, whose text the
 * collection hands portion by portion to the session's "ActOnText" cache. Its
 * results are never stored in a note. */
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "base/heap.h"
#include "collection/collection.h"
#include "export/export.h"
#include "jsonrpc/database.h"
#include "jsonrpc/engine.h"
#include "jsonrpc/members.h"
#include "jsonrpc/params.h"
#include "jsonrpc/results.h"
#include "session/caches.h"
#include "session/session.h"

namespace {

// Turns a JSON-RPC request on the database's collection into a call on OrvekCollection and writes
// the answer through the SetResultAs functions. The dispatcher at the end serves ids 2841 to 2845
// as properties and hands higher ones to Method, which picks a handler. A handler reads its
// parameters by name, gives up with an error code when a required one is missing, and otherwise
// sets a result and returns 1. Output methods all pass through Collected, which shares the
// session's CACHE_ACTONTEXT and therefore empties it before each run.
constexpr DWORD kFirstProperty = 2841, kLastProperty = 2845, kLastMember = 2873;
/* What the output methods add to their options unless these name an output. */

const char* PropertyName(DWORD memberId) {
    // The name found here serves twice in the dispatcher: as the collection's property name and,
    // on a set, as the parameter holding the new value. Null when there is no table, or when no
    // row with this id has a name.
    const rpc_member_tables* tables = JSONRPCTablesOf(kRpcCollection);
    for (size_t i = 0; tables && i < tables->property_count; ++i)
        if (tables->properties[i].name && tables->properties[i].id == memberId) return tables->properties[i].name;
    return nullptr;
}

/* The parameters of a method, read by name (no note: nothing is stored). */
struct Params {
    // Borrowed for one call. Text uses the collection without testing it, so Method refuses a null
    // one before it builds this struct.
    OrvekCollection* collection;
    const cJSON* params;
    // Handlers test the returned object when the text is required; an optional one goes on through
    // get() untested.
    ParamText Text(const char* name, WORD* length = nullptr) const {
        return ParamText(collection->session, NULLHANDLE, params, name, length);
    }
};

void Count(OrvekCollection* c, const cJSON* id, DWORD count) { SetResultAsDWORD(c->session, id, count, 0, 0); }
void Truth(OrvekCollection* c, const cJSON* id, int value) { SetResultAsBOOL(c->session, id, value, 0, 0); }

// The callback receives no context but the collection, so the session's cache is the meeting place
// with Collected. A portion is at most 65,535 bytes because its length is a WORD; without a
// session it is dropped.
WORD ActOnTextOCollection(OrvekCollection* collection, char* text, WORD length) {
    if (collection && collection->session) collection->session->CopyToCachedStuff(length, CACHE_ACTONTEXT, text, 0);
    return 0;
}


/* Runs an output operation with the callback installed and answers what
 * it collected, followed by the text the operation returned, never cut.
 * Both are the export engine's UTF-8 and are answered as they are. */
template <class Run>
long Collected(OrvekCollection* collection, const cJSON* id, Run run) {
    LSXLsiSession* session = collection->session;
    collection->SetActOnText(ActOnTextOCollection);
    // Text left by an earlier operation would otherwise come out ahead of this one's.
    session->CleanUpCachedStuff(CACHE_ACTONTEXT);
    // The returned array is owned from here on and freed with delete[], so run has to hand over
    // memory that came from new[], or null.
    std::unique_ptr<char[]> own(run());
    // Removed before the cache is read, so later work on this collection no longer adds to it.
    collection->SetActOnText(nullptr);
    const DWORD cached = session->LengthOfCachedStuff(CACHE_ACTONTEXT);
    std::string text(cached, '\0');
    // The string is sized for the whole cache and then cut to the count really copied: with 300
    // bytes cached and 280 copied, 280 remain and no zero bytes stand before the appended text.
    if (cached) text.resize(session->CopyFromCachedStuff(cached, CACHE_ACTONTEXT, text.data()));
    if (own) text += own.get();
    SetResultAsUTF8(session, id, text.c_str(), 0, 0);
    return 1;
}

/* ---- Gatherers ---- */

long AddByView(const Params& p, const cJSON* id) {
    // Each required text is tested before the next is read, so the first missing one ends the call
    // with nothing gathered and no result set. The key and the properties may be absent.
    ParamText server = p.Text("server");
    if (!server) return kRpcInvalidParams;
    ParamText path = p.Text("filePath");
    if (!path) return kRpcInvalidParams;
    ParamText view = p.Text("viewName");
    if (!view) return kRpcInvalidParams;
    ParamText key = p.Text("key");
    ParamText properties = p.Text("properties");
    Count(p.collection, id, p.collection->AddByView(server.get(), path.get(), view.get(), key.get(), properties.get()));
    return 1;
}

/* AddByFormula and AddByFTSearch: server, path, a required text, options. */
using Gatherer = DWORD (OrvekCollection::*)(const char*, const char*, const char*, const char*);

// The two searches differ in the name of their third parameter and in the member function called:
// Method pairs "formula" with AddByFormula and "searchString" with AddByFTSearch.
long AddBySearch(const Params& p, const cJSON* id, const char* searchParam, Gatherer gather) {
    ParamText server = p.Text("server");
    if (!server) return kRpcInvalidParams;
    ParamText path = p.Text("filePath");
    if (!path) return kRpcInvalidParams;
    ParamText search = p.Text(searchParam);
    if (!search) return kRpcInvalidParams;
    ParamText properties = p.Text("properties");
    Count(p.collection, id, (p.collection->*gather)(server.get(), path.get(), search.get(), properties.get()));
    return 1;
}

long AddDoc(const Params& p, const cJSON* id) {
    ParamText server = p.Text("server");
    if (!server) return kRpcInvalidParams;
    ParamText path = p.Text("filePath");
    if (!path) return kRpcInvalidParams;
    ParamText note = p.Text("idStr");
    if (!note) return kRpcInvalidParams;
    // Answers a truth value where the searches answer a count. A document that could not be added
    // is thus a false result with return 1, not an error code.
    Truth(p.collection, id, p.collection->AddDoc(server.get(), path.get(), note.get()));
    return 1;
}

/* Only a note this request holds open is added; any other handle fails. */
long AddDocBackend(OrvekDatabase* database, const Params& p, const cJSON* id) {
    const DWORD handle = GetParamAsDWORD(p.collection->session, NULLHANDLE, p.params, "handle", 0);
    // The left side is evaluated first, so a handle the database does not hold never reaches the
    // collection and the answer is false.
    Truth(p.collection, id, database->HoldsNote(handle) && p.collection->AddDocBackend(handle));
    return 1;
}

/* ---- Exports to files (each front confines its path) ---- */

long ExportToCSV(const Params& p, const cJSON* id) {
    // The path alone is required. The CSV export takes no length for its properties, which keeps
    // it out of ExportWithLength.
    ParamText path = p.Text("pathname");
    if (!path) return kRpcInvalidParams;
    ParamText items = p.Text("itemList");
    ParamText properties = p.Text("properties");
    ParamText linked = p.Text("linkedItemList");
    Truth(p.collection, id, p.collection->ExportToCSV(path.get(), items.get(), properties.get(), linked.get()));
    return 1;
}

using Exporter = BOOL (OrvekCollection::*)(const char*, const char*, const char*, WORD, const char*);

long ExportWithLength(const Params& p, const cJSON* id, Exporter exportTo) {
    ParamText path = p.Text("pathname");
    if (!path) return kRpcInvalidParams;
    ParamText items = p.Text("itemList");
    WORD length = 0;
    // Text receives the address of length here, so this read has to come before the export call
    // that takes the length by value.
    ParamText properties = p.Text("properties", &length);
    ParamText linked = p.Text("linkedItemList");
    Truth(p.collection, id,
          (p.collection->*exportTo)(path.get(), items.get(), properties.get(), length, linked.get()));
    return 1;
}

/* The archive fronts take a writable options text of their own, with room
 * for what they append. */
std::vector<char> ArchiveOptions(const char* properties) {
    const size_t length = properties ? strlen(properties) : 0;
    // The buffer starts zeroed, so the copied text is terminated and the room behind it is empty.
    // Options of 20 characters get 21 bytes plus COLLECTION_ARCHIVE_PROPERTY_ROOM; null options
    // become an empty text.
    std::vector<char> options(length + COLLECTION_ARCHIVE_PROPERTY_ROOM + 1, '\0');
    if (length) memcpy(options.data(), properties, length);
    return options;
}

long ExportToEPub(const Params& p, const cJSON* id) {
    ParamText path = p.Text("filename");
    if (!path) return kRpcInvalidParams;
    ParamText properties = p.Text("properties");
    std::vector<char> options = ArchiveOptions(properties.get());
    // Here 0 means success, unlike the BOOL of the member exports, so the value is compared before
    // it becomes the answer.
    Truth(p.collection, id, ExportCollectionToEPub(p.collection, path.get(), options.data()) == 0);
    return 1;
}

long ExportToHTML(const Params& p, const cJSON* id) {
    ParamText path = p.Text("filename");
    if (!path) return kRpcInvalidParams;
    ParamText type = p.Text("html_Type");
    if (!type) return kRpcInvalidParams;
    WORD length = 0;
    ParamText properties = p.Text("properties", &length);
    std::vector<char> options = ArchiveOptions(properties.get());
    // The length comes from reading the properties and does not count the room ArchiveOptions
    // added behind them.
    Truth(p.collection, id, p.collection->ExportToHTML(path.get(), type.get(), options.data(), length));
    return 1;
}

// No text is required, so this handler has no parameter error of its own; the collection's verdict
// is the whole answer.
long SortCollection(const Params& p, const cJSON* id) {
    ParamText title = p.Text("title");
    ParamText category = p.Text("category");
    ParamText category2 = p.Text("category2");
    ParamText properties = p.Text("properties");
    Truth(p.collection, id,
          p.collection->SortCollection(title.get(), category.get(), category2.get(), properties.get()));
    return 1;
}

/* ---- Output methods ---- */

using Generator = char* (OrvekCollection::*)(const char*, const char*, WORD, const char*);

long Generate(const Params& p, const cJSON* id, Generator generate) {
    ParamText items = p.Text("itemList");
    ParamText properties = p.Text("properties");
    ParamText linked = p.Text("linkedItemList");
    const std::string options = OutputToEventProperties(properties.get());
    // The lambda captures by reference. That holds because Collected calls it before returning,
    // while the options string and the parameter texts still exist.
    return Collected(p.collection, id, [&] {
        return (p.collection->*generate)(items.get(), options.c_str(), 0, linked.get());
    });
}

// Takes neither a linked item list nor a UNID, so it fits neither Generator nor DocumentByUNID and
// calls the collection directly.
long GetFirstDoc(const Params& p, const cJSON* id) {
    ParamText items = p.Text("itemList");
    ParamText properties = p.Text("properties");
    const std::string options = OutputToEventProperties(properties.get());
    return Collected(p.collection, id, [&] { return p.collection->GetFirstDoc(items.get(), options.c_str(), 0); });
}

using DocumentByUNID = char* (OrvekCollection::*)(const char*, const char*, const char*, WORD);

// Serves both GetDocByUNID and GetNextDoc, so a request for the next document must name a UNID
// too; this code keeps no position between requests.
long DocumentOf(const Params& p, const cJSON* id, DocumentByUNID read) {
    ParamText unid = p.Text("unid");
    if (!unid) return kRpcInvalidParams;
    ParamText items = p.Text("itemList");
    ParamText properties = p.Text("properties");
    const std::string options = OutputToEventProperties(properties.get());
    return Collected(p.collection, id,
                     [&] { return (p.collection->*read)(unid.get(), items.get(), options.c_str(), 0); });
}

/* The methods without a handler: the constructor row, EML and MHT output,
 * HTML generation and the rendering census. */
bool Handled(DWORD memberId) {
    switch (memberId) {
        case 2851:
        case 2859:
        case 2863:
        case 2865:
        case 2867:
        case 2874:
            return false;
        default:
            // Ids 2846 to 2850 pass this test as well, but no case in Method takes them, so they
            // end in its default.
            return memberId > kLastProperty && memberId <= kLastMember;
    }
}

long Method(OrvekDatabase* database, OrvekCollection* collection, DWORD memberId, const cJSON* params,
            const cJSON* id) {
    // The order of these tests decides which error is answered: a method without a handler, then
    // missing parameters, then a missing collection. Id 2859 is an invalid request even when there
    // is no collection.
    if (!Handled(memberId)) return kRpcInvalidRequest;
    if (!params) return kRpcInvalidParams;
    if (!collection) return kRpcNoCollection;
    const Params p{collection, params};
    switch (memberId) {
        case 2852:
            return AddBySearch(p, id, "formula", &OrvekCollection::AddByFormula);
        case 2853:
            return AddBySearch(p, id, "searchString", &OrvekCollection::AddByFTSearch);
        case 2854:
            return AddByView(p, id);
        case 2855:
            return AddDoc(p, id);
        case 2856:
            return AddDocBackend(database, p, id);
        // The braces give the ParamText a scope of its own; without them the later case labels
        // would jump past its initialisation, which does not compile.
        case 2857: {
            ParamText properties = p.Text("properties");
            Count(collection, id, collection->AddLinked(properties.get()));
            return 1;
        }
        case 2858:
            return ExportToCSV(p, id);
        case 2860:
            return ExportToEPub(p, id);
        case 2861:
            return ExportToHTML(p, id);
        case 2862:
            return ExportWithLength(p, id, &OrvekCollection::ExportToJSON);
        case 2864:
            return Generate(p, id, &OrvekCollection::GenerateCSV);
        case 2866:
            return Generate(p, id, &OrvekCollection::GenerateJSON);
        case 2868:
            return SortCollection(p, id);
        case 2869:
            return ExportWithLength(p, id, &OrvekCollection::ExportToXML);
        case 2870:
            return Generate(p, id, &OrvekCollection::GenerateXML);
        case 2871:
            return DocumentOf(p, id, &OrvekCollection::GetDocByUNID);
        case 2872:
            return GetFirstDoc(p, id);
        case 2873:
            return DocumentOf(p, id, &OrvekCollection::GetNextDoc);
        default:
            return kRpcInvalidRequest;
    }
}

}  // namespace

long JSONDispatchOCollectionMethod(OrvekDatabase* database, DWORD memberId, WORD kind, const cJSON* params,
                                   const cJSON* id, DWORD) {
    // The bounds come first, so the later test against kLastProperty alone is enough to tell a
    // property from a method.
    if (!database || memberId < kFirstProperty || memberId > kLastMember) return kRpcInvalidRequest;
    OrvekCollection* collection = database->collection;
    // A method ignores kind. The collection may still be null here, since Method tests it in its
    // own order.
    if (memberId > kLastProperty) return Method(database, collection, memberId, params, id);
    const char* name = PropertyName(memberId);
    if (!name) return kRpcInvalidRequest;
    if (!collection) return kRpcNoCollection;
    if (kind == kRpcGet) {
        // The number passes through int, so a fraction would be dropped: 2.9 would be answered as
        // 2.
        SetResultAsLONG(collection->session, id, (long)(int)collection->GetPropertyNumber(name), 0, 0);
        return 1;
    }
    if (kind == kRpcSet) {
        // The value is read as a DWORD and only then widened to double, so the collection receives
        // whole numbers from 0 up.
        const DWORD value = GetParamAsDWORD(collection->session, NULLHANDLE, params, name, 0);
        collection->SetPropertyNumber(name, (double)value);
        // A set writes no result, hence 0 where the get above returns 1.
        return 0;
    }
    return kRpcInvalidRequest;
}
