// SqlStore: the Indexing table of sealed pieces, the conversation history and the recent
// items (modified items, opened results).
#include <limits>

#include "platform/Base64.h"
#include "runtime/Analytics.h"
#include "runtime/Clock.h"
#include "storage/SqlStore.h"
#include "storage/StoreValues.h"

namespace quillfern {
namespace {

// Columns are read by position, so a SELECT passed through here must list id, account, table_id,
// source, metadata_id and content in that order, as getIndexWindow does.
IndexingEntry readIndexingRow(const Statement& r) {
  IndexingEntry e;
  e.index = r.uint64(0);
  e.account = r.text(1);
  e.table_id = r.int32(2);
  e.source = r.int32(3);
  e.metadata_id = r.text(4);
  e.content = r.text(5);
  return e;  // modified is not read and stays 0
}

// A stored number that maps to no known type reads as file, so the row stays in the list instead
// of being dropped.
DocumentMetadataType typeOrFile(int64_t raw) {
  return documentMetadataTypeFromRaw(raw).value_or(DocumentMetadataType::file);
}

// Base64 of the conversation's JSON form, or nothing when it cannot be read back.
std::optional<Conversation> decodeConversation(const std::string& encoded) {
  if (encoded.empty()) return std::nullopt;
  auto bytes = platform::base64Decode(encoded);
  if (!bytes) return std::nullopt;
  // The view borrows the decoded bytes, so `bytes` has to outlive this call.
  auto conversation = decodeJson<Conversation>(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!conversation) return std::nullopt;
  return std::move(*conversation);
}

}  // namespace

// ---- Indexing table

bool SqlStore::upsertIndexingEntry(const IndexingEntry& e) {
  // REPLACE removes a row that conflicts on a unique key before inserting, so the values given
  // here become the whole row; nothing of the old one is merged in.
  return execute(
      "    REPLACE INTO Indexing(id, account, table_id, source, metadata_id, modified, content)\n"
      "    VALUES (?, ?, ?, ?, ?, ?, ?)",
      {storedId(e.index), e.account, e.table_id, e.source, e.metadata_id, e.modified, e.content});
}

IndexWindow SqlStore::getIndexWindow(uint64_t id, uint64_t radius) {
  IndexWindow window;
  // The subtraction is unsigned and would wrap below zero, so a radius that reaches past the start
  // gives 0: id 3 with radius 5 reads from 0, id 10 with radius 3 from 7.
  const uint64_t low = radius >= id ? 0 : id - radius;
  constexpr auto kTop = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The upper end stops at the greatest signed 64-bit value. The test on id comes first because
  // kTop - id would wrap for a larger id; comparing radius with that difference avoids overflow in
  // id + radius. With id = kTop - 2 and radius 5, 5 > 2 gives kTop.
  const uint64_t high = id > kTop || radius > kTop - id ? kTop : id + radius;
  // A read of the search road: it never waits for a write.
  const auto session = readSession();
  auto stmt = session.prepare(
      "    SELECT id, account, table_id, source, metadata_id, content\n"
      "    FROM Indexing WHERE id BETWEEN ? AND ? ORDER BY id");
  // A failed prepare or bind gives an empty window, which looks the same to the caller as a range
  // without rows.
  if (!stmt || !stmt->bind(SqlValues{storedId(low), storedId(high)})) return window;
  while (stmt->step() == Statement::Step::Row) {
    auto entry = readIndexingRow(*stmt);
    // The piece asked for is kept apart from its neighbours, which stay in ascending id order.
    // Gaps in the ids are not filled: a radius of 2 gives at most four neighbours.
    if (entry.index == id) {
      window.entry = std::move(entry);
    } else {
      window.neighbours.push_back(std::move(entry));
    }
  }
  return window;
}

// A cutoff of zero or less means no time limit. Otherwise the comparison is strict: with cutoff
// 100, a piece modified at 99.5 is listed and one at exactly 100 is not.
std::vector<uint64_t> SqlStore::indexIdsForDocument(const std::string& account,
                                                    const std::string& id, double cutoff) {
  std::vector<uint64_t> ids;
  const auto collect = [&](const Statement& r) {
    ids.push_back(r.uint64(0));
    return true;
  };
  if (cutoff > 0) {
    // The whole-second cut-off is bound as an integer; SQLite compares it numerically
    // with the floating-point column.
    queryRows("SELECT id FROM Indexing WHERE account = ? AND metadata_id = ? AND modified < ?",
              {account, id, wholeSeconds(cutoff)}, collect);
  } else {
    queryRows("SELECT id FROM Indexing WHERE account = ? AND metadata_id = ?", {account, id},
              collect);
  }
  return ids;
}

// A negative source stands for every source of the account; 0 is an ordinary source value and does
// filter.
std::vector<uint64_t> SqlStore::indexIdsForAccount(const std::string& account, int64_t source) {
  std::vector<uint64_t> ids;
  const auto collect = [&](const Statement& r) {
    ids.push_back(r.uint64(0));
    return true;
  };
  if (source >= 0) {
    queryRows("SELECT id FROM Indexing WHERE account = ? AND source = ?", {account, source},
              collect);
  } else {
    queryRows("SELECT id FROM Indexing WHERE account = ?", {account}, collect);
  }
  return ids;
}

// Reads `source` as indexIdsForAccount does, so the same arguments name the same rows. A caller
// that needs the ids must fetch them before this call, since the rows are gone afterwards.
bool SqlStore::deleteIndexingEntries(const std::string& account, int64_t source) {
  if (source >= 0) {
    return execute("DELETE FROM Indexing WHERE account = ? AND source = ?", {account, source});
  }
  return execute("DELETE FROM Indexing WHERE account = ?", {account});
}

// ---- Conversation history

bool SqlStore::upsertConversation(const Conversation& conversation) {
  // Encoding comes before any statement, so a conversation that cannot be encoded leaves its
  // stored row as it was.
  auto json = encodeJson(conversation);
  if (!json) {
    logMessage(LogLevel::warn, "Error JSON encoding conversation history");
    return false;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(json->data());
  // The mtime column holds whole seconds and serves the range conditions and the ordering; the
  // readers take the conversation's own mtime from the encoded form. The id is stored as text, the
  // form loadConversation looks it up by.
  return execute("REPLACE INTO ConversationHistory(id, mtime, encodedHistory) VALUES (?, ?, ?)",
                 {conversation.id.toString(), wholeSeconds(conversation.mtime),
                  platform::base64Encode(std::span(data, json->size()))});
}

bool SqlStore::addRealtimeConversation(const Uuid& id) {
  return execute("REPLACE INTO RealtimeConversationList(id) VALUES (?)", {id.toString()});
}

// The limit is inclusive, so a conversation at exactly `since` is loaded. The query's newest-first
// order does not survive in the unordered map; a caller that shows a list must sort by mtime
// itself.
std::unordered_map<Uuid, ConversationHistory> SqlStore::loadConversationHistory(double since) {
  std::vector<std::string> encoded;
  queryRows(
      "    SELECT encodedHistory FROM ConversationHistory\n"
      "    WHERE mtime >= ? ORDER BY mtime DESC",
      {wholeSeconds(since)}, [&](const Statement& r) {
        encoded.push_back(r.text(0));
        return true;
      });
  // Decoding runs after the statement is done, outside the store's lock.
  std::unordered_map<Uuid, ConversationHistory> history;
  for (const auto& text : encoded) {
    auto conversation = decodeConversation(text);
    // A row that cannot be decoded is left out, so one damaged conversation does not hide the
    // others.
    if (!conversation) continue;
    ConversationHistory entry;
    entry.id = conversation->id;
    entry.mtime = conversation->mtime;
    // back() on an empty list is undefined, so a conversation without queries gets a fixed label.
    entry.lastQuery =
        conversation->queries.empty() ? "Conversation" : conversation->queries.back().query;
    // std::move is only a cast here; the entry is moved from in the assignment itself, after its
    // id has served as the key.
    history[entry.id] = std::move(entry);
  }
  return history;
}

// Nothing is returned both when no row has this id and when its row cannot be decoded.
std::optional<Conversation> SqlStore::loadConversation(const Uuid& id) {
  std::optional<std::string> encoded;
  queryRows("SELECT id, encodedHistory FROM ConversationHistory WHERE id = ?", {id.toString()},
            [&](const Statement& r) {
              encoded = r.text(1);
              return false;
            });
  if (!encoded) return std::nullopt;
  return decodeConversation(*encoded);
}

// Strict, unlike deleteConversationsThrough: with 100 for both, a row whose mtime is 100 stays
// here and is removed there.
bool SqlStore::deleteConversationsBefore(double cutoff) {
  return execute("DELETE FROM ConversationHistory where mtime < ?", {wholeSeconds(cutoff)});
}

bool SqlStore::deleteConversationsThrough(double moment) {
  return execute("DELETE FROM ConversationHistory where mtime <= ?", {wholeSeconds(moment)});
}

// ---- Recent items

bool SqlStore::replaceRecentEntries(const std::vector<RecentDataEntry>& entries,
                                    RecentDataType type) {
  const auto entryType = static_cast<int32_t>(rawValue(type));
  // Read once, so all entries without a time stamp share the same one.
  const int64_t now = currentClock()->nowSeconds();
  // The lock is held from BEGIN to COMMIT or ROLLBACK, so no statement of another thread
  // falls inside this transaction.
  auto guard = lock();
  if (!run(guard, "BEGIN TRANSACTION", {})) return false;
  // The result is kept rather than returned at once, because the open transaction still has to be
  // ended below.
  const bool removed = run(guard, "DELETE FROM RecentEntries WHERE entry_type = ?", {entryType});
  size_t written = 0;
  size_t failed = 0;
  for (const auto& e : entries) {
    const auto& meta = e.documentMetadata;
    // An entry without an identifier counts neither as written nor as failed, so it does not turn
    // the result false.
    if (!meta.identifier) continue;
    const int64_t timestamp = meta.timestamp ? static_cast<int64_t>(*meta.timestamp) : now;
    const bool ok = run(guard,
                        "REPLACE INTO RecentEntries(id, account, creator, document_type, "
                        "timestamp, title, deeplink, table_id, entry_type)\n"
                        "VALUES (?,?,?,?,?,?,?,?,?)",
                        {meta.identifier->id, meta.identifier->account, meta.creator.value_or(""),
                         static_cast<int32_t>(rawValue(meta.type)), timestamp, e.title, e.deeplink,
                         e.tableId, entryType});
    ok ? ++written : ++failed;
  }
  // One written row is enough to commit. With five entries of which one fails, the other four
  // replace the old list and the result is still false, so false does not mean that the table is
  // unchanged.
  if (written > 0 && removed) {
    if (run(guard, "COMMIT", {})) return failed == 0;
    // A transaction left open would take in every later statement on the connection.
    run(guard, "ROLLBACK", {});
    return false;
  }
  // Nothing to write, or the old entries could not be removed: the old list stays.
  if (!run(guard, "ROLLBACK", {})) return false;
  // With no entry to write, the result is true although the old rows are kept; passing an empty
  // list therefore does not clear the type.
  return removed && failed == 0;
}

// The row's timestamp is the result's `modified`, not the moment of the call, and loadRecentClicks
// puts it back into `modified`. The limits of the click queries and deletions go by that value.
bool SqlStore::addRecentClick(const SearchResult& result) {
  // Both statements run under one hold of the lock, so two clicks on one link at the same
  // moment still leave one row.
  auto guard = lock();
  if (!run(guard, "DELETE FROM RecentClicks WHERE deeplink = ?", {result.deeplink})) return false;
  return run(guard,
             "INSERT INTO RecentClicks(title, deeplink, timestamp, isCalendarEntry, table_id)\n"
             "VALUES (?,?,?,?,?)",
             {result.title, result.deeplink, wholeSeconds(result.modified),
              static_cast<int32_t>(result.isCalendarEntry ? 1 : 0), result.table_id});
}

std::vector<DocumentMetadata> SqlStore::recentDocumentMetadata(
    int64_t since, int64_t limit, std::optional<DocumentMetadataType> type) {
  // The condition that is always true lets each optional filter start with AND. Values must be
  // added in the order of their placeholders: since 100, no type and limit 20 bind 100, then 20.
  std::string sql =
      "SELECT DISTINCT id, account, documentType, creator, timestamp\n"
      "FROM DocumentMetadata WHERE 1=1";
  SqlValues values;
  // Zero or less means no lower limit; otherwise a row at exactly `since` is left out.
  if (since > 0) {
    sql += " AND timestamp > ?";
    values.emplace_back(since);
  }
  if (type) {
    sql += " AND documentType = ?";
    values.emplace_back(static_cast<int32_t>(rawValue(*type)));
  }
  sql += " ORDER BY timestamp DESC";
  if (limit > 0) {
    sql += " LIMIT ?";
    values.emplace_back(limit);
  }
  std::vector<DocumentMetadata> out;
  queryRows(sql, values, [&](const Statement& r) {
    DocumentMetadata m;
    m.identifier = DocumentIdentifier{r.text(0), r.text(1)};
    m.type = typeOrFile(r.int64(2));
    m.creator = r.text(3);
    m.timestamp = r.uint64(4);
    out.push_back(std::move(m));
    return true;
  });
  return out;
}

std::vector<RecentDataEntry> SqlStore::loadRecentEntries(RecentDataType type) {
  std::vector<RecentDataEntry> out;
  queryRows(
      "SELECT id, account, creator, document_type, timestamp, title, deeplink, table_id FROM "
      "RecentEntries\nWHERE entry_type = ?\nORDER BY timestamp DESC",
      {static_cast<int32_t>(rawValue(type))}, [&](const Statement& r) {
        RecentDataEntry e;
        e.documentMetadata.identifier = DocumentIdentifier{r.text(0), r.text(1)};
        // replaceRecentEntries stores a missing creator as empty text, so it comes back here as an
        // empty string rather than as no value.
        e.documentMetadata.creator = r.text(2);
        e.documentMetadata.type = typeOrFile(r.int64(3));
        e.documentMetadata.timestamp = r.uint64(4);
        e.title = r.text(5);
        e.deeplink = r.text(6);
        e.tableId = r.int32(7);
        // The type is not among the selected columns; the WHERE clause already makes it the same
        // for every row.
        e.recentType = type;
        out.push_back(std::move(e));
        return true;
      });
  return out;
}

// `since` and `limit` work as in recentDocumentMetadata: zero or less switches either off, and the
// time limit is exclusive.
std::vector<SearchResult> SqlStore::loadRecentClicks(int64_t since, int64_t limit) {
  std::string sql =
      "SELECT DISTINCT title, deeplink, timestamp, isCalendarEntry, table_id\n"
      "FROM RecentClicks WHERE 1=1";
  SqlValues values;
  if (since > 0) {
    sql += " AND timestamp > ?";
    values.emplace_back(since);
  }
  sql += " ORDER BY timestamp DESC";
  if (limit > 0) {
    sql += " LIMIT ?";
    values.emplace_back(limit);
  }
  std::vector<SearchResult> out;
  queryRows(sql, values, [&](const Statement& r) {
    SearchResult result;
    result.title = r.text(0);
    result.deeplink = r.text(1);
    result.modified = static_cast<double>(r.int64(2));
    result.isCalendarEntry = r.int32(3) == 1;
    result.table_id = r.int32(4);
    out.push_back(std::move(result));
    return true;
  });
  // Fresh identities are drawn outside the store's lock.
  for (auto& result : out) result.id = Uuid::random();
  return out;
}

bool SqlStore::deleteRecentClicksBefore(double cutoff) {
  return execute("DELETE FROM RecentClicks where timestamp < ?", {wholeSeconds(cutoff)});
}

// Includes the moment itself, where deleteRecentClicksBefore keeps a click stamped with exactly
// that second.
bool SqlStore::deleteRecentClicksThrough(double moment) {
  return execute("DELETE FROM RecentClicks where timestamp <= ?", {wholeSeconds(moment)});
}

}  // namespace quillfern
