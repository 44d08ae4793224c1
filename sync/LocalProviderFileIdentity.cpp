// The local connector's files by identity: a file is known by its device and inode, so that
// a renamed or moved file keeps its rows, and is taken up again only when its version (time
// and size) differs from the stored one.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "core/LocalAccount.h"
#include "sync/LocalProvider.h"
#include "sync/LocalProviderDetail.h"

namespace quillfern {

namespace {

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

double modificationTime(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

LocalFileVersion versionOf(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
              static_cast<std::int64_t>(st.st_mtim.tv_nsec),
          static_cast<std::int64_t>(st.st_size)};
}

}  // namespace

std::string LocalProvider::fileIdentity(dev_t device, ino_t inode) {
  return localFileIdentity(static_cast<std::uint64_t>(device), static_cast<std::uint64_t>(inode));
}

void LocalProvider::considerFile(const std::filesystem::path& path, const struct ::stat& st,
                                 std::int64_t number, std::vector<PendingFile>& pending) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  extension = lowercase(extension);
  const bool eligible =
      (canCrawlImages_ && local_provider::contains(parser_.supportedImages, extension)) ||
      local_provider::contains(parser_.supportedFiles, extension);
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

}  // namespace quillfern
