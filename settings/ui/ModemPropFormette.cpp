/*
 * Edits one modem and radio connection, kept in one section of the settings store, as a panel for
 * an owner window. The constructor builds the controls, Load fills them, and only then are the
 * signals connected. DecoderBoxChange and RadioTypeBoxChange bring in the values that go with a
 * picked modem or radio type, and UpdateRadioControls then opens or greys what the combination
 * allows. The owner runs the Check methods, each of which puts its question through Answer, and
 * then SaveSettings, which checks nothing itself. The flags loading_ and radioTypeChanging_ keep
 * values set by the code from being taken for the operator's.
 */
#include "ModemPropFormette.h"

#include "AdvancedModemForm.h"
#include "BvDialogs.h"
#include "Codepage.h"
#include "ComPorts.h"
#include "DecoderList.h"
#include "IniFile2.h"
#include "ItemLists.h"
#include "ModemRoutines.h"
#include "NumberText.h"
#include "PortDescription.h"
#include "RadioControl.h"
#include "RadioOptionsForm.h"
#include "SettingsStores.h"
#include "TextUtils.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

QString Uni(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

QByteArray Ansi(const QString& text)
{
    return UnicodeToAnsi(text);
}

// The checks and Fields both read the boxes through this, so what is checked is also what is
// saved.
QByteArray BoxText(const QComboBox* box)
{
    return TrimBlanks(Ansi(box->currentText()));
}

// The search ignores case and the list's own spelling wins: "com3" shows as "COM3" if that item
// exists. Text not in the list is typed into an editable box, while a box that cannot be edited
// stays as it was.
void SetBoxText(QComboBox* box, const QByteArray& text)
{
    const int index = box->findText(Uni(text), Qt::MatchFixedString);
    if (index >= 0)
        box->setCurrentIndex(index);
    if (box->isEditable())
        box->setEditText(Uni(index >= 0 ? Ansi(box->itemText(index)) : text));
}

// Replaces the list but keeps the text shown, even if the new list lacks it. Signals are blocked
// throughout, so the change handlers do not take the refill for a choice. The text must be read
// first because clear() empties it too.
void SetBoxItems(QComboBox* box, const QByteArrayList& items)
{
    const QString text = box->currentText();
    const QSignalBlocker block(box);
    box->clear();
    for (const QByteArray& item : items)
        box->addItem(Uni(item));
    if (box->isEditable())
        box->setEditText(text);
}

// Starts with a full stop because it is appended to a sentence that ends in the two recommended
// levels.
const char M710Tail[] =
    ". Verify that radio is set to Hi-power mode. Open Terminal window's \"Set PTC Amplitude\" control (\"Control\" "
    "menu) and use \"Autoset\", or adjust FSK for 6-7 \"bars\" output on radio display.";
const char RemoteCloneHint[] =
    "Check this box if the modem's control cable connects to the radio's \"REMOTE\" connector, no check if the "
    "cable connects to the radio's \"CLONE\" jack.";

bool InListPanel(const QByteArray& name, const char* list)
{
    return IsInList(name, QByteArray(list), ',');
}

}  // namespace

