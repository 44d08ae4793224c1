#include "storage/FuzzyMatch.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace quillfern {
namespace {

// levenshtein runs once per scanned row and query word, so everything here works in
// thread-local buffers that grow to the largest text seen and are then reused: a call
// allocates nothing once the buffers are warm. Texts made of ASCII only (no carriage
// return, which joins a following line feed into one character) are compared byte by
// byte, since each byte is then one user-perceived character already in normal form.

bool isPlainAscii(std::string_view s) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || u == '\r') return false;
  }
  return true;
}

// One user-perceived character of an NFC text. Characters of up to three UTF-16 units
// (nearly all of them after composition) are packed exactly into `key`; longer ones get a
// hash with the top bit set and are compared unit by unit when the hashes agree.
struct Grapheme {
  uint64_t key;
  uint32_t offset;
  uint32_t length;
};

constexpr uint64_t kLongBit = uint64_t{1} << 63;
constexpr uint64_t kSpaceKey = (uint64_t{1} << 48) | 0x20;

uint64_t graphemeKey(const UChar* units, uint32_t length) {
  if (length <= 3) {
    uint64_t key = uint64_t{length} << 48;
    for (uint32_t i = 0; i < length; ++i) key |= uint64_t{units[i]} << (16 * i);
    return key;
  }
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (uint32_t i = 0; i < length; ++i) {
    h ^= units[i];
    h *= 1099511628211ull;
  }
  return h | kLongBit;
}

struct BreakIteratorCloser {
  UBreakIterator* it = nullptr;
  ~BreakIteratorCloser() {
    if (it != nullptr) ubrk_close(it);
  }
};

UBreakIterator* characterIterator() {
  thread_local BreakIteratorCloser holder;
  if (holder.it == nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    holder.it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_FAILURE(status)) {
      if (holder.it != nullptr) ubrk_close(holder.it);
      holder.it = nullptr;
    }
  }
  return holder.it;
}

// A text turned into NFC UTF-16 and cut into user-perceived characters.
struct Segmented {
  std::vector<UChar> raw;
  std::vector<UChar> nfc;
  std::vector<Grapheme> graphemes;
  const UChar* units = nullptr;  // raw or nfc, whichever holds the normal form

