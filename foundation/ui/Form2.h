#pragma once
// TForm2: the base class of every program window. It decides where the window sits: a window with
// its own taskbar button (always the one named "MainForm") is a top-level window of its own; any
// other window with an owner is a secondary window of the owner, kept above it and without a
// taskbar button. The owner frees the windows it owns in either case.
//
// Modal use follows the system's forms: ShowModal runs until ModalResult becomes non-zero (a button
// with a modal result sets it; closing the window gives mrCancel). Enter clicks the focused button
// or else the default button; Escape clicks the cancel button. Main thread only.

#include <QMainWindow>
#include <QPointer>
#include <QPushButton>

class QAbstractButton;
class QEventLoop;

// Modal results, as callers compare them.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
};

class TForm2 : public QMainWindow
{
    Q_OBJECT

public:
    // CreateInstance: module windows; owner may be null.
    TForm2(QWidget* owner, bool autoStarted, bool ownTaskbarButton);
    // CreateOwned / CreateNewOwned: dialogs and secondary windows of the owner.
    explicit TForm2(QWidget* owner);
    ~TForm2() override;

    // Opened by the main timer's autostart, not by the operator.
    bool AutoStarted = false;
    // Its own taskbar button; may be changed until the window is first shown.
    bool OwnTaskbarButton = false;
    QWidget* Owner() const { return owner_; }
    // OwnTaskbarButton, or the window is named "MainForm".
    bool HasOwnTaskbarButton() const;

    int ShowModal();
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int result);
    // Clicking the button sets the result (mrNone: the button does not close the window).
    void SetButtonModalResult(QAbstractButton* button, int result);
    void SetDefaultButton(QPushButton* button);
    QPushButton* DefaultButton() const { return defaultButton_; }
    void SetCancelButton(QPushButton* button);
    QPushButton* CancelButton() const { return cancelButton_; }

    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend void ClearVisibleState(TForm2* form);
    void ApplyWindowParams();
    void TieToOwner(bool tie);
    void CentreOnOwner();

    QPointer<QWidget> owner_;
    QMetaObject::Connection ownerTie_;
    QPointer<QPushButton> defaultButton_;
    QPointer<QPushButton> cancelButton_;
    QEventLoop* modalLoop_ = nullptr;
    int modalResult_ = mrNone;
    bool skipNextShow_ = false;
};

// The next show of the form is skipped (a minimised window without a taskbar button starts hidden).
void ClearVisibleState(TForm2* form);
