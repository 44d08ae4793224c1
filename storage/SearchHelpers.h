// Builds the hits the user sees from index rows: reads a piece's Indexing row with the rows
// around it, then the crawl-state row of its item, and makes a SearchResult with the item's
// title, a header key, the deep link that opens it in its own service, an icon and the
// piece's text opened from its sealed form. Also home of the keyword extractors
// (storage/SearchHelpersKeywords.h) that the keyword indexer uses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/IndexingEntry.h"
#include "core/SearchResult.h"
#include "runtime/ContentKey.h"
#include "storage/SearchHelpersKeywords.h"

namespace quillfern {

class SqlStore;

// A hit's piece and the pieces stored around it.
using IndexingWindow = std::pair<IndexingEntry, std::vector<IndexingEntry>>;

class SearchHelpers {
 public:
  // The display name of a linked account by its id text; absent when the registry does not
  // know it. Gmail links of an account with a name open in that account's mailbox.
  using DisplayNameLookup = std::function<std::optional<std::string>(std::string_view)>;

  // `key` opens excerpts. Without a lookup the shared service registry answers.
  SearchHelpers(std::shared_ptr<SqlStore> store, ContentKey key,
                DisplayNameLookup displayName = {});
  virtual ~SearchHelpers() = default;

  // For each identifier in order, its entry and its neighbours within `radius` (the
  // question pipeline asks 5, the recent-items refresh 1); identifiers without a row are
  // skipped.
  virtual std::vector<IndexingWindow> loadIndexingEntries(const std::vector<std::uint64_t>& ids,
                                                          std::uint64_t radius) const;

  // The result for an entry, or nothing when its table code names no table, its item has
  // no crawl-state row, or the row's title is empty. A damaged or wrongly keyed excerpt
  // gives an empty excerpt, not a missing result.
  virtual std::optional<SearchResult> makeSearchResult(const IndexingEntry& entry,
                                                       std::optional<float> matchQuality) const;

  // The entry's piece opened from its sealed form, as makeSearchResult gives it.
  std::string excerptOf(const IndexingEntry& entry) const;

  const ContentKey& encryptKey() const { return encryptKey_; }

 private:
  std::shared_ptr<SqlStore> store_;
  ContentKey encryptKey_;
  DisplayNameLookup displayName_;
};

// The icon of a source-table code; codes that name no table get the folder symbol.
SearchResultDisplayIcon displayIconForServiceType(std::int32_t tableId);

}  // namespace quillfern
