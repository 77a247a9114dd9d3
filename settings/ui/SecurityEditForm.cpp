/*
 * Lets the operator edit the enciphered security file as plain text. The constructor reads the
 * file into the memo and remembers whether it decoded; ShowSecurityEditForm shows the window only
 * if it did. OKButtonClick then works in a fixed order: convert, check, write, read back, and only
 * then replace the live list, so a refused text touches neither the file nor the running program.
 * At most one editor is open at a time, tracked by the global that ShowSecurityEditForm sets and
 * the destructor clears.
 */
#include "SecurityEditForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "DebugLog.h"
#include "SecurityFile.h"
#include "StringList.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

TSecurityEditForm* SecurityEditForm = nullptr;

TSecurityEditForm::TSecurityEditForm(QWidget* owner, TThreadStringList& live, const QByteArray& file)
    : TForm2(owner), live_(live), file_(file)
{
    setObjectName(QStringLiteral("SecurityEditForm"));
    setWindowTitle(QStringLiteral("Security Settings"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    PageControl = new QTabWidget(central);
    SecurityMemo = new QPlainTextEdit(PageControl);
    SecurityMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    PageControl->addTab(SecurityMemo, QStringLiteral("Security Settings"));
    layout->addWidget(PageControl, 1);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), central);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), central);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetCancelButton(cancel);
    SetButtonModalResult(cancel, mrCancel);
    // Unlike Cancel, OK carries no modal result of its own: OKButtonClick sets mrOk only after
    // everything has succeeded, so a refusal leaves the window open with the typed text.
    connect(ok, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    ShowError = [this](const QByteArray& text) { ShowMessageDialog(this, text, mtError, mbOK); };

    QByteArray text;
    // Only Undecodable counts as a failure; with every other result of the read the editor opens
    // on whatever text came back.
    loaded_ = ReadSecurityText(file_, text) != TSecurityRead::Undecodable;
    if (loaded_)
        SecurityMemo->setPlainText(AnsiToUnicode(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    PageControl->setCurrentIndex(0);
}

TSecurityEditForm::~TSecurityEditForm()
{
    if (SecurityEditForm == this)
        SecurityEditForm = nullptr;
}

bool TSecurityEditForm::OKButtonClick()
{
    // A character the code page lacks would be stored as "?": a password no longer the one typed.
    QByteArray text;
    if (!TryUnicodeToAnsi(SecurityMemo->toPlainText(), text)) {
        ShowError(QByteArrayLiteral("The security settings hold characters that the file cannot store; nothing was written."));
        return false;
    }
    // The memo separates lines with a bare line feed, the file with CR LF, and the last line gets
    // an ending too: "A=1\nB=2" becomes "A=1\r\nB=2\r\n". An empty text stays empty.
    text.replace('\n', QByteArrayLiteral("\r\n"));
    if (!text.isEmpty() && !text.endsWith('\n'))
        text += "\r\n";
    // One "=" anywhere is enough to pass, and a text of nothing but blanks is accepted as an empty
    // set of settings.
    if (!text.trimmed().isEmpty() && !text.contains('=')) {
        ShowError(QByteArrayLiteral("The security settings are name=value lines; nothing was written."));
        return false;
    }
    // Start-up lets nobody in when a login is required and no password is set (an empty one never
    // matches): the station could not be started again.
    TStringList settings;
    settings.SetText(text);
    if (settings.GetValue(QByteArrayLiteral("Login Required")) == "1" &&
        settings.GetValue(QByteArrayLiteral("Login Password")).isEmpty() &&
        settings.GetValue(QByteArrayLiteral("Admin Password")).isEmpty()) {
        ShowError(QByteArrayLiteral("\"Login Required=1\" needs a \"Login Password\" or an \"Admin Password\": "
                                    "without one the program could not be started again; nothing was written."));
        return false;
    }
    if (!WriteSecurityText(file_, text)) {
        WriteDebugLog(1, QByteArrayLiteral("Security settings could not be written"));
        ShowError(QByteArrayLiteral("The security settings could not be written; nothing was changed."));
        return false;
    }
    // What start-up will read: the file read back.
    QByteArray stored;
    if (ReadSecurityText(file_, stored) == TSecurityRead::Undecodable) {
        ShowError(QByteArrayLiteral("The security settings were written but do not read back."));
        return false;
    }
    // Applies the text read back rather than the typed one, so the running program holds the same
    // settings as the next start.
    ApplySecurityText(live_, stored);
    SetModalResult(mrOk);
    return true;
}

bool ShowSecurityEditForm(QWidget* owner, TThreadStringList& live)
{
    // A second call while the editor is open opens nothing and returns false, the same as Cancel.
    if (SecurityEditForm)
        return false;
    auto* form = new TSecurityEditForm(owner, live, SecurityFilePath());
    if (!form->Loaded()) {
        WriteDebugLog(1, QByteArrayLiteral("File decode failed for \"") + SecurityFileBaseName + '"');
        ShowMessageDialog(owner,
                          QByteArrayLiteral("The security file \"") + SecurityFilePath() +
                              "\" cannot be decoded. It is left unchanged; restore it or delete it to start again.",
                          mtError, mbOK);
        delete form;
        return false;
    }
    // Set only once the file has decoded; the destructor resets it on the delete below.
    SecurityEditForm = form;
    const bool ok = form->ShowModal() == mrOk;
    delete form;
    return ok;
}
