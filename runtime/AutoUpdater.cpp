/*
 * Looks for a newer release in the configured feed and downloads its archive, which is handed on
 * only after its Ed25519 signature verifies. Scheduled checks run on their own thread and user
 * checks on the manualChecks_ queue; both go through check(), which checkMutex_ lets run one at a
 * time. A find sets a flag in the settings through the delegate, and only a user-initiated check
 * goes on to show it. fetchUpdate() is a separate later step that takes the item found.
 */
#include "runtime/AutoUpdater.h"

#include <future>
#include <system_error>

#include "platform/Base64.h"
#include "platform/Ed25519Signature.h"
#include "platform/XdgFolders.h"
#include "runtime/BundleInfo.h"

namespace quillfern {

// The flag stays set until the user's attention to the update is reported below, so a find by a
// scheduled check is still recorded although nothing is shown.
void AutoUpdater::SparkleDelegateHandler::didFindValidUpdate(const AppcastItem&) {
  settings_.setBool(kFlagKey, true);
}

// False for every scheduled find: check() then skips showUpdate, and the flag is the only trace.
bool AutoUpdater::SparkleDelegateHandler::standardUserDriverShouldHandleShowingScheduledUpdate(
    const AppcastItem&, bool) const {
  return false;
}

void AutoUpdater::SparkleDelegateHandler::standardUserDriverWillHandleShowingUpdate(
    bool, const AppcastItem&) const {}

void AutoUpdater::SparkleDelegateHandler::standardUserDriverDidReceiveUserAttentionForUpdate(
    const AppcastItem&) {
  settings_.setBool(kFlagKey, false);
}

AutoUpdater::AutoUpdater() : AutoUpdater(Config{}) {}

AutoUpdater::AutoUpdater(Config config) : config_(std::move(config)), delegate_(config_.settings) {
  active_ = false;
  clock_ = config_.clock ? config_.clock : currentClock();
  if (!config_.session) config_.session = CurlSession::shared();
  if (config_.downloadFolder.empty()) {
    auto cache = platform::cacheFolder();
    std::error_code ec;
    config_.downloadFolder =
        (cache ? *cache : std::filesystem::temp_directory_path(ec)) / "updates";
  }
  automaticallyChecks_ = true;
  automaticallyDownloads_ = false;
  active_ = true;
  if (config_.startScheduler) {
    scheduler_ = std::jthread([this](std::stop_token stop) { runScheduler(stop); });
  }
}

// Only asks the scheduler to stop; the join happens when the jthread member is destroyed.
AutoUpdater::~AutoUpdater() { scheduler_.request_stop(); }

void AutoUpdater::runScheduler(std::stop_token stop) {
  while (!stop.stop_requested()) {
    // With no check recorded, last is 0 and the first check is due at once. With last = 5000 and
    // an interval of 3600, the next is due at 8600, even if the program restarted in between.
    const double last = config_.settings.getDouble(kLastCheckKey).value_or(0.0);
    const double due = last + config_.checkInterval;
    if (clock_->now() < due && !clock_->waitUntil(due, stop)) return;
    if (stop.stop_requested()) return;
    // The time is stored before the check and whatever its outcome, so a feed that fails is not
    // asked again in a tight loop.
    config_.settings.setDouble(kLastCheckKey, clock_->now());
    // A failed check is tried again at the next period; the updater reports nothing itself.
    (void)check(CheckKind::scheduled);
  }
}

void AutoUpdater::checkForUpdates(UserCheckCallback finished) {
  if (!active_) return;
  {
    // Called from a view: never wait here for a check under way; that one answers for both.
    std::lock_guard lock(manualMutex_);
    // The callback is queued before the pending test, so a second request made during a check
    // still gets that check's result without starting another.
    if (finished) manualWaiting_.push_back(std::move(finished));
    if (manualCheckPending_) return;
    manualCheckPending_ = true;
  }
  manualChecks_.post([this] {
    auto found = check(CheckKind::userInitiated);
    UserCheckResult result;
    if (!found) {
      result.outcome = UserCheckResult::Outcome::failed;
      result.reason = found.error();
      // Lets the caller tell a missing feed address or key from a failure of the feed itself.
      result.notSetUp = !isSetUp();
    } else if (*found) {
      result.outcome = UserCheckResult::Outcome::updateFound;
      result.update = **found;
    }
    std::vector<UserCheckCallback> waiting;
    {
      std::lock_guard lock(manualMutex_);
      // Taking the callbacks and clearing the flag under one lock leaves no gap: a request is
      // either answered by this result or starts a new check.
      waiting.swap(manualWaiting_);
      manualCheckPending_ = false;
    }
    // Called with manualMutex_ released, so a callback may itself call checkForUpdates.
    for (const auto& callback : waiting) callback(result);
  });
}

std::expected<std::string, std::string> AutoUpdater::fetchFeed(const std::string& url) {
  std::promise<HttpResult> done;
  auto reply = done.get_future();
  HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::seconds(60);
  auto task = config_.session->dataTask(std::move(request),
                                        [&done](HttpResult r) { done.set_value(std::move(r)); });
  task->resume();
  HttpResult result = reply.get();
  if (result.error) return std::unexpected(*result.error);
  if (!result.response || result.response->statusCode != 200 || !result.body) {
    return std::unexpected("the feed answered with status " +
                           std::to_string(result.response ? result.response->statusCode : 0));
  }
  return std::move(*result.body);
}

std::expected<std::filesystem::path, std::string> AutoUpdater::fetchArchive(
    const AppcastItem& item) {
  std::error_code ec;
  std::filesystem::create_directories(config_.downloadFolder, ec);
  std::promise<std::expected<std::filesystem::path, std::string>> done;
  auto reply = done.get_future();
  HttpRequest request;
  request.url = item.url;
  CurlSession::DownloadHandlers handlers;
  handlers.finished = [&done](std::filesystem::path file, HttpResponse response) {
    if (response.statusCode != 200) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
      done.set_value(std::unexpected("the archive answered with status " +
                                     std::to_string(response.statusCode)));
      // A promise accepts one result, and a second set_value would throw, so the refused case must
      // leave here. Its file has already been removed, as the caller receives no path to clean up.
      return;
    }
    done.set_value(std::move(file));
  };
  handlers.failed = [&done](std::string reason) { done.set_value(std::unexpected(reason)); };
  auto task = config_.session->downloadTask(std::move(request), config_.downloadFolder, handlers);
  task->resume();
  return reply.get();
}

