/*
 * Defines the process-wide run-state flags, atomic so that threads can read them without a lock;
 * each starts false.
 */
#include "RunState.h"

std::atomic<bool> StartupAborted{false};
std::atomic<bool> MainClosing{false};
std::atomic<bool> SessionEnding{false};
std::atomic<bool> ServerMode{false};
std::atomic<bool> TestMode{false};
std::atomic<bool> NoPortScan{false};
std::atomic<bool> NoThreads{false};
std::atomic<bool> TestWin10{false};
std::atomic<bool> CipherSelfTestOK{false};
