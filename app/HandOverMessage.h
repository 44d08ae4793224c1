// What a second instance hands to the running one over the second-instance channel: either
// the URLs it was asked to open, or the request to show or hide the assistant window (the
// command-line form a desktop's own shortcut settings can call where global grabs do not
// reach, as on Wayland).
//
// The URLs travel as the Base64 text (standard alphabet, padded, no line breaks) of a UTF-8
// JSON array of strings, in the order given. Decoding is strict: text that is not Base64, not
// a JSON array, or holds anything but URL strings yields nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillfern {

struct HandOverMessage {
  bool toggleAssistant = false;
  std::vector<std::string> urls;  // absolute URL texts; empty for the toggle

  bool operator==(const HandOverMessage&) const = default;

  // The wire text.
  std::string encode() const;
  static std::optional<HandOverMessage> decode(std::string_view text);

  // From the command line: "--toggle-assistant", else every argument is a file (made absolute
  // against `workingFolder` and turned into a file URL) or a URL with a scheme of its own.
  static HandOverMessage fromArguments(std::span<const std::string> arguments,
                                       const std::filesystem::path& workingFolder);
};

inline constexpr std::string_view kToggleAssistantArgument = "--toggle-assistant";

// Whether `text` starts with a URL scheme ("file:", "https:", "com.example:") and holds no
// control characters or blanks.
bool looksLikeAbsoluteUrl(std::string_view text);
// "file://" + the absolute path, percent-encoded except for unreserved characters and "/".
std::string fileUrl(const std::filesystem::path& absolutePath);

}  // namespace quillfern
