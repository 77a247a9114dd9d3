/*
 * Shows a group of HF channels in one window: a status page with a panel for each channel and a
 * tab page to operate each one. User actions go from a page's widgets to its THFChannel, and the
 * channel reports back through OnChanged, upon which SyncControls() copies its whole state into
 * the widgets and the status panel. The syncing_ flag keeps that copying from being taken for user
 * input. The server window creates the pages from the settings, steps the scan cycle over them and
 * refreshes its caption with two timers. Those timers must be gone before the pages are deleted.
 */
#include "HFServerForm.h"
#include "TerminalWidgets.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "Decoder.h"
#include "IniFile2.h"
#include "ModuleWindowHide.h"
#include "NumberText.h"
#include "RunState.h"
#include "RadioControlThread.h"
#include "SessionEngine.h"
#include "SpectrumForm.h"
#include "SettingsStores.h"
#include "SubTimer.h"
#include "SystemsList.h"
#include "TerminalStatus.h"
#include "TextUtils.h"
#include "WindowPlacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

THFServerForm* HFServerForm = nullptr;

namespace {

// Program times are counted in days, so one second is 1/86400; due times below are ProgramNow()
// plus a multiple of this.
constexpr double HFFormSecond = 1.0 / 86400;

QString HFFormText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

// A plain value gets an empty style sheet, which takes away the red left by an earlier call.
void HFFormHighlight(QLabel* label, const QByteArray& text, bool high)
{
    label->setText(HFFormText(text));
    label->setStyleSheet(high ? QStringLiteral("color: red; font-weight: bold") : QString());
}

// The PSK unproto levels of the tools panel.
QStringList PskUnprotoLevels()
{
    QStringList out;
    const QStringList p2 = {QStringLiteral("P2/100"), QStringLiteral("P2/200"), QStringLiteral("P2/400"), QStringLiteral("P2/800")};
    const QStringList p3 = {QStringLiteral("P3/200"),  QStringLiteral("P3/600"),  QStringLiteral("P3/1400"),
                            QStringLiteral("P3/2800"), QStringLiteral("P3/3200"), QStringLiteral("P3/3600")};
    for (const QStringList* group : {&p2, &p3}) {
        out << *group;
        for (const QString& item : *group)
            out << item + QStringLiteral("/long");
    }
    QStringList p4;
    for (int i = 1; i <= 10; ++i)
        p4 << QStringLiteral("P4/SL%1").arg(i);
    out << p4;
    for (const QString& item : std::as_const(p4))
        out << item + QStringLiteral("/long");
    return out;
}

}  // namespace

// --- Status panel ---------------------------------------------------------------------------------------

THFStatusFormette::THFStatusFormette(QWidget* parent, int channel, QTabWidget* pages)
    : QGroupBox(parent), Channel(channel), pages_(pages)
{
    setObjectName(QStringLiteral("HFStatus%1").arg(channel));
    setTitle(QStringLiteral("Chan %1 status").arg(channel));
    auto* layout = new QFormLayout(this);
    // Stores the value label in the given member and returns the caption label, which only the
    // callsign row keeps, because Show() hides both of its labels together.
    auto row = [this, layout](const char* caption, QLabel*& value) {
        value = new QLabel(this);
        auto* label = new QLabel(QString::fromLatin1(caption), this);
        layout->addRow(label, value);
        return label;
    };
    row("Frequency:", FrequencyBox);
    row("Connected To:", ConnectedToBox);
    row("Last Connect:", LastConnectBox);
    row("Modem status:", DecoderStatus);
    row("Link status:", ConnectStatus);
    CallsignCaption = row("Our callsign:", CallsignBox);
    row("Radio status:", RadioStatus);
    DecoderStatus->setText(QStringLiteral("Initializing"));
}

void THFStatusFormette::Show(const THFStatusPanel& panel)
{
    HFFormHighlight(FrequencyBox, panel.Frequency, panel.FrequencyHigh);
    HFFormHighlight(ConnectedToBox, panel.ConnectedTo, panel.ConnectedHigh);
    LastConnectBox->setText(HFFormText(panel.LastConnect));
    HFFormHighlight(DecoderStatus, panel.ModemStatus, panel.ModemHigh);
    HFFormHighlight(ConnectStatus, panel.LinkStatus, panel.LinkHigh);
    CallsignBox->setText(HFFormText(panel.Callsign));
    CallsignBox->setVisible(panel.CallsignVisible);
    CallsignCaption->setVisible(panel.CallsignVisible);
    HFFormHighlight(RadioStatus, panel.RadioStatus, panel.RadioHigh);
}

