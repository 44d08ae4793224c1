#include "sync/LocalProvider.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/EventPayloads.h"
#include "core/LocalAccount.h"
#include "platform/FolderBookmark.h"
#include "platform/MachineHardware.h"
#include "runtime/Keychain.h"
#include "runtime/SealedText.h"
#include "runtime/TextCleanup.h"
#include "storage/SearchHelpersLinks.h"
#include "sync/ItemIndexing.h"
#include "sync/LocalParseQueue.h"

namespace quillfern {

namespace {

// At most this much file content (by the files' sizes) is parsed or waits for its rows to be
// written; one file is always let through, however large.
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

std::int64_t threadCpuNanos() {
  timespec at{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
  return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

double modificationTime(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

LocalFileVersion versionOf(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
              static_cast<std::int64_t>(st.st_mtim.tv_nsec),
          static_cast<std::int64_t>(st.st_size)};
}

// Whether `path` is `root` or lies below it, both canonical.
bool isWithin(const std::string& path, const std::string& root) {
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

}  // namespace

struct LocalProvider::PendingFile {
  LocalFileEntry entry;
  bool purgeFirst = false;  // a row of an earlier version exists
  std::uint64_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
  LocalFileVersion version;  // as listed
};

struct LocalProvider::ParsedFile {
  bool ok = false;
  std::string text;            // cleaned text when ok
  std::string error;           // what went wrong otherwise
  bool workerMissing = false;  // no parser program, or quitting: the file is not at fault
};

// What a file's rows become once written, prepared on its parser thread.
struct LocalProvider::FileRows {
  enum class Kind {
    none,        // nothing is written: the next pass takes the file up again
    unreadable,  // a row at kUnreadable
    noText,      // a row at kNoText
    pending,     // a row at kIndexing: the text could not be indexed or sealed
    indexed,     // keyword and Indexing rows, then the row at kIndexed
  };
  Kind kind = Kind::none;
  IndexableDocument document;
  std::optional<DocumentKeywordRows> keywords;  // absent: the text gave no keyword rows
  std::vector<IndexingEntry> pieces;            // sealed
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
  if (timings_) timings_->beginPass();
  // Due at every cycle of the crawler loop, so that a new file, a new folder or a new account
  // is found within one cycle: a pass over unchanged folders costs a row lookup per file.
  // Such a pass records no crawl times either, since they would be the settings file's only
  // change every 30 s: the times are recorded by a pass that has files to read, and by every
  // pass until the account has both.
  const auto startedAt = static_cast<std::int32_t>(clock().nowSeconds());
  bool timesRecorded = false;
  const auto recordStart = [&] {
    if (timesRecorded) return;
    registry_->recordServiceCrawlTime(idText, true, startedAt, true);
    timesRecorded = true;
  };
  beginAccountPass();
  initialCrawlPending_ = registry_->isInitialCrawlPending(idText);
  if (initialCrawlPending_ || !account->lastCrawlStartTime || !account->lastCrawlEndTime)
    recordStart();
  alerts().raiseServiceAlert(kLocalAccountId, kRetrievingText, AlertType::wip,
                             AlertUrgency::informational, kRetrievingExpires);

  fileIDs_.clear();
  visitedFolders_.clear();
  folderStates_.clear();
  problemFolders_.clear();
  grantRoots_.clear();
  walkStopped_ = false;
  canCrawlImages_ = userData_.getBool("canCrawlImages").value_or(false);
  maxBytes_ = maxFileBytes();
  removeMarkedFiles();
  syncCrawler().doc[idText] = clock().now();

  const auto allowed = configuredLocalPaths();
  std::vector<PendingFile> pending;
  {
    Span walk(timings_ ? &timings_->walk : nullptr);
    if (timings_) timings_->mark(&LocalCrawlTimings::walkBegan);
    walkGrantedFolders(allowed, pending);
    if (timings_) timings_->mark(&LocalCrawlTimings::walkEnded);
  }
  if (!pending.empty()) recordStart();
  processPending(pending);
  const bool complete = !walkStopped_ && !shouldStop() && !newAccountArrived();
  removeDeletedFiles();
  if (complete) reportFolderProblems();

  if (timesRecorded) {
    registry_->recordServiceCrawlTime(idText, false,
                                      static_cast<std::int32_t>(clock().nowSeconds()), true);
  }
  if (initialCrawlPending_) registry_->setInitialCrawlFinished(idText, true, false);
  postEvent<events::ClearAlerts>(hub(), AlertClear{AlertType::wip, std::string(kLocalAccountId)});
  if (timings_) timings_->mark(&LocalCrawlTimings::passEnded);
}

namespace {

// Where a granted folder stands now, before it is listed.
struct GrantPlace {
  enum { here, gone, unavailable } state = here;
  std::filesystem::path path;  // when here
};

GrantPlace placeOf(const platform::FolderBookmark& bookmark) {
  auto resolved = bookmark.resolve();
  if (resolved) return {GrantPlace::here, *resolved};
  const std::filesystem::path path(bookmark.path);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return {GrantPlace::gone, {}};
    // A folder of another volume: the granted one's volume is not mounted, and this is the
    // bare mount point (or something mounted over it).
    if (static_cast<std::uint64_t>(st.st_dev) != bookmark.device)
      return {GrantPlace::unavailable, {}};
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return {GrantPlace::unavailable, {}};
    // A link put in its place would lead elsewhere: the granted folder is gone.
    if (canonical.string() != bookmark.path) return {GrantPlace::gone, {}};
    // Another folder made at the same place on the same volume (a restore, a fresh copy):
    // it stands for the granted one, and when empty it is an emptied folder.
    return {GrantPlace::here, canonical};
  }
  if (errno != ENOENT) return {GrantPlace::unavailable, {}};  // EACCES, EIO on the way
  // Nothing at the path: deleted, or its volume is not mounted. The nearest folder above
  // that exists tells them apart: on the granted folder's own volume, it was deleted.
  for (auto up = path.parent_path();; up = up.parent_path()) {
    if (::stat(up.c_str(), &st) == 0)
      return {static_cast<std::uint64_t>(st.st_dev) == bookmark.device ? GrantPlace::gone
                                                                       : GrantPlace::unavailable,
              {}};
    if (errno != ENOENT || up == up.parent_path()) return {GrantPlace::unavailable, {}};
  }
}

}  // namespace

void LocalProvider::walkGrantedFolders(const std::set<std::string>& allowed,
                                       std::vector<PendingFile>& pending) {
  // Every grant is placed before any is listed, so that a link in one may lead into another.
  struct Walk {
    std::int64_t number;
    std::filesystem::path path;  // as resolved
    std::string granted;         // as the settings keep it
  };
  std::vector<Walk> walks;
  for (const auto& folder : grants_.folders()) {
    // A folder whose bookmark is unreadable, or that the account no longer lists, is not
    // walked and its rows go.
    folderStates_[folder.number] = FolderState::gone;
    auto bookmark = platform::FolderBookmark::parse(folder.bookmark);
    if (!bookmark || !allowed.contains(bookmark->path)) continue;
    auto place = placeOf(*bookmark);
    if (place.state != GrantPlace::here) {
      folderStates_[folder.number] =
          place.state == GrantPlace::gone ? FolderState::gone : FolderState::unavailable;
      problemFolders_[folder.number] = folder.path;
      continue;
    }
    grantRoots_.push_back(place.path.string());
    walks.push_back({folder.number, std::move(place.path), folder.path});
  }
  for (const auto& walk : walks) {
    if (walkShouldStop()) {
      walkStopped_ = true;
      break;
    }
    const bool listed = listFiles(walk.path, walk.number, true, pending);
    if (walkStopped_) break;
    folderStates_[walk.number] = listed ? FolderState::listed : FolderState::unavailable;
    if (!listed) problemFolders_[walk.number] = walk.granted;
  }
}

bool LocalProvider::insideGrants(const std::filesystem::path& target) const {
  const std::string text = target.string();
  return std::any_of(grantRoots_.begin(), grantRoots_.end(),
                     [&](const std::string& root) { return isWithin(text, root); });
}

bool LocalProvider::listFiles(const std::filesystem::path& folder, std::int64_t number,
                              bool isGrant, std::vector<PendingFile>& pending) {
  const std::string address = folderAddress(folder);
  // A granted folder itself is never passed over: it is tried again at every pass.
  if (!isGrant && store_->isLocalSkipDirectory(address)) return true;

  struct stat folderStat {};
  if (::stat(folder.c_str(), &folderStat) != 0) return !isGrant;
  // Links may lead back up the tree or to a folder met already: each folder is listed once
  // per pass.
  if (!visitedFolders_.emplace(folderStat.st_dev, folderStat.st_ino).second) return true;

  // A listing that fails part-way is a failed listing: what it did not reach is not gone.
  bool failed = false;
  int error = 0;
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    for (;;) {
      errno = 0;
      const dirent* item = ::readdir(dir);
      if (item == nullptr) {
        error = errno;
        failed = error != 0;
        break;
      }
      const std::string name = item->d_name;
      if (name.empty() || name.front() == '.') continue;  // hidden, and "." and ".."
      names.push_back(name);
    }
    ::closedir(dir);
  } else {
    error = errno;
    failed = true;
  }
  if (failed) {
    const std::string description = std::strerror(error);
    // A granted folder is reported and tried again at every pass, but logged only until the
    // user has been told; a folder below it is remembered and left out until a folder or the
    // account is removed.
    bool told = false;
    if (isGrant) {
      std::lock_guard lock(reportedMutex_);
      told = reportedFolders_.contains(number);
    }
    if (!told && description.find("Photos Library") == std::string::npos)
      logError("Error listing local files " + description);
    if (isGrant) return false;
    store_->addLocalSkipDirectory(address);
    return true;
  }
  std::sort(names.begin(), names.end());

  bool complete = true;
  for (const auto& name : names) {
    if (walkShouldStop()) {
      walkStopped_ = true;
      return false;
    }
    const auto path = folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // Vanished since the listing; a read error leaves the folder's listing incomplete.
      if (errno == EIO) complete = false;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // Followed only into the granted folders: a link must not open a folder the user
      // never granted. A dangling link or a loop of links resolves to nothing.
      std::error_code ec;
      const auto target = std::filesystem::canonical(path, ec);
      if (ec || !insideGrants(target) || ::stat(path.c_str(), &st) != 0) continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!listFiles(path, number, false, pending)) complete = false;
      if (walkStopped_) return false;
      continue;
    }
    if (S_ISREG(st.st_mode)) considerFile(path, st, number, pending);
  }
  return complete;
}

