// The parser process: files cross the pipe and come back as the in-process parsers give them;
// a worker that crashes, spins, waits, overruns its memory, stops reading or sends what is no
// reply fails that one file, and the next file parses in a new worker.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "parsers/DataParser.h"
#include "parsers/ParserWorker.h"
#include "runtime/BackgroundPriority.h"
#include "runtime/SettingsValues.h"
#include "runtime/UserData.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/ZipFixture.h"

namespace quillfern {
namespace {

std::filesystem::path misbehavingWorker() {
  return ParserWorker::installedProgram().parent_path() / "test-misbehaving-parser-worker";
}

const std::string& docx() {
  static const std::string file = test::makeDocx(test::wordXml({"<w:r><w:t>intact</w:t></w:r>"}));
  return file;
}

ParseResult parseDocx(ParserWorker& worker, const ParserLimits& limits = {}) {
  return worker.run(ParseRequestKind::file, "docx", docx(), limits);
}

TEST(ParserWorker, RepliesAsTheInProcessParserAndIsReused) {
  ParserWorker worker(ParserWorker::installedProgram());
  EXPECT_EQ(parseDocx(worker), ParseResult("intact "));
  const pid_t pid = worker.pid();
  ASSERT_NE(pid, 0);
  const ParseResult broken = worker.run(ParseRequestKind::file, "docx", "not a zip", {});
  EXPECT_EQ(broken, DataParser::inProcess().parse("not a zip", "docx"));
  EXPECT_EQ(worker.run(ParseRequestKind::googleFile, "application/vnd.google-apps.document",
                       R"({"title":"T"})", {}),
            ParseResult("T"));
  EXPECT_EQ(worker.pid(), pid);
}

TEST(ParserWorker, ACrashFailsOneFileAndTheNextParses) {
  ParserWorker worker(misbehavingWorker());
  EXPECT_EQ(parseDocx(worker), ParseResult("intact "));
  const pid_t first = worker.pid();
  const ParseResult crashed = worker.run(ParseRequestKind::file, "crash", "x", {});
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error().code, ParseErrorCode::parserFailed);
  EXPECT_NE(crashed.error().message.find("SIGSEGV"), std::string::npos) << crashed.error().message;
  EXPECT_EQ(worker.pid(), 0);
  EXPECT_EQ(parseDocx(worker), ParseResult("intact "));
  EXPECT_NE(worker.pid(), first);
}

TEST(ParserWorker, AWorkerKilledWhileIdleCostsNoFile) {
  ParserWorker worker(ParserWorker::installedProgram());
  ASSERT_TRUE(parseDocx(worker));
  const pid_t pid = worker.pid();
  ASSERT_EQ(kill(pid, SIGSEGV), 0);
  // Wait for the death without reaping it, so that the worker finds it itself.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(parseDocx(worker), ParseResult("intact "));
}

TEST(ParserWorker, EachLimitEndsItsFile) {
  ParserLimits cpu;
  cpu.cpuSeconds = 1;
  ParserLimits wall;
  wall.wallSeconds = 1;
  ParserLimits memory;
  memory.addressSpaceBytes = ParserLimits::kMinAddressSpaceBytes;
  const struct {
    const char* name;
    const char* misbehaviour;
    ParserLimits limits;
    const char* message;
  } kCases[] = {
    {"processor time", "spin", cpu, "used up its 1 s of processor time"},
    {"wall time", "hang", wall, "ran past its 1 s"},
#if !defined(__SANITIZE_ADDRESS__)  // a sanitizer build cannot limit its address space
    {"memory", "allocate", memory, "ran out of its 512 MiB of memory"},
#endif
  };
  ParserWorker worker(misbehavingWorker());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ParseResult r = worker.run(ParseRequestKind::file, c.misbehaviour, "x", c.limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ParseErrorCode::limitExceeded);
    EXPECT_EQ(r.error().message, std::string("the parser ") + c.message);
    EXPECT_EQ(parseDocx(worker), ParseResult("intact ")) << "the next file parses";
  }
}

