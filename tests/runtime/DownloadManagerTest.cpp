#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/Sha256.h"
#include "runtime/DownloadManager.h"
#include "runtime/LLMConfig.h"
#include "runtime/MainQueue.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

using Status = DownloadManagerStatus;

// Reads in binary so that bytes compare exactly. A file that cannot be opened gives an empty
// string, which cannot match the model.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What one run reported. The entries of progress and written at the same index come from the same
// callback, and completions counts the calls so that a second one shows up.
struct Outcome {
  std::vector<Status> progress;
  std::vector<std::optional<std::int64_t>> written;
  std::optional<Status> completion;
  int completions = 0;
  bool completedBeforeStartReturned = false;
};

class DownloadManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Large enough for several progress reports.
    model_.resize(3 << 20);
    // The pattern repeats every 251 bytes, which does not divide a power-of-two block: 65536
    // leaves 25 over. A lost or repeated 64 KiB block would therefore shift the content as well as
    // change its length.
    for (size_t i = 0; i < model_.size(); ++i) model_[i] = static_cast<char>((i * 131) % 251);
    digest_ = platform::sha256Hex(model_);
    server_.on("/model.gguf", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(model_, "application/octet-stream");
    });
  }

  // SetUp does not create the "models" directory. Tests that want a file already present make it
  // first; the others leave that to the manager.
  std::filesystem::path local() const { return dir_ / "models" / "my model.gguf"; }

  // Runs one download to its end. The callbacks write to a local by reference, so the queue is
  // drained here before the function returns.
  Outcome download(const std::string& path, std::optional<std::string> checksum) {
    auto manager = DownloadManager::create(server_.baseURL() + path, fileURL(local().string()),
                                           std::move(checksum), session_);
    Outcome run;
    manager->start(
        [&](Status s, std::optional<std::int64_t> w, std::optional<std::int64_t>, double) {
          run.progress.push_back(s);
          run.written.push_back(w);
        },
        [&](Status s) {
          run.completion = s;
          ++run.completions;
        });
    // Sampled before the queue is drained, so true means that start() itself called the
    // completion.
    run.completedBeforeStartReturned = run.completion.has_value();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // an Outcome. On a timeout the completion stays empty and the caller's checks fail.
    EXPECT_TRUE(drainMainQueueUntil([&] { return run.completion.has_value(); }));
    // One more drain lets a wrongly repeated completion that is already queued be counted.
    drainMainQueue();
    EXPECT_EQ(manager->downloadStatus(), run.completion);
    return run;
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code overload a missing directory gives an empty range instead of throwing,
    // so "no directory" and "empty directory" both read as no leftovers.
    for (const auto& e : std::filesystem::directory_iterator(local().parent_path(), ec)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  test::TempDir dir_;
  test::RecordingHttpServer server_;
  std::shared_ptr<CurlSession> session_ = std::make_shared<CurlSession>();
  std::string model_;
  std::string digest_;
};

TEST_F(DownloadManagerTest, CorrectDigestIsKept) {
  const auto run = download("/model.gguf", digest_);
  EXPECT_EQ(run.completion, Status::DownloadComplete);
  EXPECT_EQ(run.completions, 1);
  ASSERT_GE(run.progress.size(), 2u);
  EXPECT_EQ(run.progress.front(), Status::Downloading);
  EXPECT_EQ(run.progress.back(), Status::Verifying);
  // The last entry belongs to Verifying, so the one before it is the final transfer report and
  // must have reached the full 3145728 bytes.
  EXPECT_EQ(run.written[run.written.size() - 2], static_cast<std::int64_t>(model_.size()));
  EXPECT_EQ(readFile(local()), model_);
  EXPECT_EQ(leftovers(), std::vector<std::string>{"my model.gguf"});
}

TEST_F(DownloadManagerTest, WrongDigestIsRefusedAndRemoved) {
  const std::string wrong(64, '0');
  // The right digest in capitals must also be refused: the comparison is exact, not case-blind.
  const std::string upper = [&] {
    std::string s = digest_;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  for (const auto& checksum : {wrong, upper}) {
    SCOPED_TRACE(checksum);
    const auto run = download("/model.gguf", checksum);
    EXPECT_EQ(run.completion, Status::VerificationFailed);
    EXPECT_FALSE(std::filesystem::exists(local()));
    EXPECT_TRUE(leftovers().empty());
  }
  // An error page arrives as a file like any other and fails the check.
  const auto missing = download("/nothing-here", digest_);
  EXPECT_EQ(missing.completion, Status::VerificationFailed);
  EXPECT_FALSE(std::filesystem::exists(local()));
}

TEST_F(DownloadManagerTest, PresentFileIsVerifiedInsteadOfFetched) {
  std::filesystem::create_directories(local().parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // download starts.
  std::ofstream(local(), std::ios::binary) << model_;
  const auto run = download("/model.gguf", digest_);
  EXPECT_EQ(run.completion, Status::NoDownloadNeeded);
  EXPECT_EQ(run.progress, std::vector<Status>{Status::FileExistsVerifying});
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DownloadManagerTest, WrongPresentFileIsReplaced) {
  std::filesystem::create_directories(local().parent_path());
  std::ofstream(local(), std::ios::binary) << "stale";
  const auto run = download("/model.gguf", digest_);
  EXPECT_EQ(run.completion, Status::DownloadComplete);
  // The stale file is checked first; its digest does not match, and only then is the model fetched
  // over it.
  EXPECT_EQ(run.progress.front(), Status::FileExistsVerifying);
  EXPECT_EQ(readFile(local()), model_);
}

TEST_F(DownloadManagerTest, PresentFileWithoutDigestNeedsNothing) {
  std::filesystem::create_directories(local().parent_path());
  std::ofstream(local(), std::ios::binary) << "anything";
  const auto run = download("/model.gguf", std::nullopt);
  EXPECT_EQ(run.completion, Status::NoDownloadNeeded);
  // With no digest there is nothing to compute, so the completion comes from within start().
  EXPECT_TRUE(run.completedBeforeStartReturned);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DownloadManagerTest, InterruptedTransferIsReported) {
  server_.on("/cut.gguf", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(model_.size(), "application/octet-stream",
                             [this](size_t offset, size_t, httplib::DataSink& sink) {
                               // Half of 3 MiB is 1572864 bytes, so 24 blocks of 64 KiB go out
                               // before the provider gives up. The response has announced the full
                               // size, which lets the client see that it was cut short.
                               if (offset >= model_.size() / 2) return false;  // connection drops
                               sink.write(model_.data() + offset, 64 * 1024);
                               return true;
                             });
  });
  const auto run = download("/cut.gguf", digest_);
  EXPECT_EQ(run.completion, Status::DownloadFailed);
  EXPECT_EQ(run.completions, 1);
  EXPECT_FALSE(std::filesystem::exists(local()));
  EXPECT_TRUE(leftovers().empty());

  // Nothing listening at all.
  auto manager =
      DownloadManager::create("http://127.0.0.1:1/x", fileURL(local().string()), digest_, session_);
  std::optional<Status> done;
  // An empty progress callback is allowed; only the completion matters here.
  manager->start({}, [&](Status s) { done = s; });
  ASSERT_TRUE(drainMainQueueUntil([&] { return done.has_value(); }));
  EXPECT_EQ(done, Status::DownloadFailed);
}

TEST_F(DownloadManagerTest, UnusableAddressesEndInFailure) {
  // The first pair has a local address that is not a file URL, the second a remote address that is
  // not a URL. Both must still report through the completion.
  for (const auto& [remote, localUrl] : std::vector<std::pair<std::string, std::string>>{
           {"https://example.com/m.gguf", "/not/a/file/url"},
           {"no address", fileURL(local().string())}}) {
    SCOPED_TRACE(remote + " " + localUrl);
    auto manager = DownloadManager::create(remote, localUrl, digest_, session_);
    std::optional<Status> done;
    manager->start({}, [&](Status s) { done = s; });
    ASSERT_TRUE(drainMainQueueUntil([&] { return done.has_value(); }));
    EXPECT_EQ(done, Status::DownloadFailed);
  }
}

// A transfer that fails at once: the main thread ends the download, and lets go of its task,
// while the task is still being started.
class FailsAtOnceSession : public CurlSession {
 public:
  // Both flags are held by shared pointers, so they can still be read after the task itself is
  // gone.
  struct Task : URLSessionTask {
    DownloadHandlers handlers;
    std::shared_ptr<std::atomic<bool>> destroyed;
    std::shared_ptr<std::atomic<bool>> destroyedWhileStarting;
    ~Task() override { *destroyed = true; }
    void resume() override {
      // The flags and the handler are copied to locals because draining the queue below may
      // release the last reference to this task, after which its members must not be touched.
      auto destroyedFlag = destroyed;
      auto report = destroyedWhileStarting;
      auto failed = handlers.failed;
      failed("Could not connect to server");
      drainMainQueue();  // the main thread handles the failure now
      *report = destroyedFlag->load();
    }
    void cancel() override {}
  };
  // Ignores the request and the target path: no network is used, and resume() decides the outcome.
  std::shared_ptr<URLSessionTask> downloadTask(HttpRequest, std::filesystem::path,
                                               DownloadHandlers handlers) override {
    auto task = std::make_shared<Task>();
    task->handlers = std::move(handlers);
    task->destroyed = destroyed;
    task->destroyedWhileStarting = destroyedWhileStarting;
    return task;
  }
  std::shared_ptr<std::atomic<bool>> destroyed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> destroyedWhileStarting =
      std::make_shared<std::atomic<bool>>(false);
};

TEST_F(DownloadManagerTest, ATransferThatFailsAtOnceEndsOnceAndOutlivesItsStart) {
  auto session = std::make_shared<FailsAtOnceSession>();
  auto manager = DownloadManager::create("https://models.example/m.gguf", fileURL(local().string()),
                                         digest_, session);
  int completions = 0;
  std::optional<Status> status;
  manager->start({}, [&](Status s) {
    ++completions;
    status = s;
  });
  // Runs whatever is still queued after start() returned, so a second completion would be counted.
  drainMainQueue();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(status, Status::DownloadFailed);
  // The failure was handled inside resume(), so the task survives only if something other than the
  // ended download keeps it alive until that call returns.
  EXPECT_FALSE(session->destroyedWhileStarting->load());
  EXPECT_TRUE(session->destroyed->load()) << "the task is let go once the download ended";
}

TEST(DownloadManagerStatus, RawValues) {
  for (std::int32_t raw = 0; raw <= 9; ++raw) {
    ASSERT_TRUE(downloadManagerStatusFromRaw(raw).has_value());
    EXPECT_EQ(rawValue(*downloadManagerStatusFromRaw(raw)), raw);
  }
  EXPECT_FALSE(downloadManagerStatusFromRaw(10).has_value());
  EXPECT_FALSE(downloadManagerStatusFromRaw(-1).has_value());
  // The round trip above would still pass if two statuses swapped numbers, so one is pinned to its
  // value.
  EXPECT_EQ(rawValue(DownloadManagerStatus::NoDownloadNeeded), 8);
}

}  // namespace
}  // namespace quillfern
