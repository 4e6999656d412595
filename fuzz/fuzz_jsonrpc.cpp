// Arbitrary bytes as the body of a JSON-RPC request at the database and
// document rpc routes, through the in-process driver and the loaded filter:
// no crash, only the statuses the engine answers, and every answer with a
// body is JSON.
#include "fuzz_filter.h"

#include <string>

#include <cjson/cJSON.h>

namespace {

FuzzFilterWorld& TheWorld() { return TheFuzzFilterWorld({{"TolvoEnabled", "REST,RPC"}}); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzFilterWorld& w = TheWorld();
    if (size < 1) return 0;
    tolvo::host::HttpRequest request;
    request.method = "POST";
    request.url = data[0] & 1 ? "/scratch.nsf/api/tolvo/documents/" + w.unid + "/rpc?save=no"
                              : std::string("/scratch.nsf/api/tolvo/rpc");
    request.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    request.headers.push_back({"Content-Type", "application/json"});
    tolvo::host::HttpResponse r = w.driver->Run(request);
    if (r.status != 200 && r.status != 204 && r.status != 400 && r.status != 404 && r.status != 500)
        std::abort();
    if (!r.body.empty()) {
        // The string's own terminating zero is counted: a parse that must end
        // at a zero fails on a buffer that stops at the last byte of the text.
        cJSON* parsed = cJSON_ParseWithLengthOpts(r.body.c_str(), r.body.size() + 1, nullptr, 1);
        if (!parsed) std::abort();
        cJSON_Delete(parsed);
    }
    return 0;
}
