// The content of a window whose real view is not built yet: its heading and a line on what
// the window will hold. Each later window replaces its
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

 private:
  QLabel* text_ = nullptr;
};

}  // namespace quillfern
