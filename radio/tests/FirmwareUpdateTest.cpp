/*
 * Exercises the firmware updater without hardware, from its lookup tables and file parsers up to a
 * whole modem session. Small builders make PTC and DR images byte by byte, and the tests damage
 * single fields to see which check refuses the file. Transfers and sessions are state machines fed
 * with reply bytes and a time value, so timeouts are tested by passing later times instead of
 * waiting. For sessions, a scripted modem answers each write, and its reply goes into the next
 * step until the session leaves its checking and updating phases.
 */
#include "FirmwareUpdate.h"

#include <gtest/gtest.h>

#include "DateTimeUtils.h"

namespace {

// Times here are doubles counted in days, so one second is 1/86400. It serves both as the clock
// step and as the tolerance when dates are compared.
constexpr double kFwSecond = 1.0 / 86400;

// Stores the low byte first, so 0x1234 becomes 34 12. Bits above 16 are dropped, and both `at` and
// `at + 1` must lie inside the array.
void PutU16(QByteArray& bytes, int at, quint32 value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char((value >> 8) & 0xFF);
}

// Low half first, which makes all four bytes little-endian together with PutU16.
void PutU32(QByteArray& bytes, int at, quint32 value)
{
    PutU16(bytes, at, value & 0xFFFF);
    PutU16(bytes, at + 2, value >> 16);
}

// A PTC-II image of `size` bytes: header length 32, the version "3.8" at byte 8, a firmware date,
// and the stated firmware size.
QByteArray PtcImage(int size, quint32 firmwareSize)
{
    // The filler is not zero, so a parser reading the wrong offset gets 0x5A bytes instead of a
    // harmless 0. The size must be at least 62, since the last field written ends at byte 61.
    QByteArray image(size, '\x5A');
    PutU16(image, 2, 32);
    image[4] = 4;
    // The explicit length keeps the terminating zero, and replacing four bytes with four leaves
    // later offsets where they are.
    image.replace(8, 4, QByteArray("3.8\0", 4));
    // Packed DOS form: the date is in the high half with years counted from 1980, the time in the
    // low half. 2023 is stored as 43, and the whole reads back as 15 March 2023, 10:30.
    PutU32(image, 12, (quint32((2023 - 1980) << 9 | 3 << 5 | 15) << 16) | (10 << 11 | 30 << 5));
    // The size field is placed relative to the end of the 32-byte header, at byte 58.
    PutU32(image, 32 + 26, firmwareSize);
    return image;
}

// Builds a 16-byte header, a 32-byte bootloader section, a 40-byte firmware section and 8 bytes of
// padding, then a 4-byte CRC: 100 bytes in all. Each section carries its own length at its byte 4.
QByteArray DrImage()
{
    QByteArray image(16, '\0');
    image.replace(0, 2, "P4");
    PutU16(image, 2, 2);
    QByteArray boot(32, '\0');
    boot.replace(0, 4, "P4-B");
    PutU32(boot, 4, 32);
    boot.replace(12, 4, QByteArray("1.0\0", 4));
    QByteArray firmware(40, '\0');
    firmware.replace(0, 4, "P4-F");
    PutU32(firmware, 4, 40);
    // Seconds since the start of 2000: ten days, which the parser test expects back as 11 January
    // 2000.
    PutU32(firmware, 8, 86400 * 10);
    firmware.replace(12, 5, QByteArray("2.31\0", 5));
    image += boot + firmware + QByteArray(8, '\0');  // the second section ends at 88; padded to 96
    // The stated length is 96 and leaves out the CRC. It has to be written before the CRC is
    // computed, because the CRC covers it.
    PutU32(image, 4, quint32(image.size()));
    QByteArray crc(4, '\0');
    PutU32(crc, 0, FirmwareCrc32(image));
    return image + crc;
}

}  // namespace

