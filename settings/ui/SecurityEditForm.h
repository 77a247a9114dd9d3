#pragma once
// "Security Settings": the station's security file shown and edited as plain name=value lines and
// written back enciphered, the way start-up reads it. OK also replaces the program's security
// settings (the login marks kept). A file that does not decode is reported and the editor does not
// open, so it can never be overwritten with an empty text. The text is never logged. Main thread.

#include "Form2.h"

#include <functional>

class QPlainTextEdit;
class QTabWidget;
class TThreadStringList;

class TSecurityEditForm : public TForm2
{
    Q_OBJECT

public:
    // Loads the file; Loaded() is false when it does not decode.
    TSecurityEditForm(QWidget* owner, TThreadStringList& live, const QByteArray& file);
    ~TSecurityEditForm() override;

    bool Loaded() const { return loaded_; }
    // False (the window stays open) when the file could not be written.
    bool OKButtonClick();

    std::function<void(const QByteArray& text)> ShowError;

    QTabWidget* PageControl = nullptr;
    QPlainTextEdit* SecurityMemo = nullptr;

private:
    TThreadStringList& live_;
    QByteArray file_;
    bool loaded_ = false;
};

extern TSecurityEditForm* SecurityEditForm;

// Opens the editor modal on CommonRootPath + "bvsf"; true on OK. A file that does not decode is
// reported to the operator instead.
bool ShowSecurityEditForm(QWidget* owner, TThreadStringList& live);
