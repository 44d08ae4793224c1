#include "sync/LocalProvider.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <thread>

#include "core/EventPayloads.h"
#include "core/LocalAccount.h"
#include "platform/FolderBookmark.h"
#include "runtime/Keychain.h"
#include "runtime/SealedText.h"
#include "runtime/TextCleanup.h"
#include "storage/SearchHelpersLinks.h"

namespace quillfern {

namespace {

// At most this much file content waits in memory between the parser threads and the crawler;
// one file is always let through, however large.
constexpr std::uint64_t kInFlightBytes = 256ull * 1024 * 1024;

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Adds the time of its life to a counter, when there is one.
class Span {
 public:
  explicit Span(std::atomic<std::int64_t>* counter)
      : counter_(counter), start_(std::chrono::steady_clock::now()) {}
  ~Span() {
    if (counter_) *counter_ += elapsed();
  }
  std::int64_t elapsed() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                start_)
        .count();
  }

 private:
  std::atomic<std::int64_t>* counter_;
  std::chrono::steady_clock::time_point start_;
};

double modificationTime(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

}  // namespace

struct LocalProvider::PendingFile {
  LocalFileEntry entry;
  bool purgeFirst = false;  // a row of an earlier version exists
  std::uint64_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

struct LocalProvider::ParsedFile {
  bool ok = false;
  std::string text;   // cleaned text when ok
  std::string error;  // what went wrong otherwise
  bool workerMissing = false;  // no parser program: the file is not at fault
};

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
      parseThreads_(options.parseThreads > 0
                        ? options.parseThreads
                        : std::max<std::size_t>(1, std::thread::hardware_concurrency())),
      timings_(std::move(options.timings)) {
  if (home_.empty()) {
    const char* home = std::getenv("HOME");
    home_ = home ? std::filesystem::path(home) : std::filesystem::path("/");
  }
}

LocalProvider::~LocalProvider() = default;

std::string LocalProvider::fileIdentity(dev_t device, ino_t inode) {
  return localFileIdentity(static_cast<std::uint64_t>(device), static_cast<std::uint64_t>(inode));
}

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
    if (contains(stored, bookmark->path) || contains(paths, bookmark->path)) continue;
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
}

// ---- The crawl (crawler task)

bool LocalProvider::walkShouldStop() const {
  // The application's stop flag too: a long first crawl must not hold up quitting.
  return shouldStop() || newAccountArrived() ||
         (llmHandler_ && llmHandler_->shutdownInProgress.load());
}

std::set<std::string> LocalProvider::configuredLocalPaths() const {
  std::set<std::string> allowed;
  for (const auto& service : registry_->loadServices()) {
    if (service.serviceCode != 0) continue;
    for (const auto& path : service.userConfiguredSources) {
      allowed.insert(path);
      allowed.insert(path + "/");
    }
  }
  return allowed;
}

std::uint64_t LocalProvider::maxFileBytes() const {
  auto megabytes = userData_.getInt("maxFileSize").value_or(0);
  if (megabytes <= 0) megabytes = kDefaultMaxFileSizeMB;
  return static_cast<std::uint64_t>(megabytes) * 1024 * 1024;
}

void LocalProvider::logError(std::string_view message) const {
  analytics_->logDebugMessage(LogLevel::error, message);
}

void LocalProvider::crawlPass() {
  const auto account = registry_->localService();
  if (!account) return;
  const std::string idText = account->idText();
  if (!syncCrawler().isCrawlDue(SyncCrawler::kDoc.name, idText)) return;
  registry_->recordServiceCrawlTime(idText, true, static_cast<std::int32_t>(clock().nowSeconds()),
                                    true);
  beginAccountPass();
  initialCrawlPending_ = registry_->isInitialCrawlPending(idText);
  alerts().raiseServiceAlert(kLocalAccountId, kRetrievingText, AlertType::wip,
                             AlertUrgency::informational, kRetrievingExpires);

  fileIDs_.clear();
  visitedFolders_.clear();
  walkStopped_ = false;
  canCrawlImages_ = userData_.getBool("canCrawlImages").value_or(false);
  maxBytes_ = maxFileBytes();
  removeMarkedFiles();
  syncCrawler().doc[idText] = clock().now();

  const auto allowed = configuredLocalPaths();
  std::vector<PendingFile> pending;
  {
    Span walk(timings_ ? &timings_->walk : nullptr);
    walkGrantedFolders(allowed, pending);
  }
  processPending(pending);
  removeDeletedFiles();

  registry_->recordServiceCrawlTime(idText, false, static_cast<std::int32_t>(clock().nowSeconds()),
                                    true);
  if (initialCrawlPending_) registry_->setInitialCrawlFinished(idText, true, false);
  postEvent<events::ClearAlerts>(hub(), AlertClear{AlertType::wip, std::string(kLocalAccountId)});
}

