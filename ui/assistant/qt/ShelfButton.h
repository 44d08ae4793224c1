// The icon buttons of the assistant window: a borderless symbol with the pointing hand, and
// the blue background that marks the shelf or tab a button stands for as open.
#pragma once

#include <QString>
#include <QToolButton>

namespace quillfern {

// `name` is what it does, for its tooltip and for screen readers (it shows no text).
QToolButton* symbolButton(const char* symbol, const QString& name, QWidget* parent);
void nameIconButton(QAbstractButton* button, const QString& name);
void markOpen(QToolButton* button, bool open);

}  // namespace quillfern
