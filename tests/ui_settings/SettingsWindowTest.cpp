// The settings window as a whole: its tabs, the refresh when a window becomes main, and the
// Privacy tab with the real autostart entry in a private config folder.
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "account/LaunchAtLogin.h"
#include "search/RealtimeQueryManager.h"
#include "tests/fixtures/IcuDefaults.h"
#include "tests/fixtures/ScopedEnv.h"
#include "tests/fixtures/qt/TextContrastAudit.h"
#include "tests/ui_settings/SettingsFixture.h"
#include "ui/settings/SettingsView.h"
#include "ui/theme/QtTheme.h"
#include "ui/theme/Theme.h"

namespace quillfern {
namespace {

namespace fs = std::filesystem;
using test::kDay;
using test::kNow;

class SettingsWindowTest : public test::SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    env_.set("XDG_CONFIG_HOME", (dir_ / "config").string());
  }

  // The window as the scene opener shows it: built, shown and made the active window.
  std::unique_ptr<SettingsView> open() {
    SettingsView::Services services{settings_, history_, {}, loginItem(), &hub_};
    auto view = std::make_unique<SettingsView>(std::move(services));
    view->show();
    view->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    settle();
    return view;
  }
  // The real login item, with its calls recorded.
  LoginItemService loginItem() {
    return {[] { return launchAtLoginEnabled(); },
            [this](bool on) {
              launchCalls_.push_back(on);
              return setLaunchAtLogin(on);
            }};
  }
  fs::path autostartFile() const {
    return dir_ / "config/autostart/com.mardoventech.quillfern.desktop";
  }
  // Another window of the application becomes main, then the settings window again.
  static void focusElsewhereAndBack(QWidget& settings) {
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    settle();
    settings.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    settle();
  }

  test::ScopedEnv env_;
  std::vector<bool> launchCalls_;
};

TEST_F(SettingsWindowTest, ThreeTabsTheFirstSelectedOnEveryOpening) {
  auto view = open();
  EXPECT_EQ(view->size(), QSize(800, 340));
  ASSERT_EQ(view->count(), 3);
  EXPECT_EQ(view->tabText(0), "Crawling");
  EXPECT_EQ(view->tabText(1), "Privacy");
  EXPECT_EQ(view->tabText(2), "Shortcut");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(view->tabIcon(i).isNull()) << i;
  EXPECT_EQ(view->currentIndex(), 0);
  view->setCurrentIndex(2);
  view->hide();
  view->show();
  EXPECT_EQ(view->currentIndex(), 0);
}

TEST_F(SettingsWindowTest, PausedWithNoTimeShowsTheEpochInTheUsersZone) {
  test::IcuDefaults pinned("en_US", "Europe/Paris");
  settings_.setBool("crawlingPaused", true);
  auto view = open();
  EXPECT_EQ(view->crawlerTab()->pausedLine()->text(), "Crawling paused at 1970-01-01 01:00");
}

TEST_F(SettingsWindowTest, AnotherWindowBecomingMainRefreshesAndAPickerPopupDoesNot) {
  test::IcuDefaults pinned("en_US", "UTC");
  auto view = open();
  auto* remove = view->privacyTab()->deleteButton();
  EXPECT_FALSE(view->state().hasConversationHistory());
  EXPECT_FALSE(remove->isEnabled());

  // Written while the window is open: the crawler's pause and an opened result.
  settings_.setBool("crawlingPaused", true);
  settings_.setDouble("crawlPauseTime", kNow);
  storeClick(kNow - 30 * kDay);

  auto* picker = view->crawlerTab()->picker("maxFileSize");
  picker->showPopup();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(picker->view()->window()));
  settle();
  picker->hidePopup();
  settle();
  EXPECT_FALSE(view->state().hasConversationHistory());
  EXPECT_EQ(view->state().pauseTimeString(), "");

  focusElsewhereAndBack(*view);
  EXPECT_TRUE(view->state().hasConversationHistory());
  EXPECT_TRUE(remove->isEnabled());
  EXPECT_EQ(view->state().pauseTimeString(), "2023-11-14 22:13");

  // Hidden, it no longer listens.
  view->hide();
  settle();
  store_->deleteRecentClicksBefore(kNow);
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  settle();
  EXPECT_TRUE(view->state().hasConversationHistory());
}

