/*
 * Holds the main database's fixed tables: the crawl-state table names, the SQL that upgrades an
 * older schema, and the choice of a table from provider and source. Nothing here opens a database
 * or runs a statement. Every name and statement is a view of a string literal, so it stays valid
 * for the whole run.
 */
#include "storage/StoreUtils.h"

namespace quillfern {

const std::array<std::string_view, 11> StoreUtils::allTables = {
    "LocalFile",         "DropboxFile",    "SlackChannel",  "GoogleMail",
    "GoogleFile",        "GoogleCalendar", "MicrosoftMail", "MicrosoftFile",
    "MicrosoftCalendar", "TeamsMessage",   "BoxFile"};

// The map iterates in ascending key order, so builds come oldest first; a database from build 100
// lacks the entries 108, 114 and 160. SQLite has no IF NOT EXISTS for ADD COLUMN, so repeating one
// reports a duplicate column, while a repeated CREATE with that clause succeeds and does nothing.
const std::map<int64_t, std::vector<std::string_view>> StoreUtils::migrations = {
    {46,
     {"ALTER TABLE GoogleMail ADD COLUMN isMailingList INT DEFAULT 0",
      "ALTER TABLE MicrosoftMail ADD COLUMN isMailingList INT DEFAULT 0"}},
    {96,
     {"CREATE VIRTUAL TABLE IF NOT EXISTS DocumentMetadata USING fts5(id, account, documentType, "
      "creator, timestamp)",
      "ALTER TABLE GoogleFile ADD COLUMN sharedBy VARCHAR(255)",
      "ALTER TABLE MicrosoftFile ADD COLUMN createdBy VARCHAR(255)",
      "ALTER TABLE LocalFile ADD COLUMN recrawl INT8 DEFAULT 0",
      "ALTER TABLE DropboxFile ADD COLUMN recrawl INT8 DEFAULT 0",
      "ALTER TABLE SlackChannel ADD COLUMN recrawl INT8 DEFAULT 0",
      "ALTER TABLE GoogleFile ADD COLUMN recrawl INT8 DEFAULT 0",
      "ALTER TABLE GoogleMail ADD COLUMN recrawl INT8 DEFAULT 0",
      "ALTER TABLE GoogleCalendar ADD COLUMN recrawl INT8 DEFAULT 0",
      "ALTER TABLE MicrosoftFile ADD COLUMN recrawl INT8 DEFAULT 0",
      "ALTER TABLE MicrosoftMail ADD COLUMN recrawl INT8 DEFAULT 0",
      "ALTER TABLE MicrosoftCalendar ADD COLUMN recrawl INT8 DEFAULT 0"}},
    {108, {"UPDATE GoogleFile SET status = 1 WHERE status = 8"}},
    {114,
     {"CREATE VIRTUAL TABLE IF NOT EXISTS RecentEntries USING fts5(id, account, creator, "
      "document_type, timestamp, title, deeplink, table_id, entry_type, summary)",
      "CREATE VIRTUAL TABLE IF NOT EXISTS RecentClicks USING fts5(title, deeplink, timestamp, "
      "isCalendarEntry, table_id, summary)"}},
    {160,
     {"CREATE TABLE IF NOT EXISTS LocalSkipDirectories(name CHAR(512) PRIMARY KEY)",
      "ALTER TABLE GoogleMail ADD COLUMN threadId CHAR(255)",
      "ALTER TABLE MicrosoftMail ADD COLUMN threadId CHAR(255)"}},
};

std::string_view StoreUtils::tableName(std::string_view provider, int64_t source) {
  if (provider == "Local") return "LocalFile";
  if (provider == "Dropbox") return "DropboxFile";
  if (provider == "Slack") return "SlackChannel";
  if (provider == "Teams") return "TeamsMessage";
  if (provider == "Box") return "BoxFile";
  // Source numbers mean different things per provider: 2 is GoogleFile here but MicrosoftCalendar
  // below. Any number not listed falls through to the mail table, so Google with 9 gives
  // GoogleMail.
  if (provider == "Google") {
    if (source == 1 || source == 2) return "GoogleFile";
    if (source == 3) return "GoogleCalendar";
    return "GoogleMail";
  }
  if (provider == "Microsoft") {
    if (source == 1) return "MicrosoftFile";
    if (source == 2) return "MicrosoftCalendar";
    return "MicrosoftMail";
  }
  // Reached also by a name in other letter case, such as "google"; test for empty before building
  // SQL from the result.
  return {};
}

}  // namespace quillfern
