// The documents search behind questions and suggestions: keyword hits joined with the nearest
// stored pieces, turned into results and ordered.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_set>

#include "core/LocalAccount.h"
#include "search/SearchManager.h"
#include "storage/StatementWatch.h"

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

std::pair<std::vector<NearestPiece>, std::vector<KeywordResult>> SearchManager::searchHits(
    const std::string& text, const SearchFilters& filters, bool suggestion) {
  // The two searches share nothing (the vectors have a database of their own), so the
  // keyword search runs beside the embedding and knn, on a thread of this question's own: a
  // shared pool may be busy with background work. While a crawl writes, the keyword search's
  // waits for the main store then pass during the knn rather than after it.
  std::vector<NearestPiece> semantic;
  std::vector<KeywordResult> keywordHits;
  std::optional<StatementWatch::Failure> keywordFailure;
  auto searchKeywords = [&] {
    // A watch of the keyword thread's own, handed to the question's when it ends.
    StatementWatch watch;
    if (auto indexer = llmHandler_ ? llmHandler_->keywordIndexer() : nullptr) {
      keywordHits = indexer->searchDocuments(text, filters);
    }
    keywordFailure = watch.failure();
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
  if (keywordFailure) StatementWatch::noteFailure(*keywordFailure);
  if (suggestion && keywordHits.size() > kSuggestionHits) keywordHits.resize(kSuggestionHits);
  return {std::move(semantic), std::move(keywordHits)};
}

RetrievedResults SearchManager::retrieve(const std::string& text, const SearchFilters& filters,
                                         bool suggestion) {
  const auto [semantic, keywordHits] = searchHits(text, filters, suggestion);
  return retrieveFrom(text, semantic, keywordHits);
}

RetrievedResults SearchManager::retrieveFrom(const std::string& text,
                                             const std::vector<NearestPiece>& semantic,
                                             const std::vector<KeywordResult>& keywordHits) {
  const auto rows = mergeHits(text, semantic, keywordHits);
  // Each row's score is that of the first keyword hit of its document.
  std::unordered_map<DocumentIdentifier, float> scores;
  for (const auto& hit : keywordHits)
    scores.try_emplace(DocumentIdentifier{hit.id, indexingAccount(hit.account)}, hit.matchQuality);
  std::vector<SearchResult> results;
  std::unordered_map<Uuid, std::vector<IndexingEntry>> windows;
  std::unordered_map<Uuid, std::uint64_t> pieceIds;
  for (const auto& [row, window] : rows) {
    const auto score = scores.find(DocumentIdentifier{row.metadata_id, row.account});
    auto result =
        searchHelpers_.makeSearchResult(row, score == scores.end() ? 0.0f : score->second);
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

namespace quillfern {
namespace {

// One document of the order the window shows: a keyword document whose pieces are read only
// when needed, or a semantic row, read already. Every row the whole road makes of it shares
// its score and its crawl row, so it holds one place in the order, however many rows it has.
struct Candidate {
  std::optional<std::size_t> hit;    // the keyword hit, for a keyword document
  std::optional<IndexingEntry> row;  // the row, for a semantic one
  std::string metadataId;
  std::string account;  // as the Indexing rows carry it
  std::int32_t tableId = 0;
  float score = 0;
  const SearchResult* described = nullptr;  // the crawl row's result, without an excerpt
  bool resolved = false;
  std::vector<IndexingEntry> rows;  // once resolved: the rows the whole road makes of it
};

}  // namespace

std::optional<std::vector<SearchResult>> SearchManager::shownInOrder(
    const std::string& text, const std::vector<NearestPiece>& semantic,
    const std::vector<KeywordResult>& keywordHits) {
  auto indexer = llmHandler_ ? llmHandler_->keywordIndexer() : nullptr;
  if (keywordHits.empty() || !indexer) return std::nullopt;
  // Every read below in one transaction of the read connection (the searches, on threads of
  // their own, are over).
  const SqlStore::SearchSnapshot snapshot(*store_);

  // The semantic rows and their two passes, as mergeHits joins them (their windows only
  // serve answers of one or two results, which the whole road builds).
  std::vector<std::uint64_t> semanticIds;
  semanticIds.reserve(semantic.size());
  for (const auto& hit : semantic) semanticIds.push_back(hit.chunkId);
  std::vector<IndexingEntry> semanticRows;
  for (auto& [row, window] : searchHelpers_.loadIndexingEntries(semanticIds, 0))
    semanticRows.push_back(std::move(row));
  std::vector<const IndexingEntry*> joined;
  std::unordered_set<std::string> matched;
  for (const auto& hit : keywordHits) {
    for (const auto& row : semanticRows) {
      if (sameDocument(row, hit)) {
        joined.push_back(&row);
        matched.insert(row.metadata_id);
        break;
      }
    }
  }
  for (std::size_t i = 0; i < std::min(kSemanticJoin, semanticRows.size()); ++i) {
    if (!matched.contains(semanticRows[i].metadata_id)) joined.push_back(&semanticRows[i]);
  }

  std::unordered_map<DocumentIdentifier, float> scores;
  for (const auto& hit : keywordHits)
    scores.try_emplace(DocumentIdentifier{hit.id, indexingAccount(hit.account)}, hit.matchQuality);
  const auto scoreOf = [&](const std::string& id, const std::string& account) {
    const auto found = scores.find(DocumentIdentifier{id, account});
    return found == scores.end() ? 0.0f : found->second;
  };

  // In the whole road's incoming order: the keyword documents' pieces, then the joined rows.
  std::vector<Candidate> candidates;
  std::vector<std::string> slotIds, slotAccounts;
  for (std::size_t h = 0; h < keywordHits.size(); ++h) {
    const auto& hit = keywordHits[h];
    if (matched.contains(hit.id)) continue;
    Candidate& c = candidates.emplace_back();
    c.hit = h;
    c.metadataId = hit.id;
    c.account = indexingAccount(hit.account);
    c.tableId = hit.table_id;
    c.score = scoreOf(c.metadataId, c.account);
    slotIds.push_back(c.metadataId);
    slotAccounts.push_back(c.account);
  }
  // A keyword document without a stored piece makes no row. Where the index that answers
  // this is still to be made, each is taken to have one until its pieces are read.
  if (const auto held = store_->documentsWithPieces(slotIds, slotAccounts)) {
    std::size_t k = 0;
    for (auto& c : candidates) {
      if (!(*held)[k++]) {
        c.resolved = true;  // no rows
      }
    }
  }
  for (const auto* row : joined) {
    Candidate& c = candidates.emplace_back();
    c.row = *row;
    c.metadataId = row->metadata_id;
    c.account = row->account;
    c.tableId = row->table_id;
    c.score = scoreOf(c.metadataId, c.account);
    c.resolved = true;
    c.rows = {*row};
  }

  // Each document's crawl row, read once: a document without one makes no result.
  std::map<std::tuple<std::int32_t, std::string, std::string>, std::optional<SearchResult>>
      described;
  std::size_t nominal = 0;
  for (auto& c : candidates) {
    if (c.resolved && c.rows.empty()) continue;
    auto [at, added] = described.try_emplace({c.tableId, c.account, c.metadataId});
    if (added) {
      IndexingEntry bare;
      bare.account = c.account;
      bare.table_id = c.tableId;
      bare.metadata_id = c.metadataId;
      at->second = searchHelpers_.makeSearchResult(bare, std::nullopt);
    }
    if (at->second) {
      c.described = &*at->second;
      ++nominal;
    }
  }
  if (nominal < kRerankLimit) return std::nullopt;

  // The rows of keyword documents, as mergeHits collects them: their matching pieces, or
  // their first two. False when a row names another document than its keyword rows do,
  // which only the whole road orders rightly.
  const auto resolve = [&](std::span<Candidate* const> group) {
    std::vector<KeywordResult> hits;
    for (const auto* c : group) hits.push_back(keywordHits[*c->hit]);
    const auto chunkHits = indexer->searchChunks(text, hits);
    const auto matchingPieces = [&](const Candidate& c) -> const std::vector<KeywordResult>* {
      const auto& hit = keywordHits[*c.hit];
      const auto it = chunkHits.find(DocumentIdentifier{hit.id, hit.account});
      return it == chunkHits.end() || it->second.empty() ? nullptr : &it->second;
    };
    // The stored pieces are asked only of the documents without a matching one.
    std::vector<std::string> ids, accounts;
    for (const auto* c : group) {
      if (matchingPieces(*c) != nullptr) continue;
      ids.push_back(c->metadataId);
      accounts.push_back(c->account);
    }
    DocumentSet seen;
    DocumentPieceIds stored;
    if (!ids.empty()) store_->indexIdsByDocument(ids, accounts, kIdBatch, seen, stored);
    for (auto* c : group) {
      std::vector<std::uint64_t> collected;
      if (const auto* pieces = matchingPieces(*c)) {
        for (const auto& piece : *pieces) {
          if (piece.chunk_id) collected.push_back(*piece.chunk_id);
        }
      } else if (auto found = stored.find(DocumentIdentifier{c->metadataId, c->account});
                 found != stored.end()) {
        const std::size_t n = std::min<std::size_t>(2, found->second.size());
        collected.assign(found->second.begin(), found->second.begin() + n);
      }
      c->rows.clear();
      for (auto& [row, window] : searchHelpers_.loadIndexingEntries(collected, 0)) {
        if (row.metadata_id != c->metadataId || row.account != c->account ||
            row.table_id != c->tableId)
          return false;
        c->rows.push_back(std::move(row));
      }
      c->resolved = true;
    }
    return true;
  };
  constexpr std::size_t kResolvedTogether = 16;
  const auto resolveFrom = [&](std::vector<Candidate*>& order, std::size_t at) {
    std::vector<Candidate*> group;
    for (std::size_t i = at; i < order.size() && group.size() < kResolvedTogether; ++i) {
      if (!order[i]->resolved && order[i]->described) group.push_back(order[i]);
    }
    return group.empty() || resolve(group);
  };

  // At least kRerankLimit rows, counted in incoming order: the keyword scores order them.
  std::vector<Candidate*> incoming;
  for (auto& c : candidates) {
    if (c.described && !(c.resolved && c.rows.empty())) incoming.push_back(&c);
  }
  std::size_t rows = 0;
  for (std::size_t i = 0; i < incoming.size() && rows < kRerankLimit; ++i) {
    if (!incoming[i]->resolved && !resolveFrom(incoming, i)) return std::nullopt;
    rows += incoming[i]->rows.size();
  }
  if (rows < kRerankLimit) return std::nullopt;

  // The groups of rerank: by score in tenths, highest first, newest first within a group,
  // incoming order among equals.
  std::vector<Candidate*> ordered = incoming;
  std::ranges::stable_sort(ordered, [](const Candidate* a, const Candidate* b) {
    const long ta = tenths(a->score), tb = tenths(b->score);
    if (ta != tb) return ta > tb;
    return a->described->modified > b->described->modified;
  });

  std::vector<SearchResult> shown;
  std::unordered_set<std::string> links;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    Candidate* c = ordered[i];
    if (links.contains(c->described->deeplink)) continue;
    const bool inFull = shown.size() < kShownInFull;
    if (inFull && !c->resolved && !resolveFrom(ordered, i)) return std::nullopt;
    if (c->resolved && c->rows.empty()) continue;
    links.insert(c->described->deeplink);
    SearchResult result = *c->described;
    result.id = Uuid::random();
    result.matchQuality = c->score;
    if (inFull) result.excerpt = searchHelpers_.excerptOf(c->rows.front());
    shown.push_back(std::move(result));
  }
  return shown;
}

std::expected<ShownResults, SearchFailure> SearchManager::retrieveShown(
    const std::string& text, const SearchFilters& filters, bool suggestion) {
  StatementWatch watch;
  auto [semantic, keywordHits] = searchHits(text, filters, suggestion);
  auto whole = std::make_shared<std::optional<RetrievedResults>>();
  ShownResults shown;
  if (auto inOrder = shownInOrder(text, semantic, keywordHits)) {
    shown.queryResults = std::move(*inOrder);
  } else {
    *whole = retrieveFrom(text, semantic, keywordHits);
    shown.queryResults = (*whole)->queryResults;
  }
  if (const auto& failed = watch.failure())
    return std::unexpected(
        SearchFailure{"The search could not read the index: " + failed->message});
  shown.complete = [this, whole, text, semantic = std::move(semantic),
                    keywordHits = std::move(keywordHits)] {
    if (!*whole) *whole = retrieveFrom(text, semantic, keywordHits);
    return **whole;
  };
  return shown;
}

}  // namespace quillfern
