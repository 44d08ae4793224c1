#include "platform/SettingsFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/JsonNesting.h"

namespace quillfern::platform {
namespace {

namespace fs = std::filesystem;

class FdLock {
 public:
  explicit FdLock(const fs::path& file) {
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    int rc;
    do rc = ::flock(fd_, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FdLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FdLock(const FdLock&) = delete;
  FdLock& operator=(const FdLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Deepest nesting of arrays and objects a settings file may have. The writer, copies and
// comparisons of a JSON value recurse once per level: a file nested far deeper than settings
// ever are would overflow the stack at the first write, so it is refused like an unreadable
// one (and moved aside by the next write).
constexpr int kMaxDepth = 64;

// Parses the file; nullopt when it exists but is not a JSON object.
std::optional<nlohmann::json> parseFile(const fs::path& file, bool* exists) {
  std::ifstream in(file, std::ios::binary);
  *exists = static_cast<bool>(in);
  if (!in) return nlohmann::json::object();
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (jsonNestsDeeperThan(buffer.view(), kMaxDepth)) return std::nullopt;
  auto parsed = nlohmann::json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// A writer killed between writing its temporary file and the rename leaves that file behind.
// Writers make their temporary files only while they hold the lock, so with the lock held
// every one still there is such a leftover.
void removeStaleTemporaries(const fs::path& file) {
  std::error_code ec;
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) return;
  FdLock lock(file.string() + ".lock");
  if (!lock.held()) return;
  const std::string prefix = file.filename().string() + ".tmp-";
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) stale.push_back(it->path());
  }
  for (const auto& path : stale) fs::remove(path, ec);
}

}  // namespace

SettingsFile::SettingsFile(fs::path file) : file_(std::move(file)) {
  removeStaleTemporaries(file_);
}

FileStamp SettingsFile::stamp() const {
  struct stat st {};
  if (::stat(file_.c_str(), &st) != 0) return {};
  return FileStamp{
      static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
      static_cast<std::int64_t>(st.st_size)};
}

nlohmann::json SettingsFile::read(FileStamp* stamp) const {
  // Take the stamp first: a replace between the two steps then shows as a change next time.
  if (stamp != nullptr) *stamp = this->stamp();
  bool exists = false;
  return parseFile(file_, &exists).value_or(nlohmann::json::object());
}

std::expected<void, SettingsFileError> SettingsFile::update(
    const std::function<bool(nlohmann::json&)>& edit, nlohmann::json* result, FileStamp* stamp) {
  std::error_code ec;
  if (file_.has_parent_path()) fs::create_directories(file_.parent_path(), ec);
  FdLock lock(file_.string() + ".lock");
  if (!lock.held()) return std::unexpected(SettingsFileError::lockFailed);

  if (fs::exists(file_, ec) && !fs::is_regular_file(file_, ec))
    return std::unexpected(SettingsFileError::writeFailed);
  bool exists = false;
  auto current = parseFile(file_, &exists);
  if (!current) {
    // Keep the damaged file for the user rather than overwriting what it may still hold.
    fs::rename(file_, file_.string() + ".corrupt", ec);
    if (ec) return std::unexpected(SettingsFileError::writeFailed);
    current = nlohmann::json::object();
  }
  nlohmann::json contents = std::move(*current);
  if (edit(contents)) {
    if (auto written = writeAtomically(contents); !written) return written;
  }
  if (stamp != nullptr) *stamp = this->stamp();
  if (result != nullptr) *result = std::move(contents);
  return {};
}

std::expected<void, SettingsFileError> SettingsFile::writeAtomically(
    const nlohmann::json& contents) {
  std::string text;
  try {
    text = contents.dump(2) + "\n";
  } catch (const nlohmann::json::exception&) {  // invalid UTF-8 in a string
    return std::unexpected(SettingsFileError::writeFailed);
  }
  if (!writeFileAtomically(file_, text, 0600)) {
    return std::unexpected(SettingsFileError::writeFailed);
  }
  return {};
}

}  // namespace quillfern::platform
