// Shows where the keyboard is, in every window of the application: a ring in the accent colour
// along the edge of the focused control wherever the style draws none of its own (icon and push buttons,
// links, list rows), and every scroll area that holds the control scrolled to it. The ring
// follows focus that came from the keyboard or the program, never a click: a control the
// pointer just pressed needs no mark.
#pragma once

class QWidget;

namespace quillfern {

// Starts following the focus; once per application, later calls do nothing.
void installFocusRing();

// Has the ring drawn around `widget` when it takes the focus (tool and push buttons get it
// without asking). Installs the ring.
void showFocusRing(QWidget* widget);

// The control the ring stands around now, or null.
QWidget* focusRingTarget();

// Moves the focus to the next (or previous) control of the window marked with
// markArrowStop, in the window's focus order; false when there is none besides `from`.
bool focusArrowNeighbour(QWidget* from, bool forward);
// Marks a control the Up and Down keys move between (list rows, and the field they start from).
void markArrowStop(QWidget* widget);

}  // namespace quillfern