void LocalProvider::considerFile(const std::filesystem::path& path, const struct ::stat& st,
                                 std::int64_t number, std::vector<PendingFile>& pending) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  extension = lowercase(extension);
  const bool eligible = (canCrawlImages_ && contains(parser_.supportedImages, extension)) ||
                        contains(parser_.supportedFiles, extension);
  if (!eligible) return;
  // Files are read whole: one beyond the size limit is left out (and its rows of an earlier,
  // smaller version go with the deleted files).
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes_) return;

  const std::string id = fileIdentity(st.st_dev, st.st_ino);
  if (!fileIDs_.insert(id).second) return;  // met already, through another link
  const double written = modificationTime(st);
  const double now = clock().now();
  const double modified = std::min(written, now);
  const LocalFileVersion version = versionOf(st);

  PendingFile file{{id, path.string(), number, extension, kIndexing, modified, false},
                   false,
                   static_cast<std::uint64_t>(st.st_size),
                   st.st_dev,
                   st.st_ino,
                   version};
  const auto row = store_->getLocalFile(id);
  if (!row) {
    pending.push_back(std::move(file));
    return;
  }
  bool changed = row->recrawl;
  if (!changed) {
    if (const auto stored = store_->getLocalFileVersion(id)) {
      changed = *stored != version;
    } else {
      // A row of an earlier build knows whole seconds only; from now on the version decides.
      changed = std::trunc(row->modified) != std::trunc(modified);
      if (!changed) store_->upsertLocalFileVersion(id, version);
    }
  }
  // Stored with the listing time while its own time lay ahead; once that time has come, it is
  // indexed once more under it.
  if (!changed && row->modified < written && written <= now) changed = true;
  if (!changed) return;
  file.purgeFirst = true;
  pending.push_back(std::move(file));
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
  auto text =
      parse_ ? parse_(bytes, file.entry.mimeType) : parser_.parse(bytes, file.entry.mimeType);
  if (!text) {
    parsed.error = text.error().description();
    parsed.workerMissing = text.error().notTheFilesFault();
    return parsed;
  }
  parsed.ok = true;
  parsed.text = cleanText(*text);
  return parsed;
}

