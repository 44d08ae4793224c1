// The local connector's walk of the granted folders: where each grant stands now (here, gone
// or on a volume not mounted), and the listing of its folders, links followed only into the
// grants, each folder once per pass.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/FolderBookmark.h"
#include "sync/LocalProvider.h"
#include "sync/LocalProviderDetail.h"

namespace quillfern {

namespace {

// Whether `path` is `root` or lies below it, both canonical.
bool isWithin(const std::string& path, const std::string& root) {
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

}  // namespace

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

}  // namespace quillfern
