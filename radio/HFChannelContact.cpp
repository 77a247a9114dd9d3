// An HF server channel's contact record and what it books after a link.

#include "HFChannel.h"

#include "ContactSummary.h"
#include "Decoder.h"
#include "IniFile2.h"
#include "Mail.h"
#include "NumberText.h"
#include "Position.h"
#include "RunState.h"
#include "SessionEngine.h"
#include "SettingsStores.h"
#include "StationSide.h"
#include "StoreFolders.h"
#include "SystemsList.h"
#include "TerminalLink.h"
#include "TextUtils.h"
#include "TimeLimits.h"

// --- Contact record ---------------------------------------------------------------------------------

void THFChannel::PrepareContactLog(bool outgoing, const QByteArray& remoteCall)
{
    // Starts the record of a new link. The session is reset before the record is fetched and
    // filled, so a reset further down could undo the values set here. The method works with no
    // system, no modem and no user settings; each of these has its own fallback.
    TSessionEngine& engine = *engine_;
    engine.ResetSession();
    TContactLog& c = engine.Contact();
    c.System = System;
    c.FilesFolder = FilesFolder();
    c.LinkKind = QByteArrayLiteral("HF");
    c.LinkMode.clear();
    c.SystemName = System ? System->Name : QByteArray();
    // A held modem's callsign takes precedence over the one derived from the system, so the record
    // names the call the modem is using.
    c.MyCall = Decoder ? Decoder->MyCall : SystemCallsign();
    c.RemoteCall = remoteCall;
    c.Channel = Number;
    c.Frequency = Controls.FreqBox.Text;
    // The offered level is the lowest of the system's protocol level, 4 and the channel's own
    // limit. A modem that can't carry binary data brings anything above 1 down to 1: a system at 3
    // with a limit of 4 offers 3, or 1 on such a modem. With no modem held, that last check is
    // skipped.
    int level = System ? std::min(System->ProtocolLevel, 4) : 4;
    level = std::min(level, OfferedLevelLimit);
    if (level > 1 && Decoder && !Decoder->SupportsBinaryTransfer())
        level = 1;
    c.OfferedLevel = level;
    c.ReceiveFirst = false;
    c.AllowMime = UserIni && UserIni->ReadBool(QByteArrayLiteral("Setup"), QByteArrayLiteral("Allow Mime Encoding"), false);
    c.ForceMime = UserIni && UserIni->ReadBool(QByteArrayLiteral("Setup"), QByteArrayLiteral("Force Mime Encoding"), false);
    c.DeferSizeLimit = UserIni ? UserIni->ReadInteger(QByteArrayLiteral("Setup"), QByteArrayLiteral("Defer Size Limit"), 0) : 0;
    c.RejectSizeLimit = UserIni ? UserIni->ReadInteger(QByteArrayLiteral("Setup"), QByteArrayLiteral("Reject Size Limit"), 0) : 0;
    // Without a system or its settings, this whole block is skipped, and the time limits,
    // discontinued lists, stamps and security level stay as the reset left them.
    if (System && System->SystemIni) {
        const TIniFile2& ini = *System->SystemIni;
        engine.ServerNoticeEnabled = ini.ReadBool(QByteArrayLiteral("Time Limits"), QByteArrayLiteral("Sync Warning Enabled"),
                                                   ServerMode.load());
        engine.ServerNoticeHours =
            StrToFloatDefault(ini.ReadString(QByteArrayLiteral("Time Limits"), QByteArrayLiteral("Sync Warning Time Limit Hours"),
                                             QByteArrayLiteral("1.0")),
                              true, 1.0);
        engine.ServerNoticeFile = ini.ReadString(QByteArrayLiteral("Time Limits"), QByteArrayLiteral("Sync Warning Filename"),
                                                 QByteArrayLiteral("SyncWarning.txt"));
        c.TimeLimits.Remaining = GetTimeLimit(remoteCall, *System);
        // The time limit fields count in days, while this marker is a number of minutes, hence the
        // division by 1440.
        if (c.TimeLimits.Remaining == NoTimeLimit)
            c.TimeLimits.Remaining = NoTimeLimit / 1440;  // a caller without a record: 999 minutes
        // A limit comes from the system's own settings first, then from the user settings, and is
        // empty when neither has it.
        auto limitText = [&ini](const char* key) {
            const QByteArray def =
                UserIni ? UserIni->ReadString(QByteArrayLiteral("Time Limits"), QByteArray(key), {}) : QByteArray();
            return ini.ReadString(QByteArrayLiteral("Time Limits"), QByteArray(key), def);
        };
        double minutes = 0;
        ParseTimeLimitSetting(limitText("Disconnect"), minutes, c.TimeLimits.NoticeFile);
        // Minutes become days, so -30 is stored as about -0.021. Values of -1000 or less become
        // the fixed marker -999, which must not be divided or it would look like an ordinary limit
        // of under a day.
        c.TimeLimits.Minimum = minutes <= -1000 ? -999 : minutes / 1440;
        ParseTimeLimitSetting(limitText("Warning"), minutes, c.TimeLimits.WarningFile);
        c.TimeLimits.WarningThreshold = minutes <= -1000 ? -999 : minutes / 1440;
        const bool announce = UserIni && UserIni->ReadBool(QByteArrayLiteral("Time Limits"), QByteArrayLiteral("Announce"), false);
        c.TimeLimits.Announce = ini.ReadBool(QByteArrayLiteral("Time Limits"), QByteArrayLiteral("Announce"), announce);
        // Semicolons and commas both separate items, and blank items are dropped: "A; ,B" gives
        // "A" and "B".
        auto splitList = [](const QByteArray& text) {
            QByteArrayList out;
            QByteArray copy = text;
            copy.replace(';', ',');
            for (const QByteArray& item : copy.split(',')) {
                if (!TrimBlanks(item).isEmpty())
                    out << TrimBlanks(item);
            }
            return out;
        };
        c.DiscontinuedFrequencies =
            splitList(ini.ReadString(QByteArrayLiteral("Frequency Setup"), QByteArrayLiteral("Obsolete Frequencies"), {}));
        c.DiscontinuedCallsigns =
            splitList(ini.ReadString(QByteArrayLiteral("Frequency Setup"), QByteArrayLiteral("Obsolete Callsign"), {}));
        // The notices and disconnect switches belong to the station side layer, so they are set
        // only if the engine has one. The lists above go into the record either way.
        if (TStationSideLayer* side = engine.FindLayer<TStationSideLayer>()) {
            side->DiscontinuedFrequencyNotice =
                ini.ReadString(QByteArrayLiteral("Frequency Setup"), QByteArrayLiteral("Obsolete Freq Message"), {});
            side->DiscontinuedFrequencyDisconnect =
                ini.ReadBool(QByteArrayLiteral("Frequency Setup"), QByteArrayLiteral("Obsolete Freq Disconnect"), false);
            side->DiscontinuedCallsignNotice =
                ini.ReadString(QByteArrayLiteral("Frequency Setup"), QByteArrayLiteral("Obsolete Callsign Message"), {});
            side->DiscontinuedCallsignDisconnect =
                ini.ReadBool(QByteArrayLiteral("Frequency Setup"), QByteArrayLiteral("Obsolete Callsign Disconnect"), false);
        }
        const bool stampOut = UserIni && UserIni->ReadBool(QByteArrayLiteral("AutoAnswer"), QByteArrayLiteral("Stamp All Outgoing"), false);
        const bool stampIn = UserIni && UserIni->ReadBool(QByteArrayLiteral("AutoAnswer"), QByteArrayLiteral("Stamp All Incoming"), false);
        // Either source can turn stamping on and neither can veto the other; the system's flag
        // covers both directions.
        c.StampOutgoing = stampOut || System->RStamps;
        c.StampIncoming = stampIn || System->RStamps;
        // The level is read only after the cipher self-test has passed, and is held to 0 to 2, so
        // a setting of 5 counts as 2.
        if (CipherSelfTestOK.load() && System->SecurityIni)
            c.SecurityLevel = qint8(
                qBound(0, System->SecurityIni->ReadInteger(QByteArrayLiteral("SecureLink"), QByteArrayLiteral("SecurityLevel"), 0), 2));
    }
    c.SIDName = TerminalSeams().ProductName;
    c.SIDVersion = TerminalSeams().ProductVersion;
    c.IsCaller = outgoing;
    engine.EchoOwnSent = false;
    engine.VerboseTransfer = false;
    engine.TimeStampLines = true;
    engine.ChannelNumber = Number;
    engine.SetBBSMode(Controls.BBSDown);
    engine.RefreshSendList = true;
}

