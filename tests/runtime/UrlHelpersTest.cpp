/*
 * Checks the address helpers that cut an absolute address down to its path and query, pick the
 * code or error out of a sign-in redirect, and percent-encode text. The expectations favour
 * leaving input as it came: encoded bytes, dot segments and fragments pass through urlPathAndQuery
 * unchanged.
 */
#include <gtest/gtest.h>

#include "runtime/UrlHelpers.h"

namespace quillfern {
namespace {

TEST(UrlHelpers, UrlPathAndQuery) {
  const struct {
    const char* name;
    const char* in;
    // nullopt marks input that is no absolute address; an address without a path still gives "/".
    std::optional<std::string> out;
  } kCases[] = {
      {"paging link keeps encoding",
       "https://graph.example.com/v1.0/me/messages?%24skip=10&%24top=5",
       "/v1.0/me/messages?%24skip=10&%24top=5"},
      {"fragment kept", "https://h.example/a/b?x=1#frag", "/a/b?x=1#frag"},
      {"no path", "https://h.example", "/"},
      {"dot segments kept", "https://h.example/a/../b", "/a/../b"},
      {"not an address", "just words", std::nullopt},
      {"relative path", "/only/a/path", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(urlPathAndQuery(c.in), c.out);
  }
}

TEST(UrlHelpers, RedirectItems) {
  const struct {
    const char* name;
    const char* address;
    // An empty string stands for a missing item as well as for one without a value. The first item
    // of a name decides, so "code&code=two" gives "" and not "two".
    const char* code;
    const char* error;
  } kCases[] = {
      {"state then code, decoded", "myapp:/cb?state=s1&code=abc%20d", "abc d", ""},
      {"empty code value", "https://x.example/cb?code=&state=1", "", ""},
      {"first code counts", "https://x.example/cb?code=one&code=two", "one", ""},
      {"code without value", "https://x.example/cb?code&code=two", "", ""},
      {"plus stays plus", "https://x.example/cb?code=a+b", "a+b", ""},
      {"error item", "https://x.example/cb?error=access_denied", "", "access_denied"},
      {"no query", "https://x.example/cb", "", ""},
      {"fragment is not query", "https://x.example/cb?state=1#code=zz", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redirectCode(c.address), c.code);
    EXPECT_EQ(redirectError(c.address), c.error);
  }
}

TEST(UrlHelpers, PercentEncodingRoundTrips) {
  EXPECT_EQ(percentEncode("a&b=c+d#e f/~._-"), "a%26b%3Dc%2Bd%23e%20f%2F~._-");
  EXPECT_EQ(percentEncode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percentDecode(percentEncode("x&y=z+w#q")), "x&y=z+w#q");
  // The strict variant also encodes "-", "_", "~" and ".", which percentEncode leaves alone.
  EXPECT_EQ(percentEncodeAlphanumerics("19:a-b_c~d@thread.tacv2"),
            "19%3Aa%2Db%5Fc%7Ed%40thread%2Etacv2");
  // An incomplete or non-hex escape is kept as literal text instead of failing.
  EXPECT_EQ(percentDecode("100%"), "100%");
  EXPECT_EQ(percentDecode("%zz%4"), "%zz%4");
}

}  // namespace
}  // namespace quillfern
