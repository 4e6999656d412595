// Arbitrary bytes as the query string and JSON body of POST, PUT and PATCH
// requests through the in-process driver and the loaded filter, on a scratch
// database: no crash, and no refused (4xx) request that changed the database.
#include "fuzz_filter.h"

#include <string>

namespace {

FuzzFilterWorld& TheWorld() {
    return TheFuzzFilterWorld(
        {{"TolvoEnabled", "REST"}, {"CreateDocs", "CreateDocs"}, {"UpdateDocs", "UpdateDocs"}});
}

// Moves on whenever the database changes: read in place of the documents
// themselves, which would cost more with every document the inputs create.
DWORD ChangeCounter() {
    DWORD counter = 0;
    if (VadavDbChangeCounter("scratch.nsf", &counter)) std::abort();
    return counter;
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

    const DWORD before = ChangeCounter();
    tolvo::host::HttpResponse r = w.driver->Run(request);
    if (r.status >= 400 && r.status < 500 && ChangeCounter() != before) std::abort();
    return 0;
}
