/*
 * Replaces a file by writing a new one, syncing and closing it, and renaming it into place. The
 * sync must precede the rename, or a crash could leave the name pointing at missing data. The
 * first error is the one reported, and it removes the temporary file.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

namespace quillfern::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// A write may take only part of the data, so the loop continues from `done`. A result of 0 sets no
// errno, so EIO is supplied for lastError().
bool writeAll(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& file,
                                                         std::string_view contents, mode_t mode) {
  std::random_device rd;
  // Being in the same folder keeps it on the same file system, which rename requires.
  const std::filesystem::path tmp =
      file.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  // O_EXCL makes an existing file of this name an error instead of overwriting it.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(lastError());
  std::error_code error;
  if (!writeAll(fd, contents) || ::fsync(fd) != 0) error = lastError();
  if (::close(fd) != 0 && !error) error = lastError();
  if (!error && ::rename(tmp.c_str(), file.c_str()) != 0) error = lastError();
  if (error) {
    ::unlink(tmp.c_str());
    return std::unexpected(error);
  }
  // Make the rename itself durable.
  const auto folder = file.parent_path();
  // An empty parent means a bare file name, hence ".". Failures here go unreported, since the new
  // file is already in place.
  if (const int dir =
          ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace quillfern::platform
