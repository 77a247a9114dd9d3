/*
 * Builds the two kinds of Winlink service mail, account options and position request, and sends
 * them for their windows. A send first puts defaults into the caller's values, then runs the
 * checks that may ask the operator, and only then builds the mail and hands it to Post. The result
 * tells the window which box to return to, or how the posting went. Loading and saving the options
 * is separate: a send writes no settings.
 */
#include "WinlinkService.h"

#include "Addresses.h"
#include "DebugLog.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MessageUtils.h"
#include "NumberText.h"
#include "OwnAddresses.h"
#include "SettingsStores.h"
#include "TextUtils.h"

namespace {

// Tested against the result of GetAddressKind; an address with this bit goes into a REPLY line
// without the smtp: prefix.
constexpr int RadioAddressBit = 4;

// Both service messages share these headers; only the addressee, subject, path and X-WL2K-Type
// differ.
void SetServiceHeaders(TMail& mail, const char* to, const char* subject, const QByteArray& via, const char* type)
{
    mail.SetHeader(QByteArrayLiteral("X-To"), QByteArray(to));
    mail.SetHeader(QByteArrayLiteral("Subject"), QByteArray(subject));
    mail.SetHeader(QByteArrayLiteral("X-Type"), QByteArrayLiteral("Radio; Outmail"));
    mail.SetHeader(QByteArrayLiteral("X-Via"), via);
    mail.SetHeader(QByteArrayLiteral("X-WL2K-Type"), QByteArray(type));
}

// Keeps the callers from putting a second prefix on an address that already has one.
bool HoldsSmtpPrefix(const QByteArray& text)
{
    return PosNoCase(QByteArrayLiteral("smtp:"), text) > 0;
}

// The path test: every named system must speak WL2K, or the operator chooses Ignore.
bool PathAccepted(const QByteArray& via, bool optionsWindow, const TWinlinkServiceAsk& ask)
{
    if (SystemsUseWl2kProtocol(via, true))
        return true;
    return ask.WarnOkIgnore && ask.WarnOkIgnore(NotWinlinkStationText(via, optionsWindow));
}

// The text in what only names the message in the log. The mail stays owned by the caller, which
// frees it when its send function returns.
TWinlinkSendResult Post(TMail& mail, const char* what)
{
    if (PostAutoMessage(mail))
        return TWinlinkSendResult::Posted;
    WriteDebugLog(1, QByteArray(what) + " message was not placed by any routing rule");
    return TWinlinkSendResult::PostFailed;
}

} // namespace

TWl2kOptions LoadWl2kOptions()
{
    TWl2kOptions options;
    // Without a settings file the defaults of the struct apply, so the size limit is then "100"
    // and not the "20000" used for a missing key.
    if (!UserIni)
        return options;
    const QByteArray section(Wl2kOptionsSection);
    options.SizeLimit = UserIni->ReadString(section, QByteArray(Wl2kSizeLimitKey), QByteArrayLiteral("20000"));
    // The "0" put in for an empty entry does not pass the check in SendWl2kOptions, so the
    // operator has to enter a limit before sending options.
    if (options.SizeLimit.isEmpty())
        options.SizeLimit = QByteArrayLiteral("0");
    options.Alternate = UserIni->ReadString(section, QByteArray(Wl2kAlternateKey), QByteArray());
    options.Prefix = UserIni->ReadString(section, QByteArray(Wl2kPrefixKey), QByteArray());
    options.Suffix = UserIni->ReadString(section, QByteArray(Wl2kSuffixKey), QByteArray());
    options.Whitelist = UserIni->ReadBool(section, QByteArray(Wl2kWhitelistKey), true);
    options.Via = UserIni->ReadString(section, QByteArray(Wl2kSendViaKey), QByteArrayLiteral("WL2K"));
    return options;
}

void SaveWl2kOptions(const TWl2kOptions& options)
{
    if (!UserIni)
        return;
    // The section and keys must stay the same as in LoadWl2kOptions, or a saved value is not found
    // again.
    const QByteArray section(Wl2kOptionsSection);
    UserIni->WriteString(section, QByteArray(Wl2kSizeLimitKey), options.SizeLimit);
    UserIni->WriteString(section, QByteArray(Wl2kAlternateKey), options.Alternate);
    UserIni->WriteString(section, QByteArray(Wl2kPrefixKey), options.Prefix);
    UserIni->WriteString(section, QByteArray(Wl2kSuffixKey), options.Suffix);
    UserIni->WriteBool(section, QByteArray(Wl2kWhitelistKey), options.Whitelist);
    UserIni->WriteString(section, QByteArray(Wl2kSendViaKey), options.Via);
    UserIni->EraseSection(QByteArray(Wl2kOptionsOldSection));
}

