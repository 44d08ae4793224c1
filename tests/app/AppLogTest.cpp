// The application's log file: the shell's lines and the components' diagnostic lines, one
// run per file with the run before kept beside it.
#include "app/AppLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "runtime/DiagnosticLog.h"
#include "tests/fixtures/ScopedEnv.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

std::string logText(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AppLogFile, HoldsBothKindsOfLinesAndKeepsThePreviousRun) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("XDG_STATE_HOME", dir.path().string());
  const DiagnosticSink before = setDiagnosticSink({});
  const auto first = openAppLogFile();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, dir / "quillfern" / "quillfern.log");
  appLog("first run");
  diagnosticLine("Google is not configured: set googleClientId");
  EXPECT_EQ(logText(*first),
            "quillfern: first run\nGoogle is not configured: set googleClientId\n");

  const auto second = openAppLogFile();
  ASSERT_TRUE(second);
  diagnosticLine("second run");
  EXPECT_EQ(logText(*second), "second run\n");
  EXPECT_EQ(logText(dir / "quillfern" / "quillfern.log.1"),
            "quillfern: first run\nGoogle is not configured: set googleClientId\n");

  // A folder that cannot hold the file: no log, and nothing breaks.
  env.set("XDG_STATE_HOME", "/proc/no-such-place");
  EXPECT_FALSE(openAppLogFile());
  setDiagnosticSink(before);
}

}  // namespace
}  // namespace quillfern
