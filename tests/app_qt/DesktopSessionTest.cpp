// The application on a real desktop: bin/quillfern on a private X server with a window manager
// (openbox), driven with the keyboard and the pointer as a new user would, at two common screen
// sizes. Every step's screen goes to build/screenshots/desktop-<size>-<step>.png, and what a
// user would see is judged from the window manager's view of the windows and from the pixels.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QUrl>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/CrawlStatus.h"
#include "core/LocalAccount.h"
#include "core/Service.h"
#include "core/ServiceRegistry.h"
#include "platform/FolderBookmark.h"
#include "platform/LibsecretStore.h"
#include "platform/SymmetricKey.h"
#include "runtime/Analytics.h"
#include "runtime/Keychain.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/UserData.h"
#include "storage/SqlStore.h"
#include "sync/LocalFolderGrants.h"
#include "tests/app_qt/AppProcessFixture.h"
#include "tests/app_qt/XDesktop.h"
#include "tests/fixtures/ContrastRatio.h"

namespace quillfern {
namespace {
namespace desktop_session_test {

using Window = test::XDesktop::Window;

constexpr int kStepTimeoutMs = 20000;

void waitMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Polls `found` until it gives a window or the time is up.
std::optional<Window> waitForWindow(const std::function<std::optional<Window>()>& found,
                                    int timeoutMs = kStepTimeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < timeoutMs) {
    if (auto w = found()) return w;
    waitMs(100);
  }
  return std::nullopt;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs = kStepTimeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < timeoutMs) {
    if (done()) return true;
    waitMs(100);
  }
  return done();
}

class DesktopSession : public ::testing::TestWithParam<QSize> {
 protected:
  void SetUp() override {
    test::testApplication();
    machine_.useAsHome();
    // A folder of notes to link, with words the questions find.
    const auto notes = machine_.folder() / "Notes";
    std::filesystem::create_directories(notes);
    std::ofstream(notes / "budget.txt") << "The quarterly budget for the garden project.\n";
    std::ofstream(notes / "roadmap.txt") << "The roadmap: sow in spring, harvest in autumn.\n";
    std::ofstream(notes / "meeting.txt") << "Meeting notes: the budget and the roadmap agreed.\n";
    desktop_.emplace(GetParam().width(), GetParam().height(), machine_.folder());
    ASSERT_EQ(desktop_->failure(), "");
  }
  void TearDown() override {
    app_.reset();
    desktop_.reset();
  }

  std::string sizeName() const {
    return std::to_string(GetParam().width()) + "x" + std::to_string(GetParam().height());
  }
  QRect screen() const { return QRect(QPoint(0, 0), GetParam()); }

  // The screen now, kept as build/screenshots/desktop-<size>-<name>.png.
  QImage shoot(const std::string& name) {
    waitMs(400);  // what was asked of the windows reaches the screen
    QImage picture = desktop_->grab();
    // Each window names itself and carries the application's icon, for task lists and
    // switchers.
    for (const auto& w : desktop_->windows()) {
      EXPECT_GE(w.iconSide, 32) << "\"" << w.title << "\" has no icon at step " << name;
      EXPECT_NE(w.title, "Quillfern") << "a window named only after the product at " << name;
    }
    const QString folder =
        QString::fromStdString((test::binaryFolder().parent_path() / "screenshots").string());
    QDir().mkpath(folder);
    picture.save(folder + QString::fromStdString("/desktop-" + sizeName() + "-" + name + ".png"));
    return picture;
  }

  // The topmost shown window of ours whose area satisfies `wanted`.
  std::optional<Window> window(const std::function<bool(const Window&)>& wanted) const {
    auto all = desktop_->windows();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (wanted(*it)) return *it;
    return std::nullopt;
  }
  std::optional<Window> assistant() const {
    return window([](const Window& w) { return w.title == "Assistant \u2014 Quillfern"; });
  }
  std::optional<Window> titled(const std::string& title) const {
    return window([&](const Window& w) { return w.title == title; });
  }
  bool focused(const std::optional<Window>& w) const {
    return w && desktop_->focusedWindow() == w->id;
  }

