/*
 * Turns Markdown into HTML with cmark-gfm and shows it in a text browser that has no scroll bars
 * and is as tall as its text. The constructor renders once; after that only the width matters, as
 * each change of width lays the text out again and sets a new fixed height, which the size hints
 * then report.
 */
#include "ui/assistant/qt/MarkdownView.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QResizeEvent>
#include <cstdlib>

namespace quillfern {

std::string markdownToHtml(const std::string& markdown) {
  // Must come before the lookups below, which find only registered extensions.
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const char* name : {"table", "strikethrough", "autolink"}) {
    if (auto* extension = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser, extension);
  }
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* document = cmark_parser_finish(parser);
  // The renderer needs the parser's extension list to write tables and strikethrough, so the
  // parser is freed only after this call.
  char* html =
      cmark_render_html(document, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
  std::string out = html ? html : "";
  std::free(html);
  cmark_node_free(document);
  cmark_parser_free(parser);
  return out;
}

MarkdownView::MarkdownView(const std::string& markdown, bool bold, QWidget* parent)
    : QTextBrowser(parent) {
  setOpenLinks(false);
  // Shown text, not a control: Tab passes it by (its links open nothing).
  setFocusPolicy(Qt::NoFocus);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  viewport()->setAutoFillBackground(false);
  QPalette clear = palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  setPalette(clear);
  document()->setDocumentMargin(0);
  QString html = QString::fromStdString(markdownToHtml(markdown));
  // Paragraph margins of the renderer's <p> would double the row's own spacing.
  html = "<style>p { margin: 0; }</style>" + html;
  if (bold) html = "<div style=\"font-weight:600\">" + html + "</div>";
  setHtml(html);
  fitHeight();
}

void MarkdownView::fitHeight() {
  // Before the view has a width, 400 stands in; the first resize that changes the width corrects
  // the height.
  document()->setTextWidth(viewport()->width() > 0 ? viewport()->width() : 400);
  // The cast drops the fraction and the 2 more than makes up for it: a text 37.6 high gets 39.
  setFixedHeight(static_cast<int>(document()->size().height()) + 2);
}

void MarkdownView::resizeEvent(QResizeEvent* event) {
  QTextBrowser::resizeEvent(event);
  // Setting the fixed height causes a resize too; reacting to width alone keeps fitHeight from
  // setting itself off again.
  if (event->size().width() != event->oldSize().width()) fitHeight();
}

QSize MarkdownView::sizeHint() const {
  return {static_cast<int>(document()->idealWidth()) + 2, height()};
}
QSize MarkdownView::minimumSizeHint() const { return {40, height()}; }

}  // namespace quillfern
