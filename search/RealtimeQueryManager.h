// Files attached to a conversation: they are parsed and indexed into stores of that
// conversation alone, "<ID>.db" (the whole main schema) and "<ID>_embeddings.db" in the cache
// folder, and the conversation's questions are answered from those stores only, with a search
// manager of their own. The main database lists every such conversation, so that a purge can
// delete the stores of conversations that have left the history.
//
// Threads: indexing, loading and resetting run on a serial queue of this manager's own, so
// that while a question holds the attachments they wait there rather than on the shared pool;
// a question runs on a search task of its own. One lock (`parseLock`) serialises the four, and
// each takes and releases it on its own thread: a question's task holds it until the answer
// has been handed over, however the answer's callbacks travel. No call blocks its caller, so
// the main thread never waits for an indexing run.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Conversation.h"
#include "core/SingleQuery.h"
#include "inference/EmbeddingsStore.h"
#include "inference/LLModelHandler.h"
#include "inference/SharedLLMContext.h"
#include "parsers/DataParser.h"
#include "runtime/ContentKey.h"
#include "runtime/QuillfernNotificationCenter.h"
#include "runtime/TaskQueue.h"
#include "runtime/Uuid.h"
#include "search/QuestionModels.h"
#include "search/SearchManager.h"
#include "storage/KeywordIndexer.h"
#include "storage/SqlStore.h"

namespace quillfern {

class RealtimeQueryManager {
 public:
  using ProgressCallback = std::function<void(const std::string& fileURL)>;
  // (processed file URLs, failed file URLs)
  using CompletionCallback =
      std::function<void(std::vector<std::string> processed, std::vector<std::string> failed)>;
  using QuestionModelsFactory =
      std::function<std::shared_ptr<QuestionModels>(std::shared_ptr<LLModelHandler>)>;

  static constexpr std::string_view kCanCrawlImagesKey = "canCrawlImages";
  // In megabytes, as for every crawl (core/CrawlSizeLimit.h).
  static constexpr std::string_view kMaxFileSizeKey = "maxFileSize";

  struct Config {
    std::shared_ptr<SqlStore> sqlStore;                    // the main database
    std::shared_ptr<SharedLLMContext> sharedModelContext;  // the loaded models and their locks
    // The question pipeline's face of a conversation's handler; null: LLModelQuestionModels.
    QuestionModelsFactory questionModels;
    std::optional<ContentKey> encryptKey;              // absent: read once from the keychain
    std::optional<std::filesystem::path> cacheFolder;  // absent: the user's cache folder
    std::optional<DataParser> parser;                  // absent: one through the parser process
    std::optional<UserData> settings;                  // absent: the standard settings
    SearchManager::Config searchConfig;                // for the conversation's search manager
    QuillfernNotificationCenter* hub = nullptr;        // null: the shared hub
  };

  explicit RealtimeQueryManager(Config config);
  // Waits for the indexing, loading and questions still running.
  ~RealtimeQueryManager();
  RealtimeQueryManager(const RealtimeQueryManager&) = delete;
  RealtimeQueryManager& operator=(const RealtimeQueryManager&) = delete;

  // The hand-over of files from the application: main thread only.
  void submitFiles(std::vector<std::string> fileURLs);
  std::vector<std::string> popSubmittedFiles();
  // Flips with every submitted batch.
  bool realTimeRequestState() const { return realTimeRequestState_; }
  // Called on the main thread after every flip, for as long as the manager lives.
  void watchRequestState(std::function<void()> watcher);

  // Indexes the files into the conversation's stores (opening them first) on a pool thread;
  // `progress` gets each file's URL before it is read, `completion` both lists once.
  void processFiles(const Uuid& conversation, std::vector<std::string> fileURLs,
                    ProgressCallback progress, CompletionCallback completion);
  // Opens the conversation's stores again; true when its vector store holds anything.
  void loadConversationIndex(const Uuid& conversation, std::function<void(bool)> completion);
  // Answers from the open conversation's stores; with none open, `onResults` gets an empty
  // list at once and nothing else is called.
  void query(const SingleQuery& query, const std::optional<Conversation>& conversation,
             SearchCallbacks callbacks);
  // Closes the open conversation's stores (its vector store stays until the next open).
  void reset();
  // Deletes the stores of the given conversations, or with none given of every listed
  // conversation no longer in the history, with the journal files SQLite keeps beside them.
  // Never those of the conversation that is open, and only for identifiers that are UUIDs.
  // Runs on the caller's thread.
  void purgeConversationStorage(const std::optional<std::vector<std::string>>& identifiers);
  // Blocks until the indexing, loading and resetting asked for so far have run.
  void waitIdle();

  // The conversation whose stores are open, if any.
  std::optional<Uuid> openConversation() const;
  // Where a conversation's stores live; absent without a cache folder.
  std::optional<std::filesystem::path> databasePath(const Uuid& conversation) const;
  std::optional<std::filesystem::path> embeddingsPath(const Uuid& conversation) const;

 private:
  struct Stores {
    Uuid conversation;
    std::shared_ptr<SqlStore> sqlStore;
    std::shared_ptr<KeywordIndexer> keywordIndexer;
    std::shared_ptr<LLModelHandler> handler;
  };

  // Under parseLock_.
  void openStores(const Uuid& conversation);
  void indexAttachedFiles(const Uuid& conversation, const std::vector<std::string>& fileURLs,
                          const ProgressCallback& progress, bool includeImages,
                          const CompletionCallback& completion);
  bool indexFile(const Stores& stores, const std::string& fileURL, bool includeImages,
                 std::uint64_t maxBytes);
  void runTask(std::function<void()> work);

  Config config_;
  ContentKey encryptKey_;
  DataParser parser_;
  std::shared_ptr<SqlStore> sqlStore_;

  std::mutex parseLock_;  // indexing, loading, resetting and answering, one at a time
  // Guards the fields below for short reads; parseLock_ is held for every change.
  mutable std::mutex storesMutex_;
  std::optional<Stores> stores_;
  std::shared_ptr<EmbeddingsStore> realtimeEmbeddingsStore_;
  std::optional<Uuid> openConversation_;  // kept across reset: its files are still in use
  std::shared_ptr<SearchManager> searchManager_;

  std::vector<std::vector<std::string>> submittedFileURLs_;  // main thread only
  bool realTimeRequestState_ = false;
  std::vector<std::function<void()>> requestStateWatchers_;  // main thread only

  // Questions still running; the destructor waits for them.
  std::mutex runningMutex_;
  std::condition_variable runningChanged_;
  int running_ = 0;

  // Indexing, loading and resetting. Last, so that it is gone before anything its tasks use.
  TaskQueue queue_{"attachments"};
};

}  // namespace quillfern