namespace {

std::expected<platform::Bytes, std::string> publicKeyOf(const UserData& settings) {
  auto key = platform::base64Decode(settings.getString(AutoUpdater::kPublicKeyKey).value_or(""));
  // An Ed25519 public key is 32 bytes, so a value that decodes to another length counts as no key
  // at all.
  if (!key || key->size() != 32)
    return std::unexpected("no valid update signing key is configured");
  return std::move(*key);
}

std::optional<platform::Bytes> signatureOf(const AppcastItem& item) {
  auto signature = platform::base64Decode(item.edSignature);
  if (!signature || signature->size() != 64) return std::nullopt;
  return std::move(*signature);
}

}  // namespace

// Tests the same two conditions that check() requires before it touches the network; keep them in
// step.
bool AutoUpdater::isSetUp() const {
  const auto feedURL = config_.settings.getString(kFeedURLKey);
  return feedURL && !feedURL->empty() && publicKeyOf(config_.settings).has_value();
}

// There are three outcomes: an error when the check could not be made, an empty optional when
// there is no valid newer release, and otherwise the item. The lock is held across the download of
// the feed, so a second check waits for the first.
std::expected<std::optional<AppcastItem>, std::string> AutoUpdater::check(CheckKind kind) {
  std::lock_guard lock(checkMutex_);
  const auto feedURL = config_.settings.getString(kFeedURLKey);
  if (!feedURL || feedURL->empty()) return std::unexpected("no update feed is configured");
  // Without a key no update could ever be installed: none is announced.
  if (auto key = publicKeyOf(config_.settings); !key) return std::unexpected(key.error());

  auto feed = fetchFeed(*feedURL);
  if (!feed) return std::unexpected(feed.error());
  auto items = parseAppcast(*feed);
  if (!items) return std::unexpected(items.error());
  // With no version of its own to read, the program counts as "0", so a release numbered "1" is
  // newer.
  const auto current = bundleInfoValue("CFBundleVersion").value_or("0");
  auto newest = newestItemAbove(*items, current);
  // An item without a signature could never be proven, so it is no valid update.
  if (!newest || !signatureOf(*newest)) return std::optional<AppcastItem>{};

  delegate_.didFindValidUpdate(*newest);
  const bool show = kind == CheckKind::userInitiated ||
                    delegate_.standardUserDriverShouldHandleShowingScheduledUpdate(*newest, false);
  delegate_.standardUserDriverWillHandleShowingUpdate(show, *newest);
  // Runs with checkMutex_ still held, so a handler must not wait for another check to finish.
  if (show && config_.showUpdate) config_.showUpdate(*newest);
  return newest;
}

std::expected<std::filesystem::path, std::string> AutoUpdater::fetchUpdate(
    const AppcastItem& item) {
  // Key and signature are tested before the download, so nothing is fetched that could not be
  // verified afterwards.
  const auto publicKey = publicKeyOf(config_.settings);
  if (!publicKey) return std::unexpected(publicKey.error());
  const auto signature = signatureOf(item);
  if (!signature) return std::unexpected("the update carries no valid signature");
  auto archive = fetchArchive(item);
  if (!archive) return std::unexpected(archive.error());
  // An error means the check could not be carried out, false that the signature does not match;
  // both remove the file, and only the reason differs.
  const auto verdict = platform::verifyEd25519File(*archive, *publicKey, *signature);
  if (!verdict || !*verdict) {
    // An archive that does not check is never handed on and never kept.
    std::error_code ec;
    std::filesystem::remove(*archive, ec);
    if (!verdict) return std::unexpected(verdict.error());
    return std::unexpected("the archive's signature does not check");
  }
  // Keep the proven archive under a stable name for the install step.
  const auto kept = config_.downloadFolder / ("update-" + item.version + ".archive");
  std::error_code ec;
  std::filesystem::rename(*archive, kept, ec);
  // A failed rename is not an error: the verified archive is still at its download path, and that
  // path is returned.
  return ec ? *archive : kept;
}

}  // namespace quillfern
