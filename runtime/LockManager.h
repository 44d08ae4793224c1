// Only one instance of the application runs per user. The first one holds an exclusive flock
// on "quillfern.lock" in the documents folder, and writes its process identifier into the file
// for the hand-over; a second instance that cannot take the flock hands its work over and
// quits. The kernel drops the flock when its holder dies, so a stale file never blocks start-up
// (a reused process number included), and two instances starting at once cannot both win.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillfern {

class LockManager {
 public:
  // The standard lock file in the documents folder.
  LockManager();
  explicit LockManager(std::filesystem::path lockFile);
  virtual ~LockManager();
  LockManager(const LockManager&) = delete;
  LockManager& operator=(const LockManager&) = delete;

  // True once this process holds the lock (the file is not looked at again afterwards).
  // False: another live instance holds it, or the file cannot be created or written.
  virtual bool acquireLock();
  // Drops the lock and removes the file, if this process holds it; a file of another holder
  // stays in place.
  void releaseLock();

  bool lockAcquired() const { return lockAcquired_; }
  const std::filesystem::path& lockFilePath() const { return path_; }

  // True when no live process holds the lock (no file, or a file nobody has locked).
  bool checkExistingLock() const;
  // The identifier in the file: trimmed, decimal, optional sign, within 32 bits.
  std::optional<std::int32_t> readLockFilePID() const;
  // Deletes the file; false when that failed.
  bool removeLockFile() const;

  static std::filesystem::path standardLockFile();

 private:
  bool writeLockFile();

  std::filesystem::path path_;
  bool lockAcquired_ = false;
  int fd_ = -1;  // open and flocked while the lock is held
};

}  // namespace quillfern
