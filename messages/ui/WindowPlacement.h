#pragma once
// Every program window restores its position, size and state when it opens and stores them when it
// closes, each under its own name ("Main Window", "Address Book2" ...). The values and the
// arithmetic are in WindowBounds.h. Main thread only.

#include <QByteArray>

#include "WindowBounds.h"

class QWidget;

// Places the window on the work area of its screen: from its stored bounds (a sizeable window takes
// the stored size too), else by the placement code; raised to the minimum size; then the stored
// state: 2 maximised; 1 minimised for a window with its own taskbar button, hidden at its next show
// for any other (TForm2). Returns true when the window is the main window ("MainForm") and its
// stored state is 1: the caller minimises it on its first timer tick. Nothing for a null window.
bool RestoreWindowPlacement(QWidget* window, const QByteArray& name, int placement, int minimumWidth,
                            int minimumHeight);
// Stores the state (1 when not visible) and the normal bounds, leaving the window in the normal
// state. Nothing without a window or the user settings.
void SaveWindowPlacement(QWidget* window, const QByteArray& name);
