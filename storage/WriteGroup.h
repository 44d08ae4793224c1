// The one way both databases write a group: every write in a savepoint of its own, all of
// them in one transaction, so that a group of items shares its commit and each item is kept
// whole or not at all.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <span>
#include <vector>

namespace quillfern {

// Runs `body` in a savepoint of the caller's connection (a transaction when none is open),
// rolled back unless it returns true; whether it was kept.
using SavepointRunner = std::function<bool(const std::function<bool()>& body)>;

// Runs `writes` in one savepoint of `db` through `inSavepoint`, each in a nested one: which
// were kept. A fault that rolls the whole transaction back keeps none. The caller holds its
// connection's write lock throughout.
std::vector<bool> runWriteGroup(sqlite3* db, std::span<const std::function<bool()>> writes,
                                const SavepointRunner& inSavepoint);

}  // namespace quillfern