// Section is where the values are saved. The options bring the stores, the port lists and the
// choice whether to scan for ports and USB modems.
TModemPropFormette::TModemPropFormette(QWidget* parent, const QByteArray& section, const TOptions& options)
    : QWidget(parent), Section(section), options_(options)
{
    // These three can be replaced, for example to answer without a dialog. Ask must not be empty,
    // while the other two are tested before use. Load runs inside this constructor with the
    // functions set here, so a replacement takes effect only afterwards.
    Ask = [this](const QByteArray& text, int type, int buttons) { return ShowMessageDialog(this, text, type, buttons); };
    FindUsbModem = [](QByteArray& type, QByteArray& port) { return FindUSBmodem(type, port); };
    DiscoverNetworkModemAddress = [] { return DiscoverNetworkModem(); };

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout;
    auto* modemGroup = new QGroupBox(QStringLiteral("Modem (TNC) Connection"), this);
    auto* modemForm = new QFormLayout(modemGroup);
    DecoderBox = new QComboBox(modemGroup);
    DecoderBox->setObjectName(QStringLiteral("DecoderBox"));
    ComPortBox = new QComboBox(modemGroup);
    ComPortBox->setEditable(true);
    BaudRateBox = new QComboBox(modemGroup);
    BaudRateBox->setEditable(true);
    PortDescriptionLabel = new QLabel(modemGroup);
    AdvancedModemButton = new QPushButton(QStringLiteral("Advanced Modem Settings"), modemGroup);
    auto* searchButton = new QPushButton(QStringLiteral("Search the network for the modem"), modemGroup);
    searchButton->setObjectName(QStringLiteral("NetworkSearchButton"));
    modemForm->addRow(QStringLiteral("Modem type:"), DecoderBox);
    modemForm->addRow(QStringLiteral("Comm Port:"), ComPortBox);
    modemForm->addRow(QString(), PortDescriptionLabel);
    modemForm->addRow(QStringLiteral("Baud Rate:"), BaudRateBox);
    modemForm->addRow(searchButton);
    modemForm->addRow(AdvancedModemButton);
    left->addWidget(modemGroup);

    auto* toneGroup = new QGroupBox(QStringLiteral("Audio Tones"), this);
    auto* toneGrid = new QGridLayout(toneGroup);
    CenterFreqBox = new QLineEdit(QStringLiteral("2100"), toneGroup);
    FSKedit = new QLineEdit(QStringLiteral("1000"), toneGroup);
    PSKedit = new QLineEdit(QStringLiteral("1000"), toneGroup);
    // Radio buttons with the same parent exclude one another, so the four here and the four in the
    // radio group are two separate choices.
    USBbutton = new QRadioButton(QStringLiteral("USB"), toneGroup);
    LSBbutton = new QRadioButton(QStringLiteral("LSB"), toneGroup);
    FSKbutton = new QRadioButton(QStringLiteral("FSK"), toneGroup);
    AFSKbutton = new QRadioButton(QStringLiteral("AFSK"), toneGroup);
    LSBbutton->setChecked(true);
    DialCenter = new QCheckBox(QStringLiteral("marine"), toneGroup);
    toneGrid->addWidget(new QLabel(QStringLiteral("Center Frequency:"), toneGroup), 0, 0);
    toneGrid->addWidget(CenterFreqBox, 0, 1);
    toneGrid->addWidget(new QLabel(QStringLiteral("Amplitudes: FSK:"), toneGroup), 1, 0);
    toneGrid->addWidget(FSKedit, 1, 1);
    toneGrid->addWidget(new QLabel(QStringLiteral("PSK:"), toneGroup), 1, 2);
    toneGrid->addWidget(PSKedit, 1, 3);
    auto* modes = new QHBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(USBbutton), static_cast<QWidget*>(LSBbutton), static_cast<QWidget*>(FSKbutton),
                       static_cast<QWidget*>(AFSKbutton), static_cast<QWidget*>(DialCenter)})
        modes->addWidget(w);
    toneGrid->addLayout(modes, 2, 0, 1, 4);
    left->addWidget(toneGroup);
    layout->addLayout(left);

    auto* radioGroup = new QGroupBox(QStringLiteral("Radio Connection (optional)"), this);
    auto* radioLayout = new QGridLayout(radioGroup);
    RadioNone = new QRadioButton(QStringLiteral("None "), radioGroup);
    RadioDirectCOM = new QRadioButton(QStringLiteral("Direct via COM port:"), radioGroup);
    RadioDirectPTC = new QRadioButton(QStringLiteral("Direct using PTC-IIIusb control port"), radioGroup);
    RadioViaPTC = new QRadioButton(QStringLiteral("via PTC-II"), radioGroup);
    RadioNone->setChecked(true);
    RadioPortBox = new QComboBox(radioGroup);
    RadioPortBox->setEditable(true);
    RadioTypeBox = new QComboBox(radioGroup);
    RadioTypeBox->setEditable(true);
    RadioBaudBox = new QComboBox(radioGroup);
    RadioBaudBox->setEditable(true);
    IcomAddrLabel = new QLabel(QStringLiteral("CIV Addr (hex):"), radioGroup);
    IcomAddrBox = new QLineEdit(QStringLiteral("00"), radioGroup);
    RS232Box = new QCheckBox(QStringLiteral("RS-232"), radioGroup);
    TuneEnabled = new QCheckBox(QStringLiteral("Tuner Enabled"), radioGroup);
    // The tuner choice is shown only when the panel edits a section other than the main hardware
    // section.
    TuneEnabled->setVisible(!TextEquals(section, QByteArray(HardwareKeys::Section)));
    AdvancedRadioButton = new QPushButton(QStringLiteral("Advanced Radio Settings"), radioGroup);
    RadioHintLabel = new QLabel(radioGroup);
    RadioHintLabel->setWordWrap(true);
    // The row number advances with the last widget of each line: RadioNone takes row 0, then
    // RadioDirectCOM and RadioPortBox share row 1.
    int row = 0;
    radioLayout->addWidget(RadioNone, row++, 0, 1, 2);
    radioLayout->addWidget(RadioDirectCOM, row, 0);
    radioLayout->addWidget(RadioPortBox, row++, 1);
    radioLayout->addWidget(RadioDirectPTC, row++, 0, 1, 2);
    radioLayout->addWidget(RadioViaPTC, row++, 0, 1, 2);
    radioLayout->addWidget(new QLabel(QStringLiteral("Radio type:"), radioGroup), row, 0);
    radioLayout->addWidget(RadioTypeBox, row++, 1);
    radioLayout->addWidget(new QLabel(QStringLiteral("Baud:"), radioGroup), row, 0);
    radioLayout->addWidget(RadioBaudBox, row++, 1);
    radioLayout->addWidget(IcomAddrLabel, row, 0);
    radioLayout->addWidget(IcomAddrBox, row++, 1);
    radioLayout->addWidget(RS232Box, row, 0);
    radioLayout->addWidget(TuneEnabled, row++, 1);
    ModesButton = new QPushButton(QStringLiteral("Modes"), radioGroup);
    radioLayout->addWidget(AdvancedRadioButton, row, 0);
    radioLayout->addWidget(ModesButton, row++, 1);
    radioLayout->addWidget(RadioHintLabel, row++, 0, 1, 2);
    layout->addWidget(radioGroup);

    // Must come before the connections below, so that filling the controls sets off none of these
    // handlers. Load calls the methods it needs itself.
    Load();

    // The activated signal comes only from the operator, so DecoderBoxChange can select another
    // entry itself without being called again.
    connect(DecoderBox, &QComboBox::activated, this, [this] { DecoderBoxChange(false); });
    // Unlike activated, this signal also comes when the code changes the text, hence the flag.
    connect(ComPortBox, &QComboBox::currentTextChanged, this, [this] {
        if (!loading_)
            ComPortBoxChange();
    });
    // The check of the modem port also looks at the radio port, so an earlier "Ignore" no longer
    // holds once the radio port changes.
    connect(RadioPortBox, &QComboBox::currentTextChanged, this, [this] { IgnoreModemPortWarnings = false; });
    connect(RadioTypeBox, &QComboBox::currentTextChanged, this, [this] {
        if (!loading_ && !radioTypeChanging_)
            RadioTypeBoxChange();
    });
    connect(RadioBaudBox, &QComboBox::currentTextChanged, this, [this] {
        // The radio's own speed is remembered per radio type at once.
        if (loading_ || radioTypeChanging_ || !TextEquals(Section, QByteArray(HardwareKeys::Section)))
            return;
        // Written to the store at once, without waiting for SaveSettings, under a key that starts
        // with the radio type. The guard above keeps a speed that came from the type's defaults
        // from being stored as a choice.
        if (InListPanel(RadioType, "Icom-CIV,Icom-CIV*,Kenwood,Elecraft,Yaesu,Yaesu-817,Yaesu-8x7"))
            Common().WriteString(HardwareKeys::Section, RadioType + HardwareKeys::RadioBaudSuffix, BoxText(RadioBaudBox));
    });
    // Uses clicked and not toggled, so ticks set by ApplyRadioDefaults are not stored; only a
    // click by the operator is.
    connect(RS232Box, &QCheckBox::clicked, this, [this] {
        if (TextEquals(Section, QByteArray(HardwareKeys::Section)) && InListPanel(RadioType, "Kenwood,Elecraft,Yaesu,Yaesu-817"))
            Common().WriteBool(HardwareKeys::Section, RadioType + HardwareKeys::RadioRS232Suffix, RS232Box->isChecked());
    });
    const std::pair<QRadioButton*, int> modeButtons[] = {{RadioNone, RadioControlNone},
                                                         {RadioDirectCOM, RadioControlDirectCom},
                                                         {RadioDirectPTC, RadioControlDirectModem},
                                                         {RadioViaPTC, RadioControlViaModem}};
    // A structured binding cannot be captured directly in C++17, so the mode is copied into the
    // lambda.
    for (auto [button, mode] : modeButtons)
        connect(button, &QRadioButton::clicked, this, [this, mode = mode] { ControlModeClick(mode); });
    const std::pair<QRadioButton*, int> audioButtons[] = {
        {USBbutton, RadioModeUSB}, {LSBbutton, RadioModeLSB}, {FSKbutton, RadioModeFSK}, {AFSKbutton, RadioModeAFSK}};
    for (auto [button, mode] : audioButtons)
        connect(button, &QRadioButton::clicked, this, [this, mode = mode] { AudioModeClick(mode); });
    connect(AdvancedModemButton, &QPushButton::clicked, this, &TModemPropFormette::AdvancedModemButtonClick);
    connect(AdvancedRadioButton, &QPushButton::clicked, this, &TModemPropFormette::AdvancedRadioButtonClick);
    connect(ModesButton, &QPushButton::clicked, this, &TModemPropFormette::ModesButtonClick);
    connect(searchButton, &QPushButton::clicked, this, [this] {
        const QByteArray found = DiscoverNetworkModemAddress ? DiscoverNetworkModemAddress() : QByteArray();
        if (found.isEmpty()) {
            Ask(QByteArrayLiteral("No network modem answered."), mtInformation, mbOK);
            return;
        }
        // The search gives only an address, so the speed is added to form the "port:baud" text
        // that ShowModemPort takes apart.
        ShowModemPort(found + ":115200");
    });
    // This is a second handler on the same signal. Qt runs handlers in the order they were
    // connected, so DecoderBoxChange has already updated DecoderType when the button is shown or
    // hidden. The direct call covers the type that Load chose.
    auto showSearch = [this, searchButton] { searchButton->setVisible(IsNetworkProbeModem(DecoderType)); };
    showSearch();
    connect(DecoderBox, &QComboBox::activated, this, showSearch);
}

