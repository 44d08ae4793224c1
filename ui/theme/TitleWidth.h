// Room for a window's title. Window managers set the title in a bold face between their
// buttons and cut what does not fit, so a message box that sizes itself to its text loses
// the end of a longer title: it is widened to fit it.
#pragma once

#include <QMessageBox>
#include <QString>

namespace quillfern {

// The width a title bar needs for `title`: the title in a bold face a little larger than the
// application's (as the common window manager themes set it), the window manager's buttons and
// the window's icon beside it.
int titleBarWidth(const QString& title);

// At least as wide as its title bar needs. Call it once the box has its texts and buttons, just
// before it is shown: setting those lays the box out anew.
void widenForTitle(QMessageBox& box);

}  // namespace quillfern
