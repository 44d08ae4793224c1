#include "search/RealtimeQueryManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "core/CrawlSizeLimit.h"
#include "core/LocalAccount.h"
#include "platform/XdgFolders.h"
#include "runtime/Keychain.h"
#include "runtime/SealedText.h"
#include "runtime/TaskQueue.h"
#include "runtime/UrlHelpers.h"
#include "search/LLModelQuestionModels.h"
#include "search/SearchTask.h"

namespace quillfern {
namespace {

constexpr std::string_view kIndexingStatement =
    "    REPLACE INTO Indexing(id, account, table_id, source, metadata_id, modified, content)\n"
    "    VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr std::int32_t kLocalFileTable = 1;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The path of a file URL ("file:///a%20b.pdf" -> "/a b.pdf"); a plain absolute path is taken
// as it is. Absent for anything else (another scheme, a remote host).
std::optional<std::filesystem::path> filePath(const std::string& url) {
  if (url.starts_with("/")) return std::filesystem::path(url);
  constexpr std::string_view kScheme = "file://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = std::string_view(url).substr(kScheme.size());
  if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
  if (!rest.starts_with("/")) return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("?#"));
  return std::filesystem::path(percentDecode(rest));
}

// The extension as the parser compares it: without the dot, lower-cased.
std::string extensionOf(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return lower(std::move(ext));
}

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

// The whole file, absent on a read error or once it holds more than `maxBytes` (it may have
// grown since its size was read).
std::optional<std::string> readAtMost(int fd, std::uint64_t maxBytes, std::uint64_t expected) {
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min(expected, maxBytes)));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    if (out.size() + static_cast<std::uint64_t>(n) > maxBytes) return std::nullopt;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// A database file, then the files SQLite keeps beside it while it is open and leaves after a
// crash (they can hold what was written last, unsealed keyword text included). True when
// the database file itself was removed.
bool removeDatabase(const std::filesystem::path& file) {
  std::error_code ec;
  const bool removed = std::filesystem::remove(file, ec) && !ec;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    std::filesystem::remove(file.string() + suffix, ec);
  }
  return removed;
}

}  // namespace

RealtimeQueryManager::RealtimeQueryManager(Config config)
    : config_(std::move(config)),
      encryptKey_(config_.encryptKey ? *config_.encryptKey : encryptionKey()),
      parser_(config_.parser ? *config_.parser : DataParser()),
      sqlStore_(config_.sqlStore ? config_.sqlStore : SqlStore::disconnected()) {
  if (!config_.searchConfig.contentKey) config_.searchConfig.contentKey = encryptKey_;
}

RealtimeQueryManager::~RealtimeQueryManager() {
  queue_.waitIdle();
  std::unique_lock lock(runningMutex_);
  runningChanged_.wait(lock, [&] { return running_ == 0; });
}

void RealtimeQueryManager::runTask(std::function<void()> work) { queue_.post(std::move(work)); }

void RealtimeQueryManager::waitIdle() { queue_.waitIdle(); }

std::optional<std::filesystem::path> RealtimeQueryManager::databasePath(const Uuid& id) const {
  auto folder = config_.cacheFolder ? std::optional(*config_.cacheFolder)
                                    : std::optional<std::filesystem::path>();
  if (!folder) {
    auto cache = platform::cacheFolder();
    if (!cache) return std::nullopt;
    folder = *cache;
  }
  return *folder / (id.toString() + ".db");
}

std::optional<std::filesystem::path> RealtimeQueryManager::embeddingsPath(const Uuid& id) const {
  auto db = databasePath(id);
  if (!db) return std::nullopt;
  return db->parent_path() / (id.toString() + "_embeddings.db");
}

void RealtimeQueryManager::submitFiles(std::vector<std::string> fileURLs) {
  submittedFileURLs_.push_back(std::move(fileURLs));
  realTimeRequestState_ = !realTimeRequestState_;
  // A watcher may take the batch at once; later watchers then find the queue empty.
  const auto watchers = requestStateWatchers_;
  for (const auto& watcher : watchers) watcher();
}

void RealtimeQueryManager::watchRequestState(std::function<void()> watcher) {
  if (watcher) requestStateWatchers_.push_back(std::move(watcher));
}

std::vector<std::string> RealtimeQueryManager::popSubmittedFiles() {
  if (submittedFileURLs_.empty()) return {};
  auto batch = std::move(submittedFileURLs_.front());
  submittedFileURLs_.erase(submittedFileURLs_.begin());
  return batch;
}

