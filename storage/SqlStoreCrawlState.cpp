// SqlStore: the crawl-state tables of the connectors and the local skip list.
//
// Each table is described once (its name, its columns with the record field each one holds,
// and how many of them form the key); the statements of every table are built from those
// descriptions, so that writing, reading and selecting pending rows is one piece of code for
// all of them. The statement text comes only from the constants below: every value is bound.
#include <algorithm>
#include <array>
#include <tuple>
#include <type_traits>
#include <variant>

#include "core/CrawlStatus.h"
#include "storage/SqlStore.h"
#include "storage/StoreUtils.h"

namespace quillfern {
namespace {

// ---- Table descriptions

// One column of a crawl-state table and the record field it holds.
template <class Entry, class Field>
struct CrawlColumn {
  // The column name goes into the statement text as it stands, so it must match the table's
  // schema, while the member pointer ties it to one field for both binding and reading.
  std::string_view name;
  Field Entry::*field;
};

// Entry and Field are deduced from the member pointer, so a description such as crawlColumn("id",
// &SlackChannelEntry::channelID) needs no types spelled out, and column and field may bear
// different names.
template <class Entry, class Field>
constexpr CrawlColumn<Entry, Field> crawlColumn(std::string_view name, Field Entry::*field) {
  return {name, field};
}

// A crawl-state table: the columns that set it apart, its key first. Every table also has
// modified, status and recrawl, which every record holds under those names.
template <class Record, class... Fields>
struct CrawlTable {
  using Entry = Record;
  // This name is used unchanged in the three statements built from the description.
  std::string_view name;
  // Counts the leading entries of own that identify a row: they form the WHERE clause of the read
  // by key and are left out of its SELECT list. Moving a column within own can therefore change
  // the key.
  std::size_t keyColumns;
  // The order here is also the order of the placeholders, the bound values and the result columns.
  // The columns may be reordered behind the key, since all three follow from this tuple.
  std::tuple<CrawlColumn<Entry, Fields>...> own;

