#include "inference/LlamaContext.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "inference/Utf8Pieces.h"
#include "runtime/Analytics.h"
#include "runtime/BackgroundPriority.h"
#include "runtime/DiagnosticLog.h"

namespace quillfern {
namespace {

// llama.cpp reports loading details at length, in pieces that continue a line. Its warnings
// and errors go to the application's log (the remote log and the diagnostic lines), a whole
// line at a time; nothing of it reaches the terminal.
void llamaLog(ggml_log_level level, const char* text, void*) {
  static std::mutex mutex;
  static std::string line;
  static bool keeping = false;
  static LogLevel kept = LogLevel::warn;
  if (text == nullptr) return;
  std::vector<std::pair<LogLevel, std::string>> lines;
  {
    std::lock_guard lock(mutex);
    if (level != GGML_LOG_LEVEL_CONT) {
      keeping = level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR;
      kept = level == GGML_LOG_LEVEL_ERROR ? LogLevel::error : LogLevel::warn;
    }
    if (!keeping) return;
    for (const char* c = text; *c != '\0'; ++c) {
      if (*c != '\n') {
        line += *c;
        continue;
      }
      if (!line.empty()) lines.emplace_back(kept, "llama.cpp: " + line);
      line.clear();
    }
  }
  for (const auto& [lineLevel, message] : lines) {
    diagnosticLine(message);
    logMessage(lineLevel, message);
  }
}

// Once per process: the backend is shared by every model, so one instance going away must
// not tear it down under the others.
void initBackendOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    llama_log_set(llamaLog, nullptr);
    llama_backend_init();
  });
}

struct BatchOwner {
  llama_batch batch;
  ~BatchOwner() { llama_batch_free(batch); }
};

