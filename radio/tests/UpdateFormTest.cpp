// The firmware update window against an emulated PTC-IIusb on a pseudo-terminal: the modem is
// checked, then the file goes out sector by sector, each sector after the ACK of the one before.

#include "UpdateForm.h"

#include "../../drivers/tests/SerialEmulator.h"
#include "WidgetTestSupport.h"

#include "Codepage.h"
#include "SettingsStores.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// A PTC-IIusb with an AMD Am29F040 (65535-byte sectors) on a pseudo-terminal; a sector's ACK comes
// once it is all in. With SlowLine it takes the sector bytes at the pace of a slow serial line, so
// that a sector takes several seconds to write; with VanishAfter it goes away (the pseudo-terminal
// closes) after that many sector bytes. With StartTcp it is a network modem on a TCP port of
// 127.0.0.1 instead; with Telnet it doubles its 0xFF bytes both ways.
class TFlashModem
{
public:
    bool SlowLine = false;
    int VanishAfter = -1;
    bool Telnet = false;
    QByteArray VerReply = "SCS PTC-IIusb Firmware V.3.8\r\ncmd: ";
    QByteArray ChipBytes = QByteArray("\x06\x01\xA4\x00\x00\x00\x00", 7);  // AMD Am29F040
    int SectorSize = 65535;

    ~TFlashModem()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (master_ >= 0)
            ::close(master_);
        if (slave_ >= 0)
            ::close(slave_);
        if (listen_ >= 0)
            ::close(listen_);
    }
    bool Start()
    {
        char name[256] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&master_, &slave_, name, &raw, nullptr) != 0)
            return false;
        slaveName_ = name;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        thread_ = std::thread([this] { Serve(master_); });
        return true;
    }
    bool StartTcp()
    {
        quint16 port = 0;
        listen_ = ListenOnLoopback(port);
        if (listen_ < 0)
            return false;
        slaveName_ = "127.0.0.1:" + QByteArray::number(port);
        thread_ = std::thread([this] {
            const int client = AcceptFirstCaller(listen_, stop_);
            if (client < 0)
                return;
            Serve(client);
            ::close(client);
        });
        return true;
    }
    // The port to choose: the pseudo-terminal or the TCP address.
    QByteArray Slave() const { return slaveName_; }
    bool Gone() const { return gone_; }
    int SectorCount() const { return sectorCount_; }
    QByteArray Received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    enum class TState { Command, UpdateAck, UpdateCount, Sectors };

    // What came in, with a network modem's doubled 0xFF bytes taken back.
    QByteArray Take(const char* data, ssize_t size)
    {
        QByteArray bytes;
        for (ssize_t i = 0; i < size; ++i) {
            if (Telnet && data[i] == '\xFF' && !iac_) {
                iac_ = true;
                continue;
            }
            iac_ = false;
            bytes += data[i];
        }
        return bytes;
    }

    void Put(int fd, QByteArray reply)
    {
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

    void Serve(int fd)
    {
        const int sector = SectorSize;
        QByteArray buffer;
        qsizetype inSector = 0;
        while (!stop_) {
            pollfd item{fd, POLLIN, 0};
            if (::poll(&item, 1, 5) != 1)
                continue;
            if (state_ == TState::Sectors) {
                // About 7 KB a second for the bulk of a sector, then the rest a little faster.
                const bool bulk = inSector < 46000;
                char chunk[2048];
                const ssize_t got = ::read(fd, chunk, SlowLine && bulk ? 2048 : 1024);
                if (got <= 0)
                    continue;
                const QByteArray data = Take(chunk, got);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_ += data;
                    if (VanishAfter >= 0 && received_.size() >= VanishAfter) {
                        ::close(master_);
                        master_ = -1;
                        gone_ = true;
                        return;
                    }
                }
                inSector += data.size();
                if (inSector >= sector) {
                    inSector -= sector;
                    if (--sectorsLeft_ == 0)
                        state_ = TState::Command;
                    Put(fd, QByteArray(1, '\x06'));
                }
                if (SlowLine)
                    QThread::msleep(bulk ? 300 : 100);
                continue;
            }
            char chunk[256];
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got <= 0)
                continue;
            buffer += Take(chunk, got);
            while (!buffer.isEmpty() && state_ != TState::Sectors) {
                if (buffer.at(0) == '\x1B') {
                    buffer.remove(0, 1);
                    state_ = TState::Command;
                    Put(fd, "\r\ncmd: ");
                } else if (state_ == TState::UpdateAck) {
                    if (buffer.at(0) == '\x06')
                        Put(fd, ChipBytes);
                    buffer.remove(0, 1);
                    state_ = TState::UpdateCount;
                } else if (state_ == TState::UpdateCount) {
                    if (buffer.size() < 3)
                        break;
                    sectorCount_ = quint8(buffer.at(1)) << 8 | quint8(buffer.at(2));
                    sectorsLeft_ = sectorCount_;
                    buffer.remove(0, 3);
                    state_ = TState::Sectors;
                    Put(fd, QByteArray(1, '\x06'));
                } else {
                    const qsizetype end = buffer.indexOf('\r');
                    if (end < 0)
                        break;
                    const QByteArray command = buffer.left(end).toUpper();
                    buffer.remove(0, end + 1);
                    if (command == "UPDATE") {
                        state_ = TState::UpdateAck;
                        Put(fd, "UPDATE\r\n");
                    } else {
                        Put(fd, command == "VER"    ? VerReply
                                : command == "PTCC" ? QByteArray("PTCC: 0\r\ncmd: ")
                                                    : QByteArray("\r\ncmd: "));
                    }
                }
            }
        }
    }

    int master_ = -1, slave_ = -1, listen_ = -1;
    bool iac_ = false;
    QByteArray slaveName_;
    std::thread thread_;
    std::atomic<bool> stop_{false}, gone_{false};
    std::atomic<TState> state_{TState::Command};
    std::atomic<int> sectorCount_{-1};
    int sectorsLeft_ = 0;
    std::mutex mutex_;
    QByteArray received_;
};