std::optional<Uuid> RealtimeQueryManager::openConversation() const {
  std::lock_guard lock(storesMutex_);
  return openConversation_;
}

void RealtimeQueryManager::openStores(const Uuid& conversation) {
  std::shared_ptr<SqlStore> store = SqlStore::disconnected();
  if (auto path = databasePath(conversation)) {
    if (auto opened = SqlStore::open(*path)) store = *opened;
  }
  auto embeddings = std::make_shared<EmbeddingsStore>(embeddingsPath(conversation));
  auto indexer = std::make_shared<KeywordIndexer>(store, encryptKey_);
  auto handler = std::make_shared<LLModelHandler>(indexer, config_.sharedModelContext, false,
                                                  embeddings, config_.hub);
  std::lock_guard lock(storesMutex_);
  stores_ = Stores{conversation, store, indexer, handler};
  realtimeEmbeddingsStore_ = embeddings;
  openConversation_ = conversation;
}

void RealtimeQueryManager::processFiles(const Uuid& conversation, std::vector<std::string> fileURLs,
                                        ProgressCallback progress, CompletionCallback completion) {
  {
    // The next question builds a manager over the new content.
    std::lock_guard lock(storesMutex_);
    searchManager_.reset();
  }
  const UserData settings = config_.settings ? *config_.settings : UserData::shared();
  const bool includeImages = settings.getBool(kCanCrawlImagesKey).value_or(false);
  runTask([this, conversation, fileURLs = std::move(fileURLs), progress = std::move(progress),
           completion = std::move(completion), includeImages] {
    indexAttachedFiles(conversation, fileURLs, progress, includeImages, completion);
  });
}

void RealtimeQueryManager::indexAttachedFiles(const Uuid& conversation,
                                              const std::vector<std::string>& fileURLs,
                                              const ProgressCallback& progress, bool includeImages,
                                              const CompletionCallback& completion) {
  std::lock_guard parse(parseLock_);
  openStores(conversation);
  Stores stores;
  {
    std::lock_guard lock(storesMutex_);
    stores = *stores_;
  }
  const UserData settings = config_.settings ? *config_.settings : UserData::shared();
  const std::uint64_t maxBytes = maxFileSizeBytes(settings);
  std::vector<std::string> processed;
  std::vector<std::string> failed;
  for (const auto& url : fileURLs) {
    if (progress) progress(url);
    (indexFile(stores, url, includeImages, maxBytes) ? processed : failed).push_back(url);
  }
  sqlStore_->addRealtimeConversation(conversation);
  if (completion) completion(std::move(processed), std::move(failed));
}

bool RealtimeQueryManager::indexFile(const Stores& stores, const std::string& fileURL,
                                     bool includeImages, std::uint64_t maxBytes) {
  const auto path = filePath(fileURL);
  if (!path) return false;
  const std::string extension = extensionOf(*path);
  if (!parser_.isSupported(extension, includeImages)) return false;
  // Identity, date and size come from the very file that is read. Opened without blocking,
  // so that a named pipe cannot hold the queue; only a regular file is read.
  const int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const FileCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // A file read whole must fit in memory: one beyond the crawl's size limit is refused unread.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > maxBytes) return false;
  const auto bytes = readAtMost(fd, maxBytes, size);
  if (!bytes) return false;
  const auto text = parser_.parse(*bytes, extension);
  if (!text) return false;
  const std::string id = localFileIdentity(static_cast<std::uint64_t>(info.st_dev),
                                           static_cast<std::uint64_t>(info.st_ino));
  const double modified =
      static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;

  IndexableDocument document;
  document.id = id;
  document.account = std::string(kLocalKeywordAccount);
  document.source = 0;
  document.table_id = kLocalFileTable;
  const auto pieces = stores.handler->indexContent(*text, document, false);

  // The row names the file by its path, as every local-file row does: results turn it into
  // the file's address.
  const LocalFileEntry entry{id, path->string(), 0, extension, 2, modified, false};
  if (stores.sqlStore->upsertLocalFile(entry)) {
    for (const auto& [pieceId, piece] : pieces) {
      // A piece that cannot be sealed is not stored at all, never stored in the clear.
      auto sealed = sealText(piece, encryptKey_);
      if (!sealed) continue;
      stores.sqlStore->execute(
          kIndexingStatement,
          {static_cast<std::int64_t>(pieceId), std::string(kLocalAccountId), kLocalFileTable,
           std::int32_t{0}, id, std::int64_t{0}, std::move(*sealed)});
    }
  }
  return true;
}

