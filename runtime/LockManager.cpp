#include "runtime/LockManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/XdgFolders.h"

namespace quillfern {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// True when `fd` is still the file at `path`: a holder that released removed the file, and a
// lock on the removed inode would guard nothing.
bool sameFile(int fd, const std::filesystem::path& path) {
  struct stat open {
  }, named{};
  if (fstat(fd, &open) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

std::filesystem::path LockManager::standardLockFile() {
  auto folder = platform::documentsFolder();
  const std::filesystem::path base = folder ? *folder : platform::homeFolder() / "Documents";
  return base / "quillfern.lock";
}

LockManager::LockManager() : LockManager(standardLockFile()) {}

LockManager::LockManager(std::filesystem::path lockFile) : path_(std::move(lockFile)) {}

LockManager::~LockManager() {
  if (fd_ >= 0) ::close(fd_);
}

bool LockManager::acquireLock() {
  if (lockAcquired_) return true;
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  // A releasing holder may remove the file between our open and our flock; then the lock we
  // got is on a dead inode, so try again on the file that is there now.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // 0600 like every other file of ours: the number names a process of this user's.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return false;  // EWOULDBLOCK: a live instance holds it; anything else: cannot lock
    }
    if (!sameFile(fd, path_)) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    // A file left by an earlier build may be readable by others; ours from now on. A file of
    // another owner cannot be changed, and the lock is no less held for it.
    (void)::fchmod(fd_, 0600);
    lockAcquired_ = writeLockFile();
    if (!lockAcquired_) {
      ::close(fd_);
      fd_ = -1;
    }
    return lockAcquired_;
  }
  return false;
}

bool LockManager::writeLockFile() {
  // Written in place under the flock: a rename would move the lock off the named file.
  // Readers that matter take the flock first, so they never see a half-written number.
  const std::string pid = std::to_string(::getpid());
  if (::ftruncate(fd_, 0) != 0) return false;
  if (::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) return false;
  return ::fsync(fd_) == 0;
}

void LockManager::releaseLock() {
  if (fd_ < 0) {
    lockAcquired_ = false;
    return;
  }
  // Remove while still holding the flock, so nobody can lock this inode in between.
  removeLockFile();
  ::close(fd_);
  fd_ = -1;
  lockAcquired_ = false;
}

bool LockManager::checkExistingLock() const {
  if (lockAcquired_) return true;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

std::optional<std::int32_t> LockManager::readLockFilePID() const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  std::string_view digits(text.data() + begin, end - begin);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t magnitude = 0;
  for (const char c : digits) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > 2147483648LL) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

bool LockManager::removeLockFile() const {
  std::error_code ec;
  return std::filesystem::remove(path_, ec) && !ec;
}

}  // namespace quillfern
