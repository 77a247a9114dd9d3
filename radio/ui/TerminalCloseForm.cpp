/*
 * Runs the countdown dialog: showing it starts the countdown, and a single-shot timer armed again
 * by each tick refreshes the label until the countdown is due, when the dialog closes itself and
 * then the terminal, unless Cancel has stopped the timer first.
 */
#include "TerminalCloseForm.h"

#include "Codepage.h"
#include "ProgramClock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TTerminalCloseForm* TerminalCloseForm = nullptr;

TTerminalCloseForm::TTerminalCloseForm(QWidget* terminal)
    : QDialog(terminal), terminal_(terminal), timer_(new QTimer(this))
{
    TerminalCloseForm = this;
    setObjectName(QStringLiteral("TerminalCloseForm"));
    setWindowTitle(QStringLiteral("Brevant Terminal"));
    setAttribute(Qt::WA_DeleteOnClose);
    Label1 = new QLabel(this);
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { CountdownTick(); });
}

TTerminalCloseForm::~TTerminalCloseForm()
{
    // Only the registered dialog clears the pointer, so one registered later would stay
    // registered.
    if (TerminalCloseForm == this)
        TerminalCloseForm = nullptr;
}

void TTerminalCloseForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (terminal_)
        move(terminal_->geometry().center() - rect().center());
    Countdown.Start(ProgramNow());
    CountdownTick();
}

void TTerminalCloseForm::CountdownTick()
{
    const TDateTime now = ProgramNow();
    Countdown.Follow(now);
    Label1->setText(AnsiToUnicode(Countdown.LabelText(now)));
    if (Countdown.Due(now)) {
        // Countdown can still be read after close(), because WA_DeleteOnClose deletes through the
        // event loop; the QPointer turns null if the terminal is destroyed meanwhile.
        QPointer<QWidget> terminal(terminal_);
        close();
        if (!Countdown.Cancelled && terminal)
            terminal->close();
        return;
    }
    timer_->start(1000);
}

void TTerminalCloseForm::CancelButtonClick()
{
    // The flag is set and the timer stopped before close(), so no later tick reaches the terminal.
    Countdown.Cancelled = true;
    timer_->stop();
    close();
}
