// Source-table codes: the number (`table_id`, `tableId`) that names the crawl-state table in
// which an indexed item has its row. The codes are stored in the database, so their values
// never change. They are a code space of their own, apart from the service codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillfern {

enum class SourceTable : std::int32_t {
  LocalFile = 1,
  GoogleFile = 2,
  GoogleMail = 3,
  DropboxFile = 4,
  SlackChannel = 5,
  MicrosoftFile = 6,
  MicrosoftMail = 7,
  GoogleCalendar = 8,
  MicrosoftCalendar = 9,
  TeamsMessage = 10,
  BoxFile = 11,
};

// The table of a code from 1 to 11; any other code names no table.
std::optional<SourceTable> sourceTableFromCode(std::int32_t code);
constexpr std::int32_t code(SourceTable table) { return static_cast<std::int32_t>(table); }
// The table's name in the main database ("LocalFile", "GoogleMail", ...).
std::string_view tableName(SourceTable table);
// The service code (see ServiceDefinition) whose items live in the table.
std::int64_t serviceCodeOf(SourceTable table);
// The table in which an item found under `source` of a service lands; nothing for a service
// code that has no tables.
std::optional<SourceTable> sourceTableFor(std::int64_t serviceCode, std::int64_t source);

}  // namespace quillfern
