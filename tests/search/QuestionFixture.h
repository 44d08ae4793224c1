// A small indexed corpus for the question pipeline: crawl-state rows, Indexing rows and keyword
// rows written through the real store and keyword indexer, and models whose scores the test
// decides, so that orderings and boundaries can be asserted exactly.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/LocalAccount.h"
#include "platform/LibsecretStore.h"
#include "runtime/CurlSession.h"
#include "runtime/MainQueue.h"
#include "runtime/SealedText.h"
#include "runtime/UserManager.h"
#include "search/QuestionModels.h"
#include "search/SearchTask.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern::test {

inline constexpr std::string_view kDriveAccount = "5A1E0C3B-2D4F-4A6B-8C9D-0E1F2A3B4C5D";

// Models with scores set by the test. Similarities: a score per excerpt when one is set,
// else the share of the question's words that the excerpt holds.
class ScriptedModels : public QuestionModels {
 public:
  explicit ScriptedModels(std::shared_ptr<KeywordIndexer> indexer) : indexer_(std::move(indexer)) {}

  bool canEmbed() const override { return embedding; }
  std::vector<NearestPiece> semanticSearch(std::string_view) override {
    ++semanticCalls;
    return embedding ? nearest : std::vector<NearestPiece>{};
  }
  std::vector<double> rerank(std::string_view question,
                             const std::vector<std::string>& candidates) override {
    ++rerankCalls;
    if (!embedding) return {};
    std::vector<double> scores;
    for (const auto& c : candidates) {
      auto it = similarity.find(c);
      scores.push_back(it != similarity.end() ? it->second : wordShare(question, c));
    }
    return scores;
  }
  std::expected<std::optional<std::string>, MissingChatModel> generateLocally(
      std::string_view prompt, const AnswerPieceCallback& onPiece) override {
    {
      std::lock_guard lock(mutex);
      prompts.emplace_back(prompt);
    }
    if (missingChatModel)
      return std::unexpected(MissingChatModel{"Llama-3.2-3B-Instruct.Q4_K_S.gguf"});
    if (chatBusy) return std::optional<std::string>{};
    std::string text;
    for (std::size_t i = 0; i < answerPieces.size(); ++i) {
      text += answerPieces[i];
      if (!onPiece(i + 1 < answerPieces.size(), answerPieces[i])) break;
    }
    return std::optional<std::string>(text);
  }
  std::vector<std::string> splitIntoPieces(std::string_view text,
                                           std::size_t maxLength) const override {
    // Sentences at ". ", gathered as indexing gathers them.
    std::vector<std::string> pieces;
    std::string current;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find(". ", at);
      end = end == std::string_view::npos ? text.size() : end + 2;
      std::string sentence(text.substr(at, end - at));
      at = end;
      if (current.size() + 1 + sentence.size() <= maxLength) {
        current += " " + sentence;
      } else {
        if (!current.empty()) pieces.push_back(current);
        current = sentence.size() < maxLength ? sentence : sentence.substr(0, maxLength);
      }
    }
    if (!current.empty()) pieces.push_back(current);
    return pieces;
  }
  std::shared_ptr<KeywordIndexer> keywordIndexer() const override { return indexer_; }

  static double wordShare(std::string_view question, std::string_view text) {
    std::size_t words = 0, found = 0, at = 0;
    const std::string lower(text);
    while (at < question.size()) {
      auto end = question.find(' ', at);
      if (end == std::string_view::npos) end = question.size();
      auto word = question.substr(at, end - at);
      at = end + 1;
      if (word.empty()) continue;
      ++words;
      if (lower.find(word) != std::string::npos) ++found;
    }
    return words == 0 ? 0 : static_cast<double>(found) / static_cast<double>(words);
  }

  bool embedding = true;
  std::vector<NearestPiece> nearest;
  std::map<std::string, double> similarity;
  std::vector<std::string> answerPieces{"Local ", "answer."};
  bool missingChatModel = false;
  bool chatBusy = false;
  std::atomic<int> semanticCalls{0};
  std::atomic<int> rerankCalls{0};
  std::mutex mutex;
  std::vector<std::string> prompts;

 private:
  std::shared_ptr<KeywordIndexer> indexer_;
};

// Drains the main queue until the question task ends. A task still running after the
// generous limit fails the test, and the wait goes on (ctest's time-out ends it): returning
// would leave the task writing into the caller's frame.
inline void finishQuestionTask(const SearchTask& task) {
  EXPECT_TRUE(drainMainQueueUntil([&] { return task.isFinished(); }, std::chrono::seconds(120)));
  while (!task.isFinished()) drainMainQueueUntil([&] { return task.isFinished(); });
}

