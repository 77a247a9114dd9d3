#pragma once
// The station's composition root: the program start, every seam that the lower libraries declare
// filled with the program's real parts, and the main window. main() and the start-up tests run
// the same code. Main thread only.

#include <QByteArray>
#include <QByteArrayList>

#include <memory>

class TMainForm;

// First start: copies the files the program ships (the default system file) into the per-user
// root when it holds no system file yet. The names of the files written.
QByteArrayList InstallShippedFiles();

// Fills the seams that need the program's windows; the main window exists.
void InstallStationSeams(TMainForm& form);

// The program's start: command line, core services, the main window with its seams, created and
// shown. Null when the start ends (a second copy, a "Close" switch, a refused login).
// instancePath: the executable path that keys the single-instance check (empty: this executable).
std::unique_ptr<TMainForm> StartStation(const QByteArrayList& parameters, const QByteArray& instancePath = {});
