// SqlStore: the crawl-state tables of the connectors and the local skip list.
#include <algorithm>

#include "storage/SqlStore.h"
#include "storage/StoreUtils.h"

namespace quillfern {
namespace {

bool isCrawlTable(std::string_view table) {
  return std::find(StoreUtils::allTables.begin(), StoreUtils::allTables.end(), table) !=
         StoreUtils::allTables.end();
}

std::string_view googleTable(int64_t source) { return StoreUtils::tableName("Google", source); }
std::string_view microsoftTable(int64_t source) {
  return StoreUtils::tableName("Microsoft", source);
}

}  // namespace

// ---- Writes. Statements never name recrawl, so a written row holds its default 0.

bool SqlStore::upsertDropboxFile(const DropboxFileEntry& e) {
  return execute(
      "REPLACE INTO DropboxFile(id, name, account, rev, modified, status)\n"
      "VALUES (?, ?, ?, ?, ?, ?)",
      {e.id, e.name, e.account, e.rev, e.modified, e.status});
}

bool SqlStore::upsertBoxFile(const BoxFileEntry& e) {
  return execute(
      "REPLACE INTO BoxFile(id, name, account, rev, modified, status)\n"
      "VALUES (?, ?, ?, ?, ?, ?)",
      {e.id, e.name, e.account, e.rev, e.modified, e.status});
}

bool SqlStore::upsertLocalFile(const LocalFileEntry& e) {
  return execute(
      "REPLACE INTO LocalFile(id, name, source, mimeType, modified, status)\n"
      "VALUES (?, ?, ?, ?, ?, ?)",
      {e.id, e.name, e.source, e.mimeType, e.modified, e.status});
}

bool SqlStore::upsertLocalFile(const LocalFileEntry& e, const LocalFileVersion& version) {
  auto guard = lock();
  return inSavepoint(guard, [&] {
    return run(guard,
               "REPLACE INTO LocalFile(id, name, source, mimeType, modified, status)\n"
               "VALUES (?, ?, ?, ?, ?, ?)",
               {e.id, e.name, e.source, e.mimeType, e.modified, e.status}) &&
           run(guard, "REPLACE INTO LocalFileVersions(id, modified_ns, size) VALUES (?, ?, ?)",
               {e.id, version.modifiedNanos, version.size});
  });
}

bool SqlStore::upsertLocalFileVersion(const std::string& id, const LocalFileVersion& version) {
  return execute("REPLACE INTO LocalFileVersions(id, modified_ns, size) VALUES (?, ?, ?)",
                 {id, version.modifiedNanos, version.size});
}

bool SqlStore::deleteLocalFile(const std::string& id) {
  auto guard = lock();
  return inSavepoint(guard, [&] {
    return run(guard, "DELETE FROM LocalFile WHERE id = ?", {id}) &&
           run(guard, "DELETE FROM LocalFileVersions WHERE id = ?", {id});
  });
}

bool SqlStore::addLocalSkipDirectory(const std::string& path) {
  return execute("REPLACE INTO LocalSkipDirectories(name) VALUES (?)", {path});
}

bool SqlStore::upsertGoogleFile(const GoogleFileEntry& e) {
  return execute(
      "REPLACE INTO GoogleFile(id, name, account, source, mimetype, webLink, modified, sharedBy, "
      "status)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {e.id, e.name, e.account, e.source, e.mimeType, e.webLink, e.modified, e.sharedBy, e.status});
}

bool SqlStore::upsertGoogleMail(const GoogleMailEntry& e) {
  return execute(
      "REPLACE INTO GoogleMail(id, account, sender, subject, modified, status, isMailingList, "
      "threadId)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {e.id, e.account, e.sender, e.subject, e.modified, e.status,
       static_cast<int32_t>(e.isMailingList ? 1 : 0), e.threadId});
}

bool SqlStore::upsertGoogleCalendarEvent(const GoogleEventEntry& e) {
  return execute(
      "REPLACE INTO GoogleCalendar(id, account, summary, startTime, endTime, webLink, modified, "
      "status)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {e.id, e.account, e.summary, e.startTime, e.endTime, e.webLink, e.modified, e.status});
}

bool SqlStore::upsertSlackChannel(const SlackChannelEntry& e) {
  return execute(
      "REPLACE INTO SlackChannel(id, name, teamId, account, source, modified, status)\n"
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {e.channelID, e.name, e.teamID, e.account, e.source, e.modified, e.status});
}

bool SqlStore::upsertTeamsMessage(const TeamsMessageEntry& e) {
  return execute(
      "REPLACE INTO TeamsMessage(id, account, teamId, channelId, subject, webLink, modified, "
      "status)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {e.messageID, e.account, e.teamID, e.channelID, e.subject, e.webLink, e.modified, e.status});
}

bool SqlStore::upsertMicrosoftFile(const MicrosoftFileEntry& e) {
  return execute(
      "REPLACE INTO MicrosoftFile(id, name, account, mimetype, downloadUrl, webLink, modified, "
      "createdBy, status)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {e.id, e.name, e.account, e.mimeType, e.downloadURL, e.webLink, e.modified, e.createdBy,
       e.status});
}

bool SqlStore::upsertMicrosoftMail(const MicrosoftMailEntry& e) {
  return execute(
      "REPLACE INTO MicrosoftMail(id, account, sender, subject, webLink, modified, status, "
      "isMailingList, threadId)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {e.id, e.account, e.sender, e.subject, e.webLink, e.modified, e.status,
       static_cast<int32_t>(e.isMailingList ? 1 : 0), e.threadId});
}

bool SqlStore::upsertMicrosoftCalendarEvent(const MicrosoftEventEntry& e) {
  return execute(
      "REPLACE INTO MicrosoftCalendar(id, account, summary, startTime, endTime, webLink, "
      "modified, status)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {e.id, e.account, e.summary, e.startTime, e.endTime, e.webLink, e.modified, e.status});
}

// ---- Status and recrawl marks

bool SqlStore::setStatus(std::string_view provider, const std::string& account,
                         const std::string& id, int64_t source, int32_t status) {
  const auto table = StoreUtils::tableName(provider, source);
  if (table.empty()) return false;
  std::string sql = "UPDATE " + std::string(table) + " SET status = ? WHERE id = ?";
  SqlValues values{status, id};
  if (!account.empty()) {
    sql += " AND account = ?";
    values.emplace_back(account);
  }
  return execute(sql, values);
}

bool SqlStore::flagRecrawl(std::string_view table, const std::string& account) {
  // The name goes into the statement text, so only the fixed table names are taken.
  if (!isCrawlTable(table)) return false;
  if (account.empty()) return execute("UPDATE " + std::string(table) + " SET recrawl = 1");
  return execute("UPDATE " + std::string(table) + " SET recrawl = 1 WHERE account = ?", {account});
}

// ---- Reads by key

namespace {

// Runs a one-row query and builds the record from the row; absent when no row comes.
template <class Record, class Build>
std::optional<Record> readOne(SqlStore& store, std::string_view sql, const SqlValues& values,
                              Build build) {
  std::optional<Record> out;
  store.queryRows(sql, values, [&](const Statement& row) {
    out = build(row);
    return false;
  });
  return out;
}

template <class Entry>
std::optional<Entry> readRevisionFile(SqlStore& store, std::string_view sql,
                                      const std::string& account, const std::string& id) {
  return readOne<Entry>(store, sql, {id, account}, [&](const Statement& r) {
    Entry e;
    e.id = id;
    e.account = account;
    e.name = r.text(0);
    e.rev = r.text(1);
    e.modified = r.real(2);
    e.status = r.int32(3);
    e.recrawl = r.int32(4) == 1;
    return e;
  });
}

template <class Entry>
std::optional<Entry> readEvent(SqlStore& store, std::string_view sql, const std::string& account,
                               const std::string& id) {
  return readOne<Entry>(store, sql, {id, account}, [&](const Statement& r) {
    Entry e;
    e.id = id;
    e.account = account;
    e.summary = r.text(0);
    e.startTime = r.text(1);
    e.endTime = r.text(2);
    e.webLink = r.text(3);
    e.modified = r.real(4);
    e.status = r.int32(5);
    e.recrawl = r.int32(6) == 1;
    return e;  // owner has no column and stays empty
  });
}

}  // namespace

std::optional<DropboxFileEntry> SqlStore::getDropboxFile(const std::string& account,
                                                         const std::string& id) {
  return readRevisionFile<DropboxFileEntry>(
      *this,
      "SELECT name, rev, modified, status, recrawl FROM DropboxFile WHERE id = ? AND account = ?",
      account, id);
}

std::optional<BoxFileEntry> SqlStore::getBoxFile(const std::string& account,
                                                 const std::string& id) {
  return readRevisionFile<BoxFileEntry>(
      *this,
      "SELECT name, rev, modified, status, recrawl FROM BoxFile WHERE id = ? AND account = ?",
      account, id);
}

std::optional<LocalFileEntry> SqlStore::getLocalFile(const std::string& id) {
  return readOne<LocalFileEntry>(
      *this, "SELECT name, source, mimeType, modified, status, recrawl FROM LocalFile WHERE id = ?",
      {id}, [&](const Statement& r) {
        LocalFileEntry e;
        e.id = id;
        e.name = r.text(0);
        e.source = r.int32(1);
        e.mimeType = r.text(2);
        e.modified = r.real(3);
        e.status = r.int32(4);
        e.recrawl = r.int32(5) == 1;
        return e;
      });
}

std::optional<LocalFileVersion> SqlStore::getLocalFileVersion(const std::string& id) {
  return readOne<LocalFileVersion>(
      *this, "SELECT modified_ns, size FROM LocalFileVersions WHERE id = ?", {id},
      [&](const Statement& r) { return LocalFileVersion{r.int64(0), r.int64(1)}; });
}

bool SqlStore::isLocalSkipDirectory(const std::string& path) {
  bool skip = false;
  queryRows("SELECT count(name) as skip_count from LocalSkipDirectories WHERE name = ?", {path},
            [&](const Statement& r) {
              skip = r.int64(0) > 0;
              return false;
            });
  return skip;
}

std::optional<GoogleFileEntry> SqlStore::getGoogleFile(const std::string& account,
                                                       const std::string& id) {
  return readOne<GoogleFileEntry>(
      *this,
      "SELECT name, source, mimetype, webLink, modified, sharedBy, status, recrawl\n"
      "FROM GoogleFile WHERE id = ? AND account = ?",
      {id, account}, [&](const Statement& r) {
        GoogleFileEntry e;
        e.id = id;
        e.account = account;
        e.name = r.text(0);
        e.source = r.int32(1);
        e.mimeType = r.text(2);
        e.webLink = r.text(3);
        e.modified = r.real(4);
        e.sharedBy = r.text(5);
        e.status = r.int32(6);
        e.recrawl = r.int32(7) == 1;
        return e;
      });
}

std::optional<GoogleMailEntry> SqlStore::getGoogleMail(const std::string& account,
                                                       const std::string& id) {
  return readOne<GoogleMailEntry>(
      *this,
      "SELECT sender, subject, modified, status, isMailingList, recrawl, threadId\n"
      "FROM GoogleMail WHERE id = ? AND account = ?",
      {id, account}, [&](const Statement& r) {
        GoogleMailEntry e;
        e.id = id;
        e.account = account;
        e.sender = r.text(0);
        e.subject = r.text(1);
        e.modified = r.real(2);
        e.status = r.int32(3);
        e.isMailingList = r.int32(4) == 1;
        e.recrawl = r.int32(5) == 1;
        e.threadId = r.text(6);
        return e;
      });
}

std::optional<GoogleEventEntry> SqlStore::getGoogleCalendarEvent(const std::string& account,
                                                                 const std::string& id) {
  return readEvent<GoogleEventEntry>(
      *this,
      "SELECT summary, startTime, endTime, webLink, modified, status, recrawl\n"
      "FROM GoogleCalendar WHERE id = ? AND account = ?",
      account, id);
}

std::optional<SlackChannelEntry> SqlStore::getSlackChannel(const std::string& account,
                                                           const std::string& channelId) {
  return readOne<SlackChannelEntry>(
      *this,
      "SELECT id, name, teamId, source, modified, status, recrawl FROM SlackChannel "
      "WHERE id = ? AND account = ?",
      {channelId, account}, [&](const Statement& r) {
        SlackChannelEntry e;
        e.channelID = r.text(0);
        e.account = account;
        e.name = r.text(1);
        e.teamID = r.text(2);
        e.source = r.int32(3);
        e.modified = r.real(4);
        e.status = r.int32(5);
        e.recrawl = r.int32(6) == 1;
        return e;
      });
}

std::optional<TeamsMessageEntry> SqlStore::getTeamsMessage(const std::string& account,
                                                           const std::string& messageId) {
  return readOne<TeamsMessageEntry>(
      *this,
      "SELECT id, teamId, channelId, subject, webLink, modified, status, recrawl FROM "
      "TeamsMessage WHERE id = ? AND account = ?",
      {messageId, account}, [&](const Statement& r) {
        TeamsMessageEntry e;
        e.messageID = r.text(0);
        e.account = account;
        e.teamID = r.text(1);
        e.channelID = r.text(2);
        e.subject = r.text(3);
        e.webLink = r.text(4);
        e.modified = r.real(5);
        e.status = r.int32(6);
        e.recrawl = r.int32(7) == 1;
        return e;
      });
}

std::optional<MicrosoftFileEntry> SqlStore::getMicrosoftFile(const std::string& account,
                                                             const std::string& id) {
  return readOne<MicrosoftFileEntry>(
      *this,
      "SELECT name, mimetype, downloadUrl, webLink, modified, status, createdBy, recrawl\n"
      "FROM MicrosoftFile WHERE id = ? AND account = ?",
      {id, account}, [&](const Statement& r) {
        MicrosoftFileEntry e;
        e.id = id;
        e.account = account;
        e.name = r.text(0);
        e.mimeType = r.text(1);
        e.downloadURL = r.text(2);
        e.webLink = r.text(3);
        e.modified = r.real(4);
        e.status = r.int32(5);
        e.createdBy = r.text(6);
        e.recrawl = r.int32(7) == 1;
        return e;
      });
}

std::optional<MicrosoftMailEntry> SqlStore::getMicrosoftMail(const std::string& account,
                                                             const std::string& id) {
  return readOne<MicrosoftMailEntry>(
      *this,
      "SELECT sender, subject, webLink, modified, status, isMailingList, recrawl, threadId\n"
      "FROM MicrosoftMail WHERE id = ? AND account = ?",
      {id, account}, [&](const Statement& r) {
        MicrosoftMailEntry e;
        e.id = id;
        e.account = account;
        e.sender = r.text(0);
        e.subject = r.text(1);
        e.webLink = r.text(2);
        e.modified = r.real(3);
        e.status = r.int32(4);
        e.isMailingList = r.int32(5) == 1;
        e.recrawl = r.int32(6) == 1;
        e.threadId = r.text(7);
        return e;
      });
}

std::optional<MicrosoftEventEntry> SqlStore::getMicrosoftCalendarEvent(const std::string& account,
                                                                       const std::string& id) {
  return readEvent<MicrosoftEventEntry>(
      *this,
      "SELECT summary, startTime, endTime, webLink, modified, status, recrawl\n"
      "FROM MicrosoftCalendar WHERE id = ? AND account = ?",
      account, id);
}

// ---- Pending queries

std::optional<GoogleFileEntry> SqlStore::nextPendingGoogleFile(const std::string& account) {
  return readOne<GoogleFileEntry>(*this,
                                  "SELECT id, name, source, mimetype, webLink, modified, sharedBy\n"
                                  "FROM GoogleFile WHERE account = ? AND status = 1 LIMIT 1",
                                  {account}, [&](const Statement& r) {
                                    GoogleFileEntry e;
                                    e.id = r.text(0);
                                    e.account = account;
                                    e.name = r.text(1);
                                    e.source = r.int32(2);
                                    e.mimeType = r.text(3);
                                    e.webLink = r.text(4);
                                    e.modified = r.real(5);
                                    e.sharedBy = r.text(6);
                                    e.status = 1;
                                    return e;
                                  });
}

std::optional<std::string> SqlStore::nextPendingGoogleMailId(const std::string& account) {
  return readOne<std::string>(*this,
                              "SELECT id FROM GoogleMail WHERE account = ? AND status = 1 LIMIT 1",
                              {account}, [](const Statement& r) { return r.text(0); });
}

std::optional<MicrosoftFileEntry> SqlStore::nextPendingMicrosoftFile(const std::string& account) {
  return readOne<MicrosoftFileEntry>(
      *this,
      "SELECT id, name, mimetype, downloadUrl, webLink, modified, createdBy\n"
      "FROM MicrosoftFile WHERE account = ? AND status = 1 LIMIT 1",
      {account}, [&](const Statement& r) {
        MicrosoftFileEntry e;
        e.id = r.text(0);
        e.account = account;
        e.name = r.text(1);
        e.mimeType = r.text(2);
        e.downloadURL = r.text(3);
        e.webLink = r.text(4);
        e.modified = r.real(5);
        e.createdBy = r.text(6);
        e.status = 1;
        return e;
      });
}

std::optional<TeamsMessageEntry> SqlStore::nextPendingTeamsMessage(const std::string& account) {
  return readOne<TeamsMessageEntry>(*this,
                                    "SELECT id, teamId, channelId, subject, webLink, modified\n"
                                    "FROM TeamsMessage WHERE account = ? AND status = 1 LIMIT 1",
                                    {account}, [&](const Statement& r) {
                                      TeamsMessageEntry e;
                                      e.messageID = r.text(0);
                                      e.account = account;
                                      e.teamID = r.text(1);
                                      e.channelID = r.text(2);
                                      e.subject = r.text(3);
                                      e.webLink = r.text(4);
                                      e.modified = r.real(5);
                                      e.status = 1;
                                      return e;
                                    });
}

std::optional<BoxFileEntry> SqlStore::nextPendingBoxFile(const std::string& account) {
  return readOne<BoxFileEntry>(*this,
                               "SELECT id, name, rev, modified\n"
                               "FROM BoxFile WHERE account = ? AND status = 1 LIMIT 1",
                               {account}, [&](const Statement& r) {
                                 BoxFileEntry e;
                                 e.id = r.text(0);
                                 e.account = account;
                                 e.name = r.text(1);
                                 e.rev = r.text(2);
                                 e.modified = r.real(3);
                                 e.status = 1;
                                 return e;
                               });
}

double SqlStore::getSlackChannelModified(const std::string& account, const std::string& channelId) {
  double modified = 0;
  queryRows("SELECT modified FROM SlackChannel WHERE account = ? AND id = ?", {account, channelId},
            [&](const Statement& r) {
              modified = r.real(0);
              return false;
            });
  return modified;
}

// ---- Deletes. Each is one savepoint with the keyword rows it takes along: a failing
// statement rolls the whole removal back, so a caller never finds it half done.

bool SqlStore::deleteGoogleItem(const std::string& account, const std::string& id, int64_t source) {
  auto guard = lock();
  return inSavepoint(guard, [&] {
    return run(guard,
               "DELETE FROM " + std::string(googleTable(source)) + " WHERE id = ? AND account = ?",
               {id, account}) &&
           deleteKeywords(guard, account, id, -1);
  });
}

bool SqlStore::deleteMicrosoftItem(const std::string& account, const std::string& id,
                                   int64_t source) {
  auto guard = lock();
  return inSavepoint(guard, [&] {
    return run(guard,
               "DELETE FROM " + std::string(microsoftTable(source)) +
                   " WHERE id = ? AND account = ?",
               {id, account}) &&
           deleteKeywords(guard, account, id, -1) && deleteCalendarKeywords(guard, account, id, -1);
  });
}

bool SqlStore::deleteLocalFiles(int64_t source) {
  auto guard = lock();
  return inSavepoint(guard, [&] {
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
      for (const int64_t s : {0, 1, 3})
        removed = removed &&
                  run(guard, "DELETE FROM " + std::string(googleTable(s)) + " WHERE account = ?",
                      {account});
    } else if (source == 1 || source == 2) {
      removed =
          run(guard, "DELETE FROM GoogleFile WHERE account = ? AND source = ?", {account, source});
    } else {
      removed = run(guard, "DELETE FROM " + std::string(googleTable(source)) + " WHERE account = ?",
                    {account});
    }
    return removed && deleteKeywords(guard, account, "", source) &&
           deleteCalendarKeywords(guard, account, "", source);
  });
}

bool SqlStore::deleteMicrosoftAccountItems(const std::string& account, int64_t source) {
  auto guard = lock();
  return inSavepoint(guard, [&] {
    std::vector<int64_t> sources{source};
    if (source < 0) sources = {0, 1, 2};
    for (const int64_t s : sources) {
      if (!run(guard, "DELETE FROM " + std::string(microsoftTable(s)) + " WHERE account = ?",
               {account})) {
        return false;
      }
    }
    return deleteKeywords(guard, account, "", source) &&
           deleteCalendarKeywords(guard, account, "", source);
  });
}

bool SqlStore::deleteAccountItems(std::string_view table, const std::string& account,
                                  int64_t source) {
  if (!isCrawlTable(table)) return false;
  if (source < 0) {
    return execute("DELETE FROM " + std::string(table) + " WHERE account = ?", {account});
  }
  return execute("DELETE FROM " + std::string(table) + " WHERE account = ? AND source = ?",
                 {account, source});
}

}  // namespace quillfern
