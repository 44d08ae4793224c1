// The Calendar source (3, "calendar") of a pass: every calendar of the account's list is read
// page by page as single occurrences, from some months back to 12 months ahead; each new or
// changed event becomes a short descriptive text indexed at once (no fetch of its own), and
// events that left every calendar are removed after a complete listing.
#include <unicode/timezone.h>

#include <limits>
#include <unordered_set>

#include "connectors/google/GoogleProvider.h"
#include "connectors/google/GoogleReplyFault.h"
#include "connectors/google/GoogleTime.h"
#include "core/CalendarMath.h"
#include "core/CrawlAgeWindow.h"
#include "core/EventPayloads.h"
#include "runtime/TextCleanup.h"
#include "sync/PagedListing.h"

namespace quillfern::google {

namespace {

constexpr std::int32_t kCalendarTable = 8;  // GoogleCalendar

// A timed event gives its date-time and, after a space, its zone when there is one, such as
// "2025-03-10T09:00:00+01:00 Europe/Berlin"; parseEventTime splits the text at that space again,
// so the two must change together. An all-day event gives its bare date, and an event without
// either gives an empty text.
std::string timeText(const std::optional<GoogleEventTime>& time) {
  if (!time) return {};
  if (time->dateTime) return *time->dateTime + (time->timeZone ? " " + *time->timeZone : "");
  return time->date.value_or("");
}

// The search resumes behind the text just put in, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty text is found at every position and the loop
// would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

GoogleProvider::EventDescription GoogleProvider::describeEvent(const GoogleEventResponse& event,
                                                               bool holidayCalendar) {
  EventDescription d;
  d.startText = timeText(event.start);
  d.endText = timeText(event.end);
  std::string& t = d.text;
  t = "Meeting summary: " + event.summary.value_or("") + ", ";
  t += "starting at " + d.startText + " and ending " + d.endText + ", ";
  if (event.location) t += "located at " + *event.location + ".";
  if (event.description) t += *event.description;
  const auto& attendees = event.attendees;
  // Attendees are named only for one to five of them and not in holiday calendars. The organizer
  // is picked up in the same loop, so an event with six attendees leaves `owner` empty as well.
  if (!holidayCalendar && attendees && !attendees->empty() && attendees->size() <= 5) {
    std::string names;
    for (const auto& a : *attendees) {
      const std::string name = a.displayName ? *a.displayName : a.email.value_or("");
      if (a.organizer.value_or(false)) d.owner = name;
      if (a.displayName || a.email) names += name + " ";
    }
    if (!names.empty()) t += " Attendees: " + names;
  }
  return d;
}

// Takes the part of the id before "@" (the whole id without one), turns dots and hashes into
// spaces, then cuts digits off the end: "team.north42" becomes "team north". A part made of digits
// alone gives an empty name.
std::string GoogleProvider::calendarDisplayName(std::string_view calendarID) {
  std::string name(calendarID.substr(0, calendarID.find('@')));
  for (char& c : name)
    if (c == '.' || c == '#') c = ' ';
  while (!name.empty() && name.back() >= '0' && name.back() <= '9') name.pop_back();
  return name;
}

bool GoogleProvider::isHolidayCalendar(std::string_view calendarID) const {
  // An empty text is found in every id, so without this check an unset marker would turn every
  // calendar into a holiday calendar.
  return !configuration_.holidayCalendarMarker.empty() &&
         calendarID.find(configuration_.holidayCalendarMarker) != std::string_view::npos;
}

std::pair<std::string, std::string> GoogleProvider::calendarTimeWindow(
    bool isHolidayCalendar, bool initialCrawlPending) const {
  // A holiday calendar ignores the crawl age. With an age of 3 months on 15 March 2025, an
  // ordinary calendar is read from 15 December 2024 to 15 March 2026, a holiday calendar from 15
  // March 2024 to the same end.
  const std::int64_t months =
      isHolidayCalendar ? 12 : maxCrawlAgeMonths(initialCrawlPending, settings_);
  const double now = clock().now();
  // Months are counted in the user's calendar; Google reads the "Z" as UTC, so the times are
  // written in UTC.
  constexpr const char* kPattern = "yyyy-MM-dd'T'HH:mm:ss'Z'";
  const auto from = addCalendarMonths(now, -months);
  const auto to = addCalendarMonths(now, 12);
  // A bound that could not be computed is handed on as an empty text.
  return {from ? formatUtc(*from, kPattern) : std::string(),
          to ? formatUtc(*to, kPattern) : std::string()};
}

// Reads the texts timeText builds. A "T" marks a timed event: the first piece is the instant, the
// last one the zone. Without a "T" the whole text is read as a date.
std::optional<std::int32_t> GoogleProvider::parseEventTime(std::string_view text) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = std::min(text.find(' ', at), text.size());
    if (end > at) pieces.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (pieces.empty()) return std::nullopt;
  std::optional<double> seconds;
  if (text.find('T') != std::string_view::npos) {
    // Without a zone the only piece is the date-time itself; ICU does not know it as a zone, so
    // the device's zone is used below and the shift comes to zero.
    std::string zoneName = pieces.back();
    // A zone may come wrapped, as in Optional("Europe/Berlin"); only the name inside is a zone ICU
    // can look up.
    if (zoneName.find("Optional") != std::string::npos) {
      replaceAll(zoneName, "Optional(\"", "");
      replaceAll(zoneName, "\")", "");
    }
    const auto instant = parseUtc(pieces.front(), "yyyy-MM-dd'T'HH:mm:ssXXX");
    if (!instant) return std::nullopt;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(zoneName.data(), zoneName.size()))));
    std::unique_ptr<icu::TimeZone> device(icu::TimeZone::createDefault());
    // createTimeZone does not return null for a name it does not know but the unknown zone, which
    // has no offset; the device's zone replaces it.
    if (!zone || *zone == icu::TimeZone::getUnknown()) zone.reset(device->clone());
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t zoneRaw = 0, zoneDst = 0, deviceRaw = 0, deviceDst = 0;
    zone->getOffset(*instant * 1000.0, false, zoneRaw, zoneDst, status);
    device->getOffset(*instant * 1000.0, false, deviceRaw, deviceDst, status);
    if (U_FAILURE(status)) return std::nullopt;
    // Shifts the instant so that the user's clock shows the event's own time of day. 09:00 at
    // +01:00 is 08:00 UTC; on a device at -05:00 the shift is 1 + 5 = 6 hours, giving 14:00 UTC,
    // which that device shows as 09:00. Both offsets include daylight saving at that instant.
    seconds = *instant + (zoneRaw + zoneDst - deviceRaw - deviceDst) / 1000.0;
  } else {
    seconds = parseUtc(text, "yyyy-MM-dd");
  }
  // The range is checked before the cast, since converting a double that does not fit is
  // undefined. Times after January 2038 therefore count as unreadable.
  if (!seconds || *seconds < std::numeric_limits<std::int32_t>::min() ||
      *seconds > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(std::floor(*seconds));
}