TEST(ParserWorker, AWorkerThatMisbehavesOnThePipeCostsOnlyItsOwnFile) {
  ParserLimits wall;
  wall.wallSeconds = 1;
  auto failed = [](ParseErrorCode code, std::string message) {
    return ParseResult(std::unexpected(ParseError{code, std::move(message)}));
  };
  // Far more than a socket buffer holds, so that the send itself is what waits.
  const std::string large(16 << 20, 'x');
  const struct {
    const char* name;
    const char* misbehaviour;
    std::string bytes;
    ParserLimits limits;
    ParseResult own;  // what the misbehaving file itself gives
  } kCases[] = {
      {"never reads the request", "never-reads", large, wall,
       failed(ParseErrorCode::limitExceeded, "the parser ran past its 1 s")},
      {"garbage in place of a reply", "garbage", "x", {},
       failed(ParseErrorCode::parserFailed, "the parser sent something that is not a reply")},
      // The reply itself is whole; the bytes after it are found before the next file is sent.
      {"stray bytes after the reply", "stray", "x", {}, ParseResult("x")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ParserWorker worker(misbehavingWorker());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(worker.run(ParseRequestKind::file, c.misbehaviour, c.bytes, c.limits), c.own);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    const pid_t misbehaving = worker.pid();
    EXPECT_EQ(parseDocx(worker), ParseResult("intact ")) << "the next file parses";
    EXPECT_EQ(parseDocx(worker), ParseResult("intact ")) << "and the one after it";
    EXPECT_NE(worker.pid(), misbehaving);
  }
}

// The soft limits that a worker runs its current file under, as the kernel shows them.
struct WorkerLimits {
  uint64_t cpuSeconds = 0;
  std::string addressSpace;  // bytes, or "unlimited"
};
WorkerLimits limitsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  WorkerLimits out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line.substr(std::min<size_t>(line.size(), 26)));
    std::string soft;
    fields >> soft;
    if (line.starts_with("Max cpu time")) out.cpuSeconds = std::stoull(soft);
    if (line.starts_with("Max address space")) out.addressSpace = soft;
  }
  return out;
}

TEST(ParserLimits, TheApplicationsSettingsLimitItsWorkers) {
  const test::TempDir folder;
  UserData settings(folder / "settings.json");
  const DataParser parser(settings);
  const struct {
    const char* name;
    std::optional<int64_t> memoryMB, cpuSeconds;
    uint64_t expectedCpu;
    uint64_t expectedBytes;
  } kCases[] = {
      {"defaults", std::nullopt, std::nullopt, ParserLimits::kDefaultCpuSeconds,
       ParserLimits::kDefaultAddressSpaceBytes},
      {"both set", 1024, 7, 7, uint64_t{1024} << 20},
      // Read again for every file: a change holds from the next file on.
      {"changed", 2048, 9, 9, uint64_t{2048} << 20},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.memoryMB) {
      ASSERT_TRUE(settings.setInt("parserMemoryLimitMB", *c.memoryMB));
    }
    if (c.cpuSeconds) {
      ASSERT_TRUE(settings.setInt("parserTimeLimitSeconds", *c.cpuSeconds));
    }
    // On a thread of its own, so that the file goes to a fresh worker, whose limits are read
    // while it still runs.
    ParseResult parsed;
    WorkerLimits limits;
    std::thread([&] {
      parsed = parser.parse(docx(), "docx");
      limits = limitsOf(ParserWorker::forThisThread().pid());
    }).join();
    ASSERT_EQ(parsed, ParseResult("intact "));
    // The worker adds the file's seconds to what it has used so far: a fresh one, a second.
    EXPECT_GE(limits.cpuSeconds, c.expectedCpu);
    EXPECT_LE(limits.cpuSeconds, c.expectedCpu + 3);
#if !defined(__SANITIZE_ADDRESS__)  // a sanitizer build cannot limit its address space
    EXPECT_EQ(limits.addressSpace, std::to_string(c.expectedBytes));
#endif
  }
}

