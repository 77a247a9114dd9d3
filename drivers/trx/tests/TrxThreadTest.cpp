// The transceiver control thread: its queue, offsets and tables, its life cycle and capture log.

#include "TrxTestSupport.h"

#include "DecoderSeams.h"

#include <QDir>

#include <gtest/gtest.h>

// A frequency of 100 is turned down, and so is a second frequency of 50, while a second one of 0
// is accepted and means none. A refused call leaves the queue as it was, which is why the count
// stays 0 here.
TEST(TrxQueue, QueuedLinesAndTheirLimits)
{
    TRadioControlThread radio;
    radio.QueueFrequency(false, 100, 0);
    radio.QueueFrequency(false, 14100, 50);
    EXPECT_EQ(radio.QueuedCount(), 0);
    radio.QueueFrequency(false, 14100, 0);
    radio.QueueFrequency(true, 7000.25, 7100);
    // The calibration is applied when the line is queued, not when it is sent: 10000 becomes
    // 10000.100, a shift of ten millionths. The two lines queued earlier keep their values. Each
    // frequency is padded to ten characters with three decimals, and the last field is 1 when the
    // first argument was true.
    radio.DialCalibration = 10;
    radio.QueueFrequency(false, 10000, 0);
    ASSERT_EQ(radio.QueuedCount(), 3);
    EXPECT_EQ(radio.QueuedLine(0), " 14100.000;     0.000;0");
    EXPECT_EQ(radio.QueuedLine(1), "  7000.250;  7100.000;1");
    EXPECT_EQ(radio.QueuedLine(2), " 10000.100;     0.000;0");

    radio.ClearCommands();
    // A repeated read request or a repeated scan state adds no second line, so five calls leave
    // three lines. Turning the scan off is a different command and does get its own line.
    radio.QueueReadRadio();
    radio.QueueReadRadio();
    radio.SetScanMode(true);
    radio.SetScanMode(true);
    radio.SetScanMode(false);
    ASSERT_EQ(radio.QueuedCount(), 3);
    EXPECT_EQ(radio.QueuedLine(0), "Input");
    EXPECT_EQ(radio.QueuedLine(1), "ScanMode");
    EXPECT_EQ(radio.QueuedLine(2), "NoScanMode");
    // Not resumed: nothing is pending, and a stop needs no wait.
    EXPECT_FALSE(radio.IsCommandPending());
    EXPECT_TRUE(radio.Stop());
}

TEST(TrxQueue, DialOffsetsModesAndFamilies)
{
    TFakeDecoder driver;
    // The offset is in kHz and the tone in Hz: 1500 gives -1.5 in mode 2 and +1.5 in mode 3. Fax
    // ignores this tone and uses 1.9. Modes 1 and 6 have no offset, whatever the driver says.
    driver.CenterTone = 1500;
    TRadioControlThread radio;
    radio.Driver = &driver;
    struct TCase {
        int modemMode;
        int radioMode;
        bool fskCenter;
        double offset;
    };
    const TCase cases[] = {
        {dmPactor2, 2, false, -1.5}, {dmFax, 2, false, -1.9}, {dmPactor3, 2, false, -1.5}, {dmPactor2, 3, false, 1.5},
        {dmFax, 3, false, 1.9},      {dmPactor2, 4, false, 0.1}, {dmPactor2, 5, true, 0},   {dmPactor2, 1, false, 0},
        {dmPactor2, 6, false, 0},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE((QByteArray::number(item.modemMode) + '/' + QByteArray::number(item.radioMode)).constData());
        // This flag differs from case to case, so it is set again on every pass; the mode 5 case
        // with the flag on expects no offset.
        radio.FSKDialCenter = item.fskCenter;
        EXPECT_DOUBLE_EQ(radio.DialOffsetForMode(item.modemMode, item.radioMode), item.offset);
    }

    struct TTypeCase {
        const char* type;
        TTrxFamily family;
        quint32 modes;
    };
    // The match ignores letter case and accepts the trailing star, yet "Icom-CIV-2" belongs to no
    // family. Having no family still gives a mode set: 0x1E has bits 1 to 4 on, 0x7E bits 1 to 6,
    // 0x66 bits 1, 2, 5 and 6, and 0x54 bits 2, 4 and 6.
    const TTypeCase types[] = {
        {"icom-civ*", TTrxFamily::IcomCiv, 0x7E},       {"Icom-710", TTrxFamily::IcomMarineFreqSet, 0x66},
        {"Icom-M802", TTrxFamily::IcomMarineFull, 0x7E}, {"Yaesu-2000", TTrxFamily::YaesuAscii, 0x1E},
        {"Icom-CIV-2", TTrxFamily::None, 0x1E},          {"T-Bus", TTrxFamily::TBus, 0x54},
    };
    radio.ControlMode = 1;
    for (const TTypeCase& item : types) {
        SCOPED_TRACE(item.type);
        radio.RadioType = item.type;
        EXPECT_EQ(TrxFamilyOf(item.type), item.family);
        EXPECT_EQ(radio.SupportedRadioModes(), item.modes);
    }
    // The type is still "T-Bus" from the last pass, which had modes under control mode 1, so the 0
    // comes from the control mode alone.
    radio.ControlMode = 3;
    EXPECT_EQ(radio.SupportedRadioModes(), 0u);
}

