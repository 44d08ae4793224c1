/*
 * Drives the model downloader against a local HTTP server, a temporary folder and a manual clock,
 * so that transfers, digest checks and retry waits run without real delays. The downloader works
 * in its own loop and publishes through the main queue; tests therefore drain that queue until a
 * wanted state shows, and only then check files, requests and status lines. Waits end only when a
 * test advances the clock, which it does once the loop is seen waiting on it. The last test checks
 * the status text by itself, without a downloader.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/EventPayloads.h"
#include "inference/LocalModelDownloader.h"
#include "inference/ModelVerification.h"
#include "platform/Sha256.h"
#include "runtime/DownloadManager.h"
#include "runtime/LLMConfig.h"
#include "runtime/MainQueue.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {
namespace local_model_downloader_test {

using Status = DownloadManagerStatus;

// Fills 3 MiB with a repeatable pattern: for 'a' (97) the first bytes are 97, 228 and (262 + 97) %
// 251 = 108. Another seed shifts each byte, so 'a' and 'b' give files of equal length that only
// the digest tells apart.
std::string modelBytes(char seed) {
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed)) % 251);
  }
  return bytes;
}

class LocalModelDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    served_ = modelBytes('a');
    server_.on("/models/" + std::string(kChatModelFileName),
               [this](const httplib::Request&, httplib::Response& res) {
                 // A test replaces served_ while the server is running, so both sides take this
                 // mutex.
                 std::lock_guard lock(mutex_);
                 res.set_content(served_, "application/octet-stream");
               });
    newModels_ = makeEventReceiver<events::NewInferenceModel>();
    // Registered before a test can call start(), so no announcement is missed.
    hub_.addObserver(newModels_, std::string(events::NewInferenceModel::name));
  }
  void TearDown() override {
    // The loop is stopped first; draining then runs the tasks it had already posted while the hub
    // and the recorded lines still exist.
    downloader_.reset();
    drainMainQueue();
  }

  // Creates the downloader under test. The new object is built before the assignment destroys the
  // old one, so a test that starts again resets downloader_ first to keep two loops from sharing
  // the folder.
  void start(std::string checksum, bool canRun = true) {
    LocalModelDownloader::Config config;
    config.downloadBase = server_.baseURL() + "/models/";
    config.folder = dir_.path().string();
    config.checksum = std::move(checksum);
    config.canRun = [canRun] { return canRun; };
    config.isOnline = [this] { return online_.load(); };
    config.hub = &hub_;
    config.clock = clock_;
    config.session = session_;
    downloader_ = std::make_unique<LocalModelDownloader>(std::move(config));
    downloader_->onStatusChange([this] {
      const auto line = downloader_->statusText();
      // Equal lines in a row are stored once, so tests can count on the last entries however often
      // progress is reported.
      if (lines_.empty() || lines_.back() != line) lines_.push_back(line);
    });
  }

  // Takes the first entry because the list is expected to hold a single model, the one shown as
  // "[1/1]".
  Status modelStatus() const { return downloader_->modelList().front().status; }
  std::size_t transfers() const {
    return server_.requestsTo("/models/" + std::string(kChatModelFileName)).size();
  }
  // The n-th download has reported its end and its status has been published.
  bool passEnded(int downloads) {
    return drainMainQueueUntil(
        [&] { return downloader_->finishedDownloads() == downloads && pendingMainTasks() == 0; });
  }
  // ... and the loop has cleaned up and waits for "missing_model", which it sees only then.
  bool idleAfter(int downloads) {
    return drainMainQueueUntil([&] {
      return downloader_->finishedDownloads() == downloads && downloader_->waitsForMissingModel() &&
             pendingMainTasks() == 0;
    });
  }
  std::filesystem::path modelFile() const { return dir_ / std::string(kChatModelFileName); }

  test::TempDir dir_;
  test::RecordingHttpServer server_;
  std::mutex mutex_;
  std::string served_;
  QuillfernNotificationCenter hub_;
  std::shared_ptr<EventReceiver<events::NewInferenceModel>> newModels_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<CurlSession> session_ = std::make_shared<CurlSession>();
  std::atomic<bool> online_{true};
  std::vector<std::string> lines_;
  std::unique_ptr<LocalModelDownloader> downloader_;
};

TEST_F(LocalModelDownloaderTest, FreshDownloadShowsProgressAnnouncesOnceAndClearsStaleFiles) {
  test::writeFile(dir_ / "older-model.gguf", "stale");
  test::writeFile(dir_ / "older-model.gguf.verified", "stale");
  test::writeFile(dir_ / "notes.txt", "kept");
  // Clean-up stays inside our folder: a link goes, never what it points to, and sub-folders
  // are not entered.
  test::TempDir elsewhere;
  test::writeFile(elsewhere / "someone-elses.gguf", "theirs");
  std::filesystem::create_symlink(elsewhere / "someone-elses.gguf", dir_ / "linked.gguf");
  std::filesystem::create_directories(dir_ / "sub");
  test::writeFile(dir_ / "sub" / "inner.gguf", "inner");
  const std::string digest = platform::sha256Hex(served_);
  start(digest);
  ASSERT_TRUE(drainMainQueueUntil([&] { return newModels_->changeCount() == 1; }));
  // The announcement comes before the clean-up, so the checks on stale files must also wait for
  // the loop to become idle.
  ASSERT_TRUE(idleAfter(1));
  // The file is announced as checked: the answer writer may load it.
  EXPECT_EQ(unverifiedModelReason(modelFile(), digest), std::nullopt);

  EXPECT_EQ(modelStatus(), Status::DownloadComplete);
  EXPECT_EQ(transfers(), 1u);
  // At least a progress line, the set-up line and the closing empty one. The number of progress
  // lines varies, so the others are addressed from the end.
  ASSERT_GE(lines_.size(), 3u);
  EXPECT_TRUE(lines_.front().starts_with("[1/1] Downloading on-device AI Summary model (3 MB): "))
      << lines_.front();
  EXPECT_EQ(lines_[lines_.size() - 2], "Setting up AI Summary model");
  EXPECT_EQ(lines_.back(), "");
  EXPECT_EQ(downloader_->statusText(), "");
  EXPECT_TRUE(std::filesystem::exists(modelFile()));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "older-model.gguf"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "older-model.gguf.verified"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "notes.txt"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "linked.gguf"));
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "someone-elses.gguf"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "sub" / "inner.gguf"));

  // "missing_model" checks the file again: intact, nothing is fetched or announced, and a
  // file that had lost its record gets it back.
  forgetVerifiedModel(modelFile());
  postEvent<events::MissingModel>(hub_, std::string(kChatModelFileName));
  // Counts two finished passes although only one transfer took place: a pass that finds the file
  // intact counts too.
  ASSERT_TRUE(idleAfter(2));
  EXPECT_EQ(modelStatus(), Status::NoDownloadNeeded);
  EXPECT_EQ(transfers(), 1u);
  EXPECT_EQ(newModels_->changeCount(), 1);
  EXPECT_EQ(unverifiedModelReason(modelFile(), digest), std::nullopt);

  // Damaged: no longer the file that was checked, then fetched again and announced again.
  test::writeFile(modelFile(), "damaged");
  // The record of the earlier check is still there, so the reason is a changed file and not a
  // missing record.
  EXPECT_EQ(unverifiedModelReason(modelFile(), digest), "it changed after its digest was verified");
  postEvent<events::MissingModel>(hub_, std::string(kChatModelFileName));
  ASSERT_TRUE(drainMainQueueUntil([&] { return newModels_->changeCount() == 2; }));
  ASSERT_TRUE(idleAfter(3));
  EXPECT_EQ(transfers(), 2u);
  EXPECT_TRUE(DownloadManager::verifyChecksum(modelFile(), platform::sha256Hex(served_)));
  EXPECT_EQ(unverifiedModelReason(modelFile(), digest), std::nullopt);
}

// The wrong bytes have the right length, so only the digest can expose them. Nothing of the
// refused file may remain, neither the model nor its marker, or a later start could take it for a
// checked one.
TEST_F(LocalModelDownloaderTest, WrongDigestIsRefusedAndRetriedAfterGrowingWaits) {
  const std::string wanted = modelBytes('b');
  start(platform::sha256Hex(wanted));  // the server sends other bytes
  ASSERT_TRUE(passEnded(1));
  EXPECT_EQ(modelStatus(), Status::VerificationFailed);
  EXPECT_FALSE(std::filesystem::exists(modelFile()));
  EXPECT_FALSE(std::filesystem::exists(verifiedMarkerPath(modelFile())));
  EXPECT_EQ(newModels_->changeCount(), 0);
  EXPECT_EQ(downloader_->statusText(), "");  // failed, nothing pending

  // No new transfer until the wait is over: 60 s, then 120 s.
  ASSERT_TRUE(drainMainQueueUntil([&] { return clock_->waiters() == 1; }));
  clock_->advance(59);
  drainMainQueue();
  EXPECT_EQ(transfers(), 1u);
  clock_->advance(1);
  ASSERT_TRUE(passEnded(2));
  EXPECT_EQ(transfers(), 2u);
  ASSERT_TRUE(drainMainQueueUntil([&] { return clock_->waiters() == 1; }));
  // Two failures have doubled the wait twice: 60 s was served, 120 s is running now and 240 s
  // would follow a third failure.
  EXPECT_EQ(downloader_->nextFailureWait(), 240);

  // The right file arrives on the next try; a success resets the wait.
  {
    // Swapped while the loop still waits, so the third request is sure to get the right bytes.
    std::lock_guard lock(mutex_);
    served_ = wanted;
  }
  clock_->advance(120);
  ASSERT_TRUE(drainMainQueueUntil([&] { return newModels_->changeCount() == 1; }));
  ASSERT_TRUE(passEnded(3));
  EXPECT_EQ(modelStatus(), Status::DownloadComplete);
  EXPECT_EQ(downloader_->nextFailureWait(), LocalModelDownloader::kFirstFailureWait);
}

TEST_F(LocalModelDownloaderTest, OfflineWaitsAndFetchesNothingUntilTheNetworkReturns) {
  online_ = false;
  start(platform::sha256Hex(served_));
  // Offline, the loop sleeps on the clock instead of trying a transfer, so a waiter and no request
  // is the expected state.
  ASSERT_TRUE(drainMainQueueUntil([&] { return clock_->waiters() == 1; }));
  clock_->advance(LocalModelDownloader::kOfflineWait);
  ASSERT_TRUE(drainMainQueueUntil([&] { return clock_->waiters() == 1; }));
  EXPECT_EQ(transfers(), 0u);
  // Set before the clock moves, so the check that follows this wait already sees the network.
  online_ = true;
  clock_->advance(LocalModelDownloader::kOfflineWait);
  ASSERT_TRUE(drainMainQueueUntil([&] { return newModels_->changeCount() == 1; }));
  EXPECT_EQ(transfers(), 1u);
}

TEST_F(LocalModelDownloaderTest, NeverStartsWhereModelsCannotRunOrWithoutADigest) {
  // Each pair breaks one condition only: a valid digest where models cannot run, then a permitted
  // run with "abc", which is no SHA-256 digest of 64 hex digits.
  for (const auto& [canRun, checksum] :
       {std::pair{false, platform::sha256Hex(served_)}, std::pair{true, std::string("abc")}}) {
    start(checksum, canRun);
    downloader_.reset();  // joins the loop, which has ended on its own
    EXPECT_EQ(transfers(), 0u);
  }
  // This one is kept alive to query it: a downloader that never starts reports no status at all,
  // so the user is not shown a set-up that stays pending.
  start(platform::sha256Hex(served_), false);
  EXPECT_EQ(downloader_->statusText(), "");
  EXPECT_FALSE(downloader_->downloadStatus().has_value());
}

TEST(ModelDownloadStatusTextTest, LinesForEachState) {
  LocalModelInfo model;
  model.modelIdentifier = "Summary";
  // Puts the model into a list of one and derives the status from that same list, so the counts
  // and the text always describe the same state.
  const auto with = [&](Status status, double progress = 0,
                        std::optional<std::int64_t> total = std::nullopt) {
    auto m = model;
    m.status = status;
    m.progress = progress;
    m.bytesToWrite = total;
    const std::vector<LocalModelInfo> models{m};
    return modelDownloadStatusText(ModelDownloadStatus::of(models), models);
  };
  // The size is in units of 1,048,576 bytes: 1,929,379,840 / 1,048,576 = 1840. The percentage is
  // cut, not rounded, so 0.4299 shows 42%. A total of zero is treated like an unknown one and
  // leaves the size out. Failed and complete both give an empty line, as neither has anything left
  // to wait for.
  const struct {
    const char* name;
    std::string line, expected;
  } kCases[] = {
      {"downloading with size", with(Status::Downloading, 0.4299, 1'929'379'840),
       "[1/1] Downloading on-device AI Summary model (1840 MB): 42%"},
      {"size unknown", with(Status::Downloading, 0.5),
       "[1/1] Downloading on-device AI Summary model : 50%"},
      {"size zero", with(Status::Downloading, 0.5, 0),
       "[1/1] Downloading on-device AI Summary model : 50%"},
      {"verifying", with(Status::Verifying), "Setting up AI Summary model"},
      {"checking a present file", with(Status::FileExistsVerifying), "Setting up AI Summary model"},
      {"pending", with(Status::NotStarted), "On-device AI model setup pending"},
      {"cancelled counts as pending", with(Status::DownloadCanceled),
       "On-device AI model setup pending"},
      {"complete", with(Status::DownloadComplete), ""},
      {"failed", with(Status::DownloadFailed), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.line, c.expected);
  }
  // Without a status the line stays empty even though a model is listed.
  EXPECT_EQ(modelDownloadStatusText(std::nullopt, {model}), "");
}

}  // namespace local_model_downloader_test
}  // namespace
}  // namespace quillfern
