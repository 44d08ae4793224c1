#include "app/AppLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/XdgFolders.h"
#include "runtime/DiagnosticLog.h"

namespace quillfern {
namespace {

std::mutex gLogMutex;
std::FILE* gLogFile = nullptr;  // guarded by gLogMutex; open until the process ends

void writeToLogFile(std::string_view line) {
  std::lock_guard lock(gLogMutex);
  if (gLogFile == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), gLogFile);
  std::fputc('\n', gLogFile);
  std::fflush(gLogFile);
}

std::optional<std::filesystem::path> appLogFilePath() {
  const auto folder = platform::stateFolder();
  if (!folder) return std::nullopt;
  return *folder / "quillfern.log";
}

std::string prefixed(std::string_view line) {
  std::string text = "quillfern: ";
  text.append(line);
  return text;
}

}  // namespace

void appLog(std::string_view line) {
  static std::mutex mutex;
  std::string text = prefixed(line);
  writeToLogFile(text);
  text += '\n';
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void appLogBesideRunningInstance(std::string_view line) {
  appLog(line);
  const auto file = appLogFilePath();
  if (!file) return;
  const int fd = ::open(file->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  const std::string text = prefixed(line) + '\n';
  (void)!::write(fd, text.data(), text.size());  // one write: whole, after the holder's lines
  ::close(fd);
}

std::optional<std::filesystem::path> openAppLogFile() {
  const auto file = appLogFilePath();
  if (!file) return std::nullopt;
  std::error_code ignored;
  // One run per file keeps it bounded by what one run says.
  std::filesystem::rename(*file, file->parent_path() / "quillfern.log.1", ignored);
  // Appending, so that a line a second start adds is never written over.
  const int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  std::FILE* opened = ::fdopen(fd, "a");
  if (opened == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  {
    std::lock_guard lock(gLogMutex);
    if (gLogFile != nullptr) std::fclose(gLogFile);
    gLogFile = opened;
  }
  setDiagnosticSink([](std::string_view line) { writeToLogFile(line); });
  return *file;
}

}  // namespace quillfern
