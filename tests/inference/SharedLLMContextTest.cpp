// Loading, reloading and releasing the shared models.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "inference/LocalModelDownloader.h"
#include "inference/ModelVerification.h"
#include "inference/SharedLLMContext.h"
#include "runtime/MainQueue.h"
#include "tests/fixtures/TempDir.h"
#include "tests/inference/ModelFixtures.h"

namespace quillfern {
namespace {
namespace shared_llm_context_test {

class SharedLLMContextTest : public ::testing::Test {
 protected:
  // Leaves out a model in two different ways: the embedder by having no path at all, the chat
  // model by a path at which no file exists. Every log line lands in `logged` as "level: message",
  // which the tests compare word for word.
  std::shared_ptr<SharedLLMContext> make(bool withEmbedder, bool withChatModel) {
    SharedLLMContext::Options options;
    options.embeddingConfig = test::tinyEmbeddingConfig();
    options.chatConfig = test::tinyChatConfig();
    options.chatConfig.n_ctx = 512;
    if (!withEmbedder) options.embeddingConfig.modelPath.reset();
    if (!withChatModel) options.chatConfig.modelPath = "/nonexistent/chat.gguf";
    options.log = [this](LogLevel level, std::string_view message) {
      logged.push_back(std::string(logLevelName(level)) + ": " + std::string(message));
    };
    options.hub = &hub;
    return SharedLLMContext::make(options);
  }
  // The context holds a raw pointer to the hub, and its log function writes to `logged` through
  // `this`. Both outlive it because each test keeps its context in a local variable, destroyed
  // before the fixture.
  QuillfernNotificationCenter hub;
  std::vector<std::string> logged;
};

TEST_F(SharedLLMContextTest, LoadsTheEmbedderAtOnceAndNotTheChatModel) {
  auto shared = make(true, true);
  ASSERT_TRUE(shared->tokenEmbeddingModel());
  EXPECT_FALSE(shared->summarizationModel());
  EXPECT_FALSE(shared->runningStatus());
  // An empty log shows that the chat model is absent because nobody asked for it, not because
  // loading it failed.
  EXPECT_TRUE(logged.empty());
}

TEST_F(SharedLLMContextTest, MissingEmbedderIsLoggedOnce) {
  auto shared = make(false, true);
  EXPECT_FALSE(shared->tokenEmbeddingModel());
  // Comparing the whole vector also proves that nothing else was logged, neither a repeat nor a
  // word about the chat model.
  EXPECT_EQ(logged, std::vector<std::string>{
                        "error: Error initializing emb model couldNotInitializeContext"});
}

TEST_F(SharedLLMContextTest, NewModelEventLoadsOnceOnTheMainQueue) {
  auto shared = make(true, true);
  // The posted text ends up as the observer's window name, checked below once the queue has run.
  hub.post("new_inference_model", std::string("assistant-window"));
  hub.post("new_inference_model", std::string("assistant-window"));
  hub.post("new_inference_model", 42);         // not a text: ignored
  EXPECT_FALSE(shared->summarizationModel());  // nothing happens on the posting thread
  EXPECT_EQ(pendingMainTasks(), 1u);           // two posts, one reaction
  drainMainQueue();
  auto loaded = shared->summarizationModel();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(shared->reloadInfModelsObserver()->windowName(), "assistant-window");

  // While loaded, a new file waits for the next release.
  hub.post("new_inference_model", std::string(""));
  drainMainQueue();
  // Comparing pointers shows that the very same context stayed in place; a reload would have
  // brought another object.
  EXPECT_EQ(shared->summarizationModel(), loaded);
}

TEST_F(SharedLLMContextTest, FailedReloadIsLogged) {
  auto shared = make(true, false);
  hub.post("new_inference_model", std::string(""));
  drainMainQueue();
  EXPECT_FALSE(shared->summarizationModel());
  EXPECT_EQ(logged, std::vector<std::string>{
                        "error: Error reloading inference model couldNotInitializeContext"});
  // The direct call fails for the same reason as the event but logs another text, "initializing"
  // instead of "reloading". The earlier line is still in `logged`, so only the last one is
  // compared.
  shared->loadInferenceModel();
  EXPECT_EQ(logged.back(), "error: Error initializing model couldNotInitializeContext");
}

TEST_F(SharedLLMContextTest, ReleaseWithoutModelOnlyClearsTheFlag) {
  auto shared = make(true, true);
  shared->setRunningStatus(true);
  shared->releaseInferenceModel();
  EXPECT_FALSE(shared->runningStatus());
  EXPECT_FALSE(shared->summarizationModel());
}

TEST_F(SharedLLMContextTest, ConcurrentLoadsBringOneCopy) {
  auto shared = make(true, true);
  // Each thread writes only its own slot, and the slots are read after all the joins, so the
  // vector needs no lock.
  std::vector<std::shared_ptr<LlamaContext>> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      shared->loadInferenceModel();
      seen[i] = shared->summarizationModel();
    });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen.front());
  // Needed beside the comparison above, which four null pointers would pass too.
  EXPECT_TRUE(seen.front());
}

