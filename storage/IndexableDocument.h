// The description of one document to index: built by the connectors, passed unchanged by
// the indexing handler to the keyword indexer, and read by the keyword-table writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/DocumentMetadata.h"

namespace quillfern {

struct IndexableDocument {
  std::string id;        // the document's id in its crawl-state table
  std::string account;   // the account id; "Local" for files of the local folders
  int64_t source = 0;    // the service's source number
  int32_t table_id = 0;  // source-table code
  std::optional<std::string> title;
  // When present the keywords come from it instead of the content and the title.
  std::optional<std::string> keywordText;
  std::optional<int32_t> start;  // calendar entries: seconds since 1970
  std::optional<int32_t> end;
  std::optional<double> timestamp;  // seconds since 1970
  DocumentMetadata metadata;
  // The document grows piece by piece (a channel, page after page, pass after pass): its new
  // keywords add to the earlier ones and the earlier pieces keep theirs, so that every stored
  // piece stays findable.
  bool addsToEarlier = false;
};

}  // namespace quillfern
