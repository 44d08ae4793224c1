// The llama.cpp wrapper on fixture models with real vocabularies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "inference/LlamaContext.h"
#include "inference/Utf8Pieces.h"
#include "runtime/DiagnosticLog.h"
#include "tests/inference/ModelFixtures.h"

namespace quillfern {
namespace {

// Joins n copies of the word with single spaces and no trailing one; n = 0 gives an empty text.
// The limit tests rely on each copy becoming exactly one token, which they check by counting
// tokens before they embed.
std::string words(int n, const std::string& word = "hello") {
  std::string text;
  for (int i = 0; i < n; ++i) text += (i ? " " : "") + word;
  return text;
}

// Reads b up to a's length, so callers first make sure that both sizes agree. The sums are kept in
// double because tolerances of 1e-6 would otherwise be lost in float rounding. A zero vector gives
// 0/0, a NaN, which fails EXPECT_NEAR instead of passing unnoticed.
double cosine(const EmbeddingVector& a, const EmbeddingVector& b) {
  double dot = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return dot / (std::sqrt(aa) * std::sqrt(bb));
}

// Loads the embedding model once for the whole suite, since each load is costly. The tests share
// the instance, so none of them may free it; those that need another thread count create their
// own.
class EmbedderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = LlamaContext::create(test::tinyEmbeddingConfig());
    ASSERT_TRUE(made.has_value());
    model_ = *made;
  }
  // Releases the model when the suite ends instead of leaving it to static destruction, whose
  // order against the library's own globals is hard to control.
  static void TearDownTestSuite() { model_.reset(); }
  static inline std::shared_ptr<LlamaContext> model_;
};

TEST_F(EmbedderTest, VectorIsWideAndRepeatable) {
  const auto first = model_->embed("The quarterly report is due on Friday.", {});
  const auto again = model_->embed("The quarterly report is due on Friday.", {});
  const auto other = model_->embed("Lunch is served at noon.", {});
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first[0].size(), 768u);
  // Bitwise equality is intended here: the same instance, threads and input must repeat exactly.
  // Comparisons across instances or batch shapes use a tolerance instead.
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
}

TEST_F(EmbedderTest, AcceptsExactlyTheBatch) {
  // [CLS] + 510 words + [SEP] is 512 tokens; one word more is 513.
  ASSERT_EQ(model_->tokenize(words(510), true).size(), 512u);
  ASSERT_EQ(model_->tokenize(words(511), true).size(), 513u);
  // The token counts were asserted first, so a failure from here on points at the limit in embed
  // and not at the tokenizer. An overlong text gives an empty list, neither a truncated vector nor
  // an error.
  EXPECT_EQ(model_->embed(words(510), {}).size(), 1u);
  EXPECT_TRUE(model_->embed(words(511), {}).empty());

  // Supplied plain tokens get the same two special tokens before the limit is checked.
  const TokenList plain510 = model_->tokenize(words(510), false);
  const TokenList plain511 = model_->tokenize(words(511), false);
  // With an empty text the vector can only come from the supplied tokens: 510 + 2 = 512 fits, 511
  // + 2 = 513 does not.
  EXPECT_EQ(model_->embed("", plain510).size(), 1u);
  EXPECT_TRUE(model_->embed("", plain511).empty());
}

TEST_F(EmbedderTest, PieceAndQuestionShareOneLayout) {
  const std::string text = "Invoices from the supplier arrive every month. ";
  const auto asQuestion = model_->embed(text, {});
  // The text argument deliberately disagrees with the tokens: a cosine near 1 shows that supplied
  // tokens take precedence over the text.
  const auto asPiece = model_->embed("ignored", model_->tokenize(text, false));
  ASSERT_EQ(asQuestion.size(), 1u);
  ASSERT_EQ(asPiece.size(), 1u);
  EXPECT_NEAR(cosine(asQuestion[0], asPiece[0]), 1.0, 1e-5);
}

