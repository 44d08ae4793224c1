// The about window: its version line, the feedback link, the update button and the message a
// check leaves, on the offscreen platform with the real updater against a local feed.
#include "ui/menubar/qt/AboutView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "runtime/BundleInfo.h"
#include "runtime/CurlSession.h"
#include "runtime/MainQueue.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

// Builds AboutView from an environment of plain values and callbacks, then reads its widgets and
// the message a check leaves. The fixture sets a version and build before each test and clears
// them afterwards, and its openURL records addresses in opened_ instead of opening them. The last
// test connects a real AutoUpdater to a local server and runs the main queue by hand until each
// result arrives.
class AboutViewTest : public ::testing::Test {
 protected:
  void SetUp() override { setBundleInfo({{"CFBundleShortVersionString", "2.0.1"}, {"CFBundleVersion", "57"}}); }
  void TearDown() override {
    setBundleInfo({});
    // Tasks still queued run here and do not leak into the next test.
    drainMainQueue();
  }

  // Returns a new environment at each call, so a test can change one field without touching the
  // others. isActive decides whether the window gets an update button.
  AboutView::Environment environment() {
    AboutView::Environment e;
    e.discordURL = "https://chat.example/quillfern";
    e.legalNotice = "© Maker";
    e.webAddress = "https://quillfern.example";
    e.openURL = [this](const QUrl& url) { opened_.push_back(url.toString().toStdString()); };
    e.isActive = [] { return true; };
    return e;
  }

  std::vector<std::string> opened_;
};

TEST_F(AboutViewTest, VersionLineNeedsBothVersionAndBuild) {
  EXPECT_EQ(AboutView::versionLine("2.0.1", "57"), "Version 2.0.1, Build: 57");
  EXPECT_EQ(AboutView::versionLine("1.4.2", "130"), "Version 1.4.2, Build: 130");
  EXPECT_EQ(AboutView::versionLine("2.0.1", std::nullopt), std::nullopt);
  EXPECT_EQ(AboutView::versionLine(std::nullopt, "57"), std::nullopt);

  AboutView view(environment());
  ASSERT_NE(view.versionLabel(), nullptr);
  EXPECT_EQ(view.versionLabel()->text(), "Version 2.0.1, Build: 57");
  EXPECT_EQ(view.size(), QSize(800, 300));
  // With the build number gone the label is not created at all, rather than shown with a gap.
  setBundleInfo({{"CFBundleShortVersionString", "2.0.1"}});
  AboutView withoutBuild(environment());
  EXPECT_EQ(withoutBuild.versionLabel(), nullptr);
  // Looks through all the labels, so the version may not turn up in another one either.
  for (auto* label : withoutBuild.findChildren<QLabel*>())
    EXPECT_FALSE(label->text().contains("2.0.1")) << label->text().toStdString();
}

