#pragma once
// The program's emblem, drawn rather than loaded: the splash picture, the about box's picture and
// the window icon. Main thread only.

#include <QIcon>
#include <QPixmap>

// The emblem on a transparent square of the given side in pixels.
QPixmap ProgramEmblem(int size);
// The emblem at the usual icon sizes.
QIcon ProgramIcon();
