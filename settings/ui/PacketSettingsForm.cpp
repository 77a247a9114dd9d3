/*
 * Edits one packet section of the settings in a modal window. The constructor builds the controls,
 * then LoadFromSettings brings the file into settings_ and from there into the controls; OK runs
 * SaveToSettings, which goes the same way back. DecoderBoxChange keeps the port pages in step with
 * the TNC type, both while loading and when the user picks another. Field texts are passed on as
 * typed, without a check here.
 */
#include "PacketSettingsForm.h"

#include "HintSwitch.h"
#include "BvDialogs.h"
#include "Codepage.h"
#include "ComPorts.h"
#include "IniFile2.h"
#include "SettingsStores.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

TPacketPropForm* PacketPropForm = nullptr;

namespace {

QString Text(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

QByteArray Bytes(const QString& text)
{
    return UnicodeToAnsi(text);
}

// Refills a box and selects the current value, ignoring case. A value not in the list goes into
// the edit field, which exists only in an editable box; DecoderBox is not editable, so
// LoadFromSettings adds a missing type itself.
void SetItems(QComboBox* box, const QByteArrayList& items, const QByteArray& current)
{
    box->clear();
    for (const QByteArray& item : items)
        box->addItem(Text(item));
    const int index = box->findText(Text(current), Qt::MatchFixedString);
    if (index >= 0)
        box->setCurrentIndex(index);
    else
        box->setEditText(Text(current));
}

}  // namespace

// CommonIni may be null as well: the form then shows what settings_ starts with, and OK closes
// without writing.
TPacketPropForm::TPacketPropForm(QWidget* owner, const QByteArray& section, TIniFile2* ini,
                                 const QByteArrayList& comPorts)
    : TForm2(owner), settings_(section), ini_(ini ? ini : CommonIni)
{
    setWindowTitle(QStringLiteral("Packet Settings"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* connection = new QGroupBox(QStringLiteral("Connection"), central);
    auto* form = new QFormLayout(connection);
    DecoderBox = new QComboBox(connection);
    ComPortBox = new QComboBox(connection);
    ComPortBox->setEditable(true);
    BaudRateBox = new QComboBox(connection);
    BaudRateBox->setEditable(true);
    ShowLinkCheck = new QCheckBox(QStringLiteral("Show link messages"), connection);
    form->addRow(QStringLiteral("TNC type:"), DecoderBox);
    form->addRow(QStringLiteral("Comm Port:"), ComPortBox);
    form->addRow(QStringLiteral("Baud Rate:"), BaudRateBox);
    form->addRow(ShowLinkCheck);
    layout->addWidget(connection);

    auto* portGroup = new QGroupBox(QStringLiteral("Port Settings"), central);
    auto* portLayout = new QVBoxLayout(portGroup);
    PortPages = new QTabWidget(portGroup);
    Pages[0] = BuildPage(0);
    Pages[1] = BuildPage(1);
    PortPages->addTab(Pages[0].Page, QStringLiteral("Port 1"));
    PortPages->addTab(Pages[1].Page, QStringLiteral("Port 2"));
    portLayout->addWidget(PortPages);
    layout->addWidget(portGroup);

    auto* buttons = new QHBoxLayout;
    ShowHintBox = new QCheckBox(QStringLiteral("Show Hints"), central);
    OKButton = new QPushButton(QStringLiteral("&OK"), central);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), central);
    buttons->addWidget(ShowHintBox);
    new THintSwitch(this, ShowHintBox);
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    setCentralWidget(central);

    SetDefaultButton(OKButton);
    SetCancelButton(cancel);
    // Only Cancel closes through its button result. OK sets its result in its own handler, after
    // the save has succeeded.
    SetButtonModalResult(cancel, mrCancel);
    ShowError = [this](const QByteArray& text) { ShowMessageDialog(this, text, mtError, mbOK); };
    connect(OKButton, &QPushButton::clicked, this, [this] {
        if (!SaveToSettings()) {
            ShowError(QByteArrayLiteral("The settings could not be written.\r\nCheck that the settings file can be written."));
            return;
        }
        SetModalResult(mrOk);
    });
    // Connected after both pages are built, because filling DecoderBox during the load already
    // triggers DecoderBoxChange, which uses them.
    connect(DecoderBox, &QComboBox::currentTextChanged, this, [this] { DecoderBoxChange(); });
    ShowHintBox->setChecked(UserIni ? UserIni->ReadBool("Settings", "Show Option Hints", true) : true);

    QByteArrayList ports = comPorts;
    if (ports.isEmpty())
        GetComPortLists(&ports, nullptr);
    for (const QByteArray& port : ports)
        ComPortBox->addItem(Text(port));
    for (const QByteArray& baud : TPacketSettings::BaudRates())
        BaudRateBox->addItem(Text(baud));
    LoadFromSettings();
}

TPacketPropForm::~TPacketPropForm()
{
    // A form made directly, not through ShowPacketSettings, must not clear the pointer to another
    // one.
    if (PacketPropForm == this)
        PacketPropForm = nullptr;
}

TPacketPropForm::TPortPage TPacketPropForm::BuildPage(int index)
{
    // The braces set the pointers that have no initialiser of their own to null.
    TPortPage page{};
    page.Page = new QWidget(this);
    auto* form = new QFormLayout(page.Page);
    // Adds one labelled row, so the order of the calls below is the order on the page.
    auto edit = [&](const char* label) {
        auto* box = new QLineEdit(page.Page);
        form->addRow(QLatin1StringView(label), box);
        return box;
    };
    page.TxDelayEdit = edit("Tx Delay:");
    page.PersistEdit = edit("Persistance:");
    page.SlotTimeEdit = edit("Slot Time:");
    page.MaxFramesEdit = edit("Max Frames:");
    page.FRackEdit = edit("Frack (frame ack):");
    page.MaxTriesEdit = edit("Max Retries");
    page.RespDelayEdit = edit("Response delay:");
    page.CheckTimeEdit = edit("Check time:");
    page.RadioBaudBox = new QComboBox(page.Page);
    page.RadioBaudBox->setEditable(true);
    form->addRow(QStringLiteral("Radio Baud rate:"), page.RadioBaudBox);
    page.TxLevelEdit = edit("Tx Audio Level:");
    page.PacketLenEdit = edit("Packet Length:");
    // Disabling only stops typing. LoadFromSettings still fills these fields and PageFields still
    // reads them, so the values loaded for port 2 are written back with it.
    if (index == 1) {
        // Shared with port 1.
        for (QLineEdit* shared : {page.MaxFramesEdit, page.FRackEdit, page.MaxTriesEdit, page.RespDelayEdit,
                                  page.CheckTimeEdit})
            shared->setEnabled(false);
    }
    return page;
}

void TPacketPropForm::LoadFromSettings()
{
    if (ini_)
        settings_.Load(*ini_);
    SetItems(DecoderBox, TPacketSettings::DecoderTypes(settings_.Section), settings_.DecoderType);
    if (DecoderBox->findText(Text(settings_.DecoderType), Qt::MatchFixedString) < 0 && !settings_.DecoderType.isEmpty()) {
        // A type the list does not offer (an older name, the station's HF modem) is kept as it is:
        // OK must not put another modem on the port.
        DecoderBox->addItem(Text(settings_.DecoderType));
        DecoderBox->setCurrentIndex(DecoderBox->count() - 1);
    }
    // The port list is filled once, by the constructor, so this only selects in it. A stored port
    // that is not in the list stays as edit text and survives OK.
    const int port = ComPortBox->findText(Text(settings_.ComPort), Qt::MatchFixedString);
    if (port >= 0)
        ComPortBox->setCurrentIndex(port);
    else
        ComPortBox->setEditText(Text(settings_.ComPort));
    SetItems(BaudRateBox, TPacketSettings::BaudRates(), settings_.BaudRate);
    ShowLinkCheck->setChecked(settings_.ShowLinkMessages);
    for (int i = 0; i < 2; ++i) {
        const TPacketPortFields& f = settings_.Port[i];
        TPortPage& p = Pages[i];
        p.TxDelayEdit->setText(Text(f.TxDelay));
        p.PersistEdit->setText(Text(f.Persistence));
        p.SlotTimeEdit->setText(Text(f.SlotTime));
        p.MaxFramesEdit->setText(Text(f.MaxFrames));
        p.FRackEdit->setText(Text(f.FrackTime));
        p.MaxTriesEdit->setText(Text(f.MaxTries));
        p.RespDelayEdit->setText(Text(f.ResponseDelay));
        p.CheckTimeEdit->setText(Text(f.CheckTime));
        // Set before the DecoderBoxChange call below, which replaces the items of this box but
        // keeps its text.
        p.RadioBaudBox->setEditText(Text(f.RadioBaud));
        p.TxLevelEdit->setText(Text(f.TxLevel));
        p.PacketLenEdit->setText(Text(f.PacketLength));
    }
    DecoderBoxChange();
    PortPages->setCurrentIndex(0);
}

// Offers the radio speeds that fit the type and shows or hides port 2. The items of a hidden port
// 2 are left alone, yet its texts are still saved.
void TPacketPropForm::DecoderBoxChange()
{
    const QByteArray type = Bytes(DecoderBox->currentText());
    const bool port2 = TPacketSettings::ShowsPort2(type);
    PortPages->setTabVisible(1, port2);
    Pages[0].TxLevelEdit->setEnabled(TPacketSettings::TxLevelEnabled(type));
    for (int i = 0; i < (port2 ? 2 : 1); ++i) {
        // Clearing the box empties its edit field and adding items puts the first one there, so
        // the text is kept here and put back last, even when the new list lacks it.
        const QString current = Pages[i].RadioBaudBox->currentText();
        Pages[i].RadioBaudBox->clear();
        for (const QByteArray& item : TPacketSettings::RadioBaudItems(type))
            Pages[i].RadioBaudBox->addItem(Text(item));
        Pages[i].RadioBaudBox->setEditText(current);
    }
}

TPacketPortFields TPacketPropForm::PageFields(int index) const
{
    const TPortPage& p = Pages[index];
    // Starts from a new record, so a field that LoadFromSettings shows but this method does not
    // copy would lose its value on save.
    TPacketPortFields f;
    f.TxDelay = Bytes(p.TxDelayEdit->text());
    f.Persistence = Bytes(p.PersistEdit->text());
    f.SlotTime = Bytes(p.SlotTimeEdit->text());
    f.MaxFrames = Bytes(p.MaxFramesEdit->text());
    f.FrackTime = Bytes(p.FRackEdit->text());
    f.MaxTries = Bytes(p.MaxTriesEdit->text());
    f.ResponseDelay = Bytes(p.RespDelayEdit->text());
    f.CheckTime = Bytes(p.CheckTimeEdit->text());
    f.RadioBaud = Bytes(p.RadioBaudBox->currentText());
    f.TxLevel = Bytes(p.TxLevelEdit->text());
    f.PacketLength = Bytes(p.PacketLenEdit->text());
    return f;
}

// settings_ takes over the controls before the write and keeps their values when it fails. Without
// a settings file nothing is written and the result is true.
bool TPacketPropForm::SaveToSettings()
{
    settings_.DecoderType = Bytes(DecoderBox->currentText());
    settings_.ComPort = Bytes(ComPortBox->currentText());
    settings_.BaudRate = Bytes(BaudRateBox->currentText());
    settings_.ShowLinkMessages = ShowLinkCheck->isChecked();
    settings_.Port[0] = PageFields(0);
    settings_.Port[1] = PageFields(1);
    return !ini_ || settings_.Save(*ini_);
}

bool ShowPacketSettings(QWidget* owner, const QByteArray& section)
{
    // The constructor does not set the pointer, so it is set here. The section counts only when a
    // dialog is made.
    if (!PacketPropForm)
        PacketPropForm = new TPacketPropForm(owner, section);
    TPacketPropForm* form = PacketPropForm;
    const bool ok = form->ShowModal() == mrOk;
    // The destructor resets PacketPropForm, so the next call builds a new dialog for its own
    // section.
    delete form;
    return ok;
}
