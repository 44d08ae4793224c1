/*
 * Tests the client that collects events and uploads them in batches, against a small HTTP server
 * run by the test. track queues an event; a batch leaves when 30 are waiting, when 30 seconds have
 * passed on the manual clock, or when flush is called. FakeCollector stores the bodies under its
 * mutex on the server's side, and the tests poll copies with eventually because uploads happen in
 * the background.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "runtime/AnalyticsClient.h"
#include "tests/fixtures/Eventually.h"

namespace quillfern {
namespace {

using test::eventually;

// An analytics endpoint on 127.0.0.1 that records every body and answers with `status`.
class FakeCollector {
 public:
  FakeCollector() {
    server_.Post("/batch", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ++arrived_;
      changed_.notify_all();
      // Waiting releases the mutex, so hold and waitForArrivals can work while a request is kept
      // back. A held batch is already counted in arrived_ but is missing from bodies() until the
      // wait ends. The 30-second limit keeps a forgotten hold from blocking the handler for good.
      changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !held_; });
      bodies_.push_back(nlohmann::json::parse(req.body, nullptr, false));
      contentTypes_.push_back(req.get_header_value("Content-Type"));
      res.status = status_;
    });
    // The port is bound in the constructor, so endpoint() is right as soon as it returns, even if
    // the thread has not begun to listen.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeCollector() {
    // stop makes listen_after_bind return, without which join would not end. The thread must be
    // joined before the members it uses are destroyed.
    server_.stop();
    thread_.join();
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/batch"; }
  void setStatus(int s) {
    std::lock_guard lock(mutex_);
    status_ = s;
  }
  // While held, uploads arrive but get no answer.
  void hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }
  bool waitForArrivals(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= count; });
  }
  std::vector<nlohmann::json> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::size_t eventCount() {
    std::size_t n = 0;
    // bodies() takes the mutex itself, so this method must not hold it: one thread cannot lock a
    // std::mutex twice.
    for (const auto& b : bodies()) n += b.at("events").size();
    return n;
  }
  std::vector<std::string> contentTypes() {
    std::lock_guard lock(mutex_);
    return contentTypes_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::size_t arrived_ = 0;
  int status_ = 200;
  std::vector<nlohmann::json> bodies_;
  std::vector<std::string> contentTypes_;
};

// Batch size and interval keep their defaults, on which the tests of 30 events and 30 seconds
// rely.
AnalyticsClientOptions options(const std::string& endpoint) {
  AnalyticsClientOptions o;
  o.endpoint = endpoint;
  o.apiKey = "0123456789abcdef0123456789abcdef";
  o.timeoutSeconds = 10;
  return o;
}

TEST(AnalyticsClient, ThirtyEventsMakeOneBatchWithTheirNamesAndProperties) {
  // Declared before the client, so it is destroyed after it and can still answer while the client
  // shuts down.
  FakeCollector collector;
  auto clock = std::make_shared<ManualClock>(1'700'000'000.0);
  AnalyticsClient client(options(collector.endpoint()), clock);
  for (int i = 0; i < 29; ++i)
    client.track({"e" + std::to_string(i), {{"n", std::int64_t{i}}, {"flag", true}}});
  EXPECT_EQ(collector.bodies().size(), 0u);  // 29 wait
  client.track({"last", {{"text", std::string("ü")}, {"ratio", 0.5}}});
  ASSERT_TRUE(eventually([&] { return collector.bodies().size() == 1; }));
  const auto body = collector.bodies()[0];
  EXPECT_EQ(body.at("apiKey"), "0123456789abcdef0123456789abcdef");
  ASSERT_EQ(body.at("events").size(), 30u);
  EXPECT_EQ(body.at("events")[0].at("name"), "e0");
  EXPECT_EQ(body.at("events")[0].at("properties"), (nlohmann::json{{"n", 0}, {"flag", true}}));
  EXPECT_EQ(body.at("events")[29].at("properties"),
            (nlohmann::json{{"text", "ü"}, {"ratio", 0.5}}));
  EXPECT_EQ(body.at("events")[29].at("time"), 1'700'000'000.0);
  EXPECT_EQ(body.at("events")[29].at("sessionId"), body.at("sessionId"));
  EXPECT_EQ(collector.contentTypes()[0], "application/json");
  // Polled too, because the collector stores the body before its answer reaches the client.
  EXPECT_TRUE(eventually([&] { return client.pending() == 0; }));
}

// Events that arrive while a batch is on its way make the next batch of 30 at once: a good
// upload is no failure, whatever waits behind it.
TEST(AnalyticsClient, ThirtyEventsThatArriveDuringAnUploadGoOutWithoutTheTimer) {
  FakeCollector collector;
  collector.hold(true);
  auto clock = std::make_shared<ManualClock>(1000.0);
  AnalyticsClient client(options(collector.endpoint()), clock);
  for (int i = 0; i < 30; ++i) client.track({"first", {}});
  // Once the first request has arrived its 30 events are fixed, so the 41 that follow cannot join
  // it. 30 + 41 = 71 events in two bodies means the second upload takes the whole queue, not just
  // 30.
  ASSERT_TRUE(collector.waitForArrivals(1));
  for (int i = 0; i < 41; ++i) client.track({"second", {}});
  collector.hold(false);
  // The clock never moves: only the size trigger can send the second batch.
  EXPECT_TRUE(eventually([&] { return collector.eventCount() == 71; }, std::chrono::seconds(10)));
  EXPECT_EQ(client.pending(), 0u);
  EXPECT_EQ(collector.bodies().size(), 2u);
}

TEST(AnalyticsClient, AFewEventsGoOutWhenTheIntervalHasPassed) {
  FakeCollector collector;
  auto clock = std::make_shared<ManualClock>(1000.0);
  AnalyticsClient client(options(collector.endpoint()), clock);
  client.track({"one", {}});
  client.track({"two", {}});
  // The client must be waiting on the clock before it is advanced, or the step could pass before
  // the wait begins. 29.9 seconds send nothing; another 0.1 completes the 30.
  ASSERT_TRUE(eventually([&] { return clock->waiters() == 1; }));
  clock->advance(29.9);
  ASSERT_TRUE(eventually([&] { return clock->waiters() == 1; }));
  EXPECT_EQ(collector.bodies().size(), 0u);
  clock->advance(0.1);
  ASSERT_TRUE(eventually([&] { return collector.eventCount() == 2; }));
}

TEST(AnalyticsClient, AFailingServerKeepsTheEventsForTheNextUpload) {
  FakeCollector collector;
  collector.setStatus(503);
  auto clock = std::make_shared<ManualClock>(1000.0);
  AnalyticsClient client(options(collector.endpoint()), clock);
  client.track({"kept", {}});
  EXPECT_FALSE(client.flush());
  EXPECT_EQ(client.pending(), 1u);
  collector.setStatus(200);
  client.track({"later", {}});
  EXPECT_TRUE(client.flush());
  const auto bodies = collector.bodies();
  // The collector also stores the body it answered with 503, so bodies[1] is the second attempt.
  ASSERT_EQ(bodies.size(), 2u);
  ASSERT_EQ(bodies[1].at("events").size(), 2u);
  EXPECT_EQ(bodies[1].at("events")[0].at("name"), "kept");  // order kept
  EXPECT_EQ(bodies[1].at("events")[1].at("name"), "later");
}

TEST(AnalyticsClient, ABatchTheServerRefusesIsDropped) {
  FakeCollector collector;
  collector.setStatus(400);
  AnalyticsClient client(options(collector.endpoint()), std::make_shared<ManualClock>());
  client.track({"refused", {}});
  // Unlike after a 503, flush returns true: a refused batch is given up, so nothing is left to
  // retry.
  EXPECT_TRUE(client.flush());
  EXPECT_EQ(client.pending(), 0u);
}

TEST(AnalyticsClient, NoServerListeningKeepsEventsAndABoundedQueueDropsTheOldest) {
  auto o = options("http://127.0.0.1:1/batch");  // nothing listens on port 1
  o.maxQueued = 5;
  // Lies above the 8 events tracked, so the size trigger stays out of the way. The queue of 5
  // loses 3 of the 8, and the failed flush keeps the other 5.
  o.flushQueueSize = 100;
  AnalyticsClient client(o, std::make_shared<ManualClock>());
  for (int i = 0; i < 8; ++i) client.track({"e" + std::to_string(i), {}});
  EXPECT_EQ(client.pending(), 5u);
  EXPECT_FALSE(client.flush());
  EXPECT_EQ(client.pending(), 5u);
}

TEST(AnalyticsClient, WithoutAnEndpointEventsAreDroppedUnsent) {
  AnalyticsClient client(options(""), std::make_shared<ManualClock>());
  client.track({"nowhere", {}});
  EXPECT_TRUE(client.flush());
  EXPECT_EQ(client.pending(), 0u);
}

TEST(AnalyticsClient, EventsFromManyThreadsAllArrive) {
  FakeCollector collector;
  auto clock = std::make_shared<ManualClock>(0.0);
  AnalyticsClient client(options(collector.endpoint()), clock);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 45; ++i) client.track({"t", {}});
      });
  }
  // The jthreads were joined at the end of their block, so the 4 * 45 = 180 events have been
  // tracked by now. flush sends a rest smaller than 30, which would otherwise wait for a clock
  // that stands still.
  client.flush();
  EXPECT_TRUE(eventually([&] { return collector.eventCount() == 180; }));
}

}  // namespace
}  // namespace quillfern