std::unique_ptr<TMail> BuildWl2kOptionsMessage(const TWl2kOptions& options, bool query)
{
    auto mail = std::make_unique<TMail>();
    SetServiceHeaders(*mail, "SYSTEM", "OPTIONS", options.Via, "Options");
    // A query is told from a real options message by its missing body, so nothing may be added
    // before this return.
    if (query)
        return mail;
    QByteArray alternate = "Alternate: " + options.Alternate;
    // The prefix is put once, in front of the whole text, and only when that text is an e-mail
    // address list; anything else goes out as typed.
    if (IsEmailAddressList(options.Alternate) && !HoldsSmtpPrefix(options.Alternate))
        alternate = "Alternate: SMTP:" + options.Alternate;
    // Appending "000" turns kilobytes into bytes as text: "100" becomes "Attachments: 100000".
    // This needs plain digits without blanks around them, which SendWl2kOptions ensures
    // beforehand.
    mail->Body = {"Prefix: " + options.Prefix, "Postfix: " + options.Suffix, "Attachments: " + options.SizeLimit + "000",
                  alternate, options.Whitelist ? QByteArrayLiteral("Whitelist: ON") : QByteArrayLiteral("Whitelist: OFF")};
    return mail;
}

QByteArrayList PositionRequestBody(const std::vector<TPositionRequestRow>& rows, const QByteArrayList& copyLines)
{
    QByteArrayList body;
    for (const TPositionRequestRow& row : rows) {
        const QByteArray count = TrimBlanks(row.Count);
        // Both separators are brought to a comma first. A row "AAA; BBB" with count 3 gives the
        // lines "AAA 3" and "BBB 3"; without a count the callsigns stand alone, and empty parts
        // are dropped.
        for (const QByteArray& part : row.Callsigns.split(';').join(',').split(',')) {
            const QByteArray callsign = TrimBlanks(part);
            if (!callsign.isEmpty())
                body.append(count.isEmpty() ? callsign : callsign + ' ' + count);
        }
    }
    for (const QByteArray& line : copyLines) {
        QByteArray address = ExtractAddress(line);
        // A copy line that yields no address is left out without a message.
        if (address.isEmpty())
            continue;
        if (!(GetAddressKind(address) & RadioAddressBit) && !HoldsSmtpPrefix(address))
            address = "smtp:" + address;
        body.append("REPLY: " + address);
    }
    return body;
}

std::unique_ptr<TMail> BuildPositionRequestMessage(const QByteArray& via, const std::vector<TPositionRequestRow>& rows,
                                                   const QByteArrayList& copyLines)
{
    auto mail = std::make_unique<TMail>();
    SetServiceHeaders(*mail, "QTH", "POSITION REQUEST", via, "Position Request");
    mail->Body = PositionRequestBody(rows, copyLines);
    return mail;
}

QByteArray Wl2kSizeLimitQuestion(const QByteArray& limitText)
{
    return "Message size limit is in KB (KiloBytes)\r\nAre you sure you want to set it to " + limitText + "KB?";
}

QByteArray NotWinlinkStationText(const QByteArray& via, bool optionsWindow)
{
    return via + " is not a Winlink-2000 station\r\n" +
           (optionsWindow ? QByteArrayLiteral("and cannot accept Winlink-2000 Option messages")
                          : QByteArrayLiteral("and cannot accept Position Request messages"));
}

// Works on the caller's options, so the filled-in Via and the trimmed limit remain there even when
// the send is stopped.
TWinlinkSendResult SendWl2kOptions(TWl2kOptions& options, bool query, const TWinlinkServiceAsk& ask)
{
    if (TrimBlanks(options.Via).isEmpty())
        options.Via = QByteArrayLiteral("WL2K");
    if (!query) {
        options.SizeLimit = TrimBlanks(options.SizeLimit);
        // Unreadable text is given the value -1, so the one test below covers it together with
        // zero and negative numbers. A query carries no limit and skips the whole check.
        int limit = -1;
        if (!TryStrToInt(options.SizeLimit, limit))
            limit = -1;
        if (limit <= 0) {
            if (ask.Error)
                ask.Error(QByteArray(Wl2kSizeLimitError));
            return TWinlinkSendResult::FocusLimit;
        }
        // A limit of 100 passes without a question, 101 asks. Answering No leads back to the limit
        // box.
        if (limit > 100 && !(ask.ConfirmYesNo && ask.ConfirmYesNo(Wl2kSizeLimitQuestion(options.SizeLimit))))
            return TWinlinkSendResult::FocusLimit;
    }
    if (!PathAccepted(options.Via, true, ask))
        return TWinlinkSendResult::FocusVia;
    std::unique_ptr<TMail> mail = BuildWl2kOptionsMessage(options, query);
    return Post(*mail, "Winlink options");
}

TWinlinkSendResult SendPositionRequest(QByteArray& via, const std::vector<TPositionRequestRow>& rows,
                                       const QByteArrayList& copyLines, const TWinlinkServiceAsk& ask)
{
    // A blank path is replaced before the path test, so the test and the X-Via header see the same
    // value.
    if (TrimBlanks(via).isEmpty())
        via = QByteArrayLiteral("WL2K");
    if (!PathAccepted(via, false, ask))
        return TWinlinkSendResult::FocusVia;
    std::unique_ptr<TMail> mail = BuildPositionRequestMessage(via, rows, copyLines);
    return Post(*mail, "Position request");
}
