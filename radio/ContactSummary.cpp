/*
 * Books a finished link in two independent ways from one set of figures. LinkFiguresFromContact
 * copies the session's record into TLinkFigures; WriteLogSummary then turns the figures into a
 * fixed-column log line, and SendContactSummary turns them into a mail for the router. Log lines
 * queue in pending_ and a failed write leaves them there, so a later link's call tries them again.
 * The mail has no such queue: a refused report is not kept.
 */
#include "ContactSummary.h"

#include "ContactRecord.h"

#include <QFile>

#include <algorithm>

#include "Addresses.h"
#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileCipher.h"
#include "FileIO.h"
#include "IniFile2.h"
#include "Mail.h"
#include "NumberText.h"
#include "Router.h"
#include "SettingsStores.h"
#include "SystemsList.h"
#include "TextUtils.h"

namespace {

constexpr double kMinutesPerDay = 1440;

// Cut or padded with blanks to exactly the width.
QByteArray Column(const QByteArray& text, int width)
{
    return text.left(width).leftJustified(width, ' ');
}

double FrequencyKhz(const QByteArray& text)
{
    return StrToFloatDefault(TrimBlanks(text), false, 0);
}

QByteArray Minutes(int width, int decimals, double span)
{
    // Spans are in days: 0.0125 * 1440 gives 18 minutes.
    return FloatToFixedWidth(width, decimals, span * kMinutesPerDay);
}

// A time stamp with seconds; empty for a time that was never set (0 would mean "now").
QByteArray Stamp(TDateTime time)
{
    return time == 0 ? QByteArray() : FormatTimeStamp(true, false, time);
}

QByteArray ReportSetting(const TSystemsEntry& system, const char* key, const char* userKey)
{
    // The user's own setting serves as the default, so a value in the system's ini file wins over
    // it. Either store may be absent; with neither the result is empty, which SendContactSummary
    // takes as "do not send".
    const QByteArray fallback = UserIni ? UserIni->ReadString("Autoanswer", userKey, {}) : QByteArray();
    if (!system.SystemIni)
        return TrimBlanks(fallback);
    return TrimBlanks(system.SystemIni->ReadString(ConnectReportSection, key, fallback));
}

// False when the stored file's last line has no line break (cut by an editor or a crash); an
// enciphered file is taken as it is.
bool EndsWithLineBreak(const QByteArray& fileName)
{
    QByteArray stored = fileName;
    if (ResolveEncryptedFileName(stored) && IsEncryptedFileName(stored))
        return true;
    QFile file(AnsiToUnicode(stored));
    // A file that cannot be opened or is empty counts as properly ended, so the caller adds no
    // stray blank line to it.
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0 || !file.seek(file.size() - 1))
        return true;
    char last = 0;
    return !file.getChar(&last) || last == '\n';
}

}  // namespace

// Joins fixed-width fields with single blanks, starting with the disconnect time. Readers depend
// on the column positions, so a changed width or order here shifts everything after it.
QByteArray BuildLogSummaryLine(const TLinkFigures& link)
{
    if (link.ConnectedAt == 0 || link.DisconnectedAt == 0)
        return {};
    const QByteArrayList fields = {
        FormatTimeStamp(true, false, link.DisconnectedAt),
        Column(link.Direction, 1),
        Column(link.RemoteCall, 8),
        Column(link.ConnectMode, 2),
        Column(link.Protocol, 5),
        FloatToFixedWidth(7, 1, FrequencyKhz(link.Frequency)) +
            (link.Channel > 0 ? IntToFixedWidth(link.Channel, 2) : QByteArrayLiteral("  ")),
        Column(link.SoftwareName, 8) + Column(link.SoftwareVersion, 4),
        Minutes(6, 2, link.ConnectSpan),
        IntToFixedWidth(link.RxMessages, 6),
        IntToFixedWidth(link.RxBytes, 6),
        Minutes(5, 1, link.RxTime),
        IntToFixedWidth(link.TxMessages, 7),
        IntToFixedWidth(link.TxBytes, 6),
        Minutes(5, 1, link.TxTime),
    };
    return fields.join(' ');
}

