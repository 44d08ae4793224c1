/*
 * Tests that a global keyboard shortcut is read from and recorded in the settings, grabbed on an X
 * display, and given up again. The first test passes no key grabber and looks at the settings
 * rules alone; the others share a fixture that starts an Xvfb server and connects a grabber to it.
 * There a test registers a handler, has xdotool type real keys on that display, and counts how
 * often the handler ran. A second grabber connection plays another program that holds a
 * combination. Refusals are checked on both sides: the setting must stay unwritten and the former
 * keys must still fire.
 */
#include <gtest/gtest.h>

#include "app/GlobalShortcuts.h"
#include "platform_x11/X11KeyGrabber.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/XvfbServer.h"

namespace quillfern {
namespace {

using platform::KeyCombination;
using platform::kModifierAlt;
using platform::kModifierCtrl;
using platform::kModifierMeta;
using platform::kModifierShift;

// An absent or unparsable setting resolves to this one. Its Meta modifier is written "Super" in
// display text and "super" for xdotool.
const KeyCombination kDefault{kModifierMeta | kModifierShift, "K"};
const KeyCombination kCtrlAltJ{kModifierCtrl | kModifierAlt, "J"};

TEST(GlobalShortcutsSettingsTest, AbsentMeansTheDefaultAndEmptyMeansNone) {
  test::TempDir dir;
  UserData settings(dir / "settings.json");
  GlobalShortcuts shortcuts(settings, nullptr);
  const auto& name = triggerAssistantShortcut();
  EXPECT_EQ(name.settingsKey(), "shortcut_triggerAssistant");

  const struct {
    // An empty `stored` removes the setting, while a stored "" is a recorded choice of no
    // shortcut. An empty `combination` means no shortcut is expected.
    const char* name;
    std::optional<std::string> stored;
    std::optional<KeyCombination> combination;
  } kCases[] = {
      {"absent", std::nullopt, kDefault},
      {"empty", "", std::nullopt},
      {"recorded", "Ctrl+Alt+J", kCtrlAltJ},
      {"damaged", "Ctrl+Nothing", kDefault},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.stored) {
      settings.setString(name.settingsKey(), *c.stored);
    } else {
      settings.remove(name.settingsKey());
    }
    EXPECT_EQ(shortcuts.combination(name), c.combination);
  }
  EXPECT_EQ(GlobalShortcuts::displayText(kDefault), "Super+Shift+K");
  EXPECT_EQ(GlobalShortcuts::displayText(std::nullopt), "");

  // Without a display the handler cannot fire, which is reported; recording still works.
  EXPECT_EQ(shortcuts.onKeyUp(name, [](std::uint64_t) {}).error(), ShortcutError::NoDisplay);
  // Clearing the shortcut succeeds with no grabber and writes "" instead of removing the key,
  // since a removed key would bring the default back.
  EXPECT_TRUE(shortcuts.setCombination(name, std::nullopt).has_value());
  EXPECT_EQ(settings.getString(name.settingsKey()), "");
}

class GlobalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    auto grabber = platform::X11KeyGrabber::connect(xvfb_.display());
    ASSERT_TRUE(grabber.has_value());
    // Shared so that the test can dispatch events on the same connection, and so that the
    // connection outlives a `shortcuts_` that a test destroys and makes anew.
    grabber_ = std::shared_ptr<platform::X11KeyGrabber>(std::move(*grabber));
    shortcuts_ = std::make_unique<GlobalShortcuts>(settings_, grabber_);
  }

  // A failed assertion here leaves only this helper; the calling test runs on, and its presses
  // then count nothing.
  void listen() {
    ASSERT_TRUE(shortcuts_
                    ->onKeyUp(triggerAssistantShortcut(),
                              [this](std::uint64_t time) {
                                ++fired_;
                                lastTime_ = time;
                              })
                    .has_value());
  }
  // Types the keys and returns how often the handler ran.
  int press(const std::string& keys) {
    // Each press counts from zero, so a result of 1 also rules out a second firing.
    fired_ = 0;
    EXPECT_EQ(xvfb_.run("xdotool", {"key", keys}), 0);
    // The count is read right after this call, so the key events must be fetched and handled
    // before it returns.
    grabber_->syncAndDispatch();
    return fired_;
  }

  // Members are destroyed in reverse order: the shortcuts go before the grabber they use, and the
  // server goes last. `settings_` needs `dir_` built before it.
  test::XvfbServer xvfb_;
  test::TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
  std::shared_ptr<platform::X11KeyGrabber> grabber_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  int fired_ = 0;
  std::uint64_t lastTime_ = 0;
};

TEST_F(GlobalShortcutsTest, DefaultFiresOnReleaseWithTheServerTime) {
  listen();
  EXPECT_EQ(press("super+shift+k"), 1);
  // Zero is the field's starting value, and in X it stands for CurrentTime, not a real event time.
  EXPECT_NE(lastTime_, 0u);
  EXPECT_EQ(press("ctrl+alt+j"), 0);
}

