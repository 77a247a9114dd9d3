// The dumb terminal on a pseudo-terminal standing in for the modem: what the modem sends is shown
// (control and binary bytes as [hh]), Ctrl keys go to the port unless they are the edit shortcuts,
// and the modem port of the settings is offered with its baud rate.

#include "BrevPorts.h"
#include "Codepage.h"
#include "DecoderSeams.h"
#include "DumbTermForm.h"
#include "DumbTerminal.h"
#include "IniFile2.h"
#include "SettingsStores.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace {

// The modem's end of a pseudo-terminal.
class TPtyModem
{
public:
    TPtyModem()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[128] = {};
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0)
            return;
        termios tty{};
        tcgetattr(master_, &tty);
        cfmakeraw(&tty);
        tcsetattr(master_, TCSANOW, &tty);
        Slave = name;
    }
    ~TPtyModem()
    {
        if (master_ >= 0)
            ::close(master_);
    }
    // Writes all of it; while the terminal's buffer is full, `drain` lets the reader catch up.
    bool Send(const QByteArray& data, const std::function<void()>& drain = {})
    {
        qsizetype at = 0;
        QElapsedTimer timer;
        timer.start();
        while (at < data.size() && timer.elapsed() < 20000) {
            const ssize_t put = ::write(master_, data.constData() + at, size_t(data.size() - at));
            if (put > 0) {
                at += put;
            } else {
                if (drain)
                    drain();
                QThread::msleep(1);
            }
        }
        return at == data.size();
    }
    QByteArray Receive(int want, int waitMs = 2000)
    {
        QByteArray data;
        QElapsedTimer timer;
        timer.start();
        while (data.size() < want && timer.elapsed() < waitMs) {
            char buffer[4096];
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got > 0)
                data.append(buffer, int(got));
            else
                QThread::msleep(2);
        }
        return data;
    }
    // The modem goes away (a USB modem unplugged).
    void Hangup()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    QByteArray Slave;

private:
    int master_ = -1;
};

// DTR and RTS as the port last set them (a pseudo-terminal has no lines).
class TRecordedLines : public TSerialLines
{
public:
    bool Dtr = false, Rts = false;
    bool SetDtr(int, bool on) override
    {
        Dtr = on;
        return true;
    }
    bool SetRts(int, bool on) override
    {
        Rts = on;
        return true;
    }
    bool GetModemLines(int, int& lines) override
    {
        lines = TIOCM_CTS;
        return true;
    }
    bool GetErrorCounts(int, TSerialErrorCounts& counts) override
    {
        counts = {};
        return true;
    }
};

class DumbTermFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        stores_ = std::make_unique<ScopedSettingsStores>(UnicodeToAnsi(dir_.path()) + '/');
        ASSERT_FALSE(modem_.Slave.isEmpty());
        CommonIni->WriteString("Hardware", "DecoderType", "PTC-II");
        CommonIni->WriteString("Hardware", "PTC-II Port", modem_.Slave + ":38400,N,8,1");
    }

    // Steps the window's timer until the edit box holds the text or the time is up.
    bool ShownWithin(TDumbTermForm& form, const QString& text, int waitMs = 3000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < waitMs) {
            form.TimerStep();
            if (form.EditBox->toPlainText().contains(text))
                return true;
            QThread::msleep(5);
        }
        return false;
    }

    static void Press(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text)
    {
        QKeyEvent shortcut(QEvent::ShortcutOverride, key, modifiers, text);
        QApplication::sendEvent(target, &shortcut);
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(target, &press);
    }

    QTemporaryDir dir_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    TPtyModem modem_;
};

}  // namespace

TEST_F(DumbTermFormTest, TheModemPortOfTheSettingsOpensAtItsBaudRate)
{
    TDumbTermForm form(nullptr);
    form.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_GE(form.ComPortBox->findText(AnsiToUnicode(modem_.Slave)), 0);
    form.ComPortBox->setCurrentText(AnsiToUnicode(modem_.Slave));
    form.ComPortBoxChange();
    EXPECT_EQ(form.BaudBox->currentText(), QStringLiteral("38400"));
    EXPECT_TRUE(form.Port().IsOpen());
    form.close();
}

