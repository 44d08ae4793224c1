/*
 * Turns the shelf's controls into filter tokens in the query text and reads such tokens back.
 * Edits and incoming texts alike build a full Controls value and hand it to update(), which stores
 * it, redraws and calls applyFilters(). That method offers the host a new text but leaves
 * inputQuery_ alone; the text takes effect when it returns through setInputQuery(). The exchange
 * ends because update() ignores equal controls and applyFilters() ignores equal filters, so both
 * comparisons must stay.
 */
#include "ui/assistant/SearchFiltersModel.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/CrawlAgeWindow.h"
#include "core/SearchFilterParser.h"

namespace quillfern {
namespace {

// A row's index is the type number, so the order must match the labels in searchTypes() and the
// numbers in defaultSelectedSearchTypes().
struct TypeRow {
  std::string_view tokenName;
  DocumentMetadataType type;
};

// By type number.
constexpr std::array<TypeRow, 4> kTypeRows = {{
    {"file", DocumentMetadataType::file},
    {"mail", DocumentMetadataType::mail},
    {"message", DocumentMetadataType::message},
    {"event", DocumentMetadataType::calendar},
}};

constexpr double kSecondsPerDay = 86400.0;
constexpr std::int64_t kDefaultReachMonths = 60;  // five years

int typeNumber(DocumentMetadataType type) {
  for (std::size_t i = 0; i < kTypeRows.size(); ++i)
    if (kTypeRows[i].type == type) return static_cast<int>(i);
  // A type outside the table has no toggle; readFiltersFromQuery() skips the negative number.
  return -1;
}

// An end token's bound is the start of the day after the one written, counted from 00:00 UTC
// but moved by a calendar day in the user's zone, so it may lie an hour or two off midnight
// (a change to summer time in between). The nearest UTC midnight is that next day.
CalendarDay dayBeforeEndBound(double bound) {
  // For day 10 after the epoch the bound is near 11 * 86400 = 950400. If it lies an hour early,
  // 946800 / 86400 is about 10.96 and rounds to 11; taking off one day gives 864000, the start of
  // day 10.
  return utcCalendarDay(std::round(bound / kSecondsPerDay) * kSecondsPerDay - kSecondsPerDay);
}

std::string token(std::string_view key, std::string_view value) {
  std::string out(key);
  out += ":\"";
  out += value;
  // The trailing space separates the token from the next one or from the query's own words.
  out += "\" ";
  return out;
}

}  // namespace

const std::vector<std::string>& SearchFiltersModel::searchTypes() {
  static const std::vector<std::string> labels = {"Files", "Mails", "Messages", "Events"};
  return labels;
}

const std::set<int>& SearchFiltersModel::defaultSelectedSearchTypes() {
  static const std::set<int> all = {0, 1, 2, 3};
  return all;
}

SearchFiltersModel::SearchFiltersModel(std::string inputQuery, Services services)
    : services_(std::move(services)), inputQuery_(std::move(inputQuery)) {
  // Needs services_ in place, since today() reads its clock. The query is not parsed here;
  // appear() does that.
  newerThan_ = olderThan_ = today();
}

double SearchFiltersModel::now() const {
  return (services_.clock ? services_.clock : currentClock())->now();
}

CalendarDay SearchFiltersModel::today() const {
  return localCalendarDay(now()).value_or(utcCalendarDay(now()));
}

CalendarDay SearchFiltersModel::date(DateFilter filter) const {
  return filter == DateFilter::newerThan ? newerThan_ : olderThan_;
}

bool SearchFiltersModel::isDateFilterEnabled(DateFilter filter) const {
  return filter == DateFilter::newerThan ? newerThanFilterEnabled_ : olderThanFilterEnabled_;
}

std::string SearchFiltersModel::formatFilterDate(CalendarDay day) {
  // The start of the day in the user's zone, formatted in that zone: the same day.
  auto start = localDayStart(day);
  if (!start) return {};
  return formatDate(*start, "dd MMM yyyy", "en_US");
}

SearchFiltersModel::Controls SearchFiltersModel::controls() const {
  return {senderName_, selectedSearchTypes_,    newerThan_,
          olderThan_,  newerThanFilterEnabled_, olderThanFilterEnabled_};
}

void SearchFiltersModel::update(const Controls& next) {
  if (next == controls()) return;
  senderName_ = next.senderName;
  selectedSearchTypes_ = next.selectedSearchTypes;
  newerThan_ = next.newerThan;
  olderThan_ = next.olderThan;
  newerThanFilterEnabled_ = next.newerThanFilterEnabled;
  olderThanFilterEnabled_ = next.olderThanFilterEnabled;
  // The members are set before either call, because applyFilters() and a redraw read them.
  if (onChanged_) onChanged_();
  applyFilters();
}

void SearchFiltersModel::appear() {
  // Both steps work on a local value, so the view is not redrawn with the state between them.
  Controls next = readFiltersFromQuery();
  setDefaultNewerThan(next);
  update(next);
}

void SearchFiltersModel::setInputQuery(const std::string& text) {
  if (text == inputQuery_) return;
  // Stored first, because the read below and applyFilters() both parse inputQuery_.
  inputQuery_ = text;
  update(readFiltersFromQuery());
}

void SearchFiltersModel::setSenderName(std::string name) {
  std::erase(name, '"');
  Controls next = controls();
  next.senderName = std::move(name);
  update(next);
}

void SearchFiltersModel::setSearchTypeSelected(int type, bool selected) {
  Controls next = controls();
  if (selected)
    next.selectedSearchTypes.insert(type);
  else
    next.selectedSearchTypes.erase(type);
  update(next);
}

void SearchFiltersModel::setDateFilterEnabled(DateFilter filter, bool enabled) {
  Controls next = controls();
  (filter == DateFilter::newerThan ? next.newerThanFilterEnabled : next.olderThanFilterEnabled) =
      enabled;
  update(next);
}

void SearchFiltersModel::setDate(DateFilter filter, CalendarDay day) {
  Controls next = controls();
  (filter == DateFilter::newerThan ? next.newerThan : next.olderThan) = day;
  update(next);
}

void SearchFiltersModel::applyFilters() {
  const ParsedQuery current = parseSearchFilters(inputQuery_, true);
  std::string text;
  SearchFilters written;
  if (!senderName_.empty()) {
    text += token("from", senderName_);
    written.sender = senderName_;
  }
  if (selectedSearchTypes_ != defaultSelectedSearchTypes()) {
    std::string names;
    std::vector<DocumentMetadataType> types;
    for (int number : selectedSearchTypes_) {
      // setSearchTypeSelected() does not check its number, so one outside the table can be in the
      // set and must not index it.
      if (number < 0 || number >= static_cast<int>(kTypeRows.size())) continue;
      if (!names.empty()) names += ',';
      names += kTypeRows[number].tokenName;
      types.push_back(kTypeRows[number].type);
    }
    text += token("type", names);
    written.types = std::move(types);
  }
  // Each date is recorded as the parser will read the written token, so that reading it back
  // compares equal.
  if (newerThanFilterEnabled_) {
    const std::string value = formatFilterDate(newerThan_);
    text += token("begin", value);
    written.begin = parseFilterDate(value, false);
  }
  if (olderThanFilterEnabled_) {
    const std::string value = formatFilterDate(olderThan_);
    text += token("end", value);
    written.end = parseFilterDate(value, true);
  }
  text += current.text;
  // Filters are compared, not texts, so a query whose tokens already mean the same is left as
  // typed.
  if (searchFiltersEqual(written, current.filters)) return;
  if (services_.assistantCallback) services_.assistantCallback(text);
}

SearchFiltersModel::Controls SearchFiltersModel::readFiltersFromQuery() const {
  const SearchFilters filters = parseSearchFilters(inputQuery_, true).filters;
  // Starting from the present controls, a date without a token keeps its day and only its toggle
  // goes off.
  Controls next = controls();
  next.senderName = filters.sender.value_or("");
  // An empty choice reads back as no filter: the last unticked type ticks all again.
  if (filters.types && !next.selectedSearchTypes.empty()) {
    next.selectedSearchTypes.clear();
    for (auto type : *filters.types)
      if (int number = typeNumber(type); number >= 0) next.selectedSearchTypes.insert(number);
  } else {
    // The condition looks at the choice held before this read. After the last type is unticked
    // that set is empty, so when the rewritten text comes back all four are ticked, whatever its
    // type token says.
    next.selectedSearchTypes = defaultSelectedSearchTypes();
  }
  next.newerThanFilterEnabled = filters.begin.has_value();
  if (filters.begin) next.newerThan = utcCalendarDay(*filters.begin);
  next.olderThanFilterEnabled = filters.end.has_value();
  if (filters.end) next.olderThan = dayBeforeEndBound(*filters.end);
  return next;
}

void SearchFiltersModel::setDefaultNewerThan(Controls& controls) const {
  const double at = now();
  const double cutoff =
      services_.crawlCutoff ? services_.crawlCutoff() : crawlCutoffTimestamp(false);
  const double fiveYearsAgo = addCalendarMonths(at, -kDefaultReachMonths).value_or(cutoff);
  // The later time wins: a cutoff two years back is used as it is, while one six years back gives
  // way to five years ago. If the month arithmetic fails, the cutoff stands in for both.
  const double later = std::max(fiveYearsAgo, cutoff);
  controls.newerThan = localCalendarDay(later).value_or(today());
}

}  // namespace quillfern
