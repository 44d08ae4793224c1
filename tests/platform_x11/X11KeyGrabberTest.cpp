/*
 * Tests key grabs on a virtual X server. xdotool presses keys in that server, syncAndDispatch then
 * lets the grabber deal with what arrived, and its release handler appends to releases_, where the
 * tests count. A combination has to be grabbed before its keys are sent.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform_x11/X11KeyGrabber.h"
#include "tests/fixtures/XvfbServer.h"

namespace quillfern::platform {
namespace {

const KeyCombination kSuperShiftK{kModifierMeta | kModifierShift, "K"};

class X11KeyGrabberTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use grabber_ without
  // checking it.
  void SetUp() override {
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    auto grabber = X11KeyGrabber::connect(xvfb_.display());
    ASSERT_TRUE(grabber.has_value());
    grabber_ = std::move(*grabber);
    grabber_->setReleaseHandler([this](const ShortcutRelease& r) { releases_.push_back(r); });
  }

  // Sends keys as a user would, then collects what reached us.
  void xdotool(const std::vector<std::string>& arguments) {
    ASSERT_EQ(xvfb_.run("xdotool", arguments), 0);
    grabber_->syncAndDispatch();
  }

  // Members are destroyed in reverse order, so the grabber goes while its server object still
  // exists.
  test::XvfbServer xvfb_;
  std::unique_ptr<X11KeyGrabber> grabber_;
  std::vector<ShortcutRelease> releases_;
};

TEST_F(X11KeyGrabberTest, FiresOnceForEachFullPressOfTheGrabbedCombination) {
  ASSERT_TRUE(grabber_->grab(kSuperShiftK).has_value());
  const struct {
    const char* name;
    std::vector<std::string> keys;
    std::size_t fired;
  } kCases[] = {
      {"press and release", {"key", "super+shift+k"}, 1},
      {"modifiers let go before the key",
       {"keydown", "super+shift+k", "keyup", "super+shift", "keyup", "k"},
       1},
      {"held long enough to repeat",
       {"keydown", "super+shift+k", "sleep", "1", "keyup", "k", "keyup", "super+shift"},
       1},
      {"with Caps Lock on", {"key", "Caps_Lock", "key", "super+shift+k", "key", "Caps_Lock"}, 1},
      {"with Num Lock on", {"key", "Num_Lock", "key", "super+shift+k", "key", "Num_Lock"}, 1},
      {"twice", {"key", "super+shift+k", "key", "super+shift+k"}, 2},
      {"other modifiers", {"key", "shift+k", "key", "super+k", "key", "ctrl+super+shift+k"}, 0},
      {"other key", {"key", "super+shift+j"}, 0},
  };
  // One grab serves the whole table, so releases_ is emptied for each case. The lock cases press
  // their key twice, which switches the lock off again for the next case.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    releases_.clear();
    xdotool(c.keys);
    ASSERT_EQ(releases_.size(), c.fired);
    for (const auto& r : releases_) {
      EXPECT_EQ(r.combination, kSuperShiftK);
      // X uses 0 for CurrentTime, so a release has to carry a real timestamp.
      EXPECT_NE(r.serverTime, 0u);
    }
  }
}

TEST_F(X11KeyGrabberTest, UngrabbedCombinationNoLongerFires) {
  // (Ctrl+Alt+F-keys switch consoles in the keyboard map, so they never reach a client.)
  const KeyCombination altF5{kModifierAlt, "F5"};
  ASSERT_TRUE(grabber_->grab(kSuperShiftK).has_value());
  ASSERT_TRUE(grabber_->grab(altF5).has_value());
  grabber_->ungrab(kSuperShiftK);
  // Both combinations are sent; one release, for Alt+F5, shows that ungrab removed the first grab
  // and left the other.
  xdotool({"key", "super+shift+k", "key", "alt+F5"});
  ASSERT_EQ(releases_.size(), 1u);
  EXPECT_EQ(releases_[0].combination, altF5);
}

TEST_F(X11KeyGrabberTest, CombinationHeldByAnotherClientIsRefusedAndLeavesNothingBehind) {
  auto other = X11KeyGrabber::connect(xvfb_.display());
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE((*other)->grab(kSuperShiftK).has_value());

  // X gives a key and modifier combination to one client at a time, so this grab must report
  // AlreadyTaken while the other client lives.
  const auto refused = grabber_->grab(kSuperShiftK);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), GrabError::AlreadyTaken);

  // Once the other client lets go, the combination is free for us: the refused attempt kept
  // none of its lock variants.
  other->reset();
  EXPECT_TRUE(grabber_->grab(kSuperShiftK).has_value());
  xdotool({"key", "super+shift+k"});
  EXPECT_EQ(releases_.size(), 1u);
}

// Stands outside the fixture because it needs a display where no server answers.
TEST(X11KeyGrabberConnectTest, NoServerIsReported) {
  const auto grabber = X11KeyGrabber::connect(":997");
  ASSERT_FALSE(grabber.has_value());
  EXPECT_EQ(grabber.error(), GrabError::NoConnection);
}

}  // namespace
}  // namespace quillfern::platform
