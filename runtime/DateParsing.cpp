#include "runtime/DateParsing.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <string>

namespace quillfern {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ICU's strict parse still accepts short fields ("2024-5-1"), so the shape is checked first.
bool hasFixedShape(std::string_view t) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (t.size() != kShape.size()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (kShape[i] == 'd' ? !isDigit(t[i]) : t[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parseISODate(std::string_view text) {
  if (!hasFixedShape(text)) return std::nullopt;

  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale posix("en_US_POSIX");
  icu::SimpleDateFormat format(icu::UnicodeString("yyyy-MM-dd'T'HH:mm:ss'Z'"), posix, status);
  if (U_FAILURE(status)) return std::nullopt;
  auto calendar = std::make_unique<icu::GregorianCalendar>(*icu::TimeZone::getGMT(), posix, status);
  if (U_FAILURE(status)) return std::nullopt;
  calendar->setLenient(false);
  format.adoptCalendar(calendar.release());
  format.setLenient(false);

  const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  icu::ParsePosition position(0);
  const UDate millis = format.parse(input, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  if (!std::isfinite(millis)) return std::nullopt;
  return std::chrono::sys_seconds(
      std::chrono::seconds(static_cast<long long>(std::floor(millis / 1000.0))));
}

}  // namespace quillfern
