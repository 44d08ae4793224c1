#include "storage/KeywordIndexerDates.h"

#include <unicode/calendar.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <string_view>

#include "platform/UnicodeText.h"

namespace quillfern {

namespace {

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The wide and the abbreviated month names of one locale and calendar, in UTF-8.
struct MonthNames {
  std::string locale;        // the locale's full name, keywords included
  std::string calendarType;  // "gregorian", "buddhist", ...
  std::vector<std::string> wide;
  std::vector<std::string> abbreviated;
};

// Building the date format symbols costs more than the rest of a document's date keywords,
// and a thread indexes document after document in the same locale: each thread keeps the
// names of the last few locales and calendars it met. The key is the locale's whole name and
// the calendar type, so a change of the default locale is never answered from an old entry.
const MonthNames* monthNames(const icu::Locale& locale, const char* calendarType) {
  constexpr std::size_t kKept = 8;
  thread_local std::vector<MonthNames> kept;
  const std::string_view name = locale.getName();
  for (const auto& m : kept) {
    if (m.locale == name && m.calendarType == calendarType) return &m;
  }
  UErrorCode status = U_ZERO_ERROR;
  // Month names of the locale's own calendar, so that they agree with the calendar's month.
  icu::DateFormatSymbols symbols(locale, calendarType, status);
  if (U_FAILURE(status)) return nullptr;
  MonthNames names{std::string(name), calendarType, {}, {}};
  int32_t wideCount = 0;
  int32_t shortCount = 0;
  const icu::UnicodeString* wide =
      symbols.getMonths(wideCount, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
  const icu::UnicodeString* abbreviated = symbols.getMonths(
      shortCount, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::ABBREVIATED);
  for (int32_t i = 0; i < wideCount; ++i) names.wide.push_back(utf8(wide[i]));
  for (int32_t i = 0; i < shortCount; ++i) names.abbreviated.push_back(utf8(abbreviated[i]));
  if (kept.size() == kKept) kept.erase(kept.begin());
  kept.push_back(std::move(names));
  return &kept.back();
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

  const MonthNames* names = monthNames(locale, calendar->getType());
  if (names == nullptr) return {};
  if (month < 0 || month >= static_cast<int32_t>(names->wide.size()) ||
      month >= static_cast<int32_t>(names->abbreviated.size())) {
    return {};
  }
  return {std::to_string(day), names->wide[static_cast<std::size_t>(month)],
          names->abbreviated[static_cast<std::size_t>(month)], std::to_string(year)};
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

std::vector<std::pair<std::string, std::string>> monthNamePairs() {
  const icu::Locale& locale = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
  if (U_FAILURE(status) || calendar == nullptr) return {};
  const MonthNames* names = monthNames(locale, calendar->getType());
  if (names == nullptr) return {};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t i = 0; i < names->wide.size() && i < names->abbreviated.size(); ++i)
    pairs.emplace_back(names->wide[i], names->abbreviated[i]);
  return pairs;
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