// The new line joins the queue before any file is touched, so each early return below keeps it. A
// link without both time stamps adds no line, but the call still tries to write what earlier links
// left.
bool TLogSummaryBook::WriteLogSummary(const TLinkFigures& link, const QByteArray& logsFolder)
{
    QByteArray line = BuildLogSummaryLine(link);
    while (line.endsWith('\r') || line.endsWith('\n'))
        line.chop(1);
    if (!line.isEmpty())
        pending_.append(line);
    if (pending_.isEmpty())
        return true;
    // An empty folder would make the name relative to the current directory. The folder and file
    // name are simply joined, so logsFolder must end with a separator.
    if (logsFolder.isEmpty()) {
        WriteDebugLog(2, "LogSummary: no logs folder, " + QByteArray::number(pending_.size()) + " line(s) kept");
        return false;
    }
    const QByteArray fileName = logsFolder + LogSummaryFileName;
    const bool exists = StoredFileExists(fileName, true);
    // The header must be in place before any link line; if it cannot be written, nothing else is
    // tried.
    if (!exists && !AppendStringToFile(fileName, QByteArray(LogSummaryHeader) + "\r\n")) {
        WriteDebugLog(2, "LogSummary: cannot create " + fileName);
        return false;
    }
    // A cut last line is ended first, so that the new lines do not run on from it.
    if (exists && !EndsWithLineBreak(fileName))
        AppendStringToFile(fileName, QByteArrayLiteral("\r\n"));
    if (!AppendStringsToFile(fileName, pending_, true)) {
        WriteDebugLog(2, "LogSummary: cannot append to " + fileName + ", lines kept");
        return false;
    }
    return true;
}

std::unique_ptr<TMail> BuildContactSummaryMail(const TLinkFigures& link, const QByteArray& sendTo,
                                               const QByteArray& sendFrom)
{
    auto mail = std::make_unique<TMail>();
    mail->SetHeader("To", sendTo);
    mail->SetHeader("From", sendFrom);
    mail->SetHeader("Subject", "Contact Summary: " + link.RemoteCall);
    mail->SetHeader("X-BV-RCPT", sendTo);
    mail->SetHeader("X-Type", "Email; Outmail");
    QByteArrayList& body = mail->Body;
    body.append("Callsign: " + link.RemoteCall);
    body.append("Direction: " + link.Direction);
    body.append("Connect mode: " + link.ConnectMode);
    body.append("Frequency: " + FloatToFixedWidth(7, 1, FrequencyKhz(link.Frequency)));
    body.append("Protocol: " + link.Protocol);
    body.append("Software version: " + link.SoftwareName + ' ' + link.SoftwareVersion);
    body.append("Connected at: " + Stamp(link.ConnectedAt));
    body.append("Disconnect initiated at: " + Stamp(link.DisconnectInitiatedAt));
    body.append("Disconnected at: " + Stamp(link.DisconnectedAt));
    body.append("Disconnect status: " + link.DisconnectStatus);
    // The fixed-width format is used only for its rounding to two decimals; the padding is trimmed
    // off, as a mail line needs no columns.
    body.append("Connect time (min): " + TrimBlanks(Minutes(8, 2, link.ConnectSpan)));
    body.append("Total Tx time (min): " + TrimBlanks(Minutes(8, 2, link.TxTime)));
    body.append("Total Tx bytes: " + QByteArray::number(link.TxBytes));
    body.append("Tx Messages: " + QByteArray::number(link.TxMessages));
    body.append("Total Rx time (min): " + TrimBlanks(Minutes(8, 2, link.RxTime)));
    body.append("Total Rx bytes: " + QByteArray::number(link.RxBytes));
    body.append("Rx Messages: " + QByteArray::number(link.RxMessages));
    body.append("QTH: " + link.Location);
    // FrequencyErrorUnknown (-1000) stands for "not measured", so the line is left out rather than
    // showing a false error. A measured 0 is still reported.
    if (link.FrequencyError != FrequencyErrorUnknown)
        body.append("Freq Err: " + IntToSignedText(link.FrequencyError));
    return mail;
}

