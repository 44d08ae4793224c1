/*
 * Brings UTF-8 text to one canonical form through ICU; equality and hashing both rest on that
 * form, with shortcuts for ASCII that give the same answers.
 */
#include "core/UnicodeText.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <functional>

#include "platform/UnicodeText.h"

namespace quillfern {

using platform::isAscii;

std::string normalizedText(std::string_view utf8) {
  // Pure ASCII is already in NFC; skipping ICU keeps the common case cheap.
  if (isAscii(utf8)) return std::string(utf8);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(utf8);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  icu::UnicodeString normalized = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(utf8);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

bool textEquals(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Both must be ASCII: the Kelvin sign U+212A normalizes to a plain K, so an ASCII text can equal
  // one that is not.
  if (isAscii(a) && isAscii(b)) return false;
  return normalizedText(a) == normalizedText(b);
}

std::size_t textHash(std::string_view utf8) {
  // The standard library hashes a string_view and a string of equal content alike, so this
  // shortcut agrees with the normalized path.
  if (isAscii(utf8)) return std::hash<std::string_view>{}(utf8);
  return std::hash<std::string>{}(normalizedText(utf8));
}

std::string lowercasedText(std::string_view utf8) { return platform::toLowerText(utf8); }

}  // namespace quillfern
