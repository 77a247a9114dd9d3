/*
 * Drives a modem log session against a scripted modem on a simulated clock, so no serial port or
 * real waiting is involved. Each pass hands the session the modem's last reply and the new time,
 * and whatever the session writes becomes the modem's next input. The tests check the command
 * order, the sector count, the text kept from a fetch, and the status left by short data, an
 * abort, unsupported modems and silence.
 */
#include "ModemLog.h"

#include <gtest/gtest.h>

#include "DateTimeUtils.h"

namespace {

// TDateTime counts days, so one second is 1/86400.
constexpr double kLogSecond = 1.0 / 86400;

// A DR-7800 at its command prompt that serves its log sector by sector.
class TScriptedLogModem
{
public:
    QByteArray VerReply = "SCS DR-7800 Firmware V.2.10.05\r\ncmd: ";
    QByteArray FirstPrompt = "\r\ncmd: ";
    QList<QByteArray> Sectors;
    QByteArrayList Commands;
    bool ShortSector = false;

    // Exact matches only: a command must arrive whole in one write. An empty write gets no reply
    // and is not recorded in Commands.
    QByteArray Answer(const QByteArray& written)
    {
        if (written.isEmpty())
            return {};
        Commands << written;
        if (written == "\r") {
            // The preset prompt is given once; later CRs see the ordinary command prompt.
            const QByteArray first = FirstPrompt;
            FirstPrompt = "\r\ncmd: ";
            return first;
        }
        if (written == "PTCC\r")
            return "PTCC: 1\r\ncmd: ";
        if (written == "VER\r")
            return VerReply;
        if (written == "SYS LOG GET\r")
            return "Log\r\n";
        // The count goes out high byte first: 300 sectors become 0x01 0x2C.
        if (written == QByteArray(1, ModemLogSyn))
            return QByteArray(1, char(Sectors.size() >> 8)) + char(Sectors.size() & 0xFF);
        if (written == QByteArray(1, FirmwareAck)) {
            // Each acknowledgement moves on one sector, and value() yields an empty reply past the
            // end. The index is never reset, so every fetch needs a fresh modem.
            const QByteArray sector = Sectors.value(next_++);
            return ShortSector && next_ == 2 ? sector.left(100) : sector;
        }
        return "\r\ncmd: ";
    }

private:
    int next_ = 0;
};

QByteArray LogSector(const QByteArray& text)
{
    return (text + QByteArray(ModemLogSectorSize, '\0')).left(ModemLogSectorSize);
}

// Steps the session in 10 ms until it stops; `abortAt` sectors read aborts (-1: never).
void RunLogSession(TModemLogSession& session, TScriptedLogModem& modem, bool fetch, int abortAt = -1)
{
    // An arbitrary start day; only the differences matter. The loop gives up after 20000 steps,
    // 200 simulated seconds.
    TDateTime now = 3000;
    QByteArray reply = modem.Answer(session.Start(fetch, now));
    for (int i = 0; i < 20000 && session.Running(); ++i) {
        if (session.SectorsRead == abortAt)
            session.Abort();
        now += 0.01 * kLogSecond;
        reply = modem.Answer(session.Step(reply, now));
    }
}

}  // namespace

TEST(ModemLogTest, QueryIdentifiesOnceAndCountsSectors)
{
    TScriptedLogModem modem;
    modem.FirstPrompt = "\r\nsys: ";
    // More than 255 sectors, so both count bytes matter; 75.0 KB for 300 sectors is 256 bytes
    // each.
    for (int i = 0; i < 300; ++i)
        modem.Sectors << LogSector("x");
    TModemLogSession session;
    RunLogSession(session, modem, false);
    ASSERT_EQ(session.Phase, TModemLogSession::TPhase::Queried) << session.Status.constData();
    EXPECT_EQ(session.Status, "300 sectors (approx 75.0 KB)");
    EXPECT_EQ(session.Model, "DR-7800");
    EXPECT_EQ(session.Version, "2.10.05");
    // The modem reports PTCC 1, so the session sets 0 around VER and then restores 1.
    EXPECT_EQ(modem.Commands.mid(0, 6), (QByteArrayList{"\r", "Q\r", "PTCC\r", "PTCC 0\r", "VER\r", "PTCC 1\r"}));
    modem.Commands.clear();
    RunLogSession(session, modem, false);
    EXPECT_FALSE(modem.Commands.contains("VER\r"));  // identified once per port
}

