// The settings window as the shell opens it, with the real shortcut registry grabbing on a
// private X server: a combination recorded in the Shortcut tab brings up the assistant at
// once, typed from another client with xdotool.
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "app/GlobalShortcuts.h"
#include "app/qt/AppState.h"
#include "app/qt/SceneOpener.h"
#include "app/qt/SettingsScene.h"
#include "platform_x11/X11KeyGrabber.h"
#include "runtime/Clock.h"
#include "runtime/MainQueue.h"
#include "search/ConversationHistoryManager.h"
#include "tests/app_qt/QtTestApplication.h"
#include "tests/fixtures/IcuDefaults.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/XvfbServer.h"
#include "tests/fixtures/qt/TextContrastAudit.h"
#include "ui/settings/SettingsView.h"
#include "ui/theme/Theme.h"

namespace quillfern {
namespace {

using platform::KeyCombination;

// Holds the parts the shell would join up. No pump runs here: the tests keep the grabber and
// dispatch its events themselves, so each check happens at a known moment.
class SettingsSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::testApplication();
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    auto grabber = platform::X11KeyGrabber::connect(xvfb_.display());
    ASSERT_TRUE(grabber.has_value());
    grabber_ = std::move(*grabber);
    // The registry and the test share one grabber, which lets opensAssistant dispatch the grabs
    // that the registry made. It has to exist before the window opens, since the view's recorder
    // is bound to it.
    shortcuts_ = std::make_unique<GlobalShortcuts>(settings_, grabber_);
    appState_ = std::make_unique<AppState>(catalogue_, shortcuts_.get());
    catalogue_.setView(kSettingsWindow, [this] {
      SettingsView::Services services{
          settings_,
          history_,
          shortcutRecorderBinding(shortcuts_.get(), triggerAssistantShortcut()),
          {[] { return false; }, [](bool) { return true; }},
          &hub_};
      return std::make_unique<SettingsView>(std::move(services));
    });
    scenes_ = std::make_unique<SceneOpener>(catalogue_);
    ASSERT_TRUE(scenes_->open(kSettingsWindow));
    window_ = scenes_->window(kSettingsWindow);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    view_ = dynamic_cast<SettingsView*>(window_->rootView());
    ASSERT_NE(view_, nullptr);
    // Tab 2 is the Shortcut tab. It must be the current one for the recorder to be visible and
    // take clicks and focus.
    view_->setCurrentIndex(2);
    test::spinQueued();
  }
  // The view's binding and appState_ both hold the registry's raw pointer, so they go before it.
  // The last spin runs deferred deletions while the settings, history and hub are still there.
  void TearDown() override {
    scenes_.reset();
    appState_.reset();
    shortcuts_.reset();
    test::spinQueued();
  }

  // Types `keys` from another client; true when that brought up the assistant window (which
  // is closed again for the next try).
  bool opensAssistant(const std::string& keys) {
    // The keys have been sent by the time run returns, so one sync is enough to fetch a grabbed
    // press. Without a grab nothing arrives, and the answer is false with no timeout to wait for.
    EXPECT_EQ(xvfb_.run("xdotool", {"key", keys}), 0);
    grabber_->syncAndDispatch();
    test::spinQueued();
    auto* assistant = appState_->windowController();
    const bool shown = assistant != nullptr && assistant->isVisible();
    // Left open, the window would make the next call return true whatever its keys did.
    if (shown) assistant->close();
    test::spinQueued();
    return shown;
  }
  // Clicks into the recorder and types one combination, as the user would.
  void record(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    // An assistant window opened in between may have taken the activation, so it is claimed back
    // before the click. A failed ASSERT leaves only this helper; the calling test goes on.
    auto* recorder = view_->shortcutTab()->recorder();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    QTest::mouseClick(recorder, Qt::LeftButton);
    test::spinQueued();
    ASSERT_TRUE(recorder->hasFocus());
    QTest::keyClick(recorder, key, modifiers);
    test::spinQueued();
  }
  // PortableText keeps the spelling independent of platform and language, so it can be compared
  // with literals.
  QString shown() const {
    return view_->shortcutTab()->recorder()->keySequence().toString(QKeySequence::PortableText);
  }

