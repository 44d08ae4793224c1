#include "platform/WordTokenizer.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/rbbi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace quillfern::platform {

namespace {

icu::BreakIterator* wordIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) it.reset();
    return it;
  }();
  return iterator.get();
}

bool allWhitespace(std::string_view s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return n > 0;
}

bool hasLetter(std::string_view s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c >= 0 && u_isalpha(c)) return true;
  }
  return false;
}

WordTokenKind kindOf(std::string_view piece, int32_t ruleStatus) {
  // ICU reports the status of the rule that ended the token, so "q3" comes as a number.
  if (ruleStatus >= UBRK_WORD_NUMBER && ruleStatus < UBRK_WORD_NUMBER_LIMIT) {
    return hasLetter(piece) ? WordTokenKind::word : WordTokenKind::number;
  }
  if (ruleStatus >= UBRK_WORD_LETTER && ruleStatus < UBRK_WORD_IDEO_LIMIT) {
    return WordTokenKind::word;
  }
  return allWhitespace(piece) ? WordTokenKind::whitespace : WordTokenKind::symbol;
}

// Without a break iterator (ICU data missing) the text is still split at white space, so
// callers degrade to whole words instead of failing.
std::vector<WordToken> splitAtWhitespace(std::string_view text) {
  std::vector<WordToken> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool space = text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r';
    std::size_t j = i + 1;
    while (j < text.size() &&
           (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r') == space) {
      ++j;
    }
    tokens.push_back(
        {text.substr(i, j - i), space ? WordTokenKind::whitespace : WordTokenKind::word});
    i = j;
  }
  return tokens;
}

// The classes of ICU's word break rules that ASCII characters fall in.
enum class AsciiClass : std::uint8_t {
  letter,
  digit,
  extendNumLet,  // "_"
  midLetter,     // between letters only
  midNum,        // between digits only
  midNumLet,     // between letters or between digits
  space,
  carriageReturn,
  lineBreak,  // line feed, vertical tab, form feed
  other,
  notAscii,
};

constexpr std::array<AsciiClass, 256> kAsciiClasses = [] {
  std::array<AsciiClass, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    AsciiClass k = c < 0x80 ? AsciiClass::other : AsciiClass::notAscii;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) k = AsciiClass::letter;
    if (c >= '0' && c <= '9') k = AsciiClass::digit;
    classes[static_cast<std::size_t>(c)] = k;
  }
  // ICU's rules take "@" for a letter (so that an address stays one word), though it is none.
  classes['@'] = AsciiClass::letter;
  classes['_'] = AsciiClass::extendNumLet;
  classes[','] = AsciiClass::midNum;
  classes[';'] = AsciiClass::midNum;
  classes['.'] = AsciiClass::midNumLet;
  classes['\''] = AsciiClass::midNumLet;
  classes[' '] = AsciiClass::space;
  classes['\r'] = AsciiClass::carriageReturn;
  classes['\n'] = AsciiClass::lineBreak;
  classes['\v'] = AsciiClass::lineBreak;
  classes['\f'] = AsciiClass::lineBreak;
  // Without a character class, NUL ends a C string in some paths of ICU: left to it.
  classes[0] = AsciiClass::notAscii;
  return classes;
}();

bool inWord(AsciiClass k) {
  return k == AsciiClass::letter || k == AsciiClass::digit || k == AsciiClass::extendNumLet;
}

