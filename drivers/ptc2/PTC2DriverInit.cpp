// Terminal initialisation of the PTC-II: finding the prompt, reset, version and configuration.
#include "PTC2Driver.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "PortDescription.h"
#include "TextUtils.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

// This is the same code as the decimal 27 that Configure gives to the ESC setting.
constexpr char kPTC2DriverInitEsc = 0x1B;

// PosNoCase counts from 1 and gives 0 or less for a missing word, hence the test against 0.
bool Holds(const QByteArray& text, const char* word)
{
    return PosNoCase(QByteArray(word), text) > 0;
}

// The match may be anywhere in the text, so a prompt followed by further output still counts.
bool HasPrompt(const QByteArray& text)
{
    return Holds(text, "cmd:");
}

// These prompts mean the modem answers but sits in a command submenu; TermInit leaves it with "Q".
bool HasSubMenuPrompt(const QByteArray& text)
{
    return Holds(text, "pac:") || Holds(text, "trx:") || Holds(text, "sys:") || Holds(text, "aud:");
}

// Both sides go through VersionTextToNumber, so the comparison is numeric and not character by
// character.
bool VersionAtLeast(const QByteArray& version, const char* wanted)
{
    return VersionTextToNumber(version) >= VersionTextToNumber(QByteArray(wanted));
}

// The text after `word` (no case) up to a blank or CR; empty when the word is missing.
QByteArray TokenAfter(const QByteArray& text, const char* word)
{
    // The position is 1-based, so the token starts at at - 1 plus the word length. For "Version
    // 3.8d\r" and the word "Version ", at is 1, the rest begins at index 8 and the token is
    // "3.8d".
    const int at = PosNoCase(QByteArray(word), text);
    if (at <= 0)
        return {};
    QByteArray rest = text.mid(at - 1 + int(qstrlen(word)));
    int end = 0;
    while (end < rest.size() && rest.at(end) != ' ' && rest.at(end) != '\r' && rest.at(end) != '\n')
        ++end;
    QByteArray token = rest.left(end);
    // A leading "V." is dropped so that "V.3.8d" and "3.8d" give the same version text.
    if (token.size() >= 2 && AsciiUpper(token.at(0)) == 'V' && token.at(1) == '.')
        token.remove(0, 2);
    return token;
}

// An empty result means the modem reported that no modem is fitted, while "Unknown" means a text
// that none of the patterns matched. An empty input therefore gives "Unknown".
QByteArray PortModem(const QByteArray& text)
{
    if (Holds(text, "SCS - DSP"))
        return QByteArrayLiteral("DSP");
    if (Holds(text, "SCS - 1200/2400"))
        return QByteArrayLiteral("AFSK");
    if (Holds(text, "SCS - HIGH SPEED"))
        return QByteArrayLiteral("FSK");
    if (Holds(text, "NO MODEM"))
        return {};
    return QByteArrayLiteral("Unknown");
}

}  // namespace

// --- Version parse ----------------------------------------------------------------------------------

