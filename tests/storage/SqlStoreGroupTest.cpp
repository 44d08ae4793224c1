// Writes grouped into one transaction: each write keeps or loses its own rows whole, the
// store's own operations run inside the group without locking again, and a reader on another
// thread never sees part of a group.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "storage/SqlStore.h"
#include "tests/storage/StoreFixture.h"

namespace quillfern {
namespace {

class StoreGroup : public test::StoreTest {
 protected:
  // A file's row with its version and a keyword row: three operations, each of which locks
  // the store when called alone.
  bool writeFile(const std::string& id, const std::string& word) {
    LocalFileEntry entry{id, "/files/" + id + ".txt", 1, "txt", 2, 1000.0, false};
    IndexableDocument document;
    document.id = id;
    document.account = "Local";
    document.source = 1;
    document.table_id = 1;
    return store_->upsertLocalFile(entry, {1'000'000'000'000, 10}) &&
           store_->writeIndexedDocument(document, {word}, {{7, {word}}}, 1000, {});
  }
  std::vector<std::string> files() {
    return store_->queryStrings("SELECT id FROM LocalFile ORDER BY id");
  }
};

TEST_F(StoreGroup, AWriteThatFailsLeavesNothingAndTheOthersOfItsGroupStay) {
  const struct {
    const char* name;
    const char* trigger;   // refuses part of b's rows; empty: none
    bool bReportsFailure;  // b's write returns false after its statements ran
    std::vector<bool> kept;
    std::vector<std::string> files, words;
  } kCases[] = {
      {"all written", "", false, {true, true, true}, {"a", "b", "c"}, {"apple", "birch", "cedar"}},
      {"b's keyword row refused",
       "CREATE TRIGGER refuse BEFORE INSERT ON DocumentKeywordRows WHEN NEW.id = 'b' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END",
       false,
       {true, false, true},
       {"a", "c"},
       {"apple", "cedar"}},
      {"b's row refused",
       "CREATE TRIGGER refuse BEFORE INSERT ON LocalFile WHEN NEW.id = 'b' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END",
       false,
       {true, false, true},
       {"a", "c"},
       {"apple", "cedar"}},
      {"b gives up after writing", "", true, {true, false, true}, {"a", "c"}, {"apple", "cedar"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fresh();
    if (*c.trigger) {
      ASSERT_TRUE(store_->execute(c.trigger));
    }
    const std::vector<std::function<bool()>> writes = {
        [&] { return writeFile("a", "apple"); },
        [&] { return writeFile("b", "birch") && !c.bReportsFailure; },
        [&] { return writeFile("c", "cedar"); }};
    // Bounded: an operation inside the group that locked again would never return.
    auto group = std::async(std::launch::async, [&] { return store_->writeGroup(writes); });
    ASSERT_EQ(group.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(group.get(), c.kept);
    EXPECT_EQ(files(), c.files);
    EXPECT_EQ(store_->queryStrings("SELECT id FROM LocalFileVersions ORDER BY id"), c.files);
    EXPECT_EQ(store_->queryStrings("SELECT id FROM DocumentKeywordRows ORDER BY id"), c.files);
    EXPECT_EQ(store_->queryStrings("SELECT token FROM KeywordVocabulary WHERE token != ' ' "
                                   "ORDER BY token"),
              c.words);
    for (const auto& word : c.words)
      EXPECT_EQ(store_->matchDocumentKeywords(std::vector<std::string>{word}).size(), 1u) << word;
    // Outside the group the operations lock as before.
    EXPECT_TRUE(writeFile("d", "dune"));
  }
}

TEST_F(StoreGroup, AnotherThreadSeesTheGroupWholeOrNotAtAll) {
  std::promise<void> inside;
  std::promise<void> letGo;
  auto released = letGo.get_future().share();
  std::vector<std::function<bool()>> writes = {[&] { return writeFile("a", "apple"); },
                                               [&, released] {
                                                 inside.set_value();
                                                 released.wait_for(std::chrono::seconds(30));
                                                 return writeFile("b", "birch");
                                               }};
  auto group = std::async(std::launch::async, [&] { return store_->writeGroup(writes); });
  ASSERT_EQ(inside.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Read while "a" is written and "b" is not: never "a" alone.
  auto read = std::async(std::launch::async, [&] { return files(); });
  letGo.set_value();
  ASSERT_EQ(group.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(group.get(), (std::vector<bool>{true, true}));
  ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto seen = read.get();
  EXPECT_TRUE(seen.empty() || seen == (std::vector<std::string>{"a", "b"})) << seen.size();
  EXPECT_EQ(files(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace quillfern
