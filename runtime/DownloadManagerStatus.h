// The states of one verified download, with the raw values that callers store.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillfern {

enum class DownloadManagerStatus : std::int32_t {
  Ready = 0,
  Downloading = 1,
  Verifying = 2,
  FileExistsVerifying = 3,
  DownloadFailed = 4,
  VerificationFailed = 5,
  DownloadComplete = 6,
  DownloadCanceled = 7,
  NoDownloadNeeded = 8,
  NotStarted = 9,
};

// A raw value outside 0 to 9 makes no status.
constexpr std::optional<DownloadManagerStatus> downloadManagerStatusFromRaw(std::int32_t raw) {
  if (raw < 0 || raw > 9) return std::nullopt;
  return static_cast<DownloadManagerStatus>(raw);
}

constexpr std::int32_t rawValue(DownloadManagerStatus status) {
  return static_cast<std::int32_t>(status);
}

}  // namespace quillfern
