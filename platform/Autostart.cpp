/*
 * Switches login start on and off through a desktop entry file, which is the only record of the
 * setting. Enabling writes the file, disabling deletes it, and the query reads it afresh each
 * time, so edits made by others count at once. Reading uses a small line parser for the main
 * group; writing runs values through the escaping functions.
 */
#include "platform/Autostart.h"

#include <fstream>
#include <optional>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/XdgFolders.h"

namespace quillfern::platform {
namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";

// The string escapes of a desktop entry value.
std::string escapeValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A carriage return is cut only at the end, so files with CRLF line ends read the same.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The value of `key` in the main group; nothing when absent.
std::optional<std::string> mainGroupValue(const std::string& text, std::string_view key) {
  bool inGroup = false;
  std::size_t start = 0;
  // With `<=` an empty last line is still visited; `start` then becomes size + 1, which ends the
  // loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = trim(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other header switches this off again, so a "Hidden" key in a later group has no
      // effect.
      inGroup = line == kGroup;
      continue;
    }
    if (!inGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // The first match wins, and the key must match whole: "Hidden[de]" is not "Hidden". The split
    // is at the first '=', so further ones stay in the value, which is returned with its escapes
    // as written.
    if (trim(line.substr(0, equals)) == key) return std::string(trim(line.substr(equals + 1)));
  }
  return std::nullopt;
}

}  // namespace

std::string desktopExecArgument(std::string_view argument) {
  // The path /a$b is quoted as "/a\$b" and leaves the second step as "/a\\$b".
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  // One backslash in the argument ends up as four: the quoting doubles it, and this doubles each
  // again.
  return escapeValue(quoted);
}

Autostart::Autostart(std::filesystem::path folder, std::string_view applicationId,
                     std::filesystem::path executable, std::string name)
    : folder_(std::move(folder)),
      file_(folder_ / (std::string(applicationId) + ".desktop")),
      executable_(std::move(executable)),
      name_(std::move(name)) {}

std::expected<std::filesystem::path, std::error_code> Autostart::userFolder() {
  // Ours is <config home>/quillfern; the autostart folder is its sibling.
  auto ours = configFolder();
  if (!ours) return std::unexpected(ours.error());
  // Relies on configFolder() naming a folder directly inside the config home.
  return ours->parent_path() / "autostart";
}

bool Autostart::enabled() const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  // An absent key yields nullopt, which equals no string, so an entry with neither key counts as
  // on. The comparison is exact: "True" does not switch it off.
  if (mainGroupValue(text, "Hidden") == "true") return false;
  if (mainGroupValue(text, "X-GNOME-Autostart-enabled") == "false") return false;
  return true;
}

std::string Autostart::entryText() const {
  return std::string(kGroup) +
         "\n"
         "Type=Application\n"
         "Name=" +
         escapeValue(name_) +
         "\n"
         "Exec=" +
         desktopExecArgument(executable_.string()) +
         "\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::error_code> Autostart::enable() const {
  std::error_code error;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(folder_, error);
  if (error) return std::unexpected(error);
  // Nothing is merged from the old file, so a "Hidden" line or other edits in it are gone
  // afterwards.
  return writeFileAtomically(file_, entryText(), 0644);
}

std::expected<void, std::error_code> Autostart::disable() const {
  std::error_code error;
  // For a missing file remove() returns false but sets no error, which makes a repeated disable
  // succeed.
  std::filesystem::remove(file_, error);
  if (error) return std::unexpected(error);
  return {};
}

}  // namespace quillfern::platform