TPTC2Version ParsePTC2Version(const QByteArray& text, const QByteArray& modemType)
{
    TPTC2Version result;
    // The first match wins and the match is a substring search, so longer names must stand before
    // their own prefixes: "PTC-IIex" before "PTC-IIe", and "PTC-II", which is contained in all the
    // other PTC names, last.
    static const char* const models[] = {"DR-7800",   "DR-7400",    "PTC-IIex",  "PTC-IIe",   "PTC-IIpro",
                                         "PTC-IIusb", "PTC-IIIusb", "PTC-IInet", "PTC-IItrx", "PTC-II"};
    for (const char* model : models) {
        if (Holds(text, model)) {
            result.Model = model;
            break;
        }
    }
    TPTC2Features& f = result.Features;
    if (result.Model.startsWith("PTC")) {
        result.AlternativeFirmware = Holds(text, PTC2AlternativeFirmwareMarker);
        result.Version = TokenAfter(text, "Version ");
        // The "Firmware " wording is tried only when "Version " gave nothing, and not for the
        // alternative firmware, whose version then stays empty.
        if (result.Version.isEmpty() && !result.AlternativeFirmware)
            result.Version = TokenAfter(text, "Firmware ");
        result.Level3 = Holds(text, "Level-III") || Holds(text, "Level-3") || Holds(text, "Level 3");
        result.P4Capable = false;
        result.Professional = Holds(text, "Professional");
        const QByteArray& v = result.Version;
        // An empty version satisfies no threshold, so every feature that needs a minimum version
        // stays off when the version could not be read.
        auto at = [&v](const char* wanted) { return !v.isEmpty() && VersionAtLeast(v, wanted); };
        if (at("2.6")) {
            f.StatusLevel = 1;
            f.Version26 = true;
        }
        static const char* const plainTypes[] = {"PTC-II", "PTC-IIpro", "PTC-IIusb", "PTC-IIIusb", "PTC-IInet",
                                                 "PTC-IItrx"};
        bool plainType = false;
        // This tests the configured modem type, not the model found in the reply, so both the
        // setting and the version decide TrxChannel253.
        for (const char* type : plainTypes)
            plainType = plainType || TextEquals(modemType, QByteArray(type));
        f.TrxChannel253 = at("3.1i") && plainType;
        f.TrxTypeNoVfo = at("3.1n");
        f.SgcOver253 = at("3.1u");
        if (at("3.1v"))
            f.StatusLevel = 3;
        f.ConnectPrefix = at("3.2T");
        f.IdAfterDisconnect = at("3.3a");
        f.IdKeepsEcho = at("3.3b");
        // StatusLevel must have its final value here. The flag is false only from 3.1v up to just
        // below 3.3c: "3.2T" has level 3 and gives false, while "2.6" has level 1 and gives true.
        f.StatusPollStyle = at("3.3c") || f.StatusLevel < 3;
        f.TrxParity = at("3.3g");
        f.ScanLockW = at("3.3J");
        f.FaxInHost = at("3.4d");
        f.SpectrumAtS = at("3.4i");
        f.NoPositionPoll = at("3.5m");
        f.TrxRtsCommand = at("3.6a");
        f.Jhost5 = at("3.7g");
        // Each "Packet Radio Port" line names a port and its modem.
        int from = 1;
        // A line such as "Packet Radio Port 2: SCS - 1200/2400" gives the number "2" and the modem
        // "AFSK". A number other than "2" is stored as port 1, and a line without a colon yields
        // "Unknown".
        for (;;) {
            const int at = PosFromNoCase(from, QByteArrayLiteral("Packet Radio Port"), text);
            if (at <= 0)
                break;
            QByteArray line = text.mid(at - 1 + 17);
            // Cutting at the CR keeps the modem name of a following line from being matched for
            // this port.
            const int end = int(line.indexOf('\r'));
            if (end >= 0)
                line.truncate(end);
            const int colon = int(line.indexOf(':'));
            const QByteArray number = TrimBlanks(colon >= 0 ? line.left(colon) : line);
            const QByteArray modem = PortModem(colon >= 0 ? line.mid(colon + 1) : QByteArray());
            if (number == "2")
                result.RadioPort2Modem = modem;
            else
                result.RadioPort1Modem = modem;
            // The 17 is the length of "Packet Radio Port"; stepping past it moves the search
            // forward, so the loop ends.
            from = at + 17;
        }
        static const char* const dspModels[] = {"PTC-IIe", "PTC-IIex", "PTC-IIusb", "PTC-IIIusb", "PTC-IInet",
                                                "PTC-IItrx"};
        // For these models an entry for port 1 that is still empty after the scan becomes "DSP",
        // so this must run after the loop above.
        for (const char* model : dspModels) {
            if (result.Model == model && result.RadioPort1Modem.isEmpty())
                result.RadioPort1Modem = QByteArrayLiteral("DSP");
        }
    } else if (result.Model.startsWith("DR")) {
        result.Version = TokenAfter(text, "Version ");
        // For a DR model these flags do not depend on the version. Only the DR-specific ones below
        // compare it, and an empty version leaves those off.
        result.Professional = result.Level3 = result.P4Capable = true;
        f.StatusLevel = 3;
        f.Version26 = f.TrxChannel253 = f.TrxTypeNoVfo = f.SgcOver253 = f.ConnectPrefix = true;
        f.IdAfterDisconnect = f.IdKeepsEcho = f.StatusPollStyle = f.TrxParity = f.ScanLockW = true;
        f.FaxInHost = f.SpectrumAtS = f.NoPositionPoll = f.TrxRtsCommand = f.Jhost5 = true;
        const QByteArray& v = result.Version;
        if (!v.isEmpty()) {
            f.DrDsp = VersionAtLeast(v, "2.0");
            f.Dr220 = VersionAtLeast(v, "2.20");
            f.DrSysLog = VersionAtLeast(v, "2.30");
            f.DrModemLog = VersionAtLeast(v, "2.30.20");
        }
        // Port 1 gets its modem only through DrDsp, so it stays empty for a DR model with an
        // unread version.
        if (f.DrDsp)
            result.RadioPort1Modem = QByteArrayLiteral("DSP");
        f.Dr7800 = result.Model.contains("7800");
    }
    return result;
}