// Several pieces in one decode must give each the vector it gets alone. On one thread every
// decode takes one piece; from two on, several.
TEST_F(EmbedderTest, PackedPiecesGetTheVectorsOfOnePiecePerDecode) {
  const std::vector<std::string> texts = {
      "The quarterly report is due on Friday.",
      words(100, "budget"),
      "Lunch is served at noon.",
      words(300, "invoice"),
      words(511),  // one word too many: no vector, the rest go on
      "",
      words(200, "garden"),
      "Invoices from the supplier arrive every month.",
      words(60, "travel"),
      words(510, "meeting")};
  std::vector<TokenList> lists;
  // The lists keep the order of the texts, so packed[i] below belongs to texts[i].
  for (const auto& t : texts) lists.push_back(model_->embeddingTokens(t, {}));

  const struct {
    const char* name;
    int threads;
    bool packs;
  } kCases[] = {{"one thread: a piece per decode", 1, false},
                {"two threads: several per decode", 2, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto made = LlamaContext::create(test::tinyEmbeddingConfig(), c.threads);
    ASSERT_TRUE(made.has_value());
    LlamaContext& model = **made;
    std::vector<EmbeddingVector> packed;
    std::size_t decodes = 0, largest = 0;
    // Each call handles some leading pieces of the span and returns one entry for each, so
    // packed.size() is also the index of the next piece. A piece that is too long still gets an
    // entry, an empty one; without it all later vectors would shift by one.
    while (packed.size() < lists.size()) {
      auto vectors = model.embedLeading(std::span<const TokenList>(lists).subspan(packed.size()));
      // An empty result would leave packed.size() as it was and the loop would never end.
      ASSERT_FALSE(vectors.empty());
      ++decodes;
      largest = std::max(largest, vectors.size());
      for (auto& v : vectors) packed.push_back(std::move(v));
    }
    ASSERT_EQ(packed.size(), texts.size());
    if (c.packs) {
      // Ten texts must take fewer than ten calls, and one call must cover at least three pieces;
      // otherwise the comparison below would pass without testing any packing.
      EXPECT_LT(decodes, texts.size());
      EXPECT_GE(largest, 3u);
    } else {
      EXPECT_EQ(largest, 1u);
    }

    for (std::size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(i);
      // The reference vector comes from the suite's model, one text at a time. For an overlong
      // text embed returns an empty outer list, whereas embedLeading puts an empty vector in its
      // place.
      const auto alone = model_->embed(texts[i], {});
      if (alone.empty()) {
        EXPECT_TRUE(packed[i].empty());
        continue;
      }
      ASSERT_EQ(packed[i].size(), alone[0].size());
      // A longer batch is attended over in other blocks (in half precision, masked per
      // sequence), which round otherwise: the vectors agree to rounding, not bit for bit.
      float worst = 0, largest = 0;
      for (std::size_t j = 0; j < alone[0].size(); ++j) {
        worst = std::max(worst, std::fabs(packed[i][j] - alone[0][j]));
        largest = std::max(largest, std::fabs(alone[0][j]));
      }
      // The bound scales with the largest component: if that is 0.1, no component may differ by
      // 2e-4 or more. The cosine check then covers the direction as a whole.
      EXPECT_LT(worst, 2e-3f * largest) << worst << " of " << largest;
      EXPECT_NEAR(cosine(packed[i], alone[0]), 1.0, 1e-6);
    }
    // Entry 4 is the text of 511 words, 513 tokens with the special ones. The loop only demands
    // that both ways agree; this line fixes that the piece really is refused.
    EXPECT_TRUE(packed[4].empty());
    EXPECT_TRUE(model.embedLeading({}).empty());
  }
}

TEST_F(EmbedderTest, ThreadCountDoesNotChangeVectors) {
  auto one = LlamaContext::create(test::tinyEmbeddingConfig(), 1);
  ASSERT_TRUE(one.has_value());
  const std::string text = "Invoices from the supplier arrive every month.";
  const auto single = (*one)->embed(text, {});
  // The suite's model was created without a thread count, so it runs on the default. Work split
  // differently may round differently, hence the cosine and not equality.
  const auto sized = model_->embed(text, {});
  ASSERT_EQ(single.size(), 1u);
  ASSERT_EQ(sized.size(), 1u);
  EXPECT_NEAR(cosine(single[0], sized[0]), 1.0, 1e-6);
}

TEST_F(EmbedderTest, TokenizesWithItsSpecialTokens) {
  const auto empty = model_->tokenize("", true);
  EXPECT_EQ(empty, (TokenList{101, 102}));  // [CLS] [SEP]
  EXPECT_TRUE(model_->tokenize("", false).empty());
  EXPECT_EQ(model_->specialTokenCount(), 2u);
}

TEST_F(EmbedderTest, VocabularyWithoutEndTokenHasNoStopText) {
  // Creating the model read the end-of-sequence text: a BERT vocabulary has none.
  EXPECT_EQ(model_->eosTokenString(), std::optional<std::string>(""));
  // Searching for an empty stop text would match at position 0 of any string and end every answer
  // at once. It must therefore count as no match and leave the text unchanged.
  EXPECT_EQ(model_->checkStopString("any text"), std::make_pair(false, std::string("any text")));
}

TEST(LlamaContextCreate, MissingFileIsAnError) {
  LLMConfig config = test::tinyEmbeddingConfig();
  config.modelPath = "/nonexistent/model.gguf";
  auto made = LlamaContext::create(config);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), ModelError::couldNotInitializeContext);
  config.modelPath.reset();
  // A config without any path must fail as an error too, not by reading an empty optional.
  EXPECT_FALSE(LlamaContext::create(config).has_value());
}

