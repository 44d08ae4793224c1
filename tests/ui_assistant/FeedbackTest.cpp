// The feedback row: ratings straight to the analytics client, the upload only with the user's
// agreement, and the consent prompt at most once a day of the injected clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "runtime/MainQueue.h"
#include "tests/fixtures/TempDir.h"
#include "tests/ui_assistant/AssistantFakes.h"
#include "ui/assistant/qt/AssistantView.h"
#include "ui/assistant/qt/ConversationView.h"

namespace quillfern {
namespace {

// Holds what the model's services write to: event names, uploaded conversation ids, the settings
// file and the time of the last prompt. The service callbacks capture this fixture, so a model
// built from them must not outlive it.
struct FeedbackFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  UserData settings{dir / "settings.json"};
  std::vector<std::string> events;
  std::vector<Uuid> uploads;
  // Shared rather than copied, so every model built from services() sees when the prompt last came
  // up, whichever model raised it.
  std::shared_ptr<double> lastPrompt = std::make_shared<double>(0.0);

  // Each call wraps the same recorders, settings, clock and prompt time, so a second model built
  // from it starts with fresh button state but the same history.
  FeedbackModel::Services services() {
    return {[this](AnalyticsEvent e) { events.push_back(e.name); },
            [this](const Conversation& c) {
              uploads.push_back(c.id);
              return true;
            },
            settings, clock, lastPrompt};
  }
  // An id is enough, since the upload callback records nothing else.
  static Conversation shown() {
    Conversation c;
    c.id = Uuid::random();
    return c;
  }
};

TEST_F(FeedbackFixture, AThumbsUpCountsOnceAndHidesTheOtherThumb) {
  FeedbackModel model(services());
  model.thumbsUp();
  // The second press changes nothing: a single event is expected below.
  model.thumbsUp();
  EXPECT_EQ(events, std::vector<std::string>{"rlhfPositive"});
  EXPECT_TRUE(model.rlhfPositiveFeedback());
  EXPECT_FALSE(model.showThumbsdown());
  EXPECT_TRUE(uploads.empty());
  model.reset();
  EXPECT_TRUE(model.showThumbsdown());
  EXPECT_FALSE(model.rlhfPositiveFeedback());
}

TEST_F(FeedbackFixture, WithoutAgreementThePromptComesOnceADay) {
  FeedbackModel model(services());
  const auto conversation = shown();
  model.thumbsDown(conversation);
  EXPECT_TRUE(model.requestRlhfTelemetryApproval());
  EXPECT_FALSE(model.showThumbsup());
  model.promptClosed();
  // The limit is strict. Exactly 86400 seconds after the first prompt is still too early, and the
  // one further second added below, 86401 in all, lets the prompt return.
  clock->advance(86400);
  FeedbackModel other(services());  // another conversation in the same run
  other.thumbsDown(conversation);
  EXPECT_FALSE(other.requestRlhfTelemetryApproval());
  clock->advance(1);
  other.thumbsDown(conversation);
  EXPECT_TRUE(other.requestRlhfTelemetryApproval());
  // Three presses over two models give three events, so the rating is counted even when the prompt
  // is held back.
  EXPECT_EQ(events, std::vector<std::string>(3, "rlhfNegative"));
  EXPECT_TRUE(uploads.empty());
}

// Unlike a repeated thumbs up, a repeated thumbs down counts and uploads again. With the setting
// already on there is no prompt.
TEST_F(FeedbackFixture, WithAgreementEveryThumbsDownUploads) {
  settings.setBool("rlhfLoggingEnabled", true);
  FeedbackModel model(services());
  const auto conversation = shown();
  model.thumbsDown(conversation);
  model.thumbsDown(conversation);
  EXPECT_EQ(events, std::vector<std::string>(2, "rlhfNegative"));
  EXPECT_EQ(uploads, std::vector<Uuid>(2, conversation.id));
  EXPECT_FALSE(model.requestRlhfTelemetryApproval());
  model.thumbsDown(std::nullopt);  // nothing shown: nothing to upload
  EXPECT_EQ(uploads.size(), 2u);
}

TEST_F(FeedbackFixture, GrantingTurnsTheSettingOnAndUploadsWhatIsShown) {
  FeedbackModel model(services());
  // Agreement is stored even with no conversation to send; only the upload depends on having one.
  model.grantFeedbackAccess(std::nullopt);
  EXPECT_EQ(settings.getBool("rlhfLoggingEnabled"), true);
  EXPECT_TRUE(uploads.empty());
  const auto conversation = shown();
  model.grantFeedbackAccess(conversation);
  EXPECT_EQ(uploads, std::vector<Uuid>{conversation.id});
}

// The prompt in the window: opened without a nested loop, answered by its buttons or Escape.
struct PromptFixture : FeedbackFixture {
  std::shared_ptr<test::FakeSearch> search = std::make_shared<test::FakeSearch>();
  QuillfernNotificationCenter hub;
  std::unique_ptr<AssistantView> view;

