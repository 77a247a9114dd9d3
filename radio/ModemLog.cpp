/*
 * Carries on a dialogue with a modem to query, fetch or clear its log, without blocking the
 * caller. Start or StartClear gives the first command; after that the caller passes received bytes
 * to Step, which waits until chat_ has a whole reply and then chooses the next command by step_. A
 * fetch goes from the prompt through identification, the log request and the sector count to the
 * sectors, and closes with an ESC. Phase and Status tell the owner how it stands. identified_
 * outlives Start, so a later run on the same session skips the identification.
 */
#include "ModemLog.h"

#include "DateTimeUtils.h"
#include "TextUtils.h"

#include <QHostAddress>

namespace {

constexpr double kModemLogSecond = 1.0 / 86400;
constexpr int kModemLogPromptMs = 300;
constexpr int kModemLogSectorMs = 3000;
constexpr int kModemLogClearMs = 10000;
// Overall limits in seconds: a prompt or a sector never holds the window longer than this.
constexpr int kModemLogLimitSeconds = 3;
// Clearing gets more time than a prompt or a sector, 10 s in place of 3.
constexpr int kModemLogClearLimitSeconds = 10;

}  // namespace

QByteArray DefaultModemLogFileName(const QByteArray& folder, const QByteArray& port, TDateTime now)
{
    const QByteArray stamp = FormatDateTimeFixed(QByteArrayLiteral("yyyymmdd-hhnn"), now);
    QHostAddress address;
    // setAddress takes IPv6 texts too; the protocol check keeps them, and their colons, out of the
    // file name.
    const bool ipv4 = address.setAddress(QString::fromLatin1(port)) && address.protocol() == QAbstractSocket::IPv4Protocol;
    // COM3 gives "Modem Log (COM3) " and the stamp, while any other port text, such as a host
    // name, is left out. The folder is put in front as it is, so it must end with its separator.
    if (port.toUpper().startsWith("COM") || ipv4 || TextEquals(port, "local") || TextEquals(port, "localhost"))
        return folder + "Modem Log (" + port + ") " + stamp + ".txt";
    return folder + "ModemLog " + stamp + ".txt";
}

QByteArray ModemLogPayload(const QByteArray& sector)
{
    QByteArray payload;
    // Drops 00 and FF bytes wherever they stand, not only at the end: 41 00 42 FF becomes "AB".
    for (char c : sector)
        if (c != '\0' && c != '\xFF')
            payload += c;
    return payload;
}

bool ModemLogTelnetModel(const QByteArray& model)
{
    return model == "PTC-IInet" || model == "DR-7800";
}

QByteArray TModemLogSession::Start(bool fetch, TDateTime now)
{
    fetch_ = fetch;
    aborted_ = sectorError_ = escPending_ = false;
    Phase = TPhase::Running;
    Status.clear();
    LogText.clear();
    SectorsRead = 0;
    // A command still waiting from an earlier run must not go out in this one.
    deferred_.clear();
    step_ = TStep::Wake;
    return chat_.Send(QByteArrayLiteral("\r"), now, kModemLogPromptMs, 0, kModemLogLimitSeconds);
}

QByteArray TModemLogSession::StartClear(TDateTime now)
{
    Phase = TPhase::Running;
    aborted_ = false;
    step_ = TStep::Clear;
    return chat_.Send(QByteArrayLiteral("sys log clear\r"), now, kModemLogClearMs, 0, kModemLogClearLimitSeconds);
}

QByteArray TModemLogSession::Fail(const QByteArray& status, bool sendEsc, TDateTime now)
{
    Status = status;
    // With an ESC the phase stays Running until its answer is in; escPending_ then makes FinalEsc
    // end as failed and keep this Status. Without one the session is over at once.
    if (sendEsc) {
        // The ESC's answer is awaited (bounded) before the session ends.
        escPending_ = true;
        step_ = TStep::FinalEsc;
        return chat_.Send(QByteArray(1, FirmwareEsc), now, kModemLogPromptMs, 0, kModemLogLimitSeconds);
    }
    Phase = aborted_ ? TPhase::Aborted : TPhase::Failed;
    step_ = TStep::None;
    return {};
}

