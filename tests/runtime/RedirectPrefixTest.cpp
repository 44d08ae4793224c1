/*
 * Checks which addresses count as the expected redirect of a sign-in. A prefix is parsed once, and
 * parsing refuses anything that could not be compared reliably; the parsed prefix then decides for
 * each address whether it lies at or below the prefix. Both tests are tables, with each row's name
 * or text traced on failure.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "runtime/RedirectPrefix.h"

namespace quillfern {
namespace {

// Scheme and host compare without regard to case and :443 equals no port under https, but the path
// is case-sensitive. A path prefix must end at a boundary: /box takes in /box/done and /box?code=1
// but not /boxed. A prefix with a query follows the same idea: after client_id12.34 the address
// may end or go on with &, whereas client_id12.345 is another value.
TEST(RedirectPrefixTest, CatchesOnlyTheExpectedAddress) {
  const struct {
    std::string_view name, prefix, address;
    bool caught;
  } kCases[] = {
      {"exact", "https://site.example/box", "https://site.example/box", true},
      {"with query", "https://site.example/box", "https://site.example/box?code=abc", true},
      {"sub-path", "https://site.example/box", "https://site.example/box/done?code=1", true},
      {"prefix ending in slash", "https://site.example/box/", "https://site.example/box/x", true},
      {"case of scheme and host", "https://site.example/box", "HTTPS://Site.Example/box", true},
      {"default port written", "https://site.example/box", "https://site.example:443/box", true},
      {"fragment", "https://site.example/box", "https://site.example/box?code=1#x", true},
      {"bare host prefix", "https://site.example", "https://site.example/anything", true},
      {"path not on a boundary", "https://site.example/box", "https://site.example/boxed?code=1",
       false},
      {"look-alike host", "https://site.example/box", "https://site.example.evil.test/box?code=1",
       false},
      {"host as user name", "https://site.example/box", "https://site.example@evil.test/box?code=1",
       false},
      {"other port", "http://127.0.0.1:8080/box", "http://127.0.0.1:8081/box?code=1", false},
      {"other scheme", "https://site.example/box", "http://site.example/box?code=1", false},
      {"climbing out", "https://site.example/box", "https://site.example/box/../admin?code=1",
       false},
      {"case of path", "https://site.example/box", "https://site.example/BOX?code=1", false},
      {"query prefix", "https://site.example/slack/?client_id12.34",
       "https://site.example/slack/?client_id12.34&code=abc", true},
      {"query exact", "https://site.example/slack/?client_id12.34",
       "https://site.example/slack/?client_id12.34", true},
      {"query of another client", "https://site.example/slack/?client_id12.34",
       "https://site.example/slack/?client_id12.345&code=abc", false},
      {"query on another path", "https://site.example/slack/?client_id12.34",
       "https://site.example/slack/x?client_id12.34&code=abc", false},
      {"custom scheme", "msauth.app.example://auth", "msauth.app.example://auth?code=1", true},
      {"custom scheme, other host", "msauth.app.example://auth", "msauth.app.example://other",
       false},
      {"scheme without authority", "com.example.apps.123:/oauth2redirect/google",
       "com.example.apps.123:/oauth2redirect/google?code=1", true},
      {"no address at all", "https://site.example/box", "not an address", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto prefix = RedirectPrefix::parse(c.prefix);
    // Every prefix in the table has to parse, so an expected false comes from the comparison and
    // not from a refused prefix.
    ASSERT_TRUE(prefix.has_value());
    EXPECT_EQ(prefix->matches(c.address), c.caught);
  }
}

TEST(RedirectPrefixTest, RefusesPrefixesThatCannotBeCompared) {
  // The refused forms are an empty text, no scheme, an empty scheme, a fragment, a user name, a
  // port with a letter in it and a path with a dot-dot segment.
  for (std::string_view bad :
       {"", "site.example/box", "://x", "https://site.example/box#frag",
        "https://user@site.example/box", "https://site.example:80a/box", "https://h/a/../b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(RedirectPrefix::parse(bad).has_value());
  }
}

}  // namespace
}  // namespace quillfern