  // What a user checks of a window: wholly on the screen.
  void expectOnScreen(const Window& w, const char* what) const {
    EXPECT_TRUE(screen().contains(w.frame))
        << what << " at " << w.frame.x() << "," << w.frame.y() << " " << w.frame.width() << "x"
        << w.frame.height() << " on " << sizeName();
  }
  void expectCentred(const Window& w, const char* what) const {
    EXPECT_LE(std::abs(w.frame.center().x() - screen().center().x()), 2) << what;
    EXPECT_LE(std::abs(w.frame.center().y() - screen().center().y()), 2) << what;
  }

  test::Machine machine_;
  std::optional<test::XDesktop> desktop_;
  std::unique_ptr<test::AppProcess> app_;
};

// The send button, found by its colour (the accent, filled) in the assistant's query row.
std::optional<QPoint> sendButton(const QImage& screen, const QRect& area) {
  const QColor accent(0x00, 0x7A, 0xFF);
  long sx = 0, sy = 0, n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = screen.pixelColor(x, y);
      if (std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
              std::abs(c.blue() - accent.blue()) <
          12) {
        sx += x;
        sy += y;
        ++n;
      }
    }
  if (n < 100) return std::nullopt;  // a button, not a stray pixel of a link
  return QPoint(static_cast<int>(sx / n), static_cast<int>(sy / n));
}

// Pixels of `area` that differ between two pictures, as a fraction.
double changed(const QImage& before, const QImage& after, const QRect& area) {
  long differ = 0, all = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x, ++all)
      if (before.pixel(x, y) != after.pixel(x, y)) ++differ;
  return all == 0 ? 0.0 : static_cast<double>(differ) / static_cast<double>(all);
}

// The share of `area` in light colours, as a dialog of the light style paints itself (what
// an unpainted window shows is what lay behind it: here the black of the bare screen).
double lightShare(const QImage& screen, const QRect& area) {
  long light = 0, all = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x, ++all)
      if (test::luminance(screen.pixelColor(x, y)) > 0.6) ++light;
  return all == 0 ? 0.0 : static_cast<double>(light) / static_cast<double>(all);
}

// Pixels dark enough to be text on the light dialog.
long textPixels(const QImage& screen, const QRect& area) {
  long n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (test::contrastRatio(screen.pixelColor(x, y), Qt::white) > 7.0) ++n;
  return n;
}

// The tallest band of rows across `area` (its edge left out) that holds nothing but the
// background: a row is blank when every pixel matches the row's own background, taken just
// inside the left edge (the window's gradient runs top to bottom).
int tallestBlankBand(const QImage& screen, const QRect& area) {
  const QRect inside = area.adjusted(2, 2, -2, -2).intersected(screen.rect());
  int tallest = 0, run = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    const QColor background = screen.pixelColor(inside.left(), y);
    bool blank = true;
    for (int x = inside.left(); x <= inside.right() && blank; ++x) {
      const QColor c = screen.pixelColor(x, y);
      blank = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                  std::abs(c.blue() - background.blue()) <
              24;
    }
    run = blank ? run + 1 : 0;
    tallest = std::max(tallest, run);
  }
  return tallest;
}

