// The whole road on real parts: generated files parsed by the real parsers, indexed by the
// models' handler with the fixture embedder (vectors, keyword rows) and recorded as a
// connector records them, then a question through SearchManager over that handler, answered
// by the loopback maker's service.
//
// The embedder's weights are random, so its similarities mean nothing. The corpus is laid out
// so that the keyword side decides the order: the expected document is a local file (indexed
// by keywords only, as local files are) with more matching pieces than the re-ranking limit,
// so the results are ordered by keyword score and the semantic side only adds documents.
#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <set>

#include "inference/LLModelHandler.h"
#include "parsers/DataParser.h"
#include "search/SearchManager.h"
#include "tests/fixtures/PdfFixture.h"
#include "tests/fixtures/ZipFixture.h"
#include "tests/inference/ModelFixtures.h"
#include "tests/search/QuestionFixture.h"

namespace quillfern {
namespace {

using test::CorpusDocument;
using test::ScriptedReply;

struct GeneratedFile {
  CorpusDocument doc;
  std::string extension;
  std::string bytes;
};

// Twenty-four sentences too long to share a piece, each naming the three words asked for
// among few other words, so that every piece keeps them as its keywords.
std::string lanternList() {
  std::string text;
  for (int i = 0; i < 24; ++i) {
    text += "Harbour lantern inventory, page " + std::to_string(i + 1) +
            ": the harbour keeps its lantern inventory here, and every harbour lantern in the "
            "inventory is counted. ";
  }
  return text;
}

std::vector<GeneratedFile> generatedFiles() {
  std::vector<GeneratedFile> files;
  // Newer than the expected document, so that an order by date would put them first.
  files.push_back({{"festival", "Lantern festival.docx", {}, 1'700'900'000},
                   "docx",
                   test::makeDocx(test::wordXml(
                       {"<w:r><w:t>The lantern festival parade starts at dusk.</w:t></w:r>",
                        "<w:r><w:t>Paper lanterns are sold beside the square.</w:t></w:r>"}))});
  files.push_back(
      {{"fees", "Harbour fees.pdf", {}, 1'700'800'000},
       "pdf",
       test::makePdf({{612, 792,
                       test::pdfText(72, 700, 12, "Mooring fees at the harbour rise in spring.") +
                           test::pdfText(72, 680, 12, "Visiting boats pay by the night.")}})});
  files.push_back({{"budget", "Quarterly budget.docx", {}, 1'700'700'000},
                   "docx",
                   test::makeDocx(test::wordXml(
                       {"<w:r><w:t>The quarterly budget covers salaries and rent.</w:t></w:r>"}))});
  files.push_back({{"garden", "Garden notes.txt", {}, 1'700'600'000, true},
                   "txt",
                   "Tomatoes need sun and water every morning. Basil grows beside them."});
  files.push_back(
      {{"lanterns", "Harbour lanterns.txt", {}, 1'700'000'000, true}, "txt", lanternList()});
  return files;
}

class QuestionEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::MakerService::available()) GTEST_SKIP() << "needs the session bus of test.sh";
    service_ = std::make_unique<test::MakerService>();
    service_->signIn();
    corpus_ = std::make_unique<test::Corpus>(dir_ / "quillfern.db");

    SharedLLMContext::Options options;
    options.embeddingConfig = test::tinyEmbeddingConfig();
    options.chatConfig = test::tinyChatConfig();
    options.chatConfig.n_ctx = 4096;  // room for the whole prompt of a full context
    options.chatConfig.n_predict = 8;
    options.log = [](LogLevel, std::string_view) {};
    options.hub = &hub_;
    handler_ = std::make_shared<LLModelHandler>(
        corpus_->indexer, SharedLLMContext::make(options), /*resetEmbeddings=*/false,
        std::make_shared<EmbeddingsStore>(dir_ / "quillfern_embeddings.db"), &hub_);
    ASSERT_NE(handler_->embContext(), nullptr);

    const DataParser parser = DataParser::inProcess();
    for (const auto& file : generatedFiles()) {
      auto text = parser.parse(file.bytes, file.extension);
      ASSERT_TRUE(text.has_value()) << file.doc.title;
      ASSERT_FALSE(text->empty()) << file.doc.title;
      // Local files are indexed by keywords only; the others get vectors too.
      const auto pairs = handler_->indexContent(*text, test::Corpus::indexable(file.doc),
                                                /*keywordOnly=*/file.doc.local);
      ASSERT_FALSE(pairs.empty()) << file.doc.title;
      corpus_->record(file.doc, pairs);
      if (file.doc.local) localPieces_[file.doc.id] = pairs.size();
    }

    SearchManager::Config config;
    config.summary.userManager = service_->userManager.get();
    config.summary.session = service_->session;
    config.summary.clock = service_->clock;
    config.summary.trackEvent = [](std::string_view, std::string_view) {};
    config.summary.followupLimit = std::chrono::milliseconds(800);
    config.contentKey = ContentKey::none();
    config.canWriteAnswers = [] { return true; };
    manager_ = std::make_unique<SearchManager>(corpus_->store, handler_, config);
  }

  struct Answered {
    std::vector<SearchResult> results;
    std::vector<std::string> partials;
    std::optional<SummaryResult> summary;
    std::optional<std::vector<SearchResult>> summaryResults;
  };

  Answered ask(const std::string& text) {
    Answered out;
    std::atomic<bool> done{false};
    SingleQuery q;
    q.id = Uuid::random();
    q.query = text;
    SearchCallbacks callbacks{
        [&](std::vector<SearchResult> r) { out.results = std::move(r); },
        [&](bool, const std::string& text) {
          out.partials.push_back(text);
          return true;
        },
        [&](std::optional<SummaryResult> s, std::optional<std::vector<SearchResult>> r) {
          out.summary = std::move(s);
          out.summaryResults = std::move(r);
          done = true;
        },
        {}};
    auto task = launchSearchTask(TaskPriority::userInitiated, [&](std::stop_token) {
      manager_->search(q, std::nullopt, callbacks);
    });
    test::finishQuestionTask(task);
    EXPECT_TRUE(done);
    return out;
  }

  static std::set<std::string> titles(const std::vector<SearchResult>& results) {
    std::set<std::string> out;
    for (const auto& r : results) out.insert(r.title);
    return out;
  }

  test::TempDir dir_;
  QuillfernNotificationCenter hub_;
  std::unique_ptr<test::MakerService> service_;
  std::unique_ptr<test::Corpus> corpus_;
  std::shared_ptr<LLModelHandler> handler_;
  std::map<std::string, std::size_t> localPieces_;
  std::unique_ptr<SearchManager> manager_;
};

TEST_F(QuestionEndToEndTest, TheMatchingDocumentComesFirstAndTheServiceAnswers) {
  // More matching pieces than the re-ranking limit: keyword scores order the results.
  ASSERT_GT(localPieces_["lanterns"], SearchManager::kRerankLimit);
  service_->server.script(
      "/v1/llm", ScriptedReply(200, R"({"response":"Shelf 3 at the lighthouse holds them."})"));

  const auto answered = ask("harbour lantern inventory");

  ASSERT_FALSE(answered.results.empty());
  EXPECT_EQ(answered.results.front().title, "/home/ann/Harbour lanterns.txt");
  EXPECT_EQ(answered.results.front().deeplink, "file:///home/ann/Harbour%20lanterns.txt");
  // The vector side brought in the embedded documents, the keyword side the local one; the
  // garden notes have neither a matching word nor a vector.
  EXPECT_EQ(titles(answered.results),
            (std::set<std::string>{"/home/ann/Harbour lanterns.txt", "Lantern festival.docx",
                                   "Harbour fees.pdf", "Quarterly budget.docx"}));
  ASSERT_TRUE(answered.summary.has_value());
  EXPECT_EQ(answered.summary->text, "Shelf 3 at the lighthouse holds them.");

  const auto sent = service_->server.requestsTo("/v1/llm");
  ASSERT_EQ(sent.size(), 1u);
  const auto body = Json::parse(sent[0].body);
  EXPECT_EQ(body["query"], "harbour lantern inventory");
  EXPECT_EQ(body["sources"].at(0), answered.results.front().deeplink);
  EXPECT_NE(body["context"].get<std::string>().find("the harbour keeps its lantern inventory here"),
            std::string::npos);
}

TEST_F(QuestionEndToEndTest, FewResultsAreReRankedByTheEmbedderWithoutLosingAny) {
  // Below the limit the real embedder scores every result: the order is its own, but no
  // result may go missing and each document comes once.
  service_->server.script("/v1/llm", ScriptedReply(200, R"({"response":"At dusk."})"));

  const auto answered = ask("festival parade");

  ASSERT_LT(answered.results.size(), SearchManager::kRerankLimit);
  const auto found = titles(answered.results);
  EXPECT_EQ(found.size(), answered.results.size());
  EXPECT_TRUE(found.contains("Lantern festival.docx"));
  EXPECT_TRUE(found.contains("Harbour fees.pdf"));
  EXPECT_TRUE(found.contains("Quarterly budget.docx"));
  EXPECT_FALSE(found.contains("Garden notes.txt"));
  ASSERT_TRUE(answered.summary.has_value());
  EXPECT_EQ(answered.summary->text, "At dusk.");
}

TEST_F(QuestionEndToEndTest, AFailingServiceIsReplacedByTheLocalChatModel) {
  service_->server.script("/v1/llm", ScriptedReply(500, "<html>down</html>"));

  const auto answered = ask("harbour lantern inventory");

  ASSERT_FALSE(answered.results.empty());
  ASSERT_FALSE(answered.partials.empty());
  EXPECT_EQ(answered.partials.front(), SummaryManager::kFallbackNotice);
  // The fixture chat model's words mean nothing (its random weights mostly pick tokens that
  // print as nothing), but the answer is exactly what it streamed; without text the results
  // come back instead.
  EXPECT_GT(answered.partials.size(), 1u);
  std::string streamed;
  for (std::size_t i = 1; i < answered.partials.size(); ++i) streamed += answered.partials[i];
  if (streamed.empty()) {
    EXPECT_FALSE(answered.summary.has_value());
    ASSERT_TRUE(answered.summaryResults.has_value());
    EXPECT_EQ(answered.summaryResults->size(), answered.results.size());
  } else {
    ASSERT_TRUE(answered.summary.has_value());
    EXPECT_EQ(answered.summary->text, streamed);
  }
}

TEST_F(QuestionEndToEndTest, WithoutAnEmbedderKeywordResultsStay) {
  // The shipped build usually has no embedding model: with nothing to score by, a handler
  // without one still answers from the keyword index instead of dropping every result.
  SharedLLMContext::Options options;
  options.embeddingConfig.modelPath.reset();
  options.chatConfig.modelPath.reset();
  options.log = [](LogLevel, std::string_view) {};
  options.hub = &hub_;
  auto keywordsOnly = std::make_shared<LLModelHandler>(
      corpus_->indexer, SharedLLMContext::make(options), /*resetEmbeddings=*/false,
      std::make_shared<EmbeddingsStore>(dir_ / "quillfern_embeddings.db"), &hub_);
  SearchManager::Config config;
  config.summary.userManager = service_->userManager.get();
  config.summary.session = service_->session;
  config.contentKey = ContentKey::none();
  SearchManager manager(corpus_->store, keywordsOnly, config);

  const auto results = manager.retrieve("lantern festival", {}, /*suggestion=*/false).queryResults;

  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].title, "Lantern festival.docx");
}

}  // namespace
}  // namespace quillfern