// The options may name a store of their own; otherwise the program's common store is used and must
// exist. User() below follows the same rule for the store that the port checks read.
TIniFile2& TModemPropFormette::Common() const
{
    return options_.Common ? *options_.Common : *CommonIni;
}

TIniFile2& TModemPropFormette::User() const
{
    return options_.User ? *options_.User : *UserIni;
}

// Fills the panel once: it adds to the port and modem lists without clearing them. The radio part
// comes before the modem part, because DecoderBoxChange reads the radio type and may switch the
// control mode.
void TModemPropFormette::Load()
{
    loading_ = true;
    TConnectionSettings s;
    s.Load(Common(), Section, options_.ReadSection);
    // The section the values come from can differ from Section. Later lookups for another modem
    // type read from this one, while saving goes to Section.
    ReadSection = s.ReadSection;

    QByteArrayList ports = options_.Ports;
    PortDeviceNames = options_.Pairs;
    if (options_.Scan)
        GetComPortLists(&ports, &PortDeviceNames);
    // The modem and the radio are offered the same ports; whether the two clash is left to the
    // port checks.
    for (const QByteArray& port : ports) {
        ComPortBox->addItem(Uni(port));
        RadioPortBox->addItem(Uni(port));
    }

    for (const QByteArray& type : ModemTypeList())
        DecoderBox->addItem(Uni(type));
    // The stored name is turned into the entry the list uses; an empty result means the list has
    // no such type.
    const QByteArray entry = ModemTypeListEntry(s.ModemType);
    if (entry.isEmpty() && !s.ModemType.isEmpty())
        DecoderBox->addItem(Uni(s.ModemType));  // a type we do not know is kept as it is
    DecoderBox->setCurrentIndex(DecoderBox->findText(Uni(entry.isEmpty() ? s.ModemType : entry), Qt::MatchFixedString));

    // The radio as stored: its defaults are applied only when the operator picks another type.
    RadioType = s.RadioType;
    // Being equal to RadioType makes RadioTypeBoxChange see no new type, so it leaves the stored
    // address, speed and RS-232 choice alone.
    PreviousRadioType = s.RadioType;
    const std::pair<QRadioButton*, int> modeButtons[] = {{RadioNone, RadioControlNone},
                                                         {RadioDirectCOM, RadioControlDirectCom},
                                                         {RadioDirectPTC, RadioControlDirectModem},
                                                         {RadioViaPTC, RadioControlViaModem}};
    // setChecked sends no clicked signal, so ControlModeClick does not run and the radio list is
    // filled by hand below.
    for (auto [button, mode] : modeButtons)
        if (mode == s.ControlMode)
            button->setChecked(true);
    SetBoxItems(RadioTypeBox, RadioTypesForMode(s.ControlMode));
    RadioTypeBox->setEditText(Uni(RadioType));
    // Only the list of speeds is taken from the defaults here; the speed itself is the stored one,
    // set after the list so that it can be matched to an entry.
    const TRadioDefaults defaults = RadioTypeDefaults(RadioType, Common());
    if (!defaults.BaudItems.isEmpty())
        SetBoxItems(RadioBaudBox, defaults.BaudItems);
    SetBoxText(RadioBaudBox, s.RadioBaud);
    SetBoxText(RadioPortBox, s.RadioPort);
    IcomAddrBox->setText(Uni(s.IcomAddress));

    // Fills port, speed, tone and amplitudes with the values of this modem type, and true keeps it
    // from asking about another modem. The port and the tone are then set again from the stored
    // connection, while the amplitudes stay as filled here.
    DecoderBoxChange(true);
    // The stored values over what the modem change filled in.
    if (!s.ModemPort.isEmpty() || !s.ModemBaud.isEmpty())
        ShowModemPort(s.StoredModemPort.isEmpty() ? BuildPortSpec(s.ModemPort, s.ModemBaud) : s.StoredModemPort);
    CenterFreqBox->setText(Uni(s.CenterTone));
    RS232Box->setChecked(s.RS232);
    const std::pair<QRadioButton*, int> audioButtons[] = {
        {USBbutton, RadioModeUSB}, {LSBbutton, RadioModeLSB}, {FSKbutton, RadioModeFSK}, {AFSKbutton, RadioModeAFSK}};
    for (auto [button, mode] : audioButtons)
        if (mode == s.RadioMode)
            button->setChecked(true);
    // Has to follow DecoderBoxChange, which can lead to RadioTypeBoxChange, and that unticks this
    // box.
    DialCenter->setChecked(s.DialCenter);
    TuneEnabled->setChecked(s.TuneEnabled);
    storedModemPort_ = s.StoredModemPort;
    IgnoreModemPortWarnings = false;
    loading_ = false;
}