void LocalProvider::walkGrantedFolders(const std::set<std::string>& allowed,
                                       std::vector<PendingFile>& pending) {
  for (const auto& folder : grants_.folders()) {
    if (walkShouldStop()) {
      walkStopped_ = true;
      break;
    }
    auto bookmark = platform::FolderBookmark::parse(folder.bookmark);
    if (!bookmark) continue;
    auto resolved = bookmark->resolve();
    if (!resolved) continue;
    if (!allowed.contains(resolved->string())) continue;
    if (::access(resolved->c_str(), R_OK | X_OK) != 0) continue;
    listFiles(*resolved, folder.number, pending);
  }
}

void LocalProvider::listFiles(const std::filesystem::path& folder, std::int64_t number,
                              std::vector<PendingFile>& pending) {
  const std::string address = folderAddress(folder);
  if (store_->isLocalSkipDirectory(address)) return;

  struct stat folderStat {};
  if (::stat(folder.c_str(), &folderStat) != 0) return;
  // Links may lead back up the tree: each folder is listed once per pass.
  if (!visitedFolders_.emplace(folderStat.st_dev, folderStat.st_ino).second) return;

  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    const std::string description = std::strerror(errno);
    store_->addLocalSkipDirectory(address);
    if (description.find("Photos Library") == std::string::npos)
      logError("Error listing local files " + description);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name.empty() || name.front() == '.') continue;  // hidden, and "." and ".."
    names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());

  for (const auto& name : names) {
    if (walkShouldStop()) {
      walkStopped_ = true;
      return;
    }
    const auto path = folder / name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;  // vanished, or a dangling link
    if (S_ISDIR(st.st_mode)) {
      listFiles(path, number, pending);
      if (walkStopped_) return;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    extension = lowercase(extension);
    const bool eligible = (canCrawlImages_ && contains(parser_.supportedImages, extension)) ||
                          contains(parser_.supportedFiles, extension);
    if (!eligible) continue;
    // Files are read whole: one beyond the size limit is left out (and its rows of an earlier,
    // smaller version go with the deleted files).
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes_) continue;

    const std::string id = fileIdentity(st.st_dev, st.st_ino);
    if (!fileIDs_.insert(id).second) continue;  // met already, through another link
    double modified = modificationTime(st);
    const double now = clock().now();
    if (modified > now) modified = now;

    PendingFile file{{id, path.string(), number, extension, kIndexing, modified, false},
                     false,
                     static_cast<std::uint64_t>(st.st_size),
                     st.st_dev,
                     st.st_ino};
    const auto row = store_->getLocalFile(id);
    if (!row) {
      pending.push_back(std::move(file));
    } else if (std::trunc(row->modified) != std::trunc(modified) || row->recrawl) {
      file.purgeFirst = true;
      pending.push_back(std::move(file));
    }
  }
}

LocalProvider::ParsedFile LocalProvider::readAndParse(const PendingFile& file) const {
  const Span span(nullptr);
  ParsedFile parsed = readAndParseUntimed(file);
  if (timings_) timings_->addParsed(file.entry.name, span.elapsed());
  return parsed;
}

LocalProvider::ParsedFile LocalProvider::readAndParseUntimed(const PendingFile& file) const {
  ParsedFile parsed;
  const int fd = ::open(file.entry.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    parsed.error = std::strerror(errno);
    return parsed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != file.device ||
      st.st_ino != file.inode) {
    ::close(fd);
    parsed.error = "The file changed while it was being read";
    return parsed;
  }
  // Read at most one byte past the limit, so a file that grew since the listing is refused
  // rather than read whole.
  std::string bytes;
  bytes.reserve(std::min<std::uint64_t>(file.size, maxBytes_) + 1);
  char buffer[1 << 16];
  while (bytes.size() <= maxBytes_) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      parsed.error = std::strerror(errno);
      ::close(fd);
      return parsed;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (bytes.size() > maxBytes_) {
    parsed.error = "The file is larger than the size limit";
    return parsed;
  }
  auto text = parser_.parse(bytes, file.entry.mimeType);
  if (!text) {
    parsed.error = text.error().description();
    parsed.workerMissing = text.error().code == ParseErrorCode::workerMissing;
    return parsed;
  }
  parsed.ok = true;
  parsed.text = cleanText(*text);
  return parsed;
}

