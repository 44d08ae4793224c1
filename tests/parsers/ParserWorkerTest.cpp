// The parser process: files cross the pipe and come back as the in-process parsers give them;
// a worker that crashes, spins, waits or overruns its memory fails that one file, and the next
// file parses in a new worker.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "parsers/DataParser.h"
#include "parsers/ParserWorker.h"
#include "runtime/SettingsValues.h"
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

TEST(ParserWorker, AMissingProgramIsToldApartFromAFailingFile) {
  ParserWorker worker("/nonexistent/quillfern-parser-worker");
  const ParseResult r = parseDocx(worker);
  ASSERT_FALSE(r);
  // The file is not at fault: the connectors keep it for when the program is there.
  EXPECT_EQ(r.error().code, ParseErrorCode::workerMissing);
  EXPECT_NE(r.error().message.find("/nonexistent/quillfern-parser-worker"), std::string::npos);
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
