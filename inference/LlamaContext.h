// The one wrapper around llama.cpp: a loaded GGUF model with the one context made for it.
// It tokenizes, renders single tokens as bytes, embeds texts as pooled vectors (several in one
// decode where the model allows it), samples a token and runs a streaming generation loop.
// Each decode runs on as many threads as the cores other work leaves free (ThreadBudget).
//
// An instance is not safe for concurrent use: callers serialize through the locks of
// SharedLLMContext (the embedding lock for embed and tokenize of the embedding model, the
// inference lock for generate). The key-value memory is cleared at the start of every embed
// and generate, so nothing but the sampler's random state carries from one call to the next.
#pragma once

#include <llama.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inference/ModelError.h"
#include "inference/ThreadBudget.h"
#include "runtime/LLMConfig.h"

namespace quillfern {

using TokenList = std::vector<llama_token>;
using EmbeddingVector = std::vector<float>;

// Called after every sampled token with (more pieces follow, piece); returning false stops.
// The flag is false only for a last call: end of generation, stop text found, or a failed
// decode (then with an empty piece).
using PieceCallback = std::function<bool(bool, const std::string&)>;

class LlamaContext {
 public:
  // Threads sized before each decode to the cores left free.
  static constexpr int kThreadsForFreeCores = 0;
  // The most pieces one decode of an embedding model takes, each its own sequence.
  static constexpr int kMaxPiecesPerDecode = 16;
  // The fewest threads on which a decode takes several pieces.
  static constexpr int kFewestThreadsToPack = 2;

  // Loads the model at config.modelPath with the library's default model parameters and
  // makes its context. A positive `threads` fixes the count (benchmarks compare counts); the
  // application keeps the default.
  static std::expected<std::shared_ptr<LlamaContext>, ModelError> create(
      const LLMConfig& config, int threads = kThreadsForFreeCores);

  LlamaContext(const LlamaContext&) = delete;
  LlamaContext& operator=(const LlamaContext&) = delete;
  virtual ~LlamaContext();

  // At most one vector. With `tokens` empty the text is tokenized here with the model's
  // special tokens; otherwise the tokens (plain text tokens, as tokenize(.., false) gives
  // them) are wrapped in the same special tokens and the text is ignored, so that a stored
  // piece and a question of the same text get the same vector. Empty when the wrapped list
  // is empty or longer than n_batch, or the decode fails.
  virtual std::vector<EmbeddingVector> embed(std::string_view text, const TokenList& tokens);

  // The tokens embed decodes for (text, tokens), special tokens included.
  TokenList embeddingTokens(std::string_view text, const TokenList& tokens);

  // Embeds the leading lists of `lists` (each as embeddingTokens gives it) that fit one decode,
  // and returns one vector per list embedded, in order: at least the first list's. An encoder
  // model with pooling, on at least kFewestThreadsToPack threads, takes several lists as
  // separate sequences of one decode, up to its micro-batch and kMaxPiecesPerDecode, with the
  // vectors embed gives each alone (up to float rounding); other models, and any model on one
  // thread, take one list per decode. A list that gets no vector (empty,
  // longer than n_batch, a failed decode) gets an empty one.
  std::vector<EmbeddingVector> embedLeading(std::span<const TokenList> lists);

  // Special-token markup in the text is plain text here; `addBos` adds the model's own
  // special tokens (for a BERT vocabulary [CLS] in front and [SEP] at the end).
  virtual TokenList tokenize(std::string_view text, bool addBos);

  // (found, text before the first end-of-sequence text) or (false, text).
  virtual std::pair<bool, std::string> checkStopString(const std::string& text) const;

  // The raw bytes of one token (control tokens render as nothing); not always whole UTF-8.
  virtual std::string tokenToPiece(llama_token token);

  // The prompt as generate feeds it: chat markup becomes the model's special tokens and the
  // text starts with exactly one begin-of-text token.
  TokenList promptTokens(std::string_view prompt);

  // The text of the model's end-of-sequence token; empty when it has none or it is not UTF-8.
  static std::string eosTokenText(const llama_model* model);

  // Top-k 40, top-p 0.95, min-p 0.05, temperature 0.8, then a draw with the sampler's random
  // generator (seeded once from config.seed). `candidates` is consumed.
  llama_token sample(std::vector<llama_token_data>& candidates);

  // Decodes the prompt in slices of n_batch and samples up to n_predict tokens (-1: no limit),
  // handing each piece to `onPiece`. Returns the whole text without leading and trailing
  // spaces and tabs.
  std::string generate(std::string_view prompt, const PieceCallback& onPiece);

  // Frees the native objects; later calls find the instance not initialized. Idempotent.
  void free();
  bool initialized() const { return context_ != nullptr; }

  const LLMConfig& config() const { return config_; }
  const std::optional<std::string>& eosTokenString() const { return eosTokenString_; }
  int embeddingWidth() const;
  int vocabularySize() const;
  // The tokens that embed puts around a supplied list (2 for BERT: [CLS] and [SEP]).
  std::size_t specialTokenCount() const;

 protected:
  LlamaContext(llama_model* model, llama_context* context, llama_sampler* sampler, LLMConfig config,
               int fixedThreads);

 private:
  TokenList tokenize(std::string_view text, bool addSpecial, bool parseSpecial);
  TokenList withSpecialTokens(const TokenList& tokens) const;
  void clearMemory();
  bool fitsOneDecode(std::size_t tokens) const;
  bool packsSequences() const;
  void sizeThreads();

  llama_model* model_ = nullptr;
  llama_context* context_ = nullptr;
  llama_sampler* sampler_ = nullptr;  // the chain of `sample`, owned
  const llama_vocab* vocab_ = nullptr;
  LLMConfig config_;
  std::optional<std::string> eosTokenString_;
  int fixedThreads_ = kThreadsForFreeCores;  // positive: the count every decode uses
  int threads_ = 0;                          // the count set on the context last
  ThreadBudget budget_;
};

}  // namespace quillfern
