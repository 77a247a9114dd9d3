#pragma once
// Window placement without widgets: the keys under which a window's bounds and state are kept in
// the user settings ([Display] "<name> Size" = "left,top,width,height", "<name> State" = 0 normal,
// 1 minimised or hidden, 2 maximised), and the arithmetic that puts a window on the work area (the
// screen without its task bar). The windows' side is ui/WindowPlacement.h.
//
// Thread use: any thread (plain values); the settings are read and written on the main thread.

#include <QByteArray>

inline constexpr char WindowPlacementSection[] = "Display";

// Where a window without stored bounds goes.
enum TWindowPlacement : int {
    wpCentre = 0,
    wpTop = 1,
    wpBottom = 2,
    wpLeft = 3,
    wpRight = 4,
};

// Stored window states.
enum TStoredWindowState : int {
    wsNormal = 0,
    wsMinimised = 1,  // minimised, or hidden
    wsMaximised = 2,
};

struct TWindowBounds {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    int Right() const { return Left + Width; }
    int Bottom() const { return Top + Height; }
    bool operator==(const TWindowBounds&) const = default;
};

// The name (trimmed) + " Size", and (the name + " State") trimmed.
QByteArray WindowSizeKey(const QByteArray& name);
QByteArray WindowStateKey(const QByteArray& name);
// "left,top,width,height"; false (bounds untouched) unless it holds four integers.
bool ParseWindowBounds(const QByteArray& text, TWindowBounds& bounds);
QByteArray FormatWindowBounds(const TWindowBounds& bounds);

// The bounds a window gets when it opens. own: its present bounds; sizeable: it takes a stored
// width and height; stored: the size key's value, or null when none is stored.
TWindowBounds PlaceWindowBounds(const TWindowBounds& own, bool sizeable, const QByteArray* stored, int placement,
                                int minimumWidth, int minimumHeight, const TWindowBounds& workArea);

// The user settings' values for a window: false when no size key is stored (stored empty). State:
// the stored number, 0 when none.
bool ReadStoredWindowSize(const QByteArray& name, QByteArray& stored);
int ReadStoredWindowState(const QByteArray& name);
// Nothing without the user settings.
void WriteStoredWindowPlacement(const QByteArray& name, int state, const TWindowBounds& bounds);