// One document of the corpus: a Drive file, or a local file when `local` is set.
struct CorpusDocument {
  std::string id;
  std::string title;
  std::vector<std::string> pieces;
  double modified = 1'700'000'000;
  bool local = false;
};

class Corpus {
 public:
  explicit Corpus(const std::filesystem::path& file) {
    auto opened = SqlStore::open(file);
    if (!opened) throw std::runtime_error("could not open the test store");
    store = *opened;
    indexer = std::make_shared<KeywordIndexer>(store, ContentKey::none());
  }

  // Writes the document's crawl row, one sealed Indexing row per piece under the next
  // identifiers, and its keyword rows. Returns the pieces' identifiers.
  std::vector<std::uint64_t> add(const CorpusDocument& doc) {
    std::vector<IndexablePiece> pairs;
    std::vector<std::uint64_t> ids;
    std::string joined;
    for (const auto& piece : doc.pieces) {
      const auto id = nextId++;
      ids.push_back(id);
      pairs.emplace_back(id, piece);
      if (!joined.empty()) joined += ' ';
      joined += piece;
    }
    record(doc, pairs);
    indexer->indexDocument(joined, indexable(doc), pairs);
    return ids;
  }

  // What a connector writes once the models' handler has indexed the document: its crawl row
  // and one sealed Indexing row per (identifier, piece) pair.
  void record(const CorpusDocument& doc, const std::vector<IndexablePiece>& pairs) {
    const std::string account =
        doc.local ? std::string(kLocalAccountId) : std::string(kDriveAccount);
    const std::int32_t table = doc.local ? 1 : 2;
    if (doc.local) {
      EXPECT_TRUE(store->upsertLocalFile(
          {doc.id, "/home/ann/" + doc.title, 0, "txt", 2, doc.modified, false}));
    } else {
      EXPECT_TRUE(store->upsertGoogleFile({doc.id, account, doc.title, 1, "doc",
                                           "https://docs.example/d/" + doc.id, 2, doc.modified, "",
                                           false}));
    }
    for (const auto& [id, piece] : pairs) {
      EXPECT_TRUE(store->upsertIndexingEntry(
          IndexingEntry{id, account, table, doc.local ? 0 : 1, doc.id, doc.modified,
                        sealText(piece, ContentKey::none()).value()}));
    }
  }

  static IndexableDocument indexable(const CorpusDocument& doc) {
    IndexableDocument indexable;
    indexable.id = doc.id;
    indexable.account = doc.local ? std::string(kLocalKeywordAccount) : std::string(kDriveAccount);
    indexable.source = doc.local ? 0 : 1;
    indexable.table_id = doc.local ? 1 : 2;
    indexable.title = doc.title;
    indexable.timestamp = doc.modified;
    indexable.metadata.type = DocumentMetadataType::file;
    return indexable;
  }

  std::shared_ptr<SqlStore> store;
  std::shared_ptr<KeywordIndexer> indexer;
  std::uint64_t nextId = 1;
};

// The maker's service on 127.0.0.1 and a session with it, signed in through a real PIN
// verification; the session key lives in the real keyring under a service of its own.
class MakerService {
 public:
  MakerService() {
    std::random_device rd;
    service_ = "QuillfernTest-Question-" + std::to_string(rd());
    settings.setString(UserManager::kApiBaseAddressKey, server.baseURL() + "/");
    settings.setString(UserManager::kSigningConstantKey, std::string(64, 'c'));
    keychain = std::make_unique<Keychain>(
        std::make_shared<platform::LibsecretStore>("org.quillfern.Secret"), settings, service_);
    UserManager::Config config;
    config.session = session;
    config.settings = settings;
    config.keychain = keychain.get();
    config.installIdentifier = [] { return std::string("TEST-INSTALL"); };
    config.clock = clock;
    userManager = std::make_unique<UserManager>(std::move(config));
  }
  ~MakerService() {
    server.interruptDelays();
    keychain->deleteKeychainItems();
    drainMainQueue();
  }

  static bool available() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

  void signIn() {
    server.script("/v1/userVerify",
                  ScriptedReply(200, R"({"status":true,"sessionKey":"SESSION-7"})"));
    std::atomic<bool> done{false};
    userManager->verifyPin(
        "ada@example.com", "12345", [&](bool) { done = true; }, [&](std::string) { done = true; });
    ASSERT_TRUE(drainMainQueueUntil([&] { return done.load(); }));
    ASSERT_TRUE(userManager->isLoggedIn());
  }

  RecordingHttpServer server;
  TempDir dir;
  UserData settings{dir / "settings.json"};
  std::unique_ptr<Keychain> keychain;
  std::shared_ptr<CurlSession> session = std::make_shared<CurlSession>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'700'000'000.0);
  std::unique_ptr<UserManager> userManager;

 private:
  std::string service_;
};

}  // namespace quillfern::test