// Brings the channel's page to the front. Pages are found by their "channel" property, not by tab
// index, because channels that are not set up have no tab: with channels 1 and 3 alone, channel 3
// is at index 2. The status page carries 0 and so matches no panel.
void THFStatusFormette::GroupBoxClick()
{
    if (pages_) {
        for (int i = 0; i < pages_->count(); ++i) {
            if (pages_->widget(i)->property("channel").toInt() == Channel)
                pages_->setCurrentIndex(i);
        }
    }
}

void THFStatusFormette::mousePressEvent(QMouseEvent* event)
{
    GroupBoxClick();
    QGroupBox::mousePressEvent(event);
}

// --- Channel page ---------------------------------------------------------------------------------------

TSimpleTermForm::TSimpleTermForm(QWidget* parent, bool enabled, int channel)
    : QWidget(parent), channel_(std::make_unique<THFChannel>(channel))
{
    setObjectName(QStringLiteral("SimpleTerm%1").arg(channel));
    setProperty("channel", channel);
    BuildWidgets();
    THFChannel& ch = *channel_;
    ch.Owner = this;
    ch.OnChanged = [this] { SyncControls(); };
    ch.SetBusyCursor = [this](bool busy) {
        if (busy)
            setCursor(Qt::WaitCursor);
        else
            unsetCursor();
    };
    ch.AddTrace = [](const QByteArray& line) { AddTraceLine(line); };
    ApplyTerminalFont();
    ch.Create(enabled);
    // The echo is connected only when the startup was not aborted.
    if (!StartupAborted.load()) {
        ch.Engine().Echo().OnAppend = [this](const QByteArray& piece, quint32) {
            EchoBox->moveCursor(QTextCursor::End);
            // Works on a copy, as replace() changes its object. CR LF pairs and the line break
            // mark both become a single newline for the text box.
            EchoBox->insertPlainText(HFFormText(QByteArray(piece).replace("\r\n", "\n").replace(kLineBreakMark, '\n')));
        };
    }
    SyncControls();
}

TSimpleTermForm::~TSimpleTermForm()
{
    delete spectrum_.data();  // it uses the channel's driver
    // reset() empties the pointer before it destroys the channel, so a change reported during the
    // destruction makes SyncControls() return at once.
    channel_.reset();         // releases the modem
}

TSpectrumForm* TSimpleTermForm::Spectrum() const
{
    return spectrum_.data();
}

// Opens the spectrum window, or brings the existing one to the front. Without an initialised modem
// there is no driver to show, so the click does nothing. The channel's receive frequency is handed
// over only when the window is created, not when it is raised again.
void TSimpleTermForm::SpectrumButtonClick()
{
    THFChannel& ch = *channel_;
    if (!ch.Decoder || !ch.ModemInitialised)
        return;
    if (!spectrum_) {
        spectrum_ = new TSpectrumForm(this, ch.Decoder, ch.Trx());
        spectrum_->UseChannel(ch.Number, ch.Section);
        spectrum_->TakeOpeningFrequency(ch.RxFrequency);
    }
    spectrum_->show();
    spectrum_->raise();
}

// Applies the user's font to the echo and the keyboard line. A missing or blank setting leaves
// both as they are, and a size of 0 or less keeps the point size of the echo's present font.
void TSimpleTermForm::ApplyTerminalFont()
{
    const QByteArray text = UserIni ? UserIni->ReadString(QByteArrayLiteral("Settings"), QByteArrayLiteral("Terminal Font"), {})
                                    : QByteArray();
    if (TrimBlanks(text).isEmpty())
        return;
    const TTerminalFontSetting setting = ParseTerminalFont(text);
    QFont font = EchoBox->font();
    font.setFamily(AnsiToUnicode(setting.Name));
    if (setting.Size > 0)
        font.setPointSize(setting.Size);
    font.setBold(setting.Bold);
    font.setItalic(setting.Italic);
    EchoBox->setFont(font);
    KeyboardBox->setFont(font);
}

