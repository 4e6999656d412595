// Arbitrary bytes as the body of a JSON-RPC request at the database and
// document rpc routes, through the in-process driver and the loaded filter:
// no crash, only the statuses the engine answers, and every answer with a
// body is JSON.
#include "fuzz_session.h"

#include <dlfcn.h>
#include <string.h>

#include <memory>
#include <string>

#include <cjson/cJSON.h>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/item.h>
#include <vadav/note.h>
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
                 {{"DBPath", "scratch.nsf"}, {"TolvoEnabled", "REST,RPC"}},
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = TheWorld();
    if (size < 1) return 0;
    tolvo::host::HttpRequest request;
    request.method = "POST";
    request.url = data[0] & 1 ? "/scratch.nsf/api/tolvo/documents/" + w.unid + "/rpc?save=no"
                              : std::string("/scratch.nsf/api/tolvo/rpc");
    request.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    request.headers.push_back({"Content-Type", "application/json"});
    tolvo::host::HttpResponse r = w.driver->Run(request);
    if (r.status != 200 && r.status != 204 && r.status != 400 && r.status != 404 && r.status != 500) std::abort();
    if (!r.body.empty()) {
        cJSON* parsed = cJSON_ParseWithLengthOpts(r.body.data(), r.body.size(), nullptr, 1);
        if (!parsed) std::abort();
        cJSON_Delete(parsed);
    }
    return 0;
}