void GoogleProvider::indexEvent(const std::string& accountID, const GoogleEventResponse& event,
                                bool holiday, const std::string& calendarName, IndexBatch& batch) {
  const auto stamp = event.updated ? event.updated : event.created;
  // Without a stamp that reads, the current time stands in. It will not match the stored time at
  // the next pass, so such an event is indexed anew each time.
  const double modified = (stamp ? parseGoogleTime(*stamp) : std::nullopt).value_or(clock().now());
  if (auto stored = store_->getGoogleCalendarEvent(accountID, event.id)) {
    // An unchanged event is still noted as seen, or deleteRemovedEvents would take its row for one
    // that is gone.
    if (stored->modified == modified && !stored->recrawl) {
      eventIDs_.push_back(event.id);
      return;
    }
    // The earlier version goes completely before the new one is written, so pieces and calendar
    // keywords of the old text cannot be found beside the new ones.
    dropIndexData(accountID, event.id);
    store_->deleteGoogleItem(accountID, event.id, 3);
    store_->deleteCalendarKeywords(accountID, event.id, -1);
  }
  const auto description = describeEvent(event, holiday);
  GoogleEventEntry entry;
  entry.id = event.id;
  entry.account = accountID;
  entry.summary = event.summary.value_or("");
  entry.startTime = description.startText;
  entry.endTime = description.endText;
  entry.webLink = event.htmlLink.value_or("");
  entry.status = kIndexing;
  entry.modified = modified;
  entry.owner = description.owner;
  const std::string text = cleanText(description.text);
  // Nothing is indexed for a row that was not written. The event still counts as listed below, and
  // with no row stored the next listing takes it as new.
  if (store_->upsertGoogleCalendarEvent(entry)) {
    IndexableDocument document;
    document.id = event.id;
    document.account = accountID;
    document.source = 3;
    document.table_id = kCalendarTable;
    document.title = calendarName;
    document.start = parseEventTime(description.startText);
    document.end = parseEventTime(description.endText);
    document.timestamp = modified;
    document.metadata.creator = description.owner;
    document.metadata.type = DocumentMetadataType::calendar;
    // Calendar keywords need a start: an event whose start does not read is indexed by its text
    // alone.
    if (document.start) store_->replaceCalendarKeywords(document, calendarName + " " + text);
    // The step runs later, with the page's batch, so the callback holds the store and its own
    // copies of the ids rather than references into this call.
    batch.add(deferIndexStep(
        store_, llmHandler_, encryptKey_, text, std::move(document),
        {accountID, kCalendarTable, 3, event.id, 0, true, true},
        [store = store_, accountID, id = event.id](IndexStep step) {
          if (step == IndexStep::notStored) {
            // The listing takes a row marked for recrawl again, whatever its time says.
            store->execute(
                "UPDATE GoogleCalendar SET status = ?, recrawl = 1 WHERE account = ? AND id = ?",
                {kPending, accountID, id});
          } else {
            store->setStatus(kProviderName, accountID, id, 3, kIndexed);
          }
          return FetchOutcome::fetched;
        }));
  }
  eventIDs_.push_back(event.id);
}