TEST_F(SharedLLMContextTest, ReleaseWaitsForTheRunningGeneration) {
  auto shared = make(true, true);
  shared->loadInferenceModel();
  // This extra reference keeps the context object alive past the release, so the test can still
  // ask it whether its native objects exist.
  auto model = shared->summarizationModel();
  ASSERT_TRUE(model);

  // The flags fix the order: `holding` is set once the generation has the lock, and only then does
  // the crawler start, so the release cannot get in first.
  std::atomic<bool> holding{false}, finish{false}, released{false};
  std::thread generation([&] {
    std::lock_guard busy(shared->inferenceModelLock());
    holding = true;
    while (!finish) std::this_thread::yield();
    // The model is still whole while the answer runs.
    EXPECT_TRUE(model->initialized());
  });
  while (!holding) std::this_thread::yield();
  std::thread crawler([&] {
    shared->releaseInferenceModel();
    released = true;
  });
  // The pause gives a release that does not wait time to show itself. A slow machine cannot make
  // the test fail here: if the crawler has not even started after 100 ms, `released` is still
  // false.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(released.load());
  EXPECT_TRUE(model->initialized());
  finish = true;
  generation.join();
  crawler.join();
  EXPECT_TRUE(released.load());
  // The native objects are gone although `model` still refers to the context: release frees them
  // itself and does not leave that to the last reference.
  EXPECT_FALSE(model->initialized());
  EXPECT_FALSE(shared->summarizationModel());
}

TEST_F(SharedLLMContextTest, FreeKeepsTheFieldWithoutNativeObjects) {
  auto shared = make(true, true);
  shared->setRunningStatus(true);
  shared->loadInferenceModel();
  shared->freeInferenceModel();
  // This is where free differs from release: after a release the field is null, after a free it
  // still holds a context, but one that is no longer initialized.
  ASSERT_TRUE(shared->summarizationModel());
  EXPECT_FALSE(shared->summarizationModel()->initialized());
  EXPECT_FALSE(shared->runningStatus());
}

TEST_F(SharedLLMContextTest, OnlyTheFileWhoseDigestWasVerifiedLoads) {
  test::TempDir dir;
  const auto file = dir / "chat.gguf";
  // Works on a copy, since the cases rewrite the verification record and the file time, and the
  // shared fixture must keep both for other tests.
  std::filesystem::copy_file(test::tinyChatModelFile(), file);
  const std::string digest = *test::tinyChatConfig().verifiedDigest;
  // Each case brings the file's record into one state, then a fresh context tries to load the
  // file. `reason` is the end of the expected warning.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::optional<std::string> configured;  // absent: this build's own digest
    const char* reason;                     // null: it loads
  } const cases[] = {
      {"never checked", [&] { forgetVerifiedModel(file); }, digest,
       "its digest has not been verified yet"},
      {"no digest in this build", [&] { recordVerifiedModel(file, digest); }, std::nullopt,
       "no digest is configured for it in this build"},
      {"checked against another digest", [&] { recordVerifiedModel(file, std::string(64, 'a')); },
       digest, "it was verified against another digest"},
      {"written after the check",
       [&] {
         recordVerifiedModel(file, digest);
         // Only the time stamp moves; the bytes, and so the digest, stay the same. A changed time
         // alone is enough to have the file refused.
         std::filesystem::last_write_time(
             file, std::filesystem::last_write_time(file) + std::chrono::seconds(1));
       },
       digest, "it changed after its digest was verified"},
      {"checked", [&] { recordVerifiedModel(file, digest); }, digest, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With no digest configured, the context falls back on the one built in. If this build has
    // one, the expected "no digest" reason cannot come up, so the case is skipped.
    if (!c.configured && !LocalModelDownloader::configuredChecksum().empty()) continue;
    c.prepare();
    SharedLLMContext::Options options;
    options.embeddingConfig.modelPath.reset();
    options.chatConfig = test::tinyChatConfig();
    options.chatConfig.n_ctx = 512;
    options.chatConfig.modelPath = file.string();
    options.chatConfig.verifiedDigest = c.configured;
    options.log = [this](LogLevel level, std::string_view message) {
      logged.push_back(std::string(logLevelName(level)) + ": " + std::string(message));
    };
    options.hub = &hub;
    auto shared = SharedLLMContext::make(options);
    // Must come after make(): without an embedder path, building the context logs an error of its
    // own, which would spoil the comparison below. It also drops the lines of the previous case.
    logged.clear();
    shared->setRunningStatus(true);  // as an answer does before it asks for the model
    shared->loadInferenceModel();
    if (c.reason) {
      EXPECT_FALSE(shared->summarizationModel());
      EXPECT_FALSE(shared->runningStatus());  // the next answer looks again
      EXPECT_EQ(logged, std::vector<std::string>{"warn: Chat model " + file.string() +
                                                 " not loaded: " + c.reason});
    } else {
      EXPECT_TRUE(shared->summarizationModel());
      EXPECT_TRUE(logged.empty());
    }
  }
}

}  // namespace shared_llm_context_test
}  // namespace
}  // namespace quillfern