int LocalProvider::parseCost(const PendingFile& file) const {
  // Text recognition costs the most by far; a PDF may need it for its pages; office files are
  // archives of XML; plain text is read in place.
  const std::string& extension = file.entry.mimeType;
  if (contains(parser_.supportedImages, extension)) return 3;
  if (extension == "pdf") return 2;
  return extension == "txt" ? 0 : 1;
}

void LocalProvider::processPending(std::vector<PendingFile>& pending) {
  // Each parser thread takes its next file itself as soon as it is free and prepares the
  // file's rows as soon as its parse ends: a file that parses for minutes holds up only itself,
  // keyword work runs beside the parses, and no thread waits while this one writes. This
  // thread writes whatever has finished in one transaction: one commit for many files, and
  // the parser threads never wait for the store.
  if (pending.empty()) return;
  // Made at the first file to parse: a process whose folders never change keeps no parser
  // threads (nor their parser processes).
  if (!parsePool_) parsePool_ = std::make_unique<TaskPool>(parseThreads_);

  std::vector<LocalParseQueue::File> costs;
  costs.reserve(pending.size());
  for (const auto& file : pending) costs.push_back({parseCost(file), file.size});
  // A file counts until its rows are written. Enough that the threads find work while a
  // group is written; bounded so that rows do not pile up in memory.
  const auto queue =
      std::make_shared<LocalParseQueue>(costs, parseThreads_, parseThreads_ * 8, kInFlightBytes);
  if (timings_) {
    for (std::size_t i = 0; i < pending.size(); ++i)
      timings_->listFile(i, pending[i].entry.name, pending[i].size);
  }
  // Each file's rows are touched by its parser thread until it finishes, then by this one.
  // Every parse ends before this returns (the queue hands out no file once the writer is
  // told that none is left), so `pending` and `rows` outlive the tasks' use of them.
  std::vector<FileRows> rows(pending.size());
  for (std::size_t t = 0; t < parseThreads_; ++t) {
    parsePool_->post(TaskPriority::utility, [this, queue, &pending, &rows] {
      while (const auto index = queue->take()) {
        if (timings_) timings_->markFile(*index, &LocalCrawlTimings::FileMoments::began, true);
        // A file met after the pass was told to stop keeps no row of it, so that the next pass
        // takes it up again.
        if (walkStopped_ || walkShouldStop()) {
          walkStopped_ = true;
        } else {
          const ParsedFile parsed = readAndParse(pending[*index]);
          if (timings_) timings_->markFile(*index, &LocalCrawlTimings::FileMoments::parsed, true);
          if (walkStopped_ || walkShouldStop()) {
            walkStopped_ = true;
          } else {
            rows[*index] = prepareRows(pending[*index], parsed);
          }
        }
        if (walkStopped_) queue->stop();
        if (timings_) timings_->markFile(*index, &LocalCrawlTimings::FileMoments::prepared, true);
        if (timings_) ++timings_->prepared;
        queue->finish(*index);
      }
    });
  }
  for (;;) {
    std::vector<std::size_t> group;
    {
      Span wait(timings_ ? &timings_->waitForParse : nullptr);
      group = queue->waitFinished();
    }
    if (group.empty()) break;
    // What finishes after a stop is waited for and dropped.
    if (walkShouldStop()) walkStopped_ = true;
    if (walkStopped_) queue->stop();
    writeFinished(pending, rows, group);
    for (const auto index : group) {
      rows[index] = FileRows();  // its text and pieces are no longer needed
      if (timings_) timings_->markFile(index, &LocalCrawlTimings::FileMoments::written, false);
    }
    queue->written(group);
  }
}

