// The vocabulary of the document keyword rows follows their deletes: a word leaves it, on disk
// and in memory, with the last row that holds it, in the transaction of the delete, and a
// delete that fails takes nothing away. A file of the previous schema sheds its stale words
// once when it is opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "storage/KeywordVocabulary.h"
#include "storage/SqlStore.h"
#include "storage/StoreValues.h"
#include "tests/storage/StoreFixture.h"

namespace quillfern {
namespace {

using Words = std::vector<std::string>;

IndexableDocument doc(std::string id, std::string account, int64_t source = 1) {
  IndexableDocument d;
  d.id = std::move(id);
  d.account = std::move(account);
  d.source = source;
  d.table_id = 2;
  return d;
}

class VocabularyFollowsDeletes : public test::StoreTest {
 protected:
  // The words on disk, sorted.
  Words onDisk() { return store_->queryStrings("SELECT token FROM KeywordVocabulary ORDER BY 1"); }
  // The distinct words of the keyword rows, sorted: what the vocabulary must be.
  Words ofRows() {
    std::set<std::string> words;
    for (const auto& text : store_->queryStrings("SELECT keywords FROM DocumentKeywords")) {
      for (const auto& w : splitKeywords(text)) words.insert(w);
    }
    return {words.begin(), words.end()};
  }
  // The file may grow by a few pages only: a small row fits, a piece of manyWords() does not.
  void capFileJustAboveItsSize() {
    const auto pages = store_->queryStrings("PRAGMA page_count");
    ASSERT_EQ(pages.size(), 1u);
    store_->queryRows("PRAGMA max_page_count = " + std::to_string(std::stoll(pages[0]) + 60), {},
                      [](const Statement&) { return false; });
  }
  static Words manyWords() {
    Words big;
    for (int i = 0; i < 150'000; ++i) big.push_back("w" + std::to_string(i));
    return big;
  }
  // The documents a word finds, as "id/account".
  Words found(const std::string& word) {
    Words out;
    for (const auto& hit : store_->matchDocumentKeywords(Words{word}))
      out.push_back(hit.id + "/" + hit.account);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(VocabularyFollowsDeletes, AWordGoesWithTheLastRowThatHoldsIt) {
  const struct {
    const char* name;
    std::function<bool(SqlStore&)> change;
    Words vocabulary;
  } kCases[] = {
      {"one document: its own words go, shared ones stay",
       [](SqlStore& s) { return s.deleteKeywords("A", "d1", -1); },
       {"harbour", "lantern", "orchard"}},
      {"one source: a word another account holds stays",
       [](SqlStore& s) { return s.deleteKeywords("A", "", 2); },
       {"copper", "harbour", "lantern", "orchard"}},
      {"whole account",
       [](SqlStore& s) { return s.deleteKeywords("A", "", -1); },
       {"harbour", "lantern", "orchard"}},
      {"every account",
       [](SqlStore& s) {
         return s.deleteKeywords("A", "", -1) && s.deleteKeywords("B", "", -1) &&
                s.deleteKeywords("Local", "", -1);
       },
       {}},
      {"local files of one folder",
       [](SqlStore& s) { return s.deleteLocalFiles(2); },
       {"copper", "harbour", "lantern", "orchard"}},
      {"replaced: dropped words go, kept and new ones stay",
       [](SqlStore& s) {
         return s.replaceDocumentKeywords(doc("d1", "A", 1), {"copper", "mast"});
       },
       {"copper", "harbour", "lantern", "mast", "orchard"}},
      {"indexed again with other words",
       [](SqlStore& s) {
         return s.writeIndexedDocument(doc("d2", "A", 2), {"sail"}, {{7, {"sail"}}}, 1, {});
       },
       {"copper", "harbour", "lantern", "orchard", "sail"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fresh();
    ASSERT_TRUE(store_->replaceDocumentKeywords(doc("d1", "A", 1), {"copper", "lantern"}));
    ASSERT_TRUE(store_->replaceDocumentKeywords(doc("d2", "A", 2), {"orchard", "lantern"}));
    ASSERT_TRUE(store_->replaceDocumentKeywords(doc("d1", "Local", 2), {"orchard"}));
    ASSERT_TRUE(store_->replaceDocumentKeywords(doc("d3", "B", 1), {"harbour", "lantern"}));
    ASSERT_TRUE(c.change(*store_));
    EXPECT_EQ(onDisk(), c.vocabulary);
    EXPECT_EQ(onDisk(), ofRows());
    // The words that stay are still found: the vocabulary in memory kept them.
    for (const auto& word : c.vocabulary) EXPECT_FALSE(found(word).empty()) << word;
  }
}

TEST_F(VocabularyFollowsDeletes, AFailedReplaceKeepsItsOldWordsFindable) {
  const auto d = doc("d1", "A");
  ASSERT_TRUE(store_->writeIndexedDocument(d, {"lantern"}, {{1, {"lantern"}}}, 1, {}));
  // The file is capped just above its size: the old row can go, the large new piece cannot.
  capFileJustAboveItsSize();
  const Words big = manyWords();
  EXPECT_FALSE(store_->writeIndexedDocument(d, {"mast"}, {{2, {"mast"}}, {3, big}}, 2, {}));
  EXPECT_EQ(onDisk(), Words{"lantern"});
  EXPECT_EQ(found("lantern"), Words{"d1/A"});
  EXPECT_TRUE(found("mast").empty());
}

TEST_F(VocabularyFollowsDeletes, AWordWhoseWriteWasRolledBackIsWrittenByItsNextRow) {
  // The vocabulary in memory keeps a word whose transaction rolled back; a known word is not
  // written again, so the next row holding it must, or the file would lack it at the next
  // open.
  capFileJustAboveItsSize();
  const Words big = manyWords();
  EXPECT_FALSE(
      store_->writeIndexedDocument(doc("d1", "A"), {"mast"}, {{1, {"mast"}}, {2, big}}, 1, {}));
  store_->queryRows("PRAGMA max_page_count = 1073741823", {},
                    [](const Statement&) { return false; });
  ASSERT_TRUE(store_->writeIndexedDocument(doc("d2", "A"), {"mast"}, {{3, {"mast"}}}, 1, {}));
  EXPECT_EQ(onDisk(), Words{"mast"});
  const auto file = *store_->databasePath();
  store_.reset();
  auto opened = SqlStore::open(file);
  ASSERT_TRUE(opened);
  store_ = *opened;
  EXPECT_EQ(found("mast"), Words{"d2/A"});
}

TEST_F(VocabularyFollowsDeletes, AFileOfThePreviousSchemaShedsItsStaleWordsOnce) {
  ASSERT_TRUE(store_->replaceDocumentKeywords(doc("d1", "A"), {"lantern", "copper"}));
  // As an earlier build left its files: every word of a row listed under it, words of
  // deleted rows, and its schema number.
  ASSERT_TRUE(store_->execute(
      "INSERT OR IGNORE INTO DocumentKeywordTokens(token, row) SELECT t.token, r.row "
      "FROM KeywordVocabulary t, DocumentKeywordRows r"));
  ASSERT_TRUE(store_->execute("INSERT INTO KeywordVocabulary(token) VALUES ('deleted')"));
  ASSERT_TRUE(store_->execute("PRAGMA user_version = 1"));
  const auto file = *store_->databasePath();
  store_.reset();

  auto opened = SqlStore::open(file);
  ASSERT_TRUE(opened);
  store_ = *opened;
  EXPECT_EQ(onDisk(), (Words{"copper", "lantern"}));
  EXPECT_EQ(store_->queryStrings("PRAGMA user_version"),
            Words{std::to_string(SqlStore::kSchemaVersion)});
  EXPECT_EQ(found("lantern"), Words{"d1/A"});
  EXPECT_EQ(count("SELECT count(*) FROM DocumentKeywordTokens"), 0)
      << "the words the full-text index finds are listed no more";
  EXPECT_EQ(count("SELECT count(*) FROM LocalFileVersions"), 0) << "the new table is there";
}

TEST(KeywordVocabulary, RemovalKeepsTheOtherTokensFindable) {
  KeywordVocabulary vocabulary;
  // Same lengths, so that removals move tokens within one bucket; one token of other script.
  for (const char* token : {"lamp", "lame", "lime", "limb", "läme", "lantern"})
    vocabulary.add(token);
  vocabulary.remove("lamp");
  vocabulary.remove("absent");
  vocabulary.remove("limb");
  vocabulary.add("lamp");  // back again after its removal
  auto near = vocabulary.matching("lame", 1);
  std::sort(near.begin(), near.end());
  EXPECT_EQ(near, (Words{"lame", "lamp", "lime", "läme"}));
  EXPECT_EQ(vocabulary.size(), 5u);
  EXPECT_FALSE(vocabulary.contains("limb"));
  vocabulary.remove("läme");
  vocabulary.remove("lantern");
  EXPECT_EQ(vocabulary.matching("läme", 0), Words{});
  EXPECT_EQ(vocabulary.matching("lantern", 0), Words{});
  EXPECT_EQ(vocabulary.size(), 3u);
}

}  // namespace
}  // namespace quillfern