TEST(LlamaContextCreate, TheLibrarysComplaintsGoToTheLogAsWholeLinesNotToTheTerminal) {
  std::mutex mutex;
  std::vector<std::string> lines;
  // Declared after the mutex and the vector it captures, so it is destroyed before them.
  ScopedDiagnosticSink sink([&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  LLMConfig config = test::tinyEmbeddingConfig();
  config.modelPath = "/nonexistent/model.gguf";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LlamaContext::create(config).has_value());
  ASSERT_TRUE(LlamaContext::create(test::tinyEmbeddingConfig()).has_value());
  const std::string terminal = testing::internal::GetCapturedStderr();
  EXPECT_EQ(terminal.find("llama"), std::string::npos) << terminal;
  // Taken only after both create calls: the sink locks this same non-recursive mutex, so holding
  // it across them would deadlock.
  std::lock_guard lock(mutex);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("llama.cpp: ")) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // A line holding only the prefix would mean that a blank or split message was logged as a line
    // of its own.
    EXPECT_GT(line.size(), std::string_view("llama.cpp: ").size());
  }
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("/nonexistent/model.gguf") != std::string::npos;
  })) << "the missing file is named";
}

// Freeing twice must be harmless, and the wrapper stays usable afterwards: its shared pointer is
// still held, so calls answer empty instead of reaching the released model.
TEST(LlamaContextCreate, FreedInstanceAnswersEmpty) {
  auto made = LlamaContext::create(test::tinyEmbeddingConfig());
  ASSERT_TRUE(made.has_value());
  (*made)->free();
  (*made)->free();
  EXPECT_FALSE((*made)->initialized());
  EXPECT_TRUE((*made)->embed("text", {}).empty());
  EXPECT_TRUE((*made)->tokenize("text", true).empty());
}

class ChatModelTest : public ::testing::Test {
 protected:
  // Builds a chat model with the given limits, the micro-batch capped at 512: a batch of 2048 gets
  // 512. EXPECT does not stop the test, so a failed creation returns null and each caller asserts
  // the pointer before using it.
  std::shared_ptr<LlamaContext> make(std::uint32_t nCtx, std::uint32_t nBatch, int64_t nPredict) {
    LLMConfig config = test::tinyChatConfig();
    config.n_ctx = nCtx;
    config.n_batch = nBatch;
    config.n_ubatch = std::min(nBatch, 512u);
    config.n_predict = nPredict;
    auto made = LlamaContext::create(config);
    EXPECT_TRUE(made.has_value());
    return made ? *made : nullptr;
  }
  // One callback invocation as it arrived; more is false on a final call.
  struct Call {
    bool more;
    std::string piece;
  };
};

TEST_F(ChatModelTest, ChatMarkupBecomesSpecialTokens) {
  auto model = make(512, 512, 8);
  ASSERT_TRUE(model);
  const std::string prompt =
      "<|begin_of_text|><|start_header_id|>user<|end_header_id|>\n\nHello there<|eot_id|>"
      "<|start_header_id|>assistant<|end_header_id|>\n\n";
  const TokenList tokens = model->promptTokens(prompt);
  ASSERT_FALSE(tokens.empty());
  // The prompt already spells out its begin-of-text marker, so adding another automatically would
  // double it.
  EXPECT_EQ(tokens[0], 128000);  // one begin-of-text, not two
  EXPECT_NE(tokens[1], 128000);
  EXPECT_EQ(std::count(tokens.begin(), tokens.end(), 128006), 2);  // <|start_header_id|>
  EXPECT_EQ(std::count(tokens.begin(), tokens.end(), 128009), 1);  // <|eot_id|>
  EXPECT_LT(tokens.size(), 20u);
  // Plain tokenization keeps the markup as characters.
  EXPECT_GT(model->tokenize(prompt, true).size(), 40u);
  EXPECT_EQ(model->eosTokenString(), std::optional<std::string>("<|end_of_text|>"));
}

