// Severity of a remote log line. Cases compare by position, debug lowest; nothing filters by
// level: every line is sent while analytics is on.
#pragma once

#include <string_view>

namespace quillfern {

enum class LogLevel { debug = 0, info = 1, warn = 2, error = 3, fatal = 4 };

// "debug", "info", "warn", "error", "fatal": the form the "logLevel" property carries.
constexpr std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::warn:
      return "warn";
    case LogLevel::error:
      return "error";
    case LogLevel::fatal:
      return "fatal";
  }
  return "debug";
}

}  // namespace quillfern