// Changes only the colour. The text of a greyed box is still read by Fields and therefore still
// saved.
void TModemPropFormette::SetWhite(QWidget* box, bool white)
{
    // Boxes that do not apply are greyed but stay editable.
    box->setStyleSheet(white ? QString() : QStringLiteral("background-color: palette(button);"));
}

// Takes "port:baud" apart into the two boxes. An empty text clears both, and one that starts with
// ":" has a speed but no port. For "COM3:9600" the port box gets "COM3" and the speed box ends at
// 9600.
void TModemPropFormette::ShowModemPort(const QByteArray& spec)
{
    if (spec.isEmpty()) {
        ComPortBox->setEditText(QString());
        BaudRateBox->setEditText(QString());
        return;
    }
    const QByteArray baud = BaudTextFromSpec(spec);
    if (spec.startsWith(':')) {
        ComPortBox->setEditText(QString());
    } else if (IsNetworkPortName(spec)) {
        // A network address is typed in as it is and not looked up in the list of ports.
        ComPortBox->setEditText(Uni(PortKeyFromSpec(spec)));
        ComPortBoxChange();
    } else {
        SetBoxText(ComPortBox, PortNameFromSpec(spec));
        // Called directly because setting the same text again sends no signal, yet the description
        // and the default speed may have to follow a new modem type.
        ComPortBoxChange();
    }
    // Must come last, since ComPortBoxChange has just put the port's default speed in the box.
    if (!baud.isEmpty())
        SetBoxText(BaudRateBox, baud);
}

// Any "Ignore" answer was given for the previous port and is dropped. An empty port clears the
// description but leaves the speed alone.
void TModemPropFormette::ComPortBoxChange()
{
    IgnoreModemPortWarnings = false;
    const QByteArray port = BoxText(ComPortBox);
    if (port.isEmpty()) {
        PortDescriptionLabel->clear();
        return;
    }
    const QByteArray description = PortDeviceDescription(PortDeviceNames, port);
    PortDescriptionLabel->setText(Uni('(' + description + ')'));
    // The default depends on the modem type as well as the device, so DecoderType has to be up to
    // date before a port is shown.
    SetBoxText(BaudRateBox, DefaultBaudForPort(DecoderType, description));
}

