/*
 * Splits an address into scheme, host, port and path, and decides whether one address falls under
 * another. `redirectMatches` sends both texts through `parse`, which lowers scheme and host and
 * fills in a default port, so the comparison works on whole parts in one common form. A text that
 * `parse` turns down matches nothing.
 */
#include "sync/RedirectAddress.h"

#include <algorithm>
#include <charconv>

namespace quillfern {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int defaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  // No written port can be -1, so under an unlisted scheme a missing port equals only another
  // missing port.
  return -1;
}

}  // namespace

std::optional<RedirectAddress> RedirectAddress::parse(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  RedirectAddress parsed;
  parsed.scheme = lower(address.substr(0, colon));
  for (char c : parsed.scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  std::string_view rest = address.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // The authority is cut off first, so an '@' or ':' in the path or query is not taken for user
  // info or a port.
  const auto authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view tail =
      authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    parsed.hasUserInfo = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // Brackets keep the colons of an IPv6 host apart from the port: "[::1]:8080" gives "::1" and
  // 8080.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto portColon = authority.rfind(':'); portColon != std::string_view::npos) {
    host = authority.substr(0, portColon);
    port = authority.substr(portColon + 1);
  }
  if (host.empty()) return std::nullopt;
  parsed.host = lower(host);
  if (!port.empty()) {
    int value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The digits must fill the whole text, so "80x" is refused, as is 65536.
    if (error != std::errc{} || end != port.data() + port.size() || value < 0 || value > 65535)
      return std::nullopt;
    parsed.port = value;
  } else {
    parsed.port = defaultPort(parsed.scheme);
  }
  const auto pathEnd = tail.find_first_of("?#");
  parsed.path = std::string(tail.substr(0, pathEnd));
  if (parsed.path.empty()) parsed.path = "/";
  return parsed;
}

bool redirectMatches(std::string_view address, std::string_view expected) {
  const auto got = RedirectAddress::parse(address);
  const auto want = RedirectAddress::parse(expected);
  if (!got || !want || got->hasUserInfo) return false;
  if (got->scheme != want->scheme || got->host != want->host || got->port != want->port)
    return false;
  std::string prefix = want->path;
  if (prefix == "/") return true;
  // An expected "/box/" becomes "/box", which then matches "/box" and "/box/a" but not "/boxes".
  if (prefix.back() == '/') prefix.pop_back();
  if (got->path == prefix) return true;
  return got->path.size() > prefix.size() && got->path.starts_with(prefix) &&
         got->path[prefix.size()] == '/';
}

}  // namespace quillfern
