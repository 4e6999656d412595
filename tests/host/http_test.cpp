// The host's own pages and the content types of the files it serves.
#include "host_http.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tolvo::host::ContentTypeFor;
using tolvo::host::HostPage;

TEST(HostHttp, OwnPageBytes) {
    auto page = HostPage(404, "The requested URL was not found on this server.");
    EXPECT_EQ(page.status, 404);
    EXPECT_EQ(page.reason, "Not Found");
    EXPECT_EQ(page.body,
              "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n"
              "<body><h1>Not Found</h1><p>The requested URL was not found on this server.</p></body></html>\n");
    // Content-Type is the page's one header. This is an ASSERT because the next line dereferences
    // the header it looks up.
    ASSERT_EQ(page.headers.size(), 1u);
    EXPECT_EQ(*page.Header("content-type"), "text/html; charset=UTF-8");
    // An empty message still leaves its empty paragraph, and the reason phrase follows from the
    // status alone.
    EXPECT_EQ(HostPage(429, "").body,
              "<!DOCTYPE html>\n<html><head><title>429 Too Many Requests</title></head>\n"
              "<body><h1>Too Many Requests</h1><p></p></body></html>\n");
}

// The type hangs on what follows the last dot, in either case of letters, so archive.tar.JSON is
// JSON and page.html.bak is unknown. The dot must be in the last path component (a.html/readme has
// none there), may be the name's first character, and the ending must match whole: jsx is not js.
TEST(HostHttp, ContentTypeByTheNamesEnd) {
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"index.html", "text/html; charset=UTF-8"},
        {"/srv/html/Gr\xC3\xBC\xC3\x9F" "e.HTM", "text/html; charset=UTF-8"},
        {"archive.tar.JSON", "application/json"},
        {"\xE6\x9D\xB1\xE4\xBA\xAC.jpeg", "image/jpeg"},
        {"icons/actn116.gif", "image/gif"},
        {".css", "text/css"},
        {"page.html.bak", "application/octet-stream"},
        {"a.html/readme", "application/octet-stream"},
        {"html", "application/octet-stream"},
        {"x.jsx", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_STREQ(ContentTypeFor(c.name), c.type) << c.name;
}

}  // namespace