LocalProvider::FileRows LocalProvider::prepareRows(const PendingFile& file,
                                                   const ParsedFile& parsed) {
  FileRows rows;
  if (!parsed.ok) {
    logError("Error processing local file " + parsed.error);
    // Without its parser program the file is not at fault: it keeps no new row, and this
    // walk ends here.
    if (parsed.workerMissing) {
      walkStopped_ = true;
      return rows;
    }
    rows.kind = FileRows::Kind::unreadable;
    return rows;
  }
  if (parsed.text.empty()) {
    rows.kind = FileRows::Kind::noText;
    return rows;
  }
  // Indexed only once what the text gave is stored; otherwise the row stays at 7 and the next
  // pass purges it and reads the file again.
  rows.kind = FileRows::Kind::pending;
  if (encryptKey_.isMissing()) return rows;
  const Span keywords(timings_ ? &timings_->keywords : nullptr);
  IndexableDocument document;
  document.id = file.entry.id;
  document.account = std::string(kLocalKeywordAccount);
  document.source = file.entry.source;
  document.table_id = kTableCode;
  document.title = file.entry.name;
  document.timestamp = file.entry.modified;
  const IndexedText indexed = llmHandler_->indexItem(parsed.text, document, true, &rows.keywords);
  if (!indexed.stored) return rows;
  rows.pieces.reserve(indexed.pieces.size());
  for (const auto& [chunk, piece] : indexed.pieces) {
    auto sealed = sealText(piece, encryptKey_);
    if (!sealed) return rows;
    rows.pieces.push_back({chunk, std::string(kLocalAccountId), kTableCode, file.entry.source,
                           file.entry.id, 0, std::move(*sealed)});
  }
  rows.document = std::move(document);
  rows.kind = FileRows::Kind::indexed;
  return rows;
}