bool GoogleProvider::listEvents(const std::string& accountID, const std::string& calendarID,
                                bool initialCrawlPending) {
  const std::string name = calendarDisplayName(calendarID);
  const bool holiday = isHolidayCalendar(calendarID);
  const auto [timeMin, timeMax] = calendarTimeWindow(holiday, initialCrawlPending);
  std::string encoded = calendarID;
  // The id becomes part of the path, where a bare "#" would begin the fragment and cut off the
  // rest, "/events" included.
  replaceAll(encoded, "@", "%40");
  replaceAll(encoded, "#", "%23");
  const std::string path = "/calendar/v3/calendars/" + encoded + "/events";

  constexpr std::string_view kWhat = "calendar";
  const auto end = PagedListing::run(
      [&](const std::string& pageToken) -> ListingPage {
        // Google orders by start time only when recurring events are expanded into single
        // occurrences, so these two parameters belong together.
        std::map<std::string, std::string> parameters{{"orderBy", "startTime"},
                                                      {"singleEvents", "true"},
                                                      {"maxResults", "500"},
                                                      {"timeMin", timeMin},
                                                      {"timeMax", timeMax}};
        if (!pageToken.empty()) parameters["pageToken"] = pageToken;
        const auto body =
            listingPageBody(accountID, path, parameters, SyncCrawler::kCalendar.name, kWhat);
        if (!body) return {body.error(), {}};
        auto page = decodeGoogleReply<GoogleEventsResponse>(*body);
        if (!page) return {notAPage(accountID, kWhat, page.error().message()), {}};
        // The events list is always sent, empty or not: a page without one is no page.
        if (!page->items) return {notAPage(accountID, kWhat, "without items"), {}};
        ListingPage read{PageRead::page, page->nextPageToken.value_or("")};
        // Each page has its own batch, run before the page is returned, so its events are indexed
        // before the listing goes on.
        IndexBatch batch(llmHandler_, writingTogether(store_));
        for (const auto& event : *page->items) {
          read.itemIds.push_back(event.id);
          indexEvent(accountID, event, holiday, name, batch);
        }
        batch.run();
        return read;
      },
      [this] { return shouldStop(); });
  endListing(accountID, end, kWhat);
  return end == ListingEnd::complete;
}

