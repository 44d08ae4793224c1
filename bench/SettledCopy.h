// Files a bench times writes to, on the disk before the timing starts. A copy of some hundred
// megabytes left dirty in the page cache is written back while the bench runs, and a write to
// a page under writeback waits for it: documents indexed into a store of 100,000 copied just
// before spent 1.7 times as long writing as into the same copy settled first.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace quillfern::bench {

// Flushes `file` to the disk; a bench cannot go on when it cannot.
inline void settleOnDisk(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    std::fprintf(stderr, "cannot flush %s\n", file.c_str());
    std::exit(1);
  }
  ::close(fd);
}

inline void copySettled(
    const std::filesystem::path& from, const std::filesystem::path& to,
    std::filesystem::copy_options options = std::filesystem::copy_options::none) {
  std::filesystem::copy_file(from, to, options);
  settleOnDisk(to);
}

}  // namespace quillfern::bench
