/*
 * Converts between command-line arguments, a hand-over message and its wire text. `fromArguments`
 * builds the message, `encode` turns it into one line of text, and `decode` checks that text again
 * from scratch. Both ends share `looksLikeAbsoluteUrl`, so the file URLs made by `fileUrl` and the
 * arguments kept as URLs pass the check on arrival.
 */
#include "app/HandOverMessage.h"

#include <nlohmann/json.hpp>

#include "platform/Base64.h"

namespace quillfern {
namespace {

// Not Base64 (a "-" is outside its alphabet), so it cannot be mistaken for a list of URLs.
constexpr std::string_view kToggleMessage = "toggle-assistant";

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool looksLikeAbsoluteUrl(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos || !isAlpha(text[0])) return false;
  for (char c : text.substr(0, colon)) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  // Read as unsigned, so that the bytes of non-ASCII UTF-8 characters (0x80 and above) pass
  // instead of comparing as negative.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string fileUrl(const std::filesystem::path& absolutePath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolutePath.string()) {
    if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c)) || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: a space (0x20) becomes "%20", and a two-byte UTF-8 character becomes two
      // such groups.
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::string HandOverMessage::encode() const {
  if (toggleAssistant) return std::string(kToggleMessage);
  const std::string json = nlohmann::json(urls).dump();
  return platform::base64Encode(
      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

std::optional<HandOverMessage> HandOverMessage::decode(std::string_view text) {
  if (text == kToggleMessage) return HandOverMessage{true, {}};
  if (text.empty()) return std::nullopt;
  const auto bytes = platform::base64Decode(text);
  if (!bytes) return std::nullopt;
  // The last argument turns exceptions off: malformed JSON gives a discarded value, which the
  // array test below rejects.
  const auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (!json.is_array()) return std::nullopt;
  HandOverMessage message;
  for (const auto& item : json) {
    if (!item.is_string()) return std::nullopt;
    auto url = item.get<std::string>();
    if (!looksLikeAbsoluteUrl(url)) return std::nullopt;
    message.urls.push_back(std::move(url));
  }
  return message;
}

HandOverMessage HandOverMessage::fromArguments(std::span<const std::string> arguments,
                                               const std::filesystem::path& workingFolder) {
  HandOverMessage message;
  for (const auto& argument : arguments) {
    // The toggle wins wherever it stands, and any files named beside it are dropped.
    if (argument == kToggleAssistantArgument) return HandOverMessage{true, {}};
  }
  for (const auto& argument : arguments) {
    if (argument.empty()) continue;
    // A path wins over a URL look-alike: "notes:1.txt" in the working folder is a file.
    const std::filesystem::path path(argument);
    std::error_code ec;
    const bool isPath = path.is_absolute() || std::filesystem::exists(workingFolder / path, ec) ||
                        !looksLikeAbsoluteUrl(argument);
    if (isPath) {
      message.urls.push_back(fileUrl((workingFolder / path).lexically_normal()));
    } else {
      message.urls.push_back(argument);
    }
  }
  return message;
}

}  // namespace quillfern
