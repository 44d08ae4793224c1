// Cutting text into pieces and packing pieces into embedding chunks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inference/TextChunking.h"

namespace quillfern {
namespace {

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A sentence of exactly `length` characters: words of four letters, a full stop at the end.
std::string sentenceOf(size_t length) {
  // `length` must be at least 1. For 12, the loop adds two words (10 characters), then come one
  // "x" and the full stop. The loop always stops at or below length - 1, so the subtraction cannot
  // wrap.
  std::string s;
  while (s.size() + 5 < length) s += "abcd ";
  s += repeat("x", length - 1 - s.size());
  return s + ".";
}

TEST(SplitIntoPieces, Table) {
  // The first piece starts with a space because sentences are joined with one in front, while a
  // piece begun later has none. In the accent case the text has 9 characters as a reader sees them
  // but 10 code points and 13 bytes. The leading space in its result shows that it passed whole
  // under a limit of 10 and was not cut by words.
  const struct {
    const char* name;
    std::string text;
    size_t maxLength;
    std::vector<std::string> pieces;
  } kCases[] = {
      {"two sentences in one piece",
       "First one here. Second one.",
       256,
       {" First one here. Second one."}},
      {"no text", "", 256, {}},
      {"sentence that no longer fits starts a piece",
       "Aaaa bbbb. Cccc dddd.",
       12,
       {" Aaaa bbbb.", "Cccc dddd."}},
      {"line breaks end sentences", "One line\nTwo line", 256, {" One line Two line"}},
      {"combining accents count once",
       "Caf\xC3\xA9 e\xCC\x81t\xC3\xA9.",
       10,
       {" Caf\xC3\xA9 e\xCC\x81t\xC3\xA9."}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitIntoPieces(c.text, c.maxLength), c.pieces);
  }
}

TEST(SplitIntoPieces, LongSentencesAreCutByWords) {
  const std::string at255 = sentenceOf(255);
  const std::string at256 = sentenceOf(256);
  // The leading space counts towards the limit: 255 + 1 just fits into 256, while a sentence of
  // 256 no longer does and goes the way of the long ones.
  EXPECT_EQ(splitIntoPieces(at255, 256), std::vector<std::string>{" " + at255});
  // Cut by words, which here all fit one piece: no leading space.
  EXPECT_EQ(splitIntoPieces(at256, 256), std::vector<std::string>{at256});
  const auto cut = splitIntoPieces(sentenceOf(300), 256);
  ASSERT_EQ(cut.size(), 2u);
  // Joining the pieces with one space gives back the sentence, so no word is lost at the cut. 51
  // words of four letters take 254 characters with their spaces, and a 52nd would bring 259.
  EXPECT_EQ(cut[0] + " " + cut[1], sentenceOf(300));
  for (const auto& piece : cut) EXPECT_LE(piece.size(), 256u);
}

TEST(SplitLongSentence, Table) {
  const std::string huge = repeat("y", 300);
  // A word longer than the limit vanishes and its neighbours close up. A word exactly as long as
  // the limit is kept, but when it comes first, the still empty piece before it is closed and
  // returned as well. "a b" with limit 3 shows that a piece may fill the limit exactly.
  const struct {
    const char* name;
    std::string sentence;
    size_t maxLength;
    std::vector<std::string> pieces;
  } kCases[] = {
      {"overlong word dropped", "keep " + huge + " these", 256, {"keep these"}},
      {"first word of the whole length leaves an empty piece",
       repeat("z", 10) + " a",
       10,
       {"", repeat("z", 10), "a"}},
      {"runs of spaces are no words", "a  b   c", 3, {"a b", "c"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitLongSentence(c.sentence, c.maxLength), c.pieces);
  }
}

TEST(SelectPieces, FiltersAndThins) {
  // Three words, so that the word count cannot be what rejects it: the lengths 16, 16 and 17 do.
  const std::string longWords = repeat("w", 16) + " " + repeat("v", 16) + " " + repeat("u", 17);
  const struct {
    const char* name;
    std::string piece;
    bool kept;
  } kCases[] = {
      {"two words", "two words", false},
      {"three words", "three small words", true},
      {"a leading space is an empty word", " two words", true},
      {"all words of 16 or more", longWords, false},
      {"tabs part words", "a\tb\tc", true},
      {"line breaks do not", "a\nb\nc", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isIndexablePiece(c.piece), c.kept);
  }

  // Neither piece passes the filter, so the first one is kept, and a text that has pieces never
  // ends up with none.
  EXPECT_EQ(selectPieces({"two words", "only two"}), std::vector<std::string>{"two words"});
  EXPECT_EQ(selectPieces({"two words", "three small words"}),
            std::vector<std::string>{"three small words"});
  EXPECT_TRUE(selectPieces({}).empty());

  std::vector<std::string> many;
  // Each of these has three words and passes the filter, so the counts below come from the
  // thinning alone.
  for (int i = 0; i < 1001; ++i) many.push_back("piece number " + std::to_string(i));
  const auto thinned = selectPieces(many);
  // Above 1000 pieces every fifth is kept: indexes 0, 5, up to 1000, which makes 201. Exactly 1000
  // pieces stay as they are.
  ASSERT_EQ(thinned.size(), 201u);
  EXPECT_EQ(thinned[1], "piece number 5");
  EXPECT_EQ(thinned.back(), "piece number 1000");
  many.pop_back();
  EXPECT_EQ(selectPieces(many).size(), 1000u);
}

TEST(PackPieces, FitsOneEmbeddingBatch) {
  // A piece named "nT" stands for n tokens.
  const auto tokenize = [](const std::string& piece) { return TokenList(std::stoul(piece), 7); };
  // The sums must stay below 511: 300 + 210 = 510 fits, 300 + 250 = 550 does not, and a sixth 100
  // after 500 opens a new chunk. A lone 511 does not fit even into an empty chunk, so that one is
  // closed empty and comes first in the result.
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<size_t> chunkTokens;
  } kCases[] = {
      {"300 and 250 make two", {"300T", "250T"}, {300, 250}},
      {"300 and 210 make one", {"300T", "210T"}, {510}},
      {"small pieces gather", {"100T", "100T", "100T", "100T", "100T", "100T"}, {500, 100}},
      {"a first piece at the limit leaves an empty chunk", {"511T"}, {0, 511}},
      {"no pieces, one empty chunk", {}, {0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto packed = packPieces(c.pieces, 511, tokenize);
    ASSERT_EQ(packed.chunks.size(), packed.tokens.size());
    std::vector<size_t> sizes;
    for (const auto& t : packed.tokens) sizes.push_back(t.size());
    EXPECT_EQ(sizes, c.chunkTokens);
  }
  const auto two = packPieces({"1T", "2T"}, 511, tokenize);
  // Each piece is followed by a space in the chunk's text, hence the one at the end.
  EXPECT_EQ(two.chunks, std::vector<std::string>{"1T 2T "});
}

}  // namespace
}  // namespace quillfern
