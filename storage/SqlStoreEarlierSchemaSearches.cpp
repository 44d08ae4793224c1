// SqlStore: the searches of a file of an earlier schema (see kSchemaVersion) before its
// upgrade. They read every row, since the file's lookup tables may be missing, and read its
// date keywords as the upgrade will store them (quillfern_lowered_dates).
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "storage/FuzzyMatch.h"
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

namespace {

// The documents among `rows` (a statement of rows of DocumentKeywords with the table's own
// column names, its placeholders bound to `values`) that match the words: the rows grouped by
// document, each document's newest time from one grouped read of the metadata rows of those
// documents. Nothing when a statement fails.
std::vector<DocumentHit> groupedDocumentHits(const Prepare& prepare, WordList words,
                                             const std::string& rows, SqlValues values) {
  std::vector<DocumentHit> hits;
  // The table comes from the row of the greatest keyword text, so max() is the only min or
  // max aggregate here; every row of a group has the same newest time. The metadata's
  // columns are renamed, so the head's names are those of `dk`.
  SqlExpression e = documentGroupColumns(words, "m.newest");
  e.text = "WITH dk AS (" + rows + ") " + e.text +
           " FROM dk LEFT JOIN (SELECT c0 AS metadata_id, c1 AS metadata_account, max(c4) AS "
           "newest FROM DocumentMetadata_content WHERE (c0, c1) IN (SELECT id, account FROM dk) "
           "GROUP BY c0, c1) m ON m.metadata_id = dk.id AND m.metadata_account = dk.account "
           "GROUP BY dk.id, dk.account";
  // The rows' placeholders come first in the text.
  values.insert(values.end(), e.values.begin(), e.values.end());
  auto stmt = prepare(e.text);
  if (!stmt || !stmt->bind(values)) return hits;
  readGroupedHits(*stmt, words, hits);
  return hits;
}

// The rows of DocumentKeywords with the table's own column names, their date keywords read
// lowered, from its content table where `condition` (on the content table's columns) holds.
std::string loweredDocumentRows(std::string_view condition) {
  return "SELECT c0 AS id, c1 AS account, c3 AS table_id, quillfern_lowered_dates(c4) AS "
         "keywords FROM DocumentKeywords_content" +
         (condition.empty() ? std::string() : " WHERE " + std::string(condition));
}

// Appends a value's identity as = and GROUP BY compare values without affinity: a number by
// its value, whether stored as an integer or not; a text and a blob by their bytes, each
// storage class apart. False for NULL and for a value whose text is empty, whose rows no
// search finds.
bool appendIdentity(const Statement& row, int column, std::string& key) {
  // The storage class is read before the text, which may convert the value.
  const int type = row.type(column);
  if (type == SQLITE_NULL) return false;
  const auto bytes = [&](const auto& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  if (type == SQLITE_INTEGER) {
    key += 'i';
    bytes(row.int64(column));
    return true;
  }
  if (type == SQLITE_FLOAT) {
    // A whole number equals the integer of its value.
    const double real = row.real(column);
    constexpr double kBound = 9223372036854775808.0;  // 2^63
    if (real >= -kBound && real < kBound && std::trunc(real) == real) {
      key += 'i';
      bytes(static_cast<int64_t>(real));
    } else {
      key += 'r';
      bytes(real);
    }
    return true;
  }
  const auto text = row.textView(column);
  if (text.empty()) return false;
  key += type == SQLITE_TEXT ? 't' : 'b';
  bytes(text.size());
  key.append(text);
  return true;
}

}  // namespace

// The documents among every row of DocumentKeywords, narrowed by `where` on the table's own
// columns (none when empty), that match the words: grouped as readDocumentHits groups the rows
// of a document of several rows, which reads a document of one row alike. The rows' date
// keywords are read lowered, and each document's newest time comes from one grouped read of
// DocumentMetadata, since the lookup tables may be missing. Nothing when a statement fails.
//
// Every row is read once, and a document of one row is counted as it is read, as the grouped
// read counts it; only the documents of several rows are read grouped, and the time stamps of
// the documents found from their metadata.
std::vector<DocumentHit> everyDocumentHit(const Prepare& prepare, WordList words,
                                          const std::string& where, const SqlValues& whereValues) {
  if (!where.empty())
    return groupedDocumentHits(prepare, words,
                               "SELECT * FROM (" + loweredDocumentRows("") + ") WHERE " + where,
                               whereValues);
  auto read =
      prepare("SELECT id, c0, c1, c3, quillfern_lowered_dates(c4) FROM DocumentKeywords_content");
  if (!read) return {};
  std::vector<int32_t> limits;
  for (const auto& w : words) limits.push_back(matchThreshold(w));
  // Each row by the hash of its identity: the rows of a document share one, and rows of a
  // shared hash are read grouped, which groups them as a read of every row would.
  std::vector<std::pair<std::size_t, int64_t>> identities;
  std::vector<DocumentHit> hits;
  std::vector<int64_t> hitRows;
  std::string key;
  const std::hash<std::string_view> hash;
  Statement::Step step;
  while ((step = read->step()) == Statement::Step::Row) {
    key.clear();
    if (!appendIdentity(*read, 1, key) || !appendIdentity(*read, 2, key)) continue;
    const int64_t row = read->int64(0);
    identities.emplace_back(hash(key), row);
    if (read->isNull(4)) continue;
    const auto text = read->textView(4);
    int64_t count = 0;
    int64_t edits = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const int64_t d = levenshteinDistance(text, words[i], limits[i]);
      if (d > limits[i]) continue;
      ++count;
      edits += d;
    }
    if (count == 0) continue;
    auto& hit = hits.emplace_back();
    hit.result.id = read->text(1);
    hit.result.account = read->text(2);
    hit.result.table_id = read->int32(3);
    hit.keywordText = std::string(text);
    hit.edits = edits;
    hit.result.matches = count;
    hit.result.matchQuality = static_cast<float>(count) / static_cast<float>(words.size());
    hitRows.push_back(row);
  }
  read->reset();
  if (step != Statement::Step::Done) return {};