  bool assign(std::string_view utf8) {
    graphemes.clear();
    units = nullptr;
    if (utf8.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 4)) return false;
    // UTF-16 never needs more units than UTF-8 has bytes.
    if (raw.size() < utf8.size() + 1) raw.resize(utf8.size() + 1);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(raw.data(), static_cast<int32_t>(raw.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return false;

    const UNormalizer2* normalizer = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return false;
    const int32_t rawLength = length;
    units = raw.data();
    if (unorm2_quickCheck(normalizer, raw.data(), length, &status) != UNORM_YES) {
      status = U_ZERO_ERROR;
      if (nfc.size() < static_cast<size_t>(length) * 3 + 1) nfc.resize(length * 3 + 1);
      length = unorm2_normalize(normalizer, raw.data(), length, nfc.data(),
                                static_cast<int32_t>(nfc.size()), &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        nfc.resize(static_cast<size_t>(length) + 1);
        status = U_ZERO_ERROR;
        length = unorm2_normalize(normalizer, raw.data(), rawLength, nfc.data(),
                                  static_cast<int32_t>(nfc.size()), &status);
      }
      if (U_FAILURE(status)) return false;
      units = nfc.data();
    }
    if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;

    UBreakIterator* it = characterIterator();
    if (it == nullptr) return false;
    ubrk_setText(it, units, length, &status);
    if (U_FAILURE(status)) return false;
    int32_t start = ubrk_first(it);
    for (int32_t end = ubrk_next(it); end != UBRK_DONE; start = end, end = ubrk_next(it)) {
      const auto len = static_cast<uint32_t>(end - start);
      graphemes.push_back({graphemeKey(units + start, len), static_cast<uint32_t>(start), len});
    }
    // Leave no pointer to our buffer inside the shared iterator.
    static const UChar kEmpty[1] = {0};
    ubrk_setText(it, kEmpty, 0, &status);
    return true;
  }
};

struct GraphemeEqual {
  const Segmented& a;
  const Segmented& b;
  bool operator()(const Grapheme& x, const Grapheme& y) const {
    if (x.key != y.key) return false;
    if ((x.key & kLongBit) == 0) return true;
    return x.length == y.length &&
           std::memcmp(a.units + x.offset, b.units + y.offset, x.length * sizeof(UChar)) == 0;
  }
};

struct ByteEqual {
  bool operator()(char x, char y) const { return x == y; }
};

// An ASCII character of a token against a character of a non-ASCII word.
struct ByteGraphemeEqual {
  bool operator()(char x, const Grapheme& y) const {
    return y.key == ((uint64_t{1} << 48) | static_cast<unsigned char>(x));
  }
};

// Distance of token t (m characters) to word w (n characters) in two rows of n + 1 cells.
// Stops as soon as a row holds nothing at or below max and reports max + 1: cells only
// grow from row to row along any path, so the last cell can no longer come back under the
// bound. The first cell is left out of that test; it is the row number plus one and the
// next row's second cell is never more than it, so while it is within the bound so is a
// later cell.
template <class T, class U, class Eq>
int64_t tokenDistance(const T* t, size_t m, const U* w, size_t n, Eq eq, int64_t max,
                      std::vector<int64_t>& rowA, std::vector<int64_t>& rowB) {
  if (m == 0) return static_cast<int64_t>(n);
  if (n == 0) return static_cast<int64_t>(m);
  if (rowA.size() < n + 1) {
    rowA.resize(n + 1);
    rowB.resize(n + 1);
  }
  int64_t* prev = rowA.data();
  int64_t* cur = rowB.data();
  for (size_t i = 0; i <= n; ++i) prev[i] = static_cast<int64_t>(i);
  for (size_t f = 0; f < m; ++f) {
    cur[0] = static_cast<int64_t>(f) + 1;
    int64_t rowMin = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < n; ++i) {
      const int64_t v = eq(t[f], w[i]) ? prev[i] : std::min({prev[i], prev[i + 1], cur[i]}) + 1;
      cur[i + 1] = v;
      rowMin = std::min(rowMin, v);
    }
    if (rowMin > max) return max + 1;
    std::swap(prev, cur);
  }
  return prev[n];
}

template <class T, class U, class Eq>
bool sameToken(const T* t, size_t m, const U* w, size_t n, Eq eq) {
  if (m != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!eq(t[i], w[i])) return false;
  }
  return true;
}

uint64_t graphemeBit(const Grapheme& g) { return uint64_t{1} << (g.key & 63); }

// The running best over the tokens of one text. It starts at max + 1 for a bounded search
// (only tokens within max count) and at "infinity" otherwise; each token only has to beat
// it, which is what makes the cheap filters below sound.
struct Best {
  int64_t value;
  bool exactOnly;  // a bounded search with max 0: only an equal token counts
  std::vector<int64_t>& rowA;
  std::vector<int64_t>& rowB;

  // Considers one token; true when it equals the word, which ends the search.
  template <class T, class U, class Eq>
  bool consider(const T* token, size_t m, uint64_t tokenMask, const U* word, size_t n,
                uint64_t wordMask, Eq eq) {
    const size_t gap = m > n ? m - n : n - m;
    // The distance is never below the difference in length: such tokens are not read.
    if (static_cast<int64_t>(gap) >= value) return false;
    if (sameToken(token, m, word, n, eq)) {
      value = 0;
      return true;
    }
    if (exactOnly || maskBound(tokenMask, wordMask) >= value) return false;
    value = std::min(value, tokenDistance(token, m, word, n, eq, value - 1, rowA, rowB));
    return false;
  }
};

int32_t breakClass(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK); }