void LocalProvider::writeFinished(const std::vector<PendingFile>& pending,
                                  const std::vector<FileRows>& rows,
                                  const std::vector<std::size_t>& finished) {
  // A pass told to stop writes nothing more: the files stay as they were, and the next pass
  // takes them up.
  if (walkStopped_) return;
  std::vector<std::function<bool()>> writes;
  writes.reserve(finished.size());
  for (const auto index : finished) {
    if (rows[index].kind == FileRows::Kind::none) continue;
    writes.emplace_back(
        [this, &file = pending[index], &rows = rows[index]] { return writeRows(file, rows); });
  }
  if (writes.empty()) return;
  const Span write(timings_ ? &timings_->writes : nullptr);
  const std::int64_t began = timings_ ? timings_->now() : 0;
  const std::int64_t beganCpu = timings_ ? threadCpuNanos() : 0;
  // Vectors live in their own store: removed before the group, which holds the main one.
  for (const auto index : finished) {
    if (rows[index].kind != FileRows::Kind::none && pending[index].purgeFirst)
      removeVectors(storedPieces(pending[index].entry.id));
  }
  // A file whose write fails is left out whole: a new one keeps no row, a changed one its
  // earlier version's, and either way the next pass reads it again.
  store_->writeGroup(writes);
  if (timings_) {
    timings_->files += static_cast<std::int64_t>(writes.size());
    ++timings_->groups;
    timings_->addGroup(began, writes.size());
    timings_->writesCpu += threadCpuNanos() - beganCpu;
  }
}

bool LocalProvider::writeRows(const PendingFile& file, const FileRows& rows) {
  // The pieces are read again inside the group's transaction, which is what the delete sees.
  if (file.purgeFirst && !deleteStoredRows(file.entry.id, storedPieces(file.entry.id)))
    return false;
  LocalFileEntry entry = file.entry;
  switch (rows.kind) {
    case FileRows::Kind::none:
      return true;
    case FileRows::Kind::unreadable:
      entry.status = kUnreadable;
      break;
    case FileRows::Kind::noText:
      entry.status = kNoText;
      break;
    case FileRows::Kind::pending:
      entry.status = kIndexing;
      break;
    case FileRows::Kind::indexed: {
      const auto& indexer = llmHandler_->keywordIndexer();
      if (rows.keywords && (!indexer || !indexer->writeDocumentRows(rows.document, *rows.keywords)))
        return false;
      for (const auto& piece : rows.pieces) {
        if (!store_->upsertIndexingEntry(piece)) return false;
      }
      // Last, so that a file stands at indexed only with every row of its text in.
      entry.status = kIndexed;
      break;
    }
  }
  return store_->upsertLocalFile(entry, file.version);
}