TEST_F(DumbTermFormTest, BinaryAndLongLinesAreShownAsTheyCome)
{
    TDumbTermForm form(nullptr);
    form.setAttribute(Qt::WA_DeleteOnClose, false);
    form.ComPortBox->setCurrentText(AnsiToUnicode(modem_.Slave));
    form.ComPortBoxChange();
    ASSERT_TRUE(form.Port().IsOpen());

    modem_.Send(QByteArray("cmd: \r\n\x07\x00\xFF\xAA\xAA", 12) + "ok\r");
    ASSERT_TRUE(ShownWithin(form, QStringLiteral("ok\n")));
    EXPECT_TRUE(form.EditBox->toPlainText().contains(QStringLiteral("cmd: \n[07][00][FF][AA][AA]ok\n")))
        << form.EditBox->toPlainText().toStdString();

    // A modem left in host mode streams binary without line ends: it all arrives, nothing hangs.
    QByteArray garbage;
    std::srand(7);
    for (int i = 0; i < 40000; ++i) {
        const char c = char(std::rand() & 0xFF);
        garbage += c == '\r' ? 'x' : c;
    }
    ASSERT_TRUE(modem_.Send(garbage + "END\r", [&form] { form.TimerStep(); }));
    ASSERT_TRUE(ShownWithin(form, QStringLiteral("END\n"), 20000));
    // The box lays out a line whole on each change: the run is shown in lines it keeps up with.
    const QString shown = form.EditBox->toPlainText();
    qsizetype longest = 0;
    for (const QString& line : shown.split(QLatin1Char('\n')))
        longest = std::max(longest, line.size());
    EXPECT_LE(longest, TDumbTermForm::LongestShownLine);
    const QString expected = AnsiToUnicode(DumbTerminalDisplayText(garbage + "END\r")).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    EXPECT_TRUE(QString(shown).remove(QLatin1Char('\n')).endsWith(expected));
    form.close();
}

TEST_F(DumbTermFormTest, CtrlKeysGoToThePortUnlessTheyAreTheEditShortcuts)
{
    {
        TDumbTermForm form(nullptr);
    form.setAttribute(Qt::WA_DeleteOnClose, false);
        form.ComPortBox->setCurrentText(AnsiToUnicode(modem_.Slave));
        form.ComPortBoxChange();
        ASSERT_TRUE(form.Port().IsOpen());
        ASSERT_TRUE(form.ShortcutsEnabledAction->isChecked());
        form.LocalEchoBox->setChecked(false);

        Press(form.EditBox, Qt::Key_D, Qt::ControlModifier, QStringLiteral("\x04"));
        EXPECT_EQ(modem_.Receive(1), QByteArray("\x04"));
        Press(form.EditBox, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));  // Copy
        EXPECT_TRUE(modem_.Receive(1, 200).isEmpty());
        QApplication::clipboard()->setText(QStringLiteral("VER\r"));
        Press(form.EditBox, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));  // Paste: to the port
        EXPECT_EQ(modem_.Receive(4), QByteArray("VER\r"));

        form.ShortcutsEnabledAction->trigger();
        EXPECT_FALSE(form.ShortcutsEnabledAction->isChecked());
        Press(form.EditBox, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
        EXPECT_EQ(modem_.Receive(1), QByteArray("\x03"));
        Press(form.EditBox, Qt::Key_5, Qt::ControlModifier, QStringLiteral("5"));  // swallowed
        EXPECT_TRUE(modem_.Receive(1, 200).isEmpty());
        form.close();
    }
    EXPECT_FALSE(UserIni->ReadBool("Dumb Term", "Shortcuts Enabled", true));
    TDumbTermForm again(nullptr);
    again.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_FALSE(again.ShortcutsEnabledAction->isChecked());
    again.close();
}