// Whether every space of the text is a character of its own, so that the text's tokens
// are its byte runs between spaces: a space is joined to the next character when that is
// an extending mark, and to the previous one when that is a prepended mark.
bool spacesStandAlone(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  // Every search reads each candidate row through this: only the spaces are looked at.
  for (int32_t i = 0; i < length; ++i) {
    const void* space = std::memchr(p + i, ' ', static_cast<size_t>(length - i));
    if (space == nullptr) break;
    i = static_cast<int32_t>(static_cast<const uint8_t*>(space) - p);
    if (i + 1 < length && p[i + 1] >= 0x80) {
      int32_t j = i + 1;
      UChar32 c;
      U8_NEXT(p, j, length, c);
      const int32_t cls = breakClass(c);
      if (cls == U_GCB_EXTEND || cls == U_GCB_ZWJ || cls == U_GCB_SPACING_MARK) return false;
    }
    if (i > 0 && p[i - 1] >= 0x80) {
      int32_t j = i;
      UChar32 c;
      U8_PREV(p, 0, j, c);
      if (breakClass(c) == U_GCB_PREPEND) return false;
    }
  }
  return true;
}

// The word of the previous call. A query passes the same word for every row, so it is
// analysed once per query, not once per row.
struct WordCache {
  std::string bytes;
  bool valid = false;
  bool ascii = false;
  uint64_t byteMask = 0;  // when ascii
  bool segmented = false;
  Segmented chars;
  uint64_t charMask = 0;

  void assign(std::string_view word) {
    bytes.assign(word);
    valid = true;
    ascii = isPlainAscii(word);
    segmented = false;
    byteMask = quillfern::byteMask(word);
  }
  bool segment() {
    if (segmented) return true;
    if (!chars.assign(bytes)) return false;
    charMask = 0;
    for (const auto& g : chars.graphemes) charMask |= graphemeBit(g);
    segmented = true;
    return true;
  }
};

// The text of the previous call. A query calls the function once per word on the same
// row, so the row's text is split (and, when it has other than ASCII, segmented) once for
// all its words.
struct TextCache {
  struct Token {
    uint32_t start;
    uint32_t length;  // bytes
    uint64_t mask;    // of its bytes
    bool ascii;
    bool charsKnown;  // simpleStart/simpleCount hold its characters
    uint32_t simpleStart;
    uint32_t simpleCount;
  };
  std::string bytes;
  bool valid = false;
  bool ascii = false;
  bool standAlone = true;  // see spacesStandAlone; always true for ASCII text
  std::vector<Token> tokens;
  // Characters of tokens read without the break iterator (see decodeSimple).
  std::vector<Grapheme> simpleChars;
  // Segmentation of the whole text, made the first time a token needs it.
  bool segmented = false;
  bool segmentFailed = false;
  Segmented chars;
  std::vector<std::pair<uint32_t, uint32_t>> charTokens;  // start and count, in graphemes

  void assign(std::string_view text) {
    bytes.assign(text);
    valid = true;
    segmented = false;
    segmentFailed = false;
    tokens.clear();
    simpleChars.clear();
    ascii = true;
    uint32_t start = 0;
    uint64_t mask = 0;
    bool tokenAscii = true;
    for (size_t pos = 0; pos <= text.size(); ++pos) {
      if (pos < text.size() && text[pos] != ' ') {
        const auto c = static_cast<unsigned char>(text[pos]);
        mask |= charBit(c);
        if (c >= 0x80 || c == '\r') tokenAscii = false;
        continue;
      }
      tokens.push_back({start, static_cast<uint32_t>(pos) - start, mask, tokenAscii, false, 0, 0});
      ascii &= tokenAscii;
      start = static_cast<uint32_t>(pos) + 1;
      mask = 0;
      tokenAscii = true;
    }
    standAlone = ascii || spacesStandAlone(text);
  }

