// The alert line's widget: the model's text in its colour, light weight, clickable when it
// has a target, and the tick that moves it on every three seconds.
#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

#include "ui/menubar/MenubarAlertModel.h"

class QLabel;

namespace quillfern {

class MenubarAlertView : public QWidget {
 public:
  // Starts calling `tick` at the line's pace; `owner` outlives nothing it starts.
  using Ticker = std::function<void(QObject* owner, std::function<void()> tick)>;
  // A repeating QTimer of kCycleMilliseconds on the main loop.
  static Ticker standardTicker();

  MenubarAlertView(MenubarAlertModel& model, const Ticker& ticker, QWidget* parent = nullptr);

  static QColor colorOf(MenubarAlertModel::DisplayColor color, const QWidget& widget);
  QLabel* line() const { return line_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void redraw();

  MenubarAlertModel& model_;
  QLabel* line_;
};

}  // namespace quillfern
