/*
 * Runs the channel through which a later program start hands a message to the first one, over a
 * Unix socket in a temporary folder. The fixture's listen() starts a listener whose handler fills
 * the Inbox, and the tests send either through sendToFirstInstance or, for broken input, as raw
 * bytes with sendRaw. Messages arrive on the listener's thread, so tests read them through
 * waitFor, which blocks until enough are there. The remaining tests cover late, absent and stale
 * listeners, and a sender running as another user.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/SecondInstanceChannel.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern::platform {
namespace {

using namespace std::chrono_literals;

// Collects what the listener hands over, from its thread.
class Inbox {
 public:
  SecondInstanceChannel::MessageHandler handler() {
    // The handler keeps a pointer to this Inbox, so the Inbox must outlive the channel. In the
    // fixture it does: channels are locals of the test body and go before the members.
    return [this](std::string m) {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(m));
      arrived_.notify_all();
    };
  }
  // Waits for `count` messages (bounded, for a failing test only).
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping, so messages that came earlier count. On timeout
    // the caller gets what there is, and its own comparison then fails.
    arrived_.wait_for(lock, 10s, [&] { return messages_.size() >= count; });
    return messages_;
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> messages_;
};

int connectTo(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the zeroed struct supplies the terminator.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Puts the length in front as four bytes, highest first: 10 becomes 00 00 00 0A. The length is
// passed apart from the body so that a test can make the two disagree.
std::string frame(std::uint32_t length, std::string_view body) {
  std::string out{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                  static_cast<char>(length >> 8), static_cast<char>(length)};
  return out + std::string(body);
}

// Sends raw bytes on one connection, closes the writing side and tells whether the listener
// acknowledged.
bool sendRaw(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = connectTo(path);
  if (fd < 0) return false;
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // With the writing side closed, the listener sees the end of a cut message instead of waiting
  // for more, while the acknowledgement can still come back.
  pollfd p{fd, POLLIN, 0};
  char ack = 0;
  // Only a received byte of value 1 counts. A connection the listener closes without an answer
  // also wakes poll, but recv then gives no byte.
  const bool acked = ::poll(&p, 1, 5000) > 0 && ::recv(fd, &ack, 1, 0) == 1 && ack == 1;
  ::close(fd);
  return acked;
}

class SecondInstanceChannelTest : public ::testing::Test {
 protected:
  std::filesystem::path socket() const { return dir_ / "com.example.test.OpenFile"; }
  // Starts a listener that feeds the Inbox. A failure is recorded with EXPECT, as ASSERT can't be
  // used in a function returning a value; the null result lets the calling test stop itself.
  std::unique_ptr<SecondInstanceChannel> listen() {
    auto channel = SecondInstanceChannel::listen(socket(), inbox_.handler());
    EXPECT_TRUE(channel.has_value()) << (channel ? "" : channel.error().message());
    return channel ? std::move(*channel) : nullptr;
  }

  test::TempDir dir_;
  Inbox inbox_;
};

TEST_F(SecondInstanceChannelTest, SocketIsNamedAfterTheBundleInTheRuntimeFolder) {
  const auto path = SecondInstanceChannel::socketPath("com.example.app");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->filename(), "com.example.app.OpenFile");
  EXPECT_EQ(path->parent_path(), std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")));
}

TEST_F(SecondInstanceChannelTest, DeliversEachMessageWholeAndOnlyToItsOwner) {
  auto channel = listen();
  ASSERT_TRUE(channel);
  struct stat st {};
  ASSERT_EQ(::lstat(socket().c_str(), &st), 0);
  // The mask strips the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Exactly the cap must still pass; one byte more is refused in the next test.
  const std::string big(SecondInstanceChannel::kMaxMessageBytes, 'x');
  EXPECT_TRUE(sendToFirstInstance(socket(), "first").has_value());
  EXPECT_TRUE(sendToFirstInstance(socket(), "").has_value());
  EXPECT_TRUE(sendToFirstInstance(socket(), big).has_value());
  const auto got = inbox_.waitFor(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "first");
  EXPECT_EQ(got[1], "");
  EXPECT_EQ(got[2].size(), big.size());

  // Destroying the channel must also remove its socket file.
  channel.reset();
  EXPECT_FALSE(std::filesystem::exists(socket()));
}

TEST_F(SecondInstanceChannelTest, DropsOversizedCutAndExtraMessages) {
  auto channel = listen();
  ASSERT_TRUE(channel);
  const auto tooBig = static_cast<std::uint32_t>(SecondInstanceChannel::kMaxMessageBytes + 1);
  // The oversized frame announces one byte over the cap but carries only 64, so the refusal has to
  // come from the length. "cut in the length" sends two of the four length bytes.
  const struct {
    const char* name;
    std::string bytes;
    bool acked;
  } kCases[] = {
      {"over the cap", frame(tooBig, std::string(64, 'x')), false},
      {"cut short", frame(10, "12345"), false},
      {"cut in the length", std::string("\0\0", 2), false},
      {"nothing at all", "", false},
      {"a second message on the same connection", frame(3, "one") + frame(3, "two"), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sendRaw(socket(), c.bytes), c.acked);
  }
  // The listener goes on serving; of all the above only "one" arrived.
  EXPECT_TRUE(sendToFirstInstance(socket(), "after").has_value());
  EXPECT_EQ(inbox_.waitFor(2), (std::vector<std::string>{"one", "after"}));

  // Here the sender itself refuses, with an error that names the size.
  const auto refused = sendToFirstInstance(socket(), std::string(tooBig, 'x'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::make_error_code(std::errc::message_size));
}

TEST_F(SecondInstanceChannelTest, SenderWaitsForAListenerThatIsStillStarting) {
  std::expected<void, std::error_code> sent;
  std::thread sender([&] { sent = sendToFirstInstance(socket(), "late", 5s); });
  // Let the sender find no socket at least once before the listener appears.
  std::this_thread::sleep_for(200ms);
  // No ASSERT may stand between here and the join: returning with the thread still joinable would
  // end the whole program. If listening fails, the sender gives up after its 5 seconds.
  auto channel = listen();
  sender.join();
  EXPECT_TRUE(sent.has_value());
  EXPECT_EQ(inbox_.waitFor(1), std::vector<std::string>{"late"});
}

TEST_F(SecondInstanceChannelTest, SenderGivesUpWithoutAListener) {
  const auto sent = sendToFirstInstance(socket(), "nobody", 100ms);
  ASSERT_FALSE(sent.has_value());
  // The error tells why connecting failed, here that no socket file exists, rather than just that
  // time ran out.
  EXPECT_EQ(sent.error(), std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST_F(SecondInstanceChannelTest, ReplacesAStaleSocketButNoLiveOneAndNoOtherFile) {
  {
    // A socket file whose listener died without removing it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket().c_str(), sizeof(addr.sun_path) - 1);
    // bind creates the file and closing the descriptor leaves it behind, so a connection attempt
    // finds a socket that nobody serves.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
  }
  auto channel = listen();
  ASSERT_TRUE(channel);

  // The same path again while the first listener lives: this must fail and leave the first one
  // reachable, which the next send proves.
  const auto second = SecondInstanceChannel::listen(socket(), inbox_.handler());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), std::make_error_code(std::errc::address_in_use));
  EXPECT_TRUE(sendToFirstInstance(socket(), "still here").has_value());
  EXPECT_EQ(inbox_.waitFor(1), std::vector<std::string>{"still here"});

  const auto file = dir_ / "not-a-socket";
  std::ofstream(file) << "keep me";
  const auto onFile = SecondInstanceChannel::listen(file, inbox_.handler());
  ASSERT_FALSE(onFile.has_value());
  EXPECT_EQ(onFile.error(), std::make_error_code(std::errc::file_exists));
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

TEST_F(SecondInstanceChannelTest, RefusesOtherUsers) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto channel = listen();
  ASSERT_TRUE(channel);
  // Open the way through the file system, so only the peer check stands in between.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
  std::filesystem::permissions(socket(), std::filesystem::perms::all);

  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because after giving up root the process may no longer change it. Exit
    // code 2 keeps a failed switch apart from a refused message, which gives 1.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    // _exit ends the child at once, so it never returns into the test runner or cleans up the
    // fixture that the parent still uses.
    _exit(sendToFirstInstance(socket(), "intruder", 1s).has_value() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code means something only after a normal exit, so a child killed by a signal is
  // caught first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the other user's message was taken";

  // The refusal must not stop the listener, and the Inbox must hold the owner's message alone.
  EXPECT_TRUE(sendToFirstInstance(socket(), "owner").has_value());
  EXPECT_EQ(inbox_.waitFor(1), std::vector<std::string>{"owner"});
}

}  // namespace
}  // namespace quillfern::platform