  // Most accented words need no break iterator: when every code point of a token is in
  // normal form on its own and takes part in no joining rule (grapheme break class Other:
  // no marks, joiners, Hangul jamo or regional indicators), each code point is one
  // character and the token is already NFC. False when the token needs the full rules.
  bool decodeSimple(Token& tok) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + tok.start;
    const auto length = static_cast<int32_t>(tok.length);
    const size_t first = simpleChars.size();
    for (int32_t i = 0; i < length;) {
      UChar32 c;
      U8_NEXT(p, i, length, c);
      if (c < 0 || u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) != U_GCB_OTHER ||
          u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) != UNORM_YES) {
        simpleChars.resize(first);
        return false;
      }
      UChar units[2];
      int32_t n = 0;
      U16_APPEND_UNSAFE(units, n, c);
      simpleChars.push_back({graphemeKey(units, static_cast<uint32_t>(n)), 0, 0});
    }
    tok.charsKnown = true;
    tok.simpleStart = static_cast<uint32_t>(first);
    tok.simpleCount = static_cast<uint32_t>(simpleChars.size() - first);
    return true;
  }

  bool segment() {
    if (segmented) return true;
    if (segmentFailed) return false;
    if (!chars.assign(bytes)) {
      segmentFailed = true;
      return false;
    }
    charTokens.clear();
    const auto& g = chars.graphemes;
    uint32_t start = 0;
    for (uint32_t pos = 0; pos <= g.size(); ++pos) {
      if (pos < g.size() && g[pos].key != kSpaceKey) continue;
      charTokens.emplace_back(start, pos - start);
      start = pos + 1;
    }
    segmented = true;
    return true;
  }
};

struct Scratch {
  // A query calls the function for its words in turn on each row, so the last few words
  // are kept, each analysed once.
  static constexpr size_t kWords = 8;
  std::array<WordCache, kWords> words;
  size_t nextWord = 0;
  TextCache text;
  std::vector<int64_t> rowA;
  std::vector<int64_t> rowB;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

int64_t distance(std::string_view text, std::string_view word, bool bounded, int64_t max) {
  Scratch& s = scratch();
  const int64_t none = bounded ? max + 1 : std::numeric_limits<int64_t>::max();
  WordCache* found = nullptr;
  for (auto& candidate : s.words) {
    if (candidate.valid && candidate.bytes == word) {
      found = &candidate;
      break;
    }
  }
  if (found == nullptr) {
    found = &s.words[s.nextWord];
    s.nextWord = (s.nextWord + 1) % Scratch::kWords;
    found->assign(word);
  }
  if (!s.text.valid || s.text.bytes != text) s.text.assign(text);
  WordCache& w = *found;
  TextCache& t = s.text;
  Best best{none, bounded && max == 0, s.rowA, s.rowB};
  const char* bytes = t.bytes.data();

  // The common case: both plain ASCII, one byte per character.
  if (w.ascii && t.ascii) {
    for (const auto& tok : t.tokens) {
      if (best.consider(bytes + tok.start, tok.length, tok.mask, w.bytes.data(), w.bytes.size(),
                        w.byteMask, ByteEqual{})) {
        return 0;
      }
    }
    return best.value;
  }

  if (!w.segment()) {
    w.valid = false;
    return none;
  }
  const Grapheme* wc = w.chars.graphemes.data();
  const size_t n = w.chars.graphemes.size();

  if (!t.standAlone) {
    // Rare: a space carries a mark, so tokens end only at characters that are a bare space.
    if (!t.segment()) return none;
    const GraphemeEqual eq{t.chars, w.chars};
    for (const auto& [start, count] : t.charTokens) {
      if (best.consider(t.chars.graphemes.data() + start, count, kNoCharacterMask, wc, n,
                        kNoCharacterMask, eq)) {
        return 0;
      }
    }
    return best.value;
  }

  // Token by token: ASCII tokens are read byte by byte, the others from the segmentation.
  for (size_t i = 0; i < t.tokens.size(); ++i) {
    const auto& tok = t.tokens[i];
    bool exact = false;
    if (tok.ascii) {
      exact = w.ascii ? best.consider(bytes + tok.start, tok.length, tok.mask, w.bytes.data(),
                                      w.bytes.size(), w.byteMask, ByteEqual{})
                      : best.consider(bytes + tok.start, tok.length, tok.mask, wc, n, w.charMask,
                                      ByteGraphemeEqual{});
    } else {
      // A token has at most as many characters as bytes: one far too short is not read.
      if (tok.length < n && static_cast<int64_t>(n - tok.length) >= best.value) continue;
      auto& token = t.tokens[i];
      if (token.charsKnown || t.decodeSimple(token)) {
        // Keys of such characters are exact, so the units are never compared.
        exact = best.consider(t.simpleChars.data() + token.simpleStart, token.simpleCount,
                              kNoCharacterMask, wc, n, kNoCharacterMask,
                              GraphemeEqual{w.chars, w.chars});
      } else {
        if (!t.segment()) continue;
        const auto [start, count] = t.charTokens[i];
        exact = best.consider(t.chars.graphemes.data() + start, count, kNoCharacterMask, wc, n,
                              kNoCharacterMask, GraphemeEqual{t.chars, w.chars});
      }
    }
    if (exact) return 0;
  }
  return best.value;
}

}  // namespace