void RealtimeQueryManager::loadConversationIndex(const Uuid& conversation,
                                                 std::function<void(bool)> completion) {
  runTask([this, conversation, completion = std::move(completion)] {
    std::lock_guard parse(parseLock_);
    openStores(conversation);
    std::shared_ptr<EmbeddingsStore> embeddings;
    {
      std::lock_guard lock(storesMutex_);
      searchManager_.reset();
      embeddings = realtimeEmbeddingsStore_;
    }
    if (completion) completion(embeddings && embeddings->maxId() != 0);
  });
}

void RealtimeQueryManager::reset() {
  runTask([this] {
    std::lock_guard parse(parseLock_);
    std::lock_guard lock(storesMutex_);
    searchManager_.reset();
    stores_.reset();
  });
}

void RealtimeQueryManager::query(const SingleQuery& query,
                                 const std::optional<Conversation>& conversation,
                                 SearchCallbacks callbacks) {
  {
    std::lock_guard lock(storesMutex_);
    if (!stores_) {
      if (callbacks.onResults) callbacks.onResults({});
      return;
    }
  }
  {
    std::lock_guard lock(runningMutex_);
    ++running_;
  }
  launchSearchTask(std::nullopt, [this, query, conversation,
                                  callbacks = std::move(callbacks)](std::stop_token) mutable {
    {
      std::unique_lock parse(parseLock_);
      std::shared_ptr<SearchManager> manager;
      {
        std::lock_guard lock(storesMutex_);
        if (stores_ && !searchManager_) {
          auto models = config_.questionModels ? config_.questionModels(stores_->handler)
                                               : LLModelQuestionModels::over(stores_->handler);
          searchManager_ =
              std::make_shared<SearchManager>(stores_->sqlStore, models, config_.searchConfig);
        }
        manager = stores_ ? searchManager_ : nullptr;
      }
      if (!manager) {
        // Reset while the question waited for the lock.
        parse.unlock();
        if (callbacks.onResults) callbacks.onResults({});
      } else {
        // The answer may be handed over on another thread; this one keeps the lock until it
        // has been, and releases it itself.
        struct Done {
          std::mutex mutex;
          std::condition_variable changed;
          bool done = false;
        };
        auto done = std::make_shared<Done>();
        auto onSummary = std::move(callbacks.onSummary);
        callbacks.onSummary = [onSummary, done](std::optional<SummaryResult> summary,
                                                std::optional<std::vector<SearchResult>> results) {
          if (onSummary) onSummary(std::move(summary), std::move(results));
          std::lock_guard lock(done->mutex);
          done->done = true;
          done->changed.notify_all();
        };
        // A failed search ends the question as its answer would.
        if (callbacks.onFailed) {
          auto onFailed = std::move(callbacks.onFailed);
          callbacks.onFailed = [onFailed, done](std::string message) {
            onFailed(std::move(message));
            std::lock_guard lock(done->mutex);
            done->done = true;
            done->changed.notify_all();
          };
        }
        manager->search(query, conversation, std::move(callbacks));
        std::unique_lock wait(done->mutex);
        done->changed.wait(wait, [&] { return done->done; });
      }
    }
    std::lock_guard lock(runningMutex_);
    --running_;
    runningChanged_.notify_all();
  });
}

void RealtimeQueryManager::purgeConversationStorage(
    const std::optional<std::vector<std::string>>& identifiers) {
  std::vector<std::string> ids = identifiers.value_or(std::vector<std::string>{});
  if (ids.empty()) {
    const auto listed = sqlStore_->queryStrings("SELECT id FROM RealtimeConversationList");
    const auto history = sqlStore_->queryStrings("SELECT id FROM ConversationHistory");
    for (const auto& id : listed) {
      if (std::find(history.begin(), history.end(), id) == history.end()) ids.push_back(id);
    }
  }
  const auto open = openConversation();
  for (const auto& text : ids) {
    // Only a UUID names files; anything else ("../x", "a/b") could reach beyond the folder,
    // so such a row goes without any file.
    const auto id = Uuid::parse(text);
    if (id && open && *open == *id) continue;  // its stores are in use
    if (const auto db = id ? databasePath(*id) : std::nullopt) {
      if (removeDatabase(*db)) removeDatabase(*embeddingsPath(*id));
    }
    sqlStore_->execute("DELETE FROM RealtimeConversationList WHERE id = ?", {text});
  }
}

}  // namespace quillfern
