/*
 * Turns the packet window's typed text, stored settings and link-state numbers into values to act
 * on, without touching a modem. Targets are parsed from text and kept as a numbered run of keys,
 * and the modem choice falls back step by step from one settings section to another. Only the
 * channel tracker holds state: it compares each reported link state with two remembered ones, so
 * its answers depend on being fed the states in order.
 */
#include "PacketClient.h"

#include "IniFile2.h"
#include "NumberText.h"
#include "PortDescription.h"
#include "TextUtils.h"

TPacketTarget ParsePacketTarget(const QByteArray& boxText)
{
    // For example, " 2:n0call v relay,wide " gives ListItem "2:N0CALL V RELAY,WIDE", Port 2 and
    // Target "N0CALL V RELAY WIDE".
    TPacketTarget result;
    result.ListItem = TrimBlanks(AsciiUpperText(boxText));
    QByteArray target = result.ListItem;
    const int colon = int(target.indexOf(':'));
    if (colon >= 0) {
        result.Port = StrToIntDefault(TrimBlanks(target.left(colon)), 0);
        target = target.mid(colon + 1);
    }
    target = TrimBlanks(target);
    target.replace(',', ' ');
    // One replace pass only halves a run of blanks (four become two), so it repeats until no pair
    // is left.
    while (target.contains("  "))
        target.replace("  ", " ");
    result.Target = target;
    return result;
}

QByteArray LinkRemoteCall(const QByteArray& reported)
{
    QByteArray call;
    call.reserve(reported.size());
    for (char c : reported) {
        const quint8 b = quint8(c);
        if (b >= 0x20 && b < 0x7F && c != '[' && c != ']' && c != '=')
            call += c;
    }
    return TrimBlanks(call);
}

QByteArray PacketConnectAs(const QByteArray& stored, const QByteArray& systemCall)
{
    // Containing the call is enough: with system call "N0CALL" a stored "n0call-5" stays as it is,
    // suffix included.
    if (PosNoCase(systemCall, stored) == 0 || systemCall.isEmpty())
        return systemCall;
    return stored;
}

QByteArrayList LoadPacketTargets(const TIniFile2& user, const QByteArray& section)
{
    QByteArrayList items;
    for (int n = 1;; ++n) {
        const QByteArray item = user.ReadString(section, "Connect To " + QByteArray::number(n), QByteArray());
        if (item.isEmpty())
            break;
        items.append(item);
    }
    return items;
}

void SavePacketTargets(TIniFile2& user, const QByteArrayList& items, const QByteArray& section)
{
    int n = 1;
    for (const QByteArray& item : items)
        user.WriteString(section, "Connect To " + QByteArray::number(n++), item);
    // Here n is one past the last item. Without this removal, a list shortened from five items to
    // three would load the old fourth and fifth again.
    while (user.ValueExists(section, "Connect To " + QByteArray::number(n))) {
        user.RemoveKey(section, "Connect To " + QByteArray::number(n));
        ++n;
    }
}

bool AddPacketTarget(QByteArrayList& items, const QByteArray& item)
{
    for (const QByteArray& existing : items)
        if (TextEquals(existing, item))
            return false;
    items.append(item);
    return true;
}

TPacketChannelStep TPacketChannelTracker::Update(int state, bool outgoing, const QByteArray& remoteCall,
                                                 const QByteArray& disconnectReason, TDateTime now)
{
    TPacketChannelStep step;
    step.Changed = state != lastState_;
    const QByteArray stamp = FormatTimeStamp(true, false, now);
    if (step.Changed) {
        if (state == PacketLink::Connected) {
            if (outgoing) {
                step.ConnectedOutgoing = true;
                step.LinkMessages.append(", Connected at " + FormatDateTimeFixed("hh:nn:ss", now) + "\r\n");
            } else {
                step.ConnectedIncoming = true;
                step.LinkMessages.append(stamp + " Incoming connect from " + remoteCall + "\r\n");
            }
        } else if (state == PacketLink::Connecting) {
            // Left without a line end on purpose: the connected, canceled or no-answer text of a
            // later look completes this line.
            step.LinkMessages.append(stamp + " Calling " + remoteCall);
        } else if (state == PacketLink::Idle) {
            step.BecameIdle = true;
            // The last significant state decides what idle means, because a 0 may come between: 1,
            // 0, 7 still counts as a call that ended unanswered.
            if (lastSignificant_ == PacketLink::Connecting) {
                step.CallEnded = true;
                step.LinkMessages.append(TextEquals(disconnectReason, "Manual") ? QByteArrayLiteral(", canceled\r\n")
                                                                                 : QByteArrayLiteral(", no answer\r\n"));
            } else if (lastSignificant_ == PacketLink::Connected) {
                step.Disconnected = true;
                step.LinkMessages.append(stamp + " Disconnected from " + remoteCall + "\r\n");
                step.StationKey = "Last " + remoteCall + " Connect";
                step.StationValue = disconnectReason.isEmpty() ? stamp + " (Link lost)" : stamp;
            }
            // Reported once: a later 0 -> 7 of the same channel is no second end of this call.
            lastSignificant_ = 0;
        }
    }
    // Disconnecting is not remembered, so 4, 5, 4 reports no second connect, and each look at
    // state 5 reports a change that carries no message.
    if (state != PacketLink::Disconnecting) {
        lastState_ = state;
        if (state == PacketLink::Connecting || state == PacketLink::Connected || state == PacketLink::Unproto)
            lastSignificant_ = state;
    }
    return step;
}

TPacketModemChoice ReadPacketModemChoice(const TIniFile2* common, const QByteArray& section)
{
    TPacketModemChoice choice;
    if (!common)
        return choice;
    const QByteArray hardware = QByteArrayLiteral("Hardware");
    // The type has to be settled before the port, since it forms the port's key: "PTC-II" looks up
    // "PTC-II Port", then "DecoderPort", then takes COM1.
    choice.ModemType = common->ReadString(section, QByteArrayLiteral("DecoderType"), {});
    if (choice.ModemType.isEmpty())
        choice.ModemType = common->ReadString(hardware, QByteArrayLiteral("DecoderType"), QByteArrayLiteral("PTC-II"));
    choice.PortSpec = common->ReadString(section, QByteArrayLiteral("Port Settings"), {});
    if (choice.PortSpec.isEmpty()) {
        choice.PortSpec = common->ReadString(hardware, choice.ModemType + " Port", {});
        if (choice.PortSpec.isEmpty())
            choice.PortSpec = common->ReadString(hardware, QByteArrayLiteral("DecoderPort"), QByteArrayLiteral("COM1"));
    }
    if (!choice.PortSpec.isEmpty())
        FillPortSettingsDefaults(choice.PortSpec, QByteArrayLiteral("COM1:57600,N,8,1"));
    return choice;
}
