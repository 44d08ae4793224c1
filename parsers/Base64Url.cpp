#include "parsers/Base64Url.h"

#include <string>

#include "parsers/Utf8Text.h"
#include "platform/Base64.h"

namespace quillfern {
namespace {

bool inAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

}  // namespace

std::optional<std::string> decodeBase64URL(std::optional<int64_t> size,
                                           const std::optional<std::string>& data) {
  if (!size || *size < 1 || !data) return std::nullopt;
  std::string text = *data;
  for (char& ch : text) {
    if (ch == '-') ch = '+';
    if (ch == '_') ch = '/';
  }
  // The padding is worked out on the text as received, skipped characters included; the
  // strict decoder then sees only the alphabet and the pads.
  if (const size_t rem = text.size() % 4; rem != 0) text.append(4 - rem, '=');
  std::erase_if(text, [](char c) { return !inAlphabet(c); });
  auto bytes = platform::base64Decode(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::string decodeBase64URLText(std::optional<int64_t> size,
                                const std::optional<std::string>& data) {
  auto bytes = decodeBase64URL(size, data);
  if (!bytes) return std::string();
  return utf8::decodeOrEmpty(*bytes);
}

}  // namespace quillfern
