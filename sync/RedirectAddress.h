// Whether a sign-in redirect goes to the address a sign-in expects. A text prefix is not
// enough: "https://app.example.com.evil.test/" begins with "https://app.example.com", and
// "https://app.example.com/boxes" with "https://app.example.com/box". An address matches only
// when scheme, host and port equal the expected ones (ports by their scheme's default when
// left out, scheme and host without regard to case), it names no user, and its path is the
// expected path or goes on below it at a "/".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillfern {

struct RedirectAddress {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets
  int port = -1;       // -1: none given and none known for the scheme
  std::string path;    // as written, "/" when empty; query and fragment dropped
  bool hasUserInfo = false;

  // Absent for a text that is no absolute address with a host.
  static std::optional<RedirectAddress> parse(std::string_view address);
};

bool redirectMatches(std::string_view address, std::string_view expected);

}  // namespace quillfern