TEST_P(DesktopSession, ANewUsersFirstRunFolderAndQuestions) {
  auto& desk = *desktop_;
  app_ = std::make_unique<test::AppProcess>(machine_, QStringList{}, desk.display());
  auto& app = *app_;
  ASSERT_TRUE(app.waitFor("window rendered: nux-window")) << app.output();
  // The first-run window, and the account window it leads to.
  const auto wide = [](const Window& w) {
    return w.title == "Welcome to Quillfern" || w.title == "Accounts \u2014 Quillfern";
  };

  // The first-run window, centred; its button comes after the logo's entrance.
  auto nux = waitForWindow([&] { return window(wide); });
  ASSERT_TRUE(nux) << app.output();
  waitMs(3500);
  shoot("01-first-run");
  expectCentred(*nux, "the first-run window");
  expectOnScreen(*nux, "the first-run window");
  EXPECT_TRUE(focused(nux)) << "the first-run window has the keyboard";
  desk.key("Tab");
  desk.key("space");  // "Get Started"
  auto prompt = waitForWindow([&] { return titled("Grant launch on startup permission?"); });
  ASSERT_TRUE(prompt) << app.output();
  shoot("02-launch-prompt");
  desk.key("Return");
  ASSERT_TRUE(waitUntil([&] { return !titled("Grant launch on startup permission?"); }));
  shoot("03-shortcut-page");

  // "Try it now": the shortcut brings the assistant up with the keyboard, the first-run window
  // goes.
  desk.key("super+shift+k");
  auto assistantWindow = waitForWindow([&] { return assistant(); });
  ASSERT_TRUE(assistantWindow) << app.output();
  ASSERT_TRUE(waitUntil([&] { return !window(wide); })) << "the first-run window closes";
  ASSERT_TRUE(waitUntil([&] { return focused(assistant()); })) << "the assistant has the keyboard";
  assistantWindow = assistant();
  shoot("04-assistant-without-accounts");
  expectOnScreen(*assistantWindow, "the assistant");

  // Its invitation's Google button, with no client id in this build, starts no sign-in (one
  // would fail and bring the account window up); its "plus" opens the account window,
  // centred.
  const QRect invitation = assistantWindow->area;
  desk.click({invitation.center().x() - 47, invitation.bottom() - 47});
  waitMs(1500);
  EXPECT_FALSE(window(wide)) << "a service that is not set up starts no sign-in";
  EXPECT_EQ(assistant()->area, invitation);
  desk.click({invitation.center().x() + 47, invitation.bottom() - 47});
  auto accounts = waitForWindow([&] { return window(wide); });
  ASSERT_TRUE(accounts) << app.output();
  waitMs(500);
  accounts = window(wide);
  shoot("05-account-window");
  expectCentred(*accounts, "the account window");
  EXPECT_TRUE(focused(accounts));

  // This computer, then Add: the folder chooser draws its list of folders, on top.
  const QPoint origin = accounts->area.topLeft();
  desk.click(origin + QPoint(404, 56));  // the service picker
  waitMs(500);
  desk.key("Home");
  desk.key("Return");
  const QImage before = shoot("06-this-computer");
  desk.click(origin + QPoint(569, 56));  // Add
  auto chooser = waitForWindow([&] {
    return window([](const Window& w) { return w.title.starts_with("Select a folder"); });
  });
  ASSERT_TRUE(chooser) << app.output();
  waitMs(1000);
  chooser = window([](const Window& w) { return w.title.starts_with("Select a folder"); });
  const QImage chooserShown = shoot("07-folder-chooser");
  ASSERT_FALSE(desk.windows().empty());
  EXPECT_EQ(desk.windows().back().id, chooser->id) << "the chooser is the topmost window";
  EXPECT_TRUE(focused(chooser));
  EXPECT_TRUE(screen().contains(chooser->frame));
  const QRect drawn = chooser->area.intersected(screen());
  EXPECT_GT(changed(before, chooserShown, drawn), 0.5) << "the chooser paints its own area";
  EXPECT_GT(lightShare(chooserShown, drawn), 0.6) << "the chooser paints its own area";
  // Its list (the middle of the window) holds the home folder's entries as text.
  const QRect list(drawn.x() + drawn.width() / 4, drawn.y() + drawn.height() / 6,
                   drawn.width() / 2, drawn.height() / 2);
  EXPECT_GT(textPixels(chooserShown, list), 200) << "the folder list shows names";
  desk.type((machine_.folder() / "Notes").string());
  desk.key("Return");
  ASSERT_TRUE(waitUntil([&] {
    return !window([](const Window& w) { return w.title.starts_with("Select a folder"); });
  })) << app.output();
  accounts = waitForWindow([&] { return window(wide); });
  ASSERT_TRUE(accounts) << "the account window comes back";
  shoot("08-folder-linked");
  desk.click(accounts->area.topLeft() + QPoint(20, 15));  // its close button
  ASSERT_TRUE(waitUntil([&] { return !window(wide); }));

  // Three questions typed straight away: the window grows with its conversation and stays on
  // the screen.
  desk.key("super+shift+k");
  ASSERT_TRUE(waitUntil([&] { return focused(assistant()); })) << app.output();
  const int heightWithoutQuestions = assistant()->area.height();
  int lastHeight = heightWithoutQuestions;
  for (const char* question : {"budget", "roadmap", "meeting"}) {
    SCOPED_TRACE(question);
    desk.type(question);
    desk.key("Return");
    waitMs(1500);
    auto now = assistant();
    ASSERT_TRUE(now);
    EXPECT_GE(now->area.height(), lastHeight);
    lastHeight = now->area.height();
    expectOnScreen(*now, "the assistant after a question");
  }
  EXPECT_GT(lastHeight, heightWithoutQuestions + 3 * 20)
      << "the conversation shelf opened: the typing reached the field";
  {
    // Each question shows its answer or its no-result line, and the window is no taller than
    // that: no blank stretch between the last question and the query field.
    const auto now = assistant();
    ASSERT_TRUE(now);
    const QImage shown = shoot("09-three-questions");
    EXPECT_LT(tallestBlankBand(shown, now->area), 80)
        << "a blank band in the assistant after three questions";
  }

  // Each shelf opens and closes at a click; the window keeps its left edge, moves only to stay
  // on the screen, and comes back to its height.
  const struct {
    const char* name;
    QPoint fromSend;  // the button, from the send button's centre
  } kShelves[] = {{"10-history", {55, 0}}, {"11-filters", {30, 0}}};
  for (const auto& shelf : kShelves) {
    SCOPED_TRACE(shelf.name);
    auto closed = assistant();
    ASSERT_TRUE(closed);
    const auto send = sendButton(desk.grab(), closed->area);
    ASSERT_TRUE(send);
    desk.click(*send + shelf.fromSend);
    ASSERT_TRUE(waitUntil([&] {
      auto w = assistant();
      return w && w->area.height() != closed->area.height();
    })) << "the shelf opened";
    auto open = assistant();
    const QImage shown = shoot(std::string(shelf.name) + "-open");
    expectOnScreen(*open, "the assistant with a shelf open");
    // The shelf lists something (the history: this conversation; the filters: their kinds).
    // It opens under the query row where the screen has room, else over it; the query row
    // stays where it was either way.
    const int grown = open->area.height() - closed->area.height();
    const auto sendOpen = sendButton(shown, open->area);
    ASSERT_TRUE(sendOpen);
    EXPECT_LE((*sendOpen - *send).manhattanLength(), 2)
        << "the button that opened the shelf did not move";
    const QRect lowerShelf =
        open->area.bottom() > closed->area.bottom()
            ? QRect(open->area.left(), closed->area.bottom() + 1, open->area.width(), grown)
            : QRect(open->area.left(), send->y() - 25 - grown, open->area.width(), grown);
    EXPECT_GT(textPixels(shown, lowerShelf), 30) << "the shelf draws its entries";
    EXPECT_EQ(open->area.x(), closed->area.x());
    EXPECT_LE(open->area.height(), screen().height());
    const auto sendNow = sendButton(desk.grab(), open->area);
    ASSERT_TRUE(sendNow);
    desk.click(*sendNow + shelf.fromSend);
    ASSERT_TRUE(waitUntil([&] {
      auto w = assistant();
      return w && w->area.height() == closed->area.height();
    })) << "the shelf closed";
    EXPECT_EQ(assistant()->area, closed->area) << "back where it was";
    shoot(std::string(shelf.name) + "-closed");
  }
  // The recent-items chevron: a click never moves the window; when it opens the shelf, a
  // second click closes it again.
  {
    auto closed = assistant();
    const QPoint chevron(closed->area.right() - 36, closed->area.bottom() - 15);
    desk.click(chevron);
    waitMs(1000);
    auto after = assistant();
    ASSERT_TRUE(after);
    shoot("12-recent-items");
    expectOnScreen(*after, "the assistant after the chevron");
    EXPECT_EQ(after->area.x(), closed->area.x());
    if (after->area.height() != closed->area.height()) {
      desk.click(chevron);  // where it was: the shelf did not move it
      ASSERT_TRUE(waitUntil([&] { return assistant()->area == closed->area; }));
    } else {
      EXPECT_EQ(after->area, closed->area);
    }
  }

  // Ctrl+W, then the shortcut: a new conversation in a window no taller than it needs, back at
  // its place.
  desk.key("ctrl+w");
  ASSERT_TRUE(waitUntil([&] { return !assistant(); }));
  desk.key("super+shift+k");
  ASSERT_TRUE(waitUntil([&] { return focused(assistant()); })) << app.output();
  waitMs(500);
  auto fresh = assistant();
  shoot("13-new-conversation");
  expectOnScreen(*fresh, "the assistant with a new conversation");
  // The close bar and the query area (with the indexing notice while the first crawl runs).
  // The close bar (27) and the query area, 60 high, or 130 with the indexing notice.
  EXPECT_TRUE(fresh->area.height() == 27 + 60 || fresh->area.height() == 27 + 130)
      << fresh->area.height() << ": no blank band";
  // Back at the place the rule gave it, now that it fits there again (the window manager
  // answers in its own time on a loaded machine).
  const QPoint rulePlace(static_cast<int>(0.35 * screen().width()),
                         static_cast<int>(0.5 * screen().height()));
  EXPECT_TRUE(waitUntil([&] {
    fresh = assistant();
    return fresh && fresh->area.topLeft() == rulePlace;
  }, 5000));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->area.topLeft(), rulePlace);
  desk.type("roadmap");
  desk.key("Return");
  ASSERT_TRUE(waitUntil([&] { return assistant()->area.height() > fresh->area.height(); }))
      << "what is typed reaches the query field";
  expectOnScreen(*assistant(), "the assistant with its new question");
  shoot("14-new-question");
  EXPECT_EQ(app.terminate(), 0) << app.output();

  // The first-run road again, now with a folder linked: after "Try it now" what the user types
  // goes straight into the query field.
  const auto settingsFile = machine_.folder() / "config" / "quillfern" / "settings.json";
  auto settings = nlohmann::json::parse(std::ifstream(settingsFile), nullptr, false);
  ASSERT_TRUE(settings.is_object());
  settings.erase("nuxShown");
  std::ofstream(settingsFile) << settings.dump();
  app_ = std::make_unique<test::AppProcess>(machine_, QStringList{}, desk.display());
  ASSERT_TRUE(app_->waitFor("window rendered: nux-window")) << app_->output();
  ASSERT_TRUE(waitForWindow([&] { return window(wide); }));
  waitMs(3500);
  desk.key("Return");  // "Get Started", the default button; launch at login is granted already
  if (waitForWindow([&] { return titled("Grant launch on startup permission?"); }, 2000))
    desk.key("Return");
  waitMs(1000);
  shoot("15-shortcut-page-again");
  desk.key("super+shift+k");
  ASSERT_TRUE(waitUntil([&] { return !window(wide) && focused(assistant()); }))
      << app_->output();
  const int untyped = assistant()->area.height();
  desk.type("budget");
  desk.key("Return");
  ASSERT_TRUE(waitUntil([&] { return assistant() && assistant()->area.height() > untyped; }))
      << "the query field had the keyboard";
  shoot("16-typed-after-try-it-now");
  expectOnScreen(*assistant(), "the assistant after the first-run road");
  EXPECT_EQ(app_->terminate(), 0) << app_->output();
}