// A PTC-II family image of `size` bytes whose header states that size as the firmware size.
QByteArray UpdateFormImage(int size)
{
    QByteArray image(size, '\x5A');
    image[2] = 32;
    image[3] = 0;
    image[4] = 4;
    image.replace(8, 4, QByteArray("3.8\0", 4));
    for (int i = 0; i < 4; ++i)
        image[32 + 26 + i] = char((quint32(size) >> (8 * i)) & 0xFF);
    return image;
}

// A DR firmware file of `size` bytes: one firmware section full of 0xFF bytes, and its CRC.
QByteArray UpdateFormDrImage(int size)
{
    QByteArray image(size - 4, '\xFF');
    auto put32 = [&image](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            image[at + i] = char((value >> (8 * i)) & 0xFF);
    };
    image.replace(0, 4, QByteArray("P4\x01\x00", 4));
    put32(4, quint32(size));
    image.replace(8, 8, QByteArray(8, '\0'));
    image.replace(16, 4, "P4-F");
    put32(20, quint32(size - 4 - 16));
    put32(24, 0);
    image.replace(28, 5, QByteArray("2.31\0", 5));
    QByteArray crc(4, '\0');
    const quint32 value = FirmwareCrc32(image);
    for (int i = 0; i < 4; ++i)
        crc[i] = char((value >> (8 * i)) & 0xFF);
    return image + crc;
}

// Runs the window's events until `done` or the limit.
bool UpdateFormSettle(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    QCoreApplication::processEvents();
    return done();
}

class UpdateFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!widgettest::HaveWidgets())
            GTEST_SKIP() << "no QApplication in this test program";
        ASSERT_TRUE(dir_.isValid());
        root_ = UnicodeToAnsi(dir_.path()) + '/';
        stores_ = std::make_unique<ScopedSettingsStores>(root_);
    }

    // Checks the started modem, then sends `image` under `name`; what the window told comes back.
    QByteArrayList Update(TFlashModem& modem, const QByteArray& image, const QByteArray& name = "new.ptu")
    {
        QFile file(AnsiToUnicode(root_ + name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(image);
        file.close();
        TUpdateForm form(nullptr);
        form.setAttribute(Qt::WA_DeleteOnClose, false);
        QByteArrayList told;
        form.ShowMessage = [&](const QByteArray& text) { told << text; };
        form.AskYesNo = [](const QByteArray&) { return true; };
        form.ComPortBox->setEditText(AnsiToUnicode(modem.Slave()));
        form.BaudBox->setCurrentText(QStringLiteral("57600"));
        form.FileBox->setText(file.fileName());
        EXPECT_TRUE(UpdateFormSettle([&] { return form.Session().Phase == TFirmwareSession::TPhase::Checked; }, 15000))
            << form.Session().Message.constData();
        EXPECT_TRUE(UpdateFormSettle([&] { return form.StartButton->isEnabled(); }, 5000));
        EXPECT_EQ(form.Session().Chip.SectorSize, modem.SectorSize);
        if (!form.StartButton->isEnabled())
            return told;
        form.StartButtonClick();
        EXPECT_TRUE(UpdateFormSettle([&] { return !form.Busy(); }, 60000));
        phase_ = form.Session().Phase;
        return told;
    }

    QTemporaryDir dir_;
    QByteArray root_;
    std::unique_ptr<ScopedSettingsStores> stores_;
    TFirmwareSession::TPhase phase_ = TFirmwareSession::TPhase::Idle;
};

}  // namespace

