/*
 * Turns rows of the index into results that can be shown. loadIndexingEntries fetches entries with
 * their neighbours; makeSearchResult takes one entry, looks up the crawl-state row it came from,
 * and combines that row's title, header, link and time with the entry's opened text. The describe
 * templates give rows of different sources one common shape, so the final assembly does not depend
 * on the source. The methods work from the store, key and name lookup set at construction.
 */
#include "storage/SearchHelpers.h"

#include "core/CrawlStateEntries.h"
#include "core/ServiceRegistry.h"
#include "core/SourceTable.h"
#include "runtime/Uuid.h"
#include "runtime/SealedText.h"
#include "storage/SearchHelpersLinks.h"
#include "storage/SqlStore.h"

namespace quillfern {

namespace {

// What a crawl-state row gives a result.
struct ItemDescription {
  // An empty title makes makeSearchResult give no result.
  std::string title;
  std::string header;
  std::string deeplink;
  double modified = 0;
  bool isCalendarEntry = false;
};

// Joins the three parts with colons, so a mail with the subject "Budget" gets "mail:Budget:"
// followed by its time text.
std::string headerKey(std::string_view kind, std::string_view name, std::string_view when) {
  std::string key(kind);
  key += ':';
  key += name;
  key += ':';
  key += when;
  return key;
}

// An empty link counts as absent. The fallback is an ordinary argument, so callers build it even
// when the row's own link wins.
std::string orTemplate(const std::string& link, std::string fallback) {
  return link.empty() ? std::move(fallback) : link;
}

// Fits any row type with a name and a modified time. The link is passed in because each source
// forms it differently.
template <class File>
ItemDescription describeFile(const File& row, std::string deeplink) {
  return {row.name, headerKey("doc", row.name, links::headerTime(row.modified)),
          std::move(deeplink), row.modified, false};
}

// The sender appears in the title only: sender "Ana" and subject "Budget" give the title "Ana
// Budget", while the header is built from the subject and the time.
template <class Mail>
ItemDescription describeMail(const Mail& row, std::string deeplink) {
  return {row.sender + " " + row.subject,
          headerKey("mail", row.subject, links::headerTime(row.modified)), std::move(deeplink),
          row.modified, false};
}

// The header takes the start time as the row holds it, not the modified time passed through
// links::headerTime as for the other kinds. This is also the one description that marks a calendar
// entry.
template <class Event>
ItemDescription describeEvent(const Event& row, std::string deeplink) {
  return {row.summary + " " + row.startTime + " " + row.endTime,
          headerKey("event", row.summary, row.startTime), std::move(deeplink), row.modified, true};
}

}  // namespace

SearchHelpers::SearchHelpers(std::shared_ptr<SqlStore> store, ContentKey key,
                             DisplayNameLookup displayName)
    : store_(std::move(store)), encryptKey_(std::move(key)), displayName_(std::move(displayName)) {
  // The member is tested because the parameter has already been moved from. An empty lookup is
  // replaced here, so makeSearchResult can call displayName_ without checking it.
  if (!displayName_) {
    displayName_ = [](std::string_view account) { return displayNameOfService(account); };
  }
}

// Windows come back in the order of the ids, and a repeated id gives a repeated window. Ids
// without an entry are skipped, so the list can be shorter than `ids` and positions in the two
// need not correspond; callers must match them by the entry itself.
std::vector<IndexingWindow> SearchHelpers::loadIndexingEntries(
    const std::vector<std::uint64_t>& ids, std::uint64_t radius) const {
  std::vector<IndexingWindow> windows;
  windows.reserve(ids.size());
  for (auto id : ids) {
    auto window = store_->getIndexWindow(id, radius);
    if (!window.entry) continue;
    windows.emplace_back(std::move(*window.entry), std::move(window.neighbours));
  }
  return windows;
}

// Gives no result in three cases: the entry's table code is unknown, its crawl-state row is not
// found, or the row yields an empty title.
std::optional<SearchResult> SearchHelpers::makeSearchResult(
    const IndexingEntry& entry, std::optional<float> matchQuality) const {
  const auto table = sourceTableFromCode(entry.table_id);
  if (!table) return std::nullopt;
  const std::string& account = entry.account;
  const std::string& itemId = entry.metadata_id;

  // Stays empty when the lookup of the chosen case finds no row; the check after the switch relies
  // on this.
  std::optional<ItemDescription> item;
  // Each source needs its own case, as the getters return different row types. A source added to
  // SourceTable needs a case here and in displayIconForServiceType; without one here its entries
  // give no result.
  switch (*table) {
    case SourceTable::LocalFile:
      // Local files are looked up by item identifier alone; the other sources also need the
      // account.
      if (auto row = store_->getLocalFile(itemId, SqlStore::ReadFrom::search)) {
        item = describeFile(*row, links::fileUrl(row->name));
      }
      break;
    case SourceTable::GoogleFile:
      if (auto row = store_->getGoogleFile(account, itemId, SqlStore::ReadFrom::search)) {
        item = describeFile(*row, orTemplate(row->webLink, links::driveFilePage(itemId)));
      }
      break;
    case SourceTable::GoogleMail:
      if (auto row = store_->getGoogleMail(account, itemId, SqlStore::ReadFrom::search)) {
        // The account's display name selects the link form: with a name the link addresses the
        // message within that account, without one it falls back to the general inbox form.
        const auto name = displayName_(account);
        item = describeMail(*row, name ? links::gmailAccountMessage(*name, itemId)
                                       : links::gmailInboxMessage(itemId));
      }
      break;
    case SourceTable::DropboxFile:
      if (auto row = store_->getDropboxFile(account, itemId, SqlStore::ReadFrom::search)) {
        item = describeFile(*row, links::dropboxHome(row->name));
      }
      break;
    case SourceTable::SlackChannel:
      if (auto row = store_->getSlackChannel(account, itemId, SqlStore::ReadFrom::search)) {
        // Built directly because describeFile would give the header the kind "doc" where a channel
        // needs "message".
        item = ItemDescription{
            row->name, headerKey("message", row->name, links::headerTime(row->modified)),
            links::slackChannel(row->teamID, row->channelID), row->modified, false};
      }
      break;
    case SourceTable::MicrosoftFile:
      if (auto row = store_->getMicrosoftFile(account, itemId, SqlStore::ReadFrom::search)) {
        item = describeFile(*row, orTemplate(row->webLink, links::oneDrive()));
      }
      break;
    case SourceTable::MicrosoftMail:
      if (auto row = store_->getMicrosoftMail(account, itemId, SqlStore::ReadFrom::search)) {
        item = describeMail(*row, orTemplate(row->webLink, links::outlookMail()));
      }
      break;
    case SourceTable::GoogleCalendar:
      if (auto row = store_->getGoogleCalendarEvent(account, itemId, SqlStore::ReadFrom::search)) {
        item = describeEvent(*row, orTemplate(row->webLink, links::googleCalendar()));
      }
      break;
    case SourceTable::MicrosoftCalendar:
      if (auto row =
              store_->getMicrosoftCalendarEvent(account, itemId, SqlStore::ReadFrom::search)) {
        item = describeEvent(*row, orTemplate(row->webLink, links::outlookCalendar()));
      }
      break;
    case SourceTable::TeamsMessage:
      if (auto row = store_->getTeamsMessage(account, itemId, SqlStore::ReadFrom::search)) {
        // Only the subject becomes the title, so a message with an empty subject gives no result.
        item = ItemDescription{row->subject,
                               headerKey("message", row->subject, links::headerTime(row->modified)),
                               orTemplate(row->webLink, links::teams()), row->modified, false};
      }
      break;
    case SourceTable::BoxFile:
      if (auto row = store_->getBoxFile(account, itemId, SqlStore::ReadFrom::search)) {
        item = describeFile(*row, links::boxFilePage(row->id));
      }
      break;
  }
  // The test for a missing item must come first, since the title can only be read from an item
  // that exists.
  if (!item || item->title.empty()) return std::nullopt;

  SearchResult result;
  // Made anew on each call, so two results built from the same entry have different identifiers
  // and cannot be matched by them.
  result.id = Uuid::random();
  result.title = std::move(item->title);
  result.displayIcon = displayIconForServiceType(entry.table_id);
  result.header = std::move(item->header);
  // The text is opened only now, after the early returns, so entries that give no result cost no
  // decryption.
  result.excerpt = excerptOf(entry);
  result.deeplink = std::move(item->deeplink);
  result.modified = item->modified;
  result.isCalendarEntry = item->isCalendarEntry;
  result.table_id = entry.table_id;
  // Passed through as given; an absent quality stays absent.
  result.matchQuality = matchQuality;
  return result;
}

std::string SearchHelpers::excerptOf(const IndexingEntry& entry) const {
  // openText gives "" for anything it cannot open; an empty content needs no work at all.
  return entry.content.empty() ? std::string() : openText(entry.content, encryptKey_);
}

// Takes the raw table code, not a SourceTable, so it also answers for codes that match no source:
// those get the same folder icon as local files.
SearchResultDisplayIcon displayIconForServiceType(std::int32_t tableId) {
  const auto table = sourceTableFromCode(tableId);
  if (!table) return SearchResultDisplayIcon::system("folder.fill");
  switch (*table) {
    case SourceTable::LocalFile:
      return SearchResultDisplayIcon::system("folder.fill");
    case SourceTable::GoogleFile:
      return SearchResultDisplayIcon::custom("google_drive_logo");
    case SourceTable::GoogleMail:
      return SearchResultDisplayIcon::custom("gmail_logo");
    case SourceTable::DropboxFile:
      return SearchResultDisplayIcon::custom("dropbox_logo");
    case SourceTable::SlackChannel:
      return SearchResultDisplayIcon::custom("slack_logo");
    case SourceTable::MicrosoftFile:
      return SearchResultDisplayIcon::custom("onedrive_logo");
    case SourceTable::MicrosoftMail:
      return SearchResultDisplayIcon::custom("outlook_logo");
    case SourceTable::GoogleCalendar:
      return SearchResultDisplayIcon::custom("google_calendar_logo");
    case SourceTable::MicrosoftCalendar:
      return SearchResultDisplayIcon::system("calendar");
    case SourceTable::TeamsMessage:
      return SearchResultDisplayIcon::custom("teams_logo");
    case SourceTable::BoxFile:
      return SearchResultDisplayIcon::custom("box_logo");
  }
  // Reached only by a table value that has no case above, which then gets the folder icon as well.
  return SearchResultDisplayIcon::system("folder.fill");
}

}  // namespace quillfern