TEST(FirmwareTables, ModelsChipsAndLimits)
{
    // "PTC-II" is also the beginning of the longer model names, so the more specific name has to
    // win. Case does not matter, and an unknown modem gives an empty model.
    EXPECT_EQ(FirmwareModelFromVersionReply("SCS PTC-IIex Version 3.8").Extension, ".pex");
    EXPECT_EQ(FirmwareModelFromVersionReply("ptc-iiusb").Extension, ".ptu");
    EXPECT_EQ(FirmwareModelFromVersionReply("PTC-II Firmware 3.5").Extension, ".pt2");
    EXPECT_EQ(FirmwareModelFromVersionReply("DR-7800").Extension, ".dr7");
    EXPECT_TRUE(FirmwareModelFromVersionReply("KAM").Name.isEmpty());

    TFlashChip chip;
    ASSERT_TRUE(FindFlashChip(0x1F, 0x5D, chip));
    EXPECT_EQ(chip.Capacity, 65535);
    // Less than the full capacity may be used: here the limit lies 16512 bytes below it.
    EXPECT_EQ(LargestFirmwareFile(chip.Capacity, chip.SectorSize), 49023);
    ASSERT_TRUE(FindFlashChip(0x01, 0xA4, chip));
    EXPECT_EQ(chip.SectorSize, 65535);
    // The same variable still holds the previous chip, so the zero sector size below proves that a
    // failed lookup clears its result.
    EXPECT_FALSE(FindFlashChip(0x99, 0x01, chip));
    EXPECT_EQ(chip.SectorSize, 0);
    EXPECT_EQ(LargestFirmwareFile(16000, 512), 0);  // no room at all: nothing fits

    // Directory and leading letters are ignored. Underscores become dots, and digits without a
    // separator are split after the first, so 36a reads as 3.6a.
    EXPECT_EQ(FirmwareVersionFromFileName("p3_5_1.pt2"), "3.5.1");
    EXPECT_EQ(FirmwareVersionFromFileName("/x/xyz36a.pt2"), "3.6a");
    // 300000 / 512 is 585.9, rounded up to 586. The last sector, index 585, starts at byte 299520,
    // so 480 file bytes remain and 32 zeros fill it.
    EXPECT_EQ(FirmwareSectorCount(300000, 512), 586);
    EXPECT_EQ(FirmwareSector(QByteArray(300000, 'x'), 585, 512), QByteArray(480, 'x') + QByteArray(32, '\0'));
}

TEST(FirmwareFiles, HeaderOffsetsAreCheckedAgainstTheLength)
{
    const TFirmwareFileInfo good = ParsePtcFirmware(PtcImage(2000, 1500));
    ASSERT_TRUE(good.Ok) << good.Error.constData();
    EXPECT_EQ(good.Version, "3.8");
    EXPECT_EQ(good.FirmwareSize, 1500);
    EXPECT_NEAR(good.FirmwareDate, EncodeDateTime(2023, 3, 15, 10, 30), kFwSecond);

    QByteArray farHeader = PtcImage(2000, 1500);
    PutU16(farHeader, 2, 0xFFFF);  // header length beyond the file
    EXPECT_FALSE(ParsePtcFirmware(farHeader).Ok);
    EXPECT_FALSE(ParsePtcFirmware(QByteArray(10, '\0')).Ok);
    // Only 20 bytes long, but with 200 in byte 4, far more than the file could hold.
    QByteArray farVersion(20, '\0');
    farVersion[4] = char(200);
    EXPECT_FALSE(ParsePtcFirmware(farVersion).Ok);

    const TFirmwareFileInfo dr = ParseDrFirmware(DrImage());
    ASSERT_TRUE(dr.Ok) << dr.Error.constData();
    ASSERT_EQ(dr.Sections.size(), 2);
    EXPECT_EQ(dr.Sections[0].Name, "Bootloader");
    EXPECT_EQ(dr.Version, "2.31");
    EXPECT_NEAR(dr.FirmwareDate, EncodeDateTime(2000, 1, 11), kFwSecond);
    QByteArray damaged = DrImage();
    // Byte 20 is the low byte of the bootloader's length, which grows from 32 to 88 and would run
    // past the end. The error must still name the CRC, so the mismatch is reported ahead of the
    // bad length.
    damaged[20] = 'X';
    EXPECT_TRUE(ParseDrFirmware(damaged).Error.contains("CRC code does not match"));
    // A section that claims more than the file holds, with a right CRC.
    QByteArray longSection = DrImage();
    // The old CRC is removed and a new one computed after the change. Otherwise the mismatch would
    // refuse the file and the section length would never be tested.
    longSection.chop(4);
    PutU32(longSection, 16 + 4, 100000);
    QByteArray crc(4, '\0');
    PutU32(crc, 0, FirmwareCrc32(longSection));
    EXPECT_FALSE(ParseDrFirmware(longSection + crc).Ok);
}