// Takes over the modem type in the box: it may look for the modem on USB, then loads that type's
// values, picks a port and adapts the radio part. With fromLoading set it asks no question and
// keeps the stored type.
void TModemPropFormette::DecoderBoxChange(bool fromLoading)
{
    QByteArray type = BoxText(DecoderBox);
    QByteArray foundPort;
    if (options_.StationModem && IsUsbSearchModem(type) && FindUsbModem) {
        // A copy is passed because the search can change it to the type it really found; comparing
        // it with the chosen type tells the two cases apart.
        QByteArray searched = type;
        QByteArray port;
        if (FindUsbModem(searched, port)) {
            if (TextEquals(searched, type)) {
                foundPort = port;
            } else if (!fromLoading) {
                // Another modem of the family is plugged in: switch only when the operator agrees.
                const QByteArray question = "Selected modem not found, but\r\n" + searched + " modem found on " +
                                            PortNameFromSpec(port) + "\r\nSelect the " + searched + " modem?";
                if (Ask(question, mtConfirmation, mbYes | mbNo) == mbYes) {
                    type = searched;
                    foundPort = port;
                    DecoderBox->setCurrentIndex(DecoderBox->findText(Uni(type), Qt::MatchFixedString));
                }
            }
        }
    }
    // Set before the port is shown, because ComPortBoxChange, RadioTypeBoxChange and
    // UpdateRadioControls all read the member and not the box.
    DecoderType = type;
    SetBoxItems(BaudRateBox, ModemBaudList(type));

    // The section and the radio type are filled in first, since LoadModemType is given only the
    // store and the modem type.
    TConnectionSettings typeValues;
    typeValues.ReadSection = ReadSection;
    typeValues.RadioType = BoxText(RadioTypeBox);
    typeValues.LoadModemType(Common(), type);
    // The port is chosen in this order: the one found on USB, the stored port text, one built from
    // the stored port and speed, and at last the final entry of the port list. With COM1 and COM3
    // listed and nothing stored, COM3 is shown.
    QByteArray spec = foundPort;
    if (spec.isEmpty())
        spec = typeValues.StoredModemPort.isEmpty()
                   ? (typeValues.ModemPort.isEmpty() ? QByteArray() : BuildPortSpec(typeValues.ModemPort, typeValues.ModemBaud))
                   : typeValues.StoredModemPort;
    // Types that need no port, the local loop and "None", get no guess, so ShowModemPort clears
    // the boxes for them.
    if (spec.isEmpty() && !type.isEmpty() && !IsLocalLoopType(type) && !TextEquals(type, QByteArrayLiteral("None")) &&
        ComPortBox->count() > 0)
        spec = Ansi(ComPortBox->itemText(ComPortBox->count() - 1));
    ShowModemPort(spec);

    const TModemTypeInfo info = ModemTypeInfo(type);
    RadioViaPTC->setEnabled(info.RadioViaModem);
    RadioDirectPTC->setEnabled(info.RadioViaModem);
    RadioDirectPTC->setText(Uni(DirectModemCaption(type)));
    CenterFreqBox->setToolTip(Uni(CenterToneHint(type)));
    SetWhite(CenterFreqBox, info.ToneEditable);
    CenterFreqBox->setText(Uni(typeValues.CenterTone));
    // This modem cannot pass commands to the radio, so a mode that relies on it falls back to
    // none. setChecked sends no clicked signal, so the handler is called directly to refresh the
    // radio list.
    if (!info.RadioViaModem && (RadioDirectPTC->isChecked() || RadioViaPTC->isChecked())) {
        RadioNone->setChecked(true);
        ControlModeClick(RadioControlNone);
    }
    // A stored amplitude that is not a number is shown as "***". For modems without amplitudes the
    // boxes are emptied and greyed.
    if (HasAmplitudes(type)) {
        FSKedit->setText(Uni(IsFloatText(typeValues.FSKAmplitude) ? typeValues.FSKAmplitude : QByteArrayLiteral("***")));
        PSKedit->setText(Uni(IsFloatText(typeValues.PSKAmplitude) ? typeValues.PSKAmplitude : QByteArrayLiteral("***")));
        SetWhite(FSKedit, true);
        SetWhite(PSKedit, true);
    } else {
        FSKedit->clear();
        PSKedit->clear();
        SetWhite(FSKedit, false);
        SetWhite(PSKedit, false);
    }
    UpdateRadioControls();
    RefreshAdvancedSummary();
    // Comes last, so the receiver finds the controls already settled for the new type.
    if (ModemChanged)
        ModemChanged(type);
}

// The buttons themselves hold the choice, with no copy in a member. If none of the three is
// checked the answer is no control; RadioMode below falls back to LSB in the same way.
int TModemPropFormette::ControlMode() const
{
    if (RadioDirectCOM->isChecked())
        return RadioControlDirectCom;
    if (RadioDirectPTC->isChecked())
        return RadioControlDirectModem;
    if (RadioViaPTC->isChecked())
        return RadioControlViaModem;
    return RadioControlNone;
}

int TModemPropFormette::RadioMode() const
{
    if (USBbutton->isChecked())
        return RadioModeUSB;
    if (FSKbutton->isChecked())
        return RadioModeFSK;
    if (AFSKbutton->isChecked())
        return RadioModeAFSK;
    return RadioModeLSB;
}

// Also called from DecoderBoxChange, so it checks the button itself; for a click that changes
// nothing.
void TModemPropFormette::ControlModeClick(int mode)
{
    const std::pair<QRadioButton*, int> modeButtons[] = {{RadioNone, RadioControlNone},
                                                         {RadioDirectCOM, RadioControlDirectCom},
                                                         {RadioDirectPTC, RadioControlDirectModem},
                                                         {RadioViaPTC, RadioControlViaModem}};
    for (auto [button, m] : modeButtons)
        if (m == mode)
            button->setChecked(true);
    IgnoreRadioPortWarnings = false;
    // Clearing and refilling the box changes its text several times. Without the flag,
    // RadioTypeBoxChange would take the empty text in between for a new radio and apply defaults.
    radioTypeChanging_ = true;
    RadioTypeBox->clear();
    for (const QByteArray& item : RadioTypesForMode(mode))
        RadioTypeBox->addItem(Uni(item));
    // The radio type is kept across the change of mode even if the new list does not offer it. The
    // call below then finds the same type as before and applies no defaults.
    RadioTypeBox->setEditText(Uni(RadioType));
    radioTypeChanging_ = false;
    RadioTypeBoxChange();
    UpdateRadioControls();
}

// An unknown radio has only its address cleared; speed and RS-232 stay. For a known one, each
// value is touched only if the defaults supply it.
void TModemPropFormette::ApplyRadioDefaults(const TRadioDefaults& d)
{
    if (!d.Known) {
        IcomAddrBox->clear();
        return;
    }
    if (d.SetsAddress)
        IcomAddrBox->setText(Uni(d.Address));
    // The list goes in before the speed, so that the speed can be matched to one of its entries.
    if (!d.BaudItems.isEmpty())
        SetBoxItems(RadioBaudBox, d.BaudItems);
    if (!d.Baud.isEmpty())
        SetBoxText(RadioBaudBox, d.Baud);
    // Three states: a negative value leaves the tick alone, 1 sets it, and any other value clears
    // it.
    if (d.RS232 >= 0)
        RS232Box->setChecked(d.RS232 == 1);
    RS232Box->setEnabled(d.RS232Enabled || HasRS232Choice(DecoderType));
}