// Creates the widgets and connects them to the channel. Handlers on clicked and textActivated
// answer to the user alone, because Qt does not emit these signals for setChecked() or a text set
// by the program. A spin box emits valueChanged for setValue() too, so its handler has to test
// syncing_.
void TSimpleTermForm::BuildWidgets()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ToolBar = new QToolBar(this);
    layout->addWidget(ToolBar);
    ConnButton = AddTerminalButton(ToolBar, "Connect", "Call the station in the station box", true);
    DiscButton = AddTerminalButton(ToolBar, "Stop", "Disconnect (twice: at once)", false);
    BBSbutton = AddTerminalButton(ToolBar, "BBS", "BBS forwarding mode", true);
    KeyboardButton = AddTerminalButton(ToolBar, "Keyboard", "Keyboard dialog mode", true);
    TestButton = AddTerminalButton(ToolBar, "Tools", "Transmit levels and test transmissions", true);
    EnabledButton = AddTerminalButton(ToolBar, "Enabled", "Enable or disable the channel", true);
    LinkMessagesButton = AddTerminalButton(ToolBar, "Link msgs", "Show the modem's link messages", false);
    SpectrumButton = AddTerminalButton(ToolBar, "Spectrum", "The modem's audio spectrum", false);
    SystemBox = new QComboBox(ToolBar);
    StationBox = new QComboBox(ToolBar);
    FreqBox = new QComboBox(ToolBar);
    for (QComboBox* box : {SystemBox, StationBox, FreqBox}) {
        box->setEditable(true);
        box->setMinimumContentsLength(10);
        ToolBar->addWidget(box);
    }

    TestPanel = new QWidget(this);
    auto* tools = new QGridLayout(TestPanel);
    ConnectsDisabledBox = new QCheckBox(QStringLiteral("Connects Disabled"), TestPanel);
    // Needs no member: the choice is kept in the channel's OnePercentSteps and nothing else sets
    // the box.
    auto* onePercent = new QCheckBox(QStringLiteral("1% power steps"), TestPanel);
    tools->addWidget(ConnectsDisabledBox, 0, 0);
    tools->addWidget(onePercent, 0, 1);
    tools->addWidget(new QLabel(QStringLiteral("FSK"), TestPanel), 1, 0);
    FSKAbox = new QSpinBox(TestPanel);
    // The range also limits what SyncControls() can show: setValue() brings a level outside 0 to
    // 4095 to the nearer end.
    FSKAbox->setRange(0, 4095);
    FSKUnprotoLevelBox = new QComboBox(TestPanel);
    FSKUnprotoLevelBox->addItems({QStringLiteral("100"), QStringLiteral("200")});
    FSKbutton = new QToolButton(TestPanel);
    FSKbutton->setText(QStringLiteral("Xmit"));
    FSKbutton->setCheckable(true);
    tools->addWidget(FSKAbox, 1, 1);
    tools->addWidget(FSKUnprotoLevelBox, 1, 2);
    tools->addWidget(FSKbutton, 1, 3);
    tools->addWidget(new QLabel(QStringLiteral("PSK"), TestPanel), 2, 0);
    PSKAbox = new QSpinBox(TestPanel);
    PSKAbox->setRange(0, 4095);
    PSKUnprotoLevelBox = new QComboBox(TestPanel);
    PSKUnprotoLevelBox->addItems(PskUnprotoLevels());
    PSKbutton = new QToolButton(TestPanel);
    PSKbutton->setText(QStringLiteral("Xmit"));
    PSKbutton->setCheckable(true);
    tools->addWidget(PSKAbox, 2, 1);
    tools->addWidget(PSKUnprotoLevelBox, 2, 2);
    tools->addWidget(PSKbutton, 2, 3);
    ToneButton = new QToolButton(TestPanel);
    ToneButton->setText(QStringLiteral("Tone"));
    ToneButton->setCheckable(true);
    ToneFreq1Box = new QLineEdit(QStringLiteral("1500"), TestPanel);
    ToneFreq2Box = new QLineEdit(QStringLiteral("0"), TestPanel);
    tools->addWidget(ToneButton, 3, 0);
    tools->addWidget(ToneFreq1Box, 3, 1);
    tools->addWidget(ToneFreq2Box, 3, 2);
    TuneButton = new QToolButton(TestPanel);
    TuneButton->setText(QStringLiteral("Tune"));
    AutoButton = new QToolButton(TestPanel);
    AutoButton->setText(QStringLiteral("AutoLevel"));
    tools->addWidget(TuneButton, 4, 0);
    tools->addWidget(AutoButton, 4, 1);
    TestPanel->hide();
    layout->addWidget(TestPanel);

    EchoBox = new QPlainTextEdit(this);
    EchoBox->setReadOnly(true);
    KeyboardBox = new QLineEdit(this);
    layout->addWidget(EchoBox, 1);
    layout->addWidget(KeyboardBox);
    auto* status = new QHBoxLayout();
    for (int i = 0; i < 3; ++i) {
        Panels[i] = new QLabel(this);
        Panels[i]->setFrameShape(QFrame::StyledPanel);
        // The third panel gets twice the stretch of the other two.
        status->addWidget(Panels[i], i == 2 ? 2 : 1);
    }
    // The "Power / SWR" panel: the radio's meter and the power meter, shown while a meter runs.
    PowerLabel = new QLabel(this);
    PowerLabel->setFrameShape(QFrame::StyledPanel);
    PowerLabel->hide();
    status->addWidget(PowerLabel, 1);
    layout->addLayout(status);

    connect(ConnButton, &QToolButton::clicked, this, [this] { channel_->ConnBtnClick(); });
    connect(DiscButton, &QToolButton::clicked, this, [this] { channel_->DiscBtnClick(); });
    connect(BBSbutton, &QToolButton::clicked, this, [this] { channel_->BBSbuttonClick(); });
    connect(KeyboardButton, &QToolButton::clicked, this, [this] { channel_->KeyboardButtonClick(); });
    connect(TestButton, &QToolButton::clicked, this, [this] { channel_->TestButtonClick(); });
    // The button is checkable, so Qt has already toggled it and passes the new state. The
    // channel's own state is put back into it by the next SyncControls().
    connect(EnabledButton, &QToolButton::clicked, this, [this](bool on) { channel_->EnabledButtonClick(on); });
    connect(LinkMessagesButton, &QToolButton::clicked, this, [this] { channel_->ToolButton1Click(); });
    connect(SpectrumButton, &QToolButton::clicked, this, [this] { SpectrumButtonClick(); });
    connect(SystemBox, &QComboBox::textActivated, this, [this](const QString& text) {
        if (!syncing_)
            channel_->SystemBoxChange(UnicodeToAnsi(text));
    });
    connect(StationBox, &QComboBox::textActivated, this, [this](const QString& text) {
        if (!syncing_)
            channel_->StationBoxChange(UnicodeToAnsi(text));
    });
    connect(FreqBox, &QComboBox::textActivated, this, [this](const QString& text) {
        if (!syncing_)
            channel_->FreqBoxChange(UnicodeToAnsi(text));
    });
    // A carriage return ends the line, as text() contains none. The queue is processed right away,
    // so that the line does not wait for the channel's next round.
    connect(KeyboardBox, &QLineEdit::returnPressed, this, [this] {
        channel_->Engine().KeyboardQueue.Add(UnicodeToAnsi(KeyboardBox->text()) + '\r');
        channel_->Engine().ProcessLinkQueues();
        KeyboardBox->clear();
    });
    connect(ConnectsDisabledBox, &QCheckBox::clicked, this, [this](bool on) { channel_->ConnectsDisabledBoxClick(on); });
    // The new step sizes reach the spin boxes through SyncControls(), which sets them only while
    // the tools panel is shown.
    connect(onePercent, &QCheckBox::toggled, this, [this](bool on) {
        channel_->OnePercentSteps = on;
        channel_->UpdateLevelSteps();
        SyncControls();
    });
    connect(FSKAbox, &QSpinBox::valueChanged, this, [this](int value) {
        if (!syncing_)
            channel_->FSKAboxChange(value);
    });
    connect(PSKAbox, &QSpinBox::valueChanged, this, [this](int value) {
        if (!syncing_)
            channel_->PSKAboxChange(value);
    });
    // The level is read at the moment of the click; a later choice in the box is passed on by
    // UnprotoLevelChange().
    connect(FSKbutton, &QToolButton::clicked, this, [this](bool down) {
        channel_->FSKbuttonClick(down, UnicodeToAnsi(FSKUnprotoLevelBox->currentText()));
    });
    connect(PSKbutton, &QToolButton::clicked, this, [this](bool down) {
        channel_->PSKbuttonClick(down, UnicodeToAnsi(PSKUnprotoLevelBox->currentText()));
    });
    connect(FSKUnprotoLevelBox, &QComboBox::textActivated, this,
            [this](const QString& text) { channel_->UnprotoLevelChange(false, UnicodeToAnsi(text)); });
    connect(PSKUnprotoLevelBox, &QComboBox::textActivated, this,
            [this](const QString& text) { channel_->UnprotoLevelChange(true, UnicodeToAnsi(text)); });
    connect(ToneButton, &QToolButton::clicked, this, [this](bool down) {
        channel_->ToneButtonClick(down, UnicodeToAnsi(ToneFreq1Box->text()), UnicodeToAnsi(ToneFreq2Box->text()));
    });
    connect(ToneFreq1Box, &QLineEdit::textEdited, this,
            [this](const QString& text) { channel_->ToneFreqChange(1, UnicodeToAnsi(text)); });
    connect(ToneFreq2Box, &QLineEdit::textEdited, this,
            [this](const QString& text) { channel_->ToneFreqChange(2, UnicodeToAnsi(text)); });
    connect(TuneButton, &QToolButton::clicked, this, [this] { channel_->TuneButtonClick(); });
    connect(AutoButton, &QToolButton::clicked, this, [this] { channel_->AutoButtonClick(); });
}

