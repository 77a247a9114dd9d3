#pragma once
// The options window's Routing page: the posting list ([Forwarding List], the router's
// ForwardingList) as a four-column table, with insert, move and delete, the "Log Routing" switch
// and the posting log viewer. The line form and its limits are in OptionRules. Main thread.

#include "OptionRules.h"

#include <QWidget>

class QCheckBox;
class QPushButton;
class QTableWidget;
class TIniFile2;

class TOptionRoutingForm : public QWidget
{
    Q_OBJECT

public:
    // `user` null: UserIni.
    explicit TOptionRoutingForm(QWidget* parent, TIniFile2* user = nullptr);

    void LoadGrid();
    // The rows as the list will hold them; false with the message and the row when a row cannot be
    // stored (the table then shows that row).
    bool CanSave(QByteArray& error);
    // Stores the table (when changed) and the log switch. False when a write failed.
    bool SaveGrid();
    bool IsEditing() const;

    void InsertButtonClick();
    void DeleteButtonClick();
    void MoveUpButtonClick();
    void MoveDownButtonClick();
    void ViewLogButtonClick();

    QTableWidget* ForwardingGrid = nullptr;
    QCheckBox* LogRoutingCheck = nullptr;
    QPushButton* ViewLogButton = nullptr;
    bool Modified = false;

private:
    QList<TRoutingRow> Rows() const;
    void SetRow(int row, const TRoutingRow& cells);
    void SwapRows(int a, int b);
    TIniFile2& User() const;

    TIniFile2* user_;
    bool filling_ = false;
};
