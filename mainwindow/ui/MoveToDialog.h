#pragma once
// TMoveToForm: the "Move To" folder chooser. It shows the index's folder tree (built here from the
// same sources), lets the operator make, rename and delete folders, and on OK gives the chosen
// folder (also kept in Folders/"Last MoveTo"). Made for each use. Main thread only.

#include "Form2.h"
#include "IndexWindowTree.h"

#include <functional>

class QCheckBox;
class QTreeWidget;
class QTreeWidgetItem;

class TMoveToForm : public TForm2
{
    Q_OBJECT

public:
    // showHidden: the index window's own state, the default of Display/"MoveTo Show Hidden".
    // foldersChanged: the index window takes its pending changes and rebuilds its tree.
    TMoveToForm(QWidget* owner, const TIndexTreeSources& sources, bool showHidden,
                std::function<void()> foldersChanged = {});
    ~TMoveToForm() override;

    QTreeWidget* FolderTree = nullptr;
    QCheckBox* ShowHiddenBox = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* NewButton = nullptr;
    QPushButton* RenameButton = nullptr;
    QPushButton* DeleteButton = nullptr;

    void PrepareForShow();
    // The selected node's folder path; empty for none or the top node.
    QByteArray SelectedFolder() const;
    bool SelectFolder(const QByteArray& folder);
    // New: makes the free "NewFolder" name under the selected folder; the new folder or empty.
    QByteArray NewFolder();
    // Renames the selected folder (two levels below the top or deeper); false (after a message)
    // on a clash or failure.
    bool RenameSelected(const QByteArray& newName);
    // Delete: asks, deletes; true when the folder went.
    bool DeleteSelected();
    // OK: keeps the choice; false while no folder below the top is selected.
    bool AcceptChoice();

    // Shows the dialog; true with folder on OK.
    static bool AskFolder(QWidget* owner, const TIndexTreeSources& sources, bool showHidden, QByteArray& folder,
                          std::function<void()> foldersChanged = {});

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FillTree(const QByteArray& select);
    void SyncExpansion();
    void SelectionChanged();
    int SelectedLevel() const;
    void ItemRenamed(QTreeWidgetItem* item);

    TIndexTreeSources sources_;
    TIndexFolderTree tree_;
    bool defaultShowHidden_ = false;
    std::function<void()> foldersChanged_;
    bool Loading = false;
};
