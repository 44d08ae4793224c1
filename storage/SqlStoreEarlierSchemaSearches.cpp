// SqlStore: the searches of a file of an earlier schema (see kSchemaVersion) before its
// upgrade. They read every row, since the file's lookup tables may be missing, and read its
// date keywords as the upgrade will store them (quillfern_lowered_dates).
#include <functional>

#include "storage/SqlStore.h"
#include "storage/SqlStoreKeywordsDetail.h"

namespace quillfern {

namespace {

using keyword_store::MonthNames;

// quillfern_lowered_dates(text): the text as lowerDateKeywords would store it; any other value
// as it is.
void loweredDatesFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 1) {
    sqlite3_result_null(context);
    return;
  }
  const auto* text =
      sqlite3_value_type(argv[0]) == SQLITE_NULL ? nullptr : sqlite3_value_text(argv[0]);
  const auto* months = static_cast<const MonthNames*>(sqlite3_user_data(context));
  std::optional<std::string> lowered;
  if (text != nullptr && months != nullptr) {
    lowered = keyword_store::withLowerDateKeywords(
        std::string_view(reinterpret_cast<const char*>(text),
                         static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))),
        *months);
  }
  if (!lowered) {
    sqlite3_result_value(context, argv[0]);
    return;
  }
  sqlite3_result_text64(context, lowered->data(), lowered->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

namespace keyword_store {

// The documents among every row of DocumentKeywords, narrowed by `where` on the table's own
// columns (none when empty), that match the words: grouped as readDocumentHits groups the rows
// of a document of several rows, which reads a document of one row alike. The rows' date
// keywords are read lowered, and each document's newest time comes from one grouped read of
// DocumentMetadata, since the lookup tables may be missing. Nothing when a statement fails.
std::vector<DocumentHit> everyDocumentHit(const Prepare& prepare, WordList words,
                                          const std::string& where, const SqlValues& whereValues) {
  std::vector<DocumentHit> hits;
  // The table comes from the row of the greatest keyword text, so max() is the only min or
  // max aggregate here; every row of a group has the same newest time. The metadata's
  // columns are renamed, so the head's names are those of `dk`.
  SqlExpression e = documentGroupColumns(words, "m.newest");
  e.text +=
      " FROM (SELECT id, account, table_id, quillfern_lowered_dates(keywords) AS keywords FROM "
      "DocumentKeywords" +
      (where.empty() ? std::string() : " WHERE " + where) +
      ") dk LEFT JOIN (SELECT id AS metadata_id, account AS metadata_account, max(timestamp) AS "
      "newest FROM DocumentMetadata GROUP BY id, account) m ON m.metadata_id = dk.id AND "
      "m.metadata_account = dk.account GROUP BY dk.id, dk.account";
  e.values.insert(e.values.end(), whereValues.begin(), whereValues.end());
  auto stmt = prepare(e.text);
  if (!stmt || !stmt->bind(e.values)) return hits;
  readGroupedHits(*stmt, words, hits);
  return hits;
}

}  // namespace keyword_store

bool SqlStore::registerLoweredDates(sqlite3* db) {
  return db != nullptr &&
         sqlite3_create_function_v2(db, "quillfern_lowered_dates", 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC, &monthNames_,
                                    loweredDatesFunction, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace quillfern
