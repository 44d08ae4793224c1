// The sign-in window as the shell renders it for the menu's Login row, after the assistant's
// shortcut has left its page pending.
#include <gtest/gtest.h>

#include "app/LastOpenedView.h"
#include "app/qt/AppDelegate.h"
#include "app/qt/FirstRunScenes.h"
#include "core/EventPayloads.h"
#include "runtime/CurlSession.h"
#include "runtime/UserManager.h"
#include "tests/app_qt/QtTestApplication.h"
#include "tests/fixtures/TempDir.h"
#include "ui/firstrun/qt/ManageUserView.h"
#include "ui/menubar/MenubarModel.h"

namespace quillfern {
namespace {

using test::spinQueued;
using test::spinUntil;

// Members are destroyed in reverse order of declaration, so the folder and the settings file in it
// outlast everything built on them.
class SignInWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::testApplication();
    settings_.setBool("nuxShown", true);
    catalogue_.setView(kManageUserWindow, [] { return makeApplicationSignInView(); });
    AppDelegate::Environment environment;
    environment.catalogue = &catalogue_;
    environment.settings = settings_;
    environment.trayAvailable = [] { return false; };
    delegate_ = std::make_unique<AppDelegate>(std::make_unique<LockManager>(dir_ / "lock"),
                                              std::move(environment));
    // A failure here ends SetUp, and gtest skips the test body but still runs TearDown, which then
    // finds `userManager_` and `menu_` null.
    ASSERT_TRUE(delegate_->applicationDidFinishLaunching());
    UserManager::Config session;
    session.session = std::make_shared<CurlSession>();
    session.settings = settings_;
    userManager_ = std::make_unique<UserManager>(std::move(session));
  }
  void TearDown() override {
    // The model holds a plain pointer to the object in `userManager_`, so it goes first. The
    // pending page lives in a shared object that outlasts the fixture and has to be cleared for
    // the next test.
    menu_.reset();
    delegate_.reset();
    LastOpenedView::shared().setPageToNavigateTo(std::nullopt);
    spinQueued();
  }
  // Each call builds a new model and destroys the one before it, so a reference kept from an
  // earlier call dangles.
  MenubarModel& menu() {
    MenubarModel::Environment e;
    e.userManager = userManager_.get();
    e.settings = settings_;
    e.trackEvent = [](std::string_view, std::string_view) {};
    // The menu writes to the same shared page that the assistant's shortcut fills, so a click can
    // replace a page left pending.
    e.setPageToNavigateTo = [](std::optional<std::string> page) {
      LastOpenedView::shared().setPageToNavigateTo(std::move(page));
    };
    menu_ = std::make_unique<MenubarModel>(std::move(e));
    return *menu_;
  }
  WindowController* rendered() const { return delegate_->nuxWindowController(); }

  test::TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
  WindowCatalogue catalogue_;
  std::unique_ptr<AppDelegate> delegate_;
  std::unique_ptr<UserManager> userManager_;
  std::unique_ptr<MenubarModel> menu_;
};

TEST_F(SignInWindowTest, TheLoginRowAfterTheShortcutKeepsTheWindow) {
  delegate_->appState()->showAssistantWindow();
  ASSERT_EQ(LastOpenedView::shared().pageToNavigateTo(), "assistant-window");
  menu().handleMenuClick("manage-user-window");
  spinQueued();
  ASSERT_NE(rendered(), nullptr);
  EXPECT_EQ(delegate_->renderedWindowName(), "manage-user-window");
  auto* view = dynamic_cast<ManageUserView*>(rendered()->rootView());
  // The cast gives null for a root view of another type, and `view` is dereferenced below.
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(rendered()->isVisible());
  EXPECT_GT(view->regularPolicyRequests(), 0);
}

TEST_F(SignInWindowTest, ARequestWhileAnotherPageIsPendingClosesTheWindow) {
  delegate_->appState()->showAssistantWindow();
  // The event goes out directly, past the menu and its `setPageToNavigateTo`, so
  // "assistant-window" is still pending when the sign-in window renders.
  postEvent<events::InvokeWindow>(std::string("manage-user-window"));
  spinQueued();
  ASSERT_NE(rendered(), nullptr);
  EXPECT_TRUE(spinUntil([&] { return !rendered()->isVisible(); }));
}

}  // namespace
}  // namespace quillfern
