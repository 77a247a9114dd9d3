/*
 * Runs a timed conversation with a modem on a port of its own and turns the result into shown text
 * and a saved file. Choosing a port or baud rate opens the port and starts a query; only a
 * successful query enables the buttons for fetching and clearing. Query, fetch and clear share one
 * path: Begin() sends the first bytes and starts the timer, Tick() carries bytes between port and
 * session, and Finished() stops the timer and acts on the outcome. The fetching_ flag tells the
 * last two whether log text is to be shown and saved.
 */
#include "GetLogForm.h"

#include "BrevPorts.h"
#include "Codepage.h"
#include "DecoderList.h"
#include "DumbTerminal.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "PortDescription.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "TextUtils.h"

#include <QCloseEvent>

#include <cerrno>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TGetLogForm* GetLogForm = nullptr;

namespace {

QString GetLogText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

}  // namespace

TGetLogForm::TGetLogForm(QWidget* owner) : TForm2(owner), port_(std::make_unique<TBrevPorts>(32768, 32768))
{
    GetLogForm = this;
    setObjectName(QStringLiteral("GetLogForm"));
    setWindowTitle(QStringLiteral("Get Modem Log"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* portGroup = new QGroupBox(QStringLiteral("Modem Port"), central);
    auto* grid = new QGridLayout(portGroup);
    ComPortBox = new QComboBox(portGroup);
    ComPortBox->setEditable(true);
    ComPortBox->setToolTip(QStringLiteral("Select the approriate comm port for the controller (TNC). "));
    BaudBox = new QComboBox(portGroup);
    BaudBox->setEditable(true);
    for (const char* baud : {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"})
        BaudBox->addItem(QString::fromLatin1(baud));
    PortDescriptionLabel = new QLabel(portGroup);
    grid->addWidget(new QLabel(QStringLiteral("Comm Port:"), portGroup), 0, 0);
    grid->addWidget(ComPortBox, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Baud Rate:"), portGroup), 0, 2);
    grid->addWidget(BaudBox, 0, 3);
    grid->addWidget(PortDescriptionLabel, 1, 0, 1, 4);
    layout->addWidget(portGroup);
    auto* fileGroup = new QGroupBox(QStringLiteral("Save to Log File"), central);
    auto* fileRow = new QHBoxLayout(fileGroup);
    FileBox = new QLineEdit(fileGroup);
    BrowseButton = new QPushButton(QStringLiteral("Browse"), fileGroup);
    fileRow->addWidget(FileBox, 1);
    fileRow->addWidget(BrowseButton);
    layout->addWidget(fileGroup);
    auto* statusGroup = new QGroupBox(QStringLiteral("Status"), central);
    auto* statusLayout = new QVBoxLayout(statusGroup);
    ProgressLabel = new QLabel(statusGroup);
    ProgressBar = new QProgressBar(statusGroup);
    statusLayout->addWidget(ProgressLabel);
    statusLayout->addWidget(ProgressBar);
    layout->addWidget(statusGroup);
    LogMemo = new QPlainTextEdit(central);
    LogMemo->setReadOnly(true);
    layout->addWidget(LogMemo, 1);
    auto* buttons = new QHBoxLayout;
    ClearButton = new QPushButton(QStringLiteral("Clear Log"), central);
    CancelButton = new QPushButton(QStringLiteral("Close"), central);
    StartButton = new QPushButton(QStringLiteral("Get Log"), central);
    buttons->addWidget(ClearButton);
    buttons->addStretch();
    buttons->addWidget(CancelButton);
    buttons->addWidget(StartButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    // Off until a query has succeeded: Finished() sets them from lastQueryOk_.
    EnableButtons(false);

    // The modem ports of the settings first (with their baud rates), then the scanned ones.
    modemPorts_ = ListModemPorts(true);
    portDescriptions_ = ScannedPortDescriptions();
    for (const QByteArray& name : ModemPortBoxNames(modemPorts_))
        ComPortBox->addItem(GetLogText(name));

    timer_ = new QTimer(this);
    timer_->setInterval(10);
    connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
    connect(ComPortBox, &QComboBox::textActivated, this, [this] { ComPortBoxChange(); });
    // textActivated reports the user's choices only, so the rate filled in by ComPortBoxChange()
    // does not start a second query from here. The port is closed first because a new rate takes
    // effect when it is opened again.
    connect(BaudBox, &QComboBox::textActivated, this, [this] {
        if (session_.Running())
            return;
        port_->SetActive(false);
        if (OpenModemPort())
            Begin(session_.Start(false, ProgramNow()));
    });
    connect(BrowseButton, &QPushButton::clicked, this, [this] {
        const QByteArray folder = CommonIni ? CommonIni->ReadString(QByteArrayLiteral("Folders"), QByteArrayLiteral("Modem Log Folder"),
                                                                    CaptureFolder)
                                            : CaptureFolder;
        // Folder and file name are joined with nothing between them, so the folder text has to end
        // with a separator.
        const QString start = GetLogText(folder) + QFileInfo(FileBox->text()).fileName();
        const QString chosen = QFileDialog::getSaveFileName(this, windowTitle(), start, QStringLiteral("Text files (*.txt)"));
        if (!chosen.isEmpty())
            FileBox->setText(chosen);
    });
    connect(StartButton, &QPushButton::clicked, this, [this] { StartButtonClick(); });
    connect(ClearButton, &QPushButton::clicked, this, [this] { ClearButtonClick(); });
    // One button has two roles, and its caption is the state that decides. During a fetch it only
    // aborts the session; the timer runs on, and the tick that finds the session stopped calls
    // Finished(), which restores the caption.
    connect(CancelButton, &QPushButton::clicked, this, [this] {
        if (CancelButton->text().compare(QStringLiteral("Cancel"), Qt::CaseInsensitive) == 0)
            session_.Abort();
        else
            close();
    });
    ProgressLabel->setText(QStringLiteral("Retrieving log info..."));
    // Queued, so the first query starts from the event loop, after the constructor has returned
    // and the owner has had time to set AskYesNo. Qt drops the call if the window is gone by then.
    QMetaObject::invokeMethod(this, [this] { ComPortBoxChange(); }, Qt::QueuedConnection);
}

TGetLogForm::~TGetLogForm()
{
    timer_->stop();
    port_->SetActive(false);
    if (GetLogForm == this)
        GetLogForm = nullptr;
}

void TGetLogForm::EnableButtons(bool on)
{
    StartButton->setEnabled(on);
    BrowseButton->setEnabled(on);
    ClearButton->setEnabled(on);
}

// Builds a port description from the two boxes and opens the port with it: "COM3" and "9600" give
// "COM3:9600,N,8,1", while a network name is used as it is. False when the input is incomplete,
// without a message, or when opening failed, with the reason in the label.
bool TGetLogForm::OpenModemPort()
{
    const QByteArray name = UnicodeToAnsi(ComPortBox->currentText()).trimmed();
    const QByteArray baud = UnicodeToAnsi(BaudBox->currentText()).trimmed();
    if (name.isEmpty() || (name.toUpper().contains("COM") && baud.isEmpty()))
        return false;
    const QByteArray description = IsNetworkPortName(name) ? name : name + ':' + baud + ",N,8,1";
    port_->SetActive(false);
    port_->SetPortName(PortNameFromSpec(description));
    port_->Settings = PortSettingsFromSpec(description);
    port_->SetActive(true);
    if (!port_->IsOpen()) {
        const int code = port_->LastErrorCode();
        const QByteArray portName = PortNameFromSpec(description);
        ProgressLabel->setText(GetLogText(code == 5   ? portName + " is already in use"
                                          : code == 2 ? portName + " does not exist"
                                                      : portName + " is not available (error code=" +
                                                            QByteArray::number(code) + ')'));
        return false;
    }
    // On a reopening the model from the earlier query is still known and applies at once;
    // otherwise Tick() sets the mode after identification.
    port_->TelnetMode = ModemLogTelnetModel(session_.Model);
    return true;
}

// Starts over with another modem. The baud rate must be filled in before OpenModemPort() reads it,
// and the old modem forgotten before that call, which derives the telnet mode from the session's
// model.
void TGetLogForm::ComPortBoxChange()
{
    if (session_.Running() || ComPortBox->currentText().isEmpty())
        return;
    const QByteArray name = UnicodeToAnsi(ComPortBox->currentText()).trimmed();
    PortDescriptionLabel->setText(GetLogText('(' + PortDeviceDescription(portDescriptions_, name) + ')'));
    // An empty result, as for a network port, leaves the rate shown as it was.
    const QByteArray baud = IsNetworkPortName(name) ? QByteArray() : ModemPortBaud(modemPorts_, name);
    if (!baud.isEmpty())
        BaudBox->setCurrentText(GetLogText(baud));
    session_.ForgetModem();
    port_->SetActive(false);
    // False asks for a query only; StartButtonClick() passes true to fetch the log as well.
    if (OpenModemPort())
        Begin(session_.Start(false, ProgramNow()));
}

void TGetLogForm::Begin(const QByteArray& firstBytes)
{
    EnableButtons(false);
    // The port stays as it is while the modem is talked to: a choice now would not be used.
    ComPortBox->setEnabled(false);
    BaudBox->setEnabled(false);
    port_->Write(firstBytes);
    timer_->start();
}

// One round of the conversation: received bytes go into the session, its answer goes out. With the
// port closed the session is still stepped, with no bytes but with the current time.
void TGetLogForm::Tick()
{
    const QByteArray out = session_.Step(port_->IsOpen() ? port_->Read() : QByteArray(), ProgramNow());
    // Known from the identification on: what follows comes escaped from a network modem.
    if (session_.Identified())
        port_->TelnetMode = ModemLogTelnetModel(session_.Model);
    if (!out.isEmpty() && port_->IsOpen())
        port_->Write(out);
    ProgressLabel->setText(GetLogText(session_.Status));
    // At least 1, because a QProgressBar with minimum and maximum both 0 shows a busy animation
    // instead of a value.
    ProgressBar->setMaximum(std::max(1, session_.SectorCount));
    ProgressBar->setValue(session_.SectorsRead);
    if (fetching_ && session_.LogText.size() > memoShown_) {
        // Only the new sectors go in: the text shown stays as it is.
        QByteArray piece = session_.LogText.mid(memoShown_);
        // A CR LF pair can be split between two pieces. After "abc\r" the piece "\ndef" is shown
        // as "def", or a blank line would appear. memoShown_ still counts the dropped LF and
        // becomes 8, since it is a position in LogText.
        if (memoShown_ > 0 && session_.LogText.at(memoShown_ - 1) == '\r' && piece.startsWith('\n'))
            piece.remove(0, 1);  // the CR before it ended the line
        memoShown_ = session_.LogText.size();
        LogMemo->moveCursor(QTextCursor::End);
        LogMemo->insertPlainText(GetLogText(piece));
        LogMemo->moveCursor(QTextCursor::End);
    }
    // Last, so that the final piece is in the memo before Finished() clears fetching_.
    if (!session_.Running())
        Finished();
}

void TGetLogForm::Finished()
{
    // Stopped before anything else: the message box below runs its own event loop, in which
    // further ticks would call this method again.
    timer_->stop();
    ComPortBox->setEnabled(true);
    BaudBox->setEnabled(true);
    CancelButton->setText(QStringLiteral("Close"));
    const bool fetched = session_.Phase == TModemLogSession::TPhase::Fetched;
    if (!fetching_) {
        lastQueryOk_ = session_.Phase == TModemLogSession::TPhase::Queried;
        // A name already in the box, typed or chosen, is kept.
        if (lastQueryOk_ && FileBox->text().isEmpty())
            FileBox->setText(GetLogText(DefaultModemLogFileName(CaptureFolder, UnicodeToAnsi(ComPortBox->currentText()),
                                                                ProgramNow())));
    }
    // After a failed fetch this is still the result of the last query, so the user can try again
    // without choosing the port anew.
    EnableButtons(lastQueryOk_);
    if (!fetching_)
        return;
    // Cleared before the question, since a yes starts another conversation, whose end must not
    // save the file again.
    fetching_ = false;
    if (!fetched)
        return;
    const QByteArray file = UnicodeToAnsi(FileBox->text());
    if (!WriteStringToFile(file, session_.LogText, false)) {
        ProgressLabel->setText(GetLogText("Log file could not be saved, error " + QByteArray::number(errno)));
        return;
    }
    // For example, 1536 bytes are shown as "1.5 KB".
    ProgressLabel->setText(GetLogText("Log file saved, " + QByteArray::number(session_.LogText.size() / 1024.0, 'f', 1) + " KB"));
    const QByteArray question = "Log file successfully retrevied and saved.\r\nDo you want to clear the modem's log buffer?";
    const bool yes = AskYesNo ? AskYesNo(question)
                              : QMessageBox::question(this, windowTitle(), GetLogText(question), QMessageBox::Yes | QMessageBox::No,
                                                      QMessageBox::No) == QMessageBox::Yes;
    if (yes)
        ClearButtonClick();
}

void TGetLogForm::StartButtonClick()
{
    // A port lost since the query is opened again; when that fails the label says why.
    if (session_.Running() || (!port_->IsOpen() && !OpenModemPort()))
        return;
    fetching_ = true;
    LogMemo->clear();
    memoShown_ = 0;
    CancelButton->setText(QStringLiteral("Cancel"));
    Begin(session_.Start(true, ProgramNow()));
}

// fetching_ stays false here, so Tick() adds no text and Finished() writes no file.
void TGetLogForm::ClearButtonClick()
{
    if (session_.Running() || (!port_->IsOpen() && !OpenModemPort()))
        return;
    LogMemo->clear();
    ProgressBar->setValue(0);
    Begin(session_.StartClear(ProgramNow()));
}

void TGetLogForm::closeEvent(QCloseEvent* event)
{
    // A fetch in progress ends with the window: the timer stops, so no step runs after it.
    session_.Abort();
    timer_->stop();
    port_->SetActive(false);
    TForm2::closeEvent(event);
}
