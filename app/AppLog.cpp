#include "app/AppLog.h"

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

}  // namespace

void appLog(std::string_view line) {
  static std::mutex mutex;
  std::string text = "quillfern: ";
  text.append(line);
  writeToLogFile(text);
  text += '\n';
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::optional<std::filesystem::path> openAppLogFile() {
  const auto folder = platform::stateFolder();
  if (!folder) return std::nullopt;
  const auto file = *folder / "quillfern.log";
  std::error_code ignored;
  // One run per file keeps it bounded by what one run says.
  std::filesystem::rename(file, *folder / "quillfern.log.1", ignored);
  std::FILE* opened = std::fopen(file.c_str(), "we");
  if (opened == nullptr) return std::nullopt;
  {
    std::lock_guard lock(gLogMutex);
    if (gLogFile != nullptr) std::fclose(gLogFile);
    gLogFile = opened;
  }
  setDiagnosticSink([](std::string_view line) { writeToLogFile(line); });
  return file;
}

}  // namespace quillfern