// FirmwareVersion is what Configure checks to decide whether it has to ask for the version a
// second time. The features are passed on last, once Version is complete.
void TPTC2Control::ParseVersion(const QByteArray& text)
{
    Version = ParsePTC2Version(text, ModemType);
    FirmwareVersion = Version.Version;
    ApplyFeaturesToLink();
}

// --- Terminal reads ---------------------------------------------------------------------------------

QByteArray TPTC2Control::TermRead()
{
    // Collects input until the line has been quiet long enough, or until the overall limit passes.
    // The quiet clock starts at entry, so a silent modem costs TermQuietMs and returns an empty
    // text.
    QByteArray text;
    QElapsedTimer total, quiet;
    total.start();
    quiet.start();
    // PollInterval is a fraction of a day, and 86400000 turns it into milliseconds. This limit is
    // what ends the read when data streams in without a pause.
    const qint64 limitMs = qint64(3 * PollInterval * 86400000.0);
    while (total.elapsed() < limitMs && !Closing.load()) {
        const QByteArray got = ReadString(0);
        if (!got.isEmpty()) {
            text += got;
            // Raw bytes are counted so that TermInit can tell a modem that says nothing from one
            // that answers without a prompt.
            termReceived_ += int(got.size());
            quiet.restart();
        }
        // Once the text ends with the prompt the reply is very likely complete, so the shorter
        // pause is enough: 100 ms instead of 300 ms with the default values.
        const int wanted = AsciiLowerText(TrimBlanks(text)).endsWith("cmd:") ? PromptQuietMs : TermQuietMs;
        if (quiet.elapsed() >= wanted)
            break;
        QThread::msleep(10);
    }
    // Line feeds go first and each CR then becomes CR LF, whatever mix the modem sent. The tests
    // in TermInit, such as reply against "\r\n", rely on this form.
    text.replace('\n', QByteArray());
    text.replace('\r', QByteArrayLiteral("\r\n"));
    if (!text.isEmpty())
        TermLinkMessage("\r\n" + text);
    return text;
}

// The text is queued as rkLinkMessage, a kind of its own on the Pactor channel, and only if link
// messages are to be shown. Messages that go straight to QueueReceived do not depend on that
// setting.
void TPTC2Control::TermLinkMessage(const QByteArray& text)
{
    if (ShowLinkMessages)
        QueueReceived(PactorChannel, text, rkLinkMessage);
}

// The text is written as it stands, so the caller supplies the CR; single bytes such as ESC or
// 0xFF go out without one. The command queue is not involved, which is why this works before the
// modem is initialised.
QByteArray TPTC2Control::TermCommand(const QByteArray& text)
{
    WriteString(text);
    return TermRead();
}

// Succeeds when the prompt has been seen and nothing more has arrived for 100 ms. What it reads is
// consumed and not passed on, so it must not run while other input is still wanted.
bool TPTC2Control::WaitForPrompt(TDateTime timeout)
{
    QByteArray text;
    QElapsedTimer total, quiet;
    total.start();
    quiet.start();
    const qint64 limitMs = qint64(timeout * 86400000.0);
    // The time-out bounds the wait for the prompt; once it is seen the 0.1 s pause is waited out
    // (else a time-out of 0.1 s could never succeed).
    qint64 quietLimitMs = limitMs;
    bool promptSeen = false;
    while (total.elapsed() < quietLimitMs) {
        const QByteArray got = ReadString(0);
        if (!got.isEmpty()) {
            text += got;
            quiet.restart();
        }
        if (HasPrompt(text)) {
            if (quiet.elapsed() >= 100)
                return true;
            // The extension is granted once, at the first sight of the prompt, so later data
            // cannot stretch the wait without end. With a time-out of 100 ms and the prompt at 90
            // ms the limit becomes 200 ms.
            if (!promptSeen)
                quietLimitMs = qMax(limitMs, total.elapsed() + 110);
            promptSeen = true;
        }
        QThread::msleep(10);
    }
    return false;
}

// --- Terminal initialisation ------------------------------------------------------------------------

