// The welcome page and the shortcut page of the first run: their modes, the launch-at-login
// step against the real autostart entry (in a config folder of the test's own), and what the
// shortcut page's button finishes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "account/LaunchAtLogin.h"
#include "core/EventPayloads.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/qt/TextContrastAudit.h"
#include "tests/ui_firstrun/SignInFixture.h"
#include "ui/account/qt/AccountManagerView.h"
#include "ui/firstrun/qt/NuxView.h"
#include "ui/theme/Theme.h"
#include "ui/theme/TitleWidth.h"

namespace quillfern {
namespace {

using test::spinBriefly;
using test::spinUntil;

// The fixed present of every test here. Launch times are set as distances back from it, so no
// result depends on the real time.
constexpr double kNow = 1'700'000'000.0;

// The pages get their surroundings as callbacks that read the members below, so a test can change
// the shortcut, the style or the download status and see the page follow. Views are locals of the
// tests and are gone before these members are.
class FirstRunPagesTest : public ::testing::Test {
 protected:
  // The variable is set before any test asks for the autostart entry, so registering and
  // unregistering touch the temporary folder and not the login settings of whoever runs the tests.
  void SetUp() override {
    // The autostart entry lives in this test's own config folder.
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    hub_.addObserver(invoked_, invoked_->eventName());
  }

  // The callbacks hold the fixture, not copies of its values, so a page sees the shortcut and the
  // style as they are when it asks. What a page writes to its settings is read back through
  // settings_.
  KeyboardShortcutView::Environment shortcutEnvironment() {
    KeyboardShortcutView::Environment e;
    e.settings = settings_;
    e.hub = &hub_;
    e.trackEvent = [this](std::string_view type, std::string_view text) {
      events_.push_back(std::string(type) + ":" + std::string(text));
    };
    e.assistantShortcutText = [this] { return shortcut_; };
    e.interfaceStyle = [this] { return style_; };
    return e;
  }
  NuxView::Environment nuxEnvironment() {
    NuxView::Environment e;
    e.settings = settings_;
    e.clock = clock_;
    e.trackEvent = [this](std::string_view type, std::string_view text) {
      events_.push_back(std::string(type) + ":" + std::string(text));
    };
    e.downloadStatusText = [this] { return status_; };
    // Keeps the page's callback so that a test can announce a new status by calling it. Each new
    // welcome page replaces the callback of the one before.
    e.watchDownloadStatus = [this](std::function<void()> changed) {
      statusChanged_ = std::move(changed);
    };
    e.shortcutPage = shortcutEnvironment();
    // The nested page gets an empty tracker, so the only tracker handed over here is the welcome
    // page's own.
    e.shortcutPage.trackEvent = {};
    return e;
  }
  std::unique_ptr<NuxView> openWelcome() {
    auto view = std::make_unique<NuxView>(nuxEnvironment());
    view->resize(900, 520);
    view->show();
    spinBriefly();
    return view;
  }
  // The 2 s step, driven: the timer is asked to fire now.
  static void revealButton(NuxView& view) {
    ASSERT_TRUE(view.buttonTimer()->isActive());
    view.buttonTimer()->start(0);
    ASSERT_TRUE(spinUntil([&] { return view.button()->isVisible(); }));
  }
  std::filesystem::path autostartFile() const { return applicationAutostart()->file(); }
  // Marks the first run as done and puts the first start this many seconds before the fixed
  // present; 599 gives 1,699,999,401.
  void finishedFirstRun(double secondsSinceFirstLaunch) {
    settings_.setBool("nuxShown", true);
    settings_.setDouble("firstLaunchTime", kNow - secondsSinceFirstLaunch);
  }

