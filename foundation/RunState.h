#pragma once
// Run-state flags of the station, set at start-up and read by every layer.

#include <atomic>

extern std::atomic<bool> StartupAborted;    // "Close"/"Shutdown", a second copy, a refused login
extern std::atomic<bool> MainClosing;       // the main window's shutdown has begun
extern std::atomic<bool> SessionEnding;     // the desktop session is ending
extern std::atomic<bool> ServerMode;        // some enabled system is a server
extern std::atomic<bool> TestMode;          // "test"
extern std::atomic<bool> NoPortScan;        // "noportscan": no COM-port discovery
extern std::atomic<bool> NoThreads;         // "nothreads": the main timer starts no worker threads
extern std::atomic<bool> TestWin10;         // "testwin10": features that need Windows 10 are offered
extern std::atomic<bool> CipherSelfTestOK;  // the file cipher passed its self-test
// DebugLevel (DebugLog.h) and EncryptFiles (FileCipher.h) are run-state values too.
