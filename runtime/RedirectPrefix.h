// The address a sign-in redirect must go to before its code is taken. Comparing the texts
// character by character would let "https://site.example.evil.test/..." or "/boxed" pass for
// "https://site.example/box", so the address is taken apart: scheme, host and port must be
// equal, and the path must continue the expected path at a segment boundary. When the
// expected address carries a query (a redirect page that names its client in the query), the
// path must be equal and the query must continue the expected one at an item boundary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

class RedirectPrefix {
 public:
  // Absent when `prefix` is no absolute address (scheme, then ":"), holds a fragment, or has
  // a "." or ".." path segment.
  static std::optional<RedirectPrefix> parse(std::string_view prefix);

  // Whether `address` is a redirect to this prefix. Schemes and hosts compare without regard
  // to ASCII case; a port left out is the scheme's default one (80, 443) and otherwise none.
  bool matches(std::string_view address) const;

  const std::string& text() const { return text_; }

 private:
  struct Parts {
    std::string scheme;  // lower case
    bool hasAuthority = false;
    std::string host;  // lower case; brackets of an IPv6 literal kept
    std::string port;  // digits, or "" when the scheme has no default
    std::string path;
    std::optional<std::string> query;
  };
  static std::optional<Parts> split(std::string_view address);

  std::string text_;
  Parts parts_;
};

}  // namespace quillfern