// Applies the defaults of a radio type only when it differs from the previous one. The box can be
// typed in, so a half-typed name arrives here as a type of its own.
void TModemPropFormette::RadioTypeBoxChange()
{
    // Keeps the defaults set below from reaching the speed box's handler, which would store them
    // as the operator's choice. An early return added here would have to reset the flag.
    radioTypeChanging_ = true;
    const QByteArray type = BoxText(RadioTypeBox);
    // Cleared on each call, and set again below only when the type is new and marine.
    DialCenter->setChecked(false);
    if (!TextEquals(type, PreviousRadioType)) {
        // Enabled and ticked before the defaults are applied, because ApplyRadioDefaults has the
        // last word on both.
        RS232Box->setEnabled(true);
        if (HasRS232Choice(DecoderType))
            RS232Box->setChecked(true);
        const TRadioDefaults d = RadioTypeDefaults(type, Common());
        if (d.Marine) {
            DialCenter->setChecked(true);
            if (HasAmplitudes(DecoderType)) {
                CenterFreqBox->setText(QStringLiteral("1500"));
                USBbutton->setChecked(true);
            }
        }
        ApplyRadioDefaults(d);
        // UpdateRadioControls reads the member, so the new type must be in place before the call.
        RadioType = type;
        UpdateRadioControls();
        if (HasAmplitudes(DecoderType)) {
            QByteArray fsk = DefaultFSKAmplitude(type), psk = DefaultPSKAmplitude(type);
            // Stored amplitudes are used only when no radio was set before. After a change from
            // one radio to another, the new radio's defaults apply. A missing key also gives the
            // default, as it is passed along as the fallback.
            if (PreviousRadioType.isEmpty()) {
                fsk = Common().ReadString(ReadSection, DecoderType + HardwareKeys::FSKAmplitudeSuffix, fsk);
                psk = Common().ReadString(ReadSection, DecoderType + HardwareKeys::PSKAmplitudeSuffix, psk);
            }
            FSKedit->setText(Uni(IsFloatText(fsk) ? fsk : QByteArrayLiteral("***")));
            PSKedit->setText(Uni(IsFloatText(psk) ? psk : QByteArrayLiteral("***")));
        }
    }
    RadioType = type;
    UpdateRadioControls();
    // RadioMode would go on reporting AFSK while its button is checked, even though it is
    // disabled, so the choice moves to USB.
    if (!AFSKbutton->isEnabled() && AFSKbutton->isChecked())
        USBbutton->setChecked(true);
    PreviousRadioType = RadioType;
    radioTypeChanging_ = false;
}

