// Pins ICU's default locale and time zone for one test and restores them afterwards, so that
// calendar arithmetic and date formats do not depend on the machine running the test.
#pragma once

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>
#include <string>

namespace quillfern::test {

class IcuDefaults {
 public:
  IcuDefaults(const char* locale, const char* timeZone)
      : savedLocale_(icu::Locale::getDefault()), savedZone_(icu::TimeZone::createDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(locale), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(timeZone));
  }
  ~IcuDefaults() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(savedLocale_, status);
    icu::TimeZone::adoptDefault(savedZone_.release());
  }
  IcuDefaults(const IcuDefaults&) = delete;
  IcuDefaults& operator=(const IcuDefaults&) = delete;

 private:
  icu::Locale savedLocale_;
  std::unique_ptr<icu::TimeZone> savedZone_;
};

// Seconds since 1970 of a UTC civil time.
double utcSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

}  // namespace quillfern::test
