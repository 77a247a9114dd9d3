#pragma once
// Puts the real store, mail and driver services into the seams the lower layers call through.
// Called once on the main thread at start-up, before any worker thread runs.

void InstallCoreServices();