  std::sort(identities.begin(), identities.end());
  std::vector<int64_t> grouped;
  for (std::size_t run = 0; run < identities.size();) {
    std::size_t end = run + 1;
    while (end < identities.size() && identities[end].first == identities[run].first) ++end;
    if (end - run > 1) {
      for (std::size_t i = run; i < end; ++i) grouped.push_back(identities[i].second);
    }
    run = end;
  }
  std::sort(grouped.begin(), grouped.end());
  // The documents of one row, whose hits were read in rowid order, each with its time stamp.
  std::size_t kept = 0;
  std::vector<int64_t> single;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (std::binary_search(grouped.begin(), grouped.end(), hitRows[i])) continue;
    if (kept != i) hits[kept] = std::move(hits[i]);
    single.push_back(hitRows[i]);
    ++kept;
  }
  hits.resize(kept);
  if (!single.empty()) {
    auto newest = prepare(
        "WITH dk AS (SELECT id AS row, c0 AS id, c1 AS account FROM DocumentKeywords_content "
        "WHERE " +
        rowidList("id", single) +
        ") SELECT dk.row, m.newest FROM dk JOIN (SELECT c0 AS metadata_id, c1 AS "
        "metadata_account, max(c4) AS newest FROM DocumentMetadata_content WHERE (c0, c1) IN "
        "(SELECT id, account FROM dk) GROUP BY c0, c1) m ON m.metadata_id = dk.id AND "
        "m.metadata_account = dk.account");
    if (!newest) return {};
    while ((step = newest->step()) == Statement::Step::Row) {
      if (newest->isNull(1)) continue;
      const auto at = std::lower_bound(single.begin(), single.end(), newest->int64(0));
      if (at != single.end() && *at == newest->int64(0))
        hits[static_cast<std::size_t>(at - single.begin())].newest = newest->int64(1);
    }
    newest->reset();
    if (step != Statement::Step::Done) return {};
  }
  if (!grouped.empty()) {
    auto several =
        groupedDocumentHits(prepare, words, loweredDocumentRows(rowidList("id", grouped)), {});
    hits.insert(hits.end(), std::make_move_iterator(several.begin()),
                std::make_move_iterator(several.end()));
  }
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
