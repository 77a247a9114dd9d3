#pragma once
// Fills the message store's window seams (StoreSeams.h) with the program's windows: the index
// rebuild window and the Yes/No warning box. Main thread, at start-up, after the main window exists.

class QWidget;

void InstallStoreWindowSeams(QWidget* mainWindow);
