// The hand-out of a local crawl's files: the order threads take them in (costly files first,
// one thread and more while the writer runs dry on the cheap end), the bound on files whose
// rows are not written yet, and the end of the hand-out on a stop or when every file is done.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "sync/LocalParseQueue.h"

namespace quillfern {
namespace {
namespace local_parse_queue_test {

using File = LocalParseQueue::File;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);  // no file is handed out

// Files of the cases: cost (0 plain text .. 3 an image) and size.
const std::vector<File> kMix = {
    {0, 10},   // 0: small text
    {3, 50},   // 1: small image
    {2, 100},  // 2: PDF
    {0, 5},    // 3: smallest text
    {3, 500},  // 4: large image
    {1, 20},   // 5: office file
    {1, 30},   // 6: larger office file
};

TEST(LocalParseQueueTest, TakesCostlyFilesFirstWhileOneThreadOrMoreFeedTheWriter) {
  struct Step {
    enum { take, finish, written } op;
    std::size_t file;  // taken (expected), finished or written
  };
  struct Case {
    const char* name;
    std::size_t threads;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"one thread takes the cheapest files and stays on them",
       1,
       {{Step::take, 3}, {Step::finish, 3}, {Step::take, 0}, {Step::finish, 0}, {Step::take, 5}}},
      {"of two threads, one feeds the writer and the other takes the costliest file",
       2,
       {{Step::take, 3}, {Step::take, 4}, {Step::finish, 3}, {Step::take, 0}}},
      {"of four, half feed the writer while it has nothing waiting, then the rest go to the "
       "costly end",
       4,
       {{Step::take, 3}, {Step::take, 0}, {Step::take, 4}, {Step::take, 1}}},
      {"a thread joins the cheap end only while the writer has little waiting",
       4,
       {{Step::take, 3},
        {Step::take, 0},
        {Step::take, 4},
        {Step::take, 1},
        {Step::finish, 3},
        {Step::finish, 0},
        {Step::take, 5},  // no thread on the cheap end: one always is
        {Step::finish, 4},
        {Step::finish, 1},
        {Step::take, 2}}},  // four files wait for the writer: a costly one
      {"the two ends meet: every file once",
       2,
       {{Step::take, 3},
        {Step::take, 4},
        {Step::finish, 4},
        {Step::take, 1},
        {Step::finish, 1},
        {Step::take, 2},
        {Step::finish, 2},
        {Step::take, 6},
        {Step::finish, 6},
        {Step::take, 5},
        {Step::finish, 3},
        {Step::take, 0},
        {Step::take, kNone}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalParseQueue queue(kMix, c.threads, 100, 1'000'000);
    for (const auto& step : c.steps) {
      if (step.op == Step::take && step.file == kNone) {
        EXPECT_FALSE(queue.take());
      } else if (step.op == Step::take) {
        EXPECT_EQ(queue.take(), step.file);
      } else if (step.op == Step::finish) {
        queue.finish(step.file);
      } else {
        queue.written({step.file});
      }
    }
  }
}

TEST(LocalParseQueueTest, FilesNotYetWrittenAreBoundedAndOneAlwaysPasses) {
  struct Case {
    const char* name;
    std::size_t window;
    std::uint64_t bytes;
    int takenAtOnce;  // before a take has to wait for a write
  };
  const Case cases[] = {
      {"by number", 2, 1'000'000, 2},
      {"by bytes: the next file would pass the bound", 100, 60, 2},
      {"a file larger than the bound passes alone", 100, 1, 1},
  };
  const std::vector<File> files = {{0, 30}, {0, 30}, {0, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalParseQueue queue(files, 1, c.window, c.bytes);
    std::vector<std::size_t> taken;
    for (int i = 0; i < c.takenAtOnce; ++i) taken.push_back(*queue.take());
    auto next = std::async(std::launch::async, [&] { return queue.take(); });
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "waits while the bound is full";
    for (const auto file : taken) queue.finish(file);
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "a finished file still counts until it is written";
    EXPECT_EQ(queue.waitFinished(), taken);
    queue.written(taken);
    ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(next.get().has_value());
  }
}

TEST(LocalParseQueueTest, TheWriterHearsWhenNoMoreWillCome) {
  const std::vector<File> files = {{0, 1}, {0, 1}, {0, 1}};
  struct Case {
    const char* name;
    bool stop;
  };
  for (const auto& c : {Case{"every file handed out and finished", false},
                        Case{"a stop while a file is in its parse", true}}) {
    SCOPED_TRACE(c.name);
    LocalParseQueue queue(files, 2, 100, 100);
    const auto first = queue.take();
    ASSERT_TRUE(first);
    if (c.stop) {
      // A thread waiting for room wakes with nothing, and no file is handed out any more.
      LocalParseQueue full(files, 1, 1, 100);
      ASSERT_TRUE(full.take());
      auto waiting = std::async(std::launch::async, [&] { return full.take(); });
      full.stop();
      ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      EXPECT_FALSE(waiting.get());

      queue.stop();
      EXPECT_FALSE(queue.take());
    } else {
      const auto second = queue.take();
      const auto third = queue.take();
      ASSERT_TRUE(second && third);
      EXPECT_FALSE(queue.take());
      queue.finish(*second);
      queue.finish(*third);
      EXPECT_EQ(queue.waitFinished(), (std::vector<std::size_t>{*second, *third}));
    }
    // The file still in its parse is waited for; after it, the writer is told that is all.
    auto rest = std::async(std::launch::async, [&] { return queue.waitFinished(); });
    EXPECT_EQ(rest.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    queue.finish(*first);
    ASSERT_EQ(rest.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(rest.get(), std::vector<std::size_t>{*first});
    EXPECT_TRUE(queue.waitFinished().empty());
  }
}

}  // namespace local_parse_queue_test
}  // namespace
}  // namespace quillfern
