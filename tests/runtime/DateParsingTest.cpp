#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/DateParsing.h"

namespace quillfern {
namespace {

using namespace std::chrono;

TEST(DateParsing, FixedFormOnly) {
  const struct {
    const char* name;
    const char* text;
    std::optional<sys_seconds> date;
  } kCases[] = {
      {"plain", "2024-05-01T10:00:00Z", sys_days{2024y / May / 1} + 10h},
      {"epoch", "1970-01-01T00:00:00Z", sys_seconds{}},
      {"leap day", "2024-02-29T23:59:59Z", sys_days{2024y / February / 29} + 23h + 59min + 59s},
      {"fraction", "2024-05-01T10:00:00.000Z", std::nullopt},
      {"offset", "2024-05-01T10:00:00+02:00", std::nullopt},
      {"no Z", "2024-05-01T10:00:00", std::nullopt},
      {"short month", "2024-5-01T10:00:00Z", std::nullopt},
      {"hour 24", "2024-05-01T24:00:00Z", std::nullopt},
      {"no such day", "2023-02-29T10:00:00Z", std::nullopt},
      {"trailing text", "2024-05-01T10:00:00Zx", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseISODate(c.text), c.date);
  }
}

TEST(DateParsing, IgnoresTheMachineTimeZone) {
  setenv("TZ", "Pacific/Kiritimati", 1);
  tzset();
  EXPECT_EQ(parseISODate("2024-05-01T10:00:00Z"), sys_days{2024y / May / 1} + 10h);
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace quillfern
