// The Tab order of a window built from the order its layouts draw in. Qt chains controls in
// the order they were made, so rows added later (answers, shelves) come last, wherever they
// show; walking the layouts gives the order the user sees, top to bottom and leading to
// trailing.
#pragma once

#include <QPointer>
#include <QWidget>
#include <vector>

namespace quillfern {

// The controls under `root` that Tab stops at, in layout order (hidden and disabled ones
// included: they keep their place for when they show).
std::vector<QWidget*> controlsInLayoutOrder(QWidget* root);

// Keeps a window part's Tab order in layout order; apply() after the part changed costs only
// a walk of its layouts when nothing moved.
class FocusOrder {
 public:
  explicit FocusOrder(QWidget* root) : root_(root) {}
  void apply();

 private:
  QWidget* root_;
  std::vector<QPointer<QWidget>> applied_;
};

}  // namespace quillfern
