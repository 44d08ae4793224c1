#include "ui/assistant/ResultLink.h"

namespace quillfern {
namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Characters that never stand in a URL as typed (RFC 3986 leaves them out; '%' escapes are
// allowed). Bytes above 0x7F are letters of an internationalised link and pass.
bool isForbidden(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<ResultLink> parseResultLink(std::string_view deeplink) {
  if (deeplink.empty() || !isAsciiAlpha(deeplink.front())) return std::nullopt;
  std::size_t colon = 0;
  while (colon < deeplink.size() &&
         (isAsciiAlpha(deeplink[colon]) || isAsciiDigit(deeplink[colon]) ||
          deeplink[colon] == '+' || deeplink[colon] == '-' || deeplink[colon] == '.'))
    ++colon;
  if (colon == deeplink.size() || deeplink[colon] != ':') return std::nullopt;
  for (char c : deeplink)
    if (isForbidden(static_cast<unsigned char>(c))) return std::nullopt;
  std::string scheme(deeplink.substr(0, colon));
  for (auto& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ResultLink{std::string(deeplink), scheme == "file"};
}

void openLink(const ResultLink& link, ResultOpener& opener) {
  if (link.isFile)
    opener.revealFile(link.url);
  else
    opener.openUrl(link.url);
}

}  // namespace quillfern
