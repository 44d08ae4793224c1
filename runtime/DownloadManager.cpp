/*
 * Brings a remote file to a local path and checks its SHA-256 when a checksum is given. start
 * either accepts the file already there, after hashing it if needed, or calls beginDownloadTask,
 * whose finished handler leads through finishDownload to complete. Hashing and file moves run on
 * the global queue, and the curl handlers only post to the main queue, where progress is reported.
 * The queued steps and handlers hold a shared reference, so the manager lives until they are done.
 */
#include "runtime/DownloadManager.h"

#include <unistd.h>

#include <fstream>
#include <system_error>
#include <vector>

#include "platform/Sha256.h"
#include "runtime/MainQueue.h"
#include "runtime/TaskQueue.h"
#include "runtime/UrlHelpers.h"

namespace quillfern {
namespace {

std::optional<std::filesystem::path> pathOfFileURL(const std::string& url) {
  constexpr std::string_view kScheme = "file://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  const std::string path = percentDecode(std::string_view(url).substr(kScheme.size()));
  if (path.empty() || path.front() != '/') return std::nullopt;
  return std::filesystem::path(path);
}

// A missing file is no error here, and other failures are ignored; the error_code form keeps them
// from throwing.
void removeQuietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

// A bad address does not fail here. It leaves remoteURL_ or localPath_ empty, and the download
// later ends with DownloadFailed.
std::shared_ptr<DownloadManager> DownloadManager::create(const std::string& remoteURL,
                                                         const std::string& localURL,
                                                         std::optional<std::string> targetChecksum,
                                                         std::shared_ptr<CurlSession> session) {
  std::shared_ptr<DownloadManager> manager(new DownloadManager());
  if (urlPathAndQuery(remoteURL)) manager->remoteURL_ = remoteURL;
  manager->localPath_ = pathOfFileURL(localURL);
  manager->targetChecksum_ = std::move(targetChecksum);
  manager->session_ = session ? std::move(session) : CurlSession::shared();
  return manager;
}

// Without an expected checksum, any file that can be read to its end passes. The comparison is on
// exact text, so the expected value must use the same letter case as toHex.
bool DownloadManager::verifyChecksum(const std::filesystem::path& file,
                                     const std::optional<std::string>& expected) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  platform::Sha256 digest;
  std::vector<std::uint8_t> buffer(1 << 20);
  while (in) {
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and marks the stream as failed, yet its bytes count. A
    // file of 2.5 MiB is hashed as 1, 1 and 0.5 MiB before the loop ends.
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    digest.update(std::span<const std::uint8_t>(buffer.data(), got));
  }
  if (in.bad()) return false;
  const std::string hex = platform::toHex(digest.finish());
  return !expected || hex == *expected;
}

void DownloadManager::complete(DownloadManagerStatus status) {
  status_ = status;
  // The transfer's handlers hold this manager; letting the task go breaks that cycle.
  std::shared_ptr<URLSessionTask> task;
  {
    std::lock_guard lock(taskMutex_);
    task.swap(downloadTask_);
  }
  // Let go outside the lock, since this may destroy the transfer along with its handlers.
  task.reset();
  completionCallback_(status);
}

void DownloadManager::start(ProgressCallback progress, CompletionCallback completion) {
  if (progress) progressCallback_ = std::move(progress);
  if (completion) completionCallback_ = std::move(completion);
  if (!localPath_) {
    // Nowhere to put the file: say so instead of leaving the waiter hanging.
    postToMain(
        [self = shared_from_this()] { self->complete(DownloadManagerStatus::DownloadFailed); });
    return;
  }
  std::error_code ec;
  if (std::filesystem::exists(*localPath_, ec)) {
    // With nothing to compare against, the existing file is accepted as it is, and the completion
    // runs on the caller's thread before start returns.
    if (!targetChecksum_) {
      complete(DownloadManagerStatus::NoDownloadNeeded);
      return;
    }
    status_ = DownloadManagerStatus::FileExistsVerifying;
    postToMain([self = shared_from_this()] {
      self->progressCallback_(DownloadManagerStatus::FileExistsVerifying, std::nullopt,
                              std::nullopt, 0.0);
    });
    postGlobal(TaskPriority::userInitiated, [self = shared_from_this()] {
      if (verifyChecksum(*self->localPath_, self->targetChecksum_)) {
        postToMain([self] { self->complete(DownloadManagerStatus::NoDownloadNeeded); });
        return;
      }
      // The wrong file has to go before the download, because the final link fails while anything
      // has that name.
      removeQuietly(*self->localPath_);
      self->beginDownloadTask();
    });
    return;
  }
  // A broken symbolic link counts as absent in the check above but would still block the final
  // link, so it is cleared here.
  removeQuietly(*localPath_);
  beginDownloadTask();
}

// Runs on the caller's thread or on the global queue, depending on the path through start, so
// failures are posted to the main queue and downloadTask_ is set under its mutex.
void DownloadManager::beginDownloadTask() {
  if (!remoteURL_) {
    postToMain(
        [self = shared_from_this()] { self->complete(DownloadManagerStatus::DownloadFailed); });
    return;
  }
  // The temporary file goes into the target's own folder because a hard link cannot cross file
  // systems. If the folder cannot be created, the download itself fails and reports it.
  const auto folder = localPath_->parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);