// The desktop's file manager as the session bus offers it: records every ShowItems call (the
// way the assistant reveals a file it opens) and answers at once.
class FakeFileManager : public QDBusVirtualObject {
 public:
  bool registerOn(QDBusConnection bus) {
    return bus.registerService("org.freedesktop.FileManager1") &&
           bus.registerVirtualObject("/org/freedesktop/FileManager1", this);
  }
  ~FakeFileManager() override {
    auto bus = QDBusConnection::sessionBus();
    bus.unregisterObject("/org/freedesktop/FileManager1");
    bus.unregisterService("org.freedesktop.FileManager1");
  }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "ShowItems") return false;
    if (!message.arguments().isEmpty())
      for (const auto& item : message.arguments().front().toStringList())
        shown.push_back(item.toStdString());
    connection.send(message.createReply());
    return true;
  }
  QString introspect(const QString&) const override {
    return R"(<interface name="org.freedesktop.FileManager1"><method name="ShowItems">)"
           R"(<arg type="as" direction="in"/><arg type="s" direction="in"/></method></interface>)";
  }
  std::vector<std::string> shown;
};

// Waits as waitUntil does, with this process's own events (the bus's calls) handled meanwhile.
bool waitHandlingEvents(const std::function<bool()>& done, int timeoutMs = kStepTimeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < timeoutMs) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    waitMs(50);
  }
  return done();
}