std::string trimSpacesAndTabs(std::string text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::expected<std::shared_ptr<LlamaContext>, ModelError> LlamaContext::create(
    const LLMConfig& config, int threads) {
  initBackendOnce();
  const std::string path = config.modelPath.value_or("");
  llama_model* model = llama_model_load_from_file(path.c_str(), llama_model_default_params());
  if (model == nullptr) return std::unexpected(ModelError::couldNotInitializeContext);

  auto params = llama_context_default_params();
  params.n_ctx = config.n_ctx;
  params.n_batch = config.n_batch;    // the most tokens one decode takes
  params.n_ubatch = config.n_ubatch;  // an encoder needs the whole text in one micro-batch
  // The first decode sizes the threads again; this is only where the library starts.
  const int startThreads = threads > 0 ? threads : ThreadBudget().threads();
  params.n_threads = startThreads;
  params.n_threads_batch = startThreads;
  if (config.rope_scaling_type)
    params.rope_scaling_type = static_cast<enum llama_rope_scaling_type>(*config.rope_scaling_type);
  if (config.pooling_type)
    params.pooling_type = static_cast<enum llama_pooling_type>(*config.pooling_type);
  params.embeddings = config.embeddings;
  if (config.embeddings) {
    // Room for several pieces per decode, each its own sequence. One buffer for all of them
    // keeps each sequence's room at the whole context, so a model with memory still takes
    // one piece of n_ctx tokens as before.
    params.n_seq_max = kMaxPiecesPerDecode;
    params.kv_unified = true;
  }
  llama_context* context = llama_init_from_model(model, params);
  if (context == nullptr) {
    llama_model_free(model);
    return std::unexpected(ModelError::couldNotInitializeContext);
  }

  // The random generator is seeded here once and not again between generations.
  llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
  llama_sampler_chain_add(chain, llama_sampler_init_top_k(40));
  llama_sampler_chain_add(chain, llama_sampler_init_top_p(0.95f, 1));
  llama_sampler_chain_add(chain, llama_sampler_init_min_p(0.05f, 1));
  llama_sampler_chain_add(chain, llama_sampler_init_temp(0.8f));
  llama_sampler_chain_add(chain, llama_sampler_init_dist(config.seed));

  return std::shared_ptr<LlamaContext>(new LlamaContext(model, context, chain, config, threads));
}

LlamaContext::LlamaContext(llama_model* model, llama_context* context, llama_sampler* sampler,
                           LLMConfig config, int fixedThreads)
    : model_(model),
      context_(context),
      sampler_(sampler),
      vocab_(llama_model_get_vocab(model)),
      config_(std::move(config)),
      eosTokenString_(eosTokenText(model)),
      fixedThreads_(fixedThreads),
      threads_(context ? llama_n_threads(context) : 0) {}

LlamaContext::~LlamaContext() { free(); }

void LlamaContext::free() {
  if (context_ == nullptr) return;
  // Reverse order of creation.
  llama_sampler_free(sampler_);
  llama_free(context_);
  llama_model_free(model_);
  sampler_ = nullptr;
  context_ = nullptr;
  model_ = nullptr;
  vocab_ = nullptr;
}

std::string LlamaContext::eosTokenText(const llama_model* model) {
  if (model == nullptr) return {};
  const llama_vocab* vocab = llama_model_get_vocab(model);
  const llama_token eos = llama_vocab_eos(vocab);
  // A BERT vocabulary has no end-of-sequence token; asking for the text of the null token
  // would throw inside the library.
  if (eos == LLAMA_TOKEN_NULL || eos < 0 || eos >= llama_vocab_n_tokens(vocab)) return {};
  const char* text = llama_vocab_get_text(vocab, eos);
  if (text == nullptr || !isValidUtf8Prefix(text)) return {};
  return text;
}

int LlamaContext::embeddingWidth() const { return model_ ? llama_model_n_embd(model_) : 0; }

int LlamaContext::vocabularySize() const { return vocab_ ? llama_vocab_n_tokens(vocab_) : 0; }

TokenList LlamaContext::tokenize(std::string_view text, bool addBos) {
  return tokenize(text, addBos, false);
}

TokenList LlamaContext::tokenize(std::string_view text, bool addSpecial, bool parseSpecial) {
  if (!initialized()) return {};
  const auto length = static_cast<int32_t>(text.size());
  TokenList tokens(text.size() + (addSpecial ? 1 : 0) + 1);
  int32_t n = llama_tokenize(vocab_, text.data(), length, tokens.data(),
                             static_cast<int32_t>(tokens.size()), addSpecial, parseSpecial);
  if (n < 0 && n != INT32_MIN) {
    // The guess was short (more special tokens than it allowed for): ask again at full size.
    tokens.resize(static_cast<size_t>(-n));
    n = llama_tokenize(vocab_, text.data(), length, tokens.data(),
                       static_cast<int32_t>(tokens.size()), addSpecial, parseSpecial);
  }
  if (n <= 0) return {};
  tokens.resize(static_cast<size_t>(n));
  return tokens;
}

TokenList LlamaContext::promptTokens(std::string_view prompt) {
  TokenList tokens = tokenize(prompt, true, true);
  // A prompt that spells its own begin-of-text gets one more from add-special.
  const llama_token bos = vocab_ ? llama_vocab_bos(vocab_) : LLAMA_TOKEN_NULL;
  if (tokens.size() >= 2 && bos != LLAMA_TOKEN_NULL && tokens[0] == bos && tokens[1] == bos)
    tokens.erase(tokens.begin());
  return tokens;
}

std::string LlamaContext::tokenToPiece(llama_token token) {
  if (!initialized()) return {};
  std::string bytes(8, '\0');
  int32_t n = llama_token_to_piece(vocab_, token, bytes.data(), 8, 0, false);
  if (n < 0) {
    bytes.assign(static_cast<size_t>(-n), '\0');
    n = llama_token_to_piece(vocab_, token, bytes.data(), -n, 0, false);
    if (n < 0) return {};
  }
  bytes.resize(static_cast<size_t>(n));
  return bytes;
}

std::pair<bool, std::string> LlamaContext::checkStopString(const std::string& text) const {
  if (!eosTokenString_ || eosTokenString_->empty()) return {false, text};
  const auto at = text.find(*eosTokenString_);
  if (at == std::string::npos) return {false, text};
  return {true, text.substr(0, at)};
}

std::size_t LlamaContext::specialTokenCount() const { return withSpecialTokens({}).size(); }

TokenList LlamaContext::withSpecialTokens(const TokenList& tokens) const {
  if (vocab_ == nullptr) return tokens;
  TokenList out;
  out.reserve(tokens.size() + 3);
  const llama_token bos = llama_vocab_bos(vocab_);
  const llama_token eos = llama_vocab_eos(vocab_);
  const llama_token sep = llama_vocab_sep(vocab_);
  if (llama_vocab_get_add_bos(vocab_) && bos != LLAMA_TOKEN_NULL) out.push_back(bos);
  out.insert(out.end(), tokens.begin(), tokens.end());
  if (llama_vocab_get_add_eos(vocab_) && eos != LLAMA_TOKEN_NULL) out.push_back(eos);
  if (llama_vocab_get_add_sep(vocab_) && sep != LLAMA_TOKEN_NULL) out.push_back(sep);
  return out;
}

void LlamaContext::clearMemory() {
  // An encoder-only model has no memory; the call then does nothing.
  llama_memory_clear(llama_get_memory(context_), true);
}

void LlamaContext::sizeThreads() {
  // A decode on a thread of the user's (not a background one) is one the user waits for.
  const int n = fixedThreads_ > 0 ? fixedThreads_ : budget_.threads(!threadIsBackground());
  if (n == threads_) return;
  llama_set_n_threads(context_, n, n);
  threads_ = n;
}

bool LlamaContext::packsSequences() const {
  // Only an encoder without memory sees every sequence of a decode apart from the others by
  // construction (its attention is masked per sequence and pooled per sequence); its vectors
  // then do not depend on what else was decoded with them.
  const bool encoder = !llama_model_has_decoder(model_) || !llama_get_memory(context_);
  return encoder && llama_pooling_type(context_) != LLAMA_POOLING_TYPE_NONE &&
         llama_n_seq_max(context_) > 1;
}

bool LlamaContext::fitsOneDecode(std::size_t tokens) const {
  // The library aborts on a batch beyond its own limits (an encoder needs the whole text in
  // one micro-batch); such a text gets no vector instead.
  const bool encoder = !llama_model_has_decoder(model_) || !llama_get_memory(context_);
  return tokens > 0 && tokens <= static_cast<std::size_t>(config_.n_batch) &&
         tokens <= llama_n_batch(context_) && (!encoder || tokens <= llama_n_ubatch(context_));
}

TokenList LlamaContext::embeddingTokens(std::string_view text, const TokenList& given) {
  return given.empty() ? tokenize(text, true) : withSpecialTokens(given);
}

std::vector<EmbeddingVector> LlamaContext::embed(std::string_view text, const TokenList& given) {
  if (!initialized()) return {};
  const TokenList tokens = embeddingTokens(text, given);
  auto vectors = embedLeading(std::span<const TokenList>(&tokens, 1));
  if (vectors.empty() || vectors.front().empty()) return {};
  return vectors;
}

std::vector<EmbeddingVector> LlamaContext::embedLeading(std::span<const TokenList> lists) {
  if (lists.empty()) return {};
  if (!initialized() || !fitsOneDecode(lists.front().size()))
    return std::vector<EmbeddingVector>(1);

  // Sized first: how many lists to take depends on the threads.
  sizeThreads();
  // The leading lists that fit together; a list that fits no decode ends the run, so that it
  // gets its own (empty) answer next time. On one thread one list is faster: packed, every
  // token attends (masked) over the whole batch, and the decode has no workers whose start
  // and wait it could spread over more pieces.
  std::size_t count = 1, total = lists.front().size();
  if (packsSequences() && threads_ >= kFewestThreadsToPack) {
    const std::size_t room =
        std::min<std::size_t>(llama_n_ubatch(context_), llama_n_batch(context_));
    const auto most = std::min<std::size_t>(llama_n_seq_max(context_), kMaxPiecesPerDecode);
    while (count < lists.size() && count < most && fitsOneDecode(lists[count].size()) &&
           total + lists[count].size() <= room) {
      total += lists[count].size();
      ++count;
    }
  }

  BatchOwner owner{llama_batch_init(static_cast<int32_t>(total), 0, 1)};
  llama_batch& batch = owner.batch;
  batch.n_tokens = 0;
  for (std::size_t s = 0; s < count; ++s) {
    const TokenList& tokens = lists[s];
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const int32_t k = batch.n_tokens++;
      batch.token[k] = tokens[i];
      batch.pos[k] = static_cast<llama_pos>(i);
      batch.n_seq_id[k] = 1;
      batch.seq_id[k][0] = static_cast<llama_seq_id>(s);
      // An embedding context outputs every token anyway (and warns at each decode where the
      // batch says otherwise); the last token is the one read without pooling.
      batch.logits[k] = config_.embeddings || i + 1 == tokens.size();
    }
  }

  clearMemory();
  const int32_t status = llama_decode(context_, batch);
  std::vector<EmbeddingVector> vectors(count);
  if (status == 0) {
    const int width = embeddingWidth();
    int32_t last = -1;  // the batch index of each sequence's last token
    for (std::size_t s = 0; s < count; ++s) {
      last += static_cast<int32_t>(lists[s].size());
      const float* data = llama_get_embeddings_seq(context_, static_cast<llama_seq_id>(s));
      if (data == nullptr) data = llama_get_embeddings_ith(context_, last);
      if (data != nullptr && width > 0) vectors[s].assign(data, data + width);
    }
  }
  clearMemory();
  return vectors;
}

