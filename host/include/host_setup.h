// Settings of the host programs (command line over vadav.ini over defaults,
// all defaults here), the filter library's path, and the first-start layout
// of an empty data directory from samples/.
#ifndef TOLVO_HOST_SETUP_H
#define TOLVO_HOST_SETUP_H

#include <cstddef>
#include <ostream>
#include <string>

namespace tolvo::host {

struct HostSettings {
    std::string dataDirectory;  // --data, else $VADAV_DATA, else ./data
    std::string bindAddress = "127.0.0.1";
    int port = 8080;
    std::string filterPath;             // --filter, else vadav.ini TolvoHostFilter, else the built library
    bool filterExplicit = false;        // a named library must load; the built default may be missing
    std::string samplesDirectory;       // --samples, else the source tree's samples/
    unsigned threads = 8;               // TolvoHostThreads
    size_t maxBodyBytes = 16u << 20;    // TolvoHostMaxBodySize
    size_t maxBodyMemory = 0;           // TolvoHostMaxBodyMemory: bodies buffered over all connections;
                                        // 0: one largest body per thread and one more
    size_t maxHeaderBytes = 32u << 10;  // TolvoHostMaxHeaderSize: the request line and headers
    size_t maxHeaderCount = 100;        // TolvoHostMaxHeaderCount: header lines
    unsigned maxConnections = 512;      // TolvoHostMaxConnections
    unsigned maxConnectionsPerAddress = 128;  // TolvoHostMaxConnectionsPerAddress
    unsigned headTimeoutSeconds = 10;         // TolvoHostHeaderTimeout: a request head, from the connection's
                                              // start or the previous answer (so also the keep-alive wait)
    unsigned idleTimeoutSeconds = 60;         // TolvoHostIdleTimeout: a request body, an answer's sending
    unsigned shutdownGraceSeconds = 2;        // for request heads on their way at shutdown
    unsigned shutdownWaitSeconds = 30;        // how long running requests may take at shutdown
    bool debug = false;

    // Takes the values vadav.ini sets (the stand-in must be initialised on the
    // data directory first); the command line is applied after this.
    void ApplyEnvironment();
};

// A number from vadav.ini: `fallback` when absent, or (with a log line) when
// it is not a number of at least `minimum`.
long IniSetting(const char* name, long fallback, long minimum = 1);

// The data directory named by --data (may be empty), $VADAV_DATA or ./data.
std::string ChooseDataDirectory(const std::string& given);
// Opens the data directory for the store (made when missing and its parent
// folder exists); "" when done, else why not, to print after the path.
std::string UseDataDirectory(const std::string& directory);
// The directory of the running program ("" when unknown).
std::string ProgramDirectory();
// The filter library built next to the host programs: <build>/src/libkorbanetolvo.so.
std::string DefaultFilterPath();

// First start: without the directory database, creates it with one
// administrator (password from $TOLVO_ADMIN_PASSWORD, else generated and
// written once to `out`); without vadav.ini, copies samples/ in (keeping files
// already there) and builds the sample databases (the rich-text one with the
// filter library of settings.filterPath, else the built one). True when there
// was nothing to do or all went well.
bool PrepareDataDirectory(const HostSettings& settings, std::ostream& out, std::string* error);

// The sample databases of a new data directory (kept when already there); the
// rich-text one is written by the filter library at filterPath (none without one).
void CreateSampleDatabases(const std::string& dataDirectory, const std::string& filterPath = {});

}  // namespace tolvo::host

#endif