  void SetUp() override {
    drainMainQueue();
    AssistantModel::Services s{search, nullptr, {}, clock};
    s.hub = &hub;
    s.feedback = services();
    view = std::make_unique<AssistantView>(
        AssistantView::Options{std::move(s), std::make_shared<test::RecordingOpener>(), {}});
    view->show();
    // Asks a question and ends its search with no results, which gives the view a current
    // conversation for the thumbs to act on.
    view->model().setInputQuery("where is the plan");
    view->model().submitQuery();
    search->questions[0].callbacks.onResults({});
    drainMainQueue();
    QApplication::processEvents();
  }
  void TearDown() override {
    // The view goes first, then the queue is drained, so tasks it left behind run while the
    // fixture's recorders still exist and don't spill into the next test.
    view.reset();
    drainMainQueue();
  }
  ConversationView* pane() { return view->conversationView(); }
};

TEST_F(PromptFixture, GrantAccessUploadsAndKeepsTheConversation) {
  pane()->thumbsDownButton()->click();
  QApplication::processEvents();
  QMessageBox* box = pane()->consentPrompt();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_TRUE(box->informativeText().startsWith("Also share a log of this conversation"));
  EXPECT_FALSE(pane()->thumbsUpButton()->isVisible());
  // The button is found by its label, so a changed caption fails at the assertion below instead of
  // dereferencing null.
  QAbstractButton* grant = nullptr;
  for (auto* b : box->buttons())
    if (b->text() == "Grant access") grant = b;
  ASSERT_NE(grant, nullptr);
  grant->click();
  QApplication::processEvents();
  EXPECT_EQ(settings.getBool("rlhfLoggingEnabled"), true);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0], view->model().conversation().currentConversation()->id);
  EXPECT_TRUE(view->model().isResultShelfVisible());
}

TEST_F(PromptFixture, CancelAndEscapeUploadNothing) {
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Cancel");
    *lastPrompt = 0;
    // With the stamp back at zero and the clock more than a day further on, the prompt from the
    // first round cannot hold back the one in the second.
    clock->advance(86401);
    pane()->thumbsDownButton()->click();
    QApplication::processEvents();
    QMessageBox* box = pane()->consentPrompt();
    ASSERT_NE(box, nullptr);
    if (escape) {
      QTest::keyClick(box, Qt::Key_Escape);
    } else {
      for (auto* b : box->buttons())
        if (b->text() == "Cancel") b->click();
    }
    QApplication::processEvents();
    EXPECT_TRUE(uploads.empty());
    // Compared against true so that a setting never written passes as well as one stored as false.
    EXPECT_NE(settings.getBool("rlhfLoggingEnabled"), true);
  }
  // One event for each round: the press itself counts, and refusing the upload does not take the
  // rating back.
  EXPECT_EQ(events, std::vector<std::string>(2, "rlhfNegative"));
}

}  // namespace
}  // namespace quillfern