void LocalProvider::purgeLocalFile(const std::string& id) {
  const auto pieces = storedPieces(id);
  removeVectors(pieces);
  deleteStoredRows(id, pieces);
}

std::vector<std::uint64_t> LocalProvider::storedPieces(const std::string& id) const {
  return store_->indexIdsForDocument(std::string(kLocalAccountId), id, 0);
}

void LocalProvider::removeVectors(const std::vector<std::uint64_t>& pieces) {
  if (pieces.empty() || !llmHandler_ || llmHandler_->shutdownInProgress.load()) return;
  if (const auto vectors = llmHandler_->embeddingsStore()) vectors->remove(pieces);
}

bool LocalProvider::deleteStoredRows(const std::string& id,
                                     const std::vector<std::uint64_t>& pieces) {
  // Every delete is tried even after one fails, as a purge outside a group needs; inside
  // one, the failure takes the file's group entry back whole.
  bool ok = true;
  for (const auto chunk : pieces)
    ok = store_->execute("DELETE FROM Indexing WHERE id = ?", {static_cast<std::int64_t>(chunk)}) &&
         ok;
  ok = store_->deleteLocalFile(id) && ok;
  // The document's keyword, piece and metadata rows, through the store so that its lookup
  // tables follow.
  ok = store_->deleteKeywords(std::string(kLocalKeywordAccount), id, -1) && ok;
  return ok;
}

void LocalProvider::removeMarkedFiles() {
  if (shouldStop()) return;
  for (const auto& id : store_->queryStrings("SELECT id FROM LocalFile WHERE status = ?",
                                             {static_cast<std::int32_t>(kIndexing)}))
    purgeLocalFile(id);
}

void LocalProvider::removeDeletedFiles() {
  // Only a complete walk tells which files are gone, and only in the folders it listed to the
  // end (an empty one too) or found gone: rows of a folder that could not be listed stay.
  if (shouldStop() || walkStopped_ || newAccountArrived()) {
    fileIDs_.clear();
    return;
  }
  std::vector<std::pair<std::string, std::int64_t>> rows;
  store_->queryRows("SELECT id, source FROM LocalFile", {}, [&](const Statement& row) {
    rows.emplace_back(row.text(0), row.int64(1));
    return true;
  });
  for (const auto& [id, source] : rows) {
    if (id.empty() || fileIDs_.contains(id)) continue;
    const auto state = folderStates_.find(source);
    if (state != folderStates_.end() && state->second == FolderState::unavailable) continue;
    purgeLocalFile(id);
  }
  // Files of a table made again since, gone from their folders before this walk. Those of a
  // folder that could not be listed are left, as their rows would be.
  if (std::none_of(folderStates_.begin(), folderStates_.end(),
                   [](const auto& state) { return state.second == FolderState::unavailable; }))
    removeUnlistedItems(*store_, llmHandler_.get(), SourceTable::LocalFile,
                        std::string(kLocalAccountId),
                        [&](const std::string& id) { return fileIDs_.contains(id); },
                        std::string(kLocalKeywordAccount));
  fileIDs_.clear();
}

void LocalProvider::reportFolderProblems() {
  std::lock_guard lock(reportedMutex_);
  // One that is fine again takes its alert along: the alerts of the account go, and those of
  // the folders still in trouble come back.
  const bool recovered =
      std::any_of(reportedFolders_.begin(), reportedFolders_.end(), [&](const auto& reported) {
        const auto now = problemFolders_.find(reported.first);
        return now == problemFolders_.end() || now->second != reported.second;
      });
  if (recovered) {
    postEvent<events::ClearAlerts>(
        hub(), AlertClear{AlertType::readFailure, std::string(kLocalAccountId)});
    reportedFolders_.clear();
  }
  for (const auto& [number, path] : problemFolders_) {
    if (!reportedFolders_.emplace(number, path).second) continue;
    alerts().raiseServiceAlert(kLocalAccountId, kUnreadableFolderText + path,
                               AlertType::readFailure, AlertUrgency::low, 0);
  }
}

}  // namespace quillfern
