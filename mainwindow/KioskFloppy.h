#pragma once
// The floppy exchange with the kiosk edition (VoskBrevant), which runs on another computer with
// Internet access: "Create Floppy Disc" puts the posted kiosk messages, the mail settings and the
// kiosk installer on the disc; "Update from floppy" takes the messages the kiosk brought back. The
// disc is the folder of user setting [VoskBrevant] "Floppy Folder" (a mounted floppy or stick).
// Main thread.

#include <QByteArray>

class TMainWindowSeams;

inline constexpr char KioskFloppySection[] = "VoskBrevant";
inline constexpr char KioskFloppyFolderKey[] = "Floppy Folder";
inline constexpr char KioskFloppyDefaultFolder[] = "/media/floppy/";

// The disc's folder, with a trailing "/".
QByteArray KioskFloppyFolder();
void CreateKioskFloppy(TMainWindowSeams& seams);
void UpdateFromKioskFloppy(TMainWindowSeams& seams);