// Copies the channel's state into the widgets. It can be called at any time on the main thread and
// as often as wanted. A call that arrives while one is running is dropped, which stops the loop of
// a widget signal changing the channel and the channel reporting back.
void TSimpleTermForm::SyncControls()
{
    if (syncing_ || !channel_)
        return;
    syncing_ = true;
    const THFChannelControls& c = channel_->Controls;
    SyncTerminalBox(SystemBox, c.SystemBox);
    SyncTerminalBox(StationBox, c.StationBox);
    SyncTerminalBox(FreqBox, c.FreqBox);
    FreqBox->setToolTip(HFFormText(c.FreqHint));
    FreqBox->setStyleSheet(c.FreqHolding ? QStringLiteral("background: palette(button)") : QString());
    ConnButton->setChecked(c.ConnectDown);
    ConnButton->setText(c.ConnectOccupied ? QStringLiteral("Busy") : QStringLiteral("Connect"));
    BBSbutton->setChecked(c.BBSDown);
    BBSbutton->setEnabled(c.BBSEnabled);
    KeyboardButton->setChecked(c.KeyboardDown);
    // The button and the panel both follow the channel's ToolsShown, so they cannot disagree when
    // the channel closes the panel itself.
    TestButton->setChecked(c.ToolsShown);
    TestPanel->setVisible(c.ToolsShown);
    EnabledButton->setChecked(c.EnabledDown);
    SpectrumButton->setEnabled(channel_->ModemInitialised);
    // deleteLater() leaves the deletion to the event loop, so this method can be reached from a
    // handler of that window without deleting it under its own feet.
    if (!channel_->Decoder && spectrum_)
        spectrum_->deleteLater();  // the driver it showed is gone
    if (TRadioControlThread* trx = channel_->Trx())
        AutoButton->setEnabled(trx->CanReadMeters());
    else
        AutoButton->setEnabled(false);
    ConnectsDisabledBox->setChecked(c.ConnectsDisabled);
    // The keyboard line gives way to the tools panel and to BBS mode, where typed text has no use.
    KeyboardBox->setVisible(!c.ToolsShown && !c.BBSDown);
    // The transmit buttons show what the channel is sending: a transmission stopped by Escape, by
    // another test transmission or by closing the panel releases its button.
    FSKbutton->setChecked(channel_->FSKXmitDown);
    PSKbutton->setChecked(channel_->PSKXmitDown);
    ToneButton->setChecked(channel_->ToneDown);
    // Levels are copied only while the panel shows them; opening it brings them up to date, as its
    // visibility is set in this same method.
    if (c.ToolsShown) {
        FSKAbox->setValue(channel_->FSKLevel);
        FSKAbox->setSingleStep(channel_->FSKStep);
        PSKAbox->setValue(channel_->PSKLevel);
        PSKAbox->setSingleStep(channel_->PSKStep);
        AutoButton->setText(channel_->AutoLevelRunning ? QStringLiteral("Stop") : QStringLiteral("AutoLevel"));
    }
    // With the panel shown the radio's readings are here instead of in panel 0.
    PowerLabel->setVisible(c.PowerPanelVisible);
    if (c.PowerPanelVisible) {
        QString text;
        if (TRadioControlThread* trx = channel_->Trx()) {
            // A level below 0 counts as no reading. The signal comes first and needs a meter
            // scale; otherwise the power is shown. With signal -1 and power 50 the text starts
            // with "Pwr:  50"; with neither there is no such part.
            if (trx->SignalLevel.load() >= 0 && trx->MeterFullScale() > 0)
                text = QStringLiteral("Sig: %1  ").arg(trx->SignalLevel.load(), 3, 'f', 0);
            else if (trx->PowerLevel.load() >= 0)
                text = QStringLiteral("Pwr: %1  ").arg(trx->PowerLevel.load(), 3, 'f', 0);
        }
        TPowerMeterThread* meter = channel_->PowerMeter();
        // An old reading is not shown as if it were current. Fresh values of 95.4, 2.1 and 1.34
        // give "Power 95 / 2  SWR 1.34".
        if (meter && meter->ReadingFresh(ProgramNow()))
            text += QStringLiteral("Power %1 / %2  SWR %3")
                        .arg(meter->Forward.load(), 0, 'f', 0)
                        .arg(meter->Reflected.load(), 0, 'f', 0)
                        .arg(meter->Swr.load(), 0, 'f', 2);
        else
            text += QStringLiteral("Power / SWR: no reading");
        PowerLabel->setText(text);
    }
    for (int i = 0; i < 3; ++i)
        Panels[i]->setText(HFFormText(c.Panels[i]));
    const QByteArray& modem = c.Panels[1];
    QString colour;
    // The first match wins, so a status with both "Error" and "Traffic" is red. The colour is
    // drawn as a wide right border of the panel; with no match the style is cleared.
    if (modem.contains("Error") || modem.contains("Retry"))
        colour = QStringLiteral("red");
    else if (modem.contains("Request"))
        colour = QStringLiteral("yellow");
    else if (modem.contains("Traffic"))
        colour = QStringLiteral("lime");
    Panels[1]->setStyleSheet(colour.isEmpty() ? QString() : QStringLiteral("border-right: 20px solid %1").arg(colour));
    // Null until the server window has made the panel, which is why that window calls
    // SyncControls() once more after setting it.
    if (StatusPanel)
        StatusPanel->Show(channel_->Status);
    syncing_ = false;
}

