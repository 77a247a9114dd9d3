#pragma once
// The viewer's command line: the file to show first and the switches D, E, M, S, T and Z, and the
// fax sidecar (".hdr") that names a picture.
//
// Arguments that begin with "-", and short ones of the form "/x" or "/xv" (a letter and one value
// character), are switches: the letter is the second character (upper-cased), the value the third.
// Every other argument is part of the file name; several are joined by single blanks. A longer
// argument beginning with "/" is a path.

#include <QByteArray>
#include <QByteArrayList>

struct TViewerOptions {
    QByteArray File;
    bool EscCloses = false;        // E: Esc closes the window while the menu bar is hidden
    bool FitToContent = false;     // Z: the window fits the first picture or GRIB area
    bool MenuVisible = false;      // M
    bool MenuGiven = false;
    bool ToolBarVisible = false;   // T
    bool ToolBarGiven = false;
    bool StatusBarVisible = false; // S
    bool StatusBarGiven = false;
    bool Trace = false;            // D: trace of redraw steps, written at close
};

// True when the argument is a switch rather than (part of) a file name.
bool IsViewerSwitch(const QByteArray& argument);

// Processes the arguments (without the program name). With none the options stay as they are.
// With at least one: E and Z on, M and S off and T on, all three given; then each argument in
// turn. A joined file name ending in ".hdr" (any case) is resolved with ResolveFaxSidecar.
void ViewerCommandSwitch(const QByteArrayList& arguments, TViewerOptions& options);

// The picture a fax sidecar names: its "Filename" value when that is an existing file in the
// sidecar's own folder (a relative name is taken in that folder); else the sidecar's name with
// ".tif", ".jpg", ".bmp" in place of ".hdr", the first that exists; else the sidecar's name.
QByteArray ResolveFaxSidecar(const QByteArray& sidecarName);