// First resets colours, labels and buttons, then opens what the control mode, the radio and the
// modem allow, so nothing is left over from the previous combination. It changes no ticks and no
// values, which makes it fine to call repeatedly.
void TModemPropFormette::UpdateRadioControls()
{
    const int mode = ControlMode();
    const QByteArray& r = RadioType;
    for (QWidget* box : {static_cast<QWidget*>(RadioPortBox), static_cast<QWidget*>(RadioTypeBox),
                         static_cast<QWidget*>(RadioBaudBox), static_cast<QWidget*>(IcomAddrBox)})
        SetWhite(box, false);
    IcomAddrLabel->setText(QStringLiteral("Radio address:"));
    IcomAddrLabel->setEnabled(false);
    for (QRadioButton* b : {USBbutton, LSBbutton, FSKbutton, AFSKbutton})
        b->setEnabled(true);
    RS232Box->setVisible(HasRS232Choice(DecoderType) || TextEquals(DecoderType, QByteArrayLiteral("PTC-II")));
    RS232Box->setToolTip(QStringLiteral("Check this box to select RS232 connection, no check for TTL (0-5v) connection"));
    RadioHintLabel->clear();
    // The radio's default levels, quoted in the hints below.
    const QByteArray f = DefaultFSKAmplitude(r), p = DefaultPSKAmplitude(r);
    QByteArray addressHint;
    if (mode == RadioControlViaModem) {
        SetWhite(RadioTypeBox, true);
        SetWhite(RadioBaudBox, true);
        if (TextEquals(r, QByteArrayLiteral("Icom"))) {
            IcomAddrLabel->setText(QStringLiteral("CIV Addr(hex):"));
            IcomAddrLabel->setEnabled(true);
            SetWhite(IcomAddrBox, true);
        }
        // With control through the modem only the sideband modes remain, and the SGC-2000 loses
        // LSB as well, which leaves USB.
        FSKbutton->setEnabled(false);
        AFSKbutton->setEnabled(false);
        if (TextEquals(r, QByteArrayLiteral("SGC-2000")))
            LSBbutton->setEnabled(false);
    }
    if (mode == RadioControlDirectCom)
        SetWhite(RadioPortBox, true);
    if (mode == RadioControlDirectCom || mode == RadioControlDirectModem) {
        SetWhite(RadioTypeBox, true);
        SetWhite(RadioBaudBox, true);
        // The first matching group decides, so the order counts: Icom marine, then other marine
        // radios, then Icom ham radios, then the Yaesu types named last.
        if (IsIcomMarineRadio(r)) {
            SetWhite(IcomAddrBox, true);
            IcomAddrLabel->setText(QStringLiteral("Remote ID:"));
            IcomAddrLabel->setEnabled(true);
            // Icom marine radios outside this list are limited to USB and AFSK.
            const bool lsbFsk = InListPanel(r, "Icom-NMEA,Icom-M801e,Icom-M802,Icom-M803,Icom-M710,Icom-M710RT,Icom-M700pro,Icom-802");
            LSBbutton->setEnabled(lsbFsk);
            FSKbutton->setEnabled(lsbFsk);
            QByteArray rsHint = QByteArrayLiteral("This box must be checked to select RS232 mode");
            if (InListPanel(r, "Icom-M801e")) {
                addressHint = "Radio's remote-ID code, default is 11 for the Icom M801e but must match the radio's \"REMOTE-ID\" "
                              "setting (set in the radio's \"Initial Set Mode\" menu.)";
            } else if (InListPanel(r, "Icom-802,Icom-M802")) {
                addressHint = "Radio's remote-ID code, default is 08 for the Icom M802 but must match the radio's \"REMOTE-ID\" "
                              "setting (set in the radio's \"Initial Set Mode\" menu.)";
                RadioHintLabel->setText(Uni(
                    "For the M802, and for connections to the radio's \"ACC\" connector, the recommended FSK/PSK settings are " + f + "/" + p +
                    ". Verify radio is set to Hi-Power, use Terminal window's \"Set PTC Amplitude\" control (from the \"Control\" menu) "
                    "and use \"Autoset\"."));
            } else if (InListPanel(r, "Icom-803,Icom-M803")) {
                addressHint = "Radio's remote-ID code: Default is 20 for the Icom M803. Radio's \"Remote\" menu settings must be "
                              "Interface: RS-232C, MOD: AF/MOD, Baud Rate: 4800)";
                RadioHintLabel->setText(Uni(
                    "For the M803, connecting audio to the AF/MOD connector is recommended using the appropriate cable. Set FSK/PSK "
                    "settings to " + f + "/" + p + ". Using the ACC connector is not recommended, but if used then open Terminal "
                    "window's \"Set PTC Amplitude\" control (\"Control\" menu) and use \"Autoset\"."));
            } else {
                rsHint = RemoteCloneHint;
                // Names and codes are chosen together: "Icom-M700pro" gives "M700pro" and 02,
                // "Icom-M710RT" gives "M710RT" and 03, and anything else here counts as the M710
                // with 01.
                const char* model = InListPanel(r, "Icom-M710RT") ? "M710RT" : InListPanel(r, "Icom-M700pro") ? "M700pro" : "M710";
                const char* id = InListPanel(r, "Icom-M710RT") ? "03" : InListPanel(r, "Icom-M700pro") ? "02" : "01";
                addressHint = QByteArray("Radio's remote-ID code, default is ") + id + " for the Icom " + model +
                              (InListPanel(r, "Icom-M710RT") ? " remote-head radio" : "") +
                              " but must match the radio's \"REMT-ID\" setting (set in the radio's \"Set Mode\" menu).";
                RadioHintLabel->setText(Uni(QByteArray("For the ") + (InListPanel(r, "Icom-M700pro") ? "M700pro" : "M710") +
                                            ", connect audio to the ACC connector and Set FSK/PSK audio-levels to " + f + "/" + p + M710Tail));
            }
            RS232Box->setToolTip(Uni(rsHint));
        } else if (IsMarineRadio(r) || InListPanel(r, "Harris-RF350K")) {
            if (InListPanel(r, "SEA-235,Furuno-1503"))
                FSKbutton->setEnabled(false);
            // These radios are left with USB and LSB only, while the two types named just above
            // lose just FSK.
            if (InListPanel(r, "SGC-2000,Codan-9390,Barrett-2050,Harris-350K,Harris-RF350K")) {
                FSKbutton->setEnabled(false);
                AFSKbutton->setEnabled(false);
            }
            if (InListPanel(r, "Yaesu-600")) {
                FSKbutton->setEnabled(false);
                AFSKbutton->setEnabled(true);
            }
        } else if (IsIcomHamRadio(r)) {
            SetWhite(IcomAddrBox, true);
            IcomAddrLabel->setText(QStringLiteral("CIV Addr(hex):"));
            IcomAddrLabel->setEnabled(true);
            addressHint = "Radio's remote-ID code, set to 00 for most Icom ham radios, or see the radio manual for the specific CIV address.";
            RadioHintLabel->setText(Uni("For Icom ham radios, FSK/PSK audio levels of " + f + "/" + p +
                                        " are recommended but should be tested.\r\nUse Terminal window's \"Set PTC Amplitude\" (from Control "
                                        "menu) and set FSK power to about 50% on the radio's power-out meter."));
        } else if (InListPanel(r, "Yaesu,Yaesu-8x7,Yaesu-817")) {
            FSKbutton->setEnabled(false);
        }
    }
    // Set even when empty, so the address hint of a previous radio goes away.
    IcomAddrBox->setToolTip(Uni(addressHint));
    DialCenter->setEnabled(AFSKbutton->isEnabled());
    RadioDirectPTC->setText(Uni(DirectModemCaption(DecoderType)));
    // The same two tests decide in ModesButtonClick which dialog opens, so the button is visible
    // only when there is one.
    ModesButton->setVisible(HasIcomModeLabels(r) || HasIcomFilterCodes(r));
}

// Runs on a click only, so loading a connection does not change its stored tone. USB and LSB
// disable the marine box but leave its tick, which Fields still reads; FSK enables it and also
// leaves the tick.
void TModemPropFormette::AudioModeClick(int mode)
{
    if (mode == RadioModeUSB || mode == RadioModeLSB) {
        DialCenter->setEnabled(false);
    } else if (mode == RadioModeFSK) {
        DialCenter->setEnabled(true);
    } else {
        DialCenter->setEnabled(true);
        if (InListPanel(RadioType, "Icom-NMEA,Icom-M801e,Icom-M802,Icom-M803,Icom-M710,Icom-M710RT,Icom-M700pro,Icom-802,Icom-710,"
                                   "SGC-2000,SEA-235,Furuno-1503")) {
            DialCenter->setChecked(true);
            // The tone moves to 1700 only if the program controls the radio; otherwise the
            // operator's value stays.
            if (ControlMode() != RadioControlNone)
                CenterFreqBox->setText(QStringLiteral("1700"));
        } else {
            DialCenter->setChecked(false);
        }
    }
}

void TModemPropFormette::RefreshAdvancedSummary()
{
    const QString hint = Uni(AdvancedModemSummary(Common(), Section, DecoderType));
    AdvancedModemButton->setToolTip(hint);
}

// The dialog works on the same store and section, so the summary in the tool tip is read again
// once it closes.
void TModemPropFormette::AdvancedModemButtonClick()
{
    TAdvancedModemForm form(window(), DecoderType, BoxText(RadioTypeBox), Section, &Common());
    form.ShowModal();
    RefreshAdvancedSummary();
}

