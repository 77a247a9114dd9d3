/*
 * Identifies a modem on a chosen port, judges a firmware file against it and sends that file.
 * ComPortBoxChange, or a new baud rate, opens the port and starts a check through Run; the timer
 * then drives Tick, which carries bytes between port_ and session_ until the phase leaves Checking
 * and Updating. Finished then sets buttons and file texts from what the session learned.
 * StartButtonClick puts its questions first and takes the same path with Run(true). busy_ is the
 * shared guard: Run sets it, Finished clears it.
 */
#include "UpdateForm.h"

#include "BrevPorts.h"
#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DecoderList.h"
#include "DumbTerminal.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "PortDescription.h"
#include "RunState.h"
#include "SettingsStores.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TUpdateForm* UpdateForm = nullptr;

namespace {

QString UpdateFormText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

constexpr char kUpdateNoFile[] = "No file selected, click \"Browse\" to select a file.";

}  // namespace

TUpdateForm::TUpdateForm(QWidget* owner) : TForm2(owner), port_(std::make_unique<TBrevPorts>(4096, 4096))
{
    UpdateForm = this;
    setObjectName(QStringLiteral("UpdateForm"));
    setWindowTitle(QStringLiteral("PTC-II Firmware Update"));
    // An accepted close also deletes the form, so no pointer to it may be kept past close(); the
    // destructor resets UpdateForm.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* portGroup = new QGroupBox(QStringLiteral("PTC-II Port"), central);
    auto* portGrid = new QGridLayout(portGroup);
    ComPortBox = new QComboBox(portGroup);
    ComPortBox->setEditable(true);
    BaudBox = new QComboBox(portGroup);
    for (const char* baud : {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"})
        BaudBox->addItem(QString::fromLatin1(baud));
    BaudBox->setCurrentText(QStringLiteral("57600"));
    PortDescriptionLabel = new QLabel(portGroup);
    portGrid->addWidget(new QLabel(QStringLiteral("Comm Port:"), portGroup), 0, 0);
    portGrid->addWidget(ComPortBox, 0, 1);
    portGrid->addWidget(new QLabel(QStringLiteral("Baud Rate:"), portGroup), 0, 2);
    portGrid->addWidget(BaudBox, 0, 3);
    portGrid->addWidget(PortDescriptionLabel, 1, 0, 1, 4);
    layout->addWidget(portGroup);

    auto* firmwareGroup = new QGroupBox(QStringLiteral("Current Firmware "), central);
    auto* firmwareLayout = new QVBoxLayout(firmwareGroup);
    ParametersLabel = new QLabel(firmwareGroup);
    ProgressLabel = new QLabel(firmwareGroup);
    ProgressBar = new QProgressBar(firmwareGroup);
    firmwareLayout->addWidget(ParametersLabel);
    firmwareLayout->addWidget(ProgressLabel);
    firmwareLayout->addWidget(ProgressBar);
    layout->addWidget(firmwareGroup);

    auto* fileGroup = new QGroupBox(QStringLiteral("Update File"), central);
    auto* fileLayout = new QVBoxLayout(fileGroup);
    FileSizeLabel = new QLabel(QString::fromLatin1(kUpdateNoFile), fileGroup);
    FileWarningLabel = new QLabel(fileGroup);
    FileWarningLabel->setStyleSheet(QStringLiteral("color: red"));
    auto* fileRow = new QHBoxLayout;
    FileBox = new QLineEdit(fileGroup);
    BrowseButton = new QPushButton(QStringLiteral("Browse"), fileGroup);
    fileRow->addWidget(FileBox, 1);
    fileRow->addWidget(BrowseButton);
    fileLayout->addWidget(FileSizeLabel);
    fileLayout->addWidget(FileWarningLabel);
    fileLayout->addLayout(fileRow);
    layout->addWidget(fileGroup);

    auto* buttons = new QHBoxLayout;
    StartButton = new QPushButton(QStringLiteral("&Start Update"), central);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    buttons->addStretch();
    buttons->addWidget(StartButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    // Both depend on a finished check: Browse needs the model's extension for its filter, Start
    // needs a file that was not refused. Finished switches them on.
    StartButton->setEnabled(false);
    BrowseButton->setEnabled(false);

    // The modem ports of the settings first (with their baud rates), then the scanned ones.
    modemPorts_ = ListModemPorts(true);
    portDescriptions_ = ScannedPortDescriptions();
    for (const QByteArray& name : ModemPortBoxNames(modemPorts_))
        ComPortBox->addItem(UpdateFormText(name));
    // The stored name is the file of the last completed update, since Finished writes it for phase
    // Done alone.
    if (CommonIni)
        FileBox->setText(UpdateFormText(CommonIni->ReadString(QByteArray(FirmwareUpdateSection), QByteArrayLiteral("Update File"), {})));

    timer_ = new QTimer(this);
    timer_->setInterval(10);
    connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
    // textActivated comes from the user's choice and not from setCurrentText, so ComPortBoxChange
    // can set the baud box without setting off a second open and check.
    connect(ComPortBox, &QComboBox::textActivated, this, [this] { ComPortBoxChange(); });
    // The rate is part of the port settings, so the port is opened anew before the modem is asked
    // again.
    connect(BaudBox, &QComboBox::textActivated, this, [this] {
        if (!busy_ && OpenPort())
            Run(false);
    });
    // Finished judges the file against the modem's data, so a changed name runs a new check to get
    // there. Without a known model there is nothing to judge it against.
    connect(FileBox, &QLineEdit::editingFinished, this, [this] {
        if (!busy_ && !session_.Model.Name.isEmpty())
            Run(false);
    });
    connect(BrowseButton, &QPushButton::clicked, this, [this] {
        if (busy_)
            return;
        const QString extension = UpdateFormText(session_.Model.Extension);
        const QString filter = UpdateFormText(session_.Model.Name) + QStringLiteral(" firmware files (*") + extension + QLatin1Char(')');
        const QString chosen = QFileDialog::getOpenFileName(this, windowTitle(), UpdateFormText(CommonRootPath), filter);
        if (!chosen.isEmpty()) {
            FileBox->setText(chosen);
            Run(false);
        }
    });
    connect(StartButton, &QPushButton::clicked, this, [this] { StartButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { close(); });
    ParametersLabel->setText(QStringLiteral("Retrieving modem information..."));
    // Queued, so the first check starts once control is back in the event loop; whoever creates
    // the form can set AskYesNo and ShowMessage before that.
    QMetaObject::invokeMethod(this, [this] { ComPortBoxChange(); }, Qt::QueuedConnection);
}

TUpdateForm::~TUpdateForm()
{
    port_->SetActive(false);
    if (UpdateForm == this)
        UpdateForm = nullptr;
}

void TUpdateForm::Tell(const QByteArray& text)
{
    if (ShowMessage)
        ShowMessage(text);
    else
        QMessageBox::information(this, windowTitle(), UpdateFormText(text));
}

// Returns false in two ways: an empty name, or a serial port without a rate, is turned down before
// the current port is touched; a failed open leaves its reason in ParametersLabel.
bool TUpdateForm::OpenPort()
{
    const QByteArray name = UnicodeToAnsi(ComPortBox->currentText()).trimmed();
    const QByteArray baud = UnicodeToAnsi(BaudBox->currentText()).trimmed();
    if (name.isEmpty() || (!IsNetworkPortName(name) && baud.isEmpty()))
        return false;
    // A serial port gets the full form: COM3 at 57600 becomes "COM3:57600,N,8,1". A network name
    // goes through as it is, without a rate.
    const QByteArray description = IsNetworkPortName(name) ? name : name + ':' + baud + ",N,8,1";
    port_->SetActive(false);
    port_->SetPortName(PortNameFromSpec(description));
    port_->Settings = PortSettingsFromSpec(description);
    port_->SetActive(true);
    if (!port_->IsOpen()) {
        const int code = port_->LastErrorCode();
        ParametersLabel->setText(UpdateFormText(
            name + (code == 5   ? QByteArrayLiteral(" is already in use")
                    : code == 2 ? QByteArrayLiteral(" does not exist")
                                : " is not available (error code=" + QByteArray::number(code) + ')')));
        return false;
    }
    // The baud box reopens the port without forgetting the modem, so the mode follows the model
    // known so far; Tick sets it again once a check has named the model.
    port_->TelnetMode = session_.Model.Name == "PTC-IInet" || session_.Model.Name == "DR-7800";
    return true;
}

void TUpdateForm::ComPortBoxChange()
{
    if (busy_)
        return;
    // The known modem belongs to the previous port. It is dropped before OpenPort, which reads the
    // model name to choose the telnet mode.
    session_.ForgetModem();
    const QByteArray name = UnicodeToAnsi(ComPortBox->currentText()).trimmed();
    PortDescriptionLabel->setText(UpdateFormText('(' + PortDeviceDescription(portDescriptions_, name) + ')'));
    // A network port has no rate to look up. An empty result leaves the rate the box already
    // shows.
    const QByteArray baud = IsNetworkPortName(name) ? QByteArray() : ModemPortBaud(modemPorts_, name);
    if (!baud.isEmpty())
        BaudBox->setCurrentText(UpdateFormText(baud));
    if (OpenPort())
        Run(false);
}

// Gives empty bytes when the file can't be opened, so callers see the same as for an empty file.
QByteArray TUpdateForm::ReadFile() const
{
    QFile file(FileBox->text());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024 * 1024);  // far above any flash chip
}

// Starts a check (false) or an update (true) and returns at once; the timer carries it on. Does
// nothing while another run is going or the port is closed, and the caller gets no sign of that.
void TUpdateForm::Run(bool update)
{
    if (busy_ || !port_->IsOpen())
        return;
    busy_ = true;
    updating_ = update;
    session_.FileName = UnicodeToAnsi(FileBox->text());
    // File bytes are handed over for an update alone; after a check, Finished reads the file
    // itself.
    session_.File = update ? ReadFile() : QByteArray();
    // Locked until Finished, because a new port, rate or file in mid-run would no longer match
    // what the session is working with.
    for (QWidget* control : std::initializer_list<QWidget*>{ComPortBox, BaudBox, FileBox, BrowseButton, StartButton})
        control->setEnabled(false);
    port_->Write(session_.Start(update, ProgramNow()));
    timer_->start();
}

// One step of the conversation: what was read goes into the session, what it answers goes out,
// then progress and phase are looked at. The phase comes last, so a result of the read or of the
// write is acted on in this same tick.
void TUpdateForm::Tick()
{
    const QByteArray read = port_->IsOpen() ? port_->Read() : QByteArray();
    const QByteArray out = session_.Step(read, ProgramNow());
    // Known from the identification on: a network modem's bytes go both ways telnet-escaped.
    if (!session_.Model.Name.isEmpty())
        port_->TelnetMode = session_.Model.Name == "PTC-IInet" || session_.Model.Name == "DR-7800";
    if (!out.isEmpty()) {
        if (!port_->IsOpen() || !port_->Write(out))
            session_.WriteFailed();
        else
            session_.Written(ProgramNow());
    }
    // Without a transfer the pointer is null, and the bar and its label keep what they show.
    if (TFirmwareTransfer* transfer = session_.Transfer.get()) {
        ProgressBar->setMaximum(transfer->SectorCount());
        ProgressBar->setValue(transfer->SectorsSent());
        ProgressLabel->setText(QStringLiteral("Writing Sector %1 of %2").arg(transfer->SectorsSent()).arg(transfer->SectorCount()));
    }
    if (session_.Phase != TFirmwareSession::TPhase::Checking && session_.Phase != TFirmwareSession::TPhase::Updating)
        Finished();
}

// Ends a check or an update. The timer is stopped and busy_ cleared first, because Tell further
// down can open a message box, whose event loop would otherwise let Tick run again and come back
// here.
void TUpdateForm::Finished()
{
    timer_->stop();
    busy_ = false;
    for (QWidget* control : std::initializer_list<QWidget*>{ComPortBox, BaudBox, FileBox})
        control->setEnabled(true);
    const bool checked = session_.Phase == TFirmwareSession::TPhase::Checked;
    // A failed check shows its message in the label; a failed update leaves the label alone, since
    // Tell reports it below.
    if (checked || session_.Phase == TFirmwareSession::TPhase::Done)
        ParametersLabel->setText(UpdateFormText(session_.ParametersText()));
    else if (!updating_)
        ParametersLabel->setText(UpdateFormText(session_.Message));
    BrowseButton->setEnabled(checked);
    const QByteArray file = UnicodeToAnsi(FileBox->text());
    FileWarningLabel->clear();
    if (checked && !file.isEmpty() && QFileInfo::exists(FileBox->text())) {
        const QByteArray bytes = ReadFile();
        const TFirmwareFileInfo info = session_.IsDrModel() ? ParseDrFirmware(bytes) : ParsePtcFirmware(bytes);
        FileSizeLabel->setText(UpdateFormText("File size: " + QByteArray::number(bytes.size()) +
                                              ",  Firmware Size: " + QByteArray::number(info.FirmwareSize)));
        // A refusal takes the warning line and keeps Start off. Without one, FirmwareFileWarning
        // may still put a text there, but Start is enabled: a warning informs, a refusal blocks.
        const QByteArray refusal = CheckFirmwareForUpdate(file, bytes, session_.Model, &session_.Chip, session_.IsDrModel());
        const QByteArray warning =
            refusal.isEmpty() ? FirmwareFileWarning(file, info, session_.IsDrModel(), session_.InstalledVersion,
                                                    session_.InstalledDate, session_.NoMemoryModule)
                              : refusal;
        FileWarningLabel->setText(UpdateFormText(warning));
        StartButton->setEnabled(refusal.isEmpty());
    } else {
        FileSizeLabel->setText(QString::fromLatin1(kUpdateNoFile));
        StartButton->setEnabled(false);
    }
    if (!updating_)
        return;
    Tell(session_.Message);
    if (session_.Phase == TFirmwareSession::TPhase::Done) {
        if (CommonIni) {
            CommonIni->WriteString(QByteArray(FirmwareUpdateSection), QByteArrayLiteral("Update File"), file);
            CommonIni->WriteString(QByteArray(FirmwareUpdateSection), QByteArrayLiteral("Last Update"),
                                   FormatDateTimeFixed(QByteArrayLiteral("yyyy-mm-dd hh:nn:ss"), ProgramNow()));
        }
        // Posted, so that Finished and the Tick that called it return before the close begins.
        // closeEvent lets it through because busy_ is already cleared.
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

// Makes the last checks before an update, in this order: file extension, memory, network link, age
// of the file. A failed check or a No returns with nothing sent.
void TUpdateForm::StartButtonClick()
{
    if (busy_)
        return;
    const QByteArray file = UnicodeToAnsi(FileBox->text());
    const TFirmwareModel& model = session_.Model;
    if (!file.toLower().endsWith(model.Extension.toLower())) {
        Tell("WRONG FILE TYPE!\r\n" + model.Name + " modems MUST be updated with \"" + model.Extension +
             "\" files.\r\nUsing the wrong firmware will result in a non-functional modem. ");
        return;
    }
    const QByteArray version = FirmwareVersionFromFileName(file);
    // A modem without the memory module takes a "tiny" file of whatever version, or another file
    // below 3.6: 3.5 passes, 3.6 is turned down.
    if (session_.NoMemoryModule && !file.toLower().contains("tiny") && VersionTextToNumber(version) >= VersionTextToNumber("3.6")) {
        Tell("Not enough memory for this file! PTC-II modems without memory expansion\r\nMUST be updated with \"tiny\" "
             "firmware or \"profi\" version 3.5 or earlier.\r\nUsing the selected firmware will result in a "
             "non-functional modem.");
        return;
    }
    // Over TCP the PTC-IInet is turned down outright, while other models go on if the user agrees.
    if (port_->IsTcp()) {
        if (model.Name == "PTC-IInet") {
            Tell("Updating via network is NOT supported!\r\nFor the PTC-IInet, the modem's web-page updater must be "
                 "used.\r\nFirmware update will be aborted");
            return;
        }
        const QByteArray question = "Updating via network may not be reliable.\r\nA USB connection should be used if "
                                    "available.\r\nDo you want to continue this update?";
        const bool yes = AskYesNo ? AskYesNo(question)
                                  : QMessageBox::question(this, windowTitle(), UpdateFormText(question)) == QMessageBox::Yes;
        if (!yes)
            return;
    }
    if (!session_.IsDrModel()) {
        const TFirmwareFileInfo info = ParsePtcFirmware(ReadFile());
        if (FirmwareFileIsOlder(info, session_.InstalledDate)) {
            const QByteArray question =
                "The selected file is older than the installed firmware!\r\nDo you want to continue with update?";
            const bool yes = AskYesNo ? AskYesNo(question)
                                      : QMessageBox::question(this, windowTitle(), UpdateFormText(question)) == QMessageBox::Yes;
            if (!yes)
                return;
        }
    }
    Run(true);
}

// A running check or update holds the form open, except while the program itself is closing. In
// that case the run can be cut off midway, so the timer is stopped here and not left to Finished.
void TUpdateForm::closeEvent(QCloseEvent* event)
{
    if (busy_ && !MainClosing.load()) {
        event->ignore();
        return;
    }
    timer_->stop();
    port_->SetActive(false);
    TForm2::closeEvent(event);
}
