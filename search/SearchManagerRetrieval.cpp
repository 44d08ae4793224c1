// The documents search behind questions and suggestions: keyword hits joined with the nearest
// stored pieces, turned into results and ordered.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/LocalAccount.h"
#include "search/SearchManager.h"

namespace quillfern {
namespace {

bool hasFilter(const SearchFilters& f) {
  return f.sender || (f.types && !f.types->empty()) || f.begin || f.end;
}

// Keyword rows of local files carry the account text "Local" while their Indexing rows carry
// the local account's id; both name the same document.
std::string indexingAccount(const std::string& keywordAccount) {
  return keywordAccount == kLocalKeywordAccount ? std::string(kLocalAccountId) : keywordAccount;
}

bool sameDocument(const IndexingEntry& row, const KeywordResult& hit) {
  return row.metadata_id == hit.id && row.account == indexingAccount(hit.account);
}

// The windows of the result builder hold the neighbours only; the answer's context wants the
// piece among them, in identifier order.
std::vector<IndexingWindow> withOwnRows(std::vector<IndexingWindow> rows) {
  for (auto& [row, window] : rows) {
    auto at = std::ranges::lower_bound(window, row.index, {}, &IndexingEntry::index);
    if (at == window.end() || at->index != row.index) window.insert(at, row);
  }
  return rows;
}

// A score in whole tenths, halves away from zero; the groups are keyed by it.
long tenths(double score) { return std::lround(score * 10.0); }
long tenths(float score) { return std::lround(std::round(score * 10.0f)); }

}  // namespace

RetrievedResults SearchManager::retrieve(const std::string& text, const SearchFilters& filters,
                                         bool suggestion) {
  // The two searches share nothing (the vectors have a database of their own), so the
  // keyword search runs beside the embedding and knn, on a thread of this question's own: a
  // shared pool may be busy with background work. While a crawl writes, the keyword search's
  // waits for the main store then pass during the knn rather than after it.
  std::vector<NearestPiece> semantic;
  std::vector<KeywordResult> keywordHits;
  auto searchKeywords = [&] {
    if (auto indexer = llmHandler_ ? llmHandler_->keywordIndexer() : nullptr) {
      keywordHits = indexer->searchDocuments(text, filters);
    }
  };
  if (!hasFilter(filters) && llmHandler_) {
    // Without an embedding model the semantic search returns at once: no thread for it.
    std::optional<std::jthread> keywords;
    try {
      if (llmHandler_->canEmbed()) keywords.emplace(searchKeywords);
    } catch (const std::system_error&) {
      // No thread to be had: one search after the other.
    }
    semantic = llmHandler_->semanticSearch(text);
    if (keywords) {
      keywords->join();
    } else {
      searchKeywords();
    }
  } else {
    searchKeywords();
  }
  if (suggestion && keywordHits.size() > kSuggestionHits) keywordHits.resize(kSuggestionHits);

  const auto rows = mergeHits(text, semantic, keywordHits);
  std::vector<SearchResult> results;
  std::unordered_map<Uuid, std::vector<IndexingEntry>> windows;
  std::unordered_map<Uuid, std::uint64_t> pieceIds;
  for (const auto& [row, window] : rows) {
    float score = 0;
    for (const auto& hit : keywordHits) {
      if (sameDocument(row, hit)) {
        score = hit.matchQuality;
        break;
      }
    }
    auto result = searchHelpers_.makeSearchResult(row, score);
    if (!result) continue;
    windows[result->id] = window;
    pieceIds[result->id] = row.index;
    results.push_back(std::move(*result));
  }
  return rerank(text, results, windows, pieceIds);
}

std::vector<IndexingWindow> SearchManager::mergeHits(
    const std::string& text, const std::vector<NearestPiece>& semanticHits,
    const std::vector<KeywordResult>& keywordHits) {
  std::vector<std::uint64_t> semanticIds;
  semanticIds.reserve(semanticHits.size());
  for (const auto& hit : semanticHits) semanticIds.push_back(hit.chunkId);
  const auto semanticRows =
      withOwnRows(searchHelpers_.loadIndexingEntries(semanticIds, kWindowRadius));
  if (keywordHits.empty()) return semanticRows;

  // Keyword documents that the semantic search found too: their best semantic piece.
  std::vector<IndexingWindow> joined;
  std::unordered_set<std::string> matched;
  for (const auto& hit : keywordHits) {
    for (const auto& row : semanticRows) {
      if (sameDocument(row.first, hit)) {
        joined.push_back(row);
        matched.insert(row.first.metadata_id);
        break;
      }
    }
  }
  // The best semantic pieces of other documents.
  const std::size_t best = std::min(kSemanticJoin, semanticRows.size());
  for (std::size_t i = 0; i < best; ++i) {
    if (!matched.contains(semanticRows[i].first.metadata_id)) joined.push_back(semanticRows[i]);
  }

  // Keyword documents without a semantic piece: their matching pieces, or their first two.
  auto indexer = llmHandler_->keywordIndexer();
  const auto chunkHits = indexer->searchChunks(text, keywordHits);
  DocumentPieceIds storedPieces;
  std::vector<std::string> ids;
  std::vector<std::string> accounts;
  for (const auto& hit : keywordHits) {
    ids.push_back(hit.id);
    accounts.push_back(indexingAccount(hit.account));
  }
  if (!ids.empty() && ids.size() == accounts.size()) {
    DocumentSet seen;
    store_->indexIdsByDocument(ids, accounts, kIdBatch, seen, storedPieces);
  }
  std::vector<std::uint64_t> collected;
  for (const auto& hit : keywordHits) {
    if (matched.contains(hit.id)) continue;
    if (auto it = chunkHits.find(DocumentIdentifier{hit.id, hit.account});
        it != chunkHits.end() && !it->second.empty()) {
      for (const auto& piece : it->second) {
        if (piece.chunk_id) collected.push_back(*piece.chunk_id);
      }
    } else if (auto stored =
                   storedPieces.find(DocumentIdentifier{hit.id, indexingAccount(hit.account)});
               stored != storedPieces.end()) {
      const std::size_t n = std::min<std::size_t>(2, stored->second.size());
      collected.insert(collected.end(), stored->second.begin(), stored->second.begin() + n);
    }
  }
  if (!collected.empty()) {
    auto keywordRows = withOwnRows(searchHelpers_.loadIndexingEntries(collected, kWindowRadius));
    joined.insert(joined.begin(), keywordRows.begin(), keywordRows.end());
  }
  return joined;
}

RetrievedResults SearchManager::rerank(
    const std::string& text, const std::vector<SearchResult>& results,
    const std::unordered_map<Uuid, std::vector<IndexingEntry>>& windows,
    const std::unordered_map<Uuid, std::uint64_t>& pieceIds) {
  const std::size_t n = results.size();
  // Groups by score in tenths, highest first; results enter in their incoming order.
  std::map<long, std::vector<SearchResult>, std::greater<>> groups;
  bool keywordOrder = false;
  if (n >= kRerankLimit) {
    for (const auto& r : results) groups[tenths(r.matchQuality.value_or(0.0f))].push_back(r);
  } else if (n > 0 && !(llmHandler_ && llmHandler_->canEmbed())) {
    // No embedding model (it cannot ship with this build and is usually absent): nothing
    // can be scored by similarity, so the keyword results keep their keyword order rather
    // than all being dropped.
    groups[0] = results;
    keywordOrder = true;
  } else if (n > 0) {
    std::vector<std::string> excerpts;
    excerpts.reserve(n);
    for (const auto& r : results) excerpts.push_back(r.excerpt);
    const auto similarities = llmHandler_->rerank(text, excerpts);
    // A result without a similarity has no group and is dropped.
    for (std::size_t i = 0; i < n && i < similarities.size(); ++i) {
      groups[tenths(similarities[i])].push_back(results[i]);
    }
  }

  std::vector<SearchResult> ordered;
  for (auto& [score, group] : groups) {
    if (!keywordOrder) std::ranges::stable_sort(group, std::greater<>{}, &SearchResult::modified);
    ordered.insert(ordered.end(), group.begin(), group.end());
  }

  RetrievedResults out;
  if (n >= 3) {
    out.expandedContext = ordered;
  } else if (n >= 1) {
    // Each hit amid its neighbouring pieces of the same item.
    for (const auto& hit : ordered) {
      const auto piece = pieceIds.find(hit.id);
      const std::uint64_t p = piece == pieceIds.end() ? 0 : piece->second;
      const auto window = windows.find(hit.id);
      std::vector<SearchResult> context;
      bool inserted = false;
      if (window != windows.end()) {
        for (const auto& row : window->second) {
          auto neighbour = searchHelpers_.makeSearchResult(row, std::nullopt);
          if (!neighbour || neighbour->deeplink != hit.deeplink) continue;
          if (!inserted && row.index >= p) {
            context.push_back(hit);
            inserted = true;
          }
          context.push_back(std::move(*neighbour));
        }
      }
      if (context.empty()) context.push_back(hit);
      out.expandedContext.insert(out.expandedContext.end(), context.begin(), context.end());
    }
  }
  std::unordered_set<std::string> links;
  for (const auto& r : ordered) {
    if (links.insert(r.deeplink).second) out.queryResults.push_back(r);
  }
  return out;
}

}  // namespace quillfern