  // Members are destroyed in reverse order, so the server outlives the grabber connected to it,
  // and the folder outlives the settings and database inside it.
  test::XvfbServer xvfb_;
  test::TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
  QuillfernNotificationCenter hub_;
  std::shared_ptr<ConversationHistoryManager> history_ =
      std::make_shared<ConversationHistoryManager>(SqlStore::open(dir_ / "quillfern.db").value(),
                                                   &hub_);
  std::shared_ptr<platform::X11KeyGrabber> grabber_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  WindowCatalogue catalogue_;
  std::unique_ptr<AppState> appState_;
  std::unique_ptr<SceneOpener> scenes_;
  // Borrowed from the scene opener; neither pointer may be used once TearDown has reset it.
  WindowController* window_ = nullptr;
  SettingsView* view_ = nullptr;
};

TEST_F(SettingsSceneTest, RecordedCombinationTakesOverWithoutARestart) {
  // Nothing is stored yet, so this is the default. Qt's Meta is the Super key here, which xdotool
  // calls super.
  EXPECT_EQ(shown(), "Meta+Shift+K");
  EXPECT_TRUE(opensAssistant("super+shift+k"));

  // While the recorder has the keyboard the grabs are off, so the keys reach it.
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  QTest::mouseClick(view_->shortcutTab()->recorder(), Qt::LeftButton);
  test::spinQueued();
  ASSERT_TRUE(view_->shortcutTab()->recorder()->hasFocus());
  // The window is on the offscreen platform, not on the X server, so these keys never reach the
  // recorder. This checks only that the grab is off; the new combination is then sent through
  // QTest.
  EXPECT_FALSE(opensAssistant("super+shift+k"));
  QTest::keyClick(view_->shortcutTab()->recorder(), Qt::Key_J,
                  Qt::ControlModifier | Qt::AltModifier);
  test::spinQueued();
  EXPECT_EQ(shown(), "Ctrl+Alt+J");
  EXPECT_EQ(settings_.getString("shortcut_triggerAssistant"), "Ctrl+Alt+J");
  // The new grab works as soon as the combination is recorded, and the next line shows that it
  // replaced the old one instead of joining it.
  EXPECT_TRUE(opensAssistant("ctrl+alt+j"));
  EXPECT_FALSE(opensAssistant("super+shift+k"));
}

TEST_F(SettingsSceneTest, RefusedCombinationsLeaveTheOldOneWorking) {
  // A second X client. It must stay connected for the whole test, because the server drops a
  // client's grabs when its connection closes.
  auto other = platform::X11KeyGrabber::connect(xvfb_.display());
  ASSERT_TRUE(other.has_value());
  const KeyCombination held{platform::kModifierCtrl | platform::kModifierAlt, "L"};
  ASSERT_TRUE((*other)->grab(held).has_value());

  // The first case fails because the key is already grabbed, the other two because they lack a
  // Ctrl, Alt or Super modifier.
  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* message;
  } kCases[] = {
      {"held by another client", Qt::Key_L, Qt::ControlModifier | Qt::AltModifier,
       "Ctrl+Alt+L is taken by another program. Choose another shortcut."},
      {"Shift alone", Qt::Key_J, Qt::ShiftModifier,
       "Shift+J has no Ctrl, Alt or Super key: it would take that key from every program. "
       "Choose another shortcut."},
      {"a bare function key", Qt::Key_F8, Qt::NoModifier,
       "F8 has no Ctrl, Alt or Super key: it would take that key from every program. Choose "
       "another shortcut."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    record(c.key, c.modifiers);
    EXPECT_EQ(shown(), "Meta+Shift+K");
    EXPECT_EQ(view_->shortcutTab()->message()->text().toStdString(), c.message);
    // The key is not even written with the old value, so the default still applies.
    EXPECT_FALSE(settings_.contains("shortcut_triggerAssistant"));
    // Recording had switched the grabs off, so this also checks that a refusal switches them on
    // again.
    EXPECT_TRUE(opensAssistant("super+shift+k"));
  }
  EXPECT_FALSE(opensAssistant("shift+j"));
}

