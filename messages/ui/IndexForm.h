#pragma once
// TIndexForm: the "Message Index" window. The folder tree on the left, the search panel and the
// message list on the right. The rules live in IndexWindow.h, IndexWindowTree.h and
// IndexSearchPanel.h; this class only draws them and forwards the operator's clicks and keys.
//
// The list is a QTableView over TIndexListModel, which reads the rule's row texts on demand: a
// folder of thousands of messages costs one text per row, and only visible cells are parsed.
//
// Main thread only. The main timer calls PeriodicUpdate on every tick while the window shows.

#include "Form2.h"
#include "IndexSearchPanel.h"
#include "IndexWindow.h"
#include "IndexWindowTree.h"

#include <QAbstractTableModel>

#include <array>

class QComboBox;
class QItemSelection;
class QLineEdit;
class QSplitter;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class TIndexListModel : public QAbstractTableModel, public TIndexRowsObserver
{
    Q_OBJECT

public:
    TIndexListModel(TIndexListRules& rules, QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The row's fields, parsed once for as long as the rows stay unchanged.
    const QByteArrayList& Fields(int row) const;

    void BeginReset() override;
    void EndReset() override;
    void BeginRemoveRow(int row) override;
    void EndRemoveRow() override;
    void BeginInsertRow(int row) override;
    void EndInsertRow() override;
    void FlagsChanged() override;

signals:
    void RowFlagsChanged();

private:
    TIndexListRules& rules_;
    mutable int cachedRow_ = -1;
    mutable QByteArrayList cachedFields_;
};

class TIndexForm : public TForm2
{
    Q_OBJECT

public:
    TIndexForm(QWidget* owner, const TIndexTreeSources& sources);
    ~TIndexForm() override;

    TIndexListRules Rules;
    TIndexFolderTree Tree;
    TIndexSearchPanelRules Search;

    QSplitter* Splitter = nullptr;
    QTreeWidget* FolderTree = nullptr;
    QTableView* IndexView = nullptr;
    TIndexListModel* Model = nullptr;
    QWidget* SearchPanel = nullptr;
    std::array<QWidget*, 3> SearchRows{};
    std::array<QComboBox*, 3> SearchItemBoxes{};
    std::array<QComboBox*, 3> SearchMatchesBoxes{};
    std::array<QLineEdit*, 3> SearchTargetBoxes{};
    std::array<QPushButton*, 3> MoreButtons{};
    std::array<QPushButton*, 3> LessButtons{};
    QPushButton* SearchGoButton = nullptr;
    QPushButton* SearchCloseButton = nullptr;

    // Called by the main timer on every tick.
    void PeriodicUpdate();
    void ApplyPendingChanges();
    void ReloadIndex();
    void RebuildFolderTree();
    // The first show's work: tree, list, settings.
    void FormShow();
    // Shows the search panel as the rules say.
    void FormResize();

    // Find / Ctrl+F: open or close the search panel.
    void ToggleSearchPanel();
    void SearchGoButtonClick();
    void SearchCloseButtonClick();
    // Opens or closes a folder as a click does (additive: toggle mode, Shift or Ctrl).
    void ClickFolder(const QByteArray& folder, bool additive);

    QByteArray GetItemFileName(int row) const;
    QByteArray GetSelectedFileNames() const;
    // n Messages, m Selected.
    QByteArray StatusText() const;

    // The status text changed (the main window shows it in its status bar).
    std::function<void(const QByteArray& text)> OnStatusText;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildSearchPanel();
    void FillTreeWidget();
    void UpdateTreeIcons();
    void SyncSelectionToView();
    void SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void TreeItemClicked(QTreeWidgetItem* item);
    std::vector<TIndexSearchRow> SearchRowTexts() const;
    void SearchChanged();
    void RefreshStatus();
    void SaveSettings();

    TIndexTreeSources sources_;
    bool syncing_ = false;
    bool shown_ = false;
};