QByteArray ContactReportRecipient(const QByteArray& sendTo, int channel)
{
    QByteArray recipient = sendTo;
    // Every "@" is replaced, so each address of a list is marked: for channel 2, "a@b,c@d" becomes
    // "a-2@b,c-2@d".
    if (channel > 0)
        recipient.replace("@", "-" + QByteArray::number(channel) + '@');
    return recipient;
}

// The checks run from server flag to addresses to address form, and the mail is built only when
// all pass. The recipients are checked as configured, before the channel mark is added. The mark
// comes from the channel argument; link.Channel affects only the log line.
bool SendContactSummary(const TLinkFigures& link, TSystemsEntry& system, int channel)
{
    if (!SystemsEntryField(&system, &TSystemsEntry::Server))
        return false;
    const QByteArray sendTo = ReportSetting(system, "Send To", "Send Connect Report To");
    const QByteArray sendFrom = ReportSetting(system, "Send From", "Send Connect Report From");
    if (sendTo.isEmpty() || sendFrom.isEmpty())
        return false;
    if (!AllEmailAddresses(sendTo)) {
        WriteDebugLog(2, "Contact summary not sent: \"" + sendTo + "\" is not a list of e-mail addresses");
        return false;
    }
    QByteArray source;
    // Empty parts are skipped along with their dot, so the source name never starts with a dot or
    // gets a doubled one from a missing part.
    for (const QByteArray& part : {link.SystemName, link.LinkKind, link.MyCall}) {
        if (!part.isEmpty())
            source += (source.isEmpty() ? QByteArray() : QByteArrayLiteral(".")) + part;
    }
    std::unique_ptr<TMail> mail = BuildContactSummaryMail(link, ContactReportRecipient(sendTo, channel), sendFrom);
    // The mail stays owned here and is freed on return, so the router has the pointer only for the
    // length of this call.
    return RouteMessage(mail.get(), source, "Received");
}

double LinkDuration(TDateTime connected, TDateTime ended)
{
    // Example: a link from 01:50 to 03:10 local time, with the clock put forward from 02:00 to
    // 03:00 in between, counts 20 minutes and not 80.
    return std::max(0.0, ProgramTimeToUtc(ended) - ProgramTimeToUtc(connected));
}

// Channel is not filled from the record and stays 0, so a server channel has to be set by the
// caller before the log line is built. ConnectSpan is taken over as recorded, not worked out again
// from the two time stamps.
TLinkFigures LinkFiguresFromContact(const TContactLog& c)
{
    TLinkFigures link;
    link.RemoteCall = c.RemoteCall;
    link.Direction = c.Direction;
    link.ConnectMode = c.ConnectMode;
    link.Frequency = c.Frequency;
    link.Protocol = c.ProtocolName;
    link.SoftwareName = c.RemoteProgram;
    link.SoftwareVersion = c.RemoteVersion;
    link.ConnectedAt = c.ConnectTime;
    link.DisconnectInitiatedAt = c.DisconnectRequestTime;
    link.DisconnectedAt = c.DisconnectTime;
    link.ConnectSpan = c.ConnectTimeSpan;
    link.DisconnectStatus = c.DisconnectStatus;
    link.TxTime = c.TxTime;
    link.RxTime = c.RxTime;
    link.TxBytes = c.TxBytes;
    link.RxBytes = c.RxBytes;
    link.TxMessages = c.TxMessages;
    link.RxMessages = c.RxMessages;
    link.Location = c.RemoteLocation;
    link.FrequencyError = c.FreqOffset;
    link.SystemName = c.SystemName;
    link.LinkKind = c.LinkKind;
    link.MyCall = c.MyCall;
    return link;
}
