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

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// A PTC-IIusb with an AMD Am29F040 (65535-byte sectors) that takes the sector bytes at the pace of
// a slow serial line: a sector takes several seconds to write, and its ACK comes once it is all in.
class TSlowFlashModem
{
public:
    ~TSlowFlashModem()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool Start()
    {
        if (!pty_.Ok())
            return false;
        thread_ = std::thread([this] { Serve(pty_.Master()); });
        return true;
    }
    QByteArray Slave() const { return pty_.SlaveName(); }
    int SectorCount() const { return sectorCount_; }
    QByteArray Received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    enum class TState { Command, UpdateAck, UpdateCount, Sectors };

    void Put(int fd, const QByteArray& reply)
    {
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
        constexpr int sector = 65535;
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
                const ssize_t got = ::read(fd, chunk, bulk ? 2048 : 1024);
                if (got <= 0)
                    continue;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_.append(chunk, int(got));
                }
                inSector += got;
                if (inSector >= sector) {
                    inSector -= sector;
                    if (--sectorsLeft_ == 0)
                        state_ = TState::Command;
                    Put(fd, QByteArray(1, '\x06'));
                }
                QThread::msleep(bulk ? 300 : 100);
                continue;
            }
            char chunk[256];
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got <= 0)
                continue;
            buffer.append(chunk, int(got));
            while (!buffer.isEmpty() && state_ != TState::Sectors) {
                if (buffer.at(0) == '\x1B') {
                    buffer.remove(0, 1);
                    state_ = TState::Command;
                    Put(fd, "\r\ncmd: ");
                } else if (state_ == TState::UpdateAck) {
                    if (buffer.at(0) == '\x06')
                        Put(fd, QByteArray("\x06\x01\xA4\x00\x00\x00\x00", 7));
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
                        Put(fd, command == "VER"    ? QByteArray("SCS PTC-IIusb Firmware V.3.8\r\ncmd: ")
                                : command == "PTCC" ? QByteArray("PTCC: 0\r\ncmd: ")
                                                    : QByteArray("\r\ncmd: "));
                    }
                }
            }
        }
    }

    TOpenPtyPair pty_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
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

}  // namespace

// Writing a 65535-byte sector over a slow line takes longer than the five seconds the modem has for
// its ACK; the wait starts once the sector is out, so the update completes.
TEST(UpdateFormTest, ASectorSlowerToWriteThanTheAckWaitStillCompletes)
{
    if (!widgettest::HaveWidgets())
        GTEST_SKIP() << "no QApplication in this test program";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray root = UnicodeToAnsi(dir.path()) + '/';
    ScopedSettingsStores stores(root);
    const QByteArray image = UpdateFormImage(60000);
    QFile file(AnsiToUnicode(root + "new.ptu"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(image);
    file.close();
    TSlowFlashModem modem;
    ASSERT_TRUE(modem.Start());

    TUpdateForm form(nullptr);
    form.setAttribute(Qt::WA_DeleteOnClose, false);
    QByteArrayList told;
    form.ShowMessage = [&](const QByteArray& text) { told << text; };
    form.AskYesNo = [](const QByteArray&) { return true; };
    form.ComPortBox->setEditText(AnsiToUnicode(modem.Slave()));
    form.BaudBox->setCurrentText(QStringLiteral("57600"));
    form.FileBox->setText(file.fileName());
    ASSERT_TRUE(UpdateFormSettle([&] { return form.Session().Phase == TFirmwareSession::TPhase::Checked; }, 15000))
        << form.Session().Message.constData();
    ASSERT_TRUE(UpdateFormSettle([&] { return form.StartButton->isEnabled(); }, 5000));
    EXPECT_EQ(form.Session().Chip.SectorSize, 65535);

    form.StartButtonClick();
    ASSERT_TRUE(UpdateFormSettle([&] { return !form.Busy(); }, 60000));
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.at(0).startsWith("Firmware upload successfully completed!")) << told.at(0).constData();
    EXPECT_EQ(form.Session().Phase, TFirmwareSession::TPhase::Done);
    EXPECT_EQ(modem.SectorCount(), 1);
    EXPECT_EQ(modem.Received(), image + QByteArray(65535 - image.size(), '\0'));
}
