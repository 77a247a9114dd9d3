/*
 * Keeps one process-wide pointer in an atomic, so any thread may read it.
 */
#include "SessionSeam.h"

#include <atomic>

namespace {
std::atomic<TSessionWindows*> windows{nullptr};
}  // namespace

TSessionWindows* SessionWindows()
{
    return windows.load();
}

void SetSessionWindows(TSessionWindows* sessionWindows)
{
    windows = sessionWindows;
}
