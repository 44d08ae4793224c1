// The one holder of the loaded local models and of the locks that serialize their use.
//
// The embedding model is loaded at construction and kept for the life of the object. The chat
// model is loaded on demand (the first local answer) or when "new_inference_model" announces a
// new file, and released by the crawler after a long idle time.
//
// Locks, for every user:
//   embeddingModelLock  every use of the embedding model. Indexing and re-ranking wait for it;
//                       a question's embedding only tries it.
//   inferenceModelLock  one local generation at a time; answers only try it. Releasing the chat
//                       model waits for it, so a running generation never loses its model.
//   finetuneModelLock   kept for symmetry, never taken.
// No code path holds two of them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "inference/LlamaContext.h"
#include "inference/ReloadInferenceModelObserver.h"
#include "runtime/LLMConfig.h"
#include "runtime/LogLevel.h"
#include "runtime/QuillfernNotificationCenter.h"

namespace quillfern {

class SharedLLMContext : public std::enable_shared_from_this<SharedLLMContext> {
 public:
  using RemoteLog = std::function<void(LogLevel, std::string_view)>;

  struct Options {
    LLMConfig embeddingConfig = LLMConfig::embeddingModel();
    LLMConfig chatConfig = LLMConfig::chatModel();
    RemoteLog log;                               // empty: the analytics remote log
    QuillfernNotificationCenter* hub = nullptr;  // null: the shared hub
  };

  // Registers the reload receiver and loads the embedding model; never fails (a model that
  // does not load stays absent and is reported to the remote log).
  static std::shared_ptr<SharedLLMContext> make(Options options);
  static std::shared_ptr<SharedLLMContext> make() { return make(Options{}); }

  SharedLLMContext(const SharedLLMContext&) = delete;
  SharedLLMContext& operator=(const SharedLLMContext&) = delete;
  virtual ~SharedLLMContext() = default;

  // Loads the chat model when it is absent; at most one load runs at a time, so two callers
  // never bring in two copies. Never throws; a failure is logged and leaves it absent.
  virtual void loadInferenceModel();
  // Waits until no generation holds the chat model, frees it and clears the field.
  virtual void releaseInferenceModel();
  // Waits likewise and frees the native objects, leaving the field set (not initialized).
  virtual void freeInferenceModel();

  std::shared_ptr<LlamaContext> tokenEmbeddingModel() const { return tokenEmbeddingModel_; }
  std::shared_ptr<LlamaContext> summarizationModel() const;
  std::shared_ptr<LlamaContext> selfCheckModel() const { return nullptr; }  // never loaded

  std::mutex& embeddingModelLock() { return embeddingModelLock_; }
  std::mutex& inferenceModelLock() { return inferenceModelLock_; }
  std::mutex& finetuneModelLock() { return finetuneModelLock_; }

  // A load of the chat model was attempted since it was last freed.
  bool runningStatus() const { return runningStatus_.load(); }
  void setRunningStatus(bool value) { runningStatus_.store(value); }

  const std::shared_ptr<ReloadInferenceModelObserver>& reloadInfModelsObserver() const {
    return reloadInfModelsObserver_;
  }

 protected:
  explicit SharedLLMContext(Options options);

 private:
  void loadChatModel(std::string_view failurePrefix);
  void freeChatModelHoldingInferenceLock();
  void armReloadObservation();

  Options options_;
  std::shared_ptr<ReloadInferenceModelObserver> reloadInfModelsObserver_;
  std::shared_ptr<LlamaContext> tokenEmbeddingModel_;  // fixed after construction

  mutable std::mutex modelMutex_;  // guards summarizationModel_ (held briefly)
  std::shared_ptr<LlamaContext> summarizationModel_;
  std::mutex loadMutex_;  // one chat-model load at a time

  std::mutex embeddingModelLock_;
  std::mutex inferenceModelLock_;
  std::mutex finetuneModelLock_;
  std::atomic<bool> runningStatus_{false};
  std::atomic<bool> reloadArmed_{true};  // the reaction re-arms after it ran
};

}  // namespace quillfern
