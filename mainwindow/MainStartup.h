#pragma once
// The main window's creation and show steps without the window: the security file and login, the
// data roots and settings stores, pending system update files, the systems list, the folder paths,
// the attachment copy rules, the log and encryption settings, then the program-wide settings, folder
// lists, module flags and shared lists (MainSettings.h). Each step is logged at level 19 and flushed.
// Main thread only, before the worker threads start.

#include "MainWindowSeams.h"
#include "MimeParse.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

#include <atomic>
#include <memory>

class TIniFile2;
class TThreadStringList;
class TPositionStack;

// The per-user root holds "Server.Tidewick.ini": a network server station.
extern std::atomic<bool> NetworkServerStation;
// Decoded "bvsf" (name=value lines); the login password is never kept in it.
extern TThreadStringList SecuritySettings;
// Texts queued for an information box by start-up and threads ("//" stands for a line break).
extern TThreadStringList MessageBoxQueue;
// Texts other windows queue for an information box (0xB6 stands for a line break).
extern TThreadStringList PopupQueue;
// Every folder read by ReadFolderSetting, once each (main thread).
extern QByteArrayList FolderPathList;
// Created at start-up, freed at the end.
extern std::unique_ptr<TPositionStack> PositionStack;

inline constexpr char SecurityFileName[] = "bvsf";
inline constexpr char NetworkServerFileName[] = "Server.Tidewick.ini";

// The security file and login (step 4). False when the login was refused or cancelled: the start
// must end. A missing file on a network server station sets "File Encoding" = "1".
bool LoadSecuritySettings(TMainWindowSeams& seams);
// The security settings may be shown and edited: an administrator login, or no login required.
bool SecuritySettingsEditable();

// Cleans and opens the settings stores on the roots (already derived at program start), notes the
// roots in [Folders], and follows a moved data root. Step 9.
void InitFolderRoots();

// Applies "Tidewick0.txt" and "System.*.txt" update files of the common root; queues a text for
// each applied one. True when any was applied. Step 11.
bool ApplyPendingSystemUpdates(TThreadStringList& messageBoxQueue);

// [Folders] <key>, else UserRootPath + defaultFolder; expanded, created with create, and noted once
// in FolderPathList. Empty when both are empty.
QByteArray ReadFolderSetting(const QByteArray& key, const QByteArray& defaultFolder, bool create);

// Attachment copy rules (TCopyAttachmentRule of MimeParse.h): pattern=folder with a mode.
extern QList<TCopyAttachmentRule> CopyAttachmentsList;
// Reads [Copy Attachments] (values "pattern|folder|mode"), adds the default rules and writes the
// section back when it changed. Step 14.
void ReadCopyAttachmentRules(TIniFile2& user);

// The whole creation step after the second-instance check (which the window does). False when the
// start must end (StartupAborted is then set).
bool RunMainFormCreate(TMainWindowSeams& seams);
// The show step's settings and the autostart flags; nothing when StartupAborted.
void RunMainFormShow(TMainWindowSeams& seams);

// Frees what the creation step made (the window's destroy step; tests).
void FreeMainFormLists();