// --- The server window ----------------------------------------------------------------------------------

THFServerForm::THFServerForm(QWidget* owner, bool autoStarted, bool ownTaskbar)
    : TForm2(owner, autoStarted, ownTaskbar)
{
    HFServerForm = this;
    setObjectName(QStringLiteral("HFServerForm"));
    setWindowTitle(QStringLiteral("HF Server"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    PageControl = new QTabWidget(central);
    layout->addWidget(PageControl, 1);
    auto* bottom = new QHBoxLayout();
    TraceBox = new QCheckBox(QStringLiteral("Write Trace Log"), central);
    FilterTraceBox = new QCheckBox(QStringLiteral("Filter Trace"), central);
    CloseButton = new QPushButton(QStringLiteral("Hide"), central);
    bottom->addWidget(TraceBox);
    bottom->addWidget(FilterTraceBox);
    bottom->addStretch(1);
    bottom->addWidget(CloseButton);
    layout->addLayout(bottom);
    setCentralWidget(central);
    connect(CloseButton, &QPushButton::clicked, this, &THFServerForm::CloseButtonClick);

    ScrollBox1 = new QScrollArea(PageControl);
    ScrollBox1->setWidgetResizable(true);
    auto* status = new QWidget(ScrollBox1);
    statusLayout_ = new QVBoxLayout(status);
    ScrollBox1->setWidget(status);
    PageControl->addTab(ScrollBox1, QStringLiteral("Status"));
    ScrollBox1->setProperty("channel", 0);

    // Channels are numbered from 1 and entry 0 stays null. Filled before the early return, so that
    // ChannelForm() and closeEvent() also work in a window whose startup was aborted. Such a
    // window has no timers.
    channels_.assign(1, nullptr);
    if (StartupAborted.load())
        return;
    DebugLog(QByteArrayLiteral("HF Server window opening"));
    // A missing count means one channel and a negative one means none.
    const int count = std::max(0, CommonIni ? CommonIni->ReadInteger(QByteArray(HFServerSection), QByteArrayLiteral("Channel count"), 1) : 1);
    channels_.assign(size_t(count) + 1, nullptr);
    for (int n = 1; n <= count; ++n) {
        const QByteArray section = HFChannelSectionPrefix + QByteArray::number(n);
        // A channel without a decoder type is not set up: it gets no tab and its entry stays null,
        // so users of channels_ must expect gaps.
        if (!CommonIni || CommonIni->ReadString(section, QByteArrayLiteral("DecoderType"), {}).isEmpty())
            continue;
        const bool enabled = CommonIni->ReadBool(section, QByteArrayLiteral("Enabled"), true);
        auto* page = new TSimpleTermForm(PageControl, enabled, n);
        PageControl->addTab(page, QStringLiteral("Chan %1").arg(n));
        auto* panel = new THFStatusFormette(status, n, PageControl);
        statusLayout_->addWidget(panel);
        page->StatusPanel = panel;
        // The page filled its controls before it had a status panel; this fills the panel.
        page->SyncControls();
        channels_[size_t(n)] = page;
        panels_.push_back(panel);
    }
    statusLayout_->addStretch(1);
    // Scan interval.
    int interval = UserIni ? StrToIntDefault(UserIni->ReadString(QByteArrayLiteral("Scanner"), QByteArrayLiteral("Scan Interval"), QByteArrayLiteral("0")), 0) : 0;
    // Loaded once, so the interval and the scan list come from the same system.
    TSystemsEntry* system = DefaultSystem.load();
    if (interval < 1 && system && system->SystemIni)
        interval = system->SystemIni->ReadInteger(QByteArrayLiteral("Frequency Setup"), QByteArrayLiteral("Scan Interval"), 0);
    scanInterval_ = interval < 1 ? 2 : interval;
    // Channel order from the default system's scan list.
    QByteArrayList keys;
    if (system && system->SystemIni)
        system->SystemIni->ReadSection(QByteArrayLiteral("Scan List"), keys);
    order_ = BuildChannelOrder(count, keys);
    // The list is made anew at each call, so it leaves out pages deleted since. Entry 0 of the
    // order is skipped, as are numbers without a page.
    cycle_.Members = [this] {
        QList<THFScanMember*> members;
        for (int i = 1; i < order_.size(); ++i) {
            if (TSimpleTermForm* page = ChannelForm(order_[i]))
                members << &page->Channel();
        }
        return members;
    };
    cycle_.Trace = [](const QByteArray& line) { AddTraceLine(line); };
    scanTimer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("HF Server scan"), [this] { ScanCycleTick(); });
    // The first cycle starts one full interval after the opening. Each timer is given its next due
    // time by its own handler.
    scanTimer_->SetDueTime(ProgramNow() + scanInterval_ * HFFormSecond);
    captionTimer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("HF Server caption"), [this] { UpdateCaption(); });
    captionTimer_->SetDueTime(ProgramNow() + 0.1 * HFFormSecond);
    RestoreWindowPlacement(this, QByteArray(HFServerPlacementName), 0, 600, 400);
    DebugLog(QByteArrayLiteral("HF Server window opened"));
}

