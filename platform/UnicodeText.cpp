/*
 * Lower-cases UTF-8 text and counts or cuts it by grapheme cluster. ASCII input is handled byte by
 * byte without ICU; other text goes through ICU. The two cluster functions share one break
 * iterator per thread, which outlives each call: they point it at a UText over the caller's bytes,
 * walk it, then detach it and close the UText.
 */
#include "platform/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

namespace quillfern::platform {

namespace {

// Break iterators are costly to build and not thread-safe: one per thread, made on first use.
icu::BreakIterator* characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // A failed build stays null for the rest of the thread, since the initializer runs once;
    // callers must test for null.
    if (U_FAILURE(status)) it.reset();
    return it;
  }();
  return iterator.get();
}

}  // namespace

bool isAscii(std::string_view text) {
  // Without the cast, a signed char would turn byte 0xC3 into -61, which passes as ASCII. Empty
  // text counts as ASCII.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string toLowerText(std::string_view utf8) {
  if (isAscii(utf8)) {
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  auto text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The byte length can change: U+0130 takes two bytes and becomes "i" plus U+0307, three bytes.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::size_t graphemeCount(std::string_view utf8) {
  if (utf8.empty()) return 0;
  // Plain ASCII without CR (CR LF is one cluster) has one cluster per byte.
  if (isAscii(utf8) && utf8.find('\r') == std::string_view::npos) return utf8.size();
  icu::BreakIterator* it = characterIterator();
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  if (it == nullptr || U_FAILURE(status)) {
    utext_close(ut);
    // Without a usable iterator the count falls back to code points, so "e" + combining acute
    // gives 2 here.
    return icu::UnicodeString::fromUTF8(
               icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
        .countChar32();
  }
  it->setText(ut, status);
  std::size_t count = 0;
  if (U_SUCCESS(status)) {
    // Each step lands on the end of one cluster: "e" + combining acute + "x" stops at bytes 3 and
    // 4, giving 2.
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) ++count;
  }
  // Detach the iterator from the UText before closing it.
  icu::UnicodeString empty;
  it->setText(empty);
  utext_close(ut);
  return count;
}

std::string graphemePrefix(std::string_view utf8, std::size_t count) {
  if (count == 0) return {};
  if (isAscii(utf8) && utf8.find('\r') == std::string_view::npos)
    return std::string(utf8.substr(0, std::min(count, utf8.size())));
  icu::BreakIterator* it = characterIterator();
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  // Stays the whole text when ICU fails or the text has fewer than `count` clusters.
  std::size_t end = utf8.size();
  if (it != nullptr && U_SUCCESS(status)) {
    it->setText(ut, status);
    if (U_SUCCESS(status)) {
      // Boundaries of a UTF-8 text are byte offsets.
      const int32_t at = it->next(static_cast<int32_t>(count));
      if (at != icu::BreakIterator::DONE) end = static_cast<std::size_t>(at);
    }
    icu::UnicodeString empty;
    it->setText(empty);
  }
  utext_close(ut);
  return std::string(utf8.substr(0, end));
}

}  // namespace quillfern::platform
