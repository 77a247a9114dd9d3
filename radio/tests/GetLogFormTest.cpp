// The "Get Modem Log" window against an emulated DR modem at its command prompt, on a
// pseudo-terminal or on a TCP port of 127.0.0.1: the port of the settings is offered with its baud
// rate, the log is read sector by sector and saved, a network modem's doubled 0xFF bytes are taken
// back, and a modem that goes away ends the fetch with a message.

#include "DecoderSeams.h"
#include "GetLogForm.h"

#include "../../drivers/tests/SerialEmulator.h"
#include "WidgetTestSupport.h"

#include "Codepage.h"
#include "IniFile2.h"
#include "SettingsStores.h"
#include "StoreFolders.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

namespace {

// A DR modem's command prompt and log on one file descriptor: a pseudo-terminal's master end, or
// the first connection to a listening TCP port. A network modem doubles its 0xFF bytes (telnet).
class TDrLogModem
{
public:
    QByteArray VerReply = "SCS DR-7800 Firmware V.2.10.05\r\ncmd: ";
    QList<QByteArray> Sectors;
    bool Telnet = false;
    int HangUpAfter = -1;  // sectors sent before the modem goes away; -1 never

    ~TDrLogModem()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listen_ >= 0)
            ::close(listen_);
    }

    bool StartPty()
    {
        if (!pty_.Ok())
            return false;
        thread_ = std::thread([this] { Serve(pty_.Master()); });
        return true;
    }
    QByteArray Slave() const { return pty_.SlaveName(); }

    bool StartTcp()
    {
        listen_ = ListenOnLoopback(port_);
        if (listen_ < 0)
            return false;
        thread_ = std::thread([this] {
            const int client = AcceptFirstCaller(listen_, stop_);
            if (client < 0)
                return;
            Serve(client);
            ::close(client);
        });
        return true;
    }
    QByteArray Address() const { return "127.0.0.1:" + QByteArray::number(port_); }

    int SectorsSent() const { return sent_; }
    bool Gone() const { return gone_; }

private:
    void Serve(int fd)
    {
        QByteArray buffer;
        while (!stop_ && !gone_) {
            pollfd item{fd, POLLIN, 0};
            if (::poll(&item, 1, 5) != 1)
                continue;
            char chunk[4096];
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got <= 0) {
                QThread::msleep(2);
                continue;
            }
            buffer.append(chunk, int(got));
            while (!buffer.isEmpty() && !gone_) {
                const char first = buffer.at(0);
                QByteArray reply;
                if (first == '\x1B' || first == '\r') {
                    buffer.remove(0, 1);
                    reply = "\r\ncmd: ";
                } else if (first == '\x16') {
                    buffer.remove(0, 1);
                    sent_ = 0;  // the log from its start
                    reply = QByteArray(1, char(Sectors.size() >> 8)) + char(Sectors.size() & 0xFF);
                } else if (first == '\x06') {
                    buffer.remove(0, 1);
                    if (sent_ == HangUpAfter) {
                        gone_ = true;
                        break;
                    }
                    reply = Sectors.value(sent_++);
                } else {
                    const qsizetype end = buffer.indexOf('\r');
                    if (end < 0)
                        break;
                    const QByteArray command = buffer.left(end).toUpper();
                    buffer.remove(0, end + 1);
                    reply = command == "VER"           ? VerReply
                            : command == "PTCC"        ? QByteArray("PTCC: 0\r\ncmd: ")
                            : command == "SYS LOG GET" ? QByteArray("\r\n")
                                                       : QByteArray("\r\ncmd: ");
                }
                if (Telnet)
                    reply.replace(QByteArray(1, '\xFF'), QByteArray(2, '\xFF'));
                for (qsizetype at = 0; at < reply.size();) {
                    const ssize_t put = ::write(fd, reply.constData() + at, size_t(reply.size() - at));
                    if (put > 0)
                        at += put;
                    else
                        QThread::msleep(1);
                }
            }
        }
        if (gone_ && fd != pty_.Master())
            ::shutdown(fd, SHUT_RDWR);
    }

    TOpenPtyPair pty_;
    int listen_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false}, gone_{false};
    std::atomic<int> sent_{0};
};