THFServerForm::~THFServerForm()
{
    // The handlers use this window and its pages, so the timers go first; pages that closeEvent()
    // did not delete go later, with the other child widgets.
    scanTimer_.reset();
    captionTimer_.reset();
    if (HFServerForm == this)
        HFServerForm = nullptr;
}

// Null for 0, for a number out of range, for a channel that is not set up and after the window has
// closed.
TSimpleTermForm* THFServerForm::ChannelForm(int n) const
{
    return n > 0 && n < int(channels_.size()) ? channels_[size_t(n)] : nullptr;
}

// Starts a cycle or carries the running one a step further, then sets its own next due time. The
// trace boxes are read at each tick, so a change works in the middle of a cycle.
void THFServerForm::ScanCycleTick()
{
    cycle_.TraceOn = TraceBox->isChecked();
    cycle_.FilterTraceOn = FilterTraceBox->isChecked();
    bool over = false;
    if (cycle_.Phase() == THFScanCycle::TPhase::Idle) {
        cycle_.Start();
        // Still idle after the start means there was nothing to wait for, and the cycle counts as
        // over.
        over = cycle_.Phase() == THFScanCycle::TPhase::Idle;
    } else {
        over = cycle_.Step();
    }
    // A waiting cycle comes back in 10 ms; the next cycle one interval after this one ended.
    scanTimer_->SetDueTime(ProgramNow() + (over ? scanInterval_ : ScanPassMs / 1000.0) * HFFormSecond);
}

