/*
 * Shows the progress of a loop that the caller runs, and passes the operator's wish to stop back
 * to it through an atomic flag. The caller uses SetFileCount first, then FileChecked per file, and
 * polls Cancelled between files; no thread or timer is started here.
 */
#include "ClearROStatusForm.h"

#include "Codepage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

TClearROStatusForm* ClearROStatusForm = nullptr;

TClearROStatusForm::TClearROStatusForm(QWidget* owner) : TForm2(owner)
{
    ClearROStatusForm = this;
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("ClearROStatusForm"));
    setWindowTitle(QStringLiteral("Clear Read-Only"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(new QLabel(QStringLiteral("Please wait while Read-only file attributes are cleared."), central));
    layout->addWidget(
        new QLabel(QStringLiteral("Click \"Cancel\" to stop the process, application will be terminated."), central));
    ProgressLabel = new QLabel(QStringLiteral("Progress:"), central);
    ProgressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    layout->addWidget(ProgressLabel);
    ProgressBar = new QProgressBar(central);
    // An equal minimum and maximum makes Qt draw a busy bar until the count is known.
    ProgressBar->setRange(0, 0);
    layout->addWidget(ProgressBar);
    auto* buttons = new QHBoxLayout;
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    buttons->addStretch(1);
    buttons->addWidget(CancelButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetCancelButton(CancelButton);
    connect(CancelButton, &QPushButton::clicked, this, &TClearROStatusForm::CancelButtonClick);
}

TClearROStatusForm::~TClearROStatusForm()
{
    if (ClearROStatusForm == this)
        ClearROStatusForm = nullptr;
}

void TClearROStatusForm::SetFileCount(int count)
{
    // A negative count is taken as 0, which brings the busy bar back.
    ProgressBar->setRange(0, std::max(0, count));
    ProgressBar->setValue(0);
}

void TClearROStatusForm::FileChecked(int number, int count, int fixed)
{
    // The bar counts calls and ignores number, which goes into the text alone. It stops at the
    // maximum: with a count of 3, a fourth call leaves it at 3.
    ProgressBar->setValue(std::min(ProgressBar->value() + 1, ProgressBar->maximum()));
    ProgressLabel->setText(AnsiToUnicode("Progress: " + QByteArray::number(number) + "/" + QByteArray::number(count) +
                                         " files checked, " + QByteArray::number(fixed) + " fixed"));
}

void TClearROStatusForm::CancelButtonClick()
{
    // Just raises the flag; the window stays open and ending the work is left to the caller.
    Cancelled.store(true);
}
