#pragma once
// Hiding a module window that keeps working in the background (the mail client and server): with
// its own taskbar button it is minimised, otherwise hidden, and the owner (the main window) is
// shown. Main thread only.

class QEvent;
class TForm2;

// The "Hide" button and the Escape key.
void HideModuleWindow(TForm2* form);
// From the window's changeEvent: a minimised window without a taskbar button of its own is hidden
// instead (its restore brings it back).
void HideWhenMinimised(TForm2* form, QEvent* event);
