// The credential cache around a counting check: successes served from
// memory until they expire or the directory moves, failures checked every
// time; and the throttle of failed checks per address.
#include "host_credentials.h"
#include "host_driver.h"
#include "temp_data.h"

#include <vadav/database.h>
#include <vadav/names.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

using tolvo::host::Authenticator;
using tolvo::host::CachingAuthenticator;
using tolvo::host::CredentialCheck;
using tolvo::host::LoginThrottle;

namespace {

class CredentialCacheTest : public ::testing::Test {
protected:
    Authenticator Cached(std::chrono::milliseconds lifetime = std::chrono::seconds(300),
                         size_t capacity = 100) {
        return CachingAuthenticator(
            [this](const std::string& user, const std::string& password, std::string* name) {
                ++checks_;
                auto it = passwords_.find(user);
                if (it == passwords_.end() || it->second != password) return CredentialCheck::Refused;
                *name = "CN=" + user;
                return CredentialCheck::Accepted;
            },
            [this](uint32_t* v) {
                *v = version_;
                return readable_;
            },
            lifetime, capacity);
    }
    bool Check(const Authenticator& a, const std::string& user, const std::string& password,
               std::string* name = nullptr) {
        std::string n;
        bool ok = a(user, password, &n) == CredentialCheck::Accepted;
        if (name) *name = n;
        return ok;
    }

    std::map<std::string, std::string> passwords_{{"jane", "pw"}, {"ab", "c"}, {"a", "bc"}};
    int checks_ = 0;
    uint32_t version_ = 7;
    bool readable_ = true;
};

TEST_F(CredentialCacheTest, SuccessesAreRememberedFailuresNever) {
    Authenticator a = Cached();
    std::string name;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Check(a, "jane", "pw", &name));
        EXPECT_EQ(name, "CN=jane");
    }
    EXPECT_EQ(checks_, 1);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Check(a, "jane", "wrong"));
    EXPECT_EQ(checks_, 4);
    // User and password are kept apart: "ab"+"c" is not "a"+"bc".
    EXPECT_TRUE(Check(a, "ab", "c", &name));
    EXPECT_EQ(name, "CN=ab");
    EXPECT_FALSE(Check(a, "a", "bcx"));
    EXPECT_TRUE(Check(a, "a", "bc", &name));
    EXPECT_EQ(name, "CN=a");
}

TEST_F(CredentialCacheTest, ADirectoryChangeDropsEverything) {
    Authenticator a = Cached();
    EXPECT_TRUE(Check(a, "jane", "pw"));
    passwords_["jane"] = "new";  // the password changes in the directory ...
    ++version_;                  // ... and moves its counter
    EXPECT_FALSE(Check(a, "jane", "pw"));
    EXPECT_TRUE(Check(a, "jane", "new"));
    EXPECT_TRUE(Check(a, "jane", "new"));
    EXPECT_EQ(checks_, 3);
    // A counter that cannot be read: nothing comes from the cache.
    readable_ = false;
    EXPECT_TRUE(Check(a, "jane", "new"));
    EXPECT_EQ(checks_, 4);
}

TEST_F(CredentialCacheTest, EntriesExpireAndTheCacheStaysBounded) {
    Authenticator a = Cached(std::chrono::seconds(300), 2);
    EXPECT_TRUE(Check(a, "jane", "pw"));
    EXPECT_TRUE(Check(a, "ab", "c"));
    EXPECT_TRUE(Check(a, "a", "bc"));  // the oldest gives way
    EXPECT_EQ(checks_, 3);
    EXPECT_TRUE(Check(a, "a", "bc"));
    EXPECT_EQ(checks_, 3);
    EXPECT_TRUE(Check(a, "jane", "pw"));
    EXPECT_EQ(checks_, 4);
    Authenticator brief = Cached(std::chrono::milliseconds(100));
    EXPECT_TRUE(Check(brief, "jane", "pw"));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(Check(brief, "jane", "pw"));
    EXPECT_EQ(checks_, 6);
    // A zero lifetime is no cache at all.
    Authenticator none = Cached(std::chrono::seconds(0));
    EXPECT_TRUE(Check(none, "jane", "pw"));
    EXPECT_TRUE(Check(none, "jane", "pw"));
    EXPECT_EQ(checks_, 8);
}

TEST(CredentialCacheFailureTest, ACheckThatCouldNotBeMadeIsPassedOnAndNeverKept) {
    int checks = 0;
    Authenticator a = CachingAuthenticator(
        [&checks](const std::string&, const std::string&, std::string*) {
            ++checks;
            return CredentialCheck::Failed;
        },
        [](uint32_t* v) {
            *v = 1;
            return true;
        },
        std::chrono::seconds(300), 10);
    std::string name;
    EXPECT_EQ(a("jane", "pw", &name), CredentialCheck::Failed);
    EXPECT_EQ(a("jane", "pw", &name), CredentialCheck::Failed);
    EXPECT_EQ(checks, 2);
}

TEST(CredentialCacheDirectoryTest, TheOldPasswordIsRefusedRightAfterAChange) {
    tolvo::test::TempDataDir data;
    tolvo::test::LogCapture log;
    ASSERT_EQ(VadavDirectorySetUser("Jane Doe", "jane", nullptr, "first"), NOERROR);
    Authenticator a =
        CachingAuthenticator(tolvo::host::DirectoryAuthenticator(), tolvo::host::DirectoryDatabaseVersion(),
                             std::chrono::seconds(300), 10);
    std::string name;
    EXPECT_EQ(a("jane", "first", &name), CredentialCheck::Accepted);
    EXPECT_EQ(name, "Jane Doe");
    EXPECT_EQ(a("jane", "first", &name), CredentialCheck::Accepted);
    ASSERT_EQ(VadavDirectorySetUser("Jane Doe", "jane", nullptr, "second"), NOERROR);
    EXPECT_EQ(a("jane", "first", &name), CredentialCheck::Refused);
    EXPECT_EQ(a("jane", "second", &name), CredentialCheck::Accepted);
}

TEST(LoginThrottleTest, AnAddressPastItsLimitWaitsForTheWindow) {
    LoginThrottle throttle(3, std::chrono::seconds(60));
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(throttle.Failed("10.0.0.1"));
        EXPECT_EQ(throttle.RetryAfter("10.0.0.1"), 0u);
    }
    EXPECT_TRUE(throttle.Failed("10.0.0.1"));  // the one that reaches the limit
    unsigned wait = throttle.RetryAfter("10.0.0.1");
    EXPECT_TRUE(wait >= 59 && wait <= 60) << wait;
    EXPECT_EQ(throttle.RetryAfter("10.0.0.2"), 0u);
    // Once the window has passed the address starts afresh.
    LoginThrottle brief(1, std::chrono::milliseconds(100));
    EXPECT_TRUE(brief.Failed("10.0.0.1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(brief.RetryAfter("10.0.0.1"), 0u);
    // Many addresses: the oldest records give way, the newest still count.
    LoginThrottle small(1, std::chrono::seconds(60), 2);
    small.Failed("a");
    small.Failed("b");
    small.Failed("c");
    EXPECT_EQ(small.RetryAfter("a"), 0u);
    EXPECT_GT(small.RetryAfter("c"), 0u);
    // A limit of 0 throttles nothing.
    LoginThrottle off(0, std::chrono::seconds(60));
    for (int i = 0; i < 5; ++i) off.Failed("x");
    EXPECT_EQ(off.RetryAfter("x"), 0u);
}

}  // namespace
