// The application delegate and the assistant window's owner on the offscreen platform: the
// window catalogue, the observation loops, the routing of opened URLs and hand-overs, the
// termination steps, and pictures of the windows and the status icon in the build folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QToolButton>

#include "app/AppServices.h"
#include "app/HandOverMessage.h"
#include "app/qt/AppDelegate.h"
#include "app/qt/MenubarIcon.h"
#include "app/qt/SceneOpener.h"
#include "platform/Base64.h"
#include "runtime/Clock.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "tests/app_qt/QtTestApplication.h"
#include "tests/fixtures/TempDir.h"
#include "ui/theme/WindowPlacement.h"

namespace quillfern {
namespace {

using test::spinQueued;
using test::spinUntil;

// Goes to the shared hub, where the delegate's receivers listen. The caller's type is kept in the
// std::any, so text meant to be accepted has to be passed as std::string; a bare literal arrives
// as const char*.
void post(const std::string& name, const std::any& payload) {
  QuillfernNotificationCenter::shared().post(name, payload);
}

std::string base64(std::string_view text) {
  return platform::base64Encode(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Where the screen puts a window whose top-left corner is at these fractions of it, moved up
// as far as it must to lie inside it.
QPoint placeAt(double x, double y, const QWidget& window) {
  // On an available area of 800 by 600 starting at 0,0, the fractions 0.5 and 0.25 give the corner
  // 400,150 before placeWithin adjusts it. The casts cut off parts of a pixel.
  const QRect frame = QGuiApplication::primaryScreen()->availableGeometry();
  return placeWithin(frame,
                     {frame.x() + static_cast<int>(x * frame.width()),
                      frame.y() + static_cast<int>(y * frame.height())},
                     window.frameGeometry().size());
}

// Where the tests leave their pictures: the build folder's screenshots/.
QString screenshotPath(const QString& name) {
  QDir dir(QString::fromStdString((test::binaryFolder().parent_path() / "screenshots").string()));
  // Saving a picture does not create its folder, so it is made here; mkpath also succeeds when the
  // folder exists already.
  dir.mkpath(".");
  return dir.absoluteFilePath(name);
}

// Runs a delegate on a lock file, settings, services and catalogue of its own. The delegate holds
// plain pointers to the services and the catalogue, so delegate_ is declared last and thus
// destroyed before them. The settings are handed over by value, yet tests read through settings_
// what the delegate wrote.
class AppDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::testApplication();
    // Marks the first run as done, so that a launch opens no window and renderCount starts at 0.
    // Tests of the first run remove the key again.
    settings_.setBool("nuxShown", true);
  }
  void TearDown() override {
    // The delegate goes first, and what it leaves in the event queue then runs while the services
    // and the catalogue still exist.
    delegate_.reset();
    spinQueued();
  }

  // Builds a delegate and takes it through its launch, where the lock is acquired. Tests may
  // change services_ afterwards, because the delegate reads it through the pointer.
  AppDelegate& launch() {
    AppDelegate::Environment environment;
    environment.services = &services_;
    environment.catalogue = &catalogue_;
    environment.settings = settings_;
    environment.trayAvailable = [] { return false; };
    delegate_ = std::make_unique<AppDelegate>(std::make_unique<LockManager>(dir_ / "lock"),
                                              std::move(environment));
    // An ASSERT would not compile here, since it returns without a value and this function returns
    // a reference.
    EXPECT_TRUE(delegate_->applicationDidFinishLaunching());
    return *delegate_;
  }
  WindowController* rendered() const { return delegate_->nuxWindowController(); }
  // Goes through appState(), which is null if the launch was stopped, so it may be called only
  // after a launch that succeeded. The result is null until the assistant window is first shown.
  WindowController* assistant() const { return delegate_->appState()->windowController(); }

  test::TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
  AppServices services_;
  WindowCatalogue catalogue_;
  std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(AppDelegateTest, FirstRunWindowOpensAtLaunchUntilTheFirstRunIsDone) {
  // The clock has to be in place before the launch, which records the time of the first-run
  // window. The quarter second shows that fractions survive in the settings.
  ScopedClock clock(std::make_shared<ManualClock>(1'760'000'000.25));
  settings_.remove("nuxShown");
  launch();
  ASSERT_NE(rendered(), nullptr);
  EXPECT_EQ(delegate_->renderedWindowName(), "nux-window");
  EXPECT_TRUE(rendered()->isVisible());
  EXPECT_EQ(settings_.getDouble("nuxShownTime"), 1'760'000'000.25);

  // The new launch uses the same lock file, so the first delegate is released before it. The
  // counts checked below belong to the second delegate alone.
  delegate_.reset();
  settings_.setBool("nuxShown", true);
  launch();
  EXPECT_EQ(rendered(), nullptr);
  EXPECT_EQ(delegate_->renderCount(), 0);
}

TEST_F(AppDelegateTest, NewRequestReplacesTheRenderedWindowAndPlacesIt) {
  launch();
  delegate_->renderWindow("account-manager-window");
  // A QPointer becomes null when its object is destroyed, so it shows the release of the old
  // window without keeping that window alive.
  QPointer<WindowController> first = rendered();
  ASSERT_TRUE(first && first->isVisible());
  delegate_->renderWindow("manage-user-window");
  spinQueued();
  EXPECT_TRUE(first.isNull());  // closed, then released
  ASSERT_NE(rendered(), nullptr);
  EXPECT_TRUE(rendered()->isVisible());
  EXPECT_EQ(delegate_->renderedWindowName(), "manage-user-window");
  // Centred on the screen under the pointer.
  EXPECT_EQ(rendered()->pos(), centredIn(screenUnderPointer()->availableGeometry(),
                                         rendered()->frameGeometry().size()));
  EXPECT_FALSE(delegate_->nuxWindowClosedByUser());
  // The time is written for the first-run window, so its absence shows that neither request built
  // that one.
  EXPECT_FALSE(settings_.contains("nuxShownTime"));
}

TEST_F(AppDelegateTest, UnknownNamesAndTheAboutWindowBuildTheFirstRunWindow) {
  launch();
  double now = 1'760'000'000;
  for (const std::string name : {"about-window", "no-such-window", "nux-window", ""}) {
    SCOPED_TRACE(name);
    // Each name gets a clock one second later than the last. A time left over from the previous
    // round therefore cannot satisfy the check below.
    ScopedClock clock(std::make_shared<ManualClock>(++now));
    delegate_->renderWindow(name);
    EXPECT_EQ(delegate_->renderedWindowName(), "nux-window");
    EXPECT_EQ(settings_.getDouble("nuxShownTime"), now);
  }
}

TEST_F(AppDelegateTest, AccountLinkingHidesTheRenderedWindowAndBringsItBack) {
  launch();
  delegate_->renderWindow("account-manager-window");
  post("new_account_addition_init", std::int64_t{1});
  // The post only queues the reaction, so the test runs the event loop until the window has
  // changed. The second post waits for this, as hiding and showing could otherwise pass unseen.
  ASSERT_TRUE(spinUntil([&] { return !rendered()->isVisible(); }));
  post("new_account_auth_callback", std::int64_t{1});
  ASSERT_TRUE(spinUntil([&] { return rendered()->isVisible(); }));
  // The loops go on: a second linking does the same.
  post("new_account_addition_init", std::int64_t{2});
  ASSERT_TRUE(spinUntil([&] { return !rendered()->isVisible(); }));
  post("new_account_auth_callback", std::int64_t{2});
  ASSERT_TRUE(spinUntil([&] { return rendered()->isVisible(); }));
}

TEST_F(AppDelegateTest, WindowTheUserClosedStaysClosed) {
  launch();
  delegate_->renderWindow("account-manager-window");
  // Goes through the close button, as a user would, which sets the mark checked below. That mark
  // tells this window apart from one hidden for account linking, and the callback must not bring
  // it back.
  static_cast<QToolButton*>(rendered()->closeButton())->click();
  EXPECT_FALSE(rendered()->isVisible());
  EXPECT_TRUE(delegate_->nuxWindowClosedByUser());
  post("new_account_addition_init", std::int64_t{1});
  post("new_account_auth_callback", std::int64_t{1});
  // Nothing is expected to change, so there is no condition to wait for; the queued reactions are
  // simply given their turn.
  spinQueued();
  EXPECT_FALSE(rendered()->isVisible());
}

TEST_F(AppDelegateTest, AssistantWindowClosesTheRenderedOneAndKeepsItsPlace) {
  launch();
  delegate_->renderWindow("nux-window");
  QPointer<WindowController> nux = rendered();
  delegate_->appState()->showAssistantWindow();
  spinQueued();
  EXPECT_TRUE(nux.isNull());
  EXPECT_EQ(rendered(), nullptr);
  ASSERT_NE(assistant(), nullptr);
  EXPECT_TRUE(assistant()->isVisible());
  EXPECT_EQ(assistant()->pos(), placeAt(0.35, 0.5, *assistant()));
  EXPECT_EQ(LastOpenedView::shared().pageToNavigateTo(), "assistant-window");

  // Moved by the user, closed, shown again: the same window, where the user left it.
  WindowController* window = assistant();
  // The first showing placed the window by fractions of the screen. A second placing would undo
  // this move, so the position at the end shows that it happens once.
  window->move(40, 30);
  window->close();
  delegate_->appState()->showAssistantWindow();
  EXPECT_EQ(assistant(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->pos(), QPoint(40, 30));
}

TEST_F(AppDelegateTest, MenuClickShowsTheAssistantOrOnlyClosesIt) {
  launch();
  EXPECT_EQ(assistant(), nullptr);
  post("menu_click", std::string("assistant-window"));
  ASSERT_TRUE(spinUntil([&] { return assistant() != nullptr && assistant()->isVisible(); }));
  // A click with another name hides the assistant window and leaves it in being; the next click
  // with its own name shows it again.
  post("menu_click", std::string("settings-window"));
  ASSERT_TRUE(spinUntil([&] { return !assistant()->isVisible(); }));
  post("menu_click", std::string("assistant-window"));
  ASSERT_TRUE(spinUntil([&] { return assistant()->isVisible(); }));
}

TEST_F(AppDelegateTest, ReceiversTakeOnlyTheirExactPayloadType) {
  launch();
  const auto menu = delegate_->appState()->observer1();
  // The counts are compared with those from just after the launch, so the test does not depend on
  // what the launch itself posts.
  const auto menuChanges = menu->changeCount();
  const auto invokeChanges = delegate_->invokeWindowObserver()->changeCount();
  const auto badgeChanges = delegate_->badgeIconObserver()->changeCount();
  const auto purgeChanges = delegate_->purgeRealtimeRecord()->changeCount();
  const char* text = "assistant-window";
  post("menu_click", text);
  post("menu_click", 1);
  post("invoke_window", text);
  post("invoke_window", 7);
  post("invoke_window", std::int64_t{7});
  post("badge_menubar_icon", "red");
  post("purge_realtime_conversation_storage", std::vector<int>{1});
  post("invoke_window", std::any());
  // Gives the next post a window it could hide. This direct call also accounts for the single
  // rendering expected below; a second one would mean that an invoke_window post got through.
  delegate_->renderWindow("account-manager-window");
  post("new_account_addition_init", 1);  // an int, not a 64-bit integer
  spinQueued();
  EXPECT_EQ(menu->changeCount(), menuChanges);
  EXPECT_EQ(delegate_->invokeWindowObserver()->changeCount(), invokeChanges);
  EXPECT_EQ(delegate_->badgeIconObserver()->changeCount(), badgeChanges);
  EXPECT_EQ(delegate_->purgeRealtimeRecord()->changeCount(), purgeChanges);
  EXPECT_EQ(delegate_->renderCount(), 1);
  EXPECT_EQ(assistant(), nullptr);
  EXPECT_TRUE(rendered()->isVisible());
}

TEST_F(AppDelegateTest, LoopsReactOncePerPostOrOncePerReaction) {
  launch();
  // Two clicks: two inversions.
  const auto menu = delegate_->appState()->observer1();
  const bool state = menu->stateChanged();
  post("menu_click", std::string("nowhere"));
  // The state flips during the post, before the event loop has run; only the reaction waits for
  // spinQueued.
  EXPECT_NE(menu->stateChanged(), state);
  post("menu_click", std::string("nowhere"));
  EXPECT_EQ(menu->stateChanged(), state);
  spinQueued();

  // Re-armed at once: two requests before the main thread runs give two reactions, both
  // reading the second name (the first would have built the first-run window).
  post("invoke_window", std::string("no-such-window"));
  post("invoke_window", std::string("account-manager-window"));
  // Both requests are accepted by now, but their reactions need the event loop, so nothing is
  // rendered yet.
  EXPECT_EQ(delegate_->renderCount(), 0);
  spinQueued();
  EXPECT_EQ(delegate_->renderCount(), 2);
  EXPECT_EQ(delegate_->renderedWindowName(), "account-manager-window");
  EXPECT_FALSE(settings_.contains("nuxShownTime"));

  // Re-armed by the reaction: "red" then "" before it runs give one reaction reading "".
  const int redraws = delegate_->statusIconRedraws();
  post("badge_menubar_icon", std::string("red"));
  post("badge_menubar_icon", std::string(""));
  spinQueued();
  EXPECT_EQ(delegate_->statusIconRedraws(), redraws + 1);
  EXPECT_FALSE(delegate_->isMenubarIconBadged());
  post("badge_menubar_icon", std::string("orange"));
  spinQueued();
  EXPECT_EQ(delegate_->statusIconRedraws(), redraws + 2);
  EXPECT_TRUE(delegate_->isMenubarIconBadged());

  // The purge takes the list and empties it.
  std::vector<std::vector<std::string>> purged;
  services_.purgeConversationStorage = [&](const std::vector<std::string>& ids) {
    purged.push_back(ids);
  };
  post("purge_realtime_conversation_storage", std::vector<std::string>{});
  post("purge_realtime_conversation_storage", std::vector<std::string>{"c1"});
  spinQueued();
  // An empty list counts as a request too, hence two purges. Only their number is checked: both
  // reactions run after both posts, so neither need see the list of its own post.
  ASSERT_EQ(purged.size(), 2u);
  EXPECT_TRUE(delegate_->purgeRealtimeRecord()->purgeList().empty());
}

TEST_F(AppDelegateTest, OpenedUrlsGoToTheSignInOrBecomeOneBatchOfFiles) {
  settings_.setString("dropboxAppKey", "k3y");
  const std::vector<std::string> kGoogle = {"com.googleusercontent.apps.123-abc:/oauth2?code=x",
                                            "file:///tmp/a.txt"};
  const struct {
    const char* name;
    std::vector<std::string> urls;
    bool signIn;
    bool files;
  } kCases[] = {
      {"nothing", {}, false, false},
      {"Google redirect first", kGoogle, true, false},
      {"Google redirect second", {"file:///tmp/a.txt", kGoogle[0]}, false, true},
      // No Dropbox redirect handler is registered: its sign-in returns through a loopback
      // receiver, so this is a file.
      {"Dropbox-like", {"db-k3y://1/connect"}, false, true},
      {"two files", {"file:///tmp/a.txt", "file:///tmp/b%20c.pdf"}, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears the files, state and handler of the previous case. It has to come before the new
    // handler is set, or that would be wiped as well.
    services_ = AppServices{};
    std::vector<std::pair<std::string, std::string>> redirects;
    services_.handleAuthRedirect = [&](const std::string& url, const std::string& provider) {
      redirects.emplace_back(url, provider);
    };
    launch();
    // Created after the launch and anew for each case, so its count covers only what opening the
    // URLs sets off.
    auto fired = makeRegisteredReceiver<ShortcutObserver>();
    delegate_->applicationOpenURLs(c.urls);
    EXPECT_EQ(redirects.size(), c.signIn ? 1u : 0u);
    // The redirect alone is passed on. The file behind it in the list is not submitted, as the
    // check for an empty list of files below shows.
    if (c.signIn) { EXPECT_EQ(redirects[0], std::make_pair(kGoogle[0], std::string("Google"))); }
    if (c.files) {
      // All URLs of one call form a single batch, so two files give one inner list of two and not
      // two lists of one.
      EXPECT_EQ(services_.submittedFileURLs, std::vector<std::vector<std::string>>{c.urls});
      EXPECT_EQ(services_.realTimeRequestState, 1);
      EXPECT_EQ(fired->changeCount(), 1);  // the assistant window shown once
      EXPECT_TRUE(assistant()->isVisible());
    } else {
      EXPECT_TRUE(services_.submittedFileURLs.empty());
      EXPECT_EQ(fired->changeCount(), 0);
    }
    // Gives up the lock file before the next case launches, and drops the delegate before the
    // services it points to are reset.
    delegate_.reset();
  }
}

TEST_F(AppDelegateTest, HandOverThatDoesNotDecodeChangesNothing) {
  launch();
  // The array "[]" does decode, but to a message with neither URLs nor toggle, so it must leave
  // everything alone just like the texts that fail. The last one lacks its closing bracket.
  for (const std::string& object :
       {std::string("%%%not base64"), base64("{\"a\":1}"), base64("[1]"), base64("[]"),
        base64("[\"no scheme\"]"), std::string(""), base64("[\"file:///x\"")}) {
    SCOPED_TRACE(object);
    delegate_->handleOpenFileNotification(object);
  }
  EXPECT_TRUE(services_.submittedFileURLs.empty());
  EXPECT_EQ(assistant(), nullptr);

  // Besides proving that a valid message gets through, this shows the assistant window, which the
  // first toggle needs in order to have something to close.
  delegate_->handleOpenFileNotification(HandOverMessage{false, {"file:///x.txt"}}.encode());
  EXPECT_EQ(services_.submittedFileURLs.size(), 1u);
  // The toggle: closes the shown window, then shows it again.
  delegate_->handleOpenFileNotification(HandOverMessage{true, {}}.encode());
  EXPECT_FALSE(assistant()->isVisible());
  delegate_->handleOpenFileNotification(HandOverMessage{true, {}}.encode());
  EXPECT_TRUE(assistant()->isVisible());
}

TEST_F(AppDelegateTest, TerminationRemovesTheLockFileAndStopsTheServices) {
  launch();
  ASSERT_TRUE(std::filesystem::exists(dir_ / "lock"));
  // The file has to go during termination itself: the delegate still exists when the checks run,
  // so its destructor cannot be what removed it.
  delegate_->applicationWillTerminate();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "lock"));
  EXPECT_FALSE(delegate_->lockFileManager().lockAcquired());
}

TEST_F(AppDelegateTest, LaunchStopsWhenAnotherInstanceHoldsTheLock) {
  // Has to outlive the launch below, as it stands for the other instance. Two managers on one path
  // exclude each other even within one process.
  LockManager other(dir_ / "lock");
  ASSERT_TRUE(other.acquireLock());
  AppDelegate::Environment environment;
  environment.catalogue = &catalogue_;
  environment.settings = settings_;
  AppDelegate delegate(std::make_unique<LockManager>(dir_ / "lock"), std::move(environment));
  // Creating the delegate with the lock taken is fine; the launch is what fails, and it does so
  // before the application state or the status item exists.
  EXPECT_FALSE(delegate.applicationDidFinishLaunching());
  EXPECT_EQ(delegate.appState(), nullptr);
  EXPECT_EQ(delegate.statusBarItem(), nullptr);
}

TEST(SceneOpenerTest, ScenesOpenAndCloseByIdentifier) {
  test::testApplication();
  WindowCatalogue catalogue;
  SceneOpener scenes(catalogue);
  // The first-run window is not among the scenes, so its name is refused like an unknown one; the
  // delegate's renderWindow builds it instead.
  EXPECT_FALSE(scenes.open("nux-window"));
  EXPECT_FALSE(scenes.open("no-such-window"));
  for (const std::string id : {"about-window", "account-manager-window", "assistant-window",
                               "manage-user-window", "settings-window"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(scenes.open(id));
    WindowController* window = scenes.window(id);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Closing hides the window but keeps the object, so the pointer can still be used afterwards
    // and opening again returns the same one.
    scenes.close(id);
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(scenes.open(id));
    EXPECT_EQ(scenes.window(id), window);  // the same window again
    EXPECT_TRUE(window->isVisible());
  }
}

TEST_F(AppDelegateTest, PicturesOfTheFloatingWindowsAndTheStatusIcon) {
  launch();
  delegate_->renderWindow("nux-window");
  ASSERT_TRUE(rendered()->grab().save(screenshotPath("window-first-run.png")));
  delegate_->appState()->showAssistantWindow();
  ASSERT_TRUE(assistant()->grab().save(screenshotPath("window-assistant.png")));

  // The icon on a dark and on a light panel, at panel size and enlarged, plain and badged.
  for (const auto& [name, panel] :
       {std::pair{"dark", QColor("#1E1E1E")}, std::pair{"light", QColor("#F2F2F2")}}) {
    // Starting at 8, four small icons of 22 with gaps of 8 bring x to 128. The large ones then
    // stand at 128 and 224, and the last ends at 224 + 88 = 312, the width given here. For the
    // height, 8 + 88 + 8 = 104, and small icons at 41 are centred, as (104 - 22) / 2 = 41.
    QImage strip(4 * 22 + 5 * 8 + 2 * 88 + 8, 104, QImage::Format_ARGB32);
    strip.fill(panel);
    QPainter painter(&strip);
    int x = 8;
    for (const char* color : {"", "red", "orange", "blue"}) {
      painter.drawPixmap(x, 41, menubarIconPixmap(color, 22));
      x += 22 + 8;
    }
    for (const char* color : {"", "red"}) {
      painter.drawPixmap(x, 8, menubarIconPixmap(color, 88));
      x += 88 + 8;
    }
    // The painter has to let go of the image before it is saved.
    painter.end();
    ASSERT_TRUE(strip.save(screenshotPath(QString("status-icon-%1.png").arg(name))));
    // The light outline sets the icon off from a dark panel; the black square from a light one.
    const QImage icon = menubarIconPixmap("", 88).toImage();
    // The middle of the 88-pixel icon must be fully opaque, so that the panel colour does not show
    // through there.
    EXPECT_EQ(icon.pixelColor(44, 44).alpha(), 255);
  }
}

}  // namespace
}  // namespace quillfern
