// Cutting extracted text into the pieces that get their own identifier, keyword rows and
// vector. Sentences (ICU's sentence breaks for the current locale) are gathered into pieces
// of at most a number of user-perceived characters; very long sentences are cut by words.
// The indexing handler then filters the pieces, thins very long texts and packs pieces into
// chunks that fit one embedding batch.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "inference/LlamaContext.h"

namespace quillfern {

inline constexpr std::size_t kPieceLength = 256;  // characters per piece when indexing
inline constexpr std::size_t kThinningThreshold = 1000;
inline constexpr std::size_t kThinningStep = 5;

// Pieces of at most maxLength characters, sentences kept whole where they fit.
std::vector<std::string> splitIntoPieces(std::string_view text, std::size_t maxLength);

// A sentence cut at spaces into pieces of at most maxLength characters; longer words are
// dropped.
std::vector<std::string> splitLongSentence(std::string_view sentence, std::size_t maxLength);

// Whether a piece is worth indexing: more than two words (parts between blanks, empty parts
// included) and at least one of them shorter than 16 characters.
bool isIndexablePiece(std::string_view piece);

// The pieces that pass isIndexablePiece (the first piece alone when none passes), thinned to
// every fifth when more than kThinningThreshold remain.
std::vector<std::string> selectPieces(std::vector<std::string> pieces);

struct PackedChunks {
  std::vector<std::string> chunks;
  std::vector<TokenList> tokens;  // one list per chunk: its pieces' tokens, concatenated
};

// Packs pieces in order into chunks whose token count stays below `limit`; each piece is
// tokenized once (with a trailing space) through `tokenize`.
PackedChunks packPieces(const std::vector<std::string>& pieces, std::size_t limit,
                        const std::function<TokenList(const std::string&)>& tokenize);

}  // namespace quillfern
