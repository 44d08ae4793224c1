// One row of the Indexing table: one stored piece of an item's text.
#pragma once

#include <cstdint>
#include <string>

namespace quillfern {

struct IndexingEntry {
  // Running identifier of the piece; its vector row and chunk keyword row carry the same one.
  std::uint64_t index = 0;
  // Upper-case account UUID text; local-folder files carry kLocalAccountId.
  std::string account;
  std::int32_t table_id = 0;  // source-table code
  std::int64_t source = 0;    // the service's source number
  std::string metadata_id;    // the item's id in its crawl-state table
  double modified = 0;        // seconds since 1970; 0 when the connector has none
  std::string content;        // the piece, compressed, sealed and Base64-encoded
};

}  // namespace quillfern