// The label under the port box names the device the scan found on the port; a port the scan
// does not know says so, a network port gets its readable name.
TEST_F(DumbTermFormTest, PortLabelNamesTheScannedDevice)
{
    TDecoderSeams seams = DecoderSeams();
    seams.StartComPortScan = [] {};
    seams.GetComPortLists = [](QByteArrayList& ports, QByteArrayList* pairs) {
        ports = {"COM1", "COM33"};
        if (pairs)
            *pairs = {"COM1=unknown device", "COM33=FT232R USB UART-FTDI"};
    };
    ScopedDecoderSeams scoped(seams);
    TDumbTermForm form(nullptr);
    form.setAttribute(Qt::WA_DeleteOnClose, false);
    form.PortOpenBox->setChecked(false);
    EXPECT_GE(form.ComPortBox->findText(QStringLiteral("COM33")), 0);
    const struct
    {
        QByteArray port;
        const char* label;
    } cases[] = {{"COM33", "(FT232R USB UART-FTDI)"},
                 {"/dev/ttyUSB0", "(FT232R USB UART-FTDI)"},
                 {modem_.Slave, "(selected port not found)"},
                 {"T8000", "(Local computer TCP port 8000)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port.constData());
        form.ComPortBox->setCurrentText(AnsiToUnicode(c.port));
        form.ComPortBoxChange();
        EXPECT_EQ(form.PortDescriptionLabel->text(), QString::fromLatin1(c.label));
    }
    form.close();
}

// The DTR and RTS boxes hold when the port opens again (another baud rate, xon/xoff): a line that
// keys a transmitter stays off when its box is off.
TEST_F(DumbTermFormTest, LinesFollowTheirBoxesWhenThePortReopens)
{
    TDumbTermForm form(nullptr);
    form.setAttribute(Qt::WA_DeleteOnClose, false);
    auto lines = std::make_shared<TRecordedLines>();
    form.Port().SerialDevice().SetLines(lines);
    form.ComPortBox->setCurrentText(AnsiToUnicode(modem_.Slave));
    form.ComPortBoxChange();
    ASSERT_TRUE(form.Port().IsOpen());
    EXPECT_TRUE(lines->Dtr);
    EXPECT_TRUE(lines->Rts);
    form.DTRbox->click();
    form.RTSBox->click();
    EXPECT_FALSE(lines->Dtr);
    EXPECT_FALSE(lines->Rts);
    form.BaudBox->setCurrentText(QStringLiteral("9600"));
    form.OpenPort();
    ASSERT_TRUE(form.Port().IsOpen());
    EXPECT_FALSE(lines->Dtr);
    EXPECT_FALSE(lines->Rts);
    form.DTRbox->click();
    form.XonXoffBox->click();  // opens the port again
    ASSERT_TRUE(form.Port().IsOpen());
    EXPECT_TRUE(lines->Dtr);
    EXPECT_FALSE(lines->Rts);
    form.close();
}

// What is typed while a check box or the button has the focus goes to the modem, as everywhere
// but in the port and baud boxes: a space does not work the button.
TEST_F(DumbTermFormTest, KeysTypedOnTheButtonsGoToThePort)
{
    TDumbTermForm form(nullptr);
    form.setAttribute(Qt::WA_DeleteOnClose, false);
    form.ComPortBox->setCurrentText(AnsiToUnicode(modem_.Slave));
    form.ComPortBoxChange();
    ASSERT_TRUE(form.Port().IsOpen());
    form.LocalEchoBox->setChecked(false);
    const bool dtr = form.DTRbox->isChecked();
    Press(form.DTRbox, Qt::Key_V, Qt::NoModifier, QStringLiteral("V"));
    Press(form.DTRbox, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(form.DTRbox, &release);
    int resets = 0;
    QObject::connect(form.HostButton, &QPushButton::clicked, [&resets] { ++resets; });
    Press(form.HostButton, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    Press(form.HostButton, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(form.HostButton, &release);
    EXPECT_EQ(modem_.Receive(4), QByteArray("V \r "));
    EXPECT_EQ(form.DTRbox->isChecked(), dtr);
    EXPECT_EQ(resets, 0);
    form.close();
}

// Why the port is not open stays in the status bar: a port that failed to open, a modem that went
// away; a port closed on purpose says "Port Closed".
TEST_F(DumbTermFormTest, StatusKeepsWhyThePortIsNotOpen)
{
    TDumbTermForm form(nullptr);
    form.setAttribute(Qt::WA_DeleteOnClose, false);
    form.ComPortBox->setCurrentText(AnsiToUnicode(modem_.Slave));
    {
        TBrevPorts other;
        other.SetPortName(modem_.Slave);
        other.Settings = "9600,N,8,1";
        other.SetActive(true);
        ASSERT_TRUE(other.IsOpen());
        form.ComPortBoxChange();
        EXPECT_FALSE(form.Port().IsOpen());
        form.TimerStep();
        EXPECT_EQ(form.Panels[0]->text().toStdString(), (modem_.Slave + " is already in use").toStdString());
    }

    form.OpenPort();
    ASSERT_TRUE(form.Port().IsOpen());
    form.TimerStep();
    EXPECT_EQ(form.Panels[0]->text().toStdString(), (modem_.Slave + " Open").toStdString());
    modem_.Hangup();
    QElapsedTimer timer;
    timer.start();
    while (form.Port().IsOpen() && timer.elapsed() < 5000) {
        form.TimerStep();
        QThread::msleep(5);
    }
    form.TimerStep();
    EXPECT_FALSE(form.Port().IsOpen());
    EXPECT_TRUE(form.Panels[0]->text().startsWith(AnsiToUnicode("Port " + modem_.Slave + " lost: ")))
        << form.Panels[0]->text().toStdString();

    form.PortOpenBox->setChecked(false);
    form.OpenPort();
    form.TimerStep();
    EXPECT_EQ(form.Panels[0]->text().toStdString(), "Port Closed");
    form.close();
}

// A modem that goes away while the operator types: the write finds it gone, and the status says
// so as it does when a read finds it.
TEST_F(DumbTermFormTest, ModemGoneWhileTypingIsReported)
{
    TDumbTermForm form(nullptr);
    form.setAttribute(Qt::WA_DeleteOnClose, false);
    form.ComPortBox->setCurrentText(AnsiToUnicode(modem_.Slave));
    form.ComPortBoxChange();
    ASSERT_TRUE(form.Port().IsOpen());
    form.TimerStep();
    modem_.Hangup();
    form.TypeKey('x');
    ASSERT_FALSE(form.Port().IsOpen());
    form.TimerStep();
    EXPECT_TRUE(form.Panels[0]->text().startsWith(AnsiToUnicode("Port " + modem_.Slave + " lost: ")))
        << form.Panels[0]->text().toStdString();
    form.close();
}
