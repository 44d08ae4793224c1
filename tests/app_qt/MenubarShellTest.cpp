// The status icon's click and badge with the real popover, without a tray (none runs
// headless): the click handler is called as the tray would call it, and the badge is read
// from the icon's pixels.
#include <gtest/gtest.h>

#include "app/AppServices.h"
#include "app/qt/AppDelegate.h"
#include "app/qt/MenubarIcon.h"
#include "app/qt/MenubarWiring.h"
#include "app/qt/SceneOpener.h"
#include "core/EventPayloads.h"
#include "runtime/Clock.h"
#include "runtime/CurlSession.h"
#include "runtime/UserManager.h"
#include "sync/AlertManager.h"
#include "tests/app_qt/QtTestApplication.h"
#include "tests/fixtures/TempDir.h"
#include "ui/menubar/qt/AboutView.h"
#include "ui/menubar/qt/MenubarPopover.h"

namespace quillfern {
namespace {

using test::spinQueued;

// The dot's colour at its centre, or nothing where the icon shows no dot.
std::optional<QColor> dotOf(const QPixmap& icon) {
  const QColor c = icon.toImage().pixelColor(icon.width() * 15 / 22, icon.height() * 15 / 22);
  for (const char* name : {"red", "yellow", "orange", "blue"}) {
    if (c == *badgeColor(name)) return c;
  }
  return std::nullopt;
}

class MenubarShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::testApplication();
    settings_.setBool("nuxShown", true);
    UserManager::Config session;
    session.session = std::make_shared<CurlSession>();
    session.settings = settings_;
    userManager_ = std::make_unique<UserManager>(std::move(session));

    AppDelegate::Environment environment;
    environment.services = &services_;
    environment.catalogue = &catalogue_;
    environment.settings = settings_;
    environment.trayAvailable = [] { return false; };
    environment.makePopover = [this] {
      MenubarView::Environment e;
      e.menu.userManager = userManager_.get();
      e.menu.settings = settings_;
      e.menu.trackEvent = [](std::string_view, std::string_view) {};
      e.alerts.alertManager = alerts_.get();
      e.ticker = {};
      return std::make_unique<MenubarPopover>(std::move(e));
    };
    delegate_ = std::make_unique<AppDelegate>(std::make_unique<LockManager>(dir_ / "lock"),
                                              std::move(environment));
    ASSERT_TRUE(delegate_->applicationDidFinishLaunching());
    ASSERT_NE(delegate_->popover(), nullptr);
  }
  void TearDown() override {
    delegate_.reset();
    spinQueued();
  }
  void badge(const std::string& color) {
    postEvent<events::BadgeMenubarIcon>(color);
    spinQueued();
  }
  std::optional<QColor> dot() const { return dotOf(delegate_->statusIconPixmap()); }
  bool open() const { return delegate_->popover()->isShown(); }

  test::TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
  AppServices services_;
  WindowCatalogue catalogue_;
  QuillfernNotificationCenter alertHub_;
  std::shared_ptr<AlertManager> alerts_ =
      AlertManager::create({&alertHub_, nullptr, nullptr, [](Task task) { task(); }});
  std::unique_ptr<UserManager> userManager_;
  std::unique_ptr<AppDelegate> delegate_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  ScopedClock pinned_{clock_};
};

TEST_F(MenubarShellTest, BadgeColoursByName) {
  const struct {
    const char* name;
    std::optional<QColor> dot;
  } kCases[] = {
      {"red", *badgeColor("red")},
      {"yellow", *badgeColor("yellow")},
      {"orange", *badgeColor("orange")},
      {"blue", *badgeColor("blue")},
      {"", std::nullopt},
      {"green", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    badge(c.name);
    EXPECT_EQ(dot(), c.dot);
  }
  EXPECT_EQ(*badgeColor("red"), QColor(0xFF, 0x3B, 0x30));
  // The same at the sizes panels ask for.
  EXPECT_FALSE(dotOf(menubarIconPixmap("", 88)));
  EXPECT_EQ(dotOf(menubarIconPixmap("red", 88)), *badgeColor("red"));
  EXPECT_EQ(dotOf(menubarIconPixmap("yellow", 16)), *badgeColor("yellow"));
}

TEST_F(MenubarShellTest, OpeningRemovesTheBadgeAndClosingDoesNotBringItBack) {
  ASSERT_FALSE(dot());
  badge("red");
  EXPECT_EQ(dot(), *badgeColor("red"));
  delegate_->showPopover();
  EXPECT_TRUE(open());
  EXPECT_FALSE(dot());
  delegate_->showPopover();
  EXPECT_FALSE(open());
  EXPECT_FALSE(dot());

  // A request while the popover is open is dropped, also for after its closing.
  delegate_->showPopover();
  badge("red");
  EXPECT_FALSE(dot());
  delegate_->showPopover();
  spinQueued();
  EXPECT_FALSE(dot());
  badge("orange");
  EXPECT_EQ(dot(), *badgeColor("orange"));
}

TEST_F(MenubarShellTest, TheOutsideClickThatClosedThePopoverDoesNotReopenIt) {
  delegate_->showPopover();
  ASSERT_TRUE(open());
  delegate_->popover()->close();  // the click outside, on the icon
  clock_->advance(0.05);
  delegate_->showPopover();  // its activation
  EXPECT_FALSE(open());
  clock_->advance(1.0);
  delegate_->showPopover();
  EXPECT_TRUE(open());
}

// The menu's "About Quillfern" opens the about scene, which holds the about view.
TEST_F(MenubarShellTest, TheAboutSceneHoldsTheAboutView) {
  catalogue_.setView("about-window", [this] { return makeApplicationAboutView(services_); });
  SceneOpener scenes(catalogue_);
  ASSERT_TRUE(scenes.open("about-window"));
  auto* view = dynamic_cast<AboutView*>(scenes.window("about-window")->rootView());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->updateButton(), nullptr);  // these services have no updater
  const auto shots = test::binaryFolder().parent_path() / "screenshots";
  std::filesystem::create_directories(shots);
  EXPECT_TRUE(scenes.window("about-window")
                  ->grab()
                  .save(QString::fromStdString((shots / "window-about.png").string())));
}

}  // namespace
}  // namespace quillfern
