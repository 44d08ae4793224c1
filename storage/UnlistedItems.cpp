#include "storage/UnlistedItems.h"

#include "core/SourceTable.h"

namespace quillfern::unlisted {
namespace {

// Made when a note is first written: a store whose tables were never rebuilt has none, and
// reads of it find nothing.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS UnlistedItemChecks(table_id INTEGER NOT NULL, account TEXT NOT "
    "NULL, PRIMARY KEY (table_id, account)) WITHOUT ROWID";

}  // namespace

bool noteRebuiltTable(SqlStore& store, std::int32_t tableCode) {
  return store.execute(kCreate) &&
         store.execute("INSERT OR IGNORE INTO UnlistedItemChecks(table_id, account) SELECT DISTINCT "
                       "?1, account FROM Indexing WHERE table_id = ?1 AND account IS NOT NULL",
                       {tableCode});
}

bool awaitsCheck(SqlStore& store, std::int32_t tableCode, const std::string& account) {
  // A store without the table fails the read: nothing waits.
  return !store
              .queryStrings("SELECT 1 FROM UnlistedItemChecks WHERE table_id = ? AND account = ?",
                            {tableCode, account})
              .empty();
}

std::optional<std::vector<std::string>> itemsWithoutRows(SqlStore& store, std::int32_t tableCode,
                                                         const std::string& account) {
  const auto table = sourceTableFromCode(tableCode);
  if (!table) return std::nullopt;
  const std::string name(tableName(*table));
  // The local table keeps no account: the one local account owns every row.
  const std::string sameItem = *table == SourceTable::LocalFile
                                   ? "t.id = i.metadata_id"
                                   : "t.id = i.metadata_id AND t.account = i.account";
  std::vector<std::string> items;
  const bool read = store.queryRows(
      "SELECT DISTINCT i.metadata_id FROM Indexing i WHERE i.account = ? AND i.table_id = ? AND "
      "i.metadata_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " + name + " t WHERE " + sameItem +
          ")",
      {account, tableCode}, [&](const Statement& row) {
        items.push_back(row.text(0));
        return true;
      });
  if (!read) return std::nullopt;
  return items;
}

bool checked(SqlStore& store, std::int32_t tableCode, const std::string& account) {
  return store.execute("DELETE FROM UnlistedItemChecks WHERE table_id = ? AND account = ?",
                       {tableCode, account});
}

}  // namespace quillfern::unlisted
