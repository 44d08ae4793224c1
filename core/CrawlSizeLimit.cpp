/*
 * Converts the megabyte setting to bytes, substituting the default first so that the cast to
 * unsigned never sees a negative number.
 */
#include "core/CrawlSizeLimit.h"

#include <limits>

#include "runtime/UserData.h"

namespace quillfern {

std::uint64_t maxFileSizeBytes(const UserData& settings) {
  constexpr std::uint64_t kMegabyte = 1'048'576;
  auto megabytes = settings.getInt("maxFileSize").value_or(0);
  if (megabytes <= 0) megabytes = kDefaultMaxFileSizeMegabytes;
  const auto mb = static_cast<std::uint64_t>(megabytes);
  constexpr auto kMost = std::numeric_limits<std::uint64_t>::max();
  // Saturates instead of wrapping: 2^44 megabytes or more give the largest 64-bit value.
  return mb > kMost / kMegabyte ? kMost : mb * kMegabyte;
}

}  // namespace quillfern