TEST(TrxQueue, InstalledCreatorMakesTheThread)
{
    InstallRadioControlThread();
    std::unique_ptr<TRadioControl> made = CreateRadioControl();
    // The creator is global, so it is removed before the first assertion; a failing assertion
    // leaves the test at once and would otherwise leave it installed for later tests.
    InstallRadioControlCreator({});
    ASSERT_TRUE(made);
    EXPECT_NE(dynamic_cast<TRadioControlThread*>(made.get()), nullptr);
}

TEST(TrxThread, RunsQueuedCommandsAndStopsPromptly)
{
    // The order of declaration matters: the emulator's callback holds a reference to civ, and the
    // radio talks to the emulator, so they are destroyed in the reverse order, radio first.
    TCivRadio civ;
    TRadioEmulator emulator(QByteArray(1, char(0xFD)), [&civ](const QByteArray& frame) { return civ.Respond(frame); });
    ASSERT_TRUE(emulator.Listening());
    TRadioControlThread radio;
    radio.RadioType = "Icom-CIV";
    radio.RadioPort = emulator.Description();
    radio.IcomAddress = "94";
    radio.RadioMode = 2;
    radio.Retries = 3;
    radio.SettleMs = 10;
    // The thread is resumed before anything is queued, because a command counts as pending only on
    // a resumed thread.
    radio.Resume();
    ASSERT_TRUE(radio.OpenRadioPort());
    emulator.Start();

    radio.QueueFrequency(false, 14100.5, 0);
    EXPECT_TRUE(radio.IsCommandPending());
    ASSERT_TRUE(WaitFor([&radio] { return !radio.IsCommandPending(); }));
    // The end of the pending state and the arrival of the last frame at the emulator are two
    // events, so the frames get a wait of their own before the frequency is compared: 14100.5 kHz
    // has to arrive as 14100500 Hz.
    EXPECT_TRUE(WaitFor([&emulator] { return emulator.Frames().size() >= 14; }));
    emulator.With([&civ] { EXPECT_EQ(civ.Hz[0], 14100500); });

    // A stop ends a reply wait at its next step: the wait is far longer than Stop's own bound, so
    // Stop succeeds only when it cut the wait short.
    emulator.With([&civ] { civ.Silent = true; });
    radio.ReplyTimeoutDefault = 600;
    // The count is taken before queueing. Once it grows, the thread has sent a frame that the
    // silent radio will not answer, so Stop meets it during its reply wait.
    const qsizetype sentBefore = emulator.Frames().size();
    radio.QueueFrequency(false, 7000, 0);
    ASSERT_TRUE(WaitFor([&emulator, sentBefore] { return emulator.Frames().size() > sentBefore; }));
    EXPECT_TRUE(radio.Stop());
    EXPECT_TRUE(radio.Finished.load());
}

