/*
 * Shows log lines in a read-only memo, which ShowPendingLines fills from the queue.
 */
#include "LogForm.h"

#include "Codepage.h"

#include <QPlainTextEdit>

TLogForm* LogForm = nullptr;

TLogForm::TLogForm(QWidget* owner) : TForm2(owner)
{
    LogForm = this;
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("LogForm"));
    setWindowTitle(QStringLiteral("Recent Log Entries"));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    setCentralWidget(Memo1);
}

TLogForm::~TLogForm()
{
    // Clears the pointer only if it still names this window, so destroying an older window leaves
    // a newer one registered.
    if (LogForm == this)
        LogForm = nullptr;
}

void TLogForm::ShowPendingLines()
{
    QByteArrayList lines;
    if (!Queue.TakeAll(&lines))
        return;
    for (const QByteArray& line : lines)
        Memo1->appendPlainText(AnsiToUnicode(line));
}
