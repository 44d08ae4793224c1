#include "storage/KeywordIndexerDates.h"

#include <unicode/calendar.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

#include "platform/UnicodeText.h"

namespace quillfern {

namespace {

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::vector<std::string> dateKeywordsIn(double t, const icu::Locale& locale,
                                        std::unique_ptr<icu::TimeZone> zone) {
  if (!std::isfinite(t) || zone == nullptr) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(
      icu::Calendar::createInstance(zone.release(), locale, status));
  if (U_FAILURE(status) || calendar == nullptr) return {};
  calendar->setTime(t * 1000.0, status);
  const int32_t day = calendar->get(UCAL_DATE, status);
  const int32_t month = calendar->get(UCAL_MONTH, status);
  const int32_t year = calendar->get(UCAL_YEAR, status);
  if (U_FAILURE(status)) return {};

  // Month names of the locale's own calendar, so that they agree with `month` above.
  icu::DateFormatSymbols symbols(locale, calendar->getType(), status);
  if (U_FAILURE(status)) return {};
  int32_t wideCount = 0;
  int32_t shortCount = 0;
  const icu::UnicodeString* wide =
      symbols.getMonths(wideCount, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
  const icu::UnicodeString* abbreviated = symbols.getMonths(
      shortCount, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::ABBREVIATED);
  if (month < 0 || month >= wideCount || month >= shortCount) return {};
  return {std::to_string(day), utf8(wide[month]), utf8(abbreviated[month]), std::to_string(year)};
}

}  // namespace

std::vector<std::string> dateKeywords(double t) {
  return dateKeywordsIn(t, icu::Locale::getDefault(),
                        std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault()));
}

std::vector<std::string> dateKeywords(double t, std::string_view localeId,
                                      std::string_view timeZoneId) {
  const icu::Locale locale(std::string(localeId).c_str());
  auto zoneId = icu::UnicodeString::fromUTF8(
      icu::StringPiece(timeZoneId.data(), static_cast<int32_t>(timeZoneId.size())));
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(zoneId));
  return dateKeywordsIn(t, locale, std::move(zone));
}

std::vector<std::string> englishMonthList() {
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(icu::Locale("en_US"), status);
  std::vector<std::string> months;
  if (U_FAILURE(status)) return months;
  for (auto width : {icu::DateFormatSymbols::WIDE, icu::DateFormatSymbols::ABBREVIATED}) {
    int32_t count = 0;
    const icu::UnicodeString* names =
        symbols.getMonths(count, icu::DateFormatSymbols::FORMAT, width);
    // Gregorian has 12 months; a 13th slot (lunar calendars) is not in en_US.
    for (int32_t i = 0; i < count && i < 12; ++i) {
      months.push_back(platform::toLowerText(utf8(names[i])));
    }
  }
  return months;
}

}  // namespace quillfern
