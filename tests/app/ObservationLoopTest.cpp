/*
 * Follows a notification from the post, through the receiver that accepts it, to the reaction
 * queued for the main thread. The receiver takes the new value during the post, while the reaction
 * runs when drainMainQueue is called, so a reaction sees the latest value and not the one that
 * queued it. The three Rearm modes differ in how many reactions a run of posts yields: one for
 * each post, one for each round of reaction, or a single one.
 */
#include <gtest/gtest.h>

#include <any>
#include <thread>

#include "app/AppEventReceivers.h"
#include "app/ObservationLoop.h"
#include "runtime/QuillfernNotificationCenter.h"

namespace quillfern {
namespace {

// A private hub per test, so receivers of other tests see nothing.
class ObservationLoopTest : public ::testing::Test {
 protected:
  // Registers the receiver under the event name it reports itself, so a test names the receiver
  // type and nothing else.
  template <class Receiver>
  std::shared_ptr<Receiver> make() {
    auto r = std::make_shared<Receiver>();
    hub_.addObserver(r, r->eventName());
    return r;
  }
  // The main queue is not part of the fixture, so it is emptied here to keep a queued reaction out
  // of the next test.
  void TearDown() override { drainMainQueue(); }

  QuillfernNotificationCenter hub_;
};

TEST_F(ObservationLoopTest, OnlyTheExactPayloadTypeIsAccepted) {
  auto window = make<InvokeWindowObserver>();
  auto account = make<NewAccountAdditionObserver>();
  auto purge = make<DeleteRealtimeConversationStorageObserver>();
  int reactions = 0;
  observe(window, Rearm::AtOnce, [&] { ++reactions; });
  observe(account, Rearm::AtOnce, [&] { ++reactions; });
  observe(purge, Rearm::AtOnce, [&] { ++reactions; });

  // std::any matches the stored type exactly and converts nothing: a literal is stored as const
  // char* and a plain 3 as int, so neither reaches a receiver of std::string or std::int64_t. The
  // last case has a fitting type but a name under which no receiver was registered.
  const struct {
    const char* name;
    std::string event;
    std::any payload;
  } kIgnored[] = {
      {"no payload", "invoke_window", {}},
      {"C string", "invoke_window", "assistant-window"},
      {"integer for text", "invoke_window", std::int64_t{3}},
      {"int for a 64-bit integer", "new_account_addition_init", 3},
      {"text for an integer", "new_account_addition_init", std::string("3")},
      {"list of C strings", "purge_realtime_conversation_storage", std::vector<const char*>{"a"}},
      {"other name", "invoke_windows", std::string("assistant-window")},
  };
  for (const auto& c : kIgnored) {
    SCOPED_TRACE(c.name);
    hub_.post(c.event, c.payload);
  }
  // A count of 0 shows that no reaction was even queued, not merely that none had an effect.
  EXPECT_EQ(drainMainQueue(), 0u);
  EXPECT_EQ(window->changeCount() + account->changeCount() + purge->changeCount(), 0);
  EXPECT_EQ(window->windowName(), "");

  hub_.post("new_account_addition_init", std::int64_t{3});
  hub_.post("purge_realtime_conversation_storage", std::vector<std::string>{});
  drainMainQueue();
  EXPECT_EQ(reactions, 2);
  EXPECT_EQ(account->accountSource(), 3);
  EXPECT_EQ(purge->changeCount(), 1);  // the empty list is a payload
}

TEST_F(ObservationLoopTest, MenuClickFlipsItsStateOnEveryPost) {
  auto menu = make<MenuClickObserver>();
  std::vector<bool> seen;
  // The queue is drained after each post so that both states are seen. Two posts before one drain
  // would leave a single reaction, reading false.
  observe(menu, Rearm::AfterReaction, [&] { seen.push_back(menu->stateChanged()); });
  hub_.post("menu_click", std::string("assistant-window"));
  drainMainQueue();
  hub_.post("menu_click", std::string("assistant-window"));
  drainMainQueue();
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(ObservationLoopTest, ArmedAtOnceEveryPostQueuesAReactionThatReadsTheLatest) {
  auto window = make<InvokeWindowObserver>();
  std::vector<std::string> reactions;
  observe(window, Rearm::AtOnce, [&] { reactions.push_back(window->windowName()); });
  hub_.post("invoke_window", std::string("account-manager-window"));
  hub_.post("invoke_window", std::string("assistant-window"));
  drainMainQueue();
  // Both reactions run after both posts, so the first name is never seen.
  EXPECT_EQ(reactions, (std::vector<std::string>{"assistant-window", "assistant-window"}));
}

TEST_F(ObservationLoopTest, ArmedByTheReactionPostsInBetweenQueueNothing) {
  auto badge = make<BadgeIconObserver>();
  std::vector<std::string> reactions;
  observe(badge, Rearm::AfterReaction, [&] { reactions.push_back(badge->iconColor()); });
  hub_.post("badge_menubar_icon", std::string("red"));
  // "red" has used up the arming, so this post changes the colour but queues nothing; the waiting
  // reaction then reads the empty string.
  hub_.post("badge_menubar_icon", std::string(""));
  drainMainQueue();
  EXPECT_EQ(reactions, std::vector<std::string>{""});
  // Armed again once the reaction ran.
  hub_.post("badge_menubar_icon", std::string("blue"));
  drainMainQueue();
  EXPECT_EQ(reactions, (std::vector<std::string>{"", "blue"}));
}

TEST_F(ObservationLoopTest, OneShotReactsOnceAndTheReceiverKeepsAccepting) {
  auto shortcut = make<ShortcutObserver>();
  int reactions = 0;
  observe(shortcut, Rearm::Never, [&] { ++reactions; });
  hub_.post("shortcut_fired", std::string("assistant-window"));
  hub_.post("shortcut_fired", std::string("assistant-window"));
  drainMainQueue();
  hub_.post("shortcut_fired", std::string("assistant-window"));
  drainMainQueue();
  EXPECT_EQ(reactions, 1);
  // The receiver counts all three posts although the loop ended with the first.
  EXPECT_EQ(shortcut->changeCount(), 3);
}

TEST_F(ObservationLoopTest, PostsFromOtherThreadsReachTheMainQueue) {
  auto window = make<InvokeWindowObserver>();
  std::atomic<int> reactions = 0;
  observe(window, Rearm::AtOnce, [&] { ++reactions; });
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      for (int j = 0; j < 50; ++j) hub_.post("invoke_window", std::string("nux-window"));
    });
  }
  // Joining first makes sure that all 4 * 50 = 200 posts are in before the queue is drained; an
  // earlier drain could miss some.
  for (auto& t : posters) t.join();
  drainMainQueue();
  EXPECT_EQ(reactions, 200);
  EXPECT_EQ(window->changeCount(), 200);
}

TEST_F(ObservationLoopTest, PurgeListEmptiesWithoutAChange) {
  auto purge = make<DeleteRealtimeConversationStorageObserver>();
  hub_.post("purge_realtime_conversation_storage", std::vector<std::string>{"a", "b"});
  EXPECT_EQ(purge->purgeList(), (std::vector<std::string>{"a", "b"}));
  purge->clearPurgeList();
  EXPECT_TRUE(purge->purgeList().empty());
  // Still 1 from the post: clearing is not a change, so a reaction that empties the list does not
  // set itself off again.
  EXPECT_EQ(purge->changeCount(), 1);
}

}  // namespace
}  // namespace quillfern
