// The content of a window whose real view is not built yet: its heading and a line on what
// the window will hold, over the theme's light background. Each later window replaces its
// stand-in in the window catalogue.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>
#include <memory>

namespace quillfern {

class StandInView : public QWidget {
 public:
  StandInView(const QString& heading, const QString& text, QSize size);

  // Replaces the explaining line (the assistant's stand-in lists the files handed to it).
  void setText(const QString& text);
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* text_ = nullptr;
};

}  // namespace quillfern
