#include "storage/KeywordIndexer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "platform/UnicodeText.h"
#include "runtime/Keychain.h"
#include "storage/KeywordIndexerRanking.h"
#include "storage/SqlStore.h"
#include "storage/StoreValues.h"

namespace quillfern {

namespace {

constexpr std::size_t kBatchSize = 100;

// A text's own words for the keyword index: lower case, < and > as spaces, split at every
// single space (empty words kept).
std::vector<std::string> ownWords(std::string_view text) {
  std::string lower = platform::toLowerText(text);
  std::replace_if(
      lower.begin(), lower.end(), [](char c) { return c == '<' || c == '>'; }, ' ');
  return splitKeywords(lower);
}

// Keeps first-seen order so that stored keyword texts are reproducible.
class OrderedSet {
 public:
  void add(std::string word) {
    if (seen_.insert(word).second) words_.push_back(std::move(word));
  }
  void addAll(std::vector<std::string> words) {
    for (auto& w : words) add(std::move(w));
  }
  std::vector<std::string> take() { return std::move(words_); }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> words_;
};

std::optional<std::string> preparedCreator(const std::optional<std::string>& creator) {
  if (!creator) return std::nullopt;
  std::string out = platform::toLowerText(*creator);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '<' || c == '>' || c == '"'; }, ' ');
  return out;
}

// Whole seconds toward zero. A time beyond the 64-bit range (or not a number) would be
// undefined to convert, so it is held to the range (0 for not a number); the store decides
// what a time outside its 32-bit column becomes.
std::int64_t storedTimestamp(const std::optional<double>& timestamp) {
  if (!timestamp || std::isnan(*timestamp)) return 0;
  const double whole = std::trunc(*timestamp);
  // 2^63 is exactly representable; every double below it converts.
  constexpr double kLimit = 9223372036854775808.0;
  if (whole >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (whole < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(whole);
}

DocumentMetadata preparedMetadata(const IndexableDocument& document) {
  DocumentMetadata metadata = document.metadata;
  metadata.creator = preparedCreator(metadata.creator);
  return metadata;
}

std::unordered_set<std::string> lowerKeywordSet(const KeywordResult& r) {
  std::unordered_set<std::string> set;
  for (const auto& k : r.keywords) set.insert(platform::toLowerText(k));
  return set;
}

}  // namespace

std::vector<std::string> keywordQueryWords(std::string_view query) {
  // Stored keywords are lower case and the distance counts case, so a capital in a query
  // word would cost an edit (and rule out short words altogether). Lower-cased here as the
  // stored words were; the distance itself still counts case.
  auto words = extractQueryKeywords(query, true, true);
  if (words.empty()) {
    words = splitKeywords(query);
    for (auto& w : words) w = platform::toLowerText(w);
    return words;
  }
  // The keywords and their lemmas are a set; lower-casing must not make a word count twice.
  OrderedSet lowered;
  for (const auto& w : words) lowered.add(platform::toLowerText(w));
  return lowered.take();
}

KeywordIndexer::KeywordIndexer(std::shared_ptr<SqlStore> store)
    : KeywordIndexer(std::move(store), encryptionKey()) {}

KeywordIndexer::KeywordIndexer(std::shared_ptr<SqlStore> store, ContentKey key)
    : sqlStore_(store), searchHelpers_(store, std::move(key)), monthList_(englishMonthList()) {}

std::vector<std::string> KeywordIndexer::indexDocument(
    std::string_view content, const IndexableDocument& document,
    const std::vector<IndexablePiece>& pieces, bool* writeFailed) const {
  if (writeFailed) *writeFailed = false;
  // Extraction is done before the store is touched; the rows then go in as one
  // transaction, so a failure or a crash never leaves the document half indexed, and the
  // keywords are returned only when every row is in.
  auto rows = documentRows(content, document, pieces);
  if (!rows) return {};
  if (!writeDocumentRows(document, *rows)) {
    if (writeFailed) *writeFailed = true;
    return {};
  }
  return std::move(rows->keywords);
}

std::optional<DocumentKeywordRows> KeywordIndexer::documentRows(
    std::string_view content, const IndexableDocument& document,
    const std::vector<IndexablePiece>& pieces) const {
  if (pieces.empty() || content.empty()) return std::nullopt;

  OrderedSet keywordSet;
  // The pieces are cut from the content, so their keywords come with the content's, which
  // reads their words once (with a keyword text the content's own are not needed).
  std::vector<std::string_view> pieceTexts;
  pieceTexts.reserve(pieces.size());
  for (const auto& piece : pieces) pieceTexts.emplace_back(piece.second);
  auto extracted = extractDocumentKeywordsWithPieces(
      document.keywordText ? std::string_view() : content, pieceTexts);
  if (document.keywordText) {
    keywordSet.addAll(extractDocumentKeywords(*document.keywordText));
    keywordSet.addAll(ownWords(*document.keywordText));
  } else {
    keywordSet.addAll(std::move(extracted.front()));
    if (document.title) {
      keywordSet.addAll(extractDocumentKeywords(*document.title));
      keywordSet.addAll(ownWords(*document.title));
    }
  }
  DocumentKeywordRows rows;
  rows.keywords = keywordSet.take();
  if (rows.keywords.empty()) return std::nullopt;

  // Lower case, as every other keyword is stored and every query word is read: the distance
  // counts case, so "June" would never answer "june".
  std::vector<std::string> dates;
  if (document.timestamp) dates = dateKeywords(*document.timestamp);
  for (auto& d : dates) d = platform::toLowerText(d);
  rows.keywords.insert(rows.keywords.end(), dates.begin(), dates.end());

  const std::unordered_set<std::string> documentWords(rows.keywords.begin(), rows.keywords.end());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::uint64_t pieceId = pieces[i].first;
    std::vector<std::string> words;
    for (auto& w : extracted[i + 1]) {
      if (documentWords.contains(w)) words.push_back(std::move(w));
    }
    if (words.empty()) continue;
    words.insert(words.end(), dates.begin(), dates.end());
    rows.pieces.emplace_back(pieceId, std::move(words));
  }
  rows.timestamp = storedTimestamp(document.timestamp);
  rows.metadata = preparedMetadata(document);
  return rows;
}