TEST(FirmwareFiles, RefusedBeforeAnythingIsSent)
{
    TFlashChip chip;
    ASSERT_TRUE(FindFlashChip(0x1F, 0x5B, chip));
    const TFirmwareModel ptc{"PTC-II", ".pt2"};
    // An empty answer means the update may go ahead. This accepted combination is the baseline
    // from which the cases below depart in one respect each.
    EXPECT_TRUE(CheckFirmwareForUpdate("a.pt2", PtcImage(2000, 1500), ptc, &chip, false).isEmpty());
    const struct {
        const char* name;
        QByteArray file;
        const char* words;
    } cases[] = {
        {"truncated.pt2", PtcImage(2000, 1500).left(1400), "shorter than the firmware length"},
        {"a.pte", PtcImage(2000, 1500), "WRONG FILE TYPE!! "},
        {"big.pt2", PtcImage(600000, 1500), "too large for the installed ROM's"},
        {"empty.pt2", QByteArray(), "empty or missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(CheckFirmwareForUpdate(c.name, c.file, ptc, &chip, false).contains(c.words));
    }
    TFlashChip unknown;
    // The lookup fails on purpose, so its result is not checked. An unidentified chip and a null
    // chip pointer must be refused with the same words.
    FindFlashChip(0x42, 0x42, unknown);
    EXPECT_TRUE(CheckFirmwareForUpdate("a.pt2", PtcImage(2000, 1500), ptc, &unknown, false).contains("not known"));
    EXPECT_TRUE(CheckFirmwareForUpdate("a.pt2", PtcImage(2000, 1500), ptc, nullptr, false).contains("not known"));

    // A DR file within the 10 MB limit but of more sectors than the two count bytes hold.
    TFlashChip small;
    ASSERT_TRUE(FindFlashChip(0x1F, 0xD5, small));
    const TFirmwareModel dr{"DR-7800", ".dr7"};
    // 65536 sectors of 128 bytes are 8 MB, under the size limit but one sector more than a 16-bit
    // count can express.
    EXPECT_TRUE(CheckFirmwareForUpdate("big.dr7", QByteArray(65536 * 128, 'x'), dr, &small, true)
                    .contains("more than 65535 sectors"));
    // One sector fewer fits the count. The content is only 'x' bytes, so just the absence of the
    // sector complaint is asserted, not acceptance of the file.
    EXPECT_FALSE(CheckFirmwareForUpdate("big.dr7", QByteArray(65535 * 128, 'x'), dr, &small, true)
                     .contains("sectors"));
}

TEST(FirmwareFiles, WarningsAgainstTheInstalledFirmware)
{
    TFirmwareFileInfo ptc;
    ptc.Ok = true;
    ptc.FirmwareDate = 45000.75;  // a day and an hour in it
    TFirmwareFileInfo dr;
    dr.Ok = true;
    // The file's own Version stays empty, so the 4.2 compared in the DR cases can only come from
    // the firmware section, not from the bootloader's 1.0.
    dr.Sections = {{"B", "Bootloader", "1.0", 100, 0}, {"F", "Firmware", "4.2", 1000, 0}};
    // PTC files are compared by whole days and DR files by version. The two memory cases differ in
    // nothing but the file name, so the "tiny" name alone suppresses that warning.
    const struct {
        const char* name;
        const TFirmwareFileInfo* info;
        const char* file;
        bool isDr;
        const char* installedVersion;
        double installedDate;
        bool noMemory;
        const char* warning;  // its first line; "" for none
    } cases[] = {
        {"same day", &ptc, "p3_5.pt2", false, "", 45000.1, false, "Selected file has the same date code"},
        {"file older", &ptc, "p3_5.pt2", false, "", 45002.0, false, "Selected file has an older date code"},
        {"file newer", &ptc, "p3_5.pt2", false, "", 44990.0, false, ""},
        {"no installed date", &ptc, "p3_5.pt2", false, "", 0, false, ""},
        {"needs memory", &ptc, "p3_6.pt2", false, "", 44990.0, true, "Selected file requires more memory!"},
        {"tiny fits", &ptc, "tiny3_6.pt2", false, "", 44990.0, true, ""},
        {"dr same", &dr, "P4x.dr7", true, "4.2", 0, false, "Selected file has the same version code"},
        {"dr older", &dr, "P4x.dr7", true, "4.3", 0, false, "Selected file appears older"},
        {"dr newer", &dr, "P4x.dr7", true, "4.1", 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray warning =
            FirmwareFileWarning(c.file, *c.info, c.isDr, c.installedVersion, c.installedDate, c.noMemory);
        EXPECT_EQ(warning.split('\r').value(0), QByteArray(c.warning));
    }
    // 45000.75 and 45001.2 are less than half a day apart but fall on different days, so the file
    // counts as older.
    EXPECT_TRUE(FirmwareFileIsOlder(ptc, 45001.2));
    EXPECT_FALSE(FirmwareFileIsOlder(ptc, 45000.2));  // the same day is not older
}

TEST(FirmwareTransferTest, SectorsGoOutOneAckAtATime)
{
    const QByteArray image = PtcImage(1100, 1000);
    TFirmwareTransfer transfer(image, 512, "PTC-II");
    TDateTime now = 1000;
    // The opening is an ack followed by the sector count, high byte first: 1100 bytes need three
    // sectors of 512.
    EXPECT_EQ(transfer.Begin(now), QByteArray("\x06\x00\x03", 3));
    EXPECT_TRUE(transfer.Step(QByteArray(), now + kFwSecond).isEmpty());
    QByteArray sent;
    for (int i = 0; i < 3; ++i) {
        now += kFwSecond;
        // The first ack answers the count and releases the first sector; each later one releases
        // the next. The stray "x" before the ack must not disturb this.
        const QByteArray sector = transfer.Step(QByteArray("x\x06", 2), now);
        ASSERT_EQ(sector.size(), 512);
        sent += sector;
    }
    // The last sector is filled up with 436 zeros. All data is out now, but the transfer still
    // runs until a fourth ack confirms that sector.
    EXPECT_EQ(sent, image + QByteArray(1536 - 1100, '\0'));
    EXPECT_EQ(transfer.Outcome(), TFirmwareTransfer::TOutcome::Running);
    transfer.Step(QByteArray(1, FirmwareAck), now + kFwSecond);
    EXPECT_TRUE(transfer.Succeeded());
    EXPECT_TRUE(transfer.Message().startsWith("Firmware upload successfully completed!"));
}

TEST(FirmwareTransferTest, MissingAcksEndTheTransferAsFailures)
{
    const QByteArray image = PtcImage(1100, 1000);
    const struct {
        // The first ack is for the sector count, so two acks leave the second sector unconfirmed
        // and three leave the last one unconfirmed.
        int acks;  // acks given before the silence
        TFirmwareTransfer::TOutcome outcome;
        const char* words;
    } cases[] = {
        {0, TFirmwareTransfer::TOutcome::NoStartAck, "no \"ack\" received"},
        {2, TFirmwareTransfer::TOutcome::SectorAckMissing, "Serial Comm's timeout writing data!"},
        {3, TFirmwareTransfer::TOutcome::LastAckMissing, "Timeout after writing last sector!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.acks);
        TFirmwareTransfer transfer(image, 512, "PTC-II");
        TDateTime now = 1000;
        transfer.Begin(now);
        for (int i = 0; i < c.acks; ++i)
            transfer.Step(QByteArray(1, FirmwareAck), now += kFwSecond);
        // The limit is five seconds from the last ack. Both times are measured from the same
        // `now`, so the empty step at 4.9 seconds must not restart the wait.
        transfer.Step(QByteArray(), now + 4.9 * kFwSecond);
        EXPECT_EQ(transfer.Outcome(), TFirmwareTransfer::TOutcome::Running);
        transfer.Step(QByteArray(), now + 5.1 * kFwSecond);
        EXPECT_EQ(transfer.Outcome(), c.outcome);
        EXPECT_FALSE(transfer.Succeeded());
        EXPECT_TRUE(transfer.Message().contains(c.words));
        EXPECT_FALSE(transfer.Message().contains("successfully completed"));
    }
    TFirmwareTransfer last(image, 512, "PTC-II");
    last.Begin(0);
    for (int i = 0; i < 3; ++i)
        last.Step(QByteArray(1, FirmwareAck), 0);
    last.Step(QByteArray(), 6 * kFwSecond);
    EXPECT_TRUE(last.Message().contains("power off and on"));  // the instructions stay
}

namespace {

// A PTC-IIusb on its command line and in its update protocol, answering what the session wrote.
class TScriptedUpdateModem
{
public:
    QByteArray ChipBytes = QByteArray("\x06\x1F\x5B\x00\x50\x6F\x56", 7);  // Atmel AT29C040, a date
    bool DropLastAck = false;
    bool IgnoreSectorCount = false;
    QByteArrayList Commands;
    QByteArray Received;  // sector bytes
    // Also marks the state: -1 until a count is accepted, after which writes are taken as sector
    // data.
    int SectorCount = -1;
    bool EscSeen = false;

    // Plays the modem's side for one write. The order of the checks matters: `inUpdate_` stays set
    // during the data phase, so the sector count has to be tested first, or sectors would get no
    // ack.
    QByteArray Answer(const QByteArray& written)
    {
        if (written.isEmpty())
            return {};
        if (written == QByteArray(1, FirmwareEsc)) {
            // Only noted; the modem stays in its current state.
            EscSeen = true;
            return {};
        }
        if (SectorCount >= 0) {
            Received += written;
            // An ack is given only when the total reaches a sector boundary, so a partly written
            // sector stays unanswered. With DropLastAck the final sector is stored but not
            // confirmed.
            const int complete = int(Received.size() / 512);
            if (Received.size() % 512 == 0 && (complete < SectorCount || !DropLastAck))
                return QByteArray(1, FirmwareAck);
            return {};
        }
        if (inUpdate_) {
            if (written == QByteArray(1, FirmwareAck))
                return ChipBytes;
            if (written.size() == 3 && written.at(0) == FirmwareAck && !IgnoreSectorCount) {
                // The casts keep a byte of 0x80 or more from turning negative where char is
                // signed.
                SectorCount = quint8(written.at(1)) << 8 | quint8(written.at(2));
                return QByteArray(1, FirmwareAck);
            }
            return {};
        }
        Commands << written;
        if (written == "UPDATE\r") {
            inUpdate_ = true;
            return "UPDATE\r\n";
        }
        if (written == "PTCC\r")
            return "PTCC: 2\r\ncmd: ";
        if (written == "VER\r")
            return "SCS PTC-IIusb Firmware V.3.8 (c) SCS\r\ncmd: ";
        return "\r\ncmd: ";
    }

private:
    bool inUpdate_ = false;
};

// Runs the session against the modem in 10 ms steps until it stops.
void RunFirmwareSession(TFirmwareSession& session, TScriptedUpdateModem& modem, bool update)
{
    TDateTime now = 2000;
    QByteArray reply = modem.Answer(session.Start(update, now));
    // The bound allows 50 simulated seconds, enough for the five-second timeouts. A session that
    // hangs leaves the loop and then fails the caller's check of its phase.
    for (int i = 0; i < 5000 && (session.Phase == TFirmwareSession::TPhase::Checking ||
                                 session.Phase == TFirmwareSession::TPhase::Updating);
         ++i) {
        now += 0.01 * kFwSecond;
        const QByteArray written = session.Step(reply, now);
        reply = modem.Answer(written);
    }
}

}  // namespace

TEST(FirmwareSessionTest, CheckIdentifiesTheModemAndItsChip)
{
    TFirmwareSession session;
    TScriptedUpdateModem modem;
    RunFirmwareSession(session, modem, false);
    ASSERT_EQ(session.Phase, TFirmwareSession::TPhase::Checked) << session.Message.constData();
    EXPECT_EQ(session.Model.Extension, ".ptu");
    EXPECT_EQ(session.InstalledVersion, "3.8");
    EXPECT_EQ(session.Chip.Name, "Atmel AT29C040");
    // The modem reports PTCC 2, so the session switches to 0 for the version query and puts 2 back
    // before it starts the update protocol.
    EXPECT_EQ(modem.Commands, (QByteArrayList{"\r", "PTCC\r", "PTCC 0\r", "VER\r", "PTCC 2\r", "UPDATE\r"}));
    // A mere check has to leave the update protocol with Esc, and without ever announcing a sector
    // count.
    EXPECT_TRUE(modem.EscSeen);
    EXPECT_EQ(modem.SectorCount, -1);
    EXPECT_TRUE(session.ParametersText().contains("Sector size : 512 bytes"));
}

TEST(FirmwareSessionTest, UpdateSendsTheImageAndReportsTheOutcome)
{
    const QByteArray image = PtcImage(1100, 1000);
    const struct {
        const char* name;
        QByteArray file;
        bool dropLastAck;
        QByteArray chip;
        TFirmwareSession::TPhase phase;
        int sectors;  // sectors announced; -1: nothing was sent
        const char* words;
    } cases[] = {
        {"new.ptu", image, false, {}, TFirmwareSession::TPhase::Done, 3, "successfully completed"},
        {"new.ptu", image, true, {}, TFirmwareSession::TPhase::Failed, 3, "Timeout after writing last sector!"},
        {"cut.ptu", image.left(900), false, {}, TFirmwareSession::TPhase::Failed, -1, "shorter than the firmware length"},
        {"new.ptu", image, false, QByteArray("\x06\x42\x42\x00\x00\x00\x00", 7), TFirmwareSession::TPhase::Failed, -1,
         "flash memory type is not known"},
    };
    for (const auto& c : cases) {
        // Traced by the expected words because three of the cases share one file name.
        SCOPED_TRACE(c.words);
        TFirmwareSession session;
        session.FileName = c.name;
        session.File = c.file;
        TScriptedUpdateModem modem;
        modem.DropLastAck = c.dropLastAck;
        if (!c.chip.isEmpty())
            modem.ChipBytes = c.chip;
        RunFirmwareSession(session, modem, true);
        EXPECT_EQ(session.Phase, c.phase);
        EXPECT_EQ(modem.SectorCount, c.sectors);
        EXPECT_TRUE(session.Message.contains(c.words)) << session.Message.constData();
        // Holds for the withheld last ack too: all the data arrived, yet the session must report
        // failure.
        if (c.sectors > 0) {
            EXPECT_EQ(modem.Received, image + QByteArray(1536 - 1100, '\0'));
        }
        if (c.phase == TFirmwareSession::TPhase::Failed) {
            EXPECT_FALSE(session.Message.contains("successfully"));
        }
    }
}

// The count goes unanswered until the timeout. No sector may be written by then, and Esc must have
// been sent.
TEST(FirmwareSessionTest, AModemThatNeverTakesTheSectorCountIsToldToLeaveItsUpdateProtocol)
{
    TFirmwareSession session;
    session.FileName = "new.ptu";
    session.File = PtcImage(1100, 1000);
    TScriptedUpdateModem modem;
    modem.IgnoreSectorCount = true;
    RunFirmwareSession(session, modem, true);
    EXPECT_EQ(session.Phase, TFirmwareSession::TPhase::Failed);
    EXPECT_TRUE(session.Message.contains("no \"ack\" received")) << session.Message.constData();
    EXPECT_TRUE(modem.Received.isEmpty());
    EXPECT_TRUE(modem.EscSeen);
}
