/*
 * Checks a firmware file against the modem and carries the update through as a state machine that
 * does no input or output of its own. The owner calls TFirmwareSession::Start, then Step with the
 * bytes received and the present time, and sends the bytes they return. Text commands go through
 * TModemChat, which decides when a reply is complete; sectors go through TFirmwareTransfer, one
 * for an ack. The flash chip the modem reports gives the sector size, and CheckFirmwareForUpdate
 * must accept the file before a transfer is created. Written and WriteFailed tell the session how
 * the sending went.
 */
#include "FirmwareUpdate.h"

#include "DateTimeUtils.h"
#include "TextUtils.h"

#include <QDate>
#include <QTime>

#include <cmath>

namespace {

// Times are counted in days, so a second is 1/86400; the timeouts below are multiplied by it.
constexpr double kFirmwareSecond = 1.0 / 86400;
constexpr char kFirmwareAbortLine[] = "\r\nFirmware update will be aborted";

// Low byte first: the bytes 34 12 (hex) give 0x1234. Nothing is bounds-checked here, so the caller
// must make sure that at + 1 lies within the data.
quint32 FirmwareU16(const QByteArray& bytes, qsizetype at)
{
    return quint32(quint8(bytes.at(at))) | quint32(quint8(bytes.at(at + 1))) << 8;
}

// The low word comes first; the caller must have checked that four bytes are there.
quint32 FirmwareU32(const QByteArray& bytes, qsizetype at)
{
    return FirmwareU16(bytes, at) | FirmwareU16(bytes, at + 2) << 16;
}

// The NUL-ended text at `at`, not reading past `end`.
QByteArray FirmwareText(const QByteArray& bytes, qsizetype at, qsizetype end)
{
    QByteArray text;
    for (qsizetype i = at; i < end && bytes.at(i) != '\0'; ++i)
        text += bytes.at(i);
    return text;
}

// Ok keeps its default; the parsers set it to true as their last step.
TFirmwareFileInfo FirmwareRefusal(const QByteArray& error)
{
    TFirmwareFileInfo info;
    info.Error = error;
    return info;
}

QByteArray FirmwareCorruptHeader()
{
    return QByteArrayLiteral("Corrupted file!\r\nIts header points beyond the end of the file.");
}

}  // namespace

TFirmwareModel FirmwareModelFromVersionReply(const QByteArray& reply)
{
    // The order matters because a name is searched for anywhere in the reply. "PTC-IIe" is part of
    // "PTC-IIex", and "PTC-II" is part of all the longer PTC names, even "PTC-IIIusb", so the
    // longer names must be tried first.
    static const char* const models[][2] = {
        {"PTC-IIex", ".pex"}, {"PTC-IIe", ".pte"},    {"PTC-IIpro", ".pro"}, {"PTC-IIusb", ".ptu"},
        {"PTC-IIIusb", ".p3u"}, {"PTC-IItrx", ".ptx"}, {"PTC-IInet", ".xxx"}, {"PTC-II", ".pt2"},
        {"DR-7800", ".dr7"},  {"DR-7400", ".dr7"},
    };
    for (const auto& model : models) {
        if (PosNoCase(QByteArray(model[0]), reply) > 0)
            return {QByteArray(model[0]), QByteArray(model[1])};
    }
    // An empty name tells the session that the modem was not recognized, and it stops before the
    // UPDATE command.
    return {};
}

bool FindFlashChip(quint8 manufacturer, quint8 device, TFlashChip& chip)
{
    static const TFlashChip chips[] = {
        {0x01, 0xA4, QByteArrayLiteral("AMD Am29F040"), 524288, 65535},
        {0x1F, 0x5B, QByteArrayLiteral("Atmel AT29C040"), 524288, 512},
        {0x1F, 0x5D, QByteArrayLiteral("Atmel AT29C512"), 65535, 128},
        {0x1F, 0xA4, QByteArrayLiteral("Atmel AT29C040A"), 524288, 256},
        {0x1F, 0xD5, QByteArrayLiteral("Atmel AT29C010"), 131072, 128},
        {0x1F, 0xDA, QByteArrayLiteral("Atmel AT29C020"), 262144, 256},
    };
    for (const TFlashChip& known : chips) {
        if (known.Manufacturer == manufacturer && known.Device == device) {
            chip = known;
            return true;
        }
    }
    // An unknown chip keeps its two id bytes but has sector size 0, which CheckFirmwareForUpdate
    // refuses.
    chip = TFlashChip{manufacturer, device, {}, 0, 0};
    return false;
}