bool linkBlue(const QColor& c) { return c.blue() > c.red() + 80 && c.blue() > c.green() + 40; }

// The rightmost pixel of the line rows [top, bottom] of `area` that `wanted` picks, or -1.
int rightmost(const QImage& screen, const QRect& area, int top, int bottom,
              const std::function<bool(const QColor&)>& wanted) {
  int right = -1;
  for (int y = std::max(top, area.top()); y <= std::min(bottom, area.bottom()); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (wanted(screen.pixelColor(x, y))) right = std::max(right, x);
  return right;
}

// A user with a first run behind them and a folder linked whose path is as long as a shared
// folder's often is; its three handbooks mention the word three, two and one times.
class DesktopKeyboard : public DesktopSession {
 protected:
  void SetUp() override {
    DesktopSession::SetUp();
    if (HasFatalFailure()) return;
    folder_ = machine_.folder() / "Shared with the operations team" /
              "Linux administration handbooks for the night shift";
    std::filesystem::create_directories(folder_);
    const struct {
      const char* name;
      int mentions;
    } kFiles[] = {{"networking handbook.txt", 3}, {"storage handbook.txt", 2},
                  {"backup handbook.txt", 1}};
    for (const auto& f : kFiles) {
      std::ofstream out(folder_ / f.name);
      for (int i = 0; i < 3; ++i)
        out << (i < f.mentions ? "The operations handbook" : "The night shift notes")
            << " for servers, disks and the people on call.\n";
    }
    machine_.makeConfigFolder();
    UserData settings(machine_.folder() / "config/quillfern/settings.json");
    settings.setBool("nuxShown", true);
    Keychain chain(std::make_shared<platform::LibsecretStore>("org.quillfern.Secret"), settings);
    ASSERT_TRUE(chain.storeEncryptionKey(*SymmetricKey::generate())) << "no keyring";
    settings.setString("useEncryption", "enabled");
    auto bookmark = platform::FolderBookmark::create(folder_);
    ASSERT_TRUE(bookmark);
    LocalFolderGrants(settings).add({bookmark->path}, {bookmark->serialize()});
    Service service;
    service.id = *Uuid::parse(std::string(kLocalAccountId));
    service.serviceDisplayName = "Local";
    service.serviceCode = 0;
    service.userConfiguredSources = {bookmark->path};
    QuillfernNotificationCenter hub;
    Analytics analytics(settings, nullptr, [](AnalyticsEvent) {});
    ServiceRegistry registry(settings, hub, analytics);
    ASSERT_TRUE(registry.editServices([&](std::vector<Service>& list) { list.push_back(service); }));
  }

  // Every handbook is indexed, read from the application's own database.
  bool indexed() const {
    auto store = SqlStore::open(machine_.folder() / "cache/quillfern/quillfern.db");
    if (!store) return false;
    const auto done = (*store)->queryStrings("SELECT count(*) FROM LocalFile WHERE status = " +
                                             std::to_string(CrawlStatus::kIndexed));
    return !done.empty() && done.front() == "3";
  }
  std::string fileUrl(const char* name) const {
    return QUrl::fromLocalFile(QString::fromStdString((folder_ / name).string()))
        .toString(QUrl::FullyEncoded)
        .toStdString();
  }

  std::filesystem::path folder_;
};

TEST_P(DesktopKeyboard, ResultsOpenByKeyboardRowsFitAndTheHistoryButtonStaysPut) {
  auto& desk = *desktop_;
  FakeFileManager files;
  ASSERT_TRUE(files.registerOn(QDBusConnection::sessionBus())) << "no session bus";
  app_ = std::make_unique<test::AppProcess>(machine_, QStringList{}, desk.display());
  ASSERT_TRUE(app_->waitFor("running (process")) << app_->output();
  // The first crawl comes some 30 s after the start.
  ASSERT_TRUE(waitHandlingEvents([&] { return indexed(); }, 120000)) << app_->output();

  // The keyboard alone: the shortcut, the question, Return.
  desk.key("super+shift+k");
  ASSERT_TRUE(waitUntil([&] { return focused(assistant()); })) << app_->output();
  const int width = assistant()->area.width();
  const int untyped = assistant()->area.height();
  desk.type("handbook");
  desk.key("Return");
  ASSERT_TRUE(waitUntil([&] { return assistant() && assistant()->area.height() > untyped + 150; }))
      << "the results show";
  waitMs(1500);  // the answer that cannot come is given up
  auto shown = assistant();
  ASSERT_TRUE(shown);
  const QImage results = shoot("kb-01-results");
  EXPECT_EQ(shown->area.width(), width) << "the window keeps its width";
  // The first row: its title (the link's blue) ends before its date does, in the window.
  {
    const auto send = sendButton(results, shown->area);
    ASSERT_TRUE(send);
    const QRect conversation(shown->area.left(), shown->area.top(), shown->area.width(),
                             send->y() - shown->area.top() - 30);
    int titleLine = -1;
    for (int y = conversation.top(); y <= conversation.bottom() && titleLine < 0; ++y)
      if (rightmost(results, conversation, y, y, linkBlue) >= 0) titleLine = y;
    ASSERT_GE(titleLine, 0) << "a result title in the link colour";
    const int titleEnd = rightmost(results, conversation, titleLine, titleLine + 10, linkBlue);
    const int textEnd =
        rightmost(results, conversation, titleLine, titleLine + 10,
                  [](const QColor& c) { return test::contrastRatio(c, Qt::white) > 3.0 && !linkBlue(c); });
    EXPECT_GT(textEnd, titleEnd + 10) << "the date stands right of the elided title";
    EXPECT_LT(textEnd, conversation.right()) << "and inside the window";
  }

  // Up from the field to the last row, up again and back down: the third result, which Return
  // opens as a click does (the file manager shows it).
  desk.key("Up");
  desk.key("Up");
  shoot("kb-02-second-result-focused");
  desk.key("Down");
  shoot("kb-03-third-result-focused");
  desk.key("Return");
  ASSERT_TRUE(waitHandlingEvents([&] { return !files.shown.empty(); })) << app_->output();
  EXPECT_EQ(files.shown, std::vector<std::string>{fileUrl("backup handbook.txt")});
  // Esc closes the window.
  desk.key("Escape");
  ASSERT_TRUE(waitUntil([&] { return !assistant(); })) << "Esc closes the assistant";

  // The history button, clicked twice at the same place, opens its shelf and closes it.
  desk.key("super+shift+k");
  ASSERT_TRUE(waitUntil([&] { return focused(assistant()); })) << app_->output();
  const int empty = assistant()->area.height();
  desk.type("handbook");
  desk.key("Return");
  ASSERT_TRUE(waitUntil([&] { return assistant() && assistant()->area.height() > empty + 150; }));
  waitMs(1500);
  const auto closed = assistant();
  const QImage before = shoot("kb-04-before-history");
  const auto send = sendButton(before, closed->area);
  ASSERT_TRUE(send);
  const QPoint historyButton = *send + QPoint(55, 0);
  desk.click(historyButton);
  ASSERT_TRUE(waitUntil([&] {
    auto w = assistant();
    return w && w->area.height() != closed->area.height();
  })) << "the shelf opened";
  waitMs(500);
  const auto open = assistant();
  const QImage opened = shoot("kb-05-history-open");
  expectOnScreen(*open, "the assistant with its history shelf");
  const auto sendOpen = sendButton(opened, open->area);
  ASSERT_TRUE(sendOpen);
  EXPECT_LE((*sendOpen - *send).manhattanLength(), 2) << "the query row did not move";
  desk.click(historyButton);
  ASSERT_TRUE(waitUntil([&] {
    auto w = assistant();
    return w && w->area.height() == closed->area.height();
  })) << "the second click, at the same place, closed the shelf";
  EXPECT_EQ(assistant()->area, closed->area);
  shoot("kb-06-history-closed");
  EXPECT_EQ(app_->terminate(), 0) << app_->output();
}

INSTANTIATE_TEST_SUITE_P(Screens, DesktopKeyboard, ::testing::Values(QSize(1366, 768)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                           return std::to_string(info.param.width()) + "x" +
                                  std::to_string(info.param.height());
                         });

// Where a window's border differs from itself: along each side, the step from the outermost
// pixel to one a few pixels inside should be the same all the way (an edge drawn all round, or
// none); a stretch where it is not is a part of the border left to something else. The corners
// and `skip` device pixels at each end are left out. Empty: none.
std::string unevenBorder(const QImage& screen, const QRect& area, int skip) {
  const QRect a = area.intersected(screen.rect());
  const auto step = [&](QPoint edge, QPoint inward) {
    const QColor e = screen.pixelColor(edge), i = screen.pixelColor(edge + inward);
    return std::abs(e.red() - i.red()) + std::abs(e.green() - i.green()) +
           std::abs(e.blue() - i.blue());
  };
  const struct {
    const char* side;
    QPoint from, along, inward;
    int length;
  } kSides[] = {
      {"left", a.topLeft(), {0, 1}, {6, 0}, a.height()},
      {"right", a.topRight(), {0, 1}, {-6, 0}, a.height()},
      {"top", a.topLeft(), {1, 0}, {0, 6}, a.width()},
      {"bottom", a.bottomLeft(), {1, 0}, {0, -6}, a.width()},
  };
  for (const auto& side : kSides) {
    std::vector<int> steps;
    for (int k = skip; k < side.length - skip; ++k)
      steps.push_back(step(side.from + side.along * k, side.inward));
    if (steps.empty()) continue;
    std::vector<int> sorted = steps;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const int usual = sorted[sorted.size() / 2];
    int run = 0;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      run = std::abs(steps[k] - usual) > 24 ? run + 1 : 0;
      if (run >= 8)
        return std::string(side.side) + " side, from " + std::to_string(skip + k + 1 - run) +
               " px: step " + std::to_string(steps[k]) + " where it is " + std::to_string(usual);
    }
  }
  return {};
}