QByteArray TModemLogSession::AfterPrompt(const QByteArray& reply, TDateTime now)
{
    // PosNoCase counts from 1 and gives 0 when nothing is found. A modem sitting at its "sys:"
    // prompt is first sent Q; the test of step_ keeps Q from being sent again and again if "sys:"
    // is still in the answer.
    if (PosNoCase(QByteArrayLiteral("sys:"), reply) > 0 && step_ != TStep::LeaveSys) {
        step_ = TStep::LeaveSys;
        return chat_.Send(QByteArrayLiteral("Q\r"), now, kModemLogPromptMs, 0, kModemLogLimitSeconds);
    }
    // After Q the reply need not show "cmd:", the dialogue simply goes on.
    if (!reply.contains("cmd:") && step_ != TStep::LeaveSys)
        return Fail(QByteArrayLiteral("No reponse from modem"), false, now);
    if (identified_)
        return AfterIdentified(now);
    step_ = TStep::Ptcc;
    return chat_.Send(QByteArrayLiteral("PTCC\r"), now, kModemLogPromptMs, 0, kModemLogLimitSeconds);
}

QByteArray TModemLogSession::AfterIdentified(TDateTime now)
{
    identified_ = true;
    if (Model.isEmpty())
        return Fail(QByteArrayLiteral("Modem type not recognized"), false, now);
    // The model name must contain "DR", in either case, so "PTC-IInet" is turned down here.
    if (PosNoCase(QByteArrayLiteral("DR"), Model) == 0)
        return Fail(Model + " modems do not support reading logs", false, now);
    if (VersionTextToNumber(Version) < VersionTextToNumber("2.00.00"))
        return Fail("Firmware ver " + Version + " does not support reading logs", false, now);
    step_ = TStep::LogGet;
    return chat_.Send(QByteArrayLiteral("SYS LOG GET\r"), now, kModemLogPromptMs, 0, kModemLogLimitSeconds);
}

QByteArray TModemLogSession::NextSector(TDateTime now)
{
    // The same ACK asks for the first sector and for each one after it.
    step_ = TStep::Sector;
    return chat_.Send(QByteArray(1, FirmwareAck), now, kModemLogSectorMs, ModemLogSectorSize, kModemLogLimitSeconds);
}