TEST(TrxThread, ExceptionInTheFirstPassEndsTheThread)
{
    TCivRadio civ;
    TRadioEmulator emulator(QByteArray(1, char(0xFD)), [&civ](const QByteArray& frame) { return civ.Respond(frame); });
    ASSERT_TRUE(emulator.Listening());
    TLogCapture log;
    TFakeDecoder driver;
    driver.CenterTone = 200000;  // pushes a USB dial frequency below zero
    TRadioControlThread radio;
    radio.Driver = &driver;
    radio.RadioType = "Icom-CIV";
    radio.RadioPort = emulator.Description();
    radio.RadioMode = 2;
    ASSERT_TRUE(radio.OpenRadioPort());
    emulator.Start();
    // Queued before Resume, so the first pass of the thread finds it. In mode 2 the tone takes 200
    // kHz off, and 101 - 200 gives -99.
    radio.QueueFrequency(true, 101, 0);
    radio.Resume();
    ASSERT_TRUE(WaitFor([&radio] { return radio.Finished.load(); }));
    EXPECT_EQ(log.Count("RadioControlThread exception: Attempt to output negative frequency"), 1);
    // The frequency is checked before any byte goes out, so the radio sees nothing of the failed
    // command.
    EXPECT_TRUE(emulator.Frames().isEmpty());
    // The event stays set: windows waiting for the radio run into their time-outs.
    EXPECT_TRUE(radio.IsCommandPending());
    EXPECT_TRUE(radio.Stop());
}

TEST(TrxThread, CaptureLogWrittenOnClose)
{
    QTemporaryDir dir;
    const QByteArray folder = dir.path().toUtf8() + '/';
    TDecoderSeams seams;
    seams.CaptureFolder = [folder] { return folder; };
    ScopedDecoderSeams scoped(seams);
    // A fixed clock makes the date in the capture file name predictable.
    ScopedTestClock clock(45000.5);

    // With 0 there is no limit and the file name carries the date; with 3 the file has one fixed
    // name and keeps only the newest three lines.
    for (int maxLines : {0, 3}) {
        SCOPED_TRACE(maxLines);
        TCivRadio civ;
        TRadioEmulator emulator(QByteArray(1, char(0xFD)), [&civ](const QByteArray& frame) { return civ.Respond(frame); });
        ASSERT_TRUE(emulator.Listening());
        TRadioControlThread radio;
        radio.RadioType = "Icom-CIV*";
        radio.RadioPort = emulator.Description();
        radio.IcomAddress = "94";
        radio.ReplyTimeoutDefault = 0.3;
        radio.RadioCapture = true;
        radio.RadioCaptureMaxLines = maxLines;
        ASSERT_TRUE(radio.OpenRadioPort());
        emulator.Start();
        radio.SendCommand(ToRadio(TrxBytes({0x03})), true, true);
        radio.SendCommand(ToRadio(TrxBytes({0x04})), true, true);
        // Closing the port is what writes the file and empties the lines in memory, so the file
        // can be read only after this call.
        radio.CloseRadioPort();
        const QByteArray name = maxLines ? "Capture.Icom-CIV-star.txt" : "Capture.Icom-CIV-star.20230315.txt";
        QFile file(QString::fromUtf8(folder + name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArrayList lines = file.readAll().trimmed().split('\n');
        if (maxLines) {
            // Two commands with their answers make at least four lines, so a limit of 3 has to
            // drop at least the oldest one.
            EXPECT_EQ(lines.size(), 3);
        } else {
            EXPECT_GE(lines.size(), 4);
        }
        // The newest line survives in both cases. The answer has the two address bytes swapped:
        // the command goes to 94 from E0, the answer to E0 from 94.
        EXPECT_TRUE(lines.last().contains(" in: ") && lines.last().contains("[FE][FE][E0][94][04]"))
            << lines.last().constData();
        if (!maxLines) {
            EXPECT_TRUE(lines.first().contains("out: [FE][FE][94][E0][03][FD]")) << lines.first().constData();
        }
        EXPECT_EQ(radio.CaptureLines.Count(), 0);
    }
}