  // What a write names: recrawl is left out, so a written row holds its default 0.
  constexpr auto written() const {
    // The common columns are appended after the table's own, so the key columns keep their
    // positions from 0 upward in written() and stored() alike.
    return std::tuple_cat(own, std::tuple{crawlColumn("modified", &Entry::modified),
                                          crawlColumn("status", &Entry::status)});
  }
  constexpr auto stored() const {
    // With recrawl last, stored() is written() plus one column. For DropboxFile that is 4 own
    // columns, 6 written and 7 stored.
    return std::tuple_cat(written(), std::tuple{crawlColumn("recrawl", &Entry::recrawl)});
  }
};

// All columns must point into the same record type, because Entry is deduced from each of them; a
// field of another record in the list fails to compile instead of reading the wrong struct.
template <class Entry, class... Fields>
constexpr auto crawlTable(std::string_view name, std::size_t keyColumns,
                          CrawlColumn<Entry, Fields>... own) {
  return CrawlTable<Entry, Fields...>{name, keyColumns, {own...}};
}

// Dropbox and Box keep the same fields, each service in a table of its own.
template <class Entry>
constexpr auto revisionFileTable(std::string_view name) {
  // The key is id and then account, the order in which the getters below must hand over their key
  // values.
  return crawlTable(name, 2, crawlColumn("id", &Entry::id), crawlColumn("account", &Entry::account),
                    crawlColumn("name", &Entry::name), crawlColumn("rev", &Entry::rev));
}

// Google and Microsoft calendars likewise; an event's owner has no column.
template <class Entry>
constexpr auto eventTable(std::string_view name) {
  return crawlTable(
      name, 2, crawlColumn("id", &Entry::id), crawlColumn("account", &Entry::account),
      crawlColumn("summary", &Entry::summary), crawlColumn("startTime", &Entry::startTime),
      crawlColumn("endTime", &Entry::endTime), crawlColumn("webLink", &Entry::webLink));
}

// The one table here keyed by id alone. It has no account column, so statements that filter on
// account, such as the pending query, don't fit it.
constexpr auto kLocalFileTable = crawlTable("LocalFile", 1, crawlColumn("id", &LocalFileEntry::id),
                                            crawlColumn("name", &LocalFileEntry::name),
                                            crawlColumn("source", &LocalFileEntry::source),
                                            crawlColumn("mimetype", &LocalFileEntry::mimeType));
// The source column tells apart the kinds of items that share this table; deleteGoogleAccountItems
// filters on it to remove one kind and keep the other.
constexpr auto kGoogleFileTable = crawlTable(
    "GoogleFile", 2, crawlColumn("id", &GoogleFileEntry::id),
    crawlColumn("account", &GoogleFileEntry::account), crawlColumn("name", &GoogleFileEntry::name),
    crawlColumn("source", &GoogleFileEntry::source),
    crawlColumn("mimetype", &GoogleFileEntry::mimeType),
    crawlColumn("webLink", &GoogleFileEntry::webLink),
    crawlColumn("sharedBy", &GoogleFileEntry::sharedBy));
constexpr auto kGoogleMailTable =
    crawlTable("GoogleMail", 2, crawlColumn("id", &GoogleMailEntry::id),
               crawlColumn("account", &GoogleMailEntry::account),
               crawlColumn("threadId", &GoogleMailEntry::threadId),
               crawlColumn("sender", &GoogleMailEntry::sender),
               crawlColumn("subject", &GoogleMailEntry::subject),
               crawlColumn("isMailingList", &GoogleMailEntry::isMailingList));
constexpr auto kDropboxFileTable = revisionFileTable<DropboxFileEntry>("DropboxFile");
// The id column holds the record's channelID, and getSlackChannel gets its channel id back through
// the key, not from the row.
constexpr auto kSlackChannelTable =
    crawlTable("SlackChannel", 2, crawlColumn("id", &SlackChannelEntry::channelID),
               crawlColumn("account", &SlackChannelEntry::account),
               crawlColumn("name", &SlackChannelEntry::name),
               crawlColumn("teamId", &SlackChannelEntry::teamID),
               crawlColumn("source", &SlackChannelEntry::source));
constexpr auto kMicrosoftFileTable =
    crawlTable("MicrosoftFile", 2, crawlColumn("id", &MicrosoftFileEntry::id),
               crawlColumn("account", &MicrosoftFileEntry::account),
               crawlColumn("name", &MicrosoftFileEntry::name),
               crawlColumn("mimetype", &MicrosoftFileEntry::mimeType),
               crawlColumn("downloadUrl", &MicrosoftFileEntry::downloadURL),
               crawlColumn("webLink", &MicrosoftFileEntry::webLink),
               crawlColumn("createdBy", &MicrosoftFileEntry::createdBy));
constexpr auto kMicrosoftMailTable =
    crawlTable("MicrosoftMail", 2, crawlColumn("id", &MicrosoftMailEntry::id),
               crawlColumn("account", &MicrosoftMailEntry::account),
               crawlColumn("threadId", &MicrosoftMailEntry::threadId),
               crawlColumn("sender", &MicrosoftMailEntry::sender),
               crawlColumn("subject", &MicrosoftMailEntry::subject),
               crawlColumn("webLink", &MicrosoftMailEntry::webLink),
               crawlColumn("isMailingList", &MicrosoftMailEntry::isMailingList));
constexpr auto kGoogleCalendarTable = eventTable<GoogleEventEntry>("GoogleCalendar");
constexpr auto kMicrosoftCalendarTable = eventTable<MicrosoftEventEntry>("MicrosoftCalendar");
// Here id is the message's own id; the team and channel are plain columns and take no part in the
// key.
constexpr auto kTeamsMessageTable =
    crawlTable("TeamsMessage", 2, crawlColumn("id", &TeamsMessageEntry::messageID),
               crawlColumn("account", &TeamsMessageEntry::account),
               crawlColumn("teamId", &TeamsMessageEntry::teamID),
               crawlColumn("channelId", &TeamsMessageEntry::channelID),
               crawlColumn("subject", &TeamsMessageEntry::subject),
               crawlColumn("webLink", &TeamsMessageEntry::webLink));
constexpr auto kBoxFileTable = revisionFileTable<BoxFileEntry>("BoxFile");

// ---- Fields to bound values and back. Flags are stored as 0 and 1; source numbers are
// read as the 32-bit values they are.

SqlValue crawlValue(const std::string& v) { return v; }
// The overloads are chosen by the field's declared type, so a new field type needs a fitting
// crawlValue here and a matching readCrawlField below.
SqlValue crawlValue(std::int64_t v) { return v; }
SqlValue crawlValue(std::int32_t v) { return v; }
SqlValue crawlValue(double v) { return v; }
// The ternary yields an int that is stored as a 32-bit value, the same width readCrawlField uses
// to fetch a flag.
SqlValue crawlValue(bool v) { return static_cast<std::int32_t>(v ? 1 : 0); }

// The targets are non-const references, so a field binds only to the overload of its exact type; a
// record field of some other type stops the build instead of being converted on the way.
void readCrawlField(const Statement& row, int i, std::string& v) { v = row.text(i); }
void readCrawlField(const Statement& row, int i, std::int64_t& v) { v = row.int32(i); }
void readCrawlField(const Statement& row, int i, std::int32_t& v) { v = row.int32(i); }
void readCrawlField(const Statement& row, int i, double& v) { v = row.real(i); }
// Only 1 reads as true; 0 and every other number read as false, which mirrors what crawlValue
// writes.
void readCrawlField(const Statement& row, int i, bool& v) { v = row.int32(i) == 1; }

// Joins the names at positions from up to but not including to, each followed by the suffix. For
// DropboxFile's key, with from 0, to 2, separator " AND " and suffix " = ?", the result is "id = ?
// AND account = ?".
template <class Columns>
std::string columnList(const Columns& columns, std::size_t from, std::size_t to,
                       std::string_view separator, std::string_view suffix = "") {
  std::string out;
  std::size_t i = 0;
  const auto add = [&](std::string_view name) {
    if (i >= from && i < to) {
      // The test is on the text so far and not on i, because a list that starts past the key has
      // its first name at a position above 0 and must not begin with a separator.
      if (!out.empty()) out += separator;
      out += name;
      out += suffix;
    }
    // Counts skipped columns too, since from and to are positions in the whole tuple.
    ++i;
  };
  // The comma fold visits the columns from left to right, which keeps the names in the tuple's
  // order.
  std::apply([&](const auto&... c) { (add(c.name), ...); }, columns);
  return out;
}

// The statements of one table, built once from its description.
struct CrawlStatements {
  // REPLACE drops a row that has the same key and inserts a new one, so columns it doesn't name,
  // recrawl among them, lose their earlier value.
  std::string write;    // the row whole, by its key
  // Its result columns start after the key, so a reader has to shift positions by the number of
  // key columns; readCrawlColumns does this when it is given the key.
  std::string byKey;    // the stored columns after the key, of the row with the key's values
  // There is no ORDER BY, so which pending row comes first is not defined. The query changes
  // nothing either: until the row's status is moved off pending or the row is removed, the same
  // one can come again.
  std::string pending;  // one row of an account waiting to be fetched
};

// Table is a template argument by reference, so each description gets a function, and with it a
// set of statements, of its own.
template <const auto& Table>
const CrawlStatements& crawlStatements() {
  // Initialised on the first call for a table; the language guarantees that this happens once even
  // when several threads arrive together. Later calls return the same strings, so references to
  // them stay valid.
  static const CrawlStatements statements = [] {
    const auto written = Table.written();
    const auto stored = Table.stored();
    // The count is taken from the type alone, which lets it be a compile-time constant whatever
    // the table holds.
    constexpr auto writtenCount = std::tuple_size_v<decltype(Table.written())>;
    constexpr auto storedCount = std::tuple_size_v<decltype(Table.stored())>;
    const std::string table(Table.name);
    // Starts with one mark and adds the rest from index 1, so that the count equals the written
    // columns: 6 for DropboxFile.
    std::string placeholders = "?";
    for (std::size_t i = 1; i < writtenCount; ++i) placeholders += ", ?";
    // For DropboxFile the first two texts are "REPLACE INTO DropboxFile(id, account, name, rev,
    // modified, status) VALUES (?, ?, ?, ?, ?, ?)" and "SELECT name, rev, modified, status,
    // recrawl FROM DropboxFile WHERE id = ? AND account = ?". The pending text is built for
    // LocalFile as well, but only tables with an account column can run it.
    return CrawlStatements{
        "REPLACE INTO " + table + "(" + columnList(written, 0, writtenCount, ", ") + ") VALUES (" +
            placeholders + ")",
        "SELECT " + columnList(stored, Table.keyColumns, storedCount, ", ") + " FROM " + table +
            " WHERE " + columnList(Table.own, 0, Table.keyColumns, " AND ", " = ?"),
        "SELECT " + columnList(written, 0, writtenCount, ", ") + " FROM " + table +
            " WHERE account = ? AND status = " + std::to_string(CrawlStatus::kPending) +
            " LIMIT 1"};
  }();
  return statements;
}

// Walks the same written() tuple that the REPLACE text was built from, so value n always meets
// placeholder n. Binding fields by hand in another order would put them into the wrong columns.
template <class Table>
SqlValues crawlValues(const Table& table, const typename Table::Entry& e) {
  const auto written = table.written();
  SqlValues values;
  values.reserve(std::tuple_size_v<decltype(written)>);
  std::apply([&](const auto&... c) { (values.push_back(crawlValue(e.*c.field)), ...); }, written);
  return values;
}

// The record of a row that holds `columns` but for the first key.size() ones: those fields
// (the key's, all text) take the key's values.
template <class Entry, class Columns>
Entry readCrawlColumns(const Statement& row, const Columns& columns, const SqlValues& key = {}) {
  // Fields that no column names, such as recrawl in a pending row or an event's owner, keep
  // whatever the record's own defaults give them.
  Entry e;
  // Counts columns of the description, not of the row; the two differ by key.size() when key
  // columns were left out of the SELECT.
  std::size_t i = 0;
  const auto read = [&](const auto& c) {
    using Field = std::decay_t<decltype(e.*c.field)>;
    if (i < key.size()) {
      // The lambda is compiled for every field type, numbers and flags included, so the assignment
      // from text has to be discarded at compile time where the field isn't a string. A key value
      // that holds something other than text makes std::get throw.
      if constexpr (std::is_same_v<Field, std::string>) e.*c.field = std::get<std::string>(key[i]);
    } else {
      // With a key of 2 values, DropboxFile's name at position 2 reads result column 0 and recrawl
      // at position 6 reads column 4. With no key the positions are the same.
      readCrawlField(row, static_cast<int>(i - key.size()), e.*c.field);
    }
    ++i;
  };
  std::apply([&](const auto&... c) { (read(c), ...); }, columns);
  return e;
}

// Runs a one-row query and builds the record from the row; absent when no row comes.
template <class Record, class Build>
std::optional<Record> readOne(SqlStore& store, std::string_view sql, const SqlValues& values,
                              Build build) {
  // Stays empty unless the callback runs, so an absent result by itself doesn't tell why no row
  // came.
  std::optional<Record> out;
  store.queryRows(sql, values, [&](const Statement& row) {
    out = build(row);
    return false;
  });
  return out;
}

// The record type follows from the table, so an upsert that names the wrong description for its
// entry doesn't compile.
template <const auto& Table>
bool writeCrawlRow(SqlStore& store, const typename std::decay_t<decltype(Table)>::Entry& e) {
  return store.execute(crawlStatements<Table>().write, crawlValues(Table, e));
}

template <const auto& Table>
auto readCrawlRow(SqlStore& store, const SqlValues& key,
                  SqlStore::ReadFrom from = SqlStore::ReadFrom::writer) {
  using Entry = typename std::decay_t<decltype(Table)>::Entry;
  // The key is passed along because the query doesn't return those columns; without it, every
  // field would be read from a position two too far left in a two-column key.
  const auto build = [&](const Statement& r) {
    return readCrawlColumns<Entry>(r, Table.stored(), key);
  };
  // The default goes through queryRows; any other choice sends the same statement and the same
  // record building through searchRows.
  if (from == SqlStore::ReadFrom::writer)
    return readOne<Entry>(store, crawlStatements<Table>().byKey, key, build);
  std::optional<Entry> out;
  store.searchRows(crawlStatements<Table>().byKey, key, [&](const Statement& row) {
    out = build(row);
    return false;
  });
  return out;
}

// A pending row comes without its recrawl mark.
template <const auto& Table>
auto nextPendingRow(SqlStore& store, const std::string& account) {
  using Entry = typename std::decay_t<decltype(Table)>::Entry;
  // The key columns are part of this SELECT, so no key is handed to readCrawlColumns and id and
  // account come from the row itself.
  return readOne<Entry>(store, crawlStatements<Table>().pending, {account}, [](const Statement& r) {
    return readCrawlColumns<Entry>(r, Table.written());
  });
}

// ---- Statements over a table chosen at run time. The name put into the text is always
// one of the fixed names, never the caller's string.

std::string_view knownCrawlTable(std::string_view table) {
  // The comparison is exact, letter case included. An empty view means the name is not in the
  // list, and callers must test for it before they build a statement.
  const auto it = std::find(StoreUtils::allTables.begin(), StoreUtils::allTables.end(), table);
  return it == StoreUtils::allTables.end() ? std::string_view{} : *it;
}

// Separate types for the two choices keep a call from swapping them unnoticed, as two plain bool
// arguments could be.
enum class ById : bool { No, Yes };
enum class BySource : bool { No, Yes };

// Removes an account's rows of a table: all of them, or one id's, or one source's.
std::string crawlDelete(std::string_view table, ById byId, BySource bySource = BySource::No) {
  // Values must be bound in the order the conditions are added: account, then id, then source.
  // This is the reverse of the read by key, which takes id before account. For GoogleFile with
  // BySource::Yes the text is "DELETE FROM GoogleFile WHERE account = ? AND source = ?".
  std::string sql = "DELETE FROM " + std::string(table) + " WHERE account = ?";
  if (byId == ById::Yes) sql += " AND id = ?";
  if (bySource == BySource::Yes) sql += " AND source = ?";
  return sql;
}

std::string_view googleTable(int64_t source) { return StoreUtils::tableName("Google", source); }
std::string_view microsoftTable(int64_t source) {
  return StoreUtils::tableName("Microsoft", source);
}

}  // namespace

// ---- Writes

bool SqlStore::upsertDropboxFile(const DropboxFileEntry& e) {
  return writeCrawlRow<kDropboxFileTable>(*this, e);
}
bool SqlStore::upsertBoxFile(const BoxFileEntry& e) {
  return writeCrawlRow<kBoxFileTable>(*this, e);
}
bool SqlStore::upsertLocalFile(const LocalFileEntry& e) {
  return writeCrawlRow<kLocalFileTable>(*this, e);
}
bool SqlStore::upsertGoogleFile(const GoogleFileEntry& e) {
  return writeCrawlRow<kGoogleFileTable>(*this, e);
}
bool SqlStore::upsertGoogleMail(const GoogleMailEntry& e) {
  return writeCrawlRow<kGoogleMailTable>(*this, e);
}
bool SqlStore::upsertGoogleCalendarEvent(const GoogleEventEntry& e) {
  return writeCrawlRow<kGoogleCalendarTable>(*this, e);
}
bool SqlStore::upsertSlackChannel(const SlackChannelEntry& e) {
  return writeCrawlRow<kSlackChannelTable>(*this, e);
}
bool SqlStore::upsertTeamsMessage(const TeamsMessageEntry& e) {
  return writeCrawlRow<kTeamsMessageTable>(*this, e);
}
bool SqlStore::upsertMicrosoftFile(const MicrosoftFileEntry& e) {
  return writeCrawlRow<kMicrosoftFileTable>(*this, e);
}
bool SqlStore::upsertMicrosoftMail(const MicrosoftMailEntry& e) {
  return writeCrawlRow<kMicrosoftMailTable>(*this, e);
}
bool SqlStore::upsertMicrosoftCalendarEvent(const MicrosoftEventEntry& e) {
  return writeCrawlRow<kMicrosoftCalendarTable>(*this, e);
}

bool SqlStore::upsertLocalFile(const LocalFileEntry& e, const LocalFileVersion& version) {
  auto guard = lock();
  // The file row and its version are written in one savepoint, so a failure of the second
  // statement doesn't leave new file data beside an old version. The guard is taken once and
  // handed to both statements.
  return inSavepoint(guard, [&] {
    return run(guard, crawlStatements<kLocalFileTable>().write, crawlValues(kLocalFileTable, e)) &&
           run(guard, "REPLACE INTO LocalFileVersions(id, modified_ns, size) VALUES (?, ?, ?)",
               {e.id, version.modifiedNanos, version.size});
  });
}

bool SqlStore::upsertLocalFileVersion(const std::string& id, const LocalFileVersion& version) {
  // Touches the version row alone: the LocalFile row keeps its status and its recrawl mark, which
  // the full upsert would overwrite.
  return execute("REPLACE INTO LocalFileVersions(id, modified_ns, size) VALUES (?, ?, ?)",
                 {id, version.modifiedNanos, version.size});
}

bool SqlStore::deleteLocalFile(const std::string& id) {
  auto guard = lock();
  return inSavepoint(guard, [&] {
    // The second statement runs only if the first succeeds. Keyword rows are not part of this
    // removal, unlike in deleteLocalFiles.
    return run(guard, "DELETE FROM LocalFile WHERE id = ?", {id}) &&
           run(guard, "DELETE FROM LocalFileVersions WHERE id = ?", {id});
  });
}

bool SqlStore::addLocalSkipDirectory(const std::string& path) {
  return execute("REPLACE INTO LocalSkipDirectories(name) VALUES (?)", {path});
}

// ---- Status and recrawl marks

bool SqlStore::setStatus(std::string_view provider, const std::string& account,
                         const std::string& id, int64_t source, int32_t status) {
  const auto table = StoreUtils::tableName(provider, source);
  // An empty name means that the provider and source have no table; stopping here keeps an UPDATE
  // without a table name from being built.
  if (table.empty()) return false;
  std::string sql = "UPDATE " + std::string(table) + " SET status = ? WHERE id = ?";
  SqlValues values{status, id};
  // Without an account the update reaches every row with this id, whichever account it belongs to.
  // The account is appended to text and values together, so the bound order stays status, id,
  // account.
  if (!account.empty()) {
    sql += " AND account = ?";
    values.emplace_back(account);
  }
  return execute(sql, values);
}

bool SqlStore::flagRecrawl(std::string_view table, const std::string& account) {
  const auto known = knownCrawlTable(table);
  if (known.empty()) return false;
  // The status is left alone, so marking a row doesn't make it pending. The mark lasts until the
  // row is next written, because the REPLACE resets recrawl.
  const std::string sql = "UPDATE " + std::string(known) + " SET recrawl = 1";
  // An empty account marks the whole table, not the rows whose account is empty.
  if (account.empty()) return execute(sql);
  return execute(sql + " WHERE account = ?", {account});
}

// ---- Reads by key

std::optional<DropboxFileEntry> SqlStore::getDropboxFile(const std::string& account,
                                                         const std::string& id, ReadFrom from) {
  // The key values follow the table's column order, id before account, although the parameters
  // come the other way round. Both are strings, so a swap would compile and simply find no row;
  // the same holds for the other getters with two key values.
  return readCrawlRow<kDropboxFileTable>(*this, {id, account}, from);
}

std::optional<BoxFileEntry> SqlStore::getBoxFile(const std::string& account, const std::string& id,
                                                 ReadFrom from) {
  return readCrawlRow<kBoxFileTable>(*this, {id, account}, from);
}

std::optional<LocalFileEntry> SqlStore::getLocalFile(const std::string& id, ReadFrom from) {
  return readCrawlRow<kLocalFileTable>(*this, {id}, from);
}

std::optional<LocalFileVersion> SqlStore::getLocalFileVersion(const std::string& id) {
  return readOne<LocalFileVersion>(*this,
                                   "SELECT modified_ns, size FROM LocalFileVersions WHERE id = ?",
                                   {id}, [&](const Statement& r) {
                                     return LocalFileVersion{r.int64(0), r.int64(1)};
                                   });
}

bool SqlStore::isLocalSkipDirectory(const std::string& path) {
  bool skip = false;
  // An aggregate without GROUP BY gives one row even when nothing matches, so the count itself has
  // to be looked at. If the callback isn't reached at all, the answer is false.
  queryRows("SELECT count(name) as skip_count from LocalSkipDirectories WHERE name = ?", {path},
            [&](const Statement& r) {
              skip = r.int64(0) > 0;
              return false;
            });
  return skip;
}

std::optional<GoogleFileEntry> SqlStore::getGoogleFile(const std::string& account,
                                                       const std::string& id, ReadFrom from) {
  return readCrawlRow<kGoogleFileTable>(*this, {id, account}, from);
}

std::optional<GoogleMailEntry> SqlStore::getGoogleMail(const std::string& account,
                                                       const std::string& id, ReadFrom from) {
  return readCrawlRow<kGoogleMailTable>(*this, {id, account}, from);
}

std::optional<GoogleEventEntry> SqlStore::getGoogleCalendarEvent(const std::string& account,
                                                                 const std::string& id,
                                                                 ReadFrom from) {
  return readCrawlRow<kGoogleCalendarTable>(*this, {id, account}, from);
}

std::optional<SlackChannelEntry> SqlStore::getSlackChannel(const std::string& account,
                                                           const std::string& channelId,
                                                           ReadFrom from) {
  return readCrawlRow<kSlackChannelTable>(*this, {channelId, account}, from);
}

std::optional<TeamsMessageEntry> SqlStore::getTeamsMessage(const std::string& account,
                                                           const std::string& messageId,
                                                           ReadFrom from) {
  return readCrawlRow<kTeamsMessageTable>(*this, {messageId, account}, from);
}

std::optional<MicrosoftFileEntry> SqlStore::getMicrosoftFile(const std::string& account,
                                                             const std::string& id, ReadFrom from) {
  return readCrawlRow<kMicrosoftFileTable>(*this, {id, account}, from);
}

std::optional<MicrosoftMailEntry> SqlStore::getMicrosoftMail(const std::string& account,
                                                             const std::string& id, ReadFrom from) {
  return readCrawlRow<kMicrosoftMailTable>(*this, {id, account}, from);
}

std::optional<MicrosoftEventEntry> SqlStore::getMicrosoftCalendarEvent(const std::string& account,
                                                                       const std::string& id,
                                                                       ReadFrom from) {
  return readCrawlRow<kMicrosoftCalendarTable>(*this, {id, account}, from);
}

double SqlStore::getSlackChannelModified(const std::string& account, const std::string& channelId) {
  const auto channel = getSlackChannel(account, channelId);
  // An unknown channel gives 0, which a caller can't tell from a stored modified value of 0.
  return channel ? channel->modified : 0;
}

// ---- Pending queries

std::optional<GoogleFileEntry> SqlStore::nextPendingGoogleFile(const std::string& account) {
  return nextPendingRow<kGoogleFileTable>(*this, account);
}

std::optional<std::string> SqlStore::nextPendingGoogleMailId(const std::string& account) {
  // Reads the whole row through the shared pending query and hands on the id alone.
  const auto mail = nextPendingRow<kGoogleMailTable>(*this, account);
  if (!mail) return std::nullopt;
  return mail->id;
}

std::optional<MicrosoftFileEntry> SqlStore::nextPendingMicrosoftFile(const std::string& account) {
  return nextPendingRow<kMicrosoftFileTable>(*this, account);
}

std::optional<TeamsMessageEntry> SqlStore::nextPendingTeamsMessage(const std::string& account) {
  return nextPendingRow<kTeamsMessageTable>(*this, account);
}

std::optional<BoxFileEntry> SqlStore::nextPendingBoxFile(const std::string& account) {
  return nextPendingRow<kBoxFileTable>(*this, account);
}

// ---- Deletes. Each is one savepoint with the keyword rows it takes along: a failing
// statement rolls the whole removal back, so a caller never finds it half done.

bool SqlStore::deleteGoogleItem(const std::string& account, const std::string& id, int64_t source) {
  auto guard = lock();
  return inSavepoint(guard, [&] {
    // The source picks the table only; the keyword removal gets -1 in its place. The && keeps the
    // keyword rows from being touched when the item's own delete fails.
    return run(guard, crawlDelete(googleTable(source), ById::Yes), {account, id}) &&
           deleteKeywords(guard, account, id, -1);
  });
}

bool SqlStore::deleteMicrosoftItem(const std::string& account, const std::string& id,
                                   int64_t source) {
  auto guard = lock();
  return inSavepoint(guard, [&] {
    return run(guard, crawlDelete(microsoftTable(source), ById::Yes), {account, id}) &&
           deleteKeywords(guard, account, id, -1) && deleteCalendarKeywords(guard, account, id, -1);
  });
}

bool SqlStore::deleteLocalFiles(int64_t source) {
  auto guard = lock();
  return inSavepoint(guard, [&] {
    // Versions go first because the subselect finds their ids through LocalFile; once those rows
    // were gone, it would match nothing and the versions would stay behind. A negative source
    // clears both tables, and the skip list is emptied for any source.
    return (source < 0 ? run(guard, "DELETE FROM LocalFileVersions", {})
                       : run(guard,
                             "DELETE FROM LocalFileVersions WHERE id IN "
                             "(SELECT id FROM LocalFile WHERE source = ?)",
                             {source})) &&
           (source < 0 ? run(guard, "DELETE FROM LocalFile", {})
                       : run(guard, "DELETE FROM LocalFile WHERE source = ?", {source})) &&
           run(guard, "DELETE FROM LocalSkipDirectories", {}) &&
           // Keyword rows of local files carry the account text "Local", not the local
           // account id.
           deleteKeywords(guard, "Local", "", source);
  });
}

bool SqlStore::deleteGoogleAccountItems(const std::string& account, int64_t source) {
  auto guard = lock();
  return inSavepoint(guard, [&] {
    // Drive files (1) and Google documents (2) share GoogleFile: one of them takes only its
    // own rows, so that removing a source leaves the other one's rows and index data whole.
    bool removed = true;
    if (source < 0) {
      // Source 2 is missing on purpose: it lives in the table of source 1, and without a source
      // filter that one delete takes the rows of both. After a failure the && skips the remaining
      // tables.
      for (const int64_t s : {0, 1, 3})
        removed = removed && run(guard, crawlDelete(googleTable(s), ById::No), {account});
    } else if (source == 1 || source == 2) {
      removed =
          run(guard, crawlDelete(googleTable(source), ById::No, BySource::Yes), {account, source});
    } else {
      // The mail and calendar tables have no source column in their descriptions, so the account
      // alone selects the rows.
      removed = run(guard, crawlDelete(googleTable(source), ById::No), {account});
    }
    return removed && deleteKeywords(guard, account, "", source) &&
           deleteCalendarKeywords(guard, account, "", source);
  });
}

bool SqlStore::deleteMicrosoftAccountItems(const std::string& account, int64_t source) {
  auto guard = lock();
  return inSavepoint(guard, [&] {
    // The braces make a list of one element with this value, not a list of that length. A negative
    // source then replaces it with 0, 1 and 2, each of which selects its table through
    // microsoftTable without a source filter.
    std::vector<int64_t> sources{source};
    if (source < 0) sources = {0, 1, 2};
    for (const int64_t s : sources) {
      // Returning false from the lambda ends the savepoint as failed, so tables already emptied in
      // earlier rounds get their rows back.
      if (!run(guard, crawlDelete(microsoftTable(s), ById::No), {account})) return false;
    }
    return deleteKeywords(guard, account, "", source) &&
           deleteCalendarKeywords(guard, account, "", source);
  });
}

bool SqlStore::deleteAccountItems(std::string_view table, const std::string& account,
                                  int64_t source) {
  // A single statement on the one table, with no keyword rows removed along with it.
  const auto known = knownCrawlTable(table);
  if (known.empty()) return false;
  if (source < 0) return execute(crawlDelete(known, ById::No), {account});
  // Needs a table with both an account and a source column; of those described above, GoogleFile
  // and SlackChannel have them. For the others a negative source is the fitting choice.
  return execute(crawlDelete(known, ById::No, BySource::Yes), {account, source});
}

}  // namespace quillfern
