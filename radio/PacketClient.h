#pragma once
// Rules of the packet client window that need no widgets: the connect target typed in "Connect to:",
// the own call shown in "Connect As:", the target list kept in the user settings, and what a change
// of packet channel 1's link state shows and records. Main thread.

#include "DateTimeUtils.h"

#include <QByteArray>
#include <QByteArrayList>

class TIniFile2;

inline constexpr char PacketClientSection[] = "Packet Client";

// A connect target as typed: "[port:]CALL[ v DIGI...]" with "," standing for a blank.
struct TPacketTarget
{
    QByteArray ListItem;  // the whole text, upper-cased and trimmed (kept in the box's list)
    int Port = 0;         // packet port before ":" (0 when none or not a number)
    QByteArray Target;    // call and path, commas and double blanks made single blanks
};
TPacketTarget ParsePacketTarget(const QByteArray& boxText);

// The remote call a link reports, as the records, the screen and the logs take it: only printable
// ASCII, without the settings file's "[", "]" and "=" (a call keys the station records).
QByteArray LinkRemoteCall(const QByteArray& reported);

// "Connect As" must hold the system's call sign; otherwise the call sign replaces it.
QByteArray PacketConnectAs(const QByteArray& stored, const QByteArray& systemCall);

// "Connect To <n>" items, read until the first missing or empty one.
QByteArrayList LoadPacketTargets(const TIniFile2& user, const QByteArray& section = PacketClientSection);
// Writes the items as "Connect To 1..n" and removes the numbered keys after them.
void SavePacketTargets(TIniFile2& user, const QByteArrayList& items, const QByteArray& section = PacketClientSection);
// Adds the item unless one equals it (ignoring case); true when added.
bool AddPacketTarget(QByteArrayList& items, const QByteArray& item);

// The modem and port a packet window uses: its own section's "DecoderType" and "Port Settings",
// else those of [Hardware]; the port text completed with the default settings. Empty without a store.
struct TPacketModemChoice
{
    QByteArray ModemType;
    QByteArray PortSpec;
};
TPacketModemChoice ReadPacketModemChoice(const TIniFile2* common, const QByteArray& section);

// Link states of a packet channel (drivers): 0 none, 1 connecting, 4 connected, 5 disconnecting,
// 7 idle, 8 unproto.
namespace PacketLink {
inline constexpr int None = 0, Connecting = 1, Connected = 4, Disconnecting = 5, Idle = 7, Unproto = 8;
}

// What one look at channel 1 decided.
struct TPacketChannelStep
{
    bool Changed = false;
    bool ConnectedOutgoing = false;
    bool ConnectedIncoming = false;  // prepare the contact record as incoming
    bool BecameIdle = false;         // button up, engine not connected, keyboard box cleared
    bool CallEnded = false;          // the call never connected
    bool Disconnected = false;       // a connection ended: write the station record
    QByteArrayList LinkMessages;     // in order, each with its own line end where it has one
    QByteArray StationKey;           // "Last <call> Connect"
    QByteArray StationValue;         // time stamp, " (Link lost)" without a disconnect reason
};

class TPacketChannelTracker
{
public:
    // `disconnectReason` is the contact record's (empty: none). `now` in ProgramNow's base.
    TPacketChannelStep Update(int state, bool outgoing, const QByteArray& remoteCall,
                              const QByteArray& disconnectReason, TDateTime now);
    int LastState() const { return lastState_; }
    int LastSignificant() const { return lastSignificant_; }

private:
    int lastState_ = 0;
    int lastSignificant_ = 0;
};
