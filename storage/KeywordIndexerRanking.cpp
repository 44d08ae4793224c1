#include "storage/KeywordIndexerRanking.h"

#include <charconv>
#include <cmath>

namespace quillfern {

std::int64_t harmonicMeanOfCounts(const std::vector<std::size_t>& counts) {
  float total = 0.0f;  // W
  for (auto c : counts) {
    if (c > 0) total += 1.0f / static_cast<float>(c);
  }
  if (total == 0.0f) total = 1.0f;
  float mean = 0.0f;
  for (auto c : counts) {
    if (c == 0) continue;
    const float weight = 1.0f / static_cast<float>(c);
    mean += (weight / total) * static_cast<float>(c);
  }
  return static_cast<std::int64_t>(std::trunc(mean));
}

bool readsAsDecimalInteger(std::string_view word) {
  if (word.empty()) return false;
  std::string_view digits = word;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // from_chars takes the sign itself only for '-'; parsing "-digits" also admits INT64_MIN.
  std::int64_t value = 0;
  const char* first = negative ? word.data() : digits.data();
  const char* last = word.data() + word.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last;
}

}  // namespace quillfern
