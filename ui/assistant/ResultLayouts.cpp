/*
 * Derives plain layout values from a question's record and carries out clicks on result rows.
 * layoutQuestionRow() picks the body; layoutSummary() gives an answer with its sources and
 * layoutSearchResults() a plain list, both building compact rows through layoutResultRow().
 * Layouts hold copies of the results, so a click works from the row alone, without the query.
 */
#include "ui/assistant/ResultLayouts.h"

#include "core/RelativeDateLabel.h"
#include "ui/assistant/CleanExcerpt.h"

namespace quillfern {

ResultRowLayout layoutResultRow(std::size_t idx, const SearchResult& result,
                                SingleResultSource resultType) {
  ResultRowLayout row;
  row.idx = idx;
  row.result = result;
  row.resultType = resultType;
  // Without an icon iconIsSymbol keeps its default of true, so "doc.fill" is marked as a symbol,
  // not an application image.
  if (!result.displayIcon) {
    row.iconName = "doc.fill";
  } else {
    row.iconIsSymbol = result.displayIcon->kind == SearchResultDisplayIcon::Kind::system;
    row.iconName = result.displayIcon->name;
  }
  row.dateLabel = relativeDateLabel(result.modified);
  return row;
}

SearchResultLayout layoutSearchResults(const SingleQuery& query) {
  SearchResultLayout layout;
  const auto& results = query.searchResults;
  for (std::size_t i = 0; i < results.size() && i < 2; ++i) {
    DetailedResultLayout row;
    row.idx = i;
    row.result = results[i];
    row.dateLabel = relativeDateLabel(results[i].modified);
    if (!results[i].excerpt.empty())
      row.excerpt = cleanExcerpt(results[i].excerpt, DetailedResultLayout::kExcerptLimit);
    layout.detailed.push_back(std::move(row));
  }
  // Five results give detailed rows 0 and 1 and panel rows 2, 3 and 4: idx counts in the whole
  // list, not in the panel. With fewer than three the panel stays absent rather than empty.
  if (results.size() >= 3) {
    ResultPanelLayout panel{"More results", {}};
    for (std::size_t i = 2; i < results.size(); ++i)
      panel.rows.push_back(layoutResultRow(i, results[i], SingleResultSource::searchResults));
    layout.more = std::move(panel);
  }
  return layout;
}

std::string answerText(const SingleQuery& query) {
  return query.summary ? query.summary->text : std::string();
}

SummaryLayout layoutSummary(const SingleQuery& query) {
  SummaryLayout layout;
  layout.answerText = answerText(query);
  if (!query.searchResults.empty()) {
    ResultPanelLayout panel{"Sources", {}};
    for (std::size_t i = 0; i < query.searchResults.size(); ++i)
      panel.rows.push_back(
          layoutResultRow(i, query.searchResults[i], SingleResultSource::searchResults));
    layout.sources = std::move(panel);
  }
  return layout;
}

QuestionRowLayout layoutQuestionRow(const SingleQuery& query) {
  QuestionRowLayout row;
  // A record without a status is laid out as a finished one.
  const QueryStatus status = query.status.value_or(QueryStatus::ready);
  if (status == QueryStatus::followupQuestion) {
    row.empty = true;
    return row;
  }
  row.questionText = query.query;
  row.showCopy = status == QueryStatus::ready && query.summary.has_value();
  row.stopVisible = status == QueryStatus::summaryStreaming;
  // A missing message becomes an empty string, so the cases that set statusText make it present
  // even when there is nothing to say; ready and summaryStreaming leave it absent.
  const std::string message = query.statusMessage.value_or("");
  const auto answerOrResults =
      query.summary ? QuestionRowLayout::Body::summary : QuestionRowLayout::Body::results;
  switch (status) {
    case QueryStatus::loading:
      row.showProgress = true;
      row.statusText = message;
      // Results can be there before the answer. The summary body then shows them as sources, since
      // layoutSummary() accepts a query without a summary and gives an empty answer text.
      if (!query.searchResults.empty()) row.body = QuestionRowLayout::Body::summary;
      break;
    case QueryStatus::aborted:
    case QueryStatus::noResults:
      row.statusText = message;
      break;
    case QueryStatus::failed:
      // Results without the answer that failed: the line says why, the results stay usable.
      row.statusText = message;
      if (!query.searchResults.empty()) row.body = QuestionRowLayout::Body::results;
      break;
    case QueryStatus::summaryPending:
      row.showProgress = true;
      row.statusText = message;
      row.body = answerOrResults;
      break;
    case QueryStatus::ready:
    case QueryStatus::summaryStreaming:
    case QueryStatus::followupQuestion:
      // Without a summary this is the results body, even when the list is empty.
      row.body = answerOrResults;
      break;
  }
  return row;
}

std::string copyText(const SingleQuery& query) { return answerText(query); }

bool openResultRow(const ResultRowLayout& row, ResultOpener& opener, const ResultClickSink& sink) {
  const auto link = parseResultLink(row.result.deeplink);
  if (!link) return false;
  openLink(*link, opener);
  // The two sinks are checked separately, so either may be left null.
  if (sink.recordClick) sink.recordClick(row.result);
  if (sink.trackResultClick) sink.trackResultClick(rawValue(row.resultType));
  return true;
}

bool openDetailedResult(const DetailedResultLayout& row, ResultOpener& opener) {
  // The same link check as in openResultRow(); false means the opener was not called.
  const auto link = parseResultLink(row.result.deeplink);
  if (!link) return false;
  openLink(*link, opener);
  return true;
}

}  // namespace quillfern