// Pixels of the bare screen (Xvfb's black) inside a window of the light style: parts it left
// unpainted.
long unpainted(const QImage& screen, const QRect& area) {
  long n = 0;
  const QRect a = area.intersected(screen.rect());
  for (int y = a.top(); y <= a.bottom(); ++y)
    for (int x = a.left(); x <= a.right(); ++x)
      if ((screen.pixel(x, y) & 0xFFFFFF) == 0) ++n;
  return n;
}

// At scale 2 (a 2560 x 1440 screen drawn as 1280 x 720) the first-run and assistant windows
// are painted to their edges, with their border the same all round.
TEST(DesktopAtScaleTwo, WindowsArePaintedToTheirEdges) {
  test::testApplication();
  test::Machine machine;
  machine.useAsHome();
  machine.setVariable("QT_SCALE_FACTOR", "2");
  test::XDesktop desk(2560, 1440, machine.folder());
  ASSERT_EQ(desk.failure(), "");
  test::AppProcess app(machine, QStringList{}, desk.display());
  ASSERT_TRUE(app.waitFor("window rendered: nux-window")) << app.output();
  const auto titled = [&](const std::string& title) -> std::optional<Window> {
    for (const auto& w : desk.windows())
      if (w.title == title) return w;
    return std::nullopt;
  };
  const struct {
    const char* title;
    const char* shot;
  } kWindows[] = {{"Welcome to Quillfern", "first-run"}, {"Assistant \u2014 Quillfern", "assistant"}};
  for (const auto& expected : kWindows) {
    SCOPED_TRACE(expected.title);
    if (std::string(expected.shot) == "assistant") desk.key("super+shift+k");
    const auto w = waitForWindow([&] { return titled(expected.title); });
    ASSERT_TRUE(w) << app.output();
    waitMs(1500);  // the first-run logo's entrance, the window's own painting
    // Where the window stands now: it may have settled its size since it was first seen.
    const auto settled = titled(expected.title);
    ASSERT_TRUE(settled) << app.output();
    const QImage screen = desk.grab();
    const QString folder =
        QString::fromStdString((test::binaryFolder().parent_path() / "screenshots").string());
    QDir().mkpath(folder);
    screen.save(folder + "/desktop-scale2-" + expected.shot + ".png");
    EXPECT_EQ(unpainted(screen, settled->area), 0);
    EXPECT_EQ(unevenBorder(screen, settled->area, 24), "");
  }
  EXPECT_EQ(app.terminate(), 0) << app.output();
}

INSTANTIATE_TEST_SUITE_P(Screens, DesktopSession,
                         ::testing::Values(QSize(1920, 1080), QSize(1366, 768)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                           return std::to_string(info.param.width()) + "x" +
                                  std::to_string(info.param.height());
                         });

}  // namespace desktop_session_test
}  // namespace
}  // namespace quillfern