  test::TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kNow);
  QuillfernNotificationCenter hub_;
  std::shared_ptr<EventReceiver<events::InvokeWindow>> invoked_ =
      makeEventReceiver<events::InvokeWindow>();
  std::vector<std::string> events_;
  std::string shortcut_ = "Super+Shift+K";
  InterfaceStyle style_ = InterfaceStyle::Light;
  std::string status_;
  std::function<void()> statusChanged_;
};

// The ten minutes end exactly at 600 s: 599 still shows the first-run button and 600 shows the
// reminder. A missing launch time counts as long ago, while an unfinished first run ignores the
// time altogether.
TEST_F(FirstRunPagesTest, TheModeFollowsTheFirstRunAndTenMinutesAfterTheFirstStart) {
  const struct {
    const char* name;
    std::optional<double> since;  // nullopt: the first run is not finished
    bool absentLaunchTime;
    const char* button;
  } kCases[] = {
      {"first run, launched long ago", std::nullopt, false, "Get Started"},
      {"finished, 599 s after the first start", 599.0, false, "Get Started"},
      {"finished, 600 s after the first start", 600.0, false, "Next: Add Accounts"},
      {"finished, no first start recorded", 0.0, true, "Next: Add Accounts"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // A new settings file for each row, so that neither the finished flag nor a launch time
    // carries over from the row before.
    settings_ = UserData(dir / "settings.json");
    // About eleven and a half days back, far past the ten minutes, so the first row proves that
    // only the missing finished flag keeps it in the first run.
    settings_.setDouble("firstLaunchTime", kNow - 1e6);
    if (c.since) finishedFirstRun(*c.since);
    if (c.absentLaunchTime) settings_.remove("firstLaunchTime");
    auto view = openWelcome();
    revealButton(*view);
    EXPECT_EQ(view->button()->text(), c.button);
  }
}

// The timer's settings are read before the button is revealed, because revealing it restarts the
// timer with another interval. The shimmer must run until the button appears and stop with it.
TEST_F(FirstRunPagesTest, TheButtonComesTwoSecondsAfterTheLogo) {
  auto view = openWelcome();
  EXPECT_TRUE(view->logo()->isAnimating());
  EXPECT_TRUE(view->logo()->shimmerRunning());
  EXPECT_FALSE(view->button()->isVisible());
  EXPECT_EQ(view->buttonTimer()->interval(), 2000);
  EXPECT_TRUE(view->buttonTimer()->isSingleShot());
  revealButton(*view);
  EXPECT_FALSE(view->logo()->shimmerRunning());
  EXPECT_EQ(view->button()->text(), "Get Started");
}

// The announcement and the request to come to the front depend on the finished flag, not on the
// ten minutes: ten seconds after the first start, a finished first run already stays quiet.
TEST_F(FirstRunPagesTest, TheEntranceAnnouncesOnlyAnUnfinishedFirstRun) {
  {
    // The block destroys the first page before the events are cleared, so nothing it does can end
    // up in the second page's list.
    auto view = openWelcome();
    EXPECT_EQ(events_, std::vector<std::string>{"nuxStarted:"});
    EXPECT_EQ(view->activationRequests(), 1);
  }
  events_.clear();
  finishedFirstRun(10);
  auto view = openWelcome();
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(view->activationRequests(), 0);
  // A reminder stays open for its button, and leads to the account manager.
  settings_.setDouble("firstLaunchTime", kNow - 5000);
  // With the entry already registered the button raises no prompt, so one click leads straight to
  // the next page.
  ASSERT_TRUE(setLaunchAtLogin(true));
  revealButton(*view);
  EXPECT_TRUE(view->isVisible());
  QTest::mouseClick(view->button(), Qt::LeftButton);
  ASSERT_EQ(view->stack()->depth(), 1);
  EXPECT_NE(dynamic_cast<AccountManagerView*>(view->stack()->top()), nullptr);
  // The account manager is the first page on the stack, so there is nothing to go back to.
  EXPECT_FALSE(view->stack()->backButton()->isVisible());
}

// The prompt depends on the real autostart entry and not on the stored setting. The setting is
// false here, yet the click asks nothing, registers once more and corrects the setting to true.
TEST_F(FirstRunPagesTest, ARegisteredApplicationRegistersAgainWithoutAPrompt) {
  ASSERT_TRUE(setLaunchAtLogin(true));
  int registrations = 0;
  auto environment = nuxEnvironment();
  environment.setLaunchAtLogin = [&](bool enabled) {
    // A call to unregister costs a hundred, so it cannot be hidden by an extra registration: one
    // of each gives -99, not the 1 expected below.
    registrations += enabled ? 1 : -100;
    return setLaunchAtLogin(enabled);
  };
  settings_.setBool("launchOnLogin", false);
  NuxView view(std::move(environment));
  view.show();
  revealButton(view);
  QTest::mouseClick(view.button(), Qt::LeftButton);
  EXPECT_EQ(view.prompt(), nullptr);
  EXPECT_EQ(registrations, 1);
  EXPECT_EQ(settings_.getBool("launchOnLogin"), true);
  ASSERT_EQ(view.stack()->depth(), 1);
  EXPECT_NE(dynamic_cast<KeyboardShortcutView*>(view.stack()->top()), nullptr);
}

// The order of the two answers matters. Granting leaves an entry behind, which the second round
// switches off and then has to see removed by the other answer. The other way round, that answer
// would have no file to remove.
TEST_F(FirstRunPagesTest, ThePromptsAnswersRegisterOrUnregisterAndEscapeDoesNothing) {
  for (const bool grant : {true, false}) {
    SCOPED_TRACE(grant ? "grant" : "continue");
    // Registered by an earlier answer and then switched off by the user.
    if (std::filesystem::exists(autostartFile())) {
      // In a desktop entry, Hidden=true means that the entry counts as deleted. The file still
      // exists, but launching at login is off, so the prompt must come again.
      std::ofstream(autostartFile(), std::ios::app) << "Hidden=true\n";
    }
    ASSERT_FALSE(launchAtLoginEnabled());
    // The setting claims what the system denies. The click has to correct it to false before the
    // prompt is answered.
    settings_.setBool("launchOnLogin", true);
    auto view = openWelcome();
    revealButton(*view);
    QTest::mouseClick(view->button(), Qt::LeftButton);
    ASSERT_NE(view->prompt(), nullptr);
    EXPECT_EQ(settings_.getBool("launchOnLogin"), false);
    EXPECT_EQ(view->prompt()->defaultButton(), view->grantButton());
    EXPECT_EQ(view->stack()->depth(), 0);
    // Escape would normally dismiss a dialog. Here the prompt must stay and the stack must stay
    // empty, since closing it without an answer would leave the login step undecided.
    QTest::keyClick(view->prompt(), Qt::Key_Escape);
    spinBriefly();
    ASSERT_NE(view->prompt(), nullptr);
    EXPECT_TRUE(view->prompt()->isVisible());
    EXPECT_EQ(view->stack()->depth(), 0);

    // Both answers lead on to the shortcut page. They differ only in whether the autostart entry
    // exists afterwards.
    QTest::mouseClick(grant ? view->grantButton() : view->continueButton(), Qt::LeftButton);
    spinBriefly();
    EXPECT_EQ(view->prompt(), nullptr);
    EXPECT_EQ(std::filesystem::exists(autostartFile()), grant);
    EXPECT_EQ(launchAtLoginEnabled(), grant);
    EXPECT_EQ(settings_.getBool("launchOnLogin"), false);  // corrected at the next check
    ASSERT_EQ(view->stack()->depth(), 1);
    EXPECT_NE(dynamic_cast<KeyboardShortcutView*>(view->stack()->top()), nullptr);
  }
}

// The line needs three things at once: an unfinished first run, a revealed button and a status
// that is not empty. Each is missing once in this test.
TEST_F(FirstRunPagesTest, TheStatusLineShowsOnlyInTheFirstRunAfterTheButton) {
  status_ = "Downloading the local model: 12%";
  auto view = openWelcome();
  EXPECT_FALSE(view->statusLine()->isVisible());
  revealButton(*view);
  EXPECT_TRUE(view->statusLine()->isVisible());
  EXPECT_EQ(view->statusLine()->text(), "Downloading the local model: 12%");
  status_ = "Downloading the local model: 13%";
  // The page must have registered its callback by now; calling an empty std::function would throw
  // instead of failing the check.
  ASSERT_TRUE(statusChanged_);
  statusChanged_();
  EXPECT_EQ(view->statusLine()->text(), "Downloading the local model: 13%");
  status_.clear();
  // The callback carries no text. The page asks for the status again and hides the line when it is
  // empty.
  statusChanged_();
  EXPECT_FALSE(view->statusLine()->isVisible());

  // A reminder shows none.
  finishedFirstRun(5000);
  status_ = "Downloading the local model: 40%";
  auto reminder = openWelcome();
  revealButton(*reminder);
  EXPECT_FALSE(reminder->statusLine()->isVisible());
  // A change after the page is gone reaches nothing.
  reminder.reset();
  // The fixture still holds the callback of the destroyed page, as a real download could. There is
  // nothing to compare: the call must simply return.
  statusChanged_();
}

// Showing the page does not finish the first run; only the search button does. It sets the flag
// and asks for the assistant window through the hub, where the fixture's receiver counts the
// request.
TEST_F(FirstRunPagesTest, TheShortcutPageFinishesTheFirstRun) {
  KeyboardShortcutView page(shortcutEnvironment());
  EXPECT_EQ(page.windowTitle(), "Get started");
  EXPECT_EQ(page.searchButton()->text(), "Search now   Super+Shift+K");
  page.show();
  spinBriefly();
  // Hiding and showing again must report the page a second time, so the event belongs to each
  // showing and not to the page's creation.
  page.hide();
  page.show();
  EXPECT_EQ(events_, (std::vector<std::string>{"nuxKeyboardShortcut:", "nuxKeyboardShortcut:"}));
  EXPECT_EQ(page.shortcutImage(), "keyboard_shortcut");
  EXPECT_FALSE(page.picture()->pixmap().isNull());
  EXPECT_FALSE(settings_.getBool("nuxShown").value_or(false));

  QTest::mouseClick(page.searchButton(), Qt::LeftButton);
  EXPECT_EQ(settings_.getBool("nuxShown"), true);
  EXPECT_EQ(invoked_->changeCount(), 1);
  EXPECT_EQ(invoked_->payload(), "assistant-window");
}

// Without an assigned shortcut the button shows its bare label, with no trailing blanks. The
// picture's name follows the style the environment reports.
TEST_F(FirstRunPagesTest, TheShortcutPageShowsTheAssignedShortcutAndTheStylesPicture) {
  const struct {
    const char* name;
    InterfaceStyle style;
    std::string shortcut;
    const char* image;
    const char* button;
  } kCases[] = {
      {"dark, another shortcut", InterfaceStyle::Dark, "Ctrl+Alt+Space", "keyboard_shortcut_dark",
       "Search now   Ctrl+Alt+Space"},
      {"light, none assigned", InterfaceStyle::Light, "", "keyboard_shortcut", "Search now"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    style_ = c.style;
    shortcut_ = c.shortcut;
    KeyboardShortcutView page(shortcutEnvironment());
    page.show();
    spinBriefly();
    EXPECT_EQ(page.currentStyle(), c.style);
    EXPECT_EQ(page.shortcutImage(), c.image);
    EXPECT_EQ(page.searchButton()->text(), c.button);
    // The label is looked up by object name, so renaming it in the page makes the check below
    // fail.
    auto* text = page.findChild<QLabel*>("shortcutText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().startsWith("Hit Super+Shift+K from inside any app"));
  }
}

// Pictures of the welcome page, the prompt and the shortcut page, one process per style.
class FirstRunScreenshots : public FirstRunPagesTest {
 protected:
  static QString path(const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + "/../screenshots";
    QDir().mkpath(folder);
    return folder + "/" + name;
  }
  void shoot(InterfaceStyle style, const char* name) {
    // Comes before the first window, because the style is read once and then kept. The member set
    // next answers the shortcut page's own question about the style, so the two have to agree.
    if (!installInterfaceStyleReader([style] { return style; }))
      GTEST_SKIP() << "the style of this process was read already";
    style_ = style;
    status_ = "Downloading the local model: 42% of 1.9 GB";
    auto view = openWelcome();
    // The entrance runs on Qt's animation clock, 0.8 s.
    ASSERT_TRUE(spinUntil([&] { return view->logo()->entrance() >= 1.0; }));
    revealButton(*view);
    spinBriefly();
    const auto shoot = [&](QWidget& window, const QString& file) {
      const QImage picture = window.grab().toImage();
      EXPECT_TRUE(picture.save(path(file)));
      test::expectReadableText(window, picture, file.toStdString());
    };
    shoot(*view, QString("welcome-%1.png").arg(name));
    // The test's config folder holds no autostart entry yet, so this click brings up the prompt,
    // which is a window of its own and is grabbed separately.
    QTest::mouseClick(view->button(), Qt::LeftButton);
    ASSERT_NE(view->prompt(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return view->prompt()->isVisible(); }));
    spinBriefly();
    shoot(*view->prompt(), QString("welcome-prompt-%1.png").arg(name));
    // Wide enough for a window manager to show its whole title beside its buttons.
    EXPECT_GE(view->prompt()->width(), titleBarWidth(view->prompt()->windowTitle()));
    // Goes on without registering. The shortcut page then fills the welcome window's stack, so the
    // last picture is again taken of that window.
    QTest::mouseClick(view->continueButton(), Qt::LeftButton);
    ASSERT_EQ(view->stack()->depth(), 1);
    spinBriefly();
    shoot(*view, QString("shortcut-page-%1.png").arg(name));
  }
};

TEST_F(FirstRunScreenshots, Light) { shoot(InterfaceStyle::Light, "light"); }
TEST_F(FirstRunScreenshots, Dark) { shoot(InterfaceStyle::Dark, "dark"); }

}  // namespace
}  // namespace quillfern
