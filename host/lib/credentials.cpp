// The credential cache (successful checks by an HMAC of user and password)
// and the per-address throttle of failed checks.
#include "host_credentials.h"

#include <vadav/database.h>
#include <vadav/names.h>

#include <nettle/hmac.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

namespace tolvo::host {

namespace {

using Clock = std::chrono::steady_clock;
using Digest = std::array<uint8_t, SHA256_DIGEST_SIZE>;

struct DigestHash {
    size_t operator()(const Digest& d) const {
        size_t h;
        memcpy(&h, d.data(), sizeof h);  // already uniformly spread
        return h;
    }
};

class CredentialCache {
public:
    CredentialCache(DirectoryVersion version, std::chrono::milliseconds lifetime, size_t capacity)
        : version_(std::move(version)), lifetime_(lifetime), capacity_(capacity) {
        size_t got = 0;
        while (got < key_.size()) {
            ssize_t n = getrandom(key_.data() + got, key_.size() - got, 0);
            if (n > 0) got += size_t(n);
        }
    }

    // The user and password the client sent, as the cache knows them.
    Digest KeyOf(const std::string& user, const std::string& password) const {
        hmac_sha256_ctx ctx;
        hmac_sha256_set_key(&ctx, key_.size(), key_.data());
        uint64_t userLength = user.size();  // keeps "ab"+"c" apart from "a"+"bc"
        hmac_sha256_update(&ctx, sizeof userLength, reinterpret_cast<const uint8_t*>(&userLength));
        hmac_sha256_update(&ctx, user.size(), reinterpret_cast<const uint8_t*>(user.data()));
        hmac_sha256_update(&ctx, password.size(), reinterpret_cast<const uint8_t*>(password.data()));
        Digest d;
        hmac_sha256_digest(&ctx, d.size(), d.data());
        return d;
    }

    // The directory's version now, or false (nothing may be cached then).
    bool Version(uint32_t* v) const { return version_ && version_(v); }

    bool Find(const Digest& key, uint32_t version, std::string* canonical) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (version != version_seen_) {
            entries_.clear();
            version_seen_ = version;
            return false;
        }
        auto it = entries_.find(key);
        if (it == entries_.end()) return false;
        if (Clock::now() >= it->second.expires) {
            entries_.erase(it);
            return false;
        }
        *canonical = it->second.canonical;
        return true;
    }

    // Keeps a success checked against the directory at `version`.
    void Keep(const Digest& key, uint32_t version, const std::string& canonical) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (version != version_seen_) return;  // the directory moved during the check
        auto now = Clock::now();
        if (entries_.size() >= capacity_ && !entries_.count(key)) {
            for (auto it = entries_.begin(); it != entries_.end();)
                it = now >= it->second.expires ? entries_.erase(it) : std::next(it);
            if (entries_.size() >= capacity_)
                entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
                    return a.second.expires < b.second.expires;
                }));
        }
        entries_[key] = {canonical, now + lifetime_};
    }

private:
    struct Entry {
        std::string canonical;
        Clock::time_point expires;
    };
    DirectoryVersion version_;
    std::chrono::milliseconds lifetime_;
    size_t capacity_;
    std::array<uint8_t, 32> key_{};
    std::mutex mutex_;
    uint32_t version_seen_ = 0;
    std::unordered_map<Digest, Entry, DigestHash> entries_;
};

}  // namespace

DirectoryVersion DirectoryDatabaseVersion() {
    return [](uint32_t* version) {
        DWORD counter = 0;
        if (VadavDbChangeCounter(DIRECTORY_DATABASE, &counter) != NOERROR) return false;
        *version = counter;
        return true;
    };
}

Authenticator CachingAuthenticator(Authenticator check, DirectoryVersion version,
                                   std::chrono::milliseconds lifetime, size_t capacity) {
    if (lifetime.count() <= 0 || capacity == 0) return check;
    auto cache = std::make_shared<CredentialCache>(std::move(version), lifetime, capacity);
    return [cache, check = std::move(check)](const std::string& user, const std::string& password,
                                             std::string* canonical) {
        uint32_t version = 0;
        bool cacheable = cache->Version(&version);
        Digest key{};
        if (cacheable) {
            key = cache->KeyOf(user, password);
            std::string name;
            if (cache->Find(key, version, &name)) {
                if (canonical) *canonical = name;
                return CredentialCheck::Accepted;
            }
        }
        std::string name;
        CredentialCheck result = check ? check(user, password, &name) : CredentialCheck::Refused;
        if (result != CredentialCheck::Accepted) return result;
        if (cacheable) cache->Keep(key, version, name);
        if (canonical) *canonical = name;
        return CredentialCheck::Accepted;
    };
}

LoginThrottle::LoginThrottle(unsigned limit, std::chrono::milliseconds window, size_t maxAddresses)
    : limit_(limit), window_(window), maxAddresses_(std::max<size_t>(maxAddresses, 1)) {}

unsigned LoginThrottle::RetryAfter(const std::string& address) {
    if (!limit_) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = records_.find(address);
    if (it == records_.end() || it->second.failures < limit_) return 0;
    auto left = it->second.windowStart + window_ - Clock::now();
    if (left <= Clock::duration::zero()) {
        records_.erase(it);
        return 0;
    }
    return unsigned(std::chrono::ceil<std::chrono::seconds>(left).count());
}

bool LoginThrottle::Failed(const std::string& address) {
    if (!limit_) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto now = Clock::now();
    auto it = records_.find(address);
    if (it != records_.end() && now - it->second.windowStart >= window_) {
        records_.erase(it);
        it = records_.end();
    }
    if (it == records_.end()) {
        if (records_.size() >= maxAddresses_) DropOldest();
        it = records_.emplace(address, Record{0, now}).first;
    }
    return ++it->second.failures == limit_;
}

void LoginThrottle::DropOldest() {
    auto now = Clock::now();
    for (auto it = records_.begin(); it != records_.end();)
        it = now - it->second.windowStart >= window_ ? records_.erase(it) : std::next(it);
    if (records_.size() >= maxAddresses_)
        records_.erase(std::min_element(records_.begin(), records_.end(), [](auto& a, auto& b) {
            return a.second.windowStart < b.second.windowStart;
        }));
}

}  // namespace tolvo::host
