// GitHub-flavoured Markdown shown as rich text: the question line and the panel headings.
// Links are not followed (a question's link must not load into the row); raw HTML is dropped
// and unsafe link targets blanked by the renderer's defaults.
#pragma once

#include <QTextBrowser>
#include <string>

namespace quillfern {

std::string markdownToHtml(const std::string& markdown);

class MarkdownView : public QTextBrowser {
 public:
  explicit MarkdownView(const std::string& markdown, bool bold = false, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitHeight();
};

}  // namespace quillfern
