/*
 * Translates between table codes, table names, service codes and source numbers. serviceCodeOf and
 * sourceTableFor must agree: for codes 0 to 6, the table that sourceTableFor picks leads
 * serviceCodeOf back to the same code. A new table therefore needs an entry in each switch.
 */
#include "core/SourceTable.h"

namespace quillfern {

std::optional<SourceTable> sourceTableFromCode(std::int32_t code) {
  // The cast itself checks nothing, so these bounds keep codes such as 0 or 12 out. They must move
  // along with the enumeration.
  if (code < 1 || code > 11) return std::nullopt;
  return static_cast<SourceTable>(code);
}

std::string_view tableName(SourceTable table) {
  switch (table) {
    case SourceTable::LocalFile:
      return "LocalFile";
    case SourceTable::GoogleFile:
      return "GoogleFile";
    case SourceTable::GoogleMail:
      return "GoogleMail";
    case SourceTable::DropboxFile:
      return "DropboxFile";
    case SourceTable::SlackChannel:
      return "SlackChannel";
    case SourceTable::MicrosoftFile:
      return "MicrosoftFile";
    case SourceTable::MicrosoftMail:
      return "MicrosoftMail";
    case SourceTable::GoogleCalendar:
      return "GoogleCalendar";
    case SourceTable::MicrosoftCalendar:
      return "MicrosoftCalendar";
    case SourceTable::TeamsMessage:
      return "TeamsMessage";
    case SourceTable::BoxFile:
      return "BoxFile";
  }
  // Reached only by a value outside the enumerators, which yields an empty name.
  return {};
}

std::int64_t serviceCodeOf(SourceTable table) {
  switch (table) {
    case SourceTable::LocalFile:
      return 0;
    case SourceTable::GoogleFile:
    case SourceTable::GoogleMail:
    case SourceTable::GoogleCalendar:
      return 1;
    case SourceTable::DropboxFile:
      return 2;
    case SourceTable::SlackChannel:
      return 3;
    case SourceTable::MicrosoftFile:
    case SourceTable::MicrosoftMail:
    case SourceTable::MicrosoftCalendar:
      return 4;
    case SourceTable::TeamsMessage:
      return 5;
    case SourceTable::BoxFile:
      return 6;
  }
  // No service definition has the key -1, so looking it up finds nothing.
  return -1;
}

std::optional<SourceTable> sourceTableFor(std::int64_t serviceCode, std::int64_t source) {
  switch (serviceCode) {
    case 0:
      return SourceTable::LocalFile;
    case 1:
      // Drive (1) and Documents (2) share one table. Other numbers, unknown ones included, fall
      // through to mail: source 0 and source 9 both give GoogleMail.
      if (source == 1 || source == 2) return SourceTable::GoogleFile;
      if (source == 3) return SourceTable::GoogleCalendar;
      return SourceTable::GoogleMail;
    case 2:
      return SourceTable::DropboxFile;
    case 3:
      return SourceTable::SlackChannel;
    case 4:
      // The numbers differ from Google's: 2 is the calendar here but Documents there, so the two
      // cases cannot be merged.
      if (source == 1) return SourceTable::MicrosoftFile;
      if (source == 2) return SourceTable::MicrosoftCalendar;
      return SourceTable::MicrosoftMail;
    case 5:
      return SourceTable::TeamsMessage;
    case 6:
      return SourceTable::BoxFile;
    default:
      return std::nullopt;
  }
}

}  // namespace quillfern
