#include "platform/PrivateFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/XdgFolders.h"

namespace quillfern::platform {
namespace {

namespace fs = std::filesystem;

using Failures = std::vector<std::pair<fs::path, std::error_code>>;

// One entry, by lstat: a link is left as it is, and so is anything of another user.
void narrowEntry(const fs::path& path, Failures& failures) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) failures.emplace_back(path, std::error_code(errno, std::generic_category()));
    return;
  }
  if (st.st_uid != ::geteuid()) return;
  mode_t wanted = 0;
  if (S_ISDIR(st.st_mode)) {
    wanted = 0700;
  } else if (S_ISREG(st.st_mode)) {
    wanted = 0600;
  } else {
    return;  // links, sockets, pipes
  }
  // Only ever narrower: an owner's bit that is missing is not added.
  const mode_t narrowed = st.st_mode & wanted & 07777;
  if ((st.st_mode & 07777) == narrowed) return;
  if (::chmod(path.c_str(), narrowed) != 0)
    failures.emplace_back(path, std::error_code(errno, std::generic_category()));
}

}  // namespace

Failures narrowFolderToOwner(const fs::path& folder) {
  Failures failures;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return failures;
  narrowEntry(folder, failures);
  std::error_code ec;
  // The iterator does not follow links into folders unless told to.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec))
    narrowEntry(it->path(), failures);
  if (ec) failures.emplace_back(folder, ec);
  return failures;
}

Failures narrowOwnFolders() {
  Failures failures;
  for (auto folder : {cacheFolder(), dataFolder(), configFolder(), stateFolder()}) {
    if (!folder) continue;
    auto more = narrowFolderToOwner(*folder);
    failures.insert(failures.end(), more.begin(), more.end());
  }
  return failures;
}

}  // namespace quillfern::platform
