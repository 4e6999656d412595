// tolvo-req: runs one request through the in-process DSAPI driver on a data
// directory and prints the raw response (for scripts and debugging).
// tolvo-req [--data DIR] [--filter PATH] [-u user:pw] [-H 'Name: value'] [-d body] METHOD URL
#include "host_driver.h"
#include "host_setup.h"

#include <vadav/database.h>
#include <vadav/env.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

using namespace tolvo::host;

namespace {

void Usage() {
    fprintf(stderr,
            "usage: tolvo-req [--data DIR] [--filter PATH] [--debug] [-u user:password]\n"
            "                 [-H 'Name: value']... [-d body] METHOD URL\n"
            "Runs one request through the filter in this process and prints the raw response.\n"
            "A body (-d) goes as application/json unless -H names another Content-Type.\n");
}

// Packs three bytes into 24 bits and writes them as four 6-bit indexes: "Man" is 0x4D616E, indexes
// 19, 22, 5 and 46, so "TWFu". A short rest is padded: "a" gives "YQ==", "ab" gives "YWI=".
std::string Base64(const std::string& in) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts matter where char is signed: a byte from 0x80 up would otherwise spread its
        // sign over the higher bits.
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    if (i < in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (i + 1 < in.size() ? (unsigned char)in[i + 1] << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

// Exit status 2 means a bad command line, 1 a data directory or explicitly named filter that
// cannot be used, or output not fully written. An HTTP error answer still gives 0.
int main(int argc, char** argv) {
    std::string data, filterPath, credentials, body;
    bool haveBody = false, debug = false;
    HeaderList headers;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--data" && hasValue)
            data = argv[++i];
        else if (a == "--filter" && hasValue)
            filterPath = argv[++i];
        else if (a == "-u" && hasValue)
            credentials = argv[++i];
        else if (a == "-d" && hasValue) {
            body = argv[++i];
            haveBody = true;
        } else if (a == "-H" && hasValue) {
            std::string h = argv[++i];
            size_t colon = h.find(':');
            if (colon == std::string::npos || colon == 0) {
                fprintf(stderr, "tolvo-req: bad header '%s' (want 'Name: value')\n", h.c_str());
                return 2;
            }
            std::string value = h.substr(colon + 1);
            // A value of blanks only gives npos here, and erase then empties it: a header with an
            // empty value is allowed, one without a name is not.
            value.erase(0, value.find_first_not_of(" \t"));
            headers.emplace_back(h.substr(0, colon), value);
        } else if (a == "--debug") {
            debug = true;
        } else if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        } else if (!a.empty() && a[0] == '-' && positional.empty()) {
            fprintf(stderr, "tolvo-req: unknown or incomplete option '%s'\n", a.c_str());
            Usage();
            return 2;
        } else {
            // After the first positional an unknown dash argument lands here too, so GET /x -z
            // makes three and gets the usage text.
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        Usage();
        return 2;
    }

    HttpRequest request;
    request.method = positional[0];
    request.url = positional[1];
    // A full URL is cut to its path and query.
    for (const char* scheme : {"http://", "https://"}) {
        if (request.url.rfind(scheme, 0) == 0) {
            // A host followed by /a?b leaves /a?b, a bare host leaves /. The search starts after
            // the scheme, whose own slashes would match first.
            size_t slash = request.url.find('/', strlen(scheme));
            request.url = slash == std::string::npos ? "/" : request.url.substr(slash);
        }
    }
    if (request.url.empty() || request.url[0] != '/') request.url = "/" + request.url;
    request.headers = headers;
    if (!credentials.empty()) request.headers.emplace_back("Authorization", "Basic " + Base64(credentials));
    // The flag decides, not the text: -d with an empty string still sends a Content-Length of 0.
    if (haveBody) {
        request.body = body;
        if (!request.Header("Content-Type")) request.headers.emplace_back("Content-Type", "application/json");
        request.headers.emplace_back("Content-Length", std::to_string(body.size()));
    }
    request.remoteAddress = "127.0.0.1";

    HostSettings settings;
    settings.dataDirectory = ChooseDataDirectory(data);
    if (const std::string why = UseDataDirectory(settings.dataDirectory); !why.empty()) {
        fprintf(stderr, "tolvo-req: cannot use the data directory '%s': %s\n", settings.dataDirectory.c_str(),
                why.c_str());
        return 1;
    }
    settings.ApplyEnvironment();
    // Done after ApplyEnvironment so that the command line wins over whatever that sets; the
    // default fills in only while the path is still empty.
    if (!filterPath.empty()) {
        settings.filterPath = filterPath;
        settings.filterExplicit = true;
    }
    if (settings.filterPath.empty()) settings.filterPath = DefaultFilterPath();

    std::string error;
    auto filter = FilterLibrary::Load(settings.filterPath, &error);
    if (!filter) {
        // Only a filter asked for explicitly is fatal. Otherwise the driver is given a null
        // pointer and runs the request without one.
        if (settings.filterExplicit) {
            fprintf(stderr, "tolvo-req: %s\n", error.c_str());
            return 1;
        }
        AddInLogMessageText("HTTP: %s; running without a filter", 0, error.c_str());
    }
    DriverOptions options = DriverOptions::FromEnvironment(settings.dataDirectory);
    options.debug = debug;
    int rc = 0;
    {
        // The driver is given the filter as a plain pointer, so the block ends the driver's life
        // before Terminate and reset below.
        Driver driver(filter.get(), options);
        HttpResponse response = driver.Run(request);
        std::string raw = response.Serialize(request.method == "HEAD");
        // A short write sets the status but does not return, so the teardown below still runs.
        if (fwrite(raw.data(), 1, raw.size(), stdout) != raw.size()) rc = 1;
        fflush(stdout);
    }
    if (filter) filter->Terminate();
    filter.reset();
    VadavDbCloseIdle(0);
    VadavTerm();
    return rc;
}
