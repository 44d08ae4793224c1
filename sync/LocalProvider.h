// The connector of folders on this computer: the "This computer" account (service code 0, one
// fixed account id). The user grants folders through the folder chooser; every crawler cycle
// walks the granted folders (an unchanged file costs one row lookup), finds new, changed and
// vanished files by their device and inode, modification time to the nanosecond and size,
// extracts their text, indexes it for keywords only and stores the sealed pieces in the
// Indexing table.
//
// Rows carry, as their source, the granted folder's stable number (LocalFolderGrants), so that
// removing one folder removes exactly its files whatever order the walk met the folders in.
//
// What a granted folder's state means for its rows at the end of a pass: listed to the end
// (even empty), its files that were not met are gone; no longer there on a volume that is, its
// rows go and the user hears of it once; unreadable, or on a volume that is not mounted, its
// rows stay and it is tried again at the next pass. Links are followed only to targets inside
// a granted folder, and no folder is listed twice in one pass.
//
// Threads: `crawl` and everything it calls run on the crawler task; new and changed files are
// read, parsed, cut into pieces, their keywords extracted and their pieces sealed on a pool of
// parser threads, each taking its next file itself (LocalParseQueue: the costliest first) and
// finishing in whatever order the parses end. The crawler task writes the rows of every file
// finished meanwhile in one transaction, each file's rows all or none, so the parser threads
// never queue for the store.
// `addAccount`, the folder choice and `dirPaths` belong to the main thread. Removals run on
// the crawler's utility queue and wait for a running pass to let go (ProviderBase).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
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
  // Followed by the folder's path: a granted folder that is gone or cannot be listed.
  static constexpr const char* kUnreadableFolderText = "Local folder cannot be read: ";
  static constexpr std::int64_t kRetrievingExpires = 120;
  static constexpr std::int64_t kDefaultMaxFileSizeMB = 50;
  static constexpr std::int32_t kTableCode = 1;  // LocalFile

  struct Options {
    Environment environment;
    ServiceRegistry* registry = nullptr;   // null: the shared registry
    Analytics* analytics = nullptr;        // null: the shared analytics
    std::shared_ptr<FolderPicker> picker;  // null: folders cannot be chosen
    std::optional<ContentKey> contentKey;  // absent: asked of the keychain once
    // Files read and parsed at once ahead of the crawler; 0: one per core this process may
    // run on.
    std::size_t parseThreads = 0;
    // Parses on the pool threads themselves rather than in parser processes (tests of the
    // walk that need no parser isolation).
    bool parseInProcess = false;
    std::filesystem::path home;  // where the chooser opens; empty: $HOME
    // Where the crawl's time goes (the benchmark); null: not measured.
    std::shared_ptr<LocalCrawlTimings> timings;
    // How a file's bytes become text, on a parser thread; null: the DataParser above. Tests
    // put a parser of known speed here.
    std::function<std::expected<std::string, ParseError>(std::string_view bytes,
                                                         std::string_view extension)>
        parse;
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
  struct FileRows;
  // What became of a granted folder in this pass.
  enum class FolderState {
    listed,       // listed to its end: its files that were not met are gone
    gone,         // no longer there (or no longer granted): its rows go
    unavailable,  // unreadable, unmounted or cut short: its rows stay
  };

  void removeStored(std::int64_t folder);
  void walkGrantedFolders(const std::set<std::string>& allowed, std::vector<PendingFile>& pending);
  // Whether the folder was listed to its end (a failing subfolder counts as listed: it is
  // remembered and left out).
  bool listFiles(const std::filesystem::path& folder, std::int64_t number, bool isGrant,
                 std::vector<PendingFile>& pending);
  // Whether a link's target lies inside a folder walked in this pass.
  bool insideGrants(const std::filesystem::path& target) const;
  void considerFile(const std::filesystem::path& path, const struct ::stat& st, std::int64_t number,
                    std::vector<PendingFile>& pending);
  void processPending(std::vector<PendingFile>& pending);
  // On a parser thread, for its own file: everything its rows need short of the store.
  FileRows prepareRows(const PendingFile& file, const ParsedFile& parsed);
  ParsedFile readAndParse(const PendingFile& file) const;
  ParsedFile readAndParseUntimed(const PendingFile& file) const;
  // How costly a file's parse is likely to be, for the order files are taken in.
  int parseCost(const PendingFile& file) const;
  // One group of finished files (places in `pending` and `rows`), on the crawler task; what it
  // cannot write stays pending.
  void writeFinished(const std::vector<PendingFile>& pending, const std::vector<FileRows>& rows,
                     const std::vector<std::size_t>& finished);
  // One file's rows inside a group: false when any could not be written.
  bool writeRows(const PendingFile& file, const FileRows& rows);
  void purgeLocalFile(const std::string& id);
  // The ids of a file's pieces in the Indexing table.
  std::vector<std::uint64_t> storedPieces(const std::string& id) const;
  // The vectors of those pieces; the store's rows stay.
  void removeVectors(const std::vector<std::uint64_t>& pieces);
  // A file's Indexing (those pieces), keyword and crawl-state rows; false when any delete
  // failed.
  bool deleteStoredRows(const std::string& id, const std::vector<std::uint64_t>& pieces);
  void removeMarkedFiles();
  void removeDeletedFiles();
  // Tells the user of the granted folders that are gone or cannot be read: once for each
  // until it is readable again or removed.
  void reportFolderProblems();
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
  std::function<std::expected<std::string, ParseError>(std::string_view, std::string_view)> parse_;

  mutable std::mutex dirPathsMutex_;
  std::vector<std::string> dirPaths_;

  // The folders the user is told about (number to path); the crawler task and removals.
  std::mutex reportedMutex_;
  std::map<std::int64_t, std::string> reportedFolders_;

  // Crawler task only.
  std::unordered_set<std::string> fileIDs_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> visitedFolders_;
  std::map<std::int64_t, FolderState> folderStates_;    // by folder number, this pass
  std::map<std::int64_t, std::string> problemFolders_;  // gone or unavailable: their paths
  std::vector<std::string> grantRoots_;                 // canonical paths walked this pass
  bool initialCrawlPending_ = false;
  std::atomic<bool> walkStopped_{false};  // the parser threads stop it too
  bool canCrawlImages_ = false;
  std::uint64_t maxBytes_ = 0;
};

}  // namespace quillfern
