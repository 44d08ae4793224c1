// The items a rebuilt crawl-state table lost. When the background check makes a damaged
// crawl-state table again, its items are known only from their pieces: an item its service
// still holds comes back with the next listing, but one that went meanwhile is listed by no
// crawl and so never deleted through its row, its pieces and keyword rows found for good.
// The table's accounts are noted here when it is made again; after the next complete listing
// of one of them, the connector removes the pieces and keyword rows of the account's items
// that the listing did not bring back (see removeUnlistedItems in sync/ItemIndexing.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/SqlStore.h"

namespace quillfern::unlisted {

// Notes every account with pieces in the table of this code, for the check after its next
// complete listing. False when the note could not be written.
bool noteRebuiltTable(SqlStore& store, std::int32_t tableCode);

// Whether the account's items of that table wait for that check.
bool awaitsCheck(SqlStore& store, std::int32_t tableCode, const std::string& account);

// The items of the account with pieces of that table and no row in it; absent when the rows
// could not be read.
std::optional<std::vector<std::string>> itemsWithoutRows(SqlStore& store, std::int32_t tableCode,
                                                         const std::string& account);

// The check of the account's items is done.
bool checked(SqlStore& store, std::int32_t tableCode, const std::string& account);

}  // namespace quillfern::unlisted
