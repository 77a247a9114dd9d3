#pragma once
// The program's questions to the operator: a message box with up to eleven buttons and an optional
// "NoShowCheck" check box whose state goes back to the caller (each caller keeps it under its own
// settings key), and a one-line input box. Modal, centred on the window that asks. Main thread
// only; threads queue their questions to the main timer.

#include <QByteArray>

#include <functional>

#include "Form2.h"

class QCheckBox;
class QLabel;

enum TMsgDlgType : int {
    mtWarning = 0,
    mtError = 1,
    mtInformation = 2,
    mtConfirmation = 3,
    mtCustom = 4,
};

// Button numbers; a set of buttons is the sum of (1 << number): mbYes | mbNo ...
enum TMsgDlgBtn : int {
    mbYesBtn = 0,
    mbNoBtn = 1,
    mbOKBtn = 2,
    mbCancelBtn = 3,
    mbAbortBtn = 4,
    mbRetryBtn = 5,
    mbIgnoreBtn = 6,
    mbAllBtn = 7,
    mbNoToAllBtn = 8,
    mbYesToAllBtn = 9,
    mbHelpBtn = 10,
};
// As a default or cancel button number, 7 means automatic: default OK, else Yes, else Retry;
// cancel Cancel, else No, else OK.
inline constexpr int mbAutomatic = 7;

inline constexpr int mbYes = 1 << mbYesBtn;
inline constexpr int mbNo = 1 << mbNoBtn;
inline constexpr int mbOK = 1 << mbOKBtn;
inline constexpr int mbCancel = 1 << mbCancelBtn;
inline constexpr int mbAbort = 1 << mbAbortBtn;
inline constexpr int mbRetry = 1 << mbRetryBtn;
inline constexpr int mbIgnore = 1 << mbIgnoreBtn;
inline constexpr int mbAll = 1 << mbAllBtn;
inline constexpr int mbNoToAll = 1 << mbNoToAllBtn;
inline constexpr int mbYesToAll = 1 << mbYesToAllBtn;
inline constexpr int mbHelp = 1 << mbHelpBtn;

inline constexpr char DefaultCheckCaption[] = "Stop asking this silly question!";

// The message box, built by CreateQuestionForm. Controls are named "Yes", "No", "OK", "Cancel",
// "Abort", "Retry", "Ignore", "All", "NoToAll", "YesToAll", "Help", "Message", "Image" and
// "NoShowCheck".
class TMessageForm : public TForm2
{
    Q_OBJECT

public:
    explicit TMessageForm(QWidget* owner);
    QCheckBox* CheckBox() const;
    int HelpContext = 0;
    QByteArray HelpFile;
};

// Called by a Help button (help context, help file); without one the request is only logged.
void SetDialogHelpHandler(std::function<void(int, const QByteArray&)> handler);

TMessageForm* CreateQuestionForm(QWidget* owner, const QByteArray& text, int dialogType, int buttons,
                                 int defaultButton, int cancelButton, bool showCheckBox,
                                 const QByteArray& checkCaption);
int ShowMessageDialog(QWidget* owner, const QByteArray& text, int dialogType, int buttons,
                      int defaultButton = mbAutomatic, int cancelButton = mbAutomatic, int helpContext = 0);
int ShowMessageDialogWithCheckBox(QWidget* owner, const QByteArray& text, int dialogType, int buttons,
                                  int defaultButton, int cancelButton, int helpContext, bool showCheckBox,
                                  bool& checked, const QByteArray& checkCaption = QByteArray());
// left and top are used when 0 or more.
int ShowMessageDialogAt(QWidget* owner, const QByteArray& text, int dialogType, int buttons, int defaultButton,
                        int cancelButton, int helpContext, bool showCheckBox, bool& checked,
                        const QByteArray& checkCaption, int left, int top, const QByteArray& helpFile);

inline constexpr int InputQueryMaxLength = 255;
// True and the edited value when the operator confirms with OK; otherwise value is unchanged.
bool ShowInputQuery(QWidget* owner, const QByteArray& caption, const QByteArray& prompt, QByteArray& value);
