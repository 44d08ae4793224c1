// Documents that match a question's words equally often: the one holding a word as typed comes
// before one holding it only nearly, then the newer one, then the smaller identity, whatever
// their identities (a local file's is its device and inode) and the order they were indexed.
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

}  // namespace keyword_tie_order_test
}  // namespace
}  // namespace quillfern
