/*
 * Builds two settings dialogs, one for the list of input ports and one for re-broadcasting data.
 * In the port dialog, tabs_ holds every port while a single set of controls shows the current one,
 * so each tab change stores the controls first, then moves tabs_.Current, then loads. The loading_
 * flag keeps signals raised by the code's own changes from being taken for the user's. The
 * broadcast dialog has no such model: its controls are filled once, and Result reads them back.
 */
#include "DataPortDialogs.h"

#include "Codepage.h"
#include "PortDescription.h"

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
#include <QTabBar>
#include <QVBoxLayout>

namespace {

// Trims the ends, so a box holding only spaces counts as empty.
QByteArray DialogText(const QLineEdit* box)
{
    return UnicodeToAnsi(box->text()).trimmed();
}

// For an editable box this is the text in the edit field, whether typed or picked from the list.
QByteArray DialogText(const QComboBox* box)
{
    return UnicodeToAnsi(box->currentText()).trimmed();
}

// The combo boxes here are editable, so a text missing from the list is still shown. A port that
// is not present now therefore keeps its name.
void DialogSetText(QComboBox* box, const QByteArray& text)
{
    box->setCurrentText(AnsiToUnicode(text));
}

} // namespace

// --- TDataInputPortsSettingsForm -----------------------------------------------------------------