qint64 LargestFirmwareFile(qint64 capacity, int sectorSize)
{
    // One sector and 16384 bytes are kept back from the capacity: 524288 bytes with 256-byte
    // sectors leave 507648. A result of 0 means that no file fits.
    const qint64 largest = capacity - sectorSize - 16384;
    return sectorSize > 0 && largest > 0 ? largest : 0;
}

TDateTime DosDateTimeToDateTime(quint32 packed)
{
    // The date is in the high word and the time in the low word, with years counted from 1980 and
    // seconds in steps of two. 0x5A216000 splits into 0x5A21, which is 2025-01-01, and 0x6000,
    // which is 12:00:00.
    const int date = int(packed >> 16), time = int(packed & 0xFFFF);
    const QDate day(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
    const QTime clock((time >> 11) & 0x1F, (time >> 5) & 0x3F, (time & 0x1F) * 2);
    // Zero stands for "no date" and the callers test for it. A packed value of 0 ends here,
    // because month 0 and day 0 are not valid.
    if (!day.isValid() || !clock.isValid())
        return 0;
    return EncodeDateTime(day.year(), day.month(), day.day(), clock.hour(), clock.minute(), clock.second());
}

quint32 FirmwareCrc32(const QByteArray& bytes)
{
    // The common CRC-32 (reflected, start value and final inversion all ones), worked out bit by
    // bit without a table; "123456789" gives 0xCBF43926.
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        // The cast keeps a byte of 0x80 or more from being sign-extended into the upper 24 bits.
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

TFirmwareFileInfo ParsePtcFirmware(const QByteArray& file)
{
    // The fixed fields read below reach up to byte 15, the end of the four date bytes at 12.
    if (file.size() < 16)
        return FirmwareRefusal(FirmwareCorruptHeader());
    TFirmwareFileInfo info;
    const qsizetype headerLength = FirmwareU16(file, 2);
    // The byte at 4 counts from its own position: a value of 16 puts the version text at byte 20.
    const qsizetype versionAt = qsizetype(quint8(file.at(4))) + 4;
    // The firmware length takes the four bytes from headerLength + 26 on, so the file must have
    // headerLength + 30 bytes. With a header length of 32 these are bytes 58 to 61, and 62 bytes
    // are needed.
    if (versionAt >= file.size() || headerLength + 30 > file.size())
        return FirmwareRefusal(FirmwareCorruptHeader());
    info.Version = FirmwareText(file, versionAt, file.size());
    info.FirmwareDate = DosDateTimeToDateTime(FirmwareU32(file, 12));
    info.FirmwareSize = FirmwareU32(file, headerLength + 26);
    // A file longer than its firmware length is accepted; only a shorter one is refused.
    if (info.FirmwareSize > file.size()) {
        info.Error = QByteArrayLiteral("Corrupted file!\r\nFile length is shorter than firmware length.");
        return info;
    }
    info.Ok = true;
    return info;
}

TFirmwareFileInfo ParseDrFirmware(const QByteArray& file)
{
    // 20 bytes are the 16 before the first section plus the 4 of the CRC at the end.
    if (file.size() < 20 || !file.startsWith("P4"))
        return FirmwareRefusal(QByteArrayLiteral("Corrupted file!\r\nNot a DR firmware file."));
    // The last four bytes hold the CRC of everything before them, so they belong to no section.
    // The check comes first, so the counts and sizes used below come from a file whose CRC
    // matched.
    const qsizetype body = file.size() - 4;
    if (FirmwareCrc32(file.left(body)) != FirmwareU32(file, body))
        return FirmwareRefusal(QByteArrayLiteral("Corrupted file!\r\nCRC code does not match"));
    TFirmwareFileInfo info;
    const int count = int(FirmwareU16(file, 2));
    info.FirmwareSize = FirmwareU32(file, 4);
    qsizetype at = 16;
    for (int i = 0; i < count; ++i) {
        // A section starts with 12 bytes (tag, size, date), followed by its version text; they
        // must be there before they are read.
        if (at + 12 > body)
            return FirmwareRefusal(FirmwareCorruptHeader());
        TFirmwareFileInfo::TSection section;
        section.Tag = file.mid(at, 4);
        section.Size = FirmwareU32(file, at + 4);
        // The date is a number of seconds since 2000-01-01, so 86400 means 2000-01-02.
        section.Date = EncodeDateTime(2000, 1, 1, 0, 0, 0) + FirmwareU32(file, at + 8) * kFirmwareSecond;
        section.Version = FirmwareText(file, at + 12, body);
        const char kind = section.Tag.size() == 4 ? section.Tag.at(3) : 0;
        section.Name = kind == 'B'   ? QByteArrayLiteral("Bootloader")
                       : kind == 'F' ? QByteArrayLiteral("Firmware")
                       : kind == 'M' ? QByteArrayLiteral("MiniBooter")
                                     : section.Tag;
        // The size counts from the start of the section, its 12 leading bytes included. It is
        // compared with what is left before the CRC, so the next position never starts out from a
        // section that runs past it.
        if (section.Size < 12 || section.Size > body - at)
            return FirmwareRefusal(FirmwareCorruptHeader());
        // The whole tag is compared here, whereas the name above goes by the fourth letter alone.
        // Without such a section the version and the date of the file stay at their defaults.
        if (section.Tag == "P4-F") {
            info.Version = section.Version;
            info.FirmwareDate = section.Date;
        }
        info.Sections << section;
        // Sections start at multiples of 16: one at 16 with a size of 100 ends at 116, and the
        // next starts at 128.
        at = (at + section.Size + 15) / 16 * 16;
    }
    if (info.FirmwareSize > file.size())
        return FirmwareRefusal(QByteArrayLiteral("Corrupted file!\r\nFile length is shorter than firmware length."));
    info.Ok = true;
    return info;
}

QByteArray FirmwareVersionFromFileName(const QByteArray& fileName)
{
    // Read from the end of the name: letters at the end become the suffix, then digits are
    // collected backwards, with an underscore between digits turned into a dot. "ptc_3_6a.pro"
    // gives the suffix "a" and the number "3.6", so "3.6a"; the scan stops at the underscore after
    // "ptc" because no digit stands before it.
    QByteArray base = fileName.mid(fileName.lastIndexOf('/') + 1);
    const qsizetype dot = base.lastIndexOf('.');
    if (dot >= 0)
        base.truncate(dot);
    qsizetype at = base.size();
    QByteArray suffix;
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    while (at > 0 && isLetter(base.at(at - 1)))
        --at;
    suffix = base.mid(at);
    if (PosNoCase(QByteArrayLiteral("beta"), suffix) > 0 || suffix.isEmpty()) {
        // "beta" is no suffix: it is skipped in the scan below.
        at = base.size();
        suffix.clear();
    }
    QByteArray result;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (at > 0) {
        const char c = base.at(at - 1);
        if (isDigit(c)) {
            result.prepend(c);
            --at;
        } else if (c == '_' && at >= 2 && isDigit(base.at(at - 2))) {
            result.prepend('.');
            --at;
        } else if (at >= 4 && base.mid(at - 4, 4).toLower() == "beta") {
            at -= 4;
            if (at > 0 && isDigit(base.at(at - 1)))
                result.prepend('.');
        } else {
            break;
        }
    }
    // A run of digits without a separator gets its dot after the first one: "36" becomes "3.6".
    if (!result.isEmpty() && !result.contains('.'))
        result.insert(1, '.');
    return result + suffix;
}

QByteArray CheckFirmwareForUpdate(const QByteArray& fileName, const QByteArray& file, const TFirmwareModel& model,
                                  const TFlashChip* chip, bool isDr)
{
    // Returns the reason for refusing the file, or an empty text when it may be sent. The chip
    // comes first because the size limits below are worked out from its sector size.
    if (!chip || chip->SectorSize <= 0)
        return QByteArrayLiteral("The modem's flash memory type is not known, the update will not be sent.") +
               kFirmwareAbortLine;
    // For a DR modem a fixed capacity replaces that of the chip table.
    const qint64 capacity = isDr ? 10000000 : chip->Capacity;
    const qint64 largest = LargestFirmwareFile(capacity, chip->SectorSize);
    if (file.isEmpty())
        return QByteArrayLiteral("The update file is empty or missing.") + kFirmwareAbortLine;
    if (largest <= 0 || file.size() > largest)
        return "Update file is too large for the installed ROM's, update will be aborted\r\n(File should not be longer than " +
               QByteArray::number(largest) + " bytes)";
    // The sector count goes to the modem in two bytes.
    if (FirmwareSectorCount(file.size(), chip->SectorSize) > 0xFFFF)
        return "Update file needs more than 65535 sectors of " + QByteArray::number(chip->SectorSize) +
               " bytes, update will be aborted\r\n(File should not be longer than " +
               QByteArray::number(qint64(0xFFFF) * chip->SectorSize) + " bytes)";
    // Any name ends with an empty extension, so a model without one has to be refused explicitly.
    if (!fileName.toLower().endsWith(model.Extension.toLower()) || model.Extension.isEmpty())
        return "WRONG FILE TYPE!! \r\n" + model.Name + " modems require \"" + model.Extension + "\" files!" +
               kFirmwareAbortLine;
    const TFirmwareFileInfo info = isDr ? ParseDrFirmware(file) : ParsePtcFirmware(file);
    if (!info.Ok) {
        // Recognized by the wording of the error in both parsers; a change of that text there must
        // be made here too.
        if (info.Error.contains("shorter than firmware length"))
            return QByteArrayLiteral("The file is shorter than the firmware length, the file is corrupted.") +
                   kFirmwareAbortLine;
        return info.Error + kFirmwareAbortLine;
    }
    return {};
}

QByteArray FirmwareFileWarning(const QByteArray& fileName, const TFirmwareFileInfo& info, bool isDr,
                               const QByteArray& installedVersion, TDateTime installedDate, bool noMemoryModule)
{
    // Nothing here stops an update: the result is a warning to show, or empty. A file that failed
    // its parser gets none, since CheckFirmwareForUpdate refuses it.
    if (!info.Ok)
        return QByteArray();
    // DR files are compared by version number, the others by date.
    if (isDr) {
        QByteArray version;
        for (const TFirmwareFileInfo::TSection& section : info.Sections)
            if (section.Name == "Firmware")
                version = section.Version;
        if (version.isEmpty() || installedVersion.isEmpty())
            return QByteArray();
        const qint64 file = VersionTextToNumber(version), installed = VersionTextToNumber(installedVersion);
        if (file == installed)
            return QByteArrayLiteral("Selected file has the same version code\r\nas the installed firmware!");
        if (file < installed)
            return QByteArrayLiteral("Selected file appears older\r\nthan the installed firmware!");
        return QByteArray();
    }
    // Without a memory module a file of version 3.6 or later draws this warning unless its name
    // contains "tiny". It comes before the date comparison and so takes its place.
    if (noMemoryModule && !fileName.toLower().contains("tiny") &&
        VersionTextToNumber(FirmwareVersionFromFileName(fileName)) >= VersionTextToNumber("3.6"))
        return QByteArrayLiteral("Selected file requires more memory!\r\nEither choose a \"tiny\" file or add a memory module!");
    // A date of 0 is unknown, and nothing can be said about which is older.
    if (installedDate <= 0 || info.FirmwareDate <= 0)
        return QByteArray();
    // Rounding down to whole days leaves the time out: 12:00 and 18:00 of one day count as the
    // same date.
    const qint64 fileDay = qint64(std::floor(info.FirmwareDate)), installedDay = qint64(std::floor(installedDate));
    if (fileDay == installedDay)
        return QByteArrayLiteral("Selected file has the same date code\r\nas the installed firmware!");
    if (fileDay < installedDay)
        return QByteArrayLiteral("Selected file has an older date code\r\nthan the installed firmware!");
    return QByteArray();
}

bool FirmwareFileIsOlder(const TFirmwareFileInfo& info, TDateTime installedDate)
{
    // An unknown date on either side gives false, and so do two times on the same day.
    return installedDate > 0 && info.FirmwareDate > 0 && std::floor(installedDate) > std::floor(info.FirmwareDate);
}

int FirmwareSectorCount(qint64 fileSize, int sectorSize)
{
    if (fileSize <= 0 || sectorSize <= 0)
        return 0;
    // Rounds up without counting a full last sector twice: with 256-byte sectors both 1000 and
    // 1024 bytes make 4.
    return int((fileSize - 1) / sectorSize + 1);
}

QByteArray FirmwareSector(const QByteArray& file, int index, int sectorSize)
{
    // The index is widened before the multiplication, so the offset is not worked out in int.
    QByteArray sector = file.mid(qsizetype(index) * sectorSize, sectorSize);
    // The modem is sent full sectors, so a short last one is filled up with zero bytes. Of 1000
    // bytes in 256-byte sectors the fourth holds 232, followed by 24 zeros.
    sector.append(QByteArray(sectorSize - sector.size(), '\0'));
    return sector;
}

QByteArray FirmwareCompletedText(const QByteArray& model)
{
    QByteArray text = "Firmware upload successfully completed!\r\n" + model;
    if (model == "PTC-II" || model == "PTC-IIpro")
        text += " modem will display \"Loading\", wait for\r\n\"AUTOBAUD\" or \"STBY\" display before continuing.";
    else if (model == "DR-7800")
        text += " modem will display \"Updating firmware\", wait for\r\n\"PT:STBY\" display before continuing.";
    else if (model == "DR-7400")
        text += " modem will update firmware, wait for\r\nlight display and modem reboot before continuing.";
    else
        text += " modem will show \"loading\" display (alternate tune-lights), wait for\r\n\"autobaud\" (left-right "
                "display) or standby state before continuing.";
    return text;
}

QByteArray FirmwareLastAckMissingText(const QByteArray& model)
{
    QByteArray text = model + " Timeout after writing last sector!\r\n"
                              "Update may be completed OK, but modem power must be cycled off and on to finsh.\r\n";
    if (model == "PTC-II" || model == "PTC-IIpro")
        text += "Wait 10-20 seconds, power off and on, and wait for \"Loading\" to finish.\r\n"
                "It may be necessary to repeat this again before \"STBY\" or \"Autobaud\" is displayed.";
    else
        text += "Wait 10-20 seconds, power off and on, and wait for \"Loading\" indicator (alternate tune-lights) to "
                "finish.\r\nIt may be necessary to repeat this again before modem update returns to Autobaud "
                "(oscillating tune-light) or \"standby\" state.";
    // The modem never confirmed the last sector: this is not reported as a completed update.
    return text + "\r\nThe modem did not confirm the update.";
}

// --- Transfer --------------------------------------------------------------------------------------

TFirmwareTransfer::TFirmwareTransfer(const QByteArray& file, int sectorSize, const QByteArray& model)
    : file_(file), sectorSize_(sectorSize), model_(model), sectors_(FirmwareSectorCount(file.size(), sectorSize))
{
}

QByteArray TFirmwareTransfer::Begin(TDateTime now)
{
    // Step does nothing until this is set, so Begin has to come first.
    started_ = true;
    waitSince_ = now;
    // An ack followed by the sector count, high byte first: 1983 sectors go out as 07 BF (hex).
    // This is why the file check limits the count to 65535.
    QByteArray bytes(1, FirmwareAck);
    bytes += char((sectors_ >> 8) & 0xFF);
    bytes += char(sectors_ & 0xFF);
    return bytes;
}

QByteArray TFirmwareTransfer::Step(const QByteArray& received, TDateTime now)
{
    if (!started_ || outcome_ != TOutcome::Running)
        return {};
    // Any number of acks in one batch counts as one, and other bytes are ignored. The first ack
    // answers Begin, so a file of 4 sectors needs 5 acks to complete.
    if (received.contains(FirmwareAck)) {
        // Tested before a sector is sent: once all are out, the next ack confirms the last one.
        if (sent_ >= sectors_) {
            outcome_ = TOutcome::Completed;
            return {};
        }
        waitSince_ = now;
        return FirmwareSector(file_, sent_++, sectorSize_);
    }
    if (now - waitSince_ > FirmwareAckWaitSeconds * kFirmwareSecond) {
        // How far the transfer came decides the outcome. With 4 sectors, none sent means no start
        // ack, 1 to 3 sent means a sector ack is missing, and 4 sent means just the last ack is
        // missing, when the update may still have worked.
        outcome_ = sent_ == 0 ? TOutcome::NoStartAck
                   : sent_ < sectors_ ? TOutcome::SectorAckMissing
                                      : TOutcome::LastAckMissing;
    }
    return {};
}

void TFirmwareTransfer::Written(TDateTime now)
{
    // The wait for the ack starts again when the bytes have gone out, so a slow write does not use
    // up the modem's time to answer.
    if (started_ && outcome_ == TOutcome::Running)
        waitSince_ = now;
}

void TFirmwareTransfer::WriteFailed()
{
    outcome_ = TOutcome::WriteFailed;
}

QByteArray TFirmwareTransfer::Message() const
{
    switch (outcome_) {
    case TOutcome::Running:
        return {};
    case TOutcome::Completed:
        return FirmwareCompletedText(model_);
    case TOutcome::NoStartAck:
        return QByteArrayLiteral("Firmware Upload Aborted, no \"ack\" received!");
    case TOutcome::SectorAckMissing:
        return model_ + " Serial Comm's timeout writing data!\r\n"
                        "Update aborted before completion. Check cables, serial-port and power connection and try again.\r\n"
                        "If the modem does not respond, it may be necessary to use BIOS mode, see SCS manual.";
    case TOutcome::LastAckMissing:
        return FirmwareLastAckMissingText(model_);
    case TOutcome::WriteFailed:
        return QByteArrayLiteral("Error sending to modem, aborting update!");
    }
    return {};
}

// --- Conversation ----------------------------------------------------------------------------------

QByteArray TModemChat::Send(const QByteArray& command, TDateTime now, int quietMs, int maxLength, int limitSeconds)
{
    // Nothing is sent here: the command is returned for the caller to send, and both clocks start
    // now. The reply before it is lost, so it has to be copied first if it is still needed.
    busy_ = true;
    quietMs_ = quietMs;
    maxLength_ = maxLength;
    limitSeconds_ = limitSeconds;
    Reply.clear();
    started_ = lastByte_ = now;
    return command;
}

bool TModemChat::Feed(const QByteArray& received, TDateTime now)
{
    // True is returned once for a command, when its reply is complete; further calls give false
    // until the next Send.
    if (!busy_)
        return false;
    if (!received.isEmpty()) {
        Reply += received;
        lastByte_ = now;
    }
    // A reply ending with the "cmd:" prompt is most likely complete, so 0.1 s of silence is
    // enough; otherwise the full quiet time has to pass.
    const double quiet = TrimBlanks(Reply).endsWith("cmd:") ? 0.1 : quietMs_ / 1000.0;
    // Three things end a reply: silence, the overall time limit, or the wanted length when one is
    // set. Silence is counted from Send as well, so a modem that says nothing ends with an empty
    // Reply, which the session tests after waking it.
    if (now - lastByte_ >= quiet * kFirmwareSecond || now - started_ >= limitSeconds_ * kFirmwareSecond ||
        (maxLength_ > 0 && Reply.size() >= maxLength_)) {
        busy_ = false;
        return true;
    }
    return false;
}

// --- Check and update ------------------------------------------------------------------------------

QByteArray TFirmwareSession::Start(bool update, TDateTime now)
{
    // identified_ is not reset here. A second Start on the same session goes from the prompt
    // straight to the UPDATE command and uses the model found before.
    update_ = update;
    Phase = TPhase::Checking;
    Message.clear();
    Transfer.reset();
    deferred_.clear();
    step_ = TStep::Wake;
    return chat_.Send(QByteArrayLiteral("\r"), now);
}

QByteArray TFirmwareSession::Fail(const QByteArray& message, bool sendEsc)
{
    // With the step at None every later Step returns nothing, so the bytes returned here are the
    // last ones of the run. AfterUpdateInfo asks for the ESC because the modem has by then entered
    // its update exchange.
    Phase = TPhase::Failed;
    Message = message;
    step_ = TStep::None;
    return sendEsc ? QByteArray(1, FirmwareEsc) : QByteArray();
}

void TFirmwareSession::Written(TDateTime now)
{
    if (step_ == TStep::Sending && Transfer)
        Transfer->Written(now);
}

void TFirmwareSession::WriteFailed()
{
    // The transfer, if there is one, is told as well, so that its outcome agrees with the phase of
    // the session. The result of Fail is dropped because without ESC it is empty.
    if (Transfer)
        Transfer->WriteFailed();
    Fail(QByteArrayLiteral("Error sending to modem, aborting update!"), false);
}

QByteArray TFirmwareSession::AfterCommandLine(const QByteArray& reply, TDateTime now)
{
    // "sys:" is tested first: the modem is in another menu and has to leave it with "Q" before it
    // takes normal commands. Step demands "cmd:" in the reply to that, so a modem stuck at "sys:"
    // ends in a failure and not in an endless loop.
    if (reply.contains("sys:")) {
        step_ = TStep::LeaveSys;
        return chat_.Send(QByteArrayLiteral("Q\r"), now);
    }
    if (!reply.contains("cmd:"))
        return Fail(QByteArrayLiteral("No reponse from modem"), false);
    if (identified_)
        return AfterIdentified(now);
    step_ = TStep::Ptcc;
    return chat_.Send(QByteArrayLiteral("PTCC\r"), now);
}

QByteArray TFirmwareSession::RestorePtcc(TDateTime now)
{
    // A value above 0 was set to 0 before the VER command and is put back here, before UPDATE:
    // with a ptcc_ of 2 this sends "PTCC 2".
    if (ptcc_ > 0) {
        step_ = TStep::PtccRestore;
        return chat_.Send("PTCC " + QByteArray::number(ptcc_) + '\r', now);
    }
    return AfterIdentified(now);
}

QByteArray TFirmwareSession::AfterIdentified(TDateTime now)
{
    identified_ = true;
    // The last stop before the modem is sent into its update exchange, so an unknown model never
    // gets that far.
    if (Model.Name.isEmpty())
        return Fail(QByteArrayLiteral("Modem type not recognized"), false);
    step_ = TStep::Update;
    return chat_.Send(QByteArrayLiteral("UPDATE\r"), now);
}

void TFirmwareSession::ReadVersion(const QByteArray& reply)
{
    // The version is the word after "Firmware ", or after "Version " when the first is missing;
    // the added 9 and 8 are the lengths of these words. "Version V.4.1 TINY" gives "4.1" with Tiny
    // set.
    qsizetype at = reply.indexOf("Firmware ");
    if (at >= 0)
        at += 9;
    else if ((at = reply.indexOf("Version ")) >= 0)
        at += 8;
    QByteArray version;
    if (at >= 0) {
        while (at < reply.size() && reply.at(at) != ' ' && reply.at(at) != '\r' && reply.at(at) != '\n')
            version += reply.at(at++);
    }
    if (version.startsWith("V."))
        version.remove(0, 2);
    InstalledVersion = version;
    // Searched from the end of the version on, so the word counts only when it follows it.
    Tiny = at >= 0 && reply.indexOf("TINY", at) >= 0;
    Model = FirmwareModelFromVersionReply(reply);
    Profi = reply.contains("Professional");
}

QByteArray TFirmwareSession::Step(const QByteArray& received, TDateTime now)
{
    if (step_ == TStep::None)
        return {};
    // The binary phases are handled before the chat, since their bytes are no text reply and do
    // not end with a prompt.
    if (step_ == TStep::Sending) {
        const QByteArray out = Transfer->Step(received, now);
        if (Transfer->Outcome() != TFirmwareTransfer::TOutcome::Running) {
            // The outcome of the transfer becomes that of the session, and the message is taken
            // from it before the step ends.
            Phase = Transfer->Succeeded() ? TPhase::Done : TPhase::Failed;
            Message = Transfer->Message();
            step_ = TStep::None;
            // Nothing was written yet: the modem leaves its update protocol.
            if (Transfer->Outcome() == TFirmwareTransfer::TOutcome::NoStartAck)
                return QByteArray(1, FirmwareEsc);
        }
        return out;
    }
    if (step_ == TStep::UpdateInfo) {
        info_ += received;
        // The information may come in several pieces, so it is collected until there are at least
        // 6 bytes. The 2 seconds run from the ack that asked for it and do not start again with a
        // new piece.
        if (info_.size() <= 5) {
            if (now - infoSince_ > 2 * kFirmwareSecond)
                return Fail(Model.Name + " Serial Comm's timeout, update aborted", false);
            return {};
        }
        return AfterUpdateInfo(now);
    }
    if (!deferred_.isEmpty()) {
        // Bytes that come in while a command is held back are not passed to the chat and do not
        // become part of its reply.
        if (now < waitUntil_)
            return {};
        const QByteArray command = deferred_;
        deferred_.clear();
        return chat_.Send(command, now);
    }
    if (!chat_.Feed(received, now))
        return {};
    const QByteArray reply = chat_.Reply;
    switch (step_) {
    case TStep::Wake:
        // A silent modem gets one more chance: an ESC a second later. If that brings no reply
        // either, AfterCommandLine finds no prompt and fails.
        if (TrimBlanks(reply).isEmpty()) {
            step_ = TStep::WakeEsc;
            deferred_ = QByteArray(1, FirmwareEsc);
            waitUntil_ = now + kFirmwareSecond;
            return {};
        }
        return AfterCommandLine(reply, now);
    case TStep::WakeEsc:
    case TStep::LeaveSys:
        if (step_ == TStep::LeaveSys && !reply.contains("cmd:"))
            return Fail(QByteArrayLiteral("No reponse from modem"), false);
        return AfterCommandLine(reply, now);
    case TStep::Ptcc: {
        ptcc_ = 0;
        const qsizetype colon = reply.indexOf(':');
        // The number after the first colon is remembered so that RestorePtcc can put it back. An
        // error or a reply without a colon leaves 0, and then nothing is changed or restored.
        if (!reply.contains("ERROR") && colon >= 0) {
            QByteArray rest = TrimBlanks(reply.mid(colon + 1));
            ptcc_ = TakeLeadingInt(rest);
        }
        if (ptcc_ > 0) {
            step_ = TStep::PtccZero;
            return chat_.Send(QByteArrayLiteral("PTCC 0\r"), now);
        }
        step_ = TStep::Ver;
        return chat_.Send(QByteArrayLiteral("VER\r"), now);
    }
    case TStep::PtccZero:
        step_ = TStep::Ver;
        return chat_.Send(QByteArrayLiteral("VER\r"), now);
    case TStep::Ver:
        ReadVersion(reply);
        // Only this model is asked for its memory, which decides the warning about files that need
        // a module; the others go straight on.
        if (Model.Name == "PTC-II") {
            step_ = TStep::SysRam;
            return chat_.Send(QByteArrayLiteral("SYS RAM\r"), now);
        }
        return RestorePtcc(now);
    case TStep::SysRam: {
        // The first run of digits in the reply counts: 524288 or less means no memory module. A
        // reply without digits, or with a run of ten or more, does not count as a missing module.
        QByteArray digits;
        for (char c : reply) {
            if (c >= '0' && c <= '9')
                digits += c;
            else if (!digits.isEmpty())
                break;
        }
        NoMemoryModule = !digits.isEmpty() && digits.size() < 10 && digits.toLongLong() <= 524288;
        // The command can leave the modem at the "sys:" prompt, where PTCC and UPDATE would not be
        // taken as normal commands.
        if (reply.contains("sys:")) {
            step_ = TStep::SysRamQuit;
            return chat_.Send(QByteArrayLiteral("Q\r"), now);
        }
        return RestorePtcc(now);
    }
    case TStep::SysRamQuit:
        return RestorePtcc(now);
    case TStep::PtccRestore:
        return AfterIdentified(now);
    case TStep::Update:
        // The text of the reply to UPDATE is not looked at; the ack sent here asks for the chip
        // information, and the time limit for it starts now.
        step_ = TStep::UpdateInfo;
        info_.clear();
        infoSince_ = now;
        return QByteArray(1, FirmwareAck);
    default:
        break;
    }
    return {};
}

QByteArray TFirmwareSession::AfterUpdateInfo(TDateTime now)
{
    // Step calls this with 6 bytes or more, so both ids are there. Byte 0 is not used.
    const quint8 manufacturer = quint8(info_.at(1)), device = quint8(info_.at(2));
    quint32 packed = 0;
    // The date needs bytes 3 to 6, one more than Step waits for. Without them it stays 0, which
    // means unknown.
    if (info_.size() >= 7)
        packed = quint32(quint8(info_.at(3))) | quint32(quint8(info_.at(4))) << 8 | quint32(quint8(info_.at(5))) << 16 |
                 quint32(quint8(info_.at(6))) << 24;
    InstalledDate = DosDateTimeToDateTime(packed);
    ChipKnown = FindFlashChip(manufacturer, device, Chip);
    // Must follow FindFlashChip, which overwrites the whole Chip. The same capacity is used for DR
    // modems in CheckFirmwareForUpdate.
    if (IsDrModel())
        Chip.Capacity = 10000000;
    // Tested before the split between check and update, so a mere check also ends as failed when
    // the chip is unknown.
    if (!ChipKnown)
        return Fail("The modem's flash memory type is not known (manufacturer 0x" +
                        QByteArray::number(manufacturer, 16).rightJustified(2, '0').toUpper() + ", device 0x" +
                        QByteArray::number(device, 16).rightJustified(2, '0').toUpper() +
                        "); the modem cannot be updated here.",
                    true);
    // A check ends here: all values are known, and the ESC takes the modem out of its update
    // exchange.
    if (!update_) {
        Phase = TPhase::Checked;
        step_ = TStep::None;
        return QByteArray(1, FirmwareEsc);
    }
    // The file is tested before Begin, so no sector of a refused file is sent.
    const QByteArray refusal = CheckFirmwareForUpdate(FileName, File, Model, &Chip, IsDrModel());
    if (!refusal.isEmpty())
        return Fail(refusal, true);
    // The chip decides the sector size, so the transfer cannot be created earlier. It has to exist
    // before the step becomes Sending, because Step then uses it without a test.
    Transfer = std::make_unique<TFirmwareTransfer>(File, Chip.SectorSize, Model.Name);
    Phase = TPhase::Updating;
    step_ = TStep::Sending;
    return Transfer->Begin(now);
}

QByteArray TFirmwareSession::ParametersText() const
{
    QByteArray text = "Modem type: " + Model.Name + "\r\nFirmware Version: " +
                      (Tiny ? QByteArrayLiteral("\"tiny\" (P3) ") : Profi ? QByteArrayLiteral("\"profi\" (P3) ") : QByteArray(" ")) +
                      InstalledVersion + ", " +
                      (InstalledDate > 0 ? FormatDateTimeFixed(QByteArrayLiteral("yyyy-mm-dd"), InstalledDate) : QByteArray());
    // Left out for DR modems, whose Capacity is the fixed value set in AfterUpdateInfo and not
    // that of the chip.
    if (!Chip.Name.isEmpty() && !IsDrModel())
        text += "\r\nFlash type: " + Chip.Name + "  (capacity = " + QByteArray::number(Chip.Capacity) + " bytes)";
    if (Chip.SectorSize > 0)
        text += "\r\nSector size : " + QByteArray::number(Chip.SectorSize) + " bytes";
    return text;
}