// ICU's tokens of a text of ASCII alone, found without it: its rules reduce there to a few
// (letters, digits and "_" stay together, a mark between two letters or two digits joins
// them, runs of spaces are one token, CR LF is one, any other character stands alone), and
// most indexed text is ASCII, which the rule machine reads many times slower. Absent for any
// other text, and for the rare word of no letter and no digit whose kind only ICU's rule
// status tells.
std::optional<std::vector<WordToken>> asciiTokens(std::string_view text) {
  std::vector<WordToken> tokens;
  tokens.reserve(text.size() / 4 + 1);
  const auto classOf = [&](std::size_t i) {
    return i < text.size() ? kAsciiClasses[static_cast<unsigned char>(text[i])] : AsciiClass::other;
  };
  for (std::size_t i = 0; i < text.size();) {
    const AsciiClass k = classOf(i);
    std::size_t end = i + 1;
    WordTokenKind kind = WordTokenKind::symbol;
    switch (k) {
      case AsciiClass::notAscii:
        return std::nullopt;
      case AsciiClass::space:
        while (classOf(end) == AsciiClass::space) ++end;
        kind = WordTokenKind::whitespace;
        break;
      case AsciiClass::carriageReturn:
        if (end < text.size() && text[end] == '\n') ++end;
        kind = WordTokenKind::whitespace;
        break;
      case AsciiClass::lineBreak:
        kind = WordTokenKind::whitespace;
        break;
      case AsciiClass::letter:
      case AsciiClass::digit:
      case AsciiClass::extendNumLet: {
        for (;;) {
          const AsciiClass next = classOf(end);
          if (inWord(next)) {
            ++end;
            continue;
          }
          const AsciiClass last = classOf(end - 1);
          const AsciiClass after = classOf(end + 1);
          const bool joinsLetters =
              last == AsciiClass::letter && after == AsciiClass::letter &&
              (next == AsciiClass::midLetter || next == AsciiClass::midNumLet);
          const bool joinsDigits = last == AsciiClass::digit && after == AsciiClass::digit &&
                                   (next == AsciiClass::midNum || next == AsciiClass::midNumLet);
          if (!joinsLetters && !joinsDigits) break;
          end += 2;
        }
        const std::string_view word = text.substr(i, end - i);
        const bool letter = std::any_of(word.begin(), word.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
        // Digits with their separators are a number; of "_" and "@" without a letter, the
        // kind follows the status of the rule that matched, which only ICU knows.
        if (letter) {
          kind = WordTokenKind::word;
        } else if (word.find_first_of("_@") == std::string_view::npos) {
          kind = WordTokenKind::number;
        } else {
          return std::nullopt;
        }
        break;
      }
      default:
        // A tab is white space of its own: only spaces run together.
        if (text[i] == '\t') kind = WordTokenKind::whitespace;
        break;
    }
    tokens.push_back({text.substr(i, end - i), kind});
    i = end;
  }
  return tokens;
}

// Whether ICU's rules break before `text[at]` whatever stands around it, so that the text
// on each side reads alike alone: an ASCII character that is no white space right after a
// space. No rule joins a space to what follows but another space or a mark, and no rule looks
// across a space.
bool breaksBefore(std::string_view text, std::size_t at) {
  if (at == 0 || at >= text.size() || text[at - 1] != ' ') return false;
  const auto k = kAsciiClasses[static_cast<unsigned char>(text[at])];
  return k != AsciiClass::notAscii && k != AsciiClass::space && k != AsciiClass::carriageReturn &&
         k != AsciiClass::lineBreak && text[at] != '\t';
}

// Appends the tokens of a stretch that starts and ends where ICU's rules break.
void appendTokens(std::vector<WordToken>& tokens, std::string_view stretch, bool ascii) {
  if (stretch.empty()) return;
  auto more = ascii ? asciiTokens(stretch) : std::nullopt;
  if (!more) more = WordTokenizer::tokenizeByIcu(stretch);
  tokens.insert(tokens.end(), more->begin(), more->end());
}

}  // namespace

std::vector<WordToken> WordTokenizer::tokenize(std::string_view text) {
  if (auto tokens = asciiTokens(text)) return std::move(*tokens);
  // Text with other characters: only the stretches around them, between places where the
  // rules break whatever surrounds them, are read by ICU's rule machine; the ASCII between
  // is read without it, as above. A long document with one accent or curly quote is read
  // mostly without it.
  std::vector<WordToken> tokens;
  tokens.reserve(text.size() / 4 + 1);
  const auto isOther = [](char c) {
    return kAsciiClasses[static_cast<unsigned char>(c)] == AsciiClass::notAscii;
  };
  std::size_t done = 0;
  while (done < text.size()) {
    std::size_t other = done;
    while (other < text.size() && !isOther(text[other])) ++other;
    if (other == text.size()) {
      appendTokens(tokens, text.substr(done), true);
      break;
    }
    std::size_t start = other;
    while (start > done && !breaksBefore(text, start)) --start;
    std::size_t end = other + 1;
    while (end < text.size() && !breaksBefore(text, end)) ++end;
    appendTokens(tokens, text.substr(done, start - done), true);
    appendTokens(tokens, text.substr(start, end - start), false);
    done = end;
  }
  return tokens;
}

std::vector<WordToken> WordTokenizer::tokenizeByIcu(std::string_view text) {
  std::vector<WordToken> tokens;
  if (text.empty()) return tokens;
  icu::BreakIterator* it = wordIterator();
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (it == nullptr || U_FAILURE(status)) {
    utext_close(ut);
    return splitAtWhitespace(text);
  }
  it->setText(ut, status);
  if (U_FAILURE(status)) {
    utext_close(ut);
    return splitAtWhitespace(text);
  }
  // With a UTF-8 UText the boundaries are byte offsets into `text`.
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    const auto piece =
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    tokens.push_back({piece, kindOf(piece, it->getRuleStatus())});
  }
  icu::UnicodeString empty;
  it->setText(empty);
  utext_close(ut);
  return tokens;
}

}  // namespace quillfern::platform