bool TPTC2Control::TermInit(TDateTime timeout)
{
    // Makes up to three attempts. Each one brings the modem from whatever state it is in to the
    // prompt, reads the version, resets it if asked and sends "TERM 4" through the normal command
    // path. If Initialized is already true on entry, the attempts are skipped and only Configure
    // runs.
    CommandQueue.Clear();
    TimeoutCount = 0;
    for (auto& counter : HostLinkCounters)
        counter = 0;
    // This must be cleared before the first read, because TermRead returns an empty text at once
    // while Closing is set.
    Closing = false;
    InitErrorText.clear();
    ToneMode = Mark = Space = -1;
    TNCModeLeft = false;
    LastActivityTime = ProgramNow();
    TrxTypeSent = false;
    PTCCValue = -1;
    // QuerySetting uses this as its wait during the configuration.
    configTimeout_ = timeout;
    // At ten bits per character this is 99 % of what the line carries in one second: 115200 baud
    // gives 11404 bytes. A longer reply without a prompt is taken for a raw stream. With PortBaud
    // 0, any non-empty reply counts as one.
    const int streamingLength = int(0.99 * PortBaud / 10);

    bool aborted = false;
    for (int attempt = 0; attempt < 3 && !aborted && !Initialized; ++attempt) {
        termReceived_ = 0;
        QByteArray reply = TermCommand(QByteArrayLiteral("\r"));
        // A port that is not open makes further attempts pointless, so aborted ends the loop and
        // also keeps Configure from running.
        if (!IsPortOpen()) {
            aborted = true;
            Closing = true;
            WriteDebugLog(1, "Init aborted, port could not be opened");
            InitErrorText = "Port could not be opened";
            break;
        }
        // The model tested here was set before this attempt, since the version is only read
        // further down.
        if ((Version.Model == "PTC-IInet" || Version.Model == "DR-7800") &&
            AsciiLowerText(reply).startsWith("port already in use")) {
            aborted = true;
            Closing = true;
            WriteDebugLog(1, "Modem reports \"" + TrimBlanks(reply) + '"');
            InitErrorText = "Modem reports \"port in use\"";
            break;
        }
        if (!HasPrompt(reply)) {
            if (reply.size() > streamingLength) {
                // 0xFF ends the raw stream; the pause gives the modem time to stop before the
                // prompt is asked for again.
                TermCommand(QByteArray(1, '\xFF'));
                QThread::msleep(1000);
                reply = TermCommand(QByteArrayLiteral("\r"));
            }
        }
        // The way out depends on the reply: "Q" for a submenu, ESC and then "DD" for other output,
        // and Hayes commands for a bare line end. An empty reply also differs from "\r\n" and so
        // takes the ESC branch.
        if (!HasPrompt(reply)) {
            if (HasSubMenuPrompt(reply)) {
                reply = TermCommand(QByteArrayLiteral("Q\r"));
            } else if (reply != "\r\n") {
                reply = TermCommand(QByteArray(1, kPTC2DriverInitEsc));
                if (HasPrompt(reply))
                    reply = TermCommand(QByteArrayLiteral("DD\r"));
            } else {
                // A lone CR: a Hayes-style front end.
                reply = TermCommand(QByteArrayLiteral("AT\r"));
                // Each Hayes step runs only if the one before was answered with OK; the last CR
                // then asks for the prompt.
                if (reply.contains("OK\r")) {
                    reply = TermCommand(QByteArrayLiteral("AT&Q\r"));
                    if (reply.contains("OK\r")) {
                        reply = TermCommand(QByteArrayLiteral("\r"));
                        QueueReceived(PactorChannel, QByteArrayLiteral("< HAYES mode reset! >\r\n"), rkLinkMessage);
                    }
                }
            }
        }
        // The second round judges the reply to the last command of the first round, not the reply
        // to the initial CR.
        if (!HasPrompt(reply)) {
            if (reply.size() > 5000) {
                TermCommand(QByteArray(1, '\xFF'));
                QThread::msleep(1000);
                reply = TermCommand(QByteArrayLiteral("\r"));
            }
            // The three tests look for "* " only at the start of the reply or of a line, so an
            // asterisk inside a text does not trigger "TNC 0".
            if (reply.startsWith("* ") || reply.contains("\r* ") || reply.contains("\r\n* ")) {
                reply = TermCommand(QByteArrayLiteral("TNC 0\r"));
                TNCModeLeft = true;
            } else if (HasSubMenuPrompt(reply)) {
                reply = TermCommand(QByteArrayLiteral("Q\r"));
            } else if (reply.contains("**-") && reply.contains("-**")) {
                // The literal is split after \x1B because a hex escape takes all hex digits that
                // follow, and the two letters D would become part of it.
                reply = TermCommand(QByteArrayLiteral("\x1B" "DD\r\x1B" "PT\rARX 0\r"));
            }
            if (reply.isEmpty()) {
                // Perhaps still in host mode: a restart frame of JHOST0 on channel 31.
                rawRestart_ = true;
                reply = TermCommand(EncodePtcFrame(MakePtcCommand(31, QByteArrayLiteral("JHOST0")), true, true));
                rawRestart_ = false;
                // A reply that starts with two 0xAA bytes is a host-mode frame, so the modem was
                // in host mode and took the command. A CR then fetches the prompt, with ESC and
                // "DD" as the fallback.
                if (reply.startsWith("\xAA\xAA")) {
                    reply = TermCommand(QByteArrayLiteral("\r"));
                    if (!HasPrompt(reply)) {
                        TermCommand(QByteArray(1, kPTC2DriverInitEsc));
                        reply = TermCommand(QByteArrayLiteral("DD\r"));
                    }
                }
            }
        }
        // Only complete silence leads here. CRs are repeated until anything arrives, for up to
        // eight poll intervals in the first attempt and one in later ones, so a slow modem gets
        // its long wait just once.
        if (!HasPrompt(reply) && reply.isEmpty()) {
            QElapsedTimer waited;
            waited.start();
            const qint64 limitMs = qint64((attempt == 0 ? 8 : 1) * PollInterval * 86400000.0);
            while (reply.isEmpty() && !Closing.load() && waited.elapsed() < limitMs)
                reply = TermCommand(QByteArrayLiteral("\r"));
        }
        if (HasPrompt(reply) && !aborted) {
            QByteArray version = TermCommand(QByteArrayLiteral("VER\r"));
            reply = version;
            // In the boot loader the firmware is started through "SYS" and "RUN", and the version
            // is asked again after two seconds. If no prompt follows, the boot loader's own reply
            // stays in version.
            if (Holds(version, "Bootloader") && !Holds(version, "P4dragon")) {
                reply = TermCommand(QByteArrayLiteral("SYS\r"));
                if (Holds(reply, "sys:")) {
                    WriteString(QByteArrayLiteral("RUN\r"));
                    QThread::msleep(2000);
                    reply = TermRead();
                    if (HasPrompt(reply))
                        reply = version = TermCommand(QByteArrayLiteral("VER\r"));
                }
            }
            // PTCCValue stays -1 if the command is refused or no number follows the colon. A value
            // above 0 is kept for the restore list and set to 0, and the version is then read
            // again so that it describes the modem in its new state.
            reply = TermCommand(QByteArrayLiteral("PTCC\r"));
            if (!Holds(reply, "ERROR")) {
                const int colon = int(reply.indexOf(':'));
                int value = -1;
                QByteArray rest = colon >= 0 ? TrimBlanks(reply.mid(colon + 1)) : QByteArray();
                if (colon >= 0 && TryTakeLeadingInt(rest, value))
                    PTCCValue = value;
                if (PTCCValue > 0) {
                    reply = TermCommand(QByteArrayLiteral("PTCC 0\r"));
                    reply = version = TermCommand(QByteArrayLiteral("VER\r"));
                }
            }
            ParseVersion(version);
            // A version reply without a prompt means the modem is not back at the command level,
            // so ESC and, if that brings the prompt, "DD" are sent before going on.
            if (!HasPrompt(version)) {
                reply = TermCommand(QByteArray(1, kPTC2DriverInitEsc));
                if (HasPrompt(reply))
                    reply = TermCommand(QByteArrayLiteral("DD\r"));
            }
        }
        if (HasPrompt(reply) && RestartModem && !aborted) {
            WriteString(QByteArrayLiteral("RESTART\r"));
            TermLinkMessage(QByteArrayLiteral("< modem reset >\r\n"));
            WriteDebugLog(5, "Controller RESTART command issued");
            QByteArray read;
            QElapsedTimer waited;
            waited.start();
            const qint64 limitMs = qint64(5 * PollInterval * 86400000.0);
            // The pieces are added up because the prompt can arrive split over two reads. The wait
            // ends after five poll intervals even without it.
            while (!HasPrompt(read) && waited.elapsed() < limitMs && !Closing.load()) {
                QThread::msleep(100);
                read += ReadString(0);
            }
            read.replace('\n', QByteArray());
            read.replace('\r', QByteArrayLiteral("\r\n"));
            TermLinkMessage(read);
            if (Holds(read, "NO CARRIER"))
                WriteString(QByteArray(1, kPTC2DriverInitEsc));
            // The reset makes the remembered amplitudes worthless, so they are cleared.
            LastFSKAmplitude = LastPSKAmplitude = 0;
            // From here the start-up text counts as the reply, so an attempt whose reset did not
            // bring the prompt back fails below.
            reply = read;
        }
        if (!HasPrompt(reply) || aborted) {
            WriteDebugLog(1, "No \"cmd:\" prompt in TermInit");
            // termReceived_ is set to 0 at the start of each attempt, so the error text describes
            // the latest failed attempt.
            if (!aborted)
                InitErrorText = termReceived_ > 0 ? QByteArrayLiteral("\"cmd\" prompt not found")
                                                  : QByteArrayLiteral("No data received from modem");
            continue;
        }
        // This is provisional: the result of waiting for "TERM 4" replaces it below, and a failure
        // there leads to the next attempt.
        Initialized = true;
        PTSent = true;
        PromptSeen = true;
        // The terminal decoder starts from state 0 with empty texts, so remnants of an earlier
        // session cannot end up in the first command reply.
        CommandInFlight.clear();
        linkText_.clear();
        replyText_.clear();
        promptText_.clear();
        trxText_.clear();
        termState_ = savedState_ = 0;
        InitErrorText.clear();
        SendCommand(QByteArrayLiteral("TERM 4"));
        Initialized = WaitForCommands(timeout);
        if (!Initialized)
            WriteDebugLog(1, "Term mode not set, \"TERM 4\" command failed");
    }
    if (Initialized && !aborted)
        Configure(timeout);
    return Initialized;
}

