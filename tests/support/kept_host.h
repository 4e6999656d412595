// Test support: one tolvo-host kept running on a data directory for the many
// requests of a test, in place of tolvo-req started for each (every start
// loads the filter and makes its session, which under the sanitizers costs
// more than most requests). A vadav.ini changed since the server started
// restarts it before the next request, as an operator restarts it for the
// settings read when the filter loads (KorbaneCharset).
#ifndef TOLVO_TEST_KEPT_HOST_H
#define TOLVO_TEST_KEPT_HOST_H

#include <memory>
#include <string>

#include "child_process.h"

namespace tolvo::test {

class KeptHost {
public:
    // credentials: "user:password", sent as Basic authorization.
    KeptHost(std::string dataDirectory, const std::string& credentials);
    ~KeptHost();
    KeptHost(const KeptHost&) = delete;
    KeptHost& operator=(const KeptHost&) = delete;

    // The answer as tolvo-req prints it (status line, headers, a blank line,
    // the body); "" when the server did not answer. header: "Name: value";
    // a body goes as application/json unless header names a Content-Type.
    std::string Request(const std::string& method, const std::string& path, const std::string& body = "",
                        const std::string& header = "");
    // The port it listens on, started (or restarted for a changed vadav.ini)
    // first; 0 when it does not start. For clients of their own (a browser).
    int Port();

private:
    bool Start();
    std::string data_, authorization_, ini_;
    std::unique_ptr<ChildProcess> host_;
    int port_ = 0;
};

}  // namespace tolvo::test

#endif