// A link needs its scheme: "chat.example/quillfern" alone opens nothing, and neither do free text
// or an empty string.
TEST_F(AboutViewTest, FeedbackRowOpensAValidLinkOncePerClick) {
  const struct {
    const char* text;
    std::vector<std::string> opened;
  } kCases[] = {
      {"https://chat.example/quillfern", {"https://chat.example/quillfern"}},
      {"not a link at all", {}},
      {"chat.example/quillfern", {}},
      {"", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // The fixture's list is shared by all the cases.
    opened_.clear();
    auto e = environment();
    e.discordURL = c.text;
    AboutView view(std::move(e));
    view.show();
    QTest::mouseClick(view.feedbackRow(), Qt::LeftButton);
    EXPECT_EQ(opened_, c.opened);
  }
  AboutView view(environment());
  view.show();
  QTest::mouseClick(view.feedbackRow(), Qt::LeftButton);
  QTest::mouseClick(view.feedbackRow(), Qt::LeftButton);
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(AboutViewTest, InactiveUpdaterOffersNoButton) {
  auto e = environment();
  e.isActive = [] { return false; };
  AboutView view(std::move(e));
  EXPECT_EQ(view.updateButton(), nullptr);
  EXPECT_TRUE(view.findChildren<QPushButton*>().isEmpty());
  // Called directly because there is no button to press; it must return without leaving a message.
  view.checkForUpdates();  // nothing to ask
  EXPECT_EQ(view.updateMessage(), nullptr);
}

TEST_F(AboutViewTest, CheckResultsAreShownWithoutBlocking) {
  test::TempDir dir;
  UserData settings(dir / "settings.json");
  test::RecordingHttpServer server;
  settings.setString(AutoUpdater::kFeedURLKey, server.baseURL() + "/appcast.xml");
  settings.setString(AutoUpdater::kPublicKeyKey, std::string(43, 'A') + "=");  // 32 bytes
  // The feed offers version 40 while the fixture's build is 57, so there is nothing newer and the
  // check reports "up to date".
  server.on("/appcast.xml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"(<rss><channel><item><enclosure url="https://x.example/a" )"
                    R"(sparkle:version="40"/></item></channel></rss>)",
                    "application/rss+xml");
  });
  AutoUpdater::Config config;
  // The last part of this test clears the feed address through settings and expects the updater to
  // notice, so both must work on the same stored values.
  config.settings = settings;
  config.session = std::make_shared<CurlSession>();
  config.downloadFolder = dir / "updates";
  // Without the scheduler, the checks in this test come from the clicks alone.
  config.startScheduler = false;
  // Declared before the view, which gets a plain pointer to it, so that the updater is destroyed
  // after the view.
  AutoUpdater updater(config);
  auto e = environment();
  e.autoUpdater = &updater;
  AboutView view(std::move(e));
  view.show();
  ASSERT_NE(view.updateButton(), nullptr);

  QTest::mouseClick(view.updateButton(), Qt::LeftButton);
  // The result arrives as a main queue task, so the queue is run until the message exists.
  ASSERT_TRUE(drainMainQueueUntil([&] { return view.updateMessage() != nullptr; }));
  QMessageBox* message = view.updateMessage();
  EXPECT_EQ(message->text(), "Quillfern is up to date.");
  EXPECT_TRUE(message->isVisible());
  // An application-modal box would block the other windows while it is open.
  EXPECT_NE(message->windowModality(), Qt::ApplicationModal);

  // A feed that is down: the old message goes, the new one says why.
  server.on("/appcast.xml", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  QTest::mouseClick(view.updateButton(), Qt::LeftButton);
  // Waiting for just any message would end at once on the old one, so the pointer must differ.
  // From here on the old pointer is only compared, as its box may be gone.
  ASSERT_TRUE(drainMainQueueUntil([&] {
    return view.updateMessage() != nullptr && view.updateMessage() != message;
  }));
  EXPECT_EQ(view.updateMessage()->text(), "The check for updates failed.");
  // In words for the user; the reason stays in the details.
  EXPECT_EQ(view.updateMessage()->informativeText(),
            "Quillfern could not reach its update server. Check the internet connection and "
            "try again later.");
  EXPECT_EQ(view.updateMessage()->detailedText(), "the feed answered with status 500");
  EXPECT_TRUE(view.updateMessage()->isVisible());

  // A build without a feed says so plainly, naming no setting.
  settings.setString(AutoUpdater::kFeedURLKey, "");
  // Takes the second message as the one to differ from; with the first one still held, the wait
  // below would end before the third appeared.
  message = view.updateMessage();
  QTest::mouseClick(view.updateButton(), Qt::LeftButton);
  ASSERT_TRUE(drainMainQueueUntil([&] {
    return view.updateMessage() != nullptr && view.updateMessage() != message;
  }));
  EXPECT_EQ(view.updateMessage()->text(), "This build of Quillfern does not look for updates.");
  EXPECT_EQ(view.updateMessage()->informativeText(), "Install a newer build to update it.");
  EXPECT_EQ(view.updateMessage()->detailedText(), "no update feed is configured");
}

}  // namespace
}  // namespace quillfern
