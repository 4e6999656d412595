// Arbitrary bytes as the query string and JSON body of POST, PUT and PATCH
// requests through the in-process driver and the loaded filter, on a scratch
// database: no crash, and no refused (4xx) request that changed the database.
#include "fuzz_session.h"

#include <dlfcn.h>
#include <string.h>

#include <memory>
#include <string>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/search.h>
#include <vadav/view.h>

#include "filter/filter.h"
#include "host_driver.h"

namespace {

UNID AddEntry(DBHANDLE db, std::initializer_list<std::pair<const char*, const char*>> items, const UNID* parent) {
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteCreate(db, &note);
    for (const auto& [name, value] : items) NSFItemSetText(note, name, value, WORD(strlen(value)));
    if (parent) {
        BYTE ref[2 + sizeof(UNID)] = {1, 0};
        memcpy(ref + 2, parent, sizeof(UNID));
        NSFItemAppend(note, 0, "$REF", 4, TYPE_NOTEREF_LIST, ref, sizeof ref);
    }
    NSFNoteUpdate(note, 0);
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteClose(note);
    UNID unid;
    memcpy(&unid, &oid, sizeof unid);
    return unid;
}

struct World {
    std::unique_ptr<tolvo::host::FilterLibrary> filter;
    std::unique_ptr<tolvo::host::Driver> driver;
    std::string unid;
};

World& TheWorld() {
    static World* world = [] {
        FuzzDataDirectory();
        auto* w = new World;
        VadavDbCreate("scratch.nsf", "scratch", nullptr, ACL_LEVEL_EDITOR);
        DBHANDLE db = NULLHANDLE;
        NSFDbOpen("scratch.nsf", &db);
        VadavAclSetEntry(db, ACL_ANONYMOUS_ENTRY, ACL_LEVEL_EDITOR, 0, nullptr);
        UNID doc = AddEntry(db, {{"Form", "Contact"}, {"Subject", "Kept"}, {"Body", "Text"}}, nullptr);
        NSFDbClose(db);
        char text[40];
        snprintf(text, sizeof text, "%08X%08X%08X%08X", doc.File.Innards[1], doc.File.Innards[0],
                 doc.Note.Innards[1], doc.Note.Innards[0]);
        w->unid = text;

        VadavDbCreate("korbane.nsf", "Korbane configuration", nullptr, ACL_LEVEL_READER);
        DBHANDLE config = NULLHANDLE;
        NSFDbOpen("korbane.nsf", &config);
        VADAV_VIEW_COLUMN column{"Name", "ServerName", nullptr, 0, 20};
        NOTEID id = 0;
        VadavCreateView(config, "Servers", "SELECT @All", &column, 1, 0, "", &id);
        UNID server = AddEntry(config, {{"ServerName", "*"}}, nullptr);
        AddEntry(config,
                 {{"DBPath", "scratch.nsf"}, {"TolvoEnabled", "REST"}, {"CreateDocs", "CreateDocs"},
                  {"UpdateDocs", "UpdateDocs"}},
                 &server);
        NSFDbClose(config);
        OSSetEnvironmentVariable("KorbaneConfigurationDB", "korbane.nsf");
        OSSetEnvironmentVariable("KorbaneTolvoAPI", "1");
        OSSetEnvironmentVariable("KorbaneDSAPIAllowAnonymous", "1");

        Dl_info info{};
        if (!dladdr(reinterpret_cast<void*>(&ProcessRESTRequest), &info) || !info.dli_fname) std::abort();
        std::string error;
        w->filter = tolvo::host::FilterLibrary::Load(info.dli_fname, &error);
        if (!w->filter) std::abort();
        w->driver = std::make_unique<tolvo::host::Driver>(w->filter.get(), tolvo::host::DriverOptions{});
        return w;
    }();
    return *world;
}

STATUS Count(void* param, SEARCH_MATCH*, void*) {
    ++*static_cast<int*>(param);
    return NOERROR;
}

// The documents and the kept document's items, as one text.
std::string Snapshot(const std::string& unidText) {
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen("scratch.nsf", &db)) return "unopened";
    int documents = 0;
    NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Count, &documents, nullptr);
    std::string out = std::to_string(documents);
    UNID unid{};
    sscanf(unidText.c_str(), "%8X%8X%8X%8X", &unid.File.Innards[1], &unid.File.Innards[0], &unid.Note.Innards[1],
           &unid.Note.Innards[0]);
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpenByUNID(db, &unid, 0, &note) == NOERROR) {
        for (const char* name : {"Subject", "Body", "Form", "Tags"}) {
            char text[256] = {0};
            NSFItemConvertToText(note, name, text, sizeof text, ';');
            out += std::string("|") + name + "=" + text;
        }
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = TheWorld();
    if (size < 1) return 0;
    const int mode = data[0] % 3;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t split = rest.find('\0');
    std::string query = split == std::string::npos ? "" : rest.substr(0, split);
    std::string body = split == std::string::npos ? rest : rest.substr(split + 1);
    for (char& c : query)
        if (c == '#' || c == ' ' || (unsigned char)c < 0x20) c = '_';

    tolvo::host::HttpRequest request;
    request.method = mode == 0 ? "POST" : "PUT";
    request.url = std::string("/scratch.nsf/api/tolvo/documents") + (mode == 0 ? "" : "/" + w.unid) +
                  (query.empty() ? "" : "?" + query);
    request.body = body;
    request.headers.push_back({"Content-Type", "application/json"});
    if (mode == 2) request.headers.push_back({"X-Patch", "Yes"});

    const std::string before = Snapshot(w.unid);
    tolvo::host::HttpResponse r = w.driver->Run(request);
    if (r.status >= 400 && r.status < 500 && Snapshot(w.unid) != before) std::abort();
    return 0;
}
