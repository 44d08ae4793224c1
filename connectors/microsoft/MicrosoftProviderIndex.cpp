// How the Microsoft connector writes an item's index data and takes it apart again: the index
// steps of mail and events, the purge of interrupted indexing, the removal of vanished items,
// and the report of Graph replies that are no usable record.
#include <unordered_set>

#include "connectors/microsoft/GraphTimes.h"
#include "connectors/microsoft/MicrosoftProvider.h"
#include "sync/ItemIndexing.h"

namespace quillfern::microsoft {

namespace {

// Source 0 and any id other than 1 or 2 fall to the mail table. The result is a fixed literal,
// which lets the queries below join it into their SQL text while account and status stay bound
// parameters.
const char* tableOf(std::int64_t source) {
  switch (source) {
    case 1:
      return "MicrosoftFile";
    case 2:
      return "MicrosoftCalendar";
    default:
      return "MicrosoftMail";
  }
}

}  // namespace

// The last part of a deferred index step: storeStepStatus records the step's result on the item's
// row and turns it into the outcome that the fetch loop sees.
FetchOutcome MicrosoftProvider::finishIndexStep(IndexStep step, const std::string& accountID,
                                                const std::string& itemID, std::int64_t source) {
  return storeStepStatus(*store_, kProviderName, accountID, itemID, source, step);
}

// The same work as indexMailAhead, carried through to its outcome before returning, for callers
// that have no loop to finish the deferred part.
FetchOutcome MicrosoftProvider::indexMail(const MicrosoftMailEntry& entry,
                                          const std::string& text) {
  return finishNow(indexMailAhead(entry, text));
}

FetchedAhead MicrosoftProvider::indexMailAhead(const MicrosoftMailEntry& entry, std::string text) {
  // The row goes in before anything is indexed, so interrupted work leaves a row marked kIndexing
  // that purgeMarkedRecords can find. If the row cannot be written, the crawl stops instead of
  // indexing an item without one.
  if (!store_->upsertMicrosoftMail(entry)) return FetchOutcome::stop;
  // An entry with any other status is only stored: its text is dropped and the item counts as
  // fetched.
  if (entry.status != kIndexing) return FetchOutcome::fetched;
  IndexableDocument document;
  document.id = entry.id;
  document.account = entry.account;
  document.source = 0;
  document.table_id = kMailTable;
  document.title = entry.sender + " " + entry.subject;
  document.timestamp = entry.modified;
  document.metadata.creator = entry.sender;
  document.metadata.type = DocumentMetadataType::mail;
  // The callback may run after this call has returned, so it holds copies of the account and id
  // and no reference to the entry. It also holds a bare this, so the provider has to outlive the
  // deferred step.
  return deferIndexStep(store_, llmHandler_, encryptKey_, std::move(text), std::move(document),
                        {entry.account, kMailTable, 0, entry.id},
                        [this, account = entry.account, id = entry.id](IndexStep step) {
                          return finishIndexStep(step, account, id, 0);
                        });
}

FetchOutcome MicrosoftProvider::indexFile(const MicrosoftFileEntry& entry,
                                          const std::string& text) {
  return finishNow(indexFileAhead(entry, text));
}

FetchedAhead MicrosoftProvider::indexFileAhead(const MicrosoftFileEntry& entry, std::string text) {
  if (!store_->upsertMicrosoftFile(entry)) return FetchOutcome::stop;
  // As with mail, only an entry handed over as kIndexing has its text indexed; a file stored under
  // another status ends here.
  if (entry.status != kIndexing) return FetchOutcome::fetched;
  IndexableDocument document;
  document.id = entry.id;
  document.account = entry.account;
  document.source = 1;
  document.table_id = kFileTable;
  document.title = entry.name;
  document.timestamp = entry.modified;
  document.metadata.creator = entry.createdBy;
  document.metadata.type = DocumentMetadataType::file;
  return deferIndexStep(store_, llmHandler_, encryptKey_, std::move(text), std::move(document),
                        {entry.account, kFileTable, 1, entry.id},
                        [this, account = entry.account, id = entry.id](IndexStep step) {
                          return finishIndexStep(step, account, id, 1);
                        });
}

// Events are indexed within the call, not deferred, and nothing is returned: the result shows only
// in the row's status.
void MicrosoftProvider::indexEvent(const MicrosoftEventEntry& entry, const std::string& text,
                                   const std::string& calendarName) {
  if (!store_->upsertMicrosoftCalendarEvent(entry) || entry.status != kIndexing) return;
  IndexableDocument document;
  document.id = entry.id;
  document.account = entry.account;
  document.source = 2;
  document.table_id = kCalendarTable;
  // The searchable title is the calendar's name; the event's own words come in through the text.
  document.title = calendarName;
  document.start = parseEventTime(entry.startTime);
  document.end = parseEventTime(entry.endTime);
  document.timestamp = entry.modified;
  document.metadata.creator = entry.owner;
  document.metadata.type = DocumentMetadataType::calendar;
  // Without a readable start time the event gets no calendar keywords, though its text is still
  // indexed below.
  if (document.start) store_->replaceCalendarKeywords(document, calendarName + " " + text);
  const auto step = indexItemText(*store_, llmHandler_.get(), encryptKey_, text, document,
                                  {entry.account, kCalendarTable, 2, entry.id, 0, true, true});
  if (step == IndexStep::notStored) {
    // The listing takes a row marked for recrawl again, whatever its time says.
    store_->execute(
        "UPDATE MicrosoftCalendar SET status = ?, recrawl = 1 WHERE account = ? AND id = ?",
        {kPending, entry.account, entry.id});
    return;
  }
  // Reached for every step result but notStored, so the row leaves kIndexing and the next purge
  // passes it by.
  store_->setStatus(kProviderName, entry.account, entry.id, 2, kIndexed);
}

// Clears what an interrupted run left half indexed. A stop is looked for only at the start; once
// begun, the purge goes through all three tables.
void MicrosoftProvider::purgeMarkedRecords(const std::string& accountID) {
  if (shouldStop()) return;
  for (const std::int64_t source : {0, 1, 2}) {
    const auto ids = store_->queryStrings(
        std::string("SELECT id FROM ") + tableOf(source) + " WHERE account = ? AND status = ?",
        {accountID, static_cast<std::int64_t>(kIndexing)});
    for (const auto& id : ids) {
      // The index data goes before the row changes. If the program ends between the two, the row
      // still says kIndexing and the next purge takes it again.
      dropIndexData(accountID, id);
      if (source == 0) {
        // A mail row is kept and made pending, which is enough for crawlMail to fetch the message
        // again. File and event rows are deleted instead.
        store_->setStatus(kProviderName, accountID, id, 0, kPending);
      } else {
        store_->deleteMicrosoftItem(accountID, id, source);
      }
    }
  }
}

// The listing must be complete, because a stored id missing from it counts as gone: with rows 7, 8
// and 9 stored and 7 and 9 listed, item 8 is removed. An empty listing removes nothing.
void MicrosoftProvider::deleteRemoved(const std::string& accountID, std::int64_t source,
                                      const std::vector<std::string>& listed) {
  if (shouldStop() || listed.empty()) return;
  const std::unordered_set<std::string> seen(listed.begin(), listed.end());
  const auto stored = store_->queryStrings(
      std::string("SELECT id FROM ") + tableOf(source) + " WHERE account = ? ORDER BY modified",
      {accountID});
  for (const auto& id : stored) {
    if (seen.contains(id)) continue;
    // Index data first, row second: a row that outlives an interruption is found by the next
    // complete listing and removed then.
    dropIndexData(accountID, id);
    store_->deleteMicrosoftItem(accountID, id, source);
  }
  // Items of a table made again since, gone from the service before this listing.
  const auto table = source == 1   ? SourceTable::MicrosoftFile
                     : source == 2 ? SourceTable::MicrosoftCalendar
                                   : SourceTable::MicrosoftMail;
  removeUnlistedItems(*store_, llmHandler_.get(), table, accountID,
                      [&](const std::string& id) { return seen.contains(id); });
}

void MicrosoftProvider::reportServiceError(const std::string& accountID, long status,
                                           const std::string& body) {
  (void)body;
  reportGraphError(accountID, status, currentlyCrawlingID_, 600);
}

}  // namespace quillfern::microsoft
