// The icon buttons of the assistant window: a borderless symbol with the pointing hand, and
// the blue background that marks the shelf or tab a button stands for as open.
#pragma once

#include <QToolButton>

namespace quillfern {

QToolButton* symbolButton(const char* symbol, QWidget* parent);
void markOpen(QToolButton* button, bool open);

}  // namespace quillfern
