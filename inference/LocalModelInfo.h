// The records of the chat-model download: one downloadable model and the aggregate status
// that the onboarding, menu-bar and assistant views turn into their status line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/DownloadManagerStatus.h"

namespace quillfern {

struct LocalModelInfo {
  std::string name;             // file name
  std::string modelIdentifier;  // short name shown in the status line
  std::string remotePath;       // address of the file
  std::string localPath;        // absolute file URL; "" when there is no data folder
  std::string checksum;         // SHA-256, 64 lower-case hex digits
  double progress = 0;          // 0 to 1
  std::optional<std::int64_t> bytesWritten;
  std::optional<std::int64_t> bytesToWrite;
  DownloadManagerStatus status = DownloadManagerStatus::NotStarted;

  bool operator==(const LocalModelInfo&) const = default;
};

struct ModelDownloadStatus {
  std::vector<std::size_t> completedIDx;
  std::vector<std::size_t> failedIDx;
  std::vector<std::size_t> pendingIDx;
  int verifyingIDx = -1;  // -1: none
  int wipIDx = -1;
  double progress = 0;
  std::optional<std::int64_t> bytesWritten;
  std::optional<std::int64_t> bytesToWrite;

  bool operator==(const ModelDownloadStatus&) const = default;

  // Sorts each model by its status; of several verifying or downloading models the last wins.
  static ModelDownloadStatus of(const std::vector<LocalModelInfo>& models);
};

// The line shown for a status: empty when there is nothing to show.
std::string modelDownloadStatusText(const std::optional<ModelDownloadStatus>& status,
                                    const std::vector<LocalModelInfo>& models);

}  // namespace quillfern
