/*
 * Turns a UTC calendar date and time into seconds since 1970 with plain chrono arithmetic, so
 * ICU's default locale and time zone cannot affect the result.
 */
#include "tests/core/IcuDefaults.h"

#include <chrono>

namespace quillfern::test {

double utcSeconds(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  auto date = sys_days{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                       std::chrono::day{static_cast<unsigned>(day)}};
  auto time = date + hours{hour} + minutes{minute} + seconds{second};
  return static_cast<double>(duration_cast<seconds>(time.time_since_epoch()).count());
}

}  // namespace quillfern::test
