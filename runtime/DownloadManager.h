// Downloads one remote file to one local path and proves it by its SHA-256 digest. A file
// already in place with the right digest is kept (no download); one with a wrong digest is
// replaced. A fresh download is checked before it is moved into place, so a file whose digest
// differs never sits where the models are loaded from: it is removed and the download ends in
// `VerificationFailed`. A transfer that fails ends in `DownloadFailed`; every start ends in
// exactly one completion.
//
// Progress and completion callbacks run on the main queue, except `NoDownloadNeeded` for a
// present file without an expected digest, which is reported at once on the caller's thread.
// Digests are computed on the global pool, reading the file piece by piece.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/CurlSession.h"
#include "runtime/DownloadManagerStatus.h"

namespace quillfern {

class DownloadManager : public std::enable_shared_from_this<DownloadManager> {
 public:
  using ProgressCallback =
      std::function<void(DownloadManagerStatus status, std::optional<std::int64_t> written,
                         std::optional<std::int64_t> expected, double progress)>;
  using CompletionCallback = std::function<void(DownloadManagerStatus status)>;

  // `remoteURL` is an https (or loopback http) address, `localURL` a file URL; a text that
  // forms no such address leaves that side absent. `targetChecksum`: 64 lower-case hex digits.
  static std::shared_ptr<DownloadManager> create(
      const std::string& remoteURL, const std::string& localURL,
      std::optional<std::string> targetChecksum,
      std::shared_ptr<CurlSession> session = CurlSession::shared());

  // Started once. Returns at once; the outcome arrives through the callbacks.
  void start(ProgressCallback progress, CompletionCallback completion);

  double progress() const { return progress_.load(); }
  DownloadManagerStatus downloadStatus() const { return status_.load(); }
  const std::optional<std::string>& remoteURL() const { return remoteURL_; }
  const std::optional<std::filesystem::path>& localPath() const { return localPath_; }

  // True when the file's digest is `expected` exactly (always true without one); an
  // unreadable file is a mismatch.
  static bool verifyChecksum(const std::filesystem::path& file,
                             const std::optional<std::string>& expected);

 private:
  DownloadManager() = default;
  void beginDownloadTask();
  void finishDownload(const std::filesystem::path& tempFile);
  void complete(DownloadManagerStatus status);

  std::atomic<double> progress_{0.0};
  std::atomic<DownloadManagerStatus> status_{DownloadManagerStatus::Ready};
  ProgressCallback progressCallback_ = [](auto, auto, auto, auto) {};
  CompletionCallback completionCallback_ = [](auto) {};
  std::shared_ptr<CurlSession> session_;
  // Set on the caller's or the pool's thread, let go on the main thread when the download
  // ends, which may be while the setting thread is still starting the transfer.
  std::mutex taskMutex_;
  std::shared_ptr<URLSessionTask> downloadTask_;
  std::optional<std::string> remoteURL_;
  std::optional<std::filesystem::path> localPath_;
  std::optional<std::string> targetChecksum_;
};

}  // namespace quillfern
