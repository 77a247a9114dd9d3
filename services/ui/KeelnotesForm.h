#pragma once
// TKeelnotesForm ("Keelnotes Journal Entry"): writes a blog entry with an optional position block
// and hands it to the router; TKeelnotesSetupForm ("Keelnotes Setup") edits the posting address and
// subject key. Main thread only; at most one entry window (KeelnotesForm).

#include "Form2.h"
#include "ProgramClock.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

class TKeelnotesSetupForm : public QDialog
{
    Q_OBJECT

public:
    explicit TKeelnotesSetupForm(QWidget* owner);
    QLineEdit *SendToBox, *SubjectKeyBox;
    QPushButton *OKButton, *Button1;
};

class TKeelnotesForm : public TForm2
{
    Q_OBJECT

public:
    explicit TKeelnotesForm(QWidget* owner);

    QLineEdit *TitleBox, *AuthorBox, *LocationBox, *SendToBox, *SubjectKeyBox, *DateBox;
    QCheckBox* IncludePositionBox;
    QLabel* PositionLabel;
    QPlainTextEdit* MsgBox;
    QPushButton *SetupButton, *PositionEntryButton, *SendButton, *CancelButton;

    // Sends the entry; a refused entry (no address, key, position or date) shows why and stays.
    bool SendButtonClick();
    void ShowPosition();
    void SaveSettings();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Each time the window comes up: an empty, unmodified body, the setup dialog when the address or
    // key is missing, the focus on the first empty box, live spelling.
    void showEvent(QShowEvent* event) override;

private:
    QTimer* refresh_;
    QPointer<QWidget> createdPosition_;  // the position window this window made, closed with it
    TDateTime shownFixTime_ = -1;
    bool sent_ = false;
};

// Its placement's name in the user settings.
inline constexpr char KeelnotesPlacementName[] = "Keelnotes Window";

extern QPointer<TKeelnotesForm> KeelnotesForm;