bool KeywordIndexer::writeDocumentRows(const IndexableDocument& document,
                                       const DocumentKeywordRows& rows) const {
  return sqlStore_->writeIndexedDocument(document, rows.keywords, rows.pieces, rows.timestamp,
                                         rows.metadata);
}

bool KeywordIndexer::writeDocumentMetadata(const IndexableDocument& document) const {
  return sqlStore_->replaceDocumentMetadata(document.id, document.account,
                                            storedTimestamp(document.timestamp),
                                            preparedMetadata(document));
}

std::vector<KeywordResult> KeywordIndexer::searchDocuments(std::string_view query,
                                                           const SearchFilters& filters) const {
  const auto words = keywordQueryWords(query);
  const bool filtered = filters.sender.has_value() || (filters.types && !filters.types->empty()) ||
                        filters.begin.has_value() || filters.end.has_value();
  // What the pruning keeps, where it keeps any; else every hit that meets the demands. The
  // store ranks only what is kept.
  bool pruned = false;
  auto results = filtered ? sqlStore_->matchFilteredDocumentKeywords(words, filters, &pruned)
                          : sqlStore_->matchDocumentKeywords(words, &pruned);
  if (pruned) return results;
  return applyExclusions(words, results);
}

std::unordered_map<DocumentIdentifier, std::vector<KeywordResult>> KeywordIndexer::searchChunks(
    std::string_view query, const std::vector<KeywordResult>& documents) const {
  std::unordered_map<DocumentIdentifier, std::vector<KeywordResult>> hits;
  const auto words = keywordQueryWords(query);
  if (words.empty() || documents.empty()) return hits;
  std::vector<std::string> ids;
  std::vector<std::string> accounts;
  ids.reserve(documents.size());
  accounts.reserve(documents.size());
  for (const auto& d : documents) {
    ids.push_back(d.id);
    accounts.push_back(d.account);
  }
  DocumentSet seen;
  sqlStore_->matchChunkKeywordsInBatches(accounts, ids, words, kBatchSize, seen, hits);
  return hits;
}

std::vector<KeywordResult> KeywordIndexer::applyExclusions(
    const std::vector<std::string>& words, const std::vector<KeywordResult>& results) const {
  std::unordered_set<std::string> exclusions;
  for (const auto& w : words) {
    if (readsAsDecimalInteger(w)) exclusions.insert(w);
  }
  for (const auto& month : monthList_) {
    if (std::find(words.begin(), words.end(), month) != words.end()) exclusions.insert(month);
  }
  if (exclusions.empty()) return results;

  std::unordered_set<std::string> remaining;
  for (const auto& w : words) {
    auto lower = platform::toLowerText(w);
    if (!exclusions.contains(lower)) remaining.insert(std::move(lower));
  }

  std::vector<KeywordResult> kept;
  for (const auto& r : results) {
    const auto keywords = lowerKeywordSet(r);
    const bool meetsDemand = std::any_of(keywords.begin(), keywords.end(),
                                         [&](const auto& k) { return exclusions.contains(k); });
    if (!meetsDemand) continue;
    if (!remaining.empty() && std::none_of(keywords.begin(), keywords.end(),
                                           [&](const auto& k) { return remaining.contains(k); })) {
      continue;
    }
    kept.push_back(r);
  }
  return kept;
}

}  // namespace quillfern