// A worker of a crawl's thread is lowered, also the one that replaces a crashed worker; a
// thread the user waits on keeps its workers at its own priority.
TEST(ParserWorker, AWorkerOfABackgroundThreadIsLowered) {
  for (const bool background : {true, false}) {
    SCOPED_TRACE(background ? "background thread" : "thread at the process's priority");
    std::thread([background] {
      if (background) {
        ASSERT_TRUE(lowerThreadToBackground());
      }
      const int threadNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
      const int threadPolicy = sched_getscheduler(0);
      ParserWorker worker(misbehavingWorker());
      for (const char* step : {"first worker", "after a crash"}) {
        SCOPED_TRACE(step);
        ASSERT_EQ(parseDocx(worker), ParseResult("intact "));
        const pid_t pid = worker.pid();
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
        if (background) {
          EXPECT_EQ(nice, std::max(threadNice, kBackgroundNice));
          EXPECT_EQ(sched_getscheduler(pid), SCHED_BATCH);
        } else {
          EXPECT_EQ(nice, threadNice);
          EXPECT_EQ(sched_getscheduler(pid), threadPolicy);
        }
        ASSERT_FALSE(worker.run(ParseRequestKind::file, "crash", "x", {}));
      }
    }).join();
  }
}

TEST(ParserWorker, AMissingProgramIsToldApartFromAFailingFile) {
  ParserWorker worker("/nonexistent/quillfern-parser-worker");
  const ParseResult r = parseDocx(worker);
  ASSERT_FALSE(r);
  // The file is not at fault: the connectors keep it for when the program is there.
  EXPECT_EQ(r.error().code, ParseErrorCode::workerMissing);
  EXPECT_NE(r.error().message.find("/nonexistent/quillfern-parser-worker"), std::string::npos);
}

// Quitting kills the workers of every thread: a parse that would wait out its whole wall time
// ends at once as abandoned (not the file's fault), and no later parse starts a worker.
void abandonWhileOneParses() {
  ParserWorker idle(ParserWorker::installedProgram());
  ASSERT_TRUE(parseDocx(idle));
  const pid_t idlePid = idle.pid();
  ParserWorker busy(misbehavingWorker());
  auto hanging = std::async(std::launch::async, [&] {
    return busy.run(ParseRequestKind::file, "hang", "x", ParserLimits{});
  });
  const auto started = std::chrono::steady_clock::now();
  while (busy.pid() == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(busy.pid(), 0);
  ASSERT_EQ(hanging.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

  const auto abandonedAt = std::chrono::steady_clock::now();
  ParserWorker::abandonAll();
  ASSERT_EQ(hanging.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - abandonedAt, std::chrono::seconds(1));
  const ParseResult r = hanging.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ParseErrorCode::abandoned);
  EXPECT_TRUE(r.error().notTheFilesFault());
  EXPECT_EQ(busy.pid(), 0);
  // The idle worker died too, and nothing starts a new one.
  siginfo_t info{};
  EXPECT_EQ(waitid(P_PID, static_cast<id_t>(idlePid), &info, WEXITED | WNOWAIT), 0);
  const ParseResult later = parseDocx(idle);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().code, ParseErrorCode::abandoned);
  EXPECT_EQ(idle.pid(), 0);
}

TEST(ParserWorker, AbandoningEndsEveryParseAtOnceAndStartsNoMore) {
  // In a process of its own: abandoning holds for the rest of the process's life.
  EXPECT_EXIT(
      {
        abandonWhileOneParses();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ParserLimits, SettingsOrDefaults) {
  nlohmann::json object = {{"parserMemoryLimitMB", 1024}, {"parserTimeLimitSeconds", 5}};
  const ParserLimits set = ParserLimits::fromSettings(SettingsValues(object));
  EXPECT_EQ(set.addressSpaceBytes, uint64_t{1024} << 20);
  EXPECT_EQ(set.cpuSeconds, 5u);
  EXPECT_EQ(set.wallSeconds, ParserLimits::wallSecondsFor(5));
  nlohmann::json odd = {{"parserMemoryLimitMB", 1}, {"parserTimeLimitSeconds", -3}};
  const ParserLimits clamped = ParserLimits::fromSettings(SettingsValues(odd));
  EXPECT_EQ(clamped.addressSpaceBytes, ParserLimits::kMinAddressSpaceBytes);
  EXPECT_EQ(clamped.cpuSeconds, ParserLimits::kDefaultCpuSeconds);
  nlohmann::json none = nlohmann::json::object();
  EXPECT_EQ(ParserLimits::fromSettings(SettingsValues(none)), ParserLimits{});
}

}  // namespace
}  // namespace quillfern
