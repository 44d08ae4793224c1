// Fetches the chat model into the user's data folder, proves it by its SHA-256 digest (through
// the verified DownloadManager), announces a newly completed file with "new_inference_model",
// deletes other GGUF files of that folder and fetches the file again when the answer writer
// reports it missing ("missing_model"). The views read one status line from it.
//
// The loop runs on a thread of its own for the life of the object:
//   offline                 -> wait 30 s and look again
//   a model not in place    -> download pass; a pass that failed waits 1 min, doubling up to
//                              1 h (reset by a pass that succeeds), so a model that keeps
//                              failing cannot turn into back-to-back downloads of 1.9 GB
//   everything in place     -> remove stale files, wait for "missing_model", check again
// Every wait reads the injected Clock. DownloadManager reports on the main queue, so the loop
// only moves on while that queue runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "inference/LocalModelInfo.h"
#include "inference/ModelDownloadNotificationObserver.h"
#include "runtime/Clock.h"
#include "runtime/CurlSession.h"
#include "runtime/QuillfernNotificationCenter.h"

namespace quillfern {

class LocalModelDownloader {
 public:
  // The setting that holds the download base address (an HTTPS static-file host).
  static constexpr std::string_view kDownloadBaseKey = "modelDownloadBaseAddress";
  static constexpr std::string_view kModelIdentifier = "Summary";
  static constexpr double kOfflineWait = 30;
  static constexpr double kFirstFailureWait = 60;
  static constexpr double kLongestFailureWait = 3600;

  struct Config {
    std::string downloadBase;  // "" : the setting kDownloadBaseKey
    // The folder the model lives in; absent: the user's data folder.
    std::optional<std::string> folder;
    std::string checksum;                        // "": the digest this build was made with
    std::function<bool()> canRun;                // null: platform::canRunLocalModels
    std::function<bool()> isOnline;              // null: a NetworkMonitor of its own
    QuillfernNotificationCenter* hub = nullptr;  // null: the shared hub
    std::shared_ptr<Clock> clock;                // null: the process clock
    std::shared_ptr<CurlSession> session;        // null: the shared session
  };

  // The one instance of the application, made (and its loop started) by the first view that
  // asks for it.
  static LocalModelDownloader& shared();

  // The digest this build expects of the chat model file.
  static std::string_view configuredChecksum();

  // Builds the model list, registers the "missing_model" receiver and starts the loop.
  explicit LocalModelDownloader(Config config);
  LocalModelDownloader();
  // Stops the loop (a download under way is left to finish on its own) and joins it.
  ~LocalModelDownloader();
  LocalModelDownloader(const LocalModelDownloader&) = delete;
  LocalModelDownloader& operator=(const LocalModelDownloader&) = delete;

  // The status line; "" when there is nothing to show.
  std::string statusText() const;
  std::vector<LocalModelInfo> modelList() const;
  std::optional<ModelDownloadStatus> downloadStatus() const;
  // Called on the main thread after each publication of `downloadStatus`.
  void onStatusChange(std::function<void()> listener);

  // How long the loop waits after the next failed pass (for tests and diagnostics).
  double nextFailureWait() const;
  // The passes run so far, and the downloads that reported their end.
  int passes() const;
  int finishedDownloads() const;
  // True while the loop waits for "missing_model" (a post at any other time is not seen).
  bool waitsForMissingModel() const;

 private:
  struct State;
  static void downloadLoop(std::shared_ptr<State> state, std::stop_token stop);
  static std::pair<bool, bool> downloadModel(const std::shared_ptr<State>& state, std::size_t index,
                                             std::stop_token stop);
  static void updateDownloadStatus(const std::shared_ptr<State>& state);
  static void removeStaleModels(const std::shared_ptr<State>& state);
  static bool waitForMissingModelNotification(const std::shared_ptr<State>& state,
                                              std::stop_token stop);

  std::shared_ptr<State> state_;
  std::jthread downloadLoopTask_;
};

}  // namespace quillfern