TEST_F(SettingsWindowTest, DeleteIsOfferedOnlyForRecentHistoryOrOpenedResults) {
  const struct {
    const char* name;
    std::vector<double> conversations;  // modification times
    std::vector<double> clicks;
    bool enabled;
  } kCases[] = {
      {"nothing", {}, {}, false},
      {"conversations older than 7 days only", {kNow - 8 * kDay, kNow - 30 * kDay}, {}, false},
      {"one from the last 7 days", {kNow - 8 * kDay, kNow - 6 * kDay}, {}, true},
      {"an opened result only", {}, {kNow - 90 * kDay}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    store_->deleteConversationsBefore(kNow + 1);
    store_->deleteRecentClicksBefore(kNow + 1);
    for (double t : c.conversations) storeConversation(t);
    for (double t : c.clicks) storeClick(t);
    auto view = open();
    EXPECT_EQ(view->privacyTab()->deleteButton()->isEnabled(), c.enabled);
  }
}

TEST_F(SettingsWindowTest, PrivacyDefaultsAndLaunchAtLoginFollowsTheAutostartEntry) {
  auto view = open();
  auto* privacy = view->privacyTab();
  // Not shown yet: the defaults, and nothing asked of the session.
  EXPECT_TRUE(privacy->analyticsBox()->isChecked());
  EXPECT_FALSE(privacy->reportingBox()->isChecked());
  EXPECT_TRUE(privacy->launchBox()->isChecked());
  EXPECT_TRUE(launchCalls_.empty());

  // Shown: the switch takes the entry's state (none), and the change unregisters.
  view->setCurrentIndex(1);
  settle();
  EXPECT_FALSE(privacy->launchBox()->isChecked());
  EXPECT_EQ(settings_.getBool("launchOnLogin"), false);
  EXPECT_EQ(launchCalls_, std::vector<bool>{false});
  EXPECT_FALSE(settings_.contains("analyticsEnabled"));
  EXPECT_FALSE(settings_.contains("rlhfLoggingEnabled"));

  QTest::mouseClick(privacy->launchBox(), Qt::LeftButton);
  settle();
  EXPECT_EQ(launchCalls_, (std::vector<bool>{false, true}));
  ASSERT_TRUE(fs::exists(autostartFile()));
  EXPECT_TRUE(launchAtLoginEnabled());
  QTest::mouseClick(privacy->launchBox(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(fs::exists(autostartFile()));

  QTest::mouseClick(privacy->launchBox(), Qt::LeftButton);
  QTest::mouseClick(privacy->analyticsBox(), Qt::LeftButton);
  QTest::mouseClick(privacy->reportingBox(), Qt::LeftButton);
  settle();
  EXPECT_EQ(settings_.getBool("analyticsEnabled"), false);
  EXPECT_EQ(settings_.getBool("rlhfLoggingEnabled"), true);
  ASSERT_TRUE(fs::exists(autostartFile()));
  launchCalls_.clear();

  // Removed behind our back: off once the window is active again, and unregistered.
  fs::remove(autostartFile());
  focusElsewhereAndBack(*view);
  EXPECT_FALSE(privacy->launchBox()->isChecked());
  EXPECT_EQ(launchCalls_, std::vector<bool>{false});
  EXPECT_FALSE(fs::exists(autostartFile()));

  // Switched off by the user's desktop: off as well, and our entry goes.
  QTest::mouseClick(privacy->launchBox(), Qt::LeftButton);
  settle();
  ASSERT_TRUE(fs::exists(autostartFile()));
  std::ofstream(autostartFile(), std::ios::app) << "Hidden=true\n";
  launchCalls_.clear();
  focusElsewhereAndBack(*view);
  EXPECT_FALSE(privacy->launchBox()->isChecked());
  EXPECT_EQ(launchCalls_, std::vector<bool>{false});
  EXPECT_FALSE(fs::exists(autostartFile()));
}

// Stands for the application's purge receiver on this test's hub: the attachment stores of
// every conversation no longer in the history go.
class PurgeReceiver : public QuillfernObserver {
 public:
  explicit PurgeReceiver(RealtimeQueryManager& manager) : manager_(manager) {}
  void handleEvent(const std::string&, const std::any&) override {
    manager_.purgeConversationStorage(std::nullopt);
  }

 private:
  RealtimeQueryManager& manager_;
};

TEST_F(SettingsWindowTest, DeleteEmptiesTheHistoryAnnouncesThePurgeAndAsksNothing) {
  RealtimeQueryManager::Config config;
  config.sqlStore = store_;
  config.encryptKey = ContentKey::none();
  config.cacheFolder = dir_ / "cache";
  RealtimeQueryManager realtime(std::move(config));
  hub_.addObserver(std::make_shared<PurgeReceiver>(realtime),
                   std::string(events::PurgeRealtimeConversationStorage::name));
  // A saved conversation with attached files, its two stores on disk.
  Conversation attached;
  attached.id = Uuid::random();
  attached.mtime = kNow - kDay;
  attached.isRealtime = true;
  ASSERT_TRUE(store_->upsertConversation(attached));
  ASSERT_TRUE(store_->addRealtimeConversation(attached.id));
  fs::create_directories(dir_ / "cache");
  const auto stores = {dir_ / "cache" / (attached.id.toString() + ".db"),
                       dir_ / "cache" / (attached.id.toString() + "_embeddings.db")};
  for (const auto& file : stores) std::ofstream(file) << "x";

  storeConversation(kNow - kDay);
  storeConversation(kNow - 20 * kDay);
  storeClick(kNow - 2 * kDay);
  auto view = open();
  view->setCurrentIndex(1);
  settle();
  auto* remove = view->privacyTab()->deleteButton();
  ASSERT_TRUE(remove->isEnabled());

  QTest::mouseClick(remove, Qt::LeftButton);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(remove->isEnabled());
  EXPECT_TRUE(store_->loadConversationHistory(0).empty());
  EXPECT_TRUE(store_->loadRecentClicks(0, 0).empty());
  EXPECT_EQ(posts_->posts,
            std::vector<std::string>{"purge_realtime_conversation_storage:empty list"});
  for (const auto& file : stores) EXPECT_FALSE(fs::exists(file)) << file;

  // Nothing left: the next refresh keeps it disabled.
  focusElsewhereAndBack(*view);
  EXPECT_FALSE(remove->isEnabled());
}

TEST_F(SettingsWindowTest, DeleteTakesEverythingUpToTheClickItsOwnSecondIncluded) {
  const struct {
    const char* name;
    double stamped;  // when the conversation and the opened result were stored
    double clicked;  // the clock at the click
    bool kept;
  } kCases[] = {
      {"a day before", kNow - kDay, kNow, false},
      {"the same second, earlier in it", kNow + 0.2, kNow + 0.7, false},
      {"the same second, on the click", kNow, kNow, false},
      {"a second after the click", kNow + 1, kNow + 0.5, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    store_->deleteConversationsBefore(kNow + 10);
    store_->deleteRecentClicksBefore(kNow + 10);
    clock_->set(kNow);
    storeConversation(c.stamped);
    storeClick(c.stamped);
    auto view = open();
    view->setCurrentIndex(1);
    settle();
    clock_->set(c.clicked);
    QTest::mouseClick(view->privacyTab()->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(store_->loadConversationHistory(0).size(), c.kept ? 1u : 0u);
    EXPECT_EQ(store_->loadRecentClicks(0, 0).size(), c.kept ? 1u : 0u);
    // Found again on the next refresh only when something is left.
    focusElsewhereAndBack(*view);
    EXPECT_EQ(view->privacyTab()->deleteButton()->isEnabled(), c.kept);
  }
}

namespace settings_window_pictures {

// The Crawling and Privacy tabs as the application draws them, one process per style: frames
// and unticked boxes must stand out on the dark background too.
class SettingsWindowPictures : public SettingsWindowTest {
 protected:
  void shoot(InterfaceStyle style, const char* name) {
    if (!installInterfaceStyleReader([style] { return style; }))
      GTEST_SKIP() << "the style of this process was read already";
    applyApplicationTheme();
    const QString folder = QCoreApplication::applicationDirPath() + "/../screenshots";
    QDir().mkpath(folder);
    auto view = open();
    for (int tab = 0; tab < 2; ++tab) {
      view->setCurrentIndex(tab);
      settle();
      const QString file = folder + QString("/settings-tab%1-%2.png").arg(tab).arg(name);
      const QImage picture = view->grab().toImage();
      EXPECT_TRUE(picture.save(file));
      test::expectReadableText(*view, picture, file.toStdString());
    }
  }
};

TEST_F(SettingsWindowPictures, Light) { shoot(InterfaceStyle::Light, "light"); }
TEST_F(SettingsWindowPictures, Dark) { shoot(InterfaceStyle::Dark, "dark"); }

}  // namespace settings_window_pictures

}  // namespace
}  // namespace quillfern
