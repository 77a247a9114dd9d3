/*
 * Connects a text box to a serial or network port: what arrives is shown, what is typed is sent. A
 * 100 ms timer drives TimerStep, which reads the port, notices a lost device and updates the
 * status panels. Keys are caught in eventFilter before the edit box sees them and go through
 * TypeKey, while Paste and the host reset write to the port directly. Every change of port, baud
 * rate or flow control goes through OpenPort, which closes the port and opens it again with the
 * present settings. closedText_ holds the reason shown while the port is closed.
 */
#include "DumbTermForm.h"

#include "BrevPorts.h"
#include "Codepage.h"
#include "DecoderList.h"
#include "DumbTerminal.h"
#include "IniFile2.h"
#include "PortDescription.h"
#include "SettingsStores.h"
#include "TextUtils.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

TDumbTermForm* DumbTermForm = nullptr;

namespace {

int DumbResetPresses = 0;  // for the program's run: PTC-II frames alternate

QString DumbText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

}  // namespace

TDumbTermForm::TDumbTermForm(QWidget* owner) : TForm2(owner), port_(std::make_unique<TBrevPorts>(32768, 32768))
{
    DumbTermForm = this;
    setObjectName(QStringLiteral("DumbTermForm"));
    setWindowTitle(QStringLiteral("Dumb Terminal"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* row = new QHBoxLayout;
    ComPortBox = new QComboBox(central);
    ComPortBox->setEditable(true);
    BaudBox = new QComboBox(central);
    for (const char* baud : {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"})
        BaudBox->addItem(QString::fromLatin1(baud));
    BaudBox->setCurrentText(QStringLiteral("57600"));
    PortDescriptionLabel = new QLabel(central);
    DTRbox = new QCheckBox(QStringLiteral("DTR"), central);
    RTSBox = new QCheckBox(QStringLiteral("RTS"), central);
    DTRbox->setChecked(true);
    RTSBox->setChecked(true);
    LocalEchoBox = new QCheckBox(QStringLiteral("Local Echo"), central);
    PortOpenBox = new QCheckBox(QStringLiteral("Open Port"), central);
    PortOpenBox->setChecked(true);
    XonXoffBox = new QCheckBox(QStringLiteral("xon/xoff"), central);
    HostButton = new QPushButton(QStringLiteral("Reset Host"), central);
    HostButton->setToolTip(QStringLiteral("Reset controller host mode - Kantronics Only"));
    row->addWidget(new QLabel(QStringLiteral("Port:"), central));
    row->addWidget(ComPortBox);
    row->addWidget(new QLabel(QStringLiteral("Baud:"), central));
    row->addWidget(BaudBox);
    for (QWidget* w : std::initializer_list<QWidget*>{DTRbox, RTSBox, LocalEchoBox, PortOpenBox, XonXoffBox, HostButton}) {
        row->addWidget(w);
        w->installEventFilter(this);  // what is typed there goes to the terminal
    }
    layout->addLayout(row);
    layout->addWidget(PortDescriptionLabel);
    EditBox = new QPlainTextEdit(central);
    EditBox->setReadOnly(true);
    EditBox->installEventFilter(this);
    layout->addWidget(EditBox, 1);
    setCentralWidget(central);
    for (int i = 0; i < 5; ++i) {
        Panels[i] = new QLabel(this);
        statusBar()->addWidget(Panels[i]);
    }
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("E&xit"), this, [this] { close(); });
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    CopyAction = edit->addAction(QStringLiteral("&Copy"), this, [this] { EditBox->copy(); });
    PasteAction = edit->addAction(QStringLiteral("&Paste"), this, [this] { Paste(); });
    SelectAllAction = edit->addAction(QStringLiteral("Select A&ll"), this, [this] { EditBox->selectAll(); });
    ShortcutsEnabledAction = edit->addAction(QStringLiteral("Shortcuts Enabled"), this, [this](bool on) { SetShortcutsEnabled(on); });
    ShortcutsEnabledAction->setCheckable(true);
    // Shortcuts are on when there are no user settings. The loaded value is kept so that
    // closeEvent can tell whether the choice has changed.
    savedShortcutsEnabled_ = !UserIni || UserIni->ReadBool(QByteArrayLiteral("Dumb Term"), QByteArrayLiteral("Shortcuts Enabled"), true);
    SetShortcutsEnabled(savedShortcutsEnabled_);

    // The modem ports of the settings first (with their baud rates), then the scanned ones.
    modemPorts_ = ListModemPorts(true);
    portDescriptions_ = ScannedPortDescriptions();
    for (const QByteArray& name : ModemPortBoxNames(modemPorts_))
        ComPortBox->addItem(DumbText(name));
    // The HF modem's type comes first; if it is empty, that of the packet client is taken, with
    // PTC-II as its default. Without the common settings the type stays empty.
    modemType_ = CommonIni ? CommonIni->ReadString(QByteArrayLiteral("Hardware"), QByteArrayLiteral("DecoderType"), {}) : QByteArray();
    if (modemType_.isEmpty() && CommonIni)
        modemType_ = CommonIni->ReadString(QByteArrayLiteral("Packet Client"), QByteArrayLiteral("DecoderType"), QByteArrayLiteral("PTC-II"));
    // Asks for the bytes of a first press merely to learn whether this modem has a host reset; the
    // press counter is not advanced.
    HostButton->setVisible(!DumbTerminalHostReset(modemType_, 1).isEmpty());
    LocalEchoBox->setChecked(DumbTerminalNeedsEscAfterReset(modemType_));

    // textActivated and, below, clicked come from the operator's actions and not from
    // setCurrentText or setChecked. ComPortBoxChange can therefore set the baud box without
    // opening the port a second time.
    connect(ComPortBox, &QComboBox::textActivated, this, [this] { ComPortBoxChange(); });
    for (QCheckBox* box : {XonXoffBox, PortOpenBox})
        connect(box, &QCheckBox::clicked, this, [this] { OpenPort(); });
    connect(BaudBox, &QComboBox::textActivated, this, [this] { OpenPort(); });
    connect(DTRbox, &QCheckBox::clicked, this, [this](bool on) { port_->SetDTR(on); });
    connect(RTSBox, &QCheckBox::clicked, this, [this](bool on) { port_->SetRTS(on); });
    connect(HostButton, &QPushButton::clicked, this, [this] { HostButtonClick(); });
    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, [this] { TimerStep(); });
    timer_->start();
    EditBox->setFocus();
    // Queued, so the port is first opened from the event loop, after the constructor has returned.
    QMetaObject::invokeMethod(this, [this] { ComPortBoxChange(); }, Qt::QueuedConnection);
}

TDumbTermForm::~TDumbTermForm()
{
    // Covers a window that is destroyed without a close event, for instance along with its owner.
    port_->SetActive(false);
    if (DumbTermForm == this)
        DumbTermForm = nullptr;
}

void TDumbTermForm::ComPortBoxChange()
{
    const QByteArray name = UnicodeToAnsi(ComPortBox->currentText()).trimmed();
    // An empty name leaves the port that is open now as it is.
    if (name.isEmpty())
        return;
    port_->SetActive(false);
    PortDescriptionLabel->setText(DumbText('(' + PortDeviceDescription(portDescriptions_, name) + ')'));
    // A network port has no baud rate to choose, so the box is disabled and keeps its text for the
    // next serial port.
    const bool network = IsNetworkPortName(name);
    BaudBox->setEnabled(!network);
    if (!network) {
        // A port from the modem settings brings its own rate; for one without a rate the box keeps
        // the present choice.
        const QByteArray baud = ModemPortBaud(modemPorts_, name);
        if (!baud.isEmpty())
            BaudBox->setCurrentText(DumbText(baud));
    }
    OpenPort();
}

void TDumbTermForm::OpenPort()
{
    // Closed first in every case, so the settings below are made on a closed port and the early
    // returns leave it closed.
    port_->SetActive(false);
    portOpen_ = false;
    // TimerStep writes this text again on each step while the port is closed, so an error message
    // has to be stored here as well as shown.
    closedText_ = QStringLiteral("Port Closed");
    Panels[0]->setText(closedText_);
    if (!PortOpenBox->isChecked())
        return;
    const QByteArray name = UnicodeToAnsi(ComPortBox->currentText()).trimmed();
    if (name.isEmpty())
        return;
    QByteArray description = name;
    if (!IsNetworkPortName(name)) {
        // COM3 with 9600 in the box becomes "COM3:9600"; the call below fills in what is missing
        // from the second text. A network name is passed on as it is.
        description = name + ':' + UnicodeToAnsi(BaudBox->currentText());
        FillPortSettingsDefaults(description, QByteArrayLiteral("COM1:57600,N,8,1"));
    }
    port_->SetPortName(PortNameFromSpec(description));
    port_->Settings = PortSettingsFromSpec(description);
    port_->FlowOptions = XonXoffBox->isChecked() ? 1 : 0;
    // The lines as their boxes show them, also when the port opens again.
    port_->DTR = DTRbox->isChecked();
    port_->RTS = RTSBox->isChecked();
    port_->SetActive(true);
    // Remembered so that TimerStep can tell a port that was lost later from one that did not open.
    portOpen_ = port_->IsOpen();
    if (!port_->IsOpen() && !port_->ErrorText().isEmpty())
        closedText_ = DumbText(port_->ErrorText());
    Panels[0]->setText(port_->IsOpen() ? DumbText(port_->Description() + " Open") : closedText_);
}

void TDumbTermForm::ShowText(const QByteArray& text, bool echo)
{
    // The box lays a line out whole on each change: a stream without CR (line feeds are dropped)
    // would make one ever longer line and stall the window, so a line is broken at
    // LongestShownLine characters.
    const QByteArray lines = QByteArray(text).replace("\r\n", "\n");
    // The length of a block counts its separator, so an empty last line has length 1 and gives
    // column 0. Starting from the real column lets the limit hold across separate reads.
    int column = EditBox->document()->lastBlock().length() - 1;
    QByteArray shown;
    // Room for the text and the most breaks that can be added, so the buffer need not grow in the
    // loop.
    shown.reserve(lines.size() + lines.size() / LongestShownLine + 1);
    for (const char c : lines) {
        // Tested before a character is added, so a line holds exactly the limit, and a line end
        // arriving at that point gets no extra break. Starting 5 short of the limit, 7 characters
        // put 5 on this line and 2 on the next.
        if (c != '\n' && column >= LongestShownLine) {
            shown += '\n';
            column = 0;
        }
        column = c == '\n' ? 0 : column + 1;
        shown += c;
    }
    // The operator may have clicked or selected something further up. Without this the text would
    // go in there, or replace the selection.
    EditBox->moveCursor(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(echo ? QBrush(Qt::blue) : EditBox->palette().text());
    EditBox->textCursor().insertText(DumbText(shown), format);
    EditBox->moveCursor(QTextCursor::End);
}

void TDumbTermForm::TimerStep()
{
    // Guards against a step that starts while another is still running, which can happen if
    // something called below lets events run.
    if (stepping_)
        return;
    stepping_ = true;
    if (port_->IsOpen()) {
        const QByteArray bytes = port_->Read();
        if (!bytes.isEmpty())
            ShowText(DumbTerminalDisplayText(bytes), false);
    }
    // The device went away, found by this read or by a write since the last step.
    if (portOpen_ && !port_->IsOpen() && !port_->ErrorText().isEmpty())
        closedText_ = DumbText(port_->ErrorText());
    // Updated after the test above, which needs the state left by the step before: open then and
    // closed now is what marks a lost port.
    portOpen_ = port_->IsOpen();
    if (portOpen_) {
        // Each line has its own bit. A value of 21 is 16 + 4 + 1 and shows CTS, DSR and DCD as 1
        // and RI as 0.
        const quint8 lines = port_->ModemStatus();
        Panels[1]->setText((lines & 4) ? QStringLiteral("CTS=1") : QStringLiteral("CTS=0"));
        Panels[2]->setText((lines & 1) ? QStringLiteral("DSR=1") : QStringLiteral("DSR=0"));
        Panels[3]->setText((lines & 16) ? QStringLiteral("DCD=1") : QStringLiteral("DCD=0"));
        Panels[4]->setText((lines & 64) ? QStringLiteral("RI=1") : QStringLiteral("RI=0"));
        // The colour is taken from the text just set: red for "=0", lime otherwise. The first
        // panel holds the port's state and is left out.
        for (int i = 1; i < 5; ++i)
            Panels[i]->setStyleSheet(Panels[i]->text().contains(QStringLiteral("=0")) ? QStringLiteral("background: red")
                                                                                       : QStringLiteral("background: lime"));
    } else {
        Panels[0]->setText(closedText_);
        for (int i = 1; i < 5; ++i) {
            Panels[i]->clear();
            Panels[i]->setStyleSheet(QString());
        }
    }
    stepping_ = false;
}

void TDumbTermForm::TypeKey(char key)
{
    // A return is echoed as CR LF, which ShowText turns into one line break; a backspace is not
    // echoed. The echo appears even while the port is closed.
    if (LocalEchoBox->isChecked() && key != '\b')
        ShowText(key == '\r' ? QByteArrayLiteral("\r\n") : QByteArray(1, key), true);
    // output_ is carried from key to key, and the helper decides what is due now. An empty result
    // means there is nothing to send for this key.
    const QByteArray out = DumbTerminalTypedKey(output_, key, port_->IsUdp());
    if (!out.isEmpty() && port_->IsOpen())
        port_->Write(out);
}

void TDumbTermForm::Paste()
{
    const QByteArray text = UnicodeToAnsi(QApplication::clipboard()->text());
    if (text.isEmpty() || !port_->IsOpen())
        return;
    // Goes out in one piece, with the line ends of the clipboard, and does not pass through
    // TypeKey or output_.
    port_->Write(text);
    if (LocalEchoBox->isChecked())
        ShowText(text, true);
}

void TDumbTermForm::SetShortcutsEnabled(bool on)
{
    shortcutsEnabled_ = on;
    // The menu action reacts to triggered, which setChecked does not emit, so this does not call
    // itself.
    ShortcutsEnabledAction->setChecked(on);
    CopyAction->setShortcut(on ? QKeySequence(QStringLiteral("Ctrl+C")) : QKeySequence());
    PasteAction->setShortcut(on ? QKeySequence(QStringLiteral("Ctrl+V")) : QKeySequence());
    SelectAllAction->setShortcut(on ? QKeySequence(QStringLiteral("Ctrl+A")) : QKeySequence());
}

void TDumbTermForm::HostButtonClick()
{
    // The count rises with each press and is shared by all windows of this run, so closing and
    // reopening the terminal does not restart the alternation.
    const QByteArray bytes = DumbTerminalHostReset(modemType_, ++DumbResetPresses);
    if (bytes.isEmpty() || !port_->IsOpen())
        return;
    port_->Write(bytes);
    if (LocalEchoBox->isChecked())
        ShowText(QByteArrayLiteral("<host reset>\r\n"), true);
    // The ESC follows half a second after the reset. Passing this as context drops the call if the
    // window is gone by then, and the port is tested again because it may have closed meanwhile.
    if (DumbTerminalNeedsEscAfterReset(modemType_))
        QTimer::singleShot(500, this, [this] {
            if (port_->IsOpen())
                port_->Write(QByteArray(1, '\x1B'));
        });
}

bool TDumbTermForm::eventFilter(QObject* watched, QEvent* event)
{
    const bool keyEvent = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
    // The check boxes and the button share the edit box's parent. Space typed on a check box is
    // sent to the port and does not toggle the box.
    if (watched != EditBox && event->type() == QEvent::KeyPress && watched->parent() == EditBox->parent()) {
        // A key typed on a check box or the button (not the port and baud boxes) goes to the
        // terminal, which takes the focus; Tab still moves on.
        const int code = static_cast<QKeyEvent*>(event)->key();
        if (code != Qt::Key_Tab && code != Qt::Key_Backtab) {
            EditBox->setFocus();
            // The event comes back into this filter with the edit box as its target and is handled
            // by the part below.
            QApplication::sendEvent(EditBox, event);
            return true;
        }
    }
    if (watched == EditBox && keyEvent) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int code = key->key();
        const bool letter = code >= Qt::Key_A && code <= Qt::Key_Z;
        const bool digit = code >= Qt::Key_0 && code <= Qt::Key_9;
        if ((key->modifiers() & Qt::ControlModifier) && (letter || digit)) {
            // Ctrl with a letter or digit is the terminal's: the edit box does not act on it.
            if (event->type() == QEvent::ShortcutOverride) {
                // Accepting the override makes Qt deliver the key as a normal key press instead of
                // firing a menu shortcut. The branches below therefore have to carry out select
                // all, copy and paste themselves.
                event->accept();
                return true;
            }
            // With shortcuts off, or for other letters, Ctrl and a letter send the control
            // character: C is the third letter, so Ctrl+C sends 3. Ctrl with a digit sends
            // nothing.
            if (shortcutsEnabled_ && code == Qt::Key_A)
                EditBox->selectAll();
            else if (shortcutsEnabled_ && code == Qt::Key_C)
                EditBox->copy();
            else if (shortcutsEnabled_ && code == Qt::Key_V)
                Paste();
            else if (letter)
                TypeKey(char(code - Qt::Key_A + 1));
            return true;
        }
        // Other keys are left to the usual shortcut handling at this stage; if none takes them,
        // they return as a key press.
        if (event->type() == QEvent::ShortcutOverride)
            return false;
        // Both enter keys send CR. Keys without text, such as the arrows, send nothing, and the
        // edit box does not get them either because the filter returns true. Tab has text and is
        // sent.
        const QByteArray text = UnicodeToAnsi(key->text());
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            TypeKey('\r');
        else if (key->key() == Qt::Key_Backspace)
            TypeKey('\b');
        else if (!text.isEmpty())
            for (char c : text)
                TypeKey(c);
        return true;
    }
    return TForm2::eventFilter(watched, event);
}

void TDumbTermForm::closeEvent(QCloseEvent* event)
{
    // Stopped before the port closes, so no further step reads it or repaints the panels.
    timer_->stop();
    port_->SetActive(false);
    // Written only if it differs from the loaded value, so an unchanged default is not stored.
    if (UserIni && shortcutsEnabled_ != savedShortcutsEnabled_)
        UserIni->WriteBool(QByteArrayLiteral("Dumb Term"), QByteArrayLiteral("Shortcuts Enabled"), shortcutsEnabled_);
    TForm2::closeEvent(event);
}