QByteArray TModemLogSession::Step(const QByteArray& received, TDateTime now)
{
    if (step_ == TStep::None)
        return {};
    // While a deferred command waits for its time, received bytes are not passed to chat_.
    if (!deferred_.isEmpty()) {
        if (now < waitUntil_)
            return {};
        const QByteArray command = deferred_;
        deferred_.clear();
        return chat_.Send(command, now, kModemLogPromptMs, 0, kModemLogLimitSeconds);
    }
    if (!chat_.Feed(received, now))
        return {};
    const QByteArray reply = chat_.Reply;
    switch (step_) {
    case TStep::Wake:
        // No answer to the carriage return: an ESC follows one second later. The step is changed
        // already, so the next reply is judged as the answer to that ESC.
        if (TrimBlanks(reply).isEmpty()) {
            step_ = TStep::WakeEsc;
            deferred_ = QByteArray(1, FirmwareEsc);
            waitUntil_ = now + kModemLogSecond;
            return {};
        }
        return AfterPrompt(reply, now);
    case TStep::WakeEsc:
    case TStep::LeaveSys:
        return AfterPrompt(reply, now);
    case TStep::Ptcc: {
        ptcc_ = 0;
        if (PosNoCase(QByteArrayLiteral("ERROR"), TrimBlanks(reply)) == 0) {
            // Takes the first run of digits after the first colon, or from the start when there is
            // none: "PTCC: 120" gives 120.
            const qsizetype colon = reply.indexOf(':');
            QByteArray digits;
            for (qsizetype i = colon < 0 ? 0 : colon + 1; i < reply.size(); ++i) {
                const char c = reply.at(i);
                if (c >= '0' && c <= '9')
                    digits += c;
                else if (!digits.isEmpty())
                    break;
            }
            // At most 8 digits are converted, which always fits an int; longer runs count as 0.
            ptcc_ = digits.size() < 9 ? digits.toInt() : 0;
        }
        // A value other than 0 is set to 0 for the version query and put back afterwards from
        // ptcc_.
        if (ptcc_ > 0) {
            step_ = TStep::PtccZero;
            return chat_.Send(QByteArrayLiteral("PTCC 0\r"), now, kModemLogPromptMs, 0, kModemLogLimitSeconds);
        }
        step_ = TStep::Ver;
        return chat_.Send(QByteArrayLiteral("VER\r"), now, kModemLogPromptMs, 0, kModemLogLimitSeconds);
    }
    case TStep::PtccZero:
        step_ = TStep::Ver;
        return chat_.Send(QByteArrayLiteral("VER\r"), now, kModemLogPromptMs, 0, kModemLogLimitSeconds);
    case TStep::Ver: {
        int at = PosNoCase(QByteArrayLiteral("Firmware "), reply);
        if (at == 0)
            at = PosNoCase(QByteArrayLiteral("Version "), reply);
        Model.clear();
        Version.clear();
        if (at > 0) {
            // at - 1 is the zero-based start. The 8 skips all of "Version " but leaves the last
            // blank of "Firmware ", which the loop below passes over.
            qsizetype i = at - 1 + 8;
            while (i < reply.size() && reply.at(i) == ' ')
                ++i;
            while (i < reply.size() && reply.at(i) != ' ' && reply.at(i) != '\r' && reply.at(i) != '\n')
                Version += reply.at(i++);
            // "V.2.10.00" becomes "2.10.00", the form the minimum version is compared with.
            if (Version.startsWith("V."))
                Version.remove(0, 2);
            Model = FirmwareModelFromVersionReply(reply).Name;
        }
        if (ptcc_ > 0) {
            step_ = TStep::PtccRestore;
            return chat_.Send("PTCC " + QByteArray::number(ptcc_) + '\r', now, kModemLogPromptMs, 0, kModemLogLimitSeconds);
        }
        return AfterIdentified(now);
    }
    case TStep::PtccRestore:
        return AfterIdentified(now);
    case TStep::LogGet:
        if (reply.isEmpty())
            return Fail(QByteArrayLiteral("No reply to \"Get Log\" request"), true, now);
        step_ = TStep::Count;
        return chat_.Send(QByteArray(1, ModemLogSyn), now, kModemLogSectorMs, 2, kModemLogLimitSeconds);
    case TStep::Count:
        if (reply.size() != 2)
            return Fail(QByteArrayLiteral("Error retrieving sector count"), true, now);
        // High byte first: 01 2C gives 1 * 256 + 44 = 300 sectors, shown as 75.0 KB. Without
        // quint8 a byte above 7F could count as negative.
        SectorCount = quint8(reply.at(0)) * 256 + quint8(reply.at(1));
        Status = QByteArray::number(SectorCount) + " sectors (approx " +
                 QByteArray::number(SectorCount * 256 / 1024.0, 'f', 1) + " KB)";
        if (!fetch_) {
            step_ = TStep::FinalEsc;
            return chat_.Send(QByteArray(1, FirmwareEsc), now, kModemLogPromptMs, 0, kModemLogLimitSeconds);
        }
        // An empty log is no error: after the ESC the fetch ends as Fetched with an empty LogText.
        if (SectorCount == 0) {
            step_ = TStep::FinalEsc;
            return chat_.Send(QByteArray(1, FirmwareEsc), now, kModemLogPromptMs, 0, kModemLogLimitSeconds);
        }
        return NextSector(now);
    case TStep::Sector:
        if (reply.size() != ModemLogSectorSize) {
            // The fetch ends as a whole below: the operator learns that nothing was saved.
            sectorError_ = true;
            Status = QByteArrayLiteral("Error reading log, wrong sector size");
            step_ = TStep::FinalEsc;
            return chat_.Send(QByteArray(1, FirmwareEsc), now, kModemLogPromptMs, 0, kModemLogLimitSeconds);
        }
        LogText += ModemLogPayload(reply);
        ++SectorsRead;
        Status = "Sector " + QByteArray::number(SectorsRead) + " of " + QByteArray::number(SectorCount);
        // An abort takes effect between sectors; the one just received is still counted and added.
        if (SectorsRead < SectorCount && !aborted_)
            return NextSector(now);
        step_ = TStep::FinalEsc;
        return chat_.Send(QByteArray(1, FirmwareEsc), now, kModemLogPromptMs, 0, kModemLogLimitSeconds);
    case TStep::FinalEsc:
        step_ = TStep::None;
        // The order matters: a failure noted by Fail keeps its own Status, a query ends without
        // further tests, and an abort goes before a sector error.
        if (escPending_) {
            Phase = aborted_ ? TPhase::Aborted : TPhase::Failed;
            return {};
        }
        if (!fetch_) {
            Phase = TPhase::Queried;
            return {};
        }
        if (aborted_) {
            Status = QByteArrayLiteral("Fetch aborted by user");
            Phase = TPhase::Aborted;
        } else if (!reply.contains("cmd:") || sectorError_) {
            Status = QByteArrayLiteral("Error reading log, not saved");
            Phase = TPhase::Failed;
        } else {
            Phase = TPhase::Fetched;
        }
        return {};
    case TStep::Clear: {
        QByteArray rest = TrimBlanks(reply);
        Status = TakeLine(rest);
        if (Status.isEmpty())
            Status = TrimBlanks(reply);
        LogText.clear();
        SectorsRead = 0;
        // Goes straight on with a query, so the sector count is read anew after the clearing and
        // the run ends as Queried when that succeeds.
        return Start(false, now);
    }
    default:
        break;
    }
    return {};
}
