// The application's updater: our own layer over an appcast feed (address in the setting
// "updateFeedURL"). It checks on its own schedule (automatic checks on) and never downloads by
// itself (automatic downloads off). A newer feed item that carries an Ed25519 signature is a
// valid update: the delegate raises "flagAppUpdateAvailable" and the assistant window shows
// its own hint instead of an updater window. Its archive is fetched only to install it, and is
// handed on only once its signature checks under the public key in the setting
// "updatePublicKey" (Base64 of 32 bytes). Nothing downloaded is ever run here.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Appcast.h"
#include "runtime/Clock.h"
#include "runtime/CurlSession.h"
#include "runtime/TaskQueue.h"
#include "runtime/UserData.h"

namespace quillfern {

class AutoUpdater {
 public:
  static constexpr std::string_view kFlagKey = "flagAppUpdateAvailable";
  static constexpr std::string_view kFeedURLKey = "updateFeedURL";
  static constexpr std::string_view kPublicKeyKey = "updatePublicKey";
  static constexpr std::string_view kLastCheckKey = "updateLastCheckTime";

  // The answers to the updater's questions and its reports.
  class SparkleDelegateHandler {
   public:
    explicit SparkleDelegateHandler(UserData settings) : settings_(std::move(settings)) {}

    bool supportsGentleScheduledUpdateReminders() const { return gentleReminders_; }
    void setSupportsGentleScheduledUpdateReminders(bool value) { gentleReminders_ = value; }
    // A valid (signed) update was found: the hint goes up.
    void didFindValidUpdate(const AppcastItem& item);
    // No: scheduled updates are announced through the flag, never by an updater window.
    bool standardUserDriverShouldHandleShowingScheduledUpdate(const AppcastItem& item,
                                                              bool immediateFocus) const;
    void standardUserDriverWillHandleShowingUpdate(bool handleShowingUpdate,
                                                   const AppcastItem& item) const;
    // The user has dealt with the update: the hint goes down.
    void standardUserDriverDidReceiveUserAttentionForUpdate(const AppcastItem& item);

   private:
    UserData settings_;
    std::atomic<bool> gentleReminders_{true};
  };

  struct Config {
    UserData settings;
    std::shared_ptr<CurlSession> session;  // null: the shared session
    std::shared_ptr<Clock> clock;          // null: the process clock
    std::filesystem::path downloadFolder;  // empty: <cache>/updates
    double checkInterval = 86400.0;        // seconds between scheduled checks
    bool startScheduler = true;
    // Shows a found update after a check the user asked for (the updater's own window, which
    // fetches the archive through `fetchUpdate` when the user installs).
    std::function<void(const AppcastItem& item)> showUpdate;
  };

  enum class CheckKind { scheduled, userInitiated };

  // How a check the user asked for ended: with an update (also handed to `showUpdate`), with
  // nothing newer, or with the reason no check could be made.
  struct UserCheckResult {
    enum class Outcome { updateFound, upToDate, failed };
    Outcome outcome = Outcome::upToDate;
    std::optional<AppcastItem> update;  // with updateFound
    std::string reason;                 // with failed
    // With failed: this build names no update feed or signing key, so no check can be made.
    bool notSetUp = false;
  };
  using UserCheckCallback = std::function<void(const UserCheckResult& result)>;

  // With the standard settings; the scheduler starts at once.
  AutoUpdater();
  explicit AutoUpdater(Config config);
  ~AutoUpdater();
  AutoUpdater(const AutoUpdater&) = delete;
  AutoUpdater& operator=(const AutoUpdater&) = delete;

  bool isSparkleActive() const { return active_.load(); }
  // Whether the settings name an update feed and a valid signing key.
  bool isSetUp() const;
  bool automaticallyChecksForUpdates() const { return automaticallyChecks_; }
  bool automaticallyDownloadsUpdates() const { return automaticallyDownloads_; }
  SparkleDelegateHandler& delegateHandler() { return delegate_; }

  // The manual check of the about window and the update hint. Returns at once: the check runs
  // in the background, and a call while one is still under way adds none; `finished` then
  // hears the result of the one under way. `finished` runs on the updater's thread, once per
  // call. Does nothing (and calls nothing) before the updater is active.
  void checkForUpdates(UserCheckCallback finished = {});

  // One check of the feed, blocking: the newest update above our build that carries a
  // signature, nothing when there is none, or the reason the check could not be made.
  // Downloads nothing.
  std::expected<std::optional<AppcastItem>, std::string> check(CheckKind kind);

  // Fetches the update's archive to install it, blocking, and proves it by its signature: the
  // archive kept under a stable name in the download folder, or why there is none (an archive
  // whose signature does not check is removed).
  std::expected<std::filesystem::path, std::string> fetchUpdate(const AppcastItem& item);

 private:
  void runScheduler(std::stop_token stop);
  std::expected<std::string, std::string> fetchFeed(const std::string& url);
  std::expected<std::filesystem::path, std::string> fetchArchive(const AppcastItem& item);

  Config config_;
  std::shared_ptr<Clock> clock_;
  SparkleDelegateHandler delegate_;
  std::atomic<bool> active_{false};
  bool automaticallyChecks_ = false;
  bool automaticallyDownloads_ = false;
  std::mutex checkMutex_;  // one check at a time
  std::jthread scheduler_;
  std::mutex manualMutex_;  // guards the two below
  bool manualCheckPending_ = false;
  std::vector<UserCheckCallback> manualWaiting_;
  TaskQueue manualChecks_{"AutoUpdater.manual"};  // last: it finishes its check first
};

}  // namespace quillfern
