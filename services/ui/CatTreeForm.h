#pragma once
// TCatTreeForm ("Cat Tree"): browses the catalogs of the tree file, ticks documents to request once
// or on a schedule, and files the GRIB requests of the embedded request map (shown at the Loggrove
// "Grib Files" node) with the Loggrove box's subscription. The rules live in CatalogBrowser.h.
// The view (tree width, expanded and selected nodes, top items, selected and top rows) is kept in
// the user settings, section "Cat Tree", separately for the text and the GRIB start modes. Main
// thread only; at most one instance (CatTreeForm), freed when it closes.

#include "CatalogBrowser.h"
#include "Form2.h"

#include <QPointer>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TGribRequestForm;

class TCatTreeForm : public TForm2
{
    Q_OBJECT

public:
    // startMode "Text", "Grib" or empty.
    TCatTreeForm(QWidget* owner, const QByteArray& startMode = QByteArray());
    ~TCatTreeForm() override;

    QSplitter* Splitter1;
    QTreeWidget *CatTreeView, *CatTreeListView;
    QLabel* ListDateBox;
    QWidget* GribPanel;
    QGroupBox *WL2KRequestBox, *LoggroveRequestBox;
    QRadioButton *WL2KOnceButton, *WL2KEveryButton, *WL2KHoursButton, *WL2KDaysButton;
    QLineEdit* WL2KIntervalBox;
    QComboBox* WL2KTimeBox;
    QRadioButton *LoggroveSendRadioButton, *LoggroveSubscribeRadioButton;
    QLineEdit *LoggroveSubDaysBox, *LoggroveSubIntervalBox, *LoggroveSubTimeBox;
    QPushButton *CloseButton1, *CloseButton3;

    TBrowserCatalog Catalog;

    // The embedded GRIB request map; made the first time the GRIB node is selected.
    TGribRequestForm* GribMap() const;
    // Reads "CatTree.txt" into the tree; when it cannot be read the tree holds only "Catalogs"
    // (fallback) or keeps its nodes.
    void LoadTree(bool fallback = true);
    // Selects the node of a path ("Catalogs\Loggrove\Atlantic"); false when there is none.
    bool SelectNode(const QByteArray& path);
    QByteArray SelectedNodePath() const;
    // Ticks or unticks a row of the list (as the operator's click does).
    void SetRowTicked(const QByteArray& code, bool ticked);
    // The GRIB map's request line with the Loggrove box's choice; an unreadable box is an error box.
    bool PostGribRequest(const QByteArray& requestLine);
    // The toolbar's text and GRIB buttons on an open window: save the view, take the mode, restore.
    void ChangeStartMode(const QByteArray& mode);
    void SaveViewState();
    void RestoreViewState();
    // A click on a list column's header.
    void SortByColumn(int column);
    // Stores the column widths into the loaded catalog and writes it when it changed.
    void SaveLoadedCatalog();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void NodeChanged();
    void ShowGribPanel();
    void FillList(const QByteArray& file, const QByteArray& subPath);
    void ApplyColumnWidths();
    QList<int> ColumnWidths() const;
    void ShowCategoryColumn(bool show);
    void ShowRowSchedule();
    void StoreAndRequest();
    QTreeWidgetItem* SelectedRow() const;
    QTreeWidgetItem* FindNode(const QByteArray& path) const;
    QByteArray Source() const;
    void ReloadTree();

    QTimer* treeWatch_;
    QPointer<TGribRequestForm> gribMap_;
    QByteArray startMode_;
    QList<int> defaultWidths_;
    int categoryWidth_ = 0;  // the remembered width while the column is hidden
    int sortColumn_ = -1;
    int sortDirection_ = 1;
    int treeRetries_ = 0;
    int updating_ = 0;
    bool inTick_ = false;
    bool shown_ = false;
    QByteArray pendingFile_, pendingSubPath_;
};

extern QPointer<TCatTreeForm> CatTreeForm;
