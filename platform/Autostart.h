// Starting the application when the user logs in, after the XDG autostart rules: a desktop
// entry named "<application id>.desktop" in $XDG_CONFIG_HOME/autostart/, which the session
// starts at login. Ours is the file of that name; the user (or a settings tool) switches it off
// by deleting it or by adding "Hidden=true" or "X-GNOME-Autostart-enabled=false", so those
// count as off.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quillfern::platform {

// One argument of a desktop entry's Exec key, as it is written in the file: in double quotes
// with '"', '`', '$' and '\' escaped by a backslash, '%' doubled (no field code), and then the
// string escapes of the file format applied on top (a backslash is written "\\", a line break
// "\n"), which readers undo first.
std::string desktopExecArgument(std::string_view argument);

class Autostart {
 public:
  // The entry for `applicationId` in `folder`, starting `executable` under the name `name`.
  Autostart(std::filesystem::path folder, std::string_view applicationId,
            std::filesystem::path executable, std::string name);

  // $XDG_CONFIG_HOME/autostart (the default config home when the variable is unset).
  static std::expected<std::filesystem::path, std::error_code> userFolder();

  const std::filesystem::path& file() const { return file_; }

  // Our file is there, readable, and not switched off.
  bool enabled() const;
  // Writes our file whole (replacing one the user switched off); makes the folder if needed.
  std::expected<void, std::error_code> enable() const;
  // Removes our file; success when it is already gone.
  std::expected<void, std::error_code> disable() const;

  // The file's contents as `enable` writes them.
  std::string entryText() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::filesystem::path executable_;
  std::string name_;
};

}  // namespace quillfern::platform