TDataInputPortsSettingsForm::TDataInputPortsSettingsForm(QWidget* owner, const QByteArray& portListText,
                                                         const QByteArrayList& ports, const QByteArrayList& pairs)
    : QDialog(owner), pairs_(pairs)
{
    setObjectName(QStringLiteral("DataInputPortsSettingsForm"));
    setWindowTitle(QStringLiteral("NMEA/GPS Port Settings"));
    auto* layout = new QVBoxLayout(this);
    TabControl = new QTabBar(this);
    layout->addWidget(TabControl);

    auto* portGroup = new QGroupBox(QStringLiteral("Port Selection"), this);
    auto* grid = new QGridLayout(portGroup);
    COMButton = new QRadioButton(QStringLiteral("Com Port:"), portGroup);
    TCPButton = new QRadioButton(QStringLiteral("TCP server:"), portGroup);
    UDPButton = new QRadioButton(QStringLiteral("UDP input"), portGroup);
    // Keeps exactly one kind checked at a time. TabFromControls depends on it, because it tests
    // COM, then TCP, and takes UDP for whatever remains.
    auto* kinds = new QButtonGroup(portGroup);
    for (QRadioButton* b : {COMButton, TCPButton, UDPButton})
        kinds->addButton(b);
    ComPortBox = new QComboBox(portGroup);
    ComPortBox->setEditable(true);
    for (const QByteArray& port : ports)
        ComPortBox->addItem(AnsiToUnicode(port));
    ComPortLabel = new QLabel(portGroup);
    BaudRateBox = new QComboBox(portGroup);
    BaudRateBox->setEditable(true);
    for (const QByteArray& baud : QByteArray(PortTabBaudRates).split(','))
        BaudRateBox->addItem(AnsiToUnicode(baud));
    // These starting texts are replaced when LoadTab runs at the end of the constructor.
    TCPaddressBox = new QLineEdit(QStringLiteral("192.168.1.10"), portGroup);
    TCPportBox = new QLineEdit(QStringLiteral("50000"), portGroup);
    UDPportBox = new QLineEdit(QStringLiteral("50000"), portGroup);
    grid->addWidget(COMButton, 0, 0);
    grid->addWidget(ComPortBox, 0, 1);
    grid->addWidget(ComPortLabel, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Baud Rate:"), portGroup), 1, 0);
    grid->addWidget(BaudRateBox, 1, 1);
    grid->addWidget(TCPButton, 2, 0);
    grid->addWidget(TCPaddressBox, 2, 1);
    grid->addWidget(TCPportBox, 2, 2);
    grid->addWidget(UDPButton, 3, 0);
    grid->addWidget(UDPportBox, 3, 1);
    layout->addWidget(portGroup);

    auto* sentences = new QGroupBox(QStringLiteral("NMEA Sentence Selection"), this);
    sentences->setObjectName(QStringLiteral("SentencesGroup"));
    auto* sentenceGrid = new QGridLayout(sentences);
    for (int i = 0; i < PortTabSentenceCount; ++i) {
        auto* box = new QCheckBox(QLatin1StringView(PortTabSentenceTypes[i]), sentences);
        box->setObjectName(QLatin1StringView(PortTabSentenceTypes[i]) + QStringLiteral("check"));
        // Six boxes to a row: index 7 lands in row 1, column 1. AllCheck sits in row 3, which
        // leaves rows 0 to 2, or 18 boxes, for the sentences.
        sentenceGrid->addWidget(box, i / 6, i % 6);
        SentenceChecks << box;
        // The clicked signal comes only from the user, not from setChecked, so ShowTab and
        // AllCheck can set these boxes without running SentenceClick.
        connect(box, &QCheckBox::clicked, this, [this] { SentenceClick(); });
    }
    AllCheck = new QCheckBox(QStringLiteral("All"), sentences);
    AllCheck->setTristate(true);
    sentenceGrid->addWidget(AllCheck, 3, 0);
    // A click on a tristate box steps from unchecked to partial to checked and back to unchecked.
    // Partial is folded into checked here, so a click on an empty or partial box selects all
    // sentences and a click on a full one clears them.
    connect(AllCheck, &QCheckBox::clicked, this, [this] {
        const bool on = AllCheck->checkState() != Qt::Unchecked;
        AllCheck->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        for (QCheckBox* box : SentenceChecks)
            box->setChecked(on);
    });
    layout->addWidget(sentences);

    auto* buttons = new QHBoxLayout();
    AddPortButton = new QPushButton(QStringLiteral("Add Port"), this);
    DeletePortButton = new QPushButton(QStringLiteral("Delete"), this);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    OKbutton = new QPushButton(QStringLiteral("OK"), this);
    for (QPushButton* b : {AddPortButton, DeletePortButton, CancelButton, OKbutton})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(AddPortButton, &QPushButton::clicked, this, [this] { AddPortButtonClick(); });
    connect(DeletePortButton, &QPushButton::clicked, this, [this] { DeletePortButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(OKbutton, &QPushButton::clicked, this, [this] { OKbuttonClick(); });
    connect(ComPortBox, &QComboBox::currentTextChanged, this, [this] {
        if (!loading_)  // a loaded tab shows its own port's device (ShowTab)
            ComPortBoxChange();
    });

    // The bar is put at index 0 below while LoadTab shows tabs_.Current, so Load must leave
    // Current at the first port.
    tabs_.Load(portListText);
    for (int i = 0; i < tabs_.TabCount; ++i)
        TabControl->addTab(QString());
    RenameTabs();
    TabControl->setCurrentIndex(0);
    LoadTab();
    // Connected only after the first load: adding the first tab already emits currentChanged, and
    // the handler would then store the still unfilled controls over a loaded port.
    connect(TabControl, &QTabBar::currentChanged, this, [this](int index) {
        if (loading_)
            return;
        // Must come before Current moves, since Store is given no index; afterwards the old tab's
        // values would go into the new tab.
        StoreTab();
        tabs_.Current = index;
        LoadTab();
    });
}

// Reads the fields of all three kinds, not just the chosen one, so switching a tab from TCP to COM
// and back does not lose its address.
TPortTab TDataInputPortsSettingsForm::TabFromControls() const
{
    TPortTab tab;
    tab.Kind = COMButton->isChecked() ? TPortTabKind::Com : TCPButton->isChecked() ? TPortTabKind::Tcp : TPortTabKind::Udp;
    tab.ComPort = DialogText(ComPortBox);
    tab.Baud = DialogText(BaudRateBox);
    tab.TcpAddress = DialogText(TCPaddressBox);
    tab.TcpPort = DialogText(TCPportBox);
    tab.UdpPort = DialogText(UDPportBox);
    for (int i = 0; i < PortTabSentenceCount; ++i)
        tab.Sentences[i] = SentenceChecks[i]->isChecked();
    return tab;
}

// Fills the controls from a tab without touching tabs_. It clears loading_ at the end whatever its
// value was before, so a caller cannot rely on its own guard past this call.
void TDataInputPortsSettingsForm::ShowTab(const TPortTab& tab)
{
    loading_ = true;
    (tab.Kind == TPortTabKind::Com ? COMButton : tab.Kind == TPortTabKind::Tcp ? TCPButton : UDPButton)->setChecked(true);
    ComPortLabel->clear();
    DialogSetText(ComPortBox, tab.ComPort);
    DialogSetText(BaudRateBox, tab.Baud);
    TCPaddressBox->setText(AnsiToUnicode(tab.TcpAddress));
    TCPportBox->setText(AnsiToUnicode(tab.TcpPort));
    UDPportBox->setText(AnsiToUnicode(tab.UdpPort));
    for (int i = 0; i < PortTabSentenceCount; ++i)
        SentenceChecks[i]->setChecked(tab.Sentences[i]);
    // The cast needs PortTabAllState to return Qt's own values: 0 unchecked, 1 partial, 2 checked.
    AllCheck->setCheckState(Qt::CheckState(PortTabAllState(tab.Sentences)));
    // Called directly because loading_ holds back the signal, and only after the baud rate is in
    // place, so that 4800 is filled in only when this tab's own rate is blank. With no port name
    // the label stays empty instead of reporting a port not found.
    if (tab.Kind == TPortTabKind::Com && !tab.ComPort.isEmpty())
        ComPortBoxChange();
    loading_ = false;
}

void TDataInputPortsSettingsForm::StoreTab()
{
    TPortTab tab = TabFromControls();
    tabs_.Store(tab);
    // Shows the address as Store leaves it, at the least without surrounding spaces.
    TCPaddressBox->setText(AnsiToUnicode(tab.TcpAddress));
}

// Overwrites the controls, so edits not yet passed through StoreTab are lost.
void TDataInputPortsSettingsForm::LoadTab()
{
    ShowTab(tabs_.CurrentTab());
}

// Numbers follow position: after the second of three ports is deleted, the former Port 3 reads
// Port 2.
void TDataInputPortsSettingsForm::RenameTabs()
{
    for (int i = 0; i < TabControl->count(); ++i)
        TabControl->setTabText(i, QStringLiteral("Port %1").arg(i + 1));
}

// Looks the port up in pairs_, whose entries read name=device, ignoring case: with "COM3=USB
// Serial", typing com3 shows "(USB Serial)". The split is at the first equals sign, so a device
// text may contain more of them. Entries without a name are skipped, and the last match wins.
void TDataInputPortsSettingsForm::ComPortBoxChange()
{
    const QByteArray port = DialogText(ComPortBox);
    QByteArray device = "selected port not found";
    for (const QByteArray& pair : pairs_) {
        const int eq = pair.indexOf('=');
        if (eq > 0 && pair.left(eq).compare(port, Qt::CaseInsensitive) == 0)
            device = pair.mid(eq + 1);
    }
    ComPortLabel->setText(AnsiToUnicode('(' + device + ')'));
    // Only a blank rate gets the default; one already chosen stays when the port changes.
    if (DialogText(BaudRateBox).isEmpty())
        DialogSetText(BaudRateBox, "4800");
}

void TDataInputPortsSettingsForm::SentenceClick()
{
    QList<bool> checked;
    for (QCheckBox* box : SentenceChecks)
        checked << box->isChecked();
    AllCheck->setCheckState(Qt::CheckState(PortTabAllState(checked)));
}

// Only the visible tab still needs storing, as the others were stored when the user left them.
void TDataInputPortsSettingsForm::OKbuttonClick()
{
    StoreTab();
    accept();
}

void TDataInputPortsSettingsForm::AddPortButtonClick()
{
    StoreTab();
    tabs_.AddTab();
    // AddTab has already updated tabs_, and the bar now catches up. Without the guard,
    // currentChanged would store the previous port's controls into whichever tab is now current.
    loading_ = true;
    TabControl->addTab(QString());
    RenameTabs();
    TabControl->setCurrentIndex(tabs_.Current);
    loading_ = false;
    LoadTab();
}

// Does not call StoreTab, because the controls belong to the port being dropped.
void TDataInputPortsSettingsForm::DeletePortButtonClick()
{
    // Taken before DeleteTab can change the count. With 3 ports the bar drops to 2 tabs; with 1
    // the bar keeps its tab, which then shows what DeleteTab left, at 4800 baud.
    const int before = tabs_.TabCount;
    tabs_.DeleteTab();
    loading_ = true;
    if (before > 1)
        TabControl->removeTab(TabControl->currentIndex());
    RenameTabs();
    TabControl->setCurrentIndex(tabs_.Current);
    loading_ = false;
    // This is a copy, so the 4800 set below reaches tabs_ only at the next StoreTab.
    TPortTab tab = tabs_.CurrentTab();
    if (before <= 1)
        tab.Baud = "4800";
    ShowTab(tab);
}

// --- TDataBroadcastForm ---------------------------------------------------------------------------

TDataBroadcastForm::TDataBroadcastForm(QWidget* owner, const TBroadcastSettings& settings, const QByteArrayList& ports)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("DataBroadcastForm"));
    setWindowTitle(QStringLiteral("Data Broadcast Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Re-broadcast"), this);
    auto* form = new QFormLayout(group);
    UDPportEnabled = new QCheckBox(QStringLiteral("via UDP port:"), group);
    UDPportEnabled->setToolTip(QStringLiteral("Check this box to send NMEA data via UDP using the specified port"));
    UDPportBox = new QLineEdit(AnsiToUnicode(settings.UdpPort), group);
    UDPportBox->setToolTip(QStringLiteral("UDP port for broadcasting NMEA data (must match port# on the application which will receive the data"));
    TCPportEnabled = new QCheckBox(QStringLiteral("via TCP port:"), group);
    TCPPortBox = new QLineEdit(AnsiToUnicode(settings.TcpPort), group);
    TCPPortBox->setToolTip(QStringLiteral("TCP server-port for sending NMEA data (client processes which connect to this port will receive NMEA data)"));
    ComPortEnabled = new QCheckBox(QStringLiteral("via COM port:"), group);
    ComPortBox = new QComboBox(group);
    ComPortBox->setEditable(true);
    for (const QByteArray& port : ports)
        ComPortBox->addItem(AnsiToUnicode(port));
    BaudRateBox = new QComboBox(group);
    BaudRateBox->setEditable(true);
    for (const char* baud : {"4800", "9600", "19200", "38400", "57600", "115200"})
        BaudRateBox->addItem(QLatin1StringView(baud));
    form->addRow(UDPportEnabled, UDPportBox);
    form->addRow(TCPportEnabled, TCPPortBox);
    form->addRow(ComPortEnabled, ComPortBox);
    form->addRow(QStringLiteral("Baud Rate:"), BaudRateBox);
    layout->addWidget(group);
    auto* buttons = new QHBoxLayout();
    OKbutton = new QPushButton(QStringLiteral("OK"), this);
    Button1 = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(OKbutton);
    buttons->addWidget(Button1);
    layout->addLayout(buttons);
    // Nothing is stored on OK; the caller takes the values from Result while the dialog still
    // exists.
    connect(OKbutton, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);

    UDPportEnabled->setChecked(settings.Udp);
    TCPportEnabled->setChecked(settings.Tcp);
    ComPortEnabled->setChecked(settings.Serial);
    // The serial setting is one text holding port and baud rate, taken apart here and joined again
    // in Result. An empty one gives 4800 as the rate.
    DialogSetText(ComPortBox, PortNameFromSpec(settings.SerialPort));
    DialogSetText(BaudRateBox, settings.SerialPort.isEmpty() ? QByteArray("4800") : BaudTextFromSpec(settings.SerialPort));
}

// Port texts are returned even for unchecked outputs, so they are kept for later use. COM3 with
// 9600 becomes "COM3:9600".
TBroadcastSettings TDataBroadcastForm::Result() const
{
    TBroadcastSettings s;
    s.Udp = UDPportEnabled->isChecked();
    s.Tcp = TCPportEnabled->isChecked();
    s.Serial = ComPortEnabled->isChecked();
    s.UdpPort = DialogText(UDPportBox);
    s.TcpPort = DialogText(TCPPortBox);
    s.SerialPort = DialogText(ComPortBox) + ':' + DialogText(BaudRateBox);
    // The master switch is derived: one checked output turns it on, and clearing all three turns
    // it off.
    s.Enabled = s.Udp || s.Tcp || s.Serial;
    return s;
}