// Joins link, modem and radio status of each page, as in "HF Server (link,modem,radio;
// link,modem,radio)". Without pages the brackets are empty. It runs ten times a second as long as
// its timer exists.
void THFServerForm::UpdateCaption()
{
    QByteArrayList parts;
    for (TSimpleTermForm* page : channels_) {
        if (!page)
            continue;
        const THFStatusPanel& s = page->Channel().Status;
        parts << s.LinkStatus + ',' + s.ModemStatus + ',' + s.RadioStatus;
    }
    setWindowTitle(HFFormText("HF Server (" + parts.join("; ") + ')'));
    if (captionTimer_)
        captionTimer_->SetDueTime(ProgramNow() + 0.1 * HFFormSecond);
}

// Only hides: closed_ stays false, and the timers and channels run on behind the hidden window.
void THFServerForm::CloseButtonClick()
{
    HideModuleWindow(this);
}

void THFServerForm::changeEvent(QEvent* event)
{
    TForm2::changeEvent(event);
    HideWhenMinimised(this, event);
}

// Shuts the channels down, after a question when the window was started automatically. While the
// program or the session is ending no question is asked, since it would hold up the shutdown. A
// refusal ignores the event and leaves everything running; otherwise WA_DeleteOnClose deletes the
// window afterwards.
void THFServerForm::closeEvent(QCloseEvent* event)
{
    // The shutdown was already done by an earlier close event.
    if (closed_) {
        event->accept();
        return;
    }
    if (AutoStarted && !MainClosing.load() && !SessionEnding.load()) {
        const QByteArray question =
            "Are you sure you want to close the HF Server window?(Use the \"Hide\" button to run it in the background)";
        const bool yes = AskYesNo ? AskYesNo(question)
                                  : QMessageBox::question(this, windowTitle(), HFFormText(question),
                                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
                                        QMessageBox::Yes;
        if (!yes) {
            event->ignore();
            return;
        }
    }
    closed_ = true;
    WriteDebugLog(2, QByteArrayLiteral("HF Server window closing..."));
    // Before the pages are deleted, because both handlers walk through them.
    scanTimer_.reset();
    captionTimer_.reset();
    SaveWindowPlacement(this, QByteArray(HFServerPlacementName));
    for (TSimpleTermForm*& page : channels_) {
        // Deleted here and not left to the destructor, so the modems are released by the time the
        // close event is over. Qt takes the tab of a deleted page out of the tab widget, and the
        // null entry keeps ChannelForm() from returning it.
        delete page;  // the channel releases its modem
        page = nullptr;
    }
    WriteDebugLog(2, QByteArrayLiteral("HF Server window closed!"));
    TForm2::closeEvent(event);
}

// Handles Escape on a channel page; other keys, and Escape on the status page at index 0, go to
// the base class.
void THFServerForm::keyPressEvent(QKeyEvent* event)
{
    const int page = PageControl->currentIndex();
    if (page > 0 && event->key() == Qt::Key_Escape) {
        const int n = PageControl->widget(page)->property("channel").toInt();
        if (TSimpleTermForm* form = ChannelForm(n)) {
            THFChannel& ch = form->Channel();
            // The tools come first: if the channel used the key there, the page stays in front.
            // Otherwise an enabled channel returns to the status page, and a disabled one is
            // enabled and stays shown.
            if (ch.EscapeInTools())
                return;
            if (ch.Controls.EnabledDown)
                PageControl->setCurrentIndex(0);
            else
                ch.EnabledButtonClick(true);
            return;
        }
    }
    TForm2::keyPressEvent(event);
}