TEST(ModemLogTest, FetchKeepsThePayloadAndStopsOnErrorsOrAbort)
{
    TScriptedLogModem modem;
    // The sector of 0xFF bytes adds no text but still counts as read.
    modem.Sectors = {LogSector("first line\r\n"), QByteArray(ModemLogSectorSize, '\xFF'), LogSector("last\r\n")};
    TModemLogSession session;
    RunLogSession(session, modem, true);
    ASSERT_EQ(session.Phase, TModemLogSession::TPhase::Fetched) << session.Status.constData();
    EXPECT_EQ(session.LogText, "first line\r\nlast\r\n");
    EXPECT_EQ(session.SectorsRead, 3);

    TScriptedLogModem shortModem;
    shortModem.Sectors = modem.Sectors;
    // The second sector is cut to 100 bytes, so just the first is counted.
    shortModem.ShortSector = true;
    TModemLogSession broken;
    RunLogSession(broken, shortModem, true);
    EXPECT_EQ(broken.Phase, TModemLogSession::TPhase::Failed);
    EXPECT_EQ(broken.Status, "Error reading log, not saved");
    EXPECT_EQ(broken.SectorsRead, 1);

    TScriptedLogModem slowModem;
    slowModem.Sectors = modem.Sectors;
    TModemLogSession aborted;
    RunLogSession(aborted, slowModem, true, 1);
    EXPECT_EQ(aborted.Phase, TModemLogSession::TPhase::Aborted);
    EXPECT_EQ(aborted.Status, "Fetch aborted by user");
}

TEST(ModemLogTest, RefusalsAndABoundedSilence)
{
    TScriptedLogModem ptc;
    ptc.VerReply = "SCS PTC-IIusb Firmware V.3.8\r\ncmd: ";
    TModemLogSession refused;
    RunLogSession(refused, ptc, false);
    EXPECT_EQ(refused.Status, "PTC-IIusb modems do not support reading logs");

    TScriptedLogModem old;
    old.VerReply = "SCS DR-7400 Firmware V.1.9\r\ncmd: ";
    TModemLogSession tooOld;
    RunLogSession(tooOld, old, false);
    EXPECT_EQ(tooOld.Status, "Firmware ver 1.9 does not support reading logs");

    // A modem that never answers: CR, a second later ESC, then the message; seconds, not minutes.
    TModemLogSession silent;
    TDateTime now = 3000;
    silent.Start(false, now);
    int steps = 0;
    while (silent.Running() && steps < 100000) {
        // What the session writes is dropped, and time alone moves it on.
        now += 0.01 * kLogSecond;
        silent.Step(QByteArray(), now);
        ++steps;
    }
    EXPECT_EQ(silent.Status, "No reponse from modem");
    EXPECT_LT(steps * 0.01, 3.0);

    EXPECT_EQ(DefaultModemLogFileName("/c/", "COM4", EncodeDateTime(2024, 3, 5, 7, 9)), "/c/Modem Log (COM4) 20240305-0709.txt");
    // A device path is left out of the name, since its slashes would act as folders.
    EXPECT_EQ(DefaultModemLogFileName("/c/", "/dev/ttyUSB0", EncodeDateTime(2024, 3, 5, 7, 9)), "/c/ModemLog 20240305-0709.txt");
    // The explicit length keeps the bytes after the embedded NUL in the input.
    EXPECT_EQ(ModemLogPayload(QByteArray("a\0b\xFF", 4)), "ab");
}
