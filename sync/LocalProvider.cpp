// The local connector's own setup and the folders the user grants (on the main thread), and
// the removal of a folder or the account with their rows. The crawl stands in files of its
// own: LocalProviderPass.cpp (the pass and its crawl times), LocalProviderWalk.cpp,
// LocalProviderFileIdentity.cpp, LocalProviderParse.cpp and LocalProviderWrites.cpp.
#include "sync/LocalProvider.h"

#include <cstdlib>

#include "core/EventPayloads.h"
#include "core/LocalAccount.h"
#include "platform/FolderBookmark.h"
#include "platform/MachineHardware.h"
#include "runtime/Keychain.h"
#include "storage/SearchHelpersLinks.h"
#include "sync/LocalProviderDetail.h"

namespace quillfern {

LocalProvider::LocalProvider(std::shared_ptr<SqlStore> store,
                             std::shared_ptr<LLModelHandler> llmHandler, Options options)
    : ProviderBase(kProviderName, options.environment),
      store_(std::move(store)),
      llmHandler_(std::move(llmHandler)),
      userData_(options.environment.settings ? *options.environment.settings : UserData()),
      registry_(options.registry ? options.registry : &ServiceRegistry::shared()),
      analytics_(options.analytics ? options.analytics : &Analytics::shared()),
      picker_(std::move(options.picker)),
      encryptKey_(options.contentKey ? *options.contentKey : encryptionKey()),
      parser_(options.parseInProcess ? DataParser::inProcess() : DataParser()),
      home_(options.home),
      grants_(userData_),
      parseThreads_(options.parseThreads > 0 ? options.parseThreads
                                             : static_cast<std::size_t>(platform::usableCores())),
      timings_(std::move(options.timings)),
      parse_(std::move(options.parse)) {
  if (home_.empty()) {
    const char* home = std::getenv("HOME");
    home_ = home ? std::filesystem::path(home) : std::filesystem::path("/");
  }
}

LocalProvider::~LocalProvider() = default;

std::string LocalProvider::folderAddress(const std::filesystem::path& folder) {
  std::string address = links::fileUrl(folder.string());
  if (address.empty() || address.back() != '/') address += '/';
  return address;
}

// ---- Granting folders (main thread)

void LocalProvider::addAccount(const Uuid&, const std::vector<std::int64_t>&) {
  if (!picker_) {
    handleLocalPathSelection(std::nullopt);
    return;
  }
  picker_->chooseFolders({kPickerMessage, home_, true},
                         [this](std::optional<std::vector<std::filesystem::path>> chosen) {
                           handleLocalPathSelection(std::move(chosen));
                         });
}

void LocalProvider::handleLocalPathSelection(
    std::optional<std::vector<std::filesystem::path>> chosen) {
  auto report = [&](bool chose) { postEvent<events::LocalPathSelection>(hub(), chose); };
  {
    std::lock_guard lock(dirPathsMutex_);
    dirPaths_.clear();
  }
  if (!chosen) return report(false);
  const auto stored = userData_.getAccessPaths();
  std::vector<std::string> paths;
  std::vector<Bytes> bookmarks;
  for (const auto& folder : *chosen) {
    auto bookmark = platform::FolderBookmark::create(folder);
    // Nothing of a choice is kept when one of its folders cannot be bookmarked.
    if (!bookmark) return report(false);
    if (local_provider::contains(stored, bookmark->path) ||
        local_provider::contains(paths, bookmark->path))
      continue;
    paths.push_back(bookmark->path);
    bookmarks.push_back(bookmark->serialize());
  }
  if (!paths.empty()) grants_.add(paths, bookmarks);
  {
    std::lock_guard lock(dirPathsMutex_);
    dirPaths_ = paths;
  }
  report(true);
}

std::vector<std::string> LocalProvider::dirPaths() const {
  std::lock_guard lock(dirPathsMutex_);
  return dirPaths_;
}

std::optional<std::int64_t> LocalProvider::folderNumberAt(const Service& account,
                                                          std::int64_t position) {
  if (position < 0 || position >= static_cast<std::int64_t>(account.userConfiguredSources.size()))
    return std::nullopt;
  std::string path = account.userConfiguredSources[static_cast<std::size_t>(position)];
  if (auto number = grants_.numberOf(path)) return number;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return grants_.numberOf(path);
}

// ---- Removal (utility queue)

void LocalProvider::removeSource(const Uuid&, std::int64_t sourceID) {
  removeWhilePaused([&] { removeStored(sourceID); });
}

void LocalProvider::removeAccount(const Uuid&) {
  removeWhilePaused([&] { removeStored(-1); });
}

void LocalProvider::removeStored(std::int64_t folder) {
  const std::string account(kLocalAccountId);
  const auto ids = store_->indexIdsForAccount(account, folder);
  if (!ids.empty() && llmHandler_ && !llmHandler_->shutdownInProgress.load()) {
    if (auto vectors = llmHandler_->embeddingsStore()) vectors->remove(ids);
  }
  store_->deleteIndexingEntries(account, folder);
  store_->deleteLocalFiles(folder);
  grants_.remove(folder);
  // A removed folder is no longer a trouble the user should hear of.
  std::lock_guard lock(reportedMutex_);
  const auto before = reportedFolders_.size();
  if (folder < 0) {
    reportedFolders_.clear();
  } else {
    reportedFolders_.erase(folder);
  }
  if (reportedFolders_.size() == before) return;
  postEvent<events::ClearAlerts>(hub(),
                                 AlertClear{AlertType::readFailure, std::string(kLocalAccountId)});
  for (const auto& [number, path] : reportedFolders_)
    alerts().raiseServiceAlert(kLocalAccountId, kUnreadableFolderText + path,
                               AlertType::readFailure, AlertUrgency::low, 0);
}

}  // namespace quillfern