// A sector as the modem keeps it: the text, then erased flash.
QByteArray ErasedSector(const QByteArray& text)
{
    return text + QByteArray(256 - text.size(), '\xFF');
}

class GetLogFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!widgettest::HaveWidgets())
            GTEST_SKIP() << "no QApplication in this test program";
        ASSERT_TRUE(dir_.isValid());
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
        savedCapture_ = CaptureFolder;
        CaptureFolder = root_;
        CommonIni->WriteString("Hardware", "DecoderType", "DR-7800");
    }
    void TearDown() override { CaptureFolder = savedCapture_; }

    // Runs the window's events until the conversation with the modem has ended (or ten seconds).
    static bool Settle(TGetLogForm& form)
    {
        QElapsedTimer timer;
        timer.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        } while ((form.Session().Running() || form.Session().Phase == TModemLogSession::TPhase::Idle) &&
                 timer.elapsed() < 10000);
        QCoreApplication::processEvents();
        return !form.Session().Running();
    }

    QTemporaryDir dir_;
    QByteArray root_, savedCapture_;
    std::unique_ptr<ScopedSettingsStores> stores_;
};

}  // namespace

TEST_F(GetLogFormTest, ThePortOfTheSettingsIsQueriedAtItsBaudRate)
{
    TDrLogModem modem;
    modem.Sectors = {ErasedSector("one\r\n"), ErasedSector("two\r\n")};
    ASSERT_TRUE(modem.StartPty());
    CommonIni->WriteString("Hardware", "DR-7800 Port", modem.Slave() + ":57600,N,8,1");
    // The port scan knows the modem by its device name.
    TDecoderSeams seams = DecoderSeams();
    seams.StartComPortScan = [] {};
    const QByteArray pair = modem.Slave() + "=SCS DRAGON 7800";
    seams.GetComPortLists = [pair](QByteArrayList& ports, QByteArrayList* pairs) {
        ports.clear();
        if (pairs)
            *pairs = {pair};
    };
    ScopedDecoderSeams scoped(seams);
    TGetLogForm form(nullptr);
    form.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_GE(form.ComPortBox->findText(AnsiToUnicode(modem.Slave())), 0);
    ASSERT_TRUE(Settle(form));
    EXPECT_EQ(form.ComPortBox->currentText(), AnsiToUnicode(modem.Slave()));
    EXPECT_EQ(form.PortDescriptionLabel->text(), QStringLiteral("(SCS DRAGON 7800)"));
    EXPECT_EQ(form.BaudBox->currentText(), QStringLiteral("57600"));
    EXPECT_EQ(form.ProgressLabel->text(), QStringLiteral("2 sectors (approx 0.5 KB)"));
    EXPECT_TRUE(form.StartButton->isEnabled());
    form.close();
}

// Log lines end in CR LF; the memo takes each sector's text at its end and never rewrites what it
// already shows.
TEST_F(GetLogFormTest, FetchSavesTheLogAndAppendsEachSectorToTheMemo)
{
    TDrLogModem modem;
    QByteArray expected;
    for (int i = 0; i < 40; ++i) {
        // A line end split between two sectors too.
        const QByteArray text = i == 5 ? QByteArray("split\r") : i == 6 ? QByteArray("\nnext\r\n") : "line " + QByteArray::number(i) + "\r\n";
        modem.Sectors << ErasedSector(text);
        expected += text;
    }
    ASSERT_TRUE(modem.StartPty());
    CommonIni->WriteString("Hardware", "DR-7800 Port", modem.Slave() + ":57600,N,8,1");
    TGetLogForm form(nullptr);
    form.setAttribute(Qt::WA_DeleteOnClose, false);
    QByteArrayList asked;
    form.AskYesNo = [&](const QByteArray& text) {
        asked << text;
        return false;
    };
    ASSERT_TRUE(Settle(form));
    ASSERT_TRUE(form.StartButton->isEnabled()) << form.ProgressLabel->text().toStdString();
    const QString file = form.FileBox->text();
    form.StartButtonClick();
    // Another port cannot be chosen while the log comes in.
    EXPECT_FALSE(form.ComPortBox->isEnabled());
    EXPECT_FALSE(form.BaudBox->isEnabled());
    int rewrites = 0;
    QObject::connect(form.LogMemo->document(), &QTextDocument::contentsChange, &form,
                     [&](int, int removed, int) { rewrites += removed > 0 ? 1 : 0; });
    ASSERT_TRUE(Settle(form));
    EXPECT_EQ(form.ProgressLabel->text(), QStringLiteral("Log file saved, 0.3 KB"));
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), expected);
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(rewrites, 0);
    EXPECT_TRUE(form.ComPortBox->isEnabled());
    EXPECT_TRUE(form.BaudBox->isEnabled());
    EXPECT_EQ(form.LogMemo->toPlainText(), AnsiToUnicode(QByteArray(expected).replace("\r\n", "\n")));

    form.FileBox->setText(AnsiToUnicode(root_ + "missing/log.txt"));
    form.StartButtonClick();
    ASSERT_TRUE(Settle(form));
    EXPECT_EQ(form.ProgressLabel->text(), QStringLiteral("Log file could not be saved, error 2"));
    EXPECT_EQ(asked.size(), 1);
    form.close();
}

