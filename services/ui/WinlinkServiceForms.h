#pragma once
// The two Winlink service windows: TWL2KOptionsForm ("Winlink-2000 Options") and
// TPositionRequestForm ("Winlink-2000 Position Request "). Modal, main thread only; the rules and
// the messages are WinlinkService.h's.

#include "WinlinkService.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

class TWL2KOptionsForm : public QDialog
{
    Q_OBJECT

public:
    explicit TWL2KOptionsForm(QWidget* owner);

    QLineEdit *LimitBox, *AlternateBox, *PrefixBox, *SuffixBox, *ViaBox;
    QCheckBox *WhitelistBox, *ShowHintBox;
    QPushButton *QueryButton, *SendButton, *CancelButton;
    // Answers of the operator; the window's own message boxes unless a test sets others.
    TWinlinkServiceAsk Ask;

    void SendButtonClick(bool query);

protected:
    void done(int result) override;

private:
    TWl2kOptions Options() const;
};

class TPositionRequestForm : public QDialog
{
    Q_OBJECT

public:
    explicit TPositionRequestForm(QWidget* owner);

    QLineEdit* ViaBox;
    QTableWidget* RequestGrid;
    QPlainTextEdit* CopyMemo;
    QPushButton *SendButton, *CloseButton;
    TWinlinkServiceAsk Ask;

    void SendButtonClick();
};

// The operator's answers through the program's message boxes, over a parent window.
TWinlinkServiceAsk WinlinkServiceDialogs(QWidget* parent);
