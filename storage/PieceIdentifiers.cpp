#include "storage/PieceIdentifiers.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "storage/SqlStore.h"

namespace quillfern {

std::uint64_t largestPieceIdentifier(SqlStore& store) {
  // The piece table keeps values as bound (its columns have no type); the cast compares them
  // as numbers.
  static constexpr std::array<std::string_view, 2> kQueries = {
      "SELECT MAX(CAST(id AS INTEGER)) FROM Indexing",
      "SELECT MAX(CAST(id AS INTEGER)) FROM ChunkKeywords",
  };
  std::uint64_t largest = 0;
  for (const auto sql : kQueries) {
    store.queryRows(sql, {}, [&](const Statement& row) {
      largest = std::max(largest, row.uint64(0));
      return false;
    });
  }
  return largest;
}

}  // namespace quillfern
