// The connector of folders on this computer: the "This computer" account (service code 0, one
// fixed account id). The user grants folders through the folder chooser; every due crawl walks
// the granted folders, finds new, changed and vanished files by their device and inode and
// modification times, extracts their text, indexes it for keywords only and stores the sealed
// pieces in the Indexing table.
//
// Rows carry, as their source, the granted folder's stable number (LocalFolderGrants), so that
// removing one folder removes exactly its files whatever order the walk met the folders in.
//
// Threads: `crawl` and everything it calls run on the crawler task; new and changed files are
// read and parsed on a pool of parser threads ahead of the crawler, which writes their rows
// one file at a time in listing order. `addAccount`, the folder choice and `dirPaths` belong
// to the main thread. Removals run on the crawler's utility queue and wait for a running pass
// to let go (ProviderBase).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/CrawlStateEntries.h"
#include "core/Service.h"
#include "core/ServiceRegistry.h"
#include "inference/LLModelHandler.h"
#include "parsers/DataParser.h"
#include "runtime/Analytics.h"
#include "runtime/ContentKey.h"
#include "runtime/TaskQueue.h"
#include "storage/SqlStore.h"
#include "sync/FolderPicker.h"
#include "sync/LocalCrawlTimings.h"
#include "sync/LocalFolderGrants.h"
#include "sync/ProviderBase.h"

namespace quillfern {

class LocalProvider : public ProviderBase {
 public:
  static constexpr const char* kProviderName = "Local";
  static constexpr const char* kPickerMessage =
      "Select a folder to process. Hold Shift for selecting multiple directories";
  static constexpr const char* kRetrievingText = "Retrieving local files";
  static constexpr std::int64_t kRetrievingExpires = 120;
  static constexpr std::int64_t kDefaultMaxFileSizeMB = 50;
  static constexpr std::int32_t kTableCode = 1;  // LocalFile

  // Row statuses.
  static constexpr std::int32_t kIndexed = 2;
  static constexpr std::int32_t kUnreadable = 3;
  static constexpr std::int32_t kIndexing = 7;
  static constexpr std::int32_t kNoText = 8;

  struct Options {
    Environment environment;
    ServiceRegistry* registry = nullptr;   // null: the shared registry
    Analytics* analytics = nullptr;        // null: the shared analytics
    std::shared_ptr<FolderPicker> picker;  // null: folders cannot be chosen
    std::optional<ContentKey> contentKey;  // absent: asked of the keychain once
    // Files read and parsed at once ahead of the crawler; 0: one per processor.
    std::size_t parseThreads = 0;
    // Parses on the pool threads themselves rather than in parser processes (tests of the
    // walk that need no parser isolation).
    bool parseInProcess = false;
    std::filesystem::path home;  // where the chooser opens; empty: $HOME
    // Where the crawl's time goes (the benchmark); null: not measured.
    std::shared_ptr<LocalCrawlTimings> timings;
  };

  LocalProvider(std::shared_ptr<SqlStore> store, std::shared_ptr<LLModelHandler> llmHandler,
                Options options);
  ~LocalProvider() override;

  // The account id and the source arguments are ignored: there is one local account, and the
  // folders come from the chooser.
  void addAccount(const Uuid& accountID, const std::vector<std::int64_t>& sources) override;
  // `sourceID` is the folder's stable number (folderNumberAt turns a position into it).
  void removeSource(const Uuid& accountID, std::int64_t sourceID) override;
  void removeAccount(const Uuid& accountID) override;
  void useContentKey(const ContentKey& key) override { encryptKey_ = key; }

  // What the chooser gave: cancelled (nothing) or the chosen folders. Stores the new grants
  // and posts "local_path_selection". Main thread.
  void handleLocalPathSelection(std::optional<std::vector<std::filesystem::path>> chosen);

  // The folders newly granted by the latest choice (canonical paths).
  std::vector<std::string> dirPaths() const;

  // The stable number of the folder at `position` of the account's folder list; absent when
  // there is no such position or that folder is no longer granted.
  std::optional<std::int64_t> folderNumberAt(const Service& account, std::int64_t position);

  // The identity of a file: "<device>:<inode>".
  static std::string fileIdentity(dev_t device, ino_t inode);
  // The address under which a folder that could not be listed is remembered.
  static std::string folderAddress(const std::filesystem::path& folder);

 protected:
  void crawlPass() override;

 private:
  struct PendingFile;
  struct ParsedFile;

  void removeStored(std::int64_t folder);
  void walkGrantedFolders(const std::set<std::string>& allowed, std::vector<PendingFile>& pending);
  void listFiles(const std::filesystem::path& folder, std::int64_t number,
                 std::vector<PendingFile>& pending);
  void processPending(std::vector<PendingFile>& pending);
  ParsedFile readAndParse(const PendingFile& file) const;
  ParsedFile readAndParseUntimed(const PendingFile& file) const;
  void storeFile(LocalFileEntry entry, const std::string& text);
  void purgeLocalFile(const std::string& id);
  void removeMarkedFiles();
  void removeDeletedFiles();
  bool walkShouldStop() const;
  std::set<std::string> configuredLocalPaths() const;
  std::uint64_t maxFileBytes() const;
  void logError(std::string_view message) const;

  std::shared_ptr<SqlStore> store_;
  std::shared_ptr<LLModelHandler> llmHandler_;
  UserData userData_;
  ServiceRegistry* registry_;
  Analytics* analytics_;
  std::shared_ptr<FolderPicker> picker_;
  ContentKey encryptKey_;
  DataParser parser_;
  std::filesystem::path home_;
  LocalFolderGrants grants_;
  std::unique_ptr<TaskPool> parsePool_;
  std::size_t parseThreads_;
  std::shared_ptr<LocalCrawlTimings> timings_;

  mutable std::mutex dirPathsMutex_;
  std::vector<std::string> dirPaths_;

  // Crawler task only.
  std::unordered_set<std::string> fileIDs_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> visitedFolders_;
  bool initialCrawlPending_ = false;
  bool walkStopped_ = false;
  bool canCrawlImages_ = false;
  std::uint64_t maxBytes_ = 0;
};

}  // namespace quillfern
