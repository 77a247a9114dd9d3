/*
 * Works out where a window opens and keeps its last place in the user settings. A stored text goes
 * through ReadStoredWindowSize to PlaceWindowBounds, which parses it, fits it to the work area and
 * applies the minimum size; with no stored text the placement code decides. On the way back
 * WriteStoredWindowPlacement saves the state and the bounds in the format the parser accepts. The
 * placing itself uses just its arguments, so it needs no settings store.
 */
#include "WindowBounds.h"

#include <algorithm>

#include "DebugLog.h"
#include "IniFile2.h"
#include "SettingsStores.h"
#include "TextUtils.h"

QByteArray WindowSizeKey(const QByteArray& name)
{
    return TrimBlanks(name) + " Size";
}

QByteArray WindowStateKey(const QByteArray& name)
{
    return TrimBlanks(name + " State");
}

bool ParseWindowBounds(const QByteArray& text, TWindowBounds& bounds)
{
    // The order is left, top, width, height, as FormatWindowBounds writes it; blanks around a
    // number are allowed, so "10, 20,300,200" is read.
    const QByteArrayList parts = text.split(',');
    if (parts.size() != 4)
        return false;
    // Collected here first so that bounds stays untouched when a later part is bad.
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = TrimBlanks(parts[i]).toInt(&ok);
        if (!ok)
            return false;
    }
    bounds = {values[0], values[1], values[2], values[3]};
    return true;
}

QByteArray FormatWindowBounds(const TWindowBounds& bounds)
{
    return QByteArray::number(bounds.Left) + ',' + QByteArray::number(bounds.Top) + ','
           + QByteArray::number(bounds.Width) + ',' + QByteArray::number(bounds.Height);
}

namespace {

// Keeps one axis of stored bounds on the work area. The sums are taken wide: a damaged value near
// the integer limit must not wrap round and leave the window off the screen.
void KeepOnWorkArea(int& start, int& length, int workStart, int workEnd)
{
    // On a work area from 0 to 1920, start 1500 with length 600 would end at 2100, so start
    // becomes 1320. With length 2500 start would be -580, so the window fills the area instead.
    if (qint64(start) + length > workEnd) {
        start = workEnd - length;
        if (start < workStart) {
            start = workStart;
            length = workEnd - workStart;
        }
    }
    if (start < workStart)
        start = workStart;
    // Moving start in can push the end out: -100 with length 2000 ends at 1900 and passes the
    // first test, but from 0 it would end at 2000, so length is cut to 1920.
    if (qint64(workStart) + length > workEnd)
        length = workEnd - workStart;
}

// One axis without stored bounds: near (placement puts it at 0), far (at the end) or centred.
void PlaceAxis(int& start, int& length, int workStart, int workEnd, bool nearEdge, bool farEdge)
{
    length = std::min(length, workEnd);
    if (nearEdge)
        start = 0;
    else if (farEdge)
        start = workEnd - length;
    else
        start = workStart + (workEnd - workStart - length) / 2;
}

}  // namespace

TWindowBounds PlaceWindowBounds(const TWindowBounds& own, bool sizeable, const QByteArray* stored, int placement,
                                int minimumWidth, int minimumHeight, const TWindowBounds& workArea)
{
    TWindowBounds bounds = own;
    // A null pointer means nothing was stored and leads to the placement code; text that cannot be
    // parsed counts as stored and leads to the top left.
    if (stored) {
        TWindowBounds read;
        if (ParseWindowBounds(*stored, read)) {
            bounds.Left = read.Left;
            bounds.Top = read.Top;
            // A size below one pixel is damaged: the window keeps its own.
            if (sizeable && read.Width > 0)
                bounds.Width = read.Width;
            if (sizeable && read.Height > 0)
                bounds.Height = read.Height;
        } else {
            WriteDebugLog(2, "Window placement \"" + *stored + "\" cannot be read; placed at the top left");
            bounds.Left = 0;
            bounds.Top = 0;
        }
        KeepOnWorkArea(bounds.Left, bounds.Width, workArea.Left, workArea.Right());
        KeepOnWorkArea(bounds.Top, bounds.Height, workArea.Top, workArea.Bottom());
    } else {
        // Centred or put at an edge at the size it will have.
        bounds.Width = std::max(bounds.Width, minimumWidth);
        bounds.Height = std::max(bounds.Height, minimumHeight);
        // The placement names one edge, so the other axis is centred; a value that is none of the
        // four edges centres both.
        PlaceAxis(bounds.Left, bounds.Width, workArea.Left, workArea.Right(), placement == wpLeft,
                  placement == wpRight);
        PlaceAxis(bounds.Top, bounds.Height, workArea.Top, workArea.Bottom(), placement == wpTop,
                  placement == wpBottom);
    }
    // Needed again because fitting to the work area may have cut the size below the minimum.
    bounds.Width = std::max(bounds.Width, minimumWidth);
    bounds.Height = std::max(bounds.Height, minimumHeight);
    if (bounds.Bottom() > workArea.Bottom())
        bounds.Top = workArea.Bottom() - bounds.Height;
    // The minimum can push the window out again: left 1800 and width 100 fit in 1920, but a
    // minimum of 300 would end at 2100, so left becomes 1620.
    if (bounds.Right() > workArea.Right())
        bounds.Left = workArea.Right() - bounds.Width;
    return bounds;
}

bool ReadStoredWindowSize(const QByteArray& name, QByteArray& stored)
{
    stored.clear();
    const QByteArray section(WindowPlacementSection);
    const QByteArray key = WindowSizeKey(name);
    // Tells a missing key from an empty value: the latter gives true, and PlaceWindowBounds then
    // treats the empty text as unreadable.
    if (!UserIni || !UserIni->ValueExists(section, key))
        return false;
    stored = UserIni->ReadString(section, key, {});
    return true;
}

int ReadStoredWindowState(const QByteArray& name)
{
    return UserIni ? UserIni->ReadInteger(QByteArray(WindowPlacementSection), WindowStateKey(name), wsNormal)
                   : int(wsNormal);
}

void WriteStoredWindowPlacement(const QByteArray& name, int state, const TWindowBounds& bounds)
{
    // With no user settings open, the placement is dropped silently.
    if (!UserIni)
        return;
    const QByteArray section(WindowPlacementSection);
    UserIni->WriteInteger(section, WindowStateKey(name), state);
    UserIni->WriteString(section, WindowSizeKey(name), FormatWindowBounds(bounds));
}
