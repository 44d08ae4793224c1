#include "ui/assistant/RelativeTimeText.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

#include <cmath>

namespace quillfern {
namespace {

constexpr double kHour = 3600;
constexpr double kDay = 86400;
constexpr double kWeek = 7 * kDay;

}  // namespace

std::string relativeTimeText(double mtime, double now) {
  const double age = now - mtime;
  if (!(age >= kHour)) return "Just now";  // NaN too
  // ICU's own choice of unit says "yesterday" and "last week"; a whole count in a unit picked
  // here reads the same for every age in that unit.
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_HOUR;
  double size = kHour;
  if (age >= kWeek) {
    unit = UDAT_REL_UNIT_WEEK;
    size = kWeek;
  } else if (age >= kDay) {
    unit = UDAT_REL_UNIT_DAY;
    size = kDay;
  }
  const double count = std::floor(age / size);
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG,
                                           UDISPCTX_CAPITALIZATION_NONE, status);
  icu::UnicodeString text;
  if (U_SUCCESS(status)) formatter.formatNumeric(-count, unit, text, status);
  if (U_FAILURE(status)) {
    // No locale data: English, in the same units.
    const char* name = unit == UDAT_REL_UNIT_WEEK  ? "week"
                       : unit == UDAT_REL_UNIT_DAY ? "day"
                                                   : "hour";
    const auto n = static_cast<long long>(count);
    return std::to_string(n) + " " + name + (n == 1 ? "" : "s") + " ago";
  }
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace quillfern
