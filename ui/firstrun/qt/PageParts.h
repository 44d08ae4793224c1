// The pieces the first-run and sign-in pages are made of: titles and lines in the theme's
// text colour, the prominent button, the grey progress indicator that sits inside a button's
// right end while its request runs, and the red error line.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace quillfern {

// The platform's title text style (or title2, a step smaller), in the theme's text colour.
QLabel* makeTitle(const QString& text, QWidget* parent, bool title2 = false);
// A centred, wrapping line in the theme's text colour; `bold` for emphasis.
QLabel* makeLine(const QString& text, QWidget* parent, bool bold = false);
// A red line for an error text, shown verbatim.
QLabel* makeErrorLine(QWidget* parent);
// A grey line for a status text, aligned to the leading edge.
QLabel* makeStatusLine(QWidget* parent);

// Bordered and filled in the accent colour.
QPushButton* makeProminentButton(const QString& text, QWidget* parent);

// A small grey spinner, drawn over the right end of `button` (8 px in from its edge) and
// turning only while shown.
class ProgressIndicator : public QWidget {
 public:
  explicit ProgressIndicator(QPushButton* button);

  void setRunning(bool running);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();

  QPushButton* button_;
  QTimer timer_;
  int angle_ = 0;
};

// A page whose Return key (without modifiers) presses its default button while that is
// enabled. Line edits pass Return on to their page, so this holds in every field of it.
class ReturnKeyPage : public QWidget {
 public:
  explicit ReturnKeyPage(QWidget* parent = nullptr) : QWidget(parent) {}

  void setDefaultButton(QPushButton* button) { default_ = button; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPushButton* default_ = nullptr;
};

}  // namespace quillfern
