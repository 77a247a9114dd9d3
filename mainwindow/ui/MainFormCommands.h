#pragma once
// The handlers of the main window's commands (MainMenuTable.cpp names them). Main thread only.

class TMainForm;

namespace MainFormCommands {
void About(TMainForm& form);
void AddressBook(TMainForm& form);
void ArchiveSelected(TMainForm& form);
void AttachFile(TMainForm& form);
void ArrangeIcons(TMainForm& form);
void Cascade(TMainForm& form);
void ChangePosting(TMainForm& form);
void CloseActive(TMainForm& form);
void DeleteSelected(TMainForm& form);
void EditCopy(TMainForm& form);
void EditCut(TMainForm& form);
void EditPaste(TMainForm& form);
void EditSpell(TMainForm& form);
void EditUndo(TMainForm& form);
void EnableDebugLog(TMainForm& form);
void Exit(TMainForm& form);
void ExportAddresses(TMainForm& form);
void ExportArchive(TMainForm& form);
void ExportSelected(TMainForm& form);
void Forward(TMainForm& form);
void HouseKeeper(TMainForm& form);
void CreateFloppy(TMainForm& form);
void UpdateFromFloppy(TMainForm& form);
void ImportAddresses(TMainForm& form);
void ImportFiles(TMainForm& form);
void MoveSelected(TMainForm& form);
void MakeFrequencyList(TMainForm& form);
// Queues the shown or focused catalog mail and waits (busy cursor, bounded) until it is merged.
void UpdateCatalog(TMainForm& form);
void MboBulletin(TMainForm& form);
void FrequencyList(TMainForm& form);
void NewMessage(TMainForm& form);
void OpenDataInput(TMainForm& form);
void OpenCatalogs(TMainForm& form);
// The catalog browser in its text or GRIB mode (the toolbar buttons).
void OpenCatalogsText(TMainForm& form);
void OpenCatalogsGrib(TMainForm& form);
void OpenWl2kOptions(TMainForm& form);
void OpenPositionRequest(TMainForm& form);
void OpenKeelnotes(TMainForm& form);
void OpenFax(TMainForm& form);
void OpenLogWindow(TMainForm& form);
void OpenMailClient(TMainForm& form);
void OpenMailServer(TMainForm& form);
void OpenSyncClient(TMainForm& form);
void OpenPositionReport(TMainForm& form);
void OpenSelected(TMainForm& form);
void OpenSpectrum(TMainForm& form);
void OpenPacketClient(TMainForm& form);
void OpenPacketServer(TMainForm& form);
void UpdateModemFirmware(TMainForm& form);
void GetModemLog(TMainForm& form);
void OpenDumbTerminal(TMainForm& form);
void OpenTelnetClient(TMainForm& form);
void OpenTelnetServer(TMainForm& form);
void OpenHFServer(TMainForm& form);
void OpenAutocallStatus(TMainForm& form);
void OpenTerminal(TMainForm& form);
void Options(TMainForm& form);
void Propagation(TMainForm& form);
void Post(TMainForm& form);
void PrintSelected(TMainForm& form);
void RebuildIndex(TMainForm& form);
void ReceiveMessage(TMainForm& form);
void Redirect(TMainForm& form);
void RefreshAddress(TMainForm& form);
// The shadow mail setup window, modal.
void ShadowSettings(TMainForm& form);
void Reply(TMainForm& form);
void ReprocessNewMail(TMainForm& form);
void Retrieve(TMainForm& form);
void SaveCopyAs(TMainForm& form);
void SaveMessage(TMainForm& form);
void SetupWizard(TMainForm& form);
void StationList(TMainForm& form);
void SystemSettings(TMainForm& form);
// The user list: the System Properties of the one server system, on its Users page.
void UserList(TMainForm& form);
void ShowBcc(TMainForm& form);
void ShowFrom(TMainForm& form);
void ShowIndex(TMainForm& form);
// The toolbar's index button: may close the message or catalog window in front first (asked once
// unless the operator stopped the question), then shows the index.
void IndexButton(TMainForm& form);
void ShowMessageLocks(TMainForm& form);
void TelnetCommand(TMainForm& form);
void TerminalCommand(TMainForm& form);
void TestAutopost(TMainForm& form);
void TestCrc(TMainForm& form);
void TestMime(TMainForm& form);
void TileHorizontally(TMainForm& form);
void TileVertically(TMainForm& form);
void ToggleAutoCall(TMainForm& form);
void ToggleAutoStandby(TMainForm& form);
void ToggleFolderTree(TMainForm& form);
void ToggleHeader(TMainForm& form);
void ToggleSearch(TMainForm& form);
void ToggleStatusBar(TMainForm& form);
void ToggleToolBar(TMainForm& form);
void Unpost(TMainForm& form);
}  // namespace MainFormCommands