TEST_F(ChatModelTest, StreamsUntilTheTokenCap) {
  auto model = make(512, 512, 6);
  ASSERT_TRUE(model);
  std::vector<Call> calls;
  const std::string text =
      model->generate("Write something.", [&](bool more, const std::string& p) {
        calls.push_back({more, p});
        return true;
      });
  ASSERT_FALSE(calls.empty());
  ASSERT_LE(calls.size(), 6u);
  std::string joined;
  for (const auto& c : calls) joined += c.piece;
  // With fewer than six calls the model ended by itself, and the flag of its last call is then not
  // the cap's doing.
  if (calls.size() == 6u) {
    EXPECT_TRUE(calls.back().more);  // the cap gives no final call
  }
  // The returned text is the joined pieces without outer spaces and tabs; newlines stay. For
  // blank-only output find_first_not_of gives npos, and substr(npos) would throw, so the size is
  // used to get an empty string.
  const auto trimmed = joined.substr(joined.find_first_not_of(" \t") == std::string::npos
                                         ? joined.size()
                                         : joined.find_first_not_of(" \t"));
  // For an empty remainder find_last_not_of gives npos, and npos + 1 wraps to 0, which keeps the
  // result empty.
  EXPECT_EQ(text, trimmed.substr(0, trimmed.find_last_not_of(" \t") + 1));
}

TEST_F(ChatModelTest, CallbackStopsGeneration) {
  auto model = make(512, 512, 50);
  ASSERT_TRUE(model);
  int calls = 0;
  // The first call returns true and the second false, so exactly two calls are expected, far below
  // the cap of 50 tokens.
  model->generate("Go on.", [&](bool, const std::string&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

TEST_F(ChatModelTest, NoDecodedPromptEndsWithAnEmptyFinalPiece) {
  // A vocabulary that adds no begin-of-text token makes an empty prompt no tokens at all:
  // nothing is decoded, so there are no logits to sample from.
  LLMConfig config = test::tinyChatConfig();
  config.modelPath = test::tinyChatModelWithoutBosFile().string();
  config.n_ctx = 256;
  auto made = LlamaContext::create(config);
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE((*made)->promptTokens("").empty());
  std::vector<Call> calls;
  const auto text = (*made)->generate("", [&](bool more, const std::string& p) {
    calls.push_back({more, p});
    return true;
  });
  EXPECT_EQ(text, "");
  // The caller still gets one closing call, so a consumer that waits for more == false is not left
  // hanging.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].more);
  EXPECT_EQ(calls[0].piece, "");
}

TEST_F(ChatModelTest, PromptLongerThanTheContextDoesNotAbort) {
  // The configured batch exceeds the context; the slices follow the library's own limit.
  auto model = make(64, 2048, 4);
  ASSERT_TRUE(model);
  int calls = 0;
  // At most four tokens are to be predicted, so the limit of 100 calls only guards against a
  // runaway loop.
  model->generate(words(300), [&](bool, const std::string&) { return ++calls < 100; });
  EXPECT_GE(calls, 1);
}

// Feeds token bytes one by one and compares what each push releases. An unfinished character is
// held back as an empty piece: the euro sign's first two bytes give "", and the third releases all
// three. A lead byte followed by a space can no longer be completed and becomes U+FFFD. The
// zero-byte case needs the explicit length 3, or the string would end before the zero.
TEST(Utf8Pieces, AssemblesSplitCharacters) {
  const struct {
    const char* name;
    std::vector<std::string> tokens;
    std::vector<std::string> pieces;
  } kCases[] = {
      {"ascii", {"ab", "c"}, {"ab", "c"}},
      {"euro split", {"\xE2\x82", "\xAC"}, {"", "\xE2\x82\xAC"}},
      {"four bytes in three", {"\xF0\x9F", "\x98", "\x80"}, {"", "", "\xF0\x9F\x98\x80"}},
      {"broken lead repaired", {"\xE2", " x"}, {"", "\xEF\xBF\xBD x"}},
      {"zero byte ends text", {std::string("a\0b", 3)}, {"a"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PieceAssembler assembler;
    std::vector<std::string> pieces;
    for (const auto& t : c.tokens) pieces.push_back(assembler.push(t));
    EXPECT_EQ(pieces, c.pieces);
  }
  PieceAssembler open;
  EXPECT_EQ(open.push("\xE2\x82"), "");
  // At the end of the stream held bytes are not dropped: two bytes are waiting, and each becomes
  // one U+FFFD.
  EXPECT_EQ(open.flush(), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(hasDecodableSuffix("a"));
  EXPECT_TRUE(hasDecodableSuffix("\xE2z"));
  // The length 4 makes the view reach past the zero byte, which sits at index 2.
  EXPECT_EQ(indexOfByte(std::string_view("ab\0c", 4), '\0'), 2u);
}

}  // namespace
}  // namespace quillfern
