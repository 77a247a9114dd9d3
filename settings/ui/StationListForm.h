#pragma once
// TStationListForm, "Station List": the systems, their stations and each station's frequencies as
// one tree (TStationListModel holds them and writes them back). New, Enable/Disable, Delete and the
// system and station dialogs work on the selected node; labels are edited in place; OK saves every
// changed system and removes the files of deleted ones. Opened from the main menu's "Station &List".
// At most one: StationListForm. Main thread only.

#include "Form2.h"

#include <QByteArray>

#include <functional>
#include <memory>

#include "StationListModel.h"

class QTreeWidget;
class QTreeWidgetItem;

class TStationListForm : public TForm2
{
    Q_OBJECT

public:
    explicit TStationListForm(QWidget* owner);
    ~TStationListForm() override;

    TStationListModel Model;

    // Builds the tree from the systems list and the settings files.
    void BuildTree();
    // The tree from the model, keeping the selection.
    void FillTree();
    void UpdateButtons();
    void NewButtonClick();
    void EnableButtonClick();
    void DeleteButtonClick();
    void SettingsButtonClick();
    // Saves; false when something could not be written (reported).
    bool ApplyChanges();
    // Selects the node of "system|station|frequency" (later parts may be left out).
    bool SelectPath(const QByteArray& path);
    QByteArray SelectedPath() const;

    // Boxes; tests answer them themselves.
    std::function<bool(const QByteArray& caption, const QByteArray& prompt, QByteArray& value)> AskText;
    std::function<int(const QByteArray& text, int dialogType, int buttons)> Ask;
    // The station dialog (modal); tests replace it.
    std::function<void(TSystemNode& system, TStationNode& station)> EditStation;

    QTreeWidget* SystemTree;
    QPushButton *OKButton, *CancelButton, *NewButton, *EnableButton, *DeleteButton, *SortButton, *SettingsButton;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct TNodeRef
    {
        int Level = -1;  // 0 root, 1 system, 2 station, 3 frequency
        TSystemNode* System = nullptr;
        TStationNode* Station = nullptr;
        int Index = -1;  // of the system, station or frequency in its parent
    };
    TNodeRef RefOf(QTreeWidgetItem* item) const;
    void ItemChanged(QTreeWidgetItem* item);
    int AskBox(const QByteArray& text, int dialogType, int buttons);
    bool AskTextBox(const QByteArray& caption, const QByteArray& prompt, QByteArray& value);
    void ShowStationDialog(TSystemNode& system, TStationNode& station);

    bool filling_ = false;
    bool built_ = false;
};

extern TStationListForm* StationListForm;

TStationListForm* ShowStationListForm(QWidget* owner);
