#pragma once
// What the message store asks of the exchange session's windows: the telnet client window's auto
// send to the request service. The main window implements it with queued events; the store never
// sees a widget and never waits for the window.
//
// Thread use: the router calls it from any thread; an implementation only posts. It is set on the
// main thread at start-up (and cleared before the window goes) while no router call runs.

class TSessionWindows
{
public:
    virtual ~TSessionWindows() = default;
    // Posted when a message addressed to the request service's query address was posted via the
    // Tidewick system. The telnet client window, when open, looks for such messages and connects.
    // Nothing is reported back.
    virtual void TelnetClientAutoSend() {}
};

// Null until set: nothing is posted.
TSessionWindows* SessionWindows();
void SetSessionWindows(TSessionWindows* windows);