// --- Settings check and record ----------------------------------------------------------------------

QByteArray TPTC2Control::QuerySetting(const QByteArray& name, bool whole)
{
    // Sends the bare name and takes the reply to it. The wait covers all pending commands, so
    // those queued earlier are carried out first. Its result is not checked: after a time-out the
    // reply is whatever has arrived, possibly nothing.
    LastCommandReply.clear();
    SendCommand(name);
    WaitForCommands(configTimeout_ > 0 ? configTimeout_ : CommandTimeout);
    QByteArray reply = LastCommandReply;
    LastCommandReply.clear();
    if (whole)
        return reply;
    const int colon = int(reply.indexOf(':'));
    // A refused command and a reply without a colon both count as having no value.
    if (Holds(reply, "ERROR") || colon < 0)
        return {};
    // The rest turns the reply into a form that can be compared and sent back. "X: OFF (note)\r"
    // loses the CR and the bracketed part, OFF becomes 0, and the result is "0".
    QByteArray value = reply.mid(colon + 1);
    const int cr = int(value.indexOf('\r'));
    if (cr >= 0)
        value.truncate(cr);
    const int open = int(value.indexOf('('));
    if (open >= 0) {
        const int close = int(value.indexOf(')', open));
        if (close > open)
            value.remove(open, close - open + 1);
    }
    if (AsciiUpperText(name).startsWith("MY")) {
        const int gt = int(value.indexOf('>'));
        if (gt >= 0) {
            const int lt = int(value.indexOf('<', gt));
            // The part from '>' up to, but not including, the next '<' is removed: "A>B<C" becomes
            // "A<C".
            if (lt > gt)
                value.remove(gt, lt - gt);
        }
    }
    ReplaceAllNoCase(QByteArrayLiteral("OFF"), QByteArrayLiteral("0"), value);
    // The unit is dropped, so "200BD" is compared and restored as "200".
    value.replace("BD", QByteArray());
    while (value.contains("  "))
        value.replace("  ", " ");
    return TrimBlanks(value);
}