// A DR-7800 on the network sends its 0xFF bytes twice; once the model is known the port takes them
// back, so that erased flash neither breaks a sector nor reaches the file.
TEST_F(GetLogFormTest, ANetworkModemsDoubledBytesAreTakenBack)
{
    TDrLogModem modem;
    modem.Telnet = true;
    modem.Sectors = {ErasedSector("first\r\n"), QByteArray(256, '\xFF'), ErasedSector("last\r\n")};
    ASSERT_TRUE(modem.StartTcp());
    CommonIni->WriteString("Hardware", "DR-7800 Port", modem.Address());
    TGetLogForm form(nullptr);
    form.setAttribute(Qt::WA_DeleteOnClose, false);
    form.AskYesNo = [](const QByteArray&) { return false; };
    ASSERT_TRUE(Settle(form));
    EXPECT_EQ(form.ComPortBox->currentText(), AnsiToUnicode(modem.Address()));
    ASSERT_TRUE(form.StartButton->isEnabled()) << form.ProgressLabel->text().toStdString();
    form.FileBox->setText(AnsiToUnicode(root_ + "net.txt"));
    form.StartButtonClick();
    ASSERT_TRUE(Settle(form));
    EXPECT_EQ(form.ProgressLabel->text(), QStringLiteral("Log file saved, 0.0 KB"));
    QFile saved(AnsiToUnicode(root_ + "net.txt"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("first\r\nlast\r\n"));
    form.close();
}

// The modem goes away in the middle of the log: the fetch ends with a message, nothing is saved.
TEST_F(GetLogFormTest, AModemThatGoesAwayEndsTheFetchUnsaved)
{
    TDrLogModem modem;
    for (int i = 0; i < 10; ++i)
        modem.Sectors << ErasedSector("line\r\n");
    modem.Telnet = true;
    modem.HangUpAfter = 4;
    ASSERT_TRUE(modem.StartTcp());
    CommonIni->WriteString("Hardware", "DR-7800 Port", modem.Address());
    TGetLogForm form(nullptr);
    form.setAttribute(Qt::WA_DeleteOnClose, false);
    int asked = 0;
    form.AskYesNo = [&](const QByteArray&) { return ++asked, false; };
    ASSERT_TRUE(Settle(form));
    ASSERT_TRUE(form.StartButton->isEnabled()) << form.ProgressLabel->text().toStdString();
    form.FileBox->setText(AnsiToUnicode(root_ + "gone.txt"));
    form.StartButtonClick();
    ASSERT_TRUE(Settle(form));
    EXPECT_TRUE(modem.Gone());
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(root_ + "gone.txt")));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(form.ProgressLabel->text(), QStringLiteral("Error reading log, not saved"));

    // Get Log again opens the port again and says what it found: nobody answers there now.
    form.StartButtonClick();
    ASSERT_TRUE(Settle(form));
    EXPECT_EQ(form.ProgressLabel->text(), QStringLiteral("No reponse from modem"));
    EXPECT_FALSE(QFile::exists(AnsiToUnicode(root_ + "gone.txt")));
    form.close();
}
