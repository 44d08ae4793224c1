/*
 * Checks how SearchManager turns keyword and semantic hits into a ranked list of results and the
 * context for an answer. A small corpus is indexed for real, while the models are scripted: the
 * tests set the nearest pieces and similarities themselves and count the calls made. Some tests
 * enter at mergeHits or rerank to look at one stage, others go through retrieve to see the stages
 * together. Piece ids are taken from what the corpus returned, so the expectations do not depend
 * on how ids are assigned.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "search/SearchManager.h"
#include "tests/search/QuestionFixture.h"

namespace quillfern {
namespace {

using test::Corpus;
using test::CorpusDocument;
using test::ScriptedModels;

// Keeps the order of the rows, which is what the merge tests compare. The window beside each row
// is ignored here.
std::vector<std::uint64_t> pieceIds(const std::vector<IndexingWindow>& rows) {
  std::vector<std::uint64_t> ids;
  for (const auto& r : rows) ids.push_back(r.first.index);
  return ids;
}

std::vector<std::string> excerpts(const std::vector<SearchResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.excerpt);
  return out;
}

// Without a link each excerpt gets its own, so results are not folded together by accident. Title
// and link are built from the excerpt before it is moved away; moving it earlier would leave them
// empty.
SearchResult result(std::string excerpt, double modified, std::optional<float> quality = {},
                    std::string link = {}) {
  SearchResult r;
  r.id = Uuid::random();
  r.title = excerpt;
  r.deeplink = link.empty() ? "https://docs.example/" + excerpt : std::move(link);
  r.excerpt = std::move(excerpt);
  r.modified = modified;
  r.matchQuality = quality;
  return r;
}

// The scripted models and the manager share the corpus's indexer and store, so the corpus has to
// be created first.
class RetrievalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::MakerService::available()) GTEST_SKIP() << "needs the session bus of test.sh";
    service_ = std::make_unique<test::MakerService>();
    corpus_ = std::make_unique<Corpus>(dir_ / "quillfern.db");
    models_ = std::make_shared<ScriptedModels>(corpus_->indexer);
    SearchManager::Config config;
    config.summary.userManager = service_->userManager.get();
    config.summary.session = service_->session;
    config.contentKey = ContentKey::none();
    config.canWriteAnswers = [] { return true; };
    manager_ = std::make_unique<SearchManager>(corpus_->store, models_, config);
  }

  test::TempDir dir_;
  std::unique_ptr<test::MakerService> service_;
  std::unique_ptr<Corpus> corpus_;
  std::shared_ptr<ScriptedModels> models_;
  std::unique_ptr<SearchManager> manager_;
};

TEST_F(RetrievalTest, MergeJoinsKeywordPiecesThenBestSemanticPieces) {
  const auto a =
      corpus_->add({"A", "Spring plan", {"budget plan for the spring", "travel notes and hotels"}});
  const auto b =
      corpus_->add({"B", "Approval", {"budget approval from finance", "meeting minutes summary"}});
  const auto c = corpus_->add({"C", "Garden", {"unrelated garden planting guide"}});
  const auto d = corpus_->add(
      {"D",
       "Budget",
       {"first item on the list", "second item on the list", "third item on the list"}});
  std::vector<std::uint64_t> fillers;
  for (int i = 0; i < 9; ++i) {
    fillers.push_back(corpus_->add(
        {"F" + std::to_string(i), "Filler", {"weather report number " + std::to_string(i)}})[0]);
  }
  const auto g = corpus_->add({"G", "Late", {"a late semantic neighbour"}});
  // Semantic order: C, nine fillers, then A's second piece (beyond the first ten) and G.
  models_->nearest.push_back({c[0], 0.1f});
  for (auto f : fillers) models_->nearest.push_back({f, 0.2f});
  models_->nearest.push_back({a[1], 0.3f});
  models_->nearest.push_back({g[0], 0.4f});

  const auto hits = corpus_->indexer->searchDocuments("budget", {});
  // The keyword ranking of A, B and D is taken from the search itself, so the test fixes which
  // pieces are joined and not how the indexer scores them.
  std::vector<std::string> keywordOrder;
  for (const auto& h : hits) keywordOrder.push_back(h.id);
  ASSERT_EQ((std::set<std::string>(keywordOrder.begin(), keywordOrder.end())),
            (std::set<std::string>{"A", "B", "D"}));

  const auto rows = manager_->mergeHits("budget", models_->semanticSearch("budget"), hits);
  // Keyword-only pieces in keyword order: B's matching piece, D's first two pieces (no piece
  // of D holds the word; its title does). A contributes its semantic piece, not its
  // keyword piece, and G (beyond the first ten, no keyword hit) none.
  std::vector<std::uint64_t> expected;
  for (const auto& id : keywordOrder) {
    if (id == "B") expected.push_back(b[0]);
    if (id == "D") expected.insert(expected.end(), {d[0], d[1]});
  }
  // A's piece comes ahead of C although it is farther away in the semantic list: documents found
  // by both searches lead the semantic part.
  expected.push_back(a[1]);
  expected.push_back(c[0]);
  expected.insert(expected.end(), fillers.begin(), fillers.end());
  EXPECT_EQ(pieceIds(rows), expected);
  // The window returned with a row must contain the row itself, or the piece that matched would be
  // lost from its own surroundings.
  for (const auto& [row, window] : rows) {
    EXPECT_TRUE(
        std::ranges::any_of(window, [&](const IndexingEntry& e) { return e.index == row.index; }));
  }

  // Without keyword hits every semantic row joins, in semantic order.
  std::vector<std::uint64_t> allSemantic;
  for (const auto& n : models_->nearest) allSemantic.push_back(n.chunkId);
  EXPECT_EQ(pieceIds(manager_->mergeHits("x", models_->nearest, {})), allSemantic);
}

TEST_F(RetrievalTest, LocalDocumentsKeepTheirKeywordScoresAndPieces) {
  const auto local = corpus_->add(
      {"L1", "notes.txt", {"budget figures for the team", "closing remarks"}, 1'700'000'100, true});
  const auto titled = corpus_->add({"L2",
                                    "budget plans",
                                    {"nothing relevant here at all", "still nothing relevant"},
                                    1'700'000'000,
                                    true});
  // The one semantic hit is the piece of L1 that lacks the word, so the piece that appears in the
  // merged rows tells which search it came through.
  models_->nearest = {{local[1], 0.1f}};
  const auto hits = corpus_->indexer->searchDocuments("budget", {});
  ASSERT_EQ(hits.size(), 2u);
  for (const auto& h : hits) EXPECT_EQ(h.account, kLocalKeywordAccount);

  // L1 is found by both searches and joins once, through its semantic piece; L2 only by
  // keywords, through its first two stored pieces.
  const auto rows = manager_->mergeHits("budget", models_->nearest, hits);
  const auto ids = pieceIds(rows);
  // Multisets leave the order open but still count duplicates, so L1 joining twice would fail.
  EXPECT_EQ((std::multiset<std::uint64_t>{titled[0], titled[1], local[1]}),
            (std::multiset<std::uint64_t>(ids.begin(), ids.end())));

  // Every result carries its document's keyword score, not 0.
  models_->embedding = false;  // keyword order, no similarity needed
  const auto retrieved = manager_->retrieve("budget", {}, false);
  ASSERT_EQ(retrieved.queryResults.size(), 2u);
  for (const auto& r : retrieved.queryResults) {
    ASSERT_TRUE(r.matchQuality.has_value());
    EXPECT_GT(*r.matchQuality, 0.0f) << r.title;
  }
}

TEST_F(RetrievalTest, FewerThanSixteenAreRerankedBySimilarityInTenths) {
  // 0.25 and 0.34 share the group 0.3 (newest first inside it); -0.05 falls into -0.1,
  // below 0.0.
  const struct {
    std::string excerpt;
    double similarity, modified;
  } kRows[] = {{"older", 0.25, 100}, {"newer", 0.34, 200}, {"top", 0.96, 50},
               {"neg", -0.05, 300},  {"zero", 0.04, 10},   {"half", 0.45, 1}};
  std::vector<SearchResult> results;
  for (const auto& r : kRows) {
    models_->similarity[r.excerpt] = r.similarity;
    results.push_back(result(r.excerpt, r.modified));
  }
  // Nine entries, pad0 to pad8, bring the six rows to 15, the largest number that is still
  // reranked. They share 0.6 and their time is their number, so pad8 is the newest and comes right
  // after "top".
  for (int i = 0; results.size() < 15; ++i) {
    const std::string e = "pad" + std::to_string(i);
    models_->similarity[e] = 0.6;
    results.push_back(result(e, i));
  }
  const auto out = manager_->rerank("q", results, {}, {});
  EXPECT_EQ(models_->rerankCalls, 1);
  auto order = excerpts(out.queryResults);
  // With the padding removed, the rest must stand by rounded similarity: 0.96 becomes 1.0 and
  // leads, 0.04 becomes 0.0 and stays ahead of -0.1.
  std::erase_if(order, [](const std::string& e) { return e.starts_with("pad"); });
  EXPECT_EQ(order, (std::vector<std::string>{"top", "half", "newer", "older", "zero", "neg"}));
  EXPECT_EQ(out.queryResults.front().excerpt, "top");
  EXPECT_EQ(out.queryResults[1].excerpt, "pad8");  // 0.6 group, newest first
}

TEST_F(RetrievalTest, SixteenAreOrderedByRoundedKeywordScoreWithoutTheModel) {
  std::vector<SearchResult> results;
  results.push_back(result("a", 1, 0.25f));
  results.push_back(result("b", 2, 0.34f));
  results.push_back(result("c", 3, std::nullopt));
  results.push_back(result("d", 4, 0.96f));
  for (int i = 0; results.size() < 16; ++i)
    results.push_back(result("z" + std::to_string(i), 0, 0.0f));
  const auto out = manager_->rerank("q", results, {}, {});
  EXPECT_EQ(models_->rerankCalls, 0);
  auto order = excerpts(out.queryResults);
  // The twelve rows at score 0 also share one time, so their order among themselves is left
  // unchecked.
  order.resize(4);
  EXPECT_EQ(order, (std::vector<std::string>{"d", "b", "a", "c"}));
  EXPECT_EQ(out.expandedContext.size(), 16u);
}

TEST_F(RetrievalTest, ResultsOfOneDeepLinkAreShownOnceButAllFeedTheAnswer) {
  const std::vector<SearchResult> results = {result("one", 3, {}, "https://x/doc"),
                                             result("two", 2, {}, "https://x/doc"),
                                             result("three", 1, {}, "https://x/other")};
  // Equal similarities leave the time to decide, giving one, two, three. The first result of a
  // link is the one shown, so "two" drops out of the list but stays in the context.
  for (const auto& r : results) models_->similarity[r.excerpt] = 0.5;
  const auto out = manager_->rerank("q", results, {}, {});
  EXPECT_EQ(excerpts(out.queryResults), (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(excerpts(out.expandedContext), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(RetrievalTest, OneOrTwoResultsStandAmidTheirNeighbouringPieces) {
  std::vector<std::string> longDoc;
  for (int i = 0; i < 12; ++i)
    longDoc.push_back("section " + std::to_string(i) + " of the handbook");
  // The match is piece 9 of 0 to 11. Five pieces before it are expected, 4 to 8, but just two
  // after it, because the document ends at 11. The matching piece itself stands twice in the
  // context, once among its neighbours.
  longDoc[9] = "the walrus zebra clause";
  const auto x = corpus_->add({"X", "Handbook", longDoc});
  const auto y =
      corpus_->add({"Y", "Other", {"other words one", "a second zebra note", "other words three"}});

  // The word "walrus" occurs in one document and "zebra" in both. In the second case Y's match is
  // piece 1 of 3, so its neighbourhood is cut short at both ends.
  const struct {
    std::string name, question;
    std::vector<std::string> context;
  } kCases[] = {
      {"one result",
       "walrus",
       {"section 4 of the handbook", "section 5 of the handbook", "section 6 of the handbook",
        "section 7 of the handbook", "section 8 of the handbook", "the walrus zebra clause",
        "the walrus zebra clause", "section 10 of the handbook", "section 11 of the handbook"}},
      {"two results",
       "zebra",
       {"section 4 of the handbook", "section 5 of the handbook", "section 6 of the handbook",
        "section 7 of the handbook", "section 8 of the handbook", "the walrus zebra clause",
        "the walrus zebra clause", "section 10 of the handbook", "section 11 of the handbook",
        "other words one", "a second zebra note", "a second zebra note", "other words three"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    models_->similarity.clear();
    models_->similarity["a second zebra note"] = 0.1;  // X's hit first
    const auto out = manager_->retrieve(c.question, {}, false);
    EXPECT_EQ(excerpts(out.expandedContext), c.context);
  }
  (void)x;
  (void)y;
}

TEST_F(RetrievalTest, AnyFilterTurnsTheSemanticSearchOff) {
  corpus_->add({"A", "Plan", {"budget plan for the spring", "more words in here"}});
  SearchFilters sender, types, emptyTypes, begin, end;
  sender.sender = "ann";
  types.types = std::vector<DocumentMetadataType>{DocumentMetadataType::file};
  // A list of types that is present but empty restricts nothing, so it must count as no filter and
  // leave the semantic search on.
  emptyTypes.types = std::vector<DocumentMetadataType>{};
  begin.begin = 1.0;
  end.end = 2'000'000'000.0;
  const struct {
    std::string name;
    SearchFilters filters;
    int semanticCalls;
  } kCases[] = {{"none", {}, 1},     {"sender", sender, 0},
                {"types", types, 0}, {"empty types", emptyTypes, 1},
                {"begin", begin, 0}, {"end", end, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    models_->semanticCalls = 0;
    // Both values of the last argument are tried, which is why the expected number of semantic
    // calls is doubled below.
    manager_->retrieve("budget", c.filters, false);
    manager_->retrieve("budget", c.filters, true);
    EXPECT_EQ(models_->semanticCalls, 2 * c.semanticCalls);
  }
}

// With no embedding available there is no similarity to sort by. The order found by the keyword
// search must then pass through retrieve unchanged, even though the documents have different
// dates.
TEST_F(RetrievalTest, WithoutAnEmbeddingModelKeywordResultsKeepTheirOrder) {
  corpus_->add({"A", "Plan", {"budget plan for the spring"}, 100});
  corpus_->add({"B", "Budget review", {"budget review of budget lines"}, 300});
  corpus_->add({"C", "Other", {"travel budget"}, 200});
  models_->embedding = false;
  const auto hits = corpus_->indexer->searchDocuments("budget", {});
  std::vector<std::string> keywordOrder;
  for (const auto& h : hits) keywordOrder.push_back(h.id);
  const auto out = manager_->retrieve("budget", {}, false);
  std::vector<std::string> shown;
  // The part of the link after the last slash is the document's id, which makes the results
  // comparable with the ids of the keyword hits.
  for (const auto& r : out.queryResults)
    shown.push_back(r.deeplink.substr(r.deeplink.rfind('/') + 1));
  EXPECT_EQ(shown, keywordOrder);
  EXPECT_EQ(models_->rerankCalls, 0);
}

}  // namespace
}  // namespace quillfern