// With RestoreSettings the current value is queried first; an equal one causes no command, a
// different one is recorded before it is overwritten. For "LF" and "0", a modem reporting 1 gets
// "LF 0", and "LF 1" goes to the list. Without RestoreSettings the command is sent unasked.
void TPTC2Control::CheckSet(const QByteArray& name, const QByteArray& value)
{
    if (RestoreSettings) {
        const QByteArray current = QuerySetting(name, false);
        if (!TextDiffers(current, value))
            return;
        RestoreList.Add(name + ' ' + current);
    }
    SendCommand(name + ' ' + value);
}

// Works like CheckSet but without a blank between name and value, for commands such as "U *" with
// "1", sent as "U *1".
void TPTC2Control::CheckSetJoined(const QByteArray& name, const QByteArray& value)
{
    if (RestoreSettings) {
        const QByteArray current = QuerySetting(name, false);
        if (!TextDiffers(current, value))
            return;
        RestoreList.Add(name + current);
    }
    SendCommand(name + value);
}

// Only records and sends no new value; it is for settings that are changed later by other
// operations.
void TPTC2Control::RecordSetting(const QByteArray& name)
{
    if (RestoreSettings)
        RestoreList.Add(name + ' ' + QuerySetting(name, false));
}

void TPTC2Control::RecordTrxType()
{
    if (!RestoreSettings)
        return;
    // The whole reply is needed because the values are spread over several "name: value" lines.
    // Type and interface are reduced to their first letter and the baud rate to its first word, as
    // the arguments of one "TRX TY" line. A field missing from the reply stays empty.
    const QByteArray reply = QuerySetting(QByteArrayLiteral("TRX TY"), true);
    QByteArray type, baud, vfo, interface;
    for (const QByteArray& raw : reply.split('\r')) {
        const QByteArray line = TrimBlanks(raw);
        const int colon = int(line.indexOf(':'));
        if (colon < 0)
            continue;
        const QByteArray name = AsciiLowerText(TrimBlanks(line.left(colon)));
        const QByteArray value = TrimBlanks(line.mid(colon + 1));
        if (name == "type")
            type = value.left(1);
        else if (name == "baudrate")
            baud = FirstWord(value);
        else if (name == "vfo")
            vfo = value;
        else if (name == "interface")
            interface = value.left(1);
    }
    RestoreList.Add("TRX TY " + type + ' ' + baud + ' ' + vfo + ' ' + interface);
}

