// The Outlook calendar source: the user's calendars, each one's events that start within the
// crawl age and a year ahead (the listing carries whole events, so each new or changed one is
// indexed at once), and the events gone from a pass that read every calendar to its end.
#include "connectors/microsoft/GraphTimes.h"
#include "connectors/microsoft/MicrosoftProvider.h"
#include "core/CrawlAgeWindow.h"
#include "runtime/TextCleanup.h"
#include "runtime/UrlHelpers.h"
#include "sync/PagedListing.h"

namespace quillfern::microsoft {

namespace {

constexpr const char* kEventFields =
    "/events?$select=subject,body,start,end,webLink,organizer,lastModifiedDateTime&";

std::string timeText(const std::optional<MicrosoftEventTime>& time) {
  return time ? time->dateTime + " " + time->timeZone : std::string();
}

}  // namespace

void MicrosoftProvider::crawlCalendars(const std::string& accountID, bool firstPass) {
  eventIDs_.clear();
  sourceHalted_ = false;
  const auto calendars = listCalendars(accountID);
  if (calendars.empty()) return;
  bool complete = true;
  for (const auto& [calendarID, name] : calendars) {
    // Every calendar is listed, even after one has failed, unless a fault of the moment ended
    // the source's pass.
    if (sourceHalted_) {
      complete = false;
      break;
    }
    complete = listEvents(accountID, calendarID, name, firstPass) && complete;
  }
  if (complete) deleteRemoved(accountID, 2, eventIDs_);
  eventIDs_.clear();
}

std::map<std::string, std::string> MicrosoftProvider::listCalendars(const std::string& accountID) {
  std::map<std::string, std::string> calendars;
  const auto reply = graphGet("/v1.0/me/calendars", false);
  if (reply.stopped) return calendars;
  if (!reply.succeeded()) {
    failedReply(accountID, reply, SyncCrawler::kCalendar.name);
    return calendars;
  }
  const auto list = readList<MicrosoftCalendarResponses>(accountID, reply, "calendar list");
  if (!list) return calendars;
  for (const auto& calendar : *list->value) calendars[calendar.id] = calendar.name.value_or("");
  return calendars;
}

bool MicrosoftProvider::listEvents(const std::string& accountID, const std::string& calendarID,
                                   const std::string& calendarName, bool firstPass) {
  const std::string first = "/v1.0/me/calendars/" + percentEncode(calendarID) + kEventFields +
                            eventFilter(clock().now(), maxCrawlAgeMonths(firstPass, settings_));
  const auto end = PagedListing::run(
      [&](const std::string& next) -> ListingPage {
        const auto path = listingPagePath(accountID, first, next, "microsoft calendar");
        if (!path) return {PageRead::failed, {}};
        const auto reply = graphGet(*path, true);
        const auto [outcome, page] = listingPage<MicrosoftEventResponses>(
            accountID, reply, SyncCrawler::kCalendar.name, "calendar");
        if (!page) return {outcome, {}};
        ListingPage read{PageRead::page, page->nextLink.value_or("")};
        for (const auto& event : *page->value) read.itemIds.push_back(event.id);
        processEvents(accountID, calendarName, *page->value);
        return read;
      },
      [this] { return !sourceMayGoOn(); });
  endListing(accountID, end, "microsoft calendar");
  return end == ListingEnd::complete;
}

void MicrosoftProvider::processEvents(const std::string& accountID, const std::string& calendarName,
                                      const std::vector<MicrosoftEventResponse>& events) {
  for (const auto& event : events) {
    auto stored = store_->getMicrosoftCalendarEvent(accountID, event.id);
    // An event listed without its time keeps the one it was stored with, else it is dated
    // now: dated anew at every pass, it would be indexed again at every pass.
    const auto listed = parseLastModified(event.lastModifiedDateTime.value_or(""));
    const double modified = listed ? *listed : stored ? stored->modified : clock().now();
    if (stored) {
      if (stored->modified == modified && !stored->recrawl) {
        eventIDs_.push_back(event.id);
        continue;
      }
      dropIndexData(accountID, event.id);
      store_->deleteKeywords(accountID, event.id, -1);
      store_->deleteCalendarKeywords(accountID, event.id, -1);
    }
    MicrosoftEventEntry row;
    row.id = event.id;
    row.account = accountID;
    row.summary = collapseWhitespace(event.subject.value_or(""));
    row.startTime = timeText(event.start);
    row.endTime = timeText(event.end);
    row.webLink = event.webLink.value_or("");
    row.status = kIndexing;
    row.modified = modified;
    if (event.organizer) row.owner = personText(event.organizer);
    const std::string body = bodyText(event.body);
    const std::string text = cleanText(!body.empty() ? body : event.subject.value_or(""));
    indexEvent(row, text, calendarName);
    eventIDs_.push_back(event.id);
  }
}

}  // namespace quillfern::microsoft
