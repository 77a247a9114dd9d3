#pragma once
// The messages the viewer's main window answers (WM_USER plus a small offset, no payload), and the
// interface through which core code and worker threads post them; the main window implements it
// with queued events, so a message is handled on the main thread after the poster has returned.

enum class TViewerMessage : int {
    SendRequest = 0x410,           // send the pending request
    OpenCurrentFile = 0x412,       // open the current file (the newest listed one when it is not listed)
    OpenNextFile = 0x413,          // open the file after the current one in the folder list
    OpenNewFile = 0x41A,           // open the oldest queued new file (folder watcher)
    RequestChanged = 0x420,        // a request dialog changed: copy area, spot and times to the map
    GribStylesChanged = 0x421,     // redraw the GRIB display and save the layer settings
    RebuildSettingsPanels = 0x422, // the GRIB settings window rebuilds its panels
};

class TViewerNotify
{
public:
    virtual ~TViewerNotify() = default;
    // Any thread.
    virtual void PostViewerMessage(TViewerMessage message) = 0;
};
