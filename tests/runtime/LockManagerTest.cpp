/*
 * Exercises LockManager against real files and real processes: taking and releasing the lock,
 * taking over stale files, parsing the stored process number, and racing several processes for one
 * lock. The tests fork children and use pipes to fix the order of events, because a live rival has
 * to be another process. A child answers with one byte, '1' or '0', then blocks on a second pipe
 * so that it keeps the lock while the parent checks.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "runtime/LockManager.h"
#include "tests/fixtures/ScopedUmask.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A second process that takes the lock and keeps it until told to go.
class LockHolder {
 public:
  // Returns once the child has tried for the lock, because the parent blocks on ready_ until the
  // answer arrives. From then on the child sits in its read of release_, with its LockManager
  // still alive.
  explicit LockHolder(const std::filesystem::path& file) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      LockManager lock(file);
      const char result = lock.acquireLock() ? '1' : '0';
      (void)!write(ready_[1], &result, 1);
      char c;
      (void)!read(release_[0], &c, 1);
      // _exit ends the child without running destructors or exit handlers, so it never returns
      // into the test runner it was forked from.
      _exit(0);
    }
    char c = '0';
    (void)!read(ready_[0], &c, 1);
    acquired_ = c == '1';
  }
  // The order matters: the byte wakes the child, waitpid then waits for its end and reaps it, and
  // the pipes are closed last. Waiting first would block for good, since the child leaves only
  // after its read returns.
  ~LockHolder() {
    (void)!write(release_[1], "x", 1);
    int status = 0;
    waitpid(pid_, &status, 0);
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) close(fd);
  }
  bool acquired() const { return acquired_; }
  pid_t pid() const { return pid_; }

 private:
  int ready_[2]{}, release_[2]{};
  pid_t pid_ = -1;
  bool acquired_ = false;
};

// Gives a number that belonged to a real process. waitpid reaps the child, so it is not even left
// as a zombie when the number is used.
pid_t deadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST(LockManager, FirstInstanceWritesItsIdentifier) {
  test::TempDir dir;
  LockManager lock(dir / "quillfern.lock");
  EXPECT_FALSE(lock.lockAcquired());
  ASSERT_TRUE(lock.acquireLock());
  EXPECT_TRUE(lock.lockAcquired());
  EXPECT_EQ(readFile(dir / "quillfern.lock"), std::to_string(getpid()));
  // Asking again while already holding the lock succeeds.
  EXPECT_TRUE(lock.acquireLock());
  lock.releaseLock();
  EXPECT_FALSE(lock.lockAcquired());
  EXPECT_FALSE(std::filesystem::exists(dir / "quillfern.lock"));
}

// Only the user reads the file, whether the lock makes it or finds one an earlier build left
// readable by all.
TEST(LockManager, TheFileIsTheUsersAlone) {
  // With this mask a file created with mode 0666 would end up as 0644, so the 0600 expected below
  // has to come from the lock's own handling.
  test::ScopedUmask mask(022);
  for (const bool leftBefore : {false, true}) {
    SCOPED_TRACE(leftBefore ? "left by an earlier build" : "made now");
    test::TempDir dir;
    const auto file = dir / "quillfern.lock";
    if (leftBefore) {
      std::ofstream(file) << "1";
      std::filesystem::permissions(file, std::filesystem::perms(0644));
    }
    LockManager lock(file);
    ASSERT_TRUE(lock.acquireLock());
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));
  }
}

TEST(LockManager, SecondProcessFindsTheLiveLock) {
  test::TempDir dir;
  const auto file = dir / "quillfern.lock";
  LockHolder holder(file);
  ASSERT_TRUE(holder.acquired());
  const std::string before = readFile(file);
  EXPECT_EQ(before, std::to_string(holder.pid()));
  LockManager lock(file);
  // False means that a live holder stands in the way; the stale cases in the next test get true.
  EXPECT_FALSE(lock.checkExistingLock());
  EXPECT_FALSE(lock.acquireLock());
  EXPECT_FALSE(lock.lockAcquired());
  // The failed attempt must not replace or empty the file, which still names the holder.
  EXPECT_EQ(readFile(file), before);
  lock.releaseLock();  // not ours: the holder's file stays
  EXPECT_EQ(readFile(file), before);
}

// Whatever the file says, it does not block when no process holds the lock. The check reports
// true, and acquiring replaces the old content with this process's number.
TEST(LockManager, StaleFilesAreTakenOver) {
  const struct {
    const char* name;
    std::string content;
  } kCases[] = {
      {"dead process", std::to_string(deadPid())},
      {"letters", "abc"},
      {"empty", ""},
      {"zero", "0"},
      {"own identifier", std::to_string(getpid())},
      // A live process that holds no lock (a reused number) does not block start-up.
      {"live process without the lock", std::to_string(getppid())},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::writeFile(dir / "quillfern.lock", c.content);
    LockManager lock(dir / "quillfern.lock");
    EXPECT_TRUE(lock.checkExistingLock());
    ASSERT_TRUE(lock.acquireLock());
    EXPECT_EQ(readFile(dir / "quillfern.lock"), std::to_string(getpid()));
  }
}

// The content must be one signed 32-bit decimal number; a single sign and surrounding white space
// are accepted. So 2147483648, one above the largest value, gives nullopt, while -2147483648 still
// fits. Trailing letters, a double sign or a second number reject the whole text.
TEST(LockManager, ReadsTheIdentifier) {
  const struct {
    const char* content;
    std::optional<std::int32_t> pid;
  } kCases[] = {
      {" 4242\n", 4242},
      {"+17", 17},
      {"-3", -3},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"+-1", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483648", INT32_MIN},
      {"1 2", std::nullopt},
  };
  test::TempDir dir;
  LockManager lock(dir / "quillfern.lock");
  EXPECT_EQ(lock.readLockFilePID(), std::nullopt);  // no file
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.content);
    test::writeFile(dir / "quillfern.lock", c.content);
    EXPECT_EQ(lock.readLockFilePID(), c.pid);
  }
}

TEST(LockManager, UnwritableFolderBehavesAsSecondInstance) {
  if (geteuid() == 0) {
    // root ignores folder modes; use a path below a regular file instead.
    test::TempDir dir;
    test::writeFile(dir / "file", "x");
    LockManager lock(dir / "file" / "quillfern.lock");
    EXPECT_FALSE(lock.acquireLock());
    return;
  }
  test::TempDir dir;
  std::filesystem::permissions(
      dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  LockManager lock(dir / "quillfern.lock");
  EXPECT_FALSE(lock.acquireLock());
  // The mode is put back before dir goes out of scope, since entries in a folder without write
  // permission cannot be deleted.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
}

// Three pipes steer the race: go starts the children, results carries one byte from each, and hold
// keeps them alive until the count is done.
TEST(LockManager, InstancesStartingTogetherHaveOneWinner) {
  test::TempDir dir;
  const auto file = dir / "quillfern.lock";
  constexpr int kProcesses = 8;
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  int go[2], hold[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(hold), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      // A pipe reports its end only when every copy of the write end is closed. A child that kept
      // its inherited copies of go[1] and hold[1] would keep its own reads below from ever
      // returning.
      close(go[1]);
      close(hold[1]);
      char c;
      (void)!read(go[0], &c, 1);  // all start when the pipe closes
      LockManager lock(file);
      const char r = lock.acquireLock() ? '1' : '0';
      (void)!write(results[1], &r, 1);
      char h;
      (void)!read(hold[0], &h, 1);  // keep the lock until every result is in
      _exit(0);
    }
    children.push_back(child);
  }
  close(go[0]);
  close(go[1]);  // starts every child at once
  close(hold[0]);
  int winners = 0;
  for (int i = 0; i < kProcesses; ++i) {
    char r = '0';
    // Blocks until some child has answered; the order of the answers does not matter, only their
    // sum.
    ASSERT_EQ(read(results[0], &r, 1), 1);
    winners += r == '1';
  }
  // Released only after all eight results are in. If the winner could leave earlier, a slow child
  // might find the lock free and count as a second winner.
  close(hold[1]);
  for (pid_t child : children) waitpid(child, nullptr, 0);
  close(results[0]);
  close(results[1]);
  EXPECT_EQ(winners, 1);
}

}  // namespace
}  // namespace quillfern
