/*
 * Cuts text at sentence ends, gathers the sentences greedily into pieces, and falls back to
 * cutting at spaces for a sentence too long to fit. The resulting list can then be filtered and
 * thinned, and what remains joined into chunks for the model. Piece lengths are counted in
 * graphemes, chunk sizes in tokens. Nothing is kept between calls, and each step preserves the
 * order of the text.
 */
#include "inference/TextChunking.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

#include "platform/UnicodeText.h"

namespace quillfern {
namespace {

// When ICU cannot supply a break iterator the result is empty, so splitIntoPieces then yields no
// pieces. A stretch of white space alone comes out as an empty string.
std::vector<std::string> sentences(std::string_view text) {
  std::vector<std::string> out;
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createSentenceInstance(icu::Locale::getDefault(), status));
  if (U_FAILURE(status) || !it) return out;
  it->setText(unicode);
  for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE;
       start = end, end = it->next()) {
    // ICU keeps the white space after a sentence with it; the pieces join sentences with
    // one space of their own.
    int32_t last = end;
    while (last > start && u_isUWhiteSpace(unicode.char32At(last - 1))) --last;
    std::string sentence;
    unicode.tempSubStringBetween(start, last).toUTF8String(sentence);
    out.push_back(std::move(sentence));
  }
  return out;
}

}  // namespace

std::vector<std::string> splitLongSentence(std::string_view sentence, std::size_t maxLength) {
  std::vector<std::string> out;
  std::string current;
  std::size_t currentLength = 0;
  std::size_t at = 0;
  // The last word has no space after it: `end` becomes the size and `at` one more, which ends the
  // loop. Runs of spaces give empty words, which are skipped.
  while (at <= sentence.size()) {
    const auto space = sentence.find(' ', at);
    const auto end = space == std::string_view::npos ? sentence.size() : space;
    const std::string_view word = sentence.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    const std::size_t length = platform::graphemeCount(word);
    if (length > maxLength) continue;
    // The joining space is counted even for a first word. With maxLength 10, words of 4 and 5 fit
    // together (4 + 1 + 5 = 10), and a following word of 2 starts a new piece.
    if (currentLength + 1 + length <= maxLength) {
      if (current.empty()) {
        current = word;
        currentLength = length;
      } else {
        current += ' ';
        current += word;
        currentLength += 1 + length;
      }
    } else {
      out.push_back(std::move(current));  // may be empty: a first word of maxLength
      current = word;
      currentLength = length;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::vector<std::string> splitIntoPieces(std::string_view text, std::size_t maxLength) {
  std::vector<std::string> out;
  std::string current;
  std::size_t currentLength = 0;
  for (auto& sentence : sentences(text)) {
    const std::size_t length = platform::graphemeCount(sentence);
    if (currentLength + 1 + length <= maxLength) {
      // The space goes in front even of a first sentence.
      current += ' ';
      current += sentence;
      currentLength += 1 + length;
      continue;
    }
    // The piece is closed before the long sentence is cut, so that pieces stay in text order.
    if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
      currentLength = 0;
    }
    // A sentence of exactly maxLength is cut by words too. Its last fragment goes straight out and
    // is not joined with the next sentence.
    if (length < maxLength) {
      current = std::move(sentence);
      currentLength = length;
    } else {
      for (auto& piece : splitLongSentence(sentence, maxLength)) out.push_back(std::move(piece));
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// The leading space that splitIntoPieces writes counts here: " hello world" has three parts, the
// first empty and therefore short, so it passes, while "hello world" has two and does not.
bool isIndexablePiece(std::string_view piece) {
  std::size_t words = 0;
  bool hasShortWord = false;
  std::size_t wordStart = 0;
  const auto finishWord = [&](std::size_t end) {
    ++words;
    if (platform::graphemeCount(piece.substr(wordStart, end - wordStart)) < 16) hasShortWord = true;
  };
  for (std::size_t i = 0; i < piece.size();) {
    UChar32 c = 0;
    std::size_t next = i;
    U8_NEXT(reinterpret_cast<const uint8_t*>(piece.data()), next, piece.size(), c);
    // Blanks (spaces, tabs and the other space separators) part words; line breaks do not.
    if (c >= 0 && u_isblank(c)) {
      finishWord(i);
      wordStart = next;
    }
    i = next;
  }
  // No blank follows the last word, so it is counted here; an empty piece thus has one word.
  finishWord(piece.size());
  return words > 2 && hasShortWord;
}

std::vector<std::string> selectPieces(std::vector<std::string> pieces) {
  std::vector<std::string> kept;
  for (auto& piece : pieces)
    if (isIndexablePiece(piece)) kept.push_back(piece);
  if (kept.empty() && !pieces.empty()) kept.push_back(std::move(pieces.front()));
  // Exactly 1000 pieces all stay; of 1001, indices 0, 5 and so on to 1000 stay, 201 in all.
  if (kept.size() > kThinningThreshold) {
    std::vector<std::string> thinned;
    thinned.reserve(kept.size() / kThinningStep + 1);
    for (std::size_t i = 0; i < kept.size(); i += kThinningStep)
      thinned.push_back(std::move(kept[i]));
    kept = std::move(thinned);
  }
  return kept;
}

PackedChunks packPieces(const std::vector<std::string>& pieces, std::size_t limit,
                        const std::function<TokenList(const std::string&)>& tokenize) {
  PackedChunks out;
  std::string text;
  TokenList tokens;
  for (const auto& piece : pieces) {
    const std::string withSpace = piece + " ";
    TokenList pieceTokens = tokenize(withSpace);
    // With a limit of 512, 300 tokens take a piece of 211 (511) but not one of 212.
    if (tokens.size() + pieceTokens.size() >= limit) {
      // Also when empty: a first piece that alone reaches the limit leaves an empty chunk.
      out.chunks.push_back(std::move(text));
      out.tokens.push_back(std::move(tokens));
      text.clear();
      tokens.clear();
    }
    text += withSpace;
    tokens.insert(tokens.end(), pieceTokens.begin(), pieceTokens.end());
  }
  // Done unconditionally, so no pieces at all still give one empty chunk, and both lists keep
  // equal length.
  out.chunks.push_back(std::move(text));
  out.tokens.push_back(std::move(tokens));
  return out;
}

}  // namespace quillfern
