// The largest running piece identifier that the main database still holds, in the Indexing
// rows and the piece keyword rows. The indexing handler starts past it, so that identifiers
// are never handed out twice, even for pieces that never got a vector.
#pragma once

#include <cstdint>

namespace quillfern {

class SqlStore;

// 0 when both tables are empty or cannot be read.
std::uint64_t largestPieceIdentifier(SqlStore& store);

}  // namespace quillfern