TEST_F(SettingsSceneTest, ClearedMeansNoGrabAndNothingToShow) {
  auto* recorder = view_->shortcutTab()->recorder();
  // The clear button is reached through the widget tree, as the tool button inside the recorder's
  // line edit.
  auto* clear = recorder->findChild<QLineEdit*>()->findChild<QToolButton*>();
  ASSERT_NE(clear, nullptr);
  QTest::mouseClick(clear, Qt::LeftButton);
  test::spinQueued();
  EXPECT_TRUE(recorder->keySequence().isEmpty());
  EXPECT_EQ(settings_.getString("shortcut_triggerAssistant"), "");
  EXPECT_FALSE(opensAssistant("super+shift+k"));
  // What the popover's Assistant row shows.
  EXPECT_EQ(GlobalShortcuts::displayText(shortcuts_->combination(triggerAssistantShortcut())), "");
  // Free for another client now.
  auto other = platform::X11KeyGrabber::connect(xvfb_.display());
  ASSERT_TRUE(other.has_value());
  // X lets only one client grab a given combination, so this would fail if the registry had merely
  // stopped reacting to it.
  EXPECT_TRUE((*other)->grab({platform::kModifierMeta | platform::kModifierShift, "K"}));
}

}  // namespace
}  // namespace quillfern

namespace quillfern {
namespace {

// What the user sees, window frame and all, for each tab and both pause states. One process
// per style (ctest runs each test alone): the style is read once per process.
void screenshots(InterfaceStyle style, const char* name) {
  test::testApplication();
  if (!installInterfaceStyleReader([style] { return style; }))
    GTEST_SKIP() << "the style of this process was read already";
  // Fixed language and time zone keep dates and times in the pictures the same on every machine.
  test::IcuDefaults pinned("en_US", "Europe/Paris");
  const QString folder =
      QString::fromStdString((test::binaryFolder().parent_path() / "screenshots").string());
  QDir().mkpath(folder);
  test::TempDir dir;
  UserData settings(dir / "settings.json");
  QuillfernNotificationCenter hub;
  auto history = std::make_shared<ConversationHistoryManager>(
      SqlStore::open(dir / "quillfern.db").value(), &hub);
  WindowCatalogue catalogue;
  // The recorder is bound to no registry, so the Shortcut tab is drawn without an X server or any
  // grab.
  catalogue.setView(kSettingsWindow, [&] {
    SettingsView::Services services{settings,
                                    history,
                                    shortcutRecorderBinding(nullptr, triggerAssistantShortcut()),
                                    {[] { return true; }, [](bool) { return true; }},
                                    &hub};
    return std::make_unique<SettingsView>(std::move(services));
  });
  // Declared after everything the view factory captures, so the window is destroyed before the
  // settings, history and hub it refers to.
  SceneOpener scenes(catalogue);
  ASSERT_TRUE(scenes.open(kSettingsWindow));
  auto* window = scenes.window(kSettingsWindow);
  auto* view = dynamic_cast<SettingsView*>(window->rootView());
  ASSERT_NE(view, nullptr);
  auto shoot = [&](const char* state, int tab) {
    view->setCurrentIndex(tab);
    test::spinQueued();
    const QString file = folder + "/settings-" + state + "-" + name + ".png";
    // One picture is both saved and audited for contrast, so a failure names the file that shows
    // it.
    const QImage picture = window->grab().toImage();
    EXPECT_TRUE(picture.save(file)) << file.toStdString();
    test::expectReadableText(*window, picture, file.toStdString());
  };
  shoot("crawling-running", 0);
  // Pinned before the click, so the pause begins at a fixed moment: 8:41:07 UTC, which is 9:41:07
  // in Paris, still on winter time on 12 March.
  ScopedClock clock(std::make_shared<ManualClock>(test::utcSeconds(2024, 3, 12, 8, 41, 7)));
  QTest::mouseClick(view->crawlerTab()->pauseButton(), Qt::LeftButton);
  test::spinQueued();
  // Without this check, a click that missed would save the running state under the paused name.
  ASSERT_TRUE(view->crawlerTab()->resumeButton()->isVisible());
  shoot("crawling-paused", 0);
  shoot("privacy", 1);
  shoot("shortcut", 2);
}

TEST(SettingsScreenshots, Light) { screenshots(InterfaceStyle::Light, "light"); }
TEST(SettingsScreenshots, Dark) { screenshots(InterfaceStyle::Dark, "dark"); }

}  // namespace
}  // namespace quillfern