bool tokensAreSpaceRuns(std::string_view text) { return spacesStandAlone(text); }

int32_t matchThreshold(std::string_view word) {
  size_t n = 0;
  bool containsNonDigit = false;
  if (isPlainAscii(word)) {
    n = word.size();
    for (const char c : word) containsNonDigit |= (c < '0' || c > '9');
  } else {
    Segmented chars;
    if (!chars.assign(word)) return 0;
    n = chars.graphemes.size();
    for (const auto& g : chars.graphemes) {
      UChar32 c;
      U16_GET(chars.units, 0, g.offset, g.offset + g.length, c);
      if (u_getNumericValue(c) == U_NO_NUMERIC_VALUE) containsNonDigit = true;
    }
  }
  if (!containsNonDigit) return 0;
  if (n <= 4) return 0;
  if (n <= 7) return 1;
  return 2;
}

int64_t levenshteinDistance(std::string_view text, std::string_view word, int64_t max) {
  // No distance is negative, so with a negative bound nothing counts.
  if (max < 0) return max + 1;
  if (max >= std::numeric_limits<int64_t>::max() - 1) return minimumTokenDistance(text, word);
  return distance(text, word, true, max);
}

int64_t minimumTokenDistance(std::string_view text, std::string_view word) {
  return distance(text, word, false, 0);
}

void levenshteinSQLFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 3) {
    sqlite3_result_null(context);
    return;
  }
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int textBytes = sqlite3_value_bytes(argv[0]);
  const auto* word = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  const int wordBytes = sqlite3_value_bytes(argv[1]);
  if (text == nullptr || word == nullptr) {  // out of memory converting to text
    sqlite3_result_null(context);
    return;
  }
  const int64_t max = sqlite3_value_int(argv[2]);
  sqlite3_result_int64(
      context, levenshteinDistance(std::string_view(text, static_cast<size_t>(textBytes)),
                                   std::string_view(word, static_cast<size_t>(wordBytes)), max));
}

bool registerLevenshtein(sqlite3* db) {
  if (db == nullptr) return false;
  // Any argument count reaches the function (-1), so that a wrong count gives NULL, as
  // callers of the stored queries expect, rather than a prepare error.
  return sqlite3_create_function_v2(db, "levenshtein", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                    nullptr, levenshteinSQLFunction, nullptr, nullptr,
                                    nullptr) == SQLITE_OK;
}

SqlExpression fuzzyMatchCountExpression(std::span<const std::string> words) {
  SqlExpression e;
  for (const auto& w : words) {
    const std::string d = std::to_string(matchThreshold(w));
    if (!e.text.empty()) e.text += " + ";
    e.text += "SUM(CASE WHEN levenshtein(keywords, ?, " + d + ") <= " + d + " THEN 1 ELSE 0 END)";
    e.values.emplace_back(w);
  }
  return e;
}

}  // namespace quillfern