void LocalProvider::processPending(std::vector<PendingFile>& pending) {
  // Files are read and parsed ahead on the pool; their rows are written here, one at a time
  // and in listing order.
  if (pending.empty()) return;
  // Made at the first file to parse: a process whose folders never change keeps no parser
  // threads (nor their parser processes).
  if (!parsePool_) parsePool_ = std::make_unique<TaskPool>(parseThreads_);
  std::deque<std::pair<std::size_t, std::future<ParsedFile>>> inFlight;
  std::size_t next = 0;
  std::uint64_t inFlightBytes = 0;
  const std::size_t window = parseThreads_ * 2;
  auto submit = [&] {
    while (next < pending.size() && inFlight.size() < window &&
           (inFlight.empty() || inFlightBytes + pending[next].size <= kInFlightBytes)) {
      auto promise = std::make_shared<std::promise<ParsedFile>>();
      inFlight.emplace_back(next, promise->get_future());
      inFlightBytes += pending[next].size;
      const PendingFile* file = &pending[next];
      parsePool_->post(TaskPriority::utility,
                       [this, promise, file] { promise->set_value(readAndParse(*file)); });
      ++next;
    }
  };
  submit();
  while (!inFlight.empty()) {
    auto [index, future] = std::move(inFlight.front());
    inFlight.pop_front();
    ParsedFile parsed;
    {
      Span wait(timings_ ? &timings_->waitForParse : nullptr);
      parsed = future.get();
    }
    inFlightBytes -= pending[index].size;
    if (walkStopped_ || walkShouldStop()) {
      walkStopped_ = true;
      continue;  // what is in flight is waited for and dropped
    }
    submit();
    auto& file = pending[index];
    if (file.purgeFirst) {
      Span write(timings_ ? &timings_->writes : nullptr);
      purgeLocalFile(file.entry.id);
    }
    if (parsed.ok) {
      storeFile(file.entry, parsed.text);
    } else if (parsed.workerMissing) {
      // The file keeps no row, so the next walk takes it as new; this walk ends here.
      logError("Error processing local file " + parsed.error);
      walkStopped_ = true;
    } else {
      logError("Error processing local file " + parsed.error);
      Span write(timings_ ? &timings_->writes : nullptr);
      file.entry.status = kUnreadable;
      store_->upsertLocalFile(file.entry);
    }
    if (timings_) ++timings_->files;
  }
}

void LocalProvider::storeFile(LocalFileEntry entry, const std::string& text) {
  std::atomic<std::int64_t>* writes = timings_ ? &timings_->writes : nullptr;
  {
    Span write(writes);
    entry.status = kIndexing;
    if (!store_->upsertLocalFile(entry)) return;
    if (text.empty()) {
      store_->setStatus(kProviderName, "", entry.id, entry.source, kNoText);
      return;
    }
  }
  IndexableDocument document;
  document.id = entry.id;
  document.account = std::string(kLocalKeywordAccount);
  document.source = entry.source;
  document.table_id = kTableCode;
  document.title = entry.name;
  document.timestamp = entry.modified;
  // Indexed only once what the text gave is stored; otherwise the row stays at 7 and the next
  // pass purges it and reads the file again.
  if (encryptKey_.isMissing()) return;
  IndexedText indexed;
  {
    Span keywords(timings_ ? &timings_->keywords : nullptr);
    indexed = llmHandler_->indexItem(text, document, true);
  }
  if (!indexed.stored) return;
  Span write(writes);
  for (const auto& [chunk, piece] : indexed.pieces) {
    auto sealed = sealText(piece, encryptKey_);
    if (!sealed) return;
    if (!store_->upsertIndexingEntry({chunk, std::string(kLocalAccountId), kTableCode,
                                      entry.source, entry.id, 0, std::move(*sealed)}))
      return;
  }
  store_->setStatus(kProviderName, "", entry.id, entry.source, kIndexed);
}

void LocalProvider::purgeLocalFile(const std::string& id) {
  const auto chunks = store_->indexIdsForDocument(std::string(kLocalAccountId), id, 0);
  if (!chunks.empty()) {
    if (llmHandler_ && !llmHandler_->shutdownInProgress.load()) {
      if (auto vectors = llmHandler_->embeddingsStore()) vectors->remove(chunks);
    }
    for (const auto chunk : chunks)
      store_->execute("DELETE FROM Indexing WHERE id = ?", {static_cast<std::int64_t>(chunk)});
  }
  store_->execute("DELETE FROM LocalFile WHERE id = ?", {id});
  // The document's keyword, piece and metadata rows, through the store so that its lookup
  // tables follow.
  store_->deleteKeywords(std::string(kLocalKeywordAccount), id, -1);
}

void LocalProvider::removeMarkedFiles() {
  if (shouldStop()) return;
  for (const auto& id : store_->queryStrings("SELECT id FROM LocalFile WHERE status = ?",
                                             {static_cast<std::int32_t>(kIndexing)}))
    purgeLocalFile(id);
}

void LocalProvider::removeDeletedFiles() {
  // Only a complete listing tells which files are gone.
  if (!shouldStop() && !walkStopped_ && !fileIDs_.empty() && !newAccountArrived()) {
    for (const auto& id : store_->queryStrings("SELECT id FROM LocalFile")) {
      if (!fileIDs_.contains(id)) purgeLocalFile(id);
    }
  }
  fileIDs_.clear();
}

}  // namespace quillfern
