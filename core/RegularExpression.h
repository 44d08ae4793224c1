// The one way to build and run the system's regular expressions. Patterns are ICU syntax and
// run on ICU's engine, which backtracks on the heap: a pathological input yields an error
// instead of overflowing the thread's stack.
//
// Text is UTF-8. Ill-formed sequences are matched as U+FFFD; offsets and returned texts refer
// to that cleaned text, which equals the input whenever the input is well-formed.
#pragma once

#include <unicode/uversion.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace quillfern {

struct RegexOptions {
  bool caseInsensitive = false;
  bool allowCommentsAndWhitespace = false;
  bool dotMatchesLineSeparators = false;
  bool anchorsMatchLines = false;
};

struct RegexError {
  std::string description;   // ICU's error name, such as "U_REGEX_MISMATCHED_PAREN"
  std::int32_t offset = -1;  // where in the pattern compiling failed; -1 when matching failed
};

struct RegexMatch {
  std::size_t begin = 0;  // UTF-8 byte offsets of the whole match
  std::size_t end = 0;
  // Group 0 is the whole match; a group that took no part in the match is absent.
  std::vector<std::optional<std::string>> groups;
};

class RegularExpression {
 public:
  // A compiled pattern is immutable and may be used from several threads at once.
  const std::string& pattern() const { return pattern_; }

  // Every match, left to right, without overlaps.
  std::expected<std::vector<RegexMatch>, RegexError> findAll(std::string_view text) const;
  // Every match replaced by `replacement` ("$1" names a group; "" removes the matches).
  std::expected<std::string, RegexError> replaceAll(std::string_view text,
                                                    std::string_view replacement) const;

 private:
  friend std::expected<RegularExpression, RegexError> makeRegularExpression(std::string_view,
                                                                            RegexOptions);
  RegularExpression(std::string pattern, std::shared_ptr<const icu::RegexPattern> compiled)
      : pattern_(std::move(pattern)), compiled_(std::move(compiled)) {}

  std::string pattern_;
  std::shared_ptr<const icu::RegexPattern> compiled_;
};

// Compiles `pattern`, or hands back ICU's error.
std::expected<RegularExpression, RegexError> makeRegularExpression(std::string_view pattern,
                                                                   RegexOptions options = {});

}  // namespace quillfern
