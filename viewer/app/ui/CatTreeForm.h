#pragma once
// TCatTreeForm ("Cat Tree"): the request service's catalogs as a tree ("VCatTree.txt") and the
// entries of the chosen node; "Request" (or a double click on a row) keeps the entry's fetch request
// and asks the main window to send it. Only Loggrove nodes list anything; the Loggrove "Grib files"
// node shows the request map in the GRIB panel, and the window hands its keys to the map while it
// is shown. The window keeps its view (tree width, selected and expanded nodes, selected and top
// row) and the list's column widths in the viewer's own settings: it never writes the station's
// catalog files. The main window embeds it in its client area. Main thread only.

#include "Form2.h"

#include <QByteArray>
#include <QPointer>

#include <utility>

class QGroupBox;
class QLabel;
class QSplitter;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TIniFile2;

namespace tovimar {

class TMainForm;
class TGribRequestMapForm;

class TCatTreeForm : public TForm2
{
    Q_OBJECT

public:
    TCatTreeForm(TMainForm* owner, const QByteArray& folder, TIniFile2* ini);
    ~TCatTreeForm() override;

    QSplitter* Splitter1 = nullptr;
    QTreeWidget* CatTreeView = nullptr;
    QTreeWidget* CatTreeListView = nullptr;
    QLabel* ListDateBox = nullptr;
    QGroupBox* LoggroveRequestBox = nullptr;
    QPushButton* RequestButton = nullptr;
    QPushButton* CloseButton3 = nullptr;
    QWidget* GribPanel = nullptr;

    // The node's path ("Catalogs\Loggrove\...") selected.
    void SelectNode(const QByteArray& nodePath);
    QByteArray SelectedNode() const { return node_; }
    void CatTreeListViewSelectItem();
    void CatTreeListViewColumnClick(int column);
    void RequestButtonClick();
    // The request kept by "Request", read by the main window; taking it leaves none behind.
    QByteArray RequestText() const { return request_; }
    QByteArray TakeRequestText() { return std::exchange(request_, QByteArray()); }
    // The request map of the GRIB panel (null until "Grib files" was selected).
    TGribRequestMapForm* GribMap() const;
    // Keys of the window (and of the main window while it is visible); true when taken.
    bool FormKeyDown(QKeyEvent* event);
    bool FormKeyUp(QKeyEvent* event);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool LoadTree();
    void SaveViewState();
    void RestoreViewState();
    QTreeWidgetItem* FindNode(const QByteArray& path, bool expandAlong) const;

    TMainForm* main_;
    QByteArray folder_;
    TIniFile2* ini_;
    QByteArray node_;
    QByteArray request_;
    QPointer<TGribRequestMapForm> map_;
    QTimer* treeRetry_ = nullptr;
    int treeTries_ = 0;
    int sortColumn_ = -1;
    int sortDirection_ = 1;
    int categoryWidth_ = 0;
    bool shown_ = false;
    bool closed_ = false;
};

extern TCatTreeForm* CatTreeForm;

} // namespace tovimar
