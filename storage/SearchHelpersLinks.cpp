/*
 * Assembles links and time texts as plain strings. The service links join a host constant from the
 * header with fixed path text and the caller's ids, while fileUrl makes its path absolute and
 * encodes it byte by byte.
 */
#include "storage/SearchHelpersLinks.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace quillfern::links {

namespace {

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

// Unreserved characters, sub-delimiters, ':', '@' and '/': what a URL path holds as is.
bool pathAllowed(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // '%', '?' and '#' are left out on purpose: unencoded, they would read as an escape, a query or
  // a fragment.
  constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/";
  return kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string driveFilePage(std::string_view itemId) {
  return join({kDriveHost, "/file/d/", itemId, "/view"});
}
std::string gmailAccountMessage(std::string_view accountDisplayName, std::string_view itemId) {
  return join({kGmailHost, "/mail?authuser=", accountDisplayName, "#all/", itemId});
}
std::string gmailInboxMessage(std::string_view itemId) {
  return join({kGmailHost, "/mail/u/#inbox/", itemId});
}
// No slash is put before the name, so it has to bring its own: "/a.txt" ends the link in
// "/home/a.txt".
std::string dropboxHome(std::string_view name) { return join({kDropboxHost, "/home", name}); }
std::string slackChannel(std::string_view teamId, std::string_view channelId) {
  return join({kSlackHost, "/client/", teamId, "/", channelId});
}
std::string oneDrive() { return join({kOneDriveHost, "/"}); }
std::string outlookMail() { return join({kOutlookHost, "/mail/"}); }
std::string googleCalendar() { return join({kGoogleHost, "/calendar/"}); }
std::string outlookCalendar() { return join({kOutlookHost, "/calendar/"}); }
std::string teams() { return join({kTeamsHost, "/v2/"}); }
std::string boxFilePage(std::string_view id) { return join({kBoxHost, "/file/", id}); }

std::string fileUrl(std::string_view path) {
  std::filesystem::path p{std::string(path)};
  if (!p.is_absolute()) {
    // With the error code a failed lookup does not throw; the path then stays relative and gets
    // its leading slash below.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(p, ec);
    if (!ec) p = absolute;
  }
  const std::string text = p.string();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  if (text.empty() || text.front() != '/') url += '/';
  // The byte must be unsigned, or one above 0x7F could give a negative index into kHex. "é" as C3
  // A9 becomes "%C3%A9".
  for (unsigned char c : text) {
    if (pathAllowed(c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

std::string headerTime(double seconds) {
  // Handled first, since the ".0" added below would turn "inf" into "inf.0".
  if (std::isnan(seconds)) return "nan";
  if (std::isinf(seconds)) return seconds > 0 ? "inf" : "-inf";
  // Fixed notation of the largest double takes 309 digits and the tiniest ones need under 340
  // characters, so 400 holds them.
  char buf[400];
  // Fixed notation with the fewest digits that read back as the same value.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
  if (ec != std::errc()) return "0.0";
  std::string text(buf, end);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace quillfern::links