void GoogleProvider::deleteRemovedEvents(const std::string& accountID) {
  // A listing that saw no event at all removes nothing. After a stop the removal is skipped too,
  // while the ids are dropped either way.
  if (!shouldStop() && !eventIDs_.empty()) {
    // The ids come from all calendars of the pass, so an event stays as long as one calendar still
    // lists it. One that has slid out of the time window is not listed and goes as well.
    const std::unordered_set<std::string> seen(eventIDs_.begin(), eventIDs_.end());
    for (const auto& id : store_->queryStrings(
             "SELECT id FROM GoogleCalendar WHERE account = ? ORDER BY modified", {accountID})) {
      if (seen.contains(id)) continue;
      dropIndexData(accountID, id);
      store_->deleteGoogleItem(accountID, id, 3);
      // Its calendar keywords too, or a removed event would still be found by date.
      store_->deleteCalendarKeywords(accountID, id, -1);
    }
    removeUnlisted(SourceTable::GoogleCalendar, accountID, eventIDs_);
  }
  eventIDs_.clear();
}

void GoogleProvider::crawlCalendars(const std::string& accountID) {
  // Stamped first: a failing calendar waits a full interval before it is tried again.
  syncCrawler().stamp(SyncCrawler::kCalendar.name, accountID);
  eventIDs_.clear();
  std::vector<std::string> calendars;
  transientInSource_ = false;
  constexpr std::string_view kWhat = "calendars list";
  const auto listed = PagedListing::run(
      [&](const std::string& pageToken) -> ListingPage {
        std::map<std::string, std::string> parameters;
        if (!pageToken.empty()) parameters["pageToken"] = pageToken;
        const auto body = listingPageBody(accountID, kCalendarListPath, parameters,
                                          SyncCrawler::kCalendar.name, kWhat);
        if (!body) return {body.error(), {}};
        auto page = decodeGoogleReply<GoogleCalendarsResponse>(*body);
        if (!page) return {notAPage(accountID, kWhat, page.error().message()), {}};
        if (!page->items) return {notAPage(accountID, kWhat, "without items"), {}};
        ListingPage read{PageRead::page, page->nextPageToken.value_or("")};
        for (const auto& calendar : *page->items) {
          read.itemIds.push_back(calendar.id);
          calendars.push_back(calendar.id);
        }
        return read;
      },
      [this] { return shouldStop(); });
  endListing(accountID, listed, kWhat);
  // A calendar list that did not complete neither clears the permission alert nor removes:
  // the events of the calendars it did not name would go.
  bool allOk = listed == ListingEnd::complete;
  bool stoppedEarly = false;
  // Calendars named before the list broke off are still read, unless a fault of the moment ended
  // the source. A calendar that fails otherwise does not keep the next ones from being read, but
  // it rules out removals for the whole pass.
  for (const auto& calendar : calendars) {
    // A fault of the moment ends the source's pass: nothing more goes out to it.
    if (sourceShouldStop() || transientInSource_) {
      stoppedEarly = true;
      break;
    }
    if (!listEvents(accountID, calendar, initialCrawlPending_)) allOk = false;
  }
  // The ids gathered so far may be incomplete here; they stay unused, and the next pass clears
  // them at its start.
  if (!allOk) return;
  clearPermissionAlerts(accountID);
  // After an early stop the calendars not reached have no ids in the list, and removing now would
  // delete their events.
  if (!stoppedEarly) deleteRemovedEvents(accountID);
}

}  // namespace quillfern::google
