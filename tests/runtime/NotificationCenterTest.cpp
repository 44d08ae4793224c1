/*
 * Tests the event hub and the receiver that turns its events into observable state. The hub calls
 * the observers registered under the exact event name, in order and before post returns, so a test
 * can read its journal straight afterwards. A receiver filters by name and payload type, stores
 * the payload, then flips stateChanged and raises its count. Several tests check what happens in
 * the middle of a delivery: posting or registering from inside a handler, and registering from
 * other threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/QuillfernEventReceiver.h"
#include "runtime/QuillfernNotificationCenter.h"

namespace quillfern {
namespace {

// Writes every call into a shared journal: "<tag>:<event>".
class Recorder : public QuillfernObserver {
 public:
  // The journal is held by reference and shared among recorders, so it must outlive them; the
  // order of its entries is the order of the calls.
  Recorder(std::string tag, std::vector<std::string>& journal)
      : tag_(std::move(tag)), journal_(journal) {}
  void handleEvent(const std::string& name, const std::any&) override {
    journal_.push_back(tag_ + ":" + name);
  }

 private:
  std::string tag_;
  std::vector<std::string>& journal_;
};

TEST(NotificationCenter, DeliversInRegistrationOrderOncePerObjectAndName) {
  QuillfernNotificationCenter hub;
  std::vector<std::string> journal;
  auto a = std::make_shared<Recorder>("A", journal);
  auto b = std::make_shared<Recorder>("B", journal);
  auto c = std::make_shared<Recorder>("C", journal);
  // Shares its tag with b, so the second B:new_alert in the result proves that identity decides
  // what is a duplicate, not class or content.
  auto b2 = std::make_shared<Recorder>("B", journal);  // same class, another object
  hub.addObserver(a, "new_alert");
  hub.addObserver(b, "new_alert");
  hub.addObserver(a, "new_alert");  // again: still one entry
  hub.addObserver(c, "new_alert");
  hub.addObserver(b2, "new_alert");
  hub.addObserver(a, "clear_alerts");
  // A null observer adds no entry, and the posts below run as if it had not been passed.
  hub.addObserver(nullptr, "new_alert");

  hub.post("new_alert");
  EXPECT_EQ(journal,
            (std::vector<std::string>{"A:new_alert", "B:new_alert", "C:new_alert", "B:new_alert"}));
  journal.clear();
  hub.post("clear_alerts", std::string("x"));
  EXPECT_EQ(journal, (std::vector<std::string>{"A:clear_alerts"}));
}

TEST(NotificationCenter, NamesMatchExactly) {
  QuillfernNotificationCenter hub;
  std::vector<std::string> journal;
  hub.addObserver(std::make_shared<Recorder>("A", journal), "menu_click");
  // Differs from the registered name by a capital, a trailing space, a missing ending or
  // everything, so none may match.
  for (const char* name : {"Menu_click", "menu_click ", "menu", "", "nobody_listens"}) {
    SCOPED_TRACE(name);
    hub.post(name, std::string("assistant-window"));
  }
  EXPECT_TRUE(journal.empty());
}

// Registers a new observer and posts again from inside its handler.
class Reentrant : public QuillfernObserver {
 public:
  Reentrant(QuillfernNotificationCenter& hub, std::vector<std::string>& journal)
      : hub_(hub), journal_(journal) {}
  void handleEvent(const std::string& name, const std::any&) override {
    journal_.push_back("R:" + name);
    // Stops the nested post of second from going any further.
    if (name != "first") return;
    // Registers and posts on the first delivery only; later ones find late_ set and just write to
    // the journal.
    if (!late_) {
      late_ = std::make_shared<Recorder>("L", journal_);
      hub_.addObserver(late_, "first");
      hub_.post("second");  // posting from a handler does not block on the registry
    }
  }

 private:
  QuillfernNotificationCenter& hub_;
  std::vector<std::string>& journal_;
  std::shared_ptr<Recorder> late_;
};

TEST(NotificationCenter, AnObserverAddedDuringAPostIsCalledFromTheNextPost) {
  QuillfernNotificationCenter hub;
  std::vector<std::string> journal;
  auto r = std::make_shared<Reentrant>(hub, journal);
  hub.addObserver(r, "first");
  hub.addObserver(r, "second");
  hub.post("first");
  // The nested post ran to its end inside the first one, giving R:second. L was registered by
  // then, but the running post does not call it.
  EXPECT_EQ(journal, (std::vector<std::string>{"R:first", "R:second"}));
  journal.clear();
  hub.post("first");
  EXPECT_EQ(journal, (std::vector<std::string>{"R:first", "L:first"}));
}

// One thread posts while two others register 32 observers each. Deliveries during the race are not
// checked, since their number depends on timing; what counts is that all 64 are registered
// afterwards.
TEST(NotificationCenter, ConcurrentPostsAndRegistrationsLoseNoObserver) {
  QuillfernNotificationCenter hub;
  std::atomic<int> calls{0};
  struct Counter : QuillfernObserver {
    std::atomic<int>& calls;
    explicit Counter(std::atomic<int>& c) : calls(c) {}
    void handleEvent(const std::string&, const std::any&) override { calls.fetch_add(1); }
  };
  std::vector<std::shared_ptr<Counter>> observers;
  for (int i = 0; i < 64; ++i) observers.push_back(std::make_shared<Counter>(calls));
  {
    std::jthread poster([&] {
      for (int i = 0; i < 500; ++i) hub.post("e");
    });
    std::jthread adder1([&] {
      for (int i = 0; i < 32; ++i) hub.addObserver(observers[i], "e");
    });
    std::jthread adder2([&] {
      for (int i = 32; i < 64; ++i) hub.addObserver(observers[i], "e");
    });
  }
  // The jthreads were joined when the block closed, so no late call can disturb the reset, and the
  // next post alone must give 64.
  calls = 0;
  hub.post("e");
  EXPECT_EQ(calls.load(), 64);
}

TEST(EventReceiver, IgnoresOtherNamesAbsentPayloadsAndOtherKinds) {
  QuillfernEventReceiver<std::string> receiver("invoke_window");
  int changes = 0;
  receiver.onChange([&] { ++changes; });
  // An empty payload is ignored, not taken as an empty text.
  receiver.handleEvent("invoke_window", {});
  receiver.handleEvent("invoke_window", std::int64_t{3});
  // std::any keeps the exact type, so a string literal is stored as const char* and does not match
  // std::string.
  receiver.handleEvent("invoke_window", "nux-window");  // a const char*, not a text value
  receiver.handleEvent("menu_click", std::string("nux-window"));
  EXPECT_EQ(receiver.changeCount(), 0);
  EXPECT_EQ(receiver.payload(), "");
  EXPECT_EQ(changes, 0);
}

TEST(EventReceiver, TwoPostsOfOnePayloadAreTwoChanges) {
  QuillfernNotificationCenter hub;
  auto receiver = std::make_shared<QuillfernEventReceiver<bool>>("pause_crawling");
  hub.addObserver(receiver, "pause_crawling");
  int changes = 0;
  receiver->onChange([&] { ++changes; });
  hub.post("pause_crawling", true);
  // stateChanged is a toggle and not a mark of news: true after one post, false again after two.
  // To tell whether something happened, compare changeCount or use onChange.
  EXPECT_TRUE(receiver->stateChanged());
  EXPECT_TRUE(receiver->payload());
  hub.post("pause_crawling", true);
  EXPECT_FALSE(receiver->stateChanged());  // flipped back
  EXPECT_EQ(receiver->changeCount(), 2);
  EXPECT_EQ(changes, 2);
}

// Each post is two observed changes: first the payload, then stateChanged. At the payload's
// change the new payload is already there while stateChanged still has its old value.
TEST(EventReceiver, EachPostIsTwoObservedChangesPayloadFirst) {
  QuillfernNotificationCenter hub;
  auto receiver = std::make_shared<QuillfernEventReceiver<std::string>>("invoke_window");
  hub.addObserver(receiver, "invoke_window");
  std::vector<std::string> seen;
  // Records the field together with the payload and the count at that moment. For the first post
  // this gives count 0 at the payload's change and 1 at stateChanged, so the count rises between
  // the two.
  receiver->observe([&](ReceiverField field) {
    seen.push_back(std::string(field == ReceiverField::payload ? "payload" : "stateChanged") + ":" +
                   receiver->payload() + ":" + std::to_string(receiver->changeCount()));
  });
  hub.post("invoke_window", std::string("nux-window"));
  hub.post("invoke_window", std::string("nux-window"));
  hub.post("invoke_window", std::int64_t{1});  // another kind: no change at all
  EXPECT_EQ(seen, (std::vector<std::string>{"payload:nux-window:0", "stateChanged:nux-window:1",
                                            "payload:nux-window:1", "stateChanged:nux-window:2"}));
}

TEST(EventReceiver, PairPayloadsConvertAsAWhole) {
  using Pair = std::pair<std::string, std::int64_t>;
  QuillfernEventReceiver<Pair> receiver("source_deletion");
  receiver.handleEvent("source_deletion", Pair{"svc", 2});
  // A lone string is not a Pair, so nothing is taken from it: payload and count keep the values of
  // the first event.
  receiver.handleEvent("source_deletion", std::string("svc"));
  EXPECT_EQ(receiver.payload(), (Pair{"svc", 2}));
  EXPECT_EQ(receiver.changeCount(), 1);
}

TEST(NotificationCenter, SharedIsOneInstance) {
  EXPECT_EQ(&QuillfernNotificationCenter::shared(), &QuillfernNotificationCenter::shared());
}

}  // namespace
}  // namespace quillfern
