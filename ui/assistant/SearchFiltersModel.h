// The filter shelf under the query field: a sender, the kinds of source to search in and two
// dates, kept nowhere but in the query text as the tokens from:"…" type:"…" begin:"…" end:"…".
// A change of a control rewrites the tokens at the front of the query (through the host's
// callback); every change of the query text reads them back into the controls. The two settle
// after a few exchanges: the host gets a new text only when the filters differ, and reading back
// what was written changes no control.
//
// The dates are calendar days, as the pickers show them. The parser reads a begin token as the
// start of its day in UTC and an end token as the start of the next day, so reading back takes
// the UTC day of a begin and the UTC day before an end; written days are compared by what the
// parser makes of them. Days in the user's zone would move a day on every rewrite.
//
// Main thread only. Made when the shelf opens, dropped when it closes.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/CalendarMath.h"
#include "core/SearchFilters.h"
#include "runtime/Clock.h"

namespace quillfern {

class SearchFiltersModel {
 public:
  struct Services {
    // Receives the rewritten query text; the host stores it and hands it back through
    // setInputQuery.
    std::function<void(const std::string&)> assistantCallback = {};
    std::shared_ptr<Clock> clock = {};  // null: the process clock
    // The oldest time a crawl that is not an account's first reaches; null: the settings'.
    std::function<double()> crawlCutoff = {};
  };

  enum class DateFilter { newerThan = 0, olderThan = 1 };

  // The toggles' labels; a type's number is its position.
  static const std::vector<std::string>& searchTypes();
  // The choice that means: no type filter.
  static const std::set<int>& defaultSelectedSearchTypes();

  SearchFiltersModel(std::string inputQuery, Services services);
  SearchFiltersModel(const SearchFiltersModel&) = delete;
  SearchFiltersModel& operator=(const SearchFiltersModel&) = delete;

  // The shelf came on screen: the query is read, then the newer-than date takes its default.
  void appear();
  // The host's query text, after any change of it.
  void setInputQuery(const std::string& text);

  // The user's edits. A double quote would end the sender's token early: it is dropped.
  void setSenderName(std::string name);
  void setSearchTypeSelected(int type, bool selected);
  void setDateFilterEnabled(DateFilter filter, bool enabled);
  void setDate(DateFilter filter, CalendarDay day);

  const std::string& inputQuery() const { return inputQuery_; }
  const std::string& senderName() const { return senderName_; }
  const std::set<int>& selectedSearchTypes() const { return selectedSearchTypes_; }
  bool isSearchTypeSelected(int type) const { return selectedSearchTypes_.contains(type); }
  CalendarDay date(DateFilter filter) const;
  bool isDateFilterEnabled(DateFilter filter) const;
  // The latest day the pickers offer.
  CalendarDay today() const;

  // "05 Mar 2024": two-digit day, English month, four-digit year.
  static std::string formatFilterDate(CalendarDay day);

  // After every change of a control (the view redraws).
  void setOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

 private:
  struct Controls {
    std::string senderName;
    std::set<int> selectedSearchTypes;
    CalendarDay newerThan, olderThan;
    bool newerThanFilterEnabled = false;
    bool olderThanFilterEnabled = false;
    friend bool operator==(const Controls&, const Controls&) = default;
  };

  double now() const;
  Controls controls() const;
  // Takes `next` as the controls; on a change redraws and rewrites the query.
  void update(const Controls& next);
  void applyFilters();
  Controls readFiltersFromQuery() const;
  void setDefaultNewerThan(Controls& controls) const;

  Services services_;
  std::string inputQuery_;
  std::string senderName_;
  std::set<int> selectedSearchTypes_ = defaultSelectedSearchTypes();
  CalendarDay newerThan_;
  CalendarDay olderThan_;
  bool newerThanFilterEnabled_ = false;
  bool olderThanFilterEnabled_ = false;
  std::function<void()> onChanged_;
};

}  // namespace quillfern
