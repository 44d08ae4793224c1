// What the question row, the answer view, the result list and the result row show, derived
// from the question's record alone: the widgets draw these and nothing else decides.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/SearchResult.h"
#include "core/SingleQuery.h"
#include "ui/assistant/ResultLink.h"
#include "ui/assistant/SingleResultSource.h"

namespace quillfern {

// One compact row (SingleResultView).
struct ResultRowLayout {
  std::size_t idx = 0;  // position in its host's list
  SearchResult result;
  SingleResultSource resultType = SingleResultSource::searchResults;
  bool iconIsSymbol = true;  // a symbol of the table, else one of the application's images
  std::string iconName;      // "doc.fill" without an icon
  std::string dateLabel;     // relativeDateLabel of `modified`
};
ResultRowLayout layoutResultRow(std::size_t idx, const SearchResult& result,
                                SingleResultSource resultType);

// The result panel shared by the answer's sources and "More results": scrolls past 800.
struct ResultPanelLayout {
  static constexpr int kMaxHeight = 800;
  std::string heading;  // Markdown
  std::vector<ResultRowLayout> rows;
};

// One of the first two results of a list without an answer.
struct DetailedResultLayout {
  static constexpr std::size_t kExcerptLimit = 800;
  std::size_t idx = 0;
  SearchResult result;
  std::string dateLabel;
  // Present when the stored excerpt has a character; the shown text may still be empty.
  std::optional<std::string> excerpt;
};

struct SearchResultLayout {
  std::vector<DetailedResultLayout> detailed;
  std::optional<ResultPanelLayout> more;  // "More results", from the third result on
};
SearchResultLayout layoutSearchResults(const SingleQuery& query);

struct SummaryLayout {
  std::string answerText;                    // shown as typed: no markup is read
  std::optional<ResultPanelLayout> sources;  // "Sources", every result
};
SummaryLayout layoutSummary(const SingleQuery& query);
// The answer as typed, "" without one.
std::string answerText(const SingleQuery& query);

// SingleQueryView.
struct QuestionRowLayout {
  enum class Body { none, summary, results };
  bool empty = false;        // a follow-up marker shows nothing at all
  std::string questionText;  // Markdown
  bool showCopy = false;
  bool stopVisible = false;  // the stop control always keeps its place
  bool showProgress = false;
  std::optional<std::string> statusText;
  Body body = Body::none;
  friend bool operator==(const QuestionRowLayout&, const QuestionRowLayout&) = default;
};
QuestionRowLayout layoutQuestionRow(const SingleQuery& query);

// What the copy control puts on the clipboard: the answer as typed, or "".
std::string copyText(const SingleQuery& query);

// The usage-event and click side of opening a compact row.
struct ResultClickSink {
  std::function<void(const SearchResult&)> recordClick;
  std::function<void(std::string_view)> trackResultClick;
};

// A compact row's click: opens the link, records it and counts it (even when opening fails);
// an invalid link does none of these. Returns whether the link was valid.
bool openResultRow(const ResultRowLayout& row, ResultOpener& opener, const ResultClickSink& sink);
// A detailed row's click: opens the link and records nothing.
bool openDetailedResult(const DetailedResultLayout& row, ResultOpener& opener);

}  // namespace quillfern
