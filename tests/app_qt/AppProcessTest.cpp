// The application as a user starts it: real processes of bin/quillfern on folders of their
// own, on the offscreen platform, and on a private X server where the global shortcut needs
// one. What they print (the shell's own diagnostic lines) tells what they did.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <fstream>
#include <regex>

#include "app/HandOverMessage.h"
#include "platform/Base64.h"
#include "platform/SecondInstanceChannel.h"
#include "platform_x11/X11KeyGrabber.h"
#include "runtime/LockManager.h"
#include "tests/app_qt/AppProcessFixture.h"
#include "tests/app_qt/QtTestApplication.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/XvfbServer.h"

namespace quillfern {
namespace {

using test::AppProcess;
using test::kTimeoutMs;
using test::Machine;

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sends raw bytes as one connection to the socket: a length header and what follows.
void sendRaw(const std::filesystem::path& socket, std::uint32_t length, const std::string& body) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const unsigned char header[4] = {
      static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
      static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
  ASSERT_EQ(::send(fd, header, 4, MSG_NOSIGNAL), 4);
  // The listener may drop an oversized message without reading it.
  (void)::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
  char ack = 0;
  (void)::recv(fd, &ack, 1, 0);
  ::close(fd);
}

std::string base64(std::string_view text) {
  return platform::base64Encode(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

class AppProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { test::testApplication(); }
  Machine machine_;
};

TEST_F(AppProcessTest, StartsWithoutATrayAndQuitsCleanlyOnSigterm) {
  AppProcess app(machine_, {});
  ASSERT_TRUE(app.waitFor("running (process")) << app.output();
  EXPECT_EQ(app.count("no system tray"), 1);
  EXPECT_EQ(app.count("window rendered: nux-window"), 1) << app.output();  // the first run
  EXPECT_EQ(fileText(machine_.lockFile()), std::to_string(app.pid()));
  EXPECT_TRUE(std::filesystem::exists(machine_.socket()));
  EXPECT_EQ(app.terminate(), 0) << app.output();
  EXPECT_EQ(app.count("crawler loop stopped"), 1);
  EXPECT_FALSE(std::filesystem::exists(machine_.lockFile()));
  EXPECT_FALSE(std::filesystem::exists(machine_.socket()));
}

TEST_F(AppProcessTest, SecondInstanceHandsOverItsFilesAndExitsWithoutAnIcon) {
  AppProcess first(machine_, {});
  ASSERT_TRUE(first.waitFor("running (process")) << first.output();
  const auto a = machine_.file("a.txt");
  const auto b = machine_.file("b c.txt");
  AppProcess second(machine_, {QString::fromStdString(a), QString::fromStdString(b)});
  EXPECT_EQ(second.finish(), 0) << second.output();
  EXPECT_EQ(second.count("handed over"), 1);
  EXPECT_EQ(second.count("running (process"), 0);
  EXPECT_EQ(second.count("tray"), 0);  // it never got to the status icon
  ASSERT_TRUE(first.waitFor("attached one batch of 2 files")) << first.output();
  ASSERT_TRUE(first.waitFor("assistant window shown"));
  first.settle();
  EXPECT_EQ(first.count("assistant window shown"), 1);
  EXPECT_EQ(first.count("attached"), 1);
  // The first instance's lock is untouched.
  EXPECT_EQ(fileText(machine_.lockFile()), std::to_string(first.pid()));
  EXPECT_EQ(first.terminate(), 0);
}

TEST_F(AppProcessTest, SecondInstanceWithNothingToHandOverOnlyExits) {
  AppProcess first(machine_, {});
  ASSERT_TRUE(first.waitFor("running (process"));
  AppProcess second(machine_, {});
  EXPECT_EQ(second.finish(), 0);
  EXPECT_EQ(second.count("already running"), 1) << second.output();
  first.settle();
  EXPECT_EQ(first.count("attached"), 0);
  EXPECT_EQ(first.count("assistant window"), 0);
  EXPECT_TRUE(first.running());
  EXPECT_EQ(fileText(machine_.lockFile()), std::to_string(first.pid()));
}

// A holder of the lock that does not listen is quitting (or still starting): a second start
// waits for it. When it lets go within seconds the new instance runs; when it holds on, the start
// exits and says why in one line, on standard error and at the end of the holder's log.
TEST_F(AppProcessTest, ASecondStartWaitsForAQuittingInstanceAndSaysWhyItGivesUp) {
  for (const bool letsGo : {true, false}) {
    SCOPED_TRACE(letsGo ? "lets go" : "holds on");
    Machine machine;
    LockManager holder(machine.lockFile());
    ASSERT_TRUE(holder.acquireLock());
    const auto log = machine.folder() / "state/quillfern/quillfern.log";
    std::filesystem::create_directories(log.parent_path());
    std::ofstream(log) << "quillfern: quitting\n";
    QElapsedTimer timer;
    timer.start();
    AppProcess app(machine, {});
    if (letsGo) {
      while (timer.elapsed() < 1500 && app.running()) app.settle(100);
      ASSERT_TRUE(app.running()) << app.output();
      holder.releaseLock();
      ASSERT_TRUE(app.waitFor("running (process")) << app.output();
      EXPECT_EQ(fileText(machine.lockFile()), std::to_string(app.pid()));
      EXPECT_EQ(app.terminate(), 0) << app.output();
      EXPECT_EQ(app.count("not starting"), 0) << app.output();
      continue;
    }
    EXPECT_EQ(app.finish(), 1) << app.output();
    EXPECT_GE(timer.elapsed(), 4500);
    EXPECT_EQ(app.count("running (process"), 0) << app.output();
    const std::string line = "quillfern: not starting: another instance (process " +
                             std::to_string(::getpid()) + ") still holds " +
                             machine.lockFile().string() + " and did not quit within 5 s\n";
    EXPECT_NE(app.output().find(line), std::string::npos) << app.output();
    EXPECT_EQ(app.count("quillfern: "), 1) << app.output();
    EXPECT_EQ(fileText(log), "quillfern: quitting\n" + line);
    EXPECT_EQ(fileText(machine.lockFile()), std::to_string(::getpid()));
  }
}

TEST_F(AppProcessTest, ToggleShowsTheAssistantWindowThenClosesIt) {
  AppProcess first(machine_, {});
  ASSERT_TRUE(first.waitFor("running (process"));
  for (int i = 0; i < 2; ++i) {
    AppProcess toggle(machine_, {"--toggle-assistant"});
    EXPECT_EQ(toggle.finish(), 0) << toggle.output();
  }
  ASSERT_TRUE(first.waitFor("assistant window closed")) << first.output();
  EXPECT_EQ(first.count("assistant window shown"), 1);
}

TEST_F(AppProcessTest, ColdStartWithAFileAttachesIt) {
  AppProcess app(machine_, {QString::fromStdString(machine_.file("a.txt"))});
  ASSERT_TRUE(app.waitFor("attached one batch of 1 file")) << app.output();
  EXPECT_TRUE(app.waitFor("assistant window shown"));
}

TEST_F(AppProcessTest, SimultaneousStartsLeaveOneInstanceAndKeepTheFile) {
  AppProcess a(machine_, {});
  AppProcess b(machine_, {QString::fromStdString(machine_.file("a.txt"))});
  // One of them hands over (or finds nothing to hand over) and exits; the other runs.
  QElapsedTimer timer;
  timer.start();
  while (a.running() && b.running() && timer.elapsed() < kTimeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    a.settle(50);
    b.settle(50);
  }
  AppProcess& exited = a.running() ? b : a;
  AppProcess& runs = a.running() ? a : b;
  EXPECT_EQ(exited.finish(), 0) << exited.output();
  ASSERT_TRUE(runs.running()) << "A: " << a.output() << "\nB: " << b.output();
  EXPECT_TRUE(runs.waitFor("running (process"));
  EXPECT_TRUE(runs.waitFor("attached one batch of 1 file")) << runs.output();
  EXPECT_EQ(exited.count("running (process"), 0);
  EXPECT_EQ(fileText(machine_.lockFile()), std::to_string(runs.pid()));
}

TEST_F(AppProcessTest, HandOversThatDoNotDecodeChangeNothing) {
  AppProcess first(machine_, {});
  ASSERT_TRUE(first.waitFor("running (process"));
  for (const std::string& bad : {std::string("%%% not base64"), base64("{\"urls\":[]}"),
                                base64("[]"), base64("[\"file:///a\", 7]")}) {
    ASSERT_TRUE(platform::sendToFirstInstance(machine_.socket(), bad).has_value());
  }
  sendRaw(machine_.socket(), 0, "");                                         // empty
  sendRaw(machine_.socket(), 2 * 1024 * 1024, std::string(64 * 1024, 'A'));  // oversized
  sendRaw(machine_.socket(), 100, "W1");                                     // cut short
  ASSERT_TRUE(platform::sendToFirstInstance(machine_.socket(),
                                            HandOverMessage{false, {"file:///x"}}.encode())
                  .has_value());
  ASSERT_TRUE(first.waitFor("attached one batch of 1 file")) << first.output();
  ASSERT_TRUE(first.waitFor("assistant window shown"));
  first.settle();
  EXPECT_EQ(first.count("attached"), 1);
  EXPECT_EQ(first.count("assistant window shown"), 1);
  EXPECT_TRUE(first.running());
}

// The global shortcut on a private X server (no window manager: activation is untested).
TEST_F(AppProcessTest, ShortcutShowsTheAssistantWindowOnceAndClosesTheRenderedOne) {
  test::XvfbServer xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  AppProcess app(machine_, {}, xvfb.display());
  ASSERT_TRUE(app.waitFor("running (process")) << app.output();
  ASSERT_EQ(app.count("window rendered: nux-window"), 1);

  // 1280 x 800: the assistant's top-left corner at 35 % of the width and half the height.
  ASSERT_EQ(xvfb.run("xdotool", {"key", "super+shift+k"}), 0);
  ASSERT_TRUE(app.waitFor("assistant window shown at 448,400")) << app.output();
  EXPECT_TRUE(app.waitFor("window closed: nux-window"));
  // Again, and held long enough to repeat: once each, in the same place.
  ASSERT_EQ(xvfb.run("xdotool", {"key", "super+shift+k"}), 0);
  ASSERT_EQ(xvfb.run("xdotool", {"keydown", "super+shift+k", "sleep", "1", "keyup", "k", "keyup",
                                 "super+shift"}),
            0);
  ASSERT_TRUE(app.waitFor("assistant window shown at 448,400", 3)) << app.output();
  app.settle();
  EXPECT_EQ(app.count("assistant window shown"), 3);
  EXPECT_EQ(app.terminate(), 0);
}

TEST_F(AppProcessTest, ShortcutAnotherProgramHoldsIsReportedAndTheAppRunsOn) {
  test::XvfbServer xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  auto other = platform::X11KeyGrabber::connect(xvfb.display());
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(
      (*other)
          ->grab(platform::KeyCombination{platform::kModifierMeta | platform::kModifierShift, "K"})
          .has_value());
  AppProcess app(machine_, {}, xvfb.display());
  ASSERT_TRUE(app.waitFor("running (process")) << app.output();
  EXPECT_EQ(app.count("held by another program"), 1);
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace quillfern