void THFChannel::AfterLink()
{
    // Needs the finished record, including the connect time, and must run before PrepareContactLog
    // overwrites it for the next link.
    TContactLog& c = engine_->Contact();
    if (System)
        BookLinkTime(c.RemoteCall, *System, c.ConnectTimeSpan);
    TLinkFigures link = LinkFiguresFromContact(c);
    link.FrequencyError = c.StartFreqOffset;
    link.Channel = Number;
    // The server's report gives the caller's locator as latitude and longitude.
    link.Location = LocatorToLatLonText(c.RemoteLocation, 1);
    // Server mode decides whether a summary is written when the setting is absent or there are no
    // user settings.
    const bool summary = UserIni ? UserIni->ReadBool(QByteArrayLiteral("Setup"), QByteArrayLiteral("Log Summary"), ServerMode.load())
                                 : ServerMode.load();
    if (summary && !LogsFolder.isEmpty())
        logSummary_->WriteLogSummary(link, LogsFolder);
    if (System) {
        // The report's recipient carries the channel: "a@b" becomes "a-<n>@b".
        SendContactSummary(link, *System, Number);
        // At most one of these two reports goes out per link: a password mismatch hides limited
        // access when both are flagged.
        if (c.PasswordMismatch)
            SendPasswordMismatchReport(c, QByteArrayLiteral("HF"));
        else if (c.LimitedAccess)
            SendLimitedAccessReport(c);
    }
}
