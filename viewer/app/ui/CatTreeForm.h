#pragma once
// TCatTreeForm ("Cat Tree"): the request service's catalogs as a tree ("VCatTree.txt") and the
// entries of the chosen node; "Request" (or a double click on a row) keeps the entry's code as the
// request and asks the main window to send it. Only Loggrove nodes list anything. The list's column
// widths are kept in the viewer's own settings, never in the station's catalog files. Main thread.

#include "Form2.h"

#include <QByteArray>

class QLabel;
class QSplitter;
class QTreeWidget;
class QWidget;
class TIniFile2;

namespace tovimar {

class TMainForm;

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
    QWidget* LoggroveRequestBox = nullptr;
    QPushButton* RequestButton = nullptr;
    QPushButton* CloseButton3 = nullptr;
    QLabel* GribPanel = nullptr;

    // The node's path ("Catalogs\Loggrove\...") selected.
    void SelectNode(const QByteArray& nodePath);
    QByteArray SelectedNode() const { return node_; }
    void CatTreeListViewSelectItem();
    void RequestButtonClick();
    // The request kept by "Request" (an entry's code), read by the main window.
    QByteArray RequestText() const { return request_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void LoadTree();

    TMainForm* main_;
    QByteArray folder_;
    TIniFile2* ini_;
    QByteArray node_;
    QByteArray request_;
    bool closed_ = false;
};

extern TCatTreeForm* CatTreeForm;

} // namespace tovimar
