#pragma once
// Repaints every child control of a window at once, then the window itself.

class QWidget;

void RepaintControls(QWidget* window);
