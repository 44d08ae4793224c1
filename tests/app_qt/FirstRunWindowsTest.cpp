// The first-run and sign-in windows as the shell renders them: the sign-in window for the
// menu's Login row after the assistant's shortcut has left its page pending, and the first run
// through to the assistant window.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>

#include "account/LaunchAtLogin.h"
#include "app/AppServices.h"
#include "app/LastOpenedView.h"
#include "app/qt/AppDelegate.h"
#include "app/qt/FirstRunScenes.h"
#include "core/EventPayloads.h"
#include "runtime/CurlSession.h"
#include "runtime/UserManager.h"
#include "tests/app_qt/QtTestApplication.h"
#include "tests/fixtures/TempDir.h"
#include "ui/firstrun/qt/ManageUserView.h"
#include "ui/firstrun/qt/NuxView.h"
#include "ui/menubar/MenubarModel.h"

namespace quillfern {
namespace {

using test::spinQueued;
using test::spinUntil;

// Each test gets its own folder, settings file, lock and window catalogue. Windows are rendered
// through delegate_ and read back through rendered(). The pending page is the exception: it sits
// in the shared LastOpenedView, outside the fixture.
class FirstRunWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::testApplication();
    settings_.setBool("nuxShown", true);
    catalogue_.setView(kManageUserWindow, [] { return makeApplicationSignInView(); });
    AppDelegate::Environment environment;
    // Passed by pointer, so a view that a test adds after launch, as the first-run test does,
    // still reaches the delegate.
    environment.catalogue = &catalogue_;
    environment.settings = settings_;
    environment.trayAvailable = [] { return false; };
    delegate_ = std::make_unique<AppDelegate>(std::make_unique<LockManager>(dir_ / "lock"),
                                              std::move(environment));
    // A fatal failure here returns before userManager_ is made; the test body is then skipped, but
    // TearDown still runs.
    ASSERT_TRUE(delegate_->applicationDidFinishLaunching());
    UserManager::Config session;
    session.session = std::make_shared<CurlSession>();
    session.settings = settings_;
    userManager_ = std::make_unique<UserManager>(std::move(session));
  }
  void TearDown() override {
    // The model goes first because it holds a raw pointer to userManager_.
    menu_.reset();
    delegate_.reset();
    // The shared page outlives the fixture, so a leftover value would be pending when the next
    // test starts.
    LastOpenedView::shared().setPageToNavigateTo(std::nullopt);
    spinQueued();
  }
  // Each call replaces the model, so a reference from an earlier call dangles.
  MenubarModel& menu() {
    MenubarModel::Environment e;
    e.userManager = userManager_.get();
    e.settings = settings_;
    e.trackEvent = [](std::string_view, std::string_view) {};
    e.setPageToNavigateTo = [](std::optional<std::string> page) {
      LastOpenedView::shared().setPageToNavigateTo(std::move(page));
    };
    menu_ = std::make_unique<MenubarModel>(std::move(e));
    return *menu_;
  }
  WindowController* rendered() const { return delegate_->nuxWindowController(); }

  // Members are destroyed in reverse order, so the folder outlasts the settings file in it and the
  // catalogue outlasts the delegate pointing at it.
  test::TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
  WindowCatalogue catalogue_;
  std::unique_ptr<AppDelegate> delegate_;
  std::unique_ptr<UserManager> userManager_;
  std::unique_ptr<MenubarModel> menu_;
};

TEST_F(FirstRunWindowsTest, TheLoginRowAfterTheShortcutKeepsTheWindow) {
  delegate_->appState()->showAssistantWindow();
  ASSERT_EQ(LastOpenedView::shared().pageToNavigateTo(), "assistant-window");
  // The page pending here is the same as in the next test, but the request goes through the menu
  // model, which can change that page.
  menu().handleMenuClick("manage-user-window");
  spinQueued();
  ASSERT_NE(rendered(), nullptr);
  EXPECT_EQ(delegate_->renderedWindowName(), "manage-user-window");
  auto* view = dynamic_cast<ManageUserView*>(rendered()->rootView());
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(rendered()->isVisible());
  EXPECT_GT(view->regularPolicyRequests(), 0);
}

TEST_F(FirstRunWindowsTest, ARequestWhileAnotherPageIsPendingClosesTheWindow) {
  delegate_->appState()->showAssistantWindow();
  postEvent<events::InvokeWindow>(std::string("manage-user-window"));
  spinQueued();
  ASSERT_NE(rendered(), nullptr);
  // Polls because the window may close after the first spin; rendered() is read afresh each time.
  EXPECT_TRUE(spinUntil([&] { return !rendered()->isVisible(); }));
}

TEST_F(FirstRunWindowsTest, TheFirstRunEndsInTheAssistantWindow) {
  // The autostart entry in a config folder of the test's own; registered, so no prompt.
  setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  ASSERT_TRUE(setLaunchAtLogin(true));
  AppServices services;
  catalogue_.setView(kNuxWindow, [&services] { return makeApplicationNuxView(services, nullptr); });
  delegate_->renderWindow("nux-window");
  spinQueued();
  ASSERT_NE(rendered(), nullptr);
  auto* nux = dynamic_cast<NuxView*>(rendered()->rootView());
  ASSERT_NE(nux, nullptr);
  // Restarting with a zero interval makes the timer fire on the next event loop pass.
  nux->buttonTimer()->start(0);
  ASSERT_TRUE(spinUntil([&] { return nux->button()->isVisible(); }));
  nux->button()->click();
  // Nothing spins after the click, so the page must already be on top when click() returns.
  auto* page = dynamic_cast<KeyboardShortcutView*>(nux->stack()->top());
  ASSERT_NE(page, nullptr);
  page->searchButton()->click();
  spinQueued();
  // Read through a default UserData, since settings_ has held true from SetUp and would prove
  // nothing.
  EXPECT_EQ(UserData().getBool("nuxShown"), true);
  EXPECT_EQ(delegate_->renderedWindowName(), "assistant-window");
}

}  // namespace
}  // namespace quillfern
