/*
 * Decides whether the address reached by a sign-in redirect lies under an expected one. Both sides
 * go through split, which cuts an address into normalized parts and yields nothing for one it
 * refuses; parse runs it once on the expected address and keeps the parts, and matches runs it on
 * each candidate and compares part by part. Because both sides get the same normalization, plain
 * string equality is enough for scheme, host and port.
 */
#include "runtime/RedirectPrefix.h"

#include <algorithm>
#include <cctype>

namespace quillfern {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool validScheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

std::string defaultPort(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return {};
}

// A "." or ".." segment, also percent-encoded, would let the path climb out of the prefix
// once a server or browser resolves it.
bool hasDotSegment(std::string_view path) {
  // Walks the segments between slashes, including the last one, which has no slash after it.
  // "/a/%2E%2e/b" gives "", "a" and "%2e%2e" and is caught there; "..." is an ordinary name.
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string segment = lower(rest.substr(0, slash));
    if (segment == "." || segment == ".." || segment == "%2e" || segment == ".%2e" ||
        segment == "%2e." || segment == "%2e%2e") {
      return true;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

}  // namespace

std::optional<RedirectPrefix::Parts> RedirectPrefix::split(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || !validScheme(address.substr(0, colon))) {
    return std::nullopt;
  }
  Parts parts;
  parts.scheme = lower(address.substr(0, colon));
  std::string_view rest = address.substr(colon + 1);
  // The fragment is cut off first, so that a "?" inside it is not taken for the start of a query.
  rest = rest.substr(0, rest.find('#'));
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    // Credentials in a redirect address are a disguise ("https://site@elsewhere/"), never
    // part of a sign-in.
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view port;
    // Only a colon after the closing bracket starts a port: in "[::1]:8080" the bracket is at 4
    // and the last colon at 5, while in "[::1]" the last colon is at 2 and belongs to the host.
    const auto bracket = authority.rfind(']');
    const auto portColon = authority.rfind(':');
    if (portColon != std::string_view::npos &&
        (bracket == std::string_view::npos || portColon > bracket)) {
      port = authority.substr(portColon + 1);
      authority = authority.substr(0, portColon);
      if (!std::all_of(port.begin(), port.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
      }
    }
    parts.hasAuthority = true;
    parts.host = lower(authority);
    // "0443" and "443" are the same port.
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    parts.port = port.empty() ? defaultPort(parts.scheme) : std::string(port);
  }
  if (hasDotSegment(rest)) return std::nullopt;
  parts.path = std::string(rest);
  return parts;
}

std::optional<RedirectPrefix> RedirectPrefix::parse(std::string_view prefix) {
  // split drops a fragment silently, so it has to be looked for here.
  if (prefix.find('#') != std::string_view::npos) return std::nullopt;
  auto parts = split(prefix);
  if (!parts) return std::nullopt;
  RedirectPrefix result;
  result.text_ = std::string(prefix);
  result.parts_ = std::move(*parts);
  return result;
}

bool RedirectPrefix::matches(std::string_view address) const {
  const auto other = split(address);
  if (!other) return false;
  const Parts& want = parts_;
  if (other->scheme != want.scheme || other->hasAuthority != want.hasAuthority ||
      other->host != want.host || other->port != want.port) {
    return false;
  }
  // An authority with an empty path is the same address as one with "/".
  const auto normalPath = [&](const std::string& path) {
    return path.empty() && want.hasAuthority ? std::string("/") : path;
  };
  const std::string wantPath = normalPath(want.path);
  const std::string gotPath = normalPath(other->path);
  // An expected query that is present but empty still demands that the address has a query.
  if (want.query) {
    if (gotPath != wantPath || !other->query) return false;
    const std::string& wantQuery = *want.query;
    const std::string& gotQuery = *other->query;
    if (!gotQuery.starts_with(wantQuery)) return false;
    // Past the size test gotQuery is the longer one, so the index is in range. An expected
    // "client=a" accepts "client=a&code=1" and refuses "client=ab".
    return gotQuery.size() == wantQuery.size() || wantQuery.empty() || wantQuery.ends_with('&') ||
           gotQuery[wantQuery.size()] == '&';
  }
  if (gotPath == wantPath) return true;
  if (!gotPath.starts_with(wantPath)) return false;
  // gotPath is strictly longer here. For "/box", "/box/in" has "/" at index 4 and passes, while
  // "/boxed" has "e" there and fails.
  return wantPath.ends_with('/') || gotPath[wantPath.size()] == '/';
}

}  // namespace quillfern