llama_token LlamaContext::sample(std::vector<llama_token_data>& candidates) {
  llama_token_data_array array{candidates.data(), candidates.size(), -1, false};
  llama_sampler_apply(sampler_, &array);
  if (array.selected < 0 || static_cast<size_t>(array.selected) >= array.size)
    return array.size > 0 ? array.data[0].id : LLAMA_TOKEN_NULL;
  const llama_token token = array.data[array.selected].id;
  llama_sampler_accept(sampler_, token);
  return token;
}

std::string LlamaContext::generate(std::string_view prompt, const PieceCallback& onPiece) {
  if (!initialized()) {
    onPiece(false, "");
    return {};
  }
  TokenList tokens = promptTokens(prompt);
  llama_perf_context_reset(context_);
  sizeThreads();
  clearMemory();

  // Slices that fail are skipped; positions follow what the memory actually holds. The
  // library takes at most its own batch per decode (the configured one, capped by the
  // context length) and aborts the process on more.
  const size_t slice =
      std::max<size_t>(1, std::min<size_t>(config_.n_batch, llama_n_batch(context_)));
  size_t decoded = 0;
  for (size_t at = 0; at < tokens.size(); at += slice) {
    const auto n = static_cast<int32_t>(std::min(slice, tokens.size() - at));
    if (llama_decode(context_, llama_batch_get_one(tokens.data() + at, n)) == 0) decoded += n;
  }
  // Without one decoded slice there are no logits to sample from.
  if (decoded == 0) {
    onPiece(false, "");
    return {};
  }

  const int vocabSize = vocabularySize();
  std::vector<llama_token_data> candidates;
  PieceAssembler assembler;
  std::string fullText;
  const std::int64_t limit = config_.n_predict;
  for (std::int64_t produced = 0; limit == -1 || produced < limit; ++produced) {
    const float* logits = llama_get_logits_ith(context_, -1);
    if (logits == nullptr) {
      onPiece(false, "");
      break;
    }
    candidates.resize(static_cast<size_t>(vocabSize));
    for (int id = 0; id < vocabSize; ++id) candidates[id] = {id, logits[id], 0.0f};
    llama_token token = sample(candidates);

    if (llama_vocab_is_eog(vocab_, token)) {
      const std::string last = assembler.flush();
      fullText += last;
      onPiece(false, last);
      break;
    }
    const std::string piece = assembler.push(tokenToPiece(token));
    fullText += piece;
    auto [found, kept] = checkStopString(fullText);
    if (found) fullText = std::move(kept);
    const bool goOn = onPiece(!found, piece);
    if (!goOn || found) break;

    // A full memory (a positive status) leaves no logits for this token either.
    if (llama_decode(context_, llama_batch_get_one(&token, 1)) != 0) {
      onPiece(false, "");
      break;
    }
  }
  llama_perf_context_print(context_);
  return trimSpacesAndTabs(std::move(fullText));
}

}  // namespace quillfern