void TModemPropFormette::AdvancedRadioButtonClick()
{
    TRadioOptionsForm form(window(), DecoderType, BoxText(RadioTypeBox), RadioDirectCOM->isChecked(), Section, &Common());
    form.ShowModal();
}

void TModemPropFormette::ModesButtonClick()
{
    // The radio of this panel's section reads them there: a dialog another panel (another HF
    // server channel) made writes that panel's section, so it is made again for this one.
    const QByteArray r = BoxText(RadioTypeBox);
    if (HasIcomModeLabels(r)) {
        if (M710ModeForm && M710ModeForm->parent() != this)
            delete M710ModeForm;
        // The pointer has to be null after the delete above, or no new dialog is made. The panel
        // is the dialog's parent, which is also what the test above uses to tell whose dialog it
        // is; the filter dialog below works alike.
        if (!M710ModeForm)
            M710ModeForm = new TM710ModeForm(this, &Common(), Section);
        M710ModeForm->ShowModal();
    } else if (HasIcomFilterCodes(r)) {
        if (IcomFilterOptionForm && IcomFilterOptionForm->parent() != this)
            delete IcomFilterOptionForm;
        if (!IcomFilterOptionForm)
            IcomFilterOptionForm = new TIcomFilterOptionForm(this, &Common(), Section);
        IcomFilterOptionForm->ShowModal();
    }
}

// A snapshot of the controls, unchecked. The modem type comes from DecoderType and not from the
// box, so it is the type whose values were loaded.
TConnectionSettings TModemPropFormette::Fields() const
{
    TConnectionSettings s;
    s.ModemType = DecoderType;
    s.ModemPort = BoxText(ComPortBox);
    s.ModemBaud = BoxText(BaudRateBox);
    s.CenterTone = TrimBlanks(Ansi(CenterFreqBox->text()));
    s.FSKAmplitude = TrimBlanks(Ansi(FSKedit->text()));
    s.PSKAmplitude = TrimBlanks(Ansi(PSKedit->text()));
    s.ControlMode = ControlMode();
    s.RadioType = BoxText(RadioTypeBox);
    s.RadioPort = BoxText(RadioPortBox);
    s.RadioBaud = BoxText(RadioBaudBox);
    s.IcomAddress = TrimBlanks(Ansi(IcomAddrBox->text()));
    s.RS232 = RS232Box->isChecked();
    s.RadioMode = RadioMode();
    s.DialCenter = DialCenter->isChecked();
    s.TuneEnabled = TuneEnabled->isChecked();
    // The port text as last read from the store goes along, because the boxes hold only its
    // separate parts.
    s.StoredModemPort = storedModemPort_;
    s.ReadSection = ReadSection;
    return s;
}

bool TModemPropFormette::SaveSettings()
{
    const bool ok = Fields().Save(Common(), Section);
    // Read back after the save, under the key of the current modem type, so the next Fields call
    // carries what the store holds now.
    storedModemPort_ = Common().ReadString(Section, DecoderType + HardwareKeys::PortSuffix, QByteArray());
    return ok;
}

// Turns the result of a check into whether the owner may go on. Pass and Advisory allow it, the
// latter after a message; Refuse never does. AskIgnore allows it if the operator picks Ignore,
// which ignoreFlag remembers so that the question is not repeated. Otherwise the box in question
// gets the focus.
bool TModemPropFormette::Answer(const TOptionCheck& check, bool& ignoreFlag, QWidget* focus)
{
    switch (check.Result) {
    case TOptionCheck::Pass:
        return true;
    case TOptionCheck::Advisory:
        Ask(check.Text, mtWarning, mbOK);
        return true;
    case TOptionCheck::Refuse:
        Ask(check.Text, mtError, mbOK);
        break;
    case TOptionCheck::AskIgnore:
        if (ignoreFlag)
            return true;
        if (Ask(check.Text, mtWarning, mbOK | mbIgnore) == mbIgnore) {
            ignoreFlag = true;
            return true;
        }
        break;
    }
    if (focus)
        focus->setFocus();
    return false;
}

// The flag is a member, so an "Ignore" lasts until the modem port or the radio port is changed.
bool TModemPropFormette::CheckModemPortOk()
{
    const TOptionCheck check = CheckModemPort(BoxText(ComPortBox), DecoderType, RadioDirectCOM->isChecked(), BoxText(RadioPortBox), User());
    return Answer(check, IgnoreModemPortWarnings, ComPortBox);
}

bool TModemPropFormette::CheckRadioPortOk()
{
    // The "Ignore" belongs to a direct COM connection, so it is forgotten once another mode is in
    // use.
    if (ControlMode() != RadioControlDirectCom)
        IgnoreRadioPortWarnings = false;
    const TOptionCheck check = CheckRadioPort(BoxText(RadioPortBox), ControlMode(), BoxText(ComPortBox), DecoderType, User());
    return Answer(check, IgnoreRadioPortWarnings, RadioPortBox);
}

bool TModemPropFormette::CheckBaudOk()
{
    // The flag is local, so an "Ignore" here counts for this one check and the question returns
    // the next time. The amplitude and centre frequency checks below do the same.
    bool never = false;
    return Answer(CheckModemBaud(BoxText(ComPortBox), DecoderType, BoxText(BaudRateBox)), never, BaudRateBox);
}

bool TModemPropFormette::CheckAmplitudesOk(bool psk, bool panelWording)
{
    bool never = false;
    // One method serves both boxes: psk picks the box to read, the rule to apply and the place for
    // the focus.
    QLineEdit* edit = psk ? PSKedit : FSKedit;
    return Answer(CheckAmplitude(DecoderType, TrimBlanks(Ansi(edit->text())), psk, panelWording), never, edit);
}

bool TModemPropFormette::CheckCenterFrequencyOk()
{
    bool never = false;
    return Answer(CheckCenterFrequency(Ansi(CenterFreqBox->text())), never, CenterFreqBox);
}
