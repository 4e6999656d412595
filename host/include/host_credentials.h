// Checks of Basic credentials under load: successful checks remembered for a
// while (the password hash is slow on purpose), and a limit on failed checks
// from one client address so that guessing cannot take the server's time.
#ifndef TOLVO_HOST_CREDENTIALS_H
#define TOLVO_HOST_CREDENTIALS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tolvo::host {

// What a check of Basic credentials found; the canonical name is set when
// they are accepted. The user's name goes in, and the canonical name comes
// out, as the directory holds names (LMBCS); the password as the client sent it. Failed: the check itself could not be made (the server's
// fault, answered 500, never taken for a wrong password).
enum class CredentialCheck { Accepted, Refused, Failed };
using Authenticator = std::function<CredentialCheck(const std::string& user, const std::string& password,
                                                    std::string* canonicalName)>;

// The directory's change counter (VadavDbChangeCounter of names.nsf); false
// when it cannot be read, and then nothing is taken from the cache.
using DirectoryVersion = std::function<bool(uint32_t* version)>;
DirectoryVersion DirectoryDatabaseVersion();

// Wraps a check with a cache of its successes. An entry is keyed by an HMAC
// (a random key made at start) of user and password, never by the password;
// it lasts `lifetime`, at most `capacity` are kept, and all are dropped when
// the directory's version moves. Failed checks are never cached, so a wrong
// password costs the full check every time (as long for an unknown user).
// A zero lifetime or capacity gives the check itself.
Authenticator CachingAuthenticator(Authenticator check, DirectoryVersion version,
                                   std::chrono::milliseconds lifetime, size_t capacity);

// Failed checks per client address: after `limit` failures within `window`,
// the address gets no check until the window has passed (the host answers
// 429 with Retry-After). At most `maxAddresses` are tracked; a limit of 0
// throttles nothing.
class LoginThrottle {
public:
    LoginThrottle(unsigned limit, std::chrono::milliseconds window, size_t maxAddresses = 4096);

    // Whole seconds until the address may be checked again; 0: now.
    unsigned RetryAfter(const std::string& address);
    // Counts a failed check; true when this one reached the limit.
    bool Failed(const std::string& address);

private:
    struct Record {
        unsigned failures = 0;
        std::chrono::steady_clock::time_point windowStart;
    };
    void DropOldest();  // caller holds mutex_

    std::mutex mutex_;
    std::map<std::string, Record> records_;
    unsigned limit_;
    std::chrono::milliseconds window_;
    size_t maxAddresses_;
};

}  // namespace tolvo::host

#endif