// --- Configuration ----------------------------------------------------------------------------------

void TPTC2Control::Configure(TDateTime timeout)
{
    auto wait = [this, timeout] { WaitForCommands(timeout); };
    auto number = [](int value) { return QByteArray::number(value); };
    // If the first read gave no version, it is asked again through the normal command path. The
    // Pactor receive queue is emptied afterwards, which drops whatever this exchange left there.
    if (FirmwareVersion.isEmpty()) {
        LastCommandReply.clear();
        SendCommand(QByteArrayLiteral("VER"));
        wait();
        ParseVersion(LastCommandReply);
        if (TThreadStringList* queue = ChannelReceiveQueue(PactorChannel))
            queue->Clear();
    }
    if (Version.Features.TrxChannel253)
        StayInHost = true;
    const QByteArray serb = QuerySetting(QByteArrayLiteral("SERB"), true);
    // The modem is changed only when its state contradicts LockBaudRate: above 0 it must not be on
    // auto, at 0 it must be. This change does not go to the restore list.
    if (LockBaudRate > 0 && Holds(serb, "auto"))
        SendCommand("SERB " + BaudTextFromSpec(PortDescription));
    else if (LockBaudRate == 0 && !Holds(serb, "auto"))
        SendCommand(QByteArrayLiteral("SERB auto"));
    wait();
    // The sense is inverted: TrxRtsOff true sends "0".
    CheckSet(QByteArrayLiteral("TRX RTS"), TrxRtsOff ? "0" : "1");
    const bool alternative = Version.AlternativeFirmware;
    const QByteArray audioMode = alternative ? QByteArrayLiteral("SI") : QByteArrayLiteral("AM");
    SendCommand(audioMode);
    if (RestoreSettings) {
        const QByteArray tr = QuerySetting(QByteArrayLiteral("TR"), false);
        if (tr != "0") {
            SendCommand(QByteArrayLiteral("TR 0"));
            // Three lines are recorded because TR is set after entering the audio mode: enter the
            // mode, set the old value, return with "PT". Their order matters.
            RestoreList.Add(audioMode);
            RestoreList.Add("TR " + tr);
            RestoreList.Add(QByteArrayLiteral("PT"));
        }
    } else {
        SendCommand(QByteArrayLiteral("TR 0"));
    }
    SendCommand(QByteArrayLiteral("PT"));
    if (Version.Features.DrSysLog)
        CheckSet(QByteArrayLiteral("SYS LOG DISABLE"), DisableModemLog ? "1" : "0");
    if (DisableAutoDecode)
        CheckSet(QByteArrayLiteral("ADEC ALL"), "0");
    RecordSetting(QByteArrayLiteral("TONES"));
    CheckSet(QByteArrayLiteral("QRTC"), "4");
    CheckSet(QByteArrayLiteral("ESC"), "27");
    CheckSet(QByteArrayLiteral("PTCH"), number(PactorChannel));
    // Values of SpareValue1 below 30 are replaced by 35: 29 gives 35, while 30 is used as it is.
    CheckSet(QByteArrayLiteral("MAXE"), number(SpareValue1 >= 30 ? SpareValue1 : 35));
    CheckSet(QByteArrayLiteral("LF"), "0");
    if (!alternative)
        CheckSet(QByteArrayLiteral("CM"), "0");
    CheckSet(QByteArrayLiteral("REM"), "0");
    if (!alternative) {
        CheckSet(QByteArrayLiteral("BOX"), "0");
        CheckSet(QByteArrayLiteral("MAIL"), "0");
    }
    CheckSet(QByteArrayLiteral("CHOB"), "0");
    if (!alternative)
        CheckSet(QByteArrayLiteral("UML"), "0");
    CheckSet(QByteArrayLiteral("TRX S"), "0");
    CheckSet(QByteArrayLiteral("TRX DU"), "0");
    TrxDU = false;
    RecordTrxType();
    CheckSetJoined(QByteArrayLiteral("U *"), "1");
    CheckSet(QByteArrayLiteral("CHO"), "25");
    CheckSet(QByteArrayLiteral("BK"), "24");
    // Both amplitudes are recorded before SetAmplitudeScale, which could otherwise change them
    // first.
    RecordSetting(QByteArrayLiteral("FSKA"));
    RecordSetting(QByteArrayLiteral("PSKA"));
    SetAmplitudeScale(AmplitudeScale);
    RecordSetting(QByteArrayLiteral("TXD"));
    RecordSetting(QByteArrayLiteral("CSD"));
    RecordSetting(QByteArrayLiteral("L"));
    // Time and date come from one reading of the clock, so they cannot fall on different sides of
    // midnight.
    const TDateTime now = ProgramNow();
    SendCommand("TIME " + FormatDateTimeFixed(QByteArrayLiteral("hh:nn:ss"), now));
    SendCommand("DATE " + FormatDateTimeFixed(QByteArrayLiteral("dd.mm.yy"), now));
    CheckSet(QByteArrayLiteral("ST"), "2");
    CheckSet(QByteArrayLiteral("PAC PRB"), "0");
    CheckSet(QByteArrayLiteral("PAC CM"), "0");
    CheckSet(QByteArrayLiteral("PAC CB"), "0");
    CheckSet(QByteArrayLiteral("PAC M"), "0");
    CheckSet(QByteArrayLiteral("PAC US"), number(PacketChannelCount));
    CheckSet(QByteArrayLiteral("FR MO"), "0");
    if (LinkEncoding)
        CheckSet(QByteArrayLiteral("MODE"), "0");
    if (Version.Features.Dr7800)
        CheckSet(QByteArrayLiteral("DISP BR"), "7");
    wait();
    // TermInit has set PTCC to 0, so the old value is noted here whatever RestoreSettings says.
    if (PTCCValue > 0)
        RestoreList.Add("PTCC " + number(PTCCValue));
    const QByteArray serial = QuerySetting(QByteArrayLiteral("SYS SERN"), true);
    if (!Holds(serial, "ERROR") && !Holds(serial, "NONE")) {
        const int colon = int(serial.indexOf(':'));
        if (colon >= 0) {
            QByteArray value = serial.mid(colon + 1);
            const int cr = int(value.indexOf('\r'));
            if (cr >= 0)
                value.truncate(cr);
            ModemSerial = TrimBlanks(value);
            QueueReceived(PactorChannel, "< Modem serial#: " + ModemSerial + " >\r\n", rkLinkMessage);
        }
    }
    if (!FirmwareVersion.isEmpty())
        QueueReceived(PactorChannel, "< Firmware version: " + FirmwareVersion + " >\r\n", rkLinkMessage);
    // The user's commands come after the driver's own settings and so have the last word. They are
    // not entered in the restore list.
    for (int i = 0; i < StartupCommands.Count(); ++i)
        SendCommand(StartupCommands.Get(i));
    wait();
    // The link state is reset after the last wait, so anything the decoding of the replies changed
    // in these fields is overwritten.
    LinkState = lsIdle;
    Outgoing = false;
    DisconnectRequested = false;
    LocalEcho = false;
    // The host thread has its own copy of the echo flag, and both must be changed together.
    thread_->Shared.LocalEcho = false;
    DirectionCode = 4;
    StatusCode = 0;
    LinkSubmode = lmNone;
    TrailingIdText.clear();
    CallerIdText.clear();
    ConnectionsDisabled = false;
}
