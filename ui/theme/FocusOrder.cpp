/*
 * Makes the Tab key follow the layouts instead of the order in which widgets were created. A
 * depth-first walk, with collect and collectLayout calling each other, lists the Tab stops under a
 * root. FocusOrder::apply chains that list and remembers it, so an unchanged list costs no
 * rewiring.
 */
#include "ui/theme/FocusOrder.h"

#include <QAbstractScrollArea>
#include <QLayout>
#include <QScrollArea>

namespace quillfern {
namespace {
namespace focus_order {

void collect(QWidget* w, std::vector<QWidget*>& out);

void collectLayout(QLayout* layout, std::vector<QWidget*>& out) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* child = item->widget())
      collect(child, out);
    else if (QLayout* inner = item->layout())
      collectLayout(inner, out);
  }
}

void collect(QWidget* w, std::vector<QWidget*>& out) {
  if (w->focusPolicy() & Qt::TabFocus) out.push_back(w);
  // Tested before QAbstractScrollArea, its base class, whose early return would otherwise hide the
  // controls inside.
  if (auto* area = qobject_cast<QScrollArea*>(w)) {
    if (area->widget() != nullptr) collect(area->widget(), out);
    return;
  }
  if (qobject_cast<QAbstractScrollArea*>(w) != nullptr) return;  // a text or list view: one stop
  if (QLayout* layout = w->layout()) collectLayout(layout, out);
}

}  // namespace focus_order
}  // namespace

std::vector<QWidget*> controlsInLayoutOrder(QWidget* root) {
  std::vector<QWidget*> out;
  if (QLayout* layout = root->layout()) focus_order::collectLayout(layout, out);
  return out;
}

void FocusOrder::apply() {
  const auto controls = controlsInLayoutOrder(root_);
  bool same = controls.size() == applied_.size();
  // Differing sizes make `same` false beforehand, so applied_ is not indexed past its end.
  for (std::size_t i = 0; same && i < controls.size(); ++i) same = applied_[i] == controls[i];
  if (same) return;
  for (std::size_t i = 1; i < controls.size(); ++i)
    QWidget::setTabOrder(controls[i - 1], controls[i]);
  applied_.assign(controls.begin(), controls.end());
}

}  // namespace quillfern