  HttpRequest request;
  request.url = *remoteURL_;
  CurlSession::DownloadHandlers handlers;
  auto self = shared_from_this();
  handlers.progress = [self](std::int64_t written, std::int64_t expected) {
    postToMain([self, written, expected] {
      self->status_ = DownloadManagerStatus::Downloading;
      std::optional<std::int64_t> total;
      // 250 of 1000 bytes gives 0.25. While the size is unknown, expected is -1, so total stays
      // empty and the last fraction is kept.
      if (expected > 0) {
        total = expected;
        self->progress_ = static_cast<double>(written) / static_cast<double>(expected);
      }
      self->progressCallback_(DownloadManagerStatus::Downloading, written, total,
                              self->progress_.load());
    });
  };
  handlers.finished = [self](std::filesystem::path tempFile, HttpResponse) {
    postToMain([self, tempFile] { self->finishDownload(tempFile); });
  };
  handlers.failed = [self](std::string) {
    postToMain([self] { self->complete(DownloadManagerStatus::DownloadFailed); });
  };
  // Started through a reference of our own: a transfer that fails at once may end the
  // download, and let go of the member, before `resume` has returned.
  auto task = session_->downloadTask(std::move(request), folder, std::move(handlers));
  {
    std::lock_guard lock(taskMutex_);
    downloadTask_ = task;
  }
  task->resume();
}

void DownloadManager::finishDownload(const std::filesystem::path& tempFile) {
  status_ = DownloadManagerStatus::Verifying;
  progressCallback_(DownloadManagerStatus::Verifying, std::nullopt, std::nullopt, progress_.load());
  postGlobal(TaskPriority::userInitiated, [self = shared_from_this(), tempFile] {
    // Checked before it is moved, so a wrong file is never at the model's place.
    if (!verifyChecksum(tempFile, self->targetChecksum_)) {
      removeQuietly(tempFile);
      postToMain([self] { self->complete(DownloadManagerStatus::VerificationFailed); });
      return;
    }
    // link + unlink: a move that fails when a file is already there.
    const bool moved = ::link(tempFile.c_str(), self->localPath_->c_str()) == 0;
    // After a successful link both names refer to the same file, so this drops just the temporary
    // one. After a failed link it discards the download.
    removeQuietly(tempFile);
    postToMain([self, moved] {
      self->complete(moved ? DownloadManagerStatus::DownloadComplete
                           : DownloadManagerStatus::DownloadFailed);
    });
  });
}

}  // namespace quillfern
