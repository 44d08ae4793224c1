#include "inference/SharedLLMContext.h"

#include <filesystem>
#include <string>

#include "inference/LocalModelDownloader.h"
#include "inference/ModelVerification.h"
#include "runtime/Analytics.h"
#include "runtime/MainQueue.h"

namespace quillfern {

std::shared_ptr<SharedLLMContext> SharedLLMContext::make(Options options) {
  std::shared_ptr<SharedLLMContext> self(new SharedLLMContext(std::move(options)));
  self->armReloadObservation();
  return self;
}

SharedLLMContext::SharedLLMContext(Options options)
    : options_(std::move(options)),
      reloadInfModelsObserver_(std::make_shared<ReloadInferenceModelObserver>()) {
  if (!options_.log) options_.log = [](LogLevel l, std::string_view m) { logMessage(l, m); };
  auto* hub = options_.hub ? options_.hub : &QuillfernNotificationCenter::shared();
  hub->addObserver(reloadInfModelsObserver_, ReloadInferenceModelObserver::kEventName);

  auto model = LlamaContext::create(options_.embeddingConfig);
  if (model) {
    tokenEmbeddingModel_ = std::move(*model);
  } else {
    options_.log(LogLevel::error,
                 "Error initializing emb model " + std::string(modelErrorName(model.error())));
  }
}

void SharedLLMContext::armReloadObservation() {
  // The hub keeps the receiver for the life of the process, so its callback holds this object
  // only weakly. Posts that arrive before the reaction ran are folded into it.
  std::weak_ptr<SharedLLMContext> weak = weak_from_this();
  reloadInfModelsObserver_->onChange([weak] {
    auto self = weak.lock();
    if (!self || !self->reloadArmed_.exchange(false)) return;
    postToMain([weak] {
      auto self = weak.lock();
      if (!self) return;
      // A model already loaded stays: a new file takes effect after the next release.
      self->loadChatModel("Error reloading inference model ");
      self->reloadArmed_.store(true);
    });
  });
}

std::shared_ptr<LlamaContext> SharedLLMContext::summarizationModel() const {
  std::lock_guard guard(modelMutex_);
  return summarizationModel_;
}

void SharedLLMContext::loadChatModel(std::string_view failurePrefix) {
  std::lock_guard load(loadMutex_);
  if (summarizationModel()) return;
  // A present file loads only as the downloader proved it; a missing one is reported below.
  if (const auto& path = options_.chatConfig.modelPath) {
    std::error_code ec;
    if (std::filesystem::exists(*path, ec)) {
      const std::string digest = options_.chatConfig.verifiedDigest.value_or(
          std::string(LocalModelDownloader::configuredChecksum()));
      if (auto why = unverifiedModelReason(*path, digest)) {
        options_.log(LogLevel::warn, "Chat model " + *path + " not loaded: " + *why);
        // Not an attempt: the next answer looks again, once the downloader has checked it.
        runningStatus_.store(false);
        return;
      }
    }
  }
  auto model = LlamaContext::create(options_.chatConfig);
  if (!model) {
    options_.log(LogLevel::error,
                 std::string(failurePrefix) + std::string(modelErrorName(model.error())));
    return;
  }
  std::lock_guard guard(modelMutex_);
  summarizationModel_ = std::move(*model);
}

void SharedLLMContext::loadInferenceModel() { loadChatModel("Error initializing model "); }

void SharedLLMContext::freeChatModelHoldingInferenceLock() {
  runningStatus_.store(false);
  if (auto model = summarizationModel(); model && model->initialized()) model->free();
}

void SharedLLMContext::freeInferenceModel() {
  std::lock_guard busy(inferenceModelLock_);
  freeChatModelHoldingInferenceLock();
}

void SharedLLMContext::releaseInferenceModel() {
  std::lock_guard busy(inferenceModelLock_);
  freeChatModelHoldingInferenceLock();
  std::lock_guard guard(modelMutex_);
  summarizationModel_.reset();
}

}  // namespace quillfern
