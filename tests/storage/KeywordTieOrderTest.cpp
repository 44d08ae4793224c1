// Documents that match a question's words equally often: the one holding a word as typed comes
// before one holding it only nearly, then the newer one, then the one where the words stand
// higher among its keywords (stored best first), then the one of which they are a larger
// share, and only then the smaller identity, whatever their identities (a local file's is its
// device and inode) and the order they were indexed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/KeywordIndexer.h"
#include "tests/storage/StoreFixture.h"

namespace quillfern {
namespace {
namespace keyword_tie_order_test {

struct TieDocument {
  std::string id;
  std::string keywordText;
  double timestamp;
};

struct TieCase {
  const char* name;
  std::vector<TieDocument> indexed;  // in indexing order
  std::vector<std::string> expected;
};

class KeywordTieOrderTest : public test::StoreTest {};

TEST_F(KeywordTieOrderTest, EqualCountsPutExactWordsFirstThenNewerThenIdentity) {
  // "budgeet" is one edit from "budget". Neither document holds "forecast", so neither is an
  // exact hit and pruning keeps both in the order of the search.
  const std::string query = "budget forecast";
  const TieDocument exactSmall{"2049:999", "budget review", 1'700'000'000};
  const TieDocument exactLarge{"2049:1000", "budget review", 1'700'000'000};
  const TieDocument nearSmall{"2049:999", "budgeet review", 1'700'000'000};
  const TieDocument nearLarge{"2049:1000", "budgeet review", 1'700'000'000};
  const TieDocument nearNewer{"2049:1000", "budgeet review", 1'800'000'000};
  const TieDocument exactNewer{"2049:1000", "budget review", 1'800'000'000};
  const TieCase cases[] = {
      {"exact id sorts last, indexed first", {exactSmall, nearLarge}, {"2049:999", "2049:1000"}},
      {"exact id sorts last, indexed last", {nearLarge, exactSmall}, {"2049:999", "2049:1000"}},
      {"exact id sorts first, indexed first", {exactLarge, nearSmall}, {"2049:1000", "2049:999"}},
      {"exact id sorts first, indexed last", {nearSmall, exactLarge}, {"2049:1000", "2049:999"}},
      {"the near one is newer", {exactSmall, nearNewer}, {"2049:999", "2049:1000"}},
      {"both exact: the newer first", {exactSmall, exactNewer}, {"2049:1000", "2049:999"}},
      {"both exact, same time: by id", {exactSmall, exactLarge}, {"2049:1000", "2049:999"}},
  };
  for (const auto& c : cases) {
    for (const bool filtered : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (filtered ? ", filtered" : ""));
      fresh();
      KeywordIndexer indexer(store_, ContentKey::none());
      std::uint64_t piece = 1;
      for (const auto& d : c.indexed) {
        IndexableDocument document;
        document.id = d.id;
        document.account = "Local";
        document.table_id = 1;
        document.keywordText = d.keywordText;
        document.timestamp = d.timestamp;
        document.metadata.type = DocumentMetadataType::file;
        ASSERT_FALSE(indexer.indexDocument(d.keywordText, document, {{piece++, d.keywordText}})
                         .empty());
      }
      SearchFilters filters;
      if (filtered) filters.types = std::vector<DocumentMetadataType>{DocumentMetadataType::file};
      std::vector<std::string> order;
      for (const auto& hit : indexer.searchDocuments(query, filters)) order.push_back(hit.id);
      EXPECT_EQ(order, c.expected);
    }
  }
}

TEST_F(KeywordTieOrderTest, EqualKeysPutTheDocumentWhoseTopKeywordsTheWordsAreFirst) {
  // Keyword lists as the indexer stores them, best first. All hold both words as typed and
  // share one time, so only their own keywords order them.
  const std::vector<std::string> query{"harbor", "lantern"};
  const struct {
    const char* name;
    std::vector<std::string> first, second;  // the keywords of the one expected first, second
  } kCases[] = {
      {"the words are its top keywords",
       {"lantern", "harbor", "rope", "tide", "gull"},
       {"rope", "tide", "gull", "lantern", "harbor"}},
      {"one word higher, the other the same",
       {"harbor", "rope", "lantern", "tide"},
       {"rope", "harbor", "lantern", "tide"}},
      {"same places: the larger share of its keywords",
       {"lantern", "harbor", "rope"},
       {"lantern", "harbor", "rope", "tide", "gull"}},
  };
  for (const auto& c : kCases) {
    // Either identity order, and either indexing order: neither may decide.
    for (const bool firstHasTheLargerId : {false, true}) {
      for (const bool firstIndexedFirst : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (firstHasTheLargerId ? ", larger id" : ", smaller id") +
                     (firstIndexedFirst ? ", indexed first" : ", indexed last"));
        fresh();
        const std::string firstId = firstHasTheLargerId ? "2049:999" : "2049:1000";
        const std::string secondId = firstHasTheLargerId ? "2049:1000" : "2049:999";
        std::vector<std::pair<std::string, std::vector<std::string>>> docs{{firstId, c.first},
                                                                           {secondId, c.second}};
        if (!firstIndexedFirst) std::swap(docs[0], docs[1]);
        for (const auto& [id, keywords] : docs) {
          IndexableDocument document;
          document.id = id;
          document.account = "Local";
          document.table_id = 1;
          ASSERT_TRUE(store_->replaceDocumentKeywords(document, keywords));
          ASSERT_TRUE(store_->replaceDocumentMetadata(id, "Local", 1'700'000'000, {}));
        }
        std::vector<std::string> order;
        for (const auto& hit : store_->matchDocumentKeywords(query)) order.push_back(hit.id);
        EXPECT_EQ(order, (std::vector<std::string>{firstId, secondId}));
      }
    }
  }
}

}  // namespace keyword_tie_order_test
}  // namespace
}  // namespace quillfern
