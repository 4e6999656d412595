// Arbitrary bytes as the query string and JSON body of POST, PUT and PATCH
// requests through the in-process driver and the loaded filter, on a scratch
// database: no crash, and no refused (4xx) request that changed the database.
#include "fuzz_filter.h"

#include <string>

#include <vadav/search.h>

namespace {

FuzzFilterWorld& TheWorld() {
    return TheFuzzFilterWorld(
        {{"TolvoEnabled", "REST"}, {"CreateDocs", "CreateDocs"}, {"UpdateDocs", "UpdateDocs"}});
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
    sscanf(unidText.c_str(), "%8X%8X%8X%8X", &unid.File.Innards[1], &unid.File.Innards[0],
           &unid.Note.Innards[1], &unid.Note.Innards[0]);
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
    FuzzFilterWorld& w = TheWorld();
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
