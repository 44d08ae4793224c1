// What the settings window's tests share: a settings file, a main database with its history
// manager and a hub of their own, a pinned clock, a recorder of the hub's posts, and ways to
// use the controls as a person would.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <any>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/EventPayloads.h"
#include "runtime/Clock.h"
#include "runtime/MainQueue.h"
#include "runtime/UserData.h"
#include "search/ConversationHistoryManager.h"
#include "storage/SqlStore.h"
#include "tests/fixtures/TempDir.h"

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace quillfern::test {

inline constexpr double kNow = 1'700'000'000.0;  // 2023-11-14 22:13:20 UTC
inline constexpr double kDay = 86'400;

// Every post of the events it is registered for, in order, with a readable payload.
class PostRecorder : public QuillfernObserver {
 public:
  void handleEvent(const std::string& name, const std::any& payload) override {
    if (const auto* b = std::any_cast<bool>(&payload)) {
      posts.push_back(name + ":" + (*b ? "true" : "false"));
    } else if (const auto* ids = std::any_cast<std::vector<std::string>>(&payload)) {
      posts.push_back(name + ":" + (ids->empty() ? "empty list" : "identifiers"));
    } else {
      posts.push_back(name + ":other payload");
    }
  }
  std::vector<std::string> posts;
};

class SettingsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    drainMainQueue();
    store_ = SqlStore::open(dir_ / "quillfern.db").value();
    history_ = std::make_shared<ConversationHistoryManager>(store_, &hub_, clock_);
    hub_.addObserver(posts_, std::string(events::PauseCrawling::name));
    hub_.addObserver(posts_, std::string(events::PurgeRealtimeConversationStorage::name));
  }
  void TearDown() override { drainMainQueue(); }

  // What the settings store and Qt have queued, handled.
  static void settle() {
    for (int i = 0; i < 3; ++i) {
      drainMainQueue();
      QApplication::processEvents();
    }
  }

  // Picks the entry labelled `text` from the picker's list, by mouse.
  static void pick(QComboBox* box, const QString& text) {
    const int index = box->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    box->showPopup();
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    const QRect item = list->visualRect(list->model()->index(index, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    settle();
  }

  void storeConversation(double mtime) {
    Conversation c;
    c.id = Uuid::random();
    c.ctime = mtime - 10;
    c.mtime = mtime;
    SingleQuery q;
    q.id = Uuid::random();
    q.query = "what changed?";
    c.queries.push_back(q);
    ASSERT_TRUE(store_->upsertConversation(c));
  }
  void storeClick(double at) {
    SearchResult r;
    r.title = "Plan.docx";
    r.deeplink = "file:///home/ana/Plan.docx";
    r.modified = at;
    ASSERT_TRUE(store_->addRecentClick(r));
  }

  TempDir dir_;
  UserData settings_{dir_ / "settings.json"};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kNow);
  ScopedClock pinnedClock_{clock_};
  QuillfernNotificationCenter hub_;
  std::shared_ptr<PostRecorder> posts_ = std::make_shared<PostRecorder>();
  std::shared_ptr<SqlStore> store_;
  std::shared_ptr<ConversationHistoryManager> history_;
};

}  // namespace quillfern::test