TEST_F(GlobalShortcutsTest, NewCombinationTakesOverAtOnceAndIsKept) {
  listen();
  ASSERT_TRUE(shortcuts_->setCombination(triggerAssistantShortcut(), kCtrlAltJ).has_value());
  EXPECT_EQ(settings_.getString("shortcut_triggerAssistant"), "Ctrl+Alt+J");
  EXPECT_EQ(press("super+shift+k"), 0);
  EXPECT_EQ(press("ctrl+alt+j"), 1);

  // None: nothing fires, and "none" is what the setting says.
  ASSERT_TRUE(shortcuts_->setCombination(triggerAssistantShortcut(), std::nullopt).has_value());
  EXPECT_EQ(settings_.getString("shortcut_triggerAssistant"), "");
  EXPECT_EQ(press("ctrl+alt+j"), 0);

  // A later start reads the recorded combination.
  ASSERT_TRUE(shortcuts_->setCombination(triggerAssistantShortcut(), kCtrlAltJ).has_value());
  // Destroyed first, because the assignment below would build the new object while the old one
  // still existed on the same grabber.
  shortcuts_.reset();
  shortcuts_ = std::make_unique<GlobalShortcuts>(settings_, grabber_);
  listen();
  EXPECT_EQ(press("ctrl+alt+j"), 1);
}

TEST_F(GlobalShortcutsTest, CombinationAnotherProgramHoldsIsRefusedAndTheOldKept) {
  auto other = platform::X11KeyGrabber::connect(xvfb_.display());
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE((*other)->grab(kCtrlAltJ).has_value());
  listen();

  const auto refused = shortcuts_->setCombination(triggerAssistantShortcut(), kCtrlAltJ);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ShortcutError::AlreadyTaken);
  // Nothing was recorded before, so a refusal must leave the setting absent, which still means the
  // default.
  EXPECT_FALSE(settings_.contains("shortcut_triggerAssistant"));
  EXPECT_EQ(press("super+shift+k"), 1);

  // Taken already at start: reported, nothing fires, and recording a free one mends it.
  shortcuts_.reset();
  // This grab succeeds only if the destroyed object released the default; X refuses a key that
  // another client has grabbed.
  ASSERT_TRUE((*other)->grab(kDefault).has_value());
  shortcuts_ = std::make_unique<GlobalShortcuts>(settings_, grabber_);
  EXPECT_EQ(
      shortcuts_->onKeyUp(triggerAssistantShortcut(), [this](std::uint64_t) { ++fired_; }).error(),
      ShortcutError::AlreadyTaken);
  const KeyCombination f8{kModifierCtrl, "F8"};
  // The handler registered above is kept although its grab failed: this call alone makes Ctrl+F8
  // fire, with no second registration.
  ASSERT_TRUE(shortcuts_->setCombination(triggerAssistantShortcut(), f8).has_value());
  EXPECT_EQ(press("ctrl+F8"), 1);
}

TEST_F(GlobalShortcutsTest, CombinationWithoutCtrlAltOrSuperIsRefusedAndTheOldKept) {
  listen();
  const struct {
    const char* name;
    KeyCombination combination;
    const char* keys;
  } kCases[] = {
      {"a bare letter", {0, "J"}, "j"},
      {"Shift alone", {kModifierShift, "J"}, "shift+j"},
      {"a bare function key", {0, "F8"}, "F8"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(hasCommandModifier(c.combination));
    const auto refused = shortcuts_->setCombination(triggerAssistantShortcut(), c.combination);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ShortcutError::NoModifier);
    EXPECT_FALSE(settings_.contains("shortcut_triggerAssistant"));
    EXPECT_EQ(press(c.keys), 0);
    EXPECT_EQ(press("super+shift+k"), 1);
  }
  // Shift does no harm beside a command modifier; it is only insufficient alone.
  EXPECT_TRUE(hasCommandModifier({kModifierAlt | kModifierShift, "F8"}));
}

TEST_F(GlobalShortcutsTest, SuspendedShortcutsNeitherGrabNorFire) {
  listen();
  ASSERT_TRUE(shortcuts_->setSuspended(true).has_value());
  EXPECT_EQ(press("super+shift+k"), 0);
  // Another client can take the combination meanwhile: it is free.
  {
    // A separate connection is needed, as X reports a conflict only between different clients.
    auto other = platform::X11KeyGrabber::connect(xvfb_.display());
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE((*other)->grab(kDefault).has_value());
  }
  // Recording while suspended stores the combination and grabs it on resume.
  ASSERT_TRUE(shortcuts_->setCombination(triggerAssistantShortcut(), kCtrlAltJ).has_value());
  EXPECT_EQ(press("ctrl+alt+j"), 0);
  ASSERT_TRUE(shortcuts_->setSuspended(false).has_value());
  EXPECT_EQ(press("ctrl+alt+j"), 1);
  // The default stays silent after the resume, because the combination recorded meanwhile replaced
  // it.
  EXPECT_EQ(press("super+shift+k"), 0);
}

}  // namespace
}  // namespace quillfern
