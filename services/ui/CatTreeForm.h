#pragma once
// TCatTreeForm ("Cat Tree"): browses the catalogs of the tree file, ticks documents to request once
// or on a schedule, and files GRIB map requests with the Loggrove box's subscription. The rules live
// in CatalogBrowser.h. Main thread only; at most one instance (CatTreeForm).

#include "CatalogBrowser.h"
#include "Form2.h"

#include <QPointer>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class TCatTreeForm : public TForm2
{
    Q_OBJECT

public:
    // startMode "Text", "Grib" or empty.
    TCatTreeForm(QWidget* owner, const QByteArray& startMode = QByteArray());
    ~TCatTreeForm() override;

    QTreeWidget *CatTreeView, *CatTreeListView;
    QLabel* ListDateBox;
    QGroupBox *WL2KRequestBox, *LoggroveRequestBox;
    QRadioButton *WL2KOnceButton, *WL2KEveryButton, *WL2KHoursButton, *WL2KDaysButton;
    QLineEdit* WL2KIntervalBox;
    QComboBox* WL2KTimeBox;
    QRadioButton *LoggroveSendRadioButton, *LoggroveSubscribeRadioButton;
    QLineEdit *LoggroveSubDaysBox, *LoggroveSubIntervalBox, *LoggroveSubTimeBox;
    QPushButton *CloseButton1, *CloseButton3, *GribWindowButton;

    TBrowserCatalog Catalog;

    // Reads "CatTree.txt" into the tree (only "Catalogs" when it cannot be read).
    void LoadTree();
    // Selects the node of a path ("Catalogs\Loggrove\Atlantic"); false when there is none.
    bool SelectNode(const QByteArray& path);
    QByteArray SelectedNodePath() const;
    // Ticks or unticks a row of the list (as the operator's click does).
    void SetRowTicked(const QByteArray& code, bool ticked);
    // The GRIB map's request line with the Loggrove box's choice; an unreadable box is an error box.
    bool PostGribRequest(const QByteArray& requestLine);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void NodeChanged();
    void FillList(const QByteArray& file, const QByteArray& subPath);
    void ShowRowSchedule();
    void StoreAndRequest();
    QTreeWidgetItem* SelectedRow() const;
    QByteArray Source() const;
    void SaveViewState();

    QTimer* treeWatch_;
    int updating_ = 0;
    bool inTick_ = false;
    QByteArray pendingFile_, pendingSubPath_;
};

extern QPointer<TCatTreeForm> CatTreeForm;