// Writing a 65535-byte sector over a slow line takes longer than the five seconds the modem has for
// its ACK; the wait starts once the sector is out, so the update completes.
TEST_F(UpdateFormTest, ASectorSlowerToWriteThanTheAckWaitStillCompletes)
{
    TFlashModem modem;
    modem.SlowLine = true;
    ASSERT_TRUE(modem.Start());
    const QByteArray image = UpdateFormImage(60000);
    const QByteArrayList told = Update(modem, image);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.at(0).startsWith("Firmware upload successfully completed!")) << told.at(0).constData();
    EXPECT_EQ(phase_, TFirmwareSession::TPhase::Done);
    EXPECT_EQ(modem.SectorCount(), 1);
    EXPECT_TRUE(modem.Received() == image + QByteArray(65535 - image.size(), '\0'));
}

// The modem's port goes away while the last sector is written: that write failed, and the window
// says so; it does not offer the update as possibly complete.
TEST_F(UpdateFormTest, APortLostWhileTheLastSectorIsWrittenIsASendError)
{
    TFlashModem modem;
    modem.VanishAfter = 30000;
    ASSERT_TRUE(modem.Start());
    const QByteArrayList told = Update(modem, UpdateFormImage(60000));
    EXPECT_TRUE(modem.Gone());
    ASSERT_EQ(told.size(), 1);
    EXPECT_STREQ(told.at(0).constData(), "Error sending to modem, aborting update!");
    EXPECT_EQ(phase_, TFirmwareSession::TPhase::Failed);
}

// A DR-7800 on the network takes its data telnet-escaped: the 0xFF bytes of the firmware go out
// doubled, so the modem gets the file as it is.
TEST_F(UpdateFormTest, ANetworkDr7800GetsTheFirmwareBytesUnchanged)
{
    TFlashModem modem;
    modem.Telnet = true;
    modem.VerReply = "SCS DR-7800 Firmware V.2.30\r\ncmd: ";
    modem.ChipBytes = QByteArray("\x06\x1F\xA4\xFF\xFF\xFF\xFF", 7);  // Atmel AT29C040A, no date
    modem.SectorSize = 256;
    ASSERT_TRUE(modem.StartTcp());
    const QByteArray image = UpdateFormDrImage(1000);
    const QByteArrayList told = Update(modem, image, "new.dr7");
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.at(0).startsWith("Firmware upload successfully completed!")) << told.at(0).constData();
    EXPECT_EQ(modem.SectorCount(), 4);
    EXPECT_TRUE(modem.Received() == image + QByteArray(24, '\0'));
}

// The window opens on the modem's port of the settings, at its baud rate: the station's PTC-II is
// found without choosing its port.
TEST_F(UpdateFormTest, TheModemPortOfTheSettingsComesFirstWithItsBaudRate)
{
    TFlashModem modem;
    ASSERT_TRUE(modem.Start());
    CommonIni->WriteString("Hardware", "DecoderType", "PTC-IIusb");
    CommonIni->WriteString("Hardware", "PTC-IIusb Port", modem.Slave() + ":115200,N,8,1");
    TUpdateForm form(nullptr);
    form.setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_GE(form.ComPortBox->count(), 1);
    EXPECT_EQ(UnicodeToAnsi(form.ComPortBox->itemText(0)), modem.Slave());
    EXPECT_TRUE(UpdateFormSettle([&] { return form.Session().Phase == TFirmwareSession::TPhase::Checked; }, 15000))
        << form.Session().Message.constData();
    EXPECT_EQ(form.BaudBox->currentText(), QStringLiteral("115200"));
    EXPECT_EQ(form.Session().Model.Name, "PTC-IIusb");
}
