#pragma once
// An emulated PTC-II on the host link's byte stream, for the driver's tests: it answers terminal
// commands from a table of settings (TERM 4 framing once switched), runs CRC host mode after
// JHOST4/5, records every command line, control byte and host frame it was sent, and has faults to
// arm. Its stream side runs on the driver's host thread; the test side may be called from any thread.

#include "PTC2HostFrames.h"
#include "PTC2HostLink.h"

#include "TextUtils.h"

#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <QMutex>

#include <utility>

// An emulated PTC-II on the link's byte stream, built from a table of settings, with faults to arm.
class TEmulatedPtc : public TPTC2Stream
{
public:
    enum class State { Plain, Term4, Host, Tnc, Silent };
    enum class Fault { None, Silence, StartInHost, TncMode, RefuseCommand, MuteCommand, NoGReply, BadCrcOnce };

    TEmulatedPtc()
    {
        settings = {{"QRTC", "4"}, {"ESC", "30"}, {"PTCH", "31"}, {"MAXE", "35"}, {"LF", "0"}, {"CM", "0"},
                    {"REM", "0"}, {"BOX", "0"}, {"MAIL", "0"}, {"CHOB", "0"}, {"UML", "0"}, {"TRX S", "0"},
                    {"TRX DU", "0"}, {"TRX RTS", "1"}, {"U *", "1"}, {"CHO", "25"}, {"BK", "24"}, {"FSKA", "200"},
                    {"PSKA", "300"}, {"TXD", "20"}, {"CSD", "5"}, {"L", "0"}, {"ST", "2"}, {"PAC PRB", "0"},
                    {"PAC CM", "0"}, {"PAC CB", "0"}, {"PAC M", "0"}, {"PAC US", "10"}, {"FR MO", "0"},
                    {"TONES", "4"}, {"TR", "1"}, {"SERB", "38400 (auto)"}, {"PTCC", "0"}};
    }

    // --- TPTC2Stream (host thread) ---
    bool Open(const QByteArray&, int, int, quint8) override { return open_ = true; }
    void Close() override { open_ = false; }
    bool IsOpen() override { return open_; }
    QByteArray ErrorText() override { return QByteArrayLiteral("refused"); }
    QByteArray ReadAll() override
    {
        QMutexLocker locker(&lock_);
        QByteArray out;
        out.swap(out_);
        return out;
    }
    void Write(const QByteArray& data) override
    {
        QMutexLocker locker(&lock_);
        wire_ += data;
        in_ += data;
        Process();
    }
    void SetDTR(bool) override {}
    quint8 ModemLines() override { return 0x15; }
    QByteArray Name() override { return QByteArrayLiteral("COM7"); }

    // --- Test side ---
    void Arm(Fault fault, const QByteArray& command = QByteArray())
    {
        fault_ = fault;
        faultCommand_ = command;
        if (fault == Fault::Silence)
            state_ = State::Silent;
        else if (fault == Fault::StartInHost)
            state_ = State::Host;
        else if (fault == Fault::TncMode)
            state_ = State::Tnc;
    }
    QByteArrayList Lines()
    {
        QMutexLocker locker(&lock_);
        return lines_;
    }
    QByteArrayList HostCommands()
    {
        QMutexLocker locker(&lock_);
        return hostCommands_;
    }
    QByteArray Wire()
    {
        QMutexLocker locker(&lock_);
        return wire_;
    }
    State CurrentState()
    {
        QMutexLocker locker(&lock_);
        return state_;
    }
    bool Sent(const QByteArray& line) { return Lines().contains(line); }
    // Puts the modem into a state without the start-up dialogue (a driver set up by hand).
    void StartIn(State state)
    {
        QMutexLocker locker(&lock_);
        state_ = state;
    }
    // Forgets the lines and host frames recorded so far.
    void Forget()
    {
        QMutexLocker locker(&lock_);
        lines_.clear();
        hostCommands_.clear();
    }
    // Host-mode commands answered with a text (code 1) instead of an empty reply.
    void SetHostReply(const QByteArray& command, const QByteArray& text)
    {
        QMutexLocker locker(&lock_);
        hostReplies_.insert(command, text);
    }
    // A frame the modem holds for a channel: announced in the reply to the general poll (G on 255)
    // and given to the channel's own G poll. Code 3 is a link text, 7 received data.
    void QueueChannelFrame(int channel, int code, const QByteArray& info)
    {
        QMutexLocker locker(&lock_);
        pending_.append({channel, {code, info}});
    }
    // The status bytes the host-mode status poll (channel 254) and the terminal's status request get;
    // empty: an empty reply in host mode.
    void SetStatus(const QByteArray& bytes)
    {
        QMutexLocker locker(&lock_);
        status_ = bytes;
    }
    // A connect on a link channel is answered "*** CONNECTED to <call>" and a disconnect
    // "*** DISCONNECTED"; on the Pactor channel the status bytes switch as well.
    void AnswerLinks(const QByteArray& connectedStatus, const QByteArray& idleStatus)
    {
        QMutexLocker locker(&lock_);
        answerLinks_ = true;
        connectedStatus_ = connectedStatus;
        idleStatus_ = idleStatus;
    }

    QList<std::pair<QByteArray, QByteArray>> settings;
    QByteArray version = "PTC-IIusb Version 3.8d Level-3\r\nPacket Radio Port 2: SCS - 1200/2400";

private:
    static QByteArray HostReply(int channel, int code, const QByteArray& info)
    {
        QByteArray frame(1, char(channel));
        frame.append(char(code));
        if (code >= 1 && code <= 5)
            frame.append(info + '\0');
        else if (code >= 6 && !info.isEmpty())
            frame.append(char(info.size() - 1) + info);
        const quint16 crc = PtcCrc16(frame);
        return QByteArrayLiteral("\xAA\xAA") + PtcStuff(frame + char(crc & 0xFF) + char(crc >> 8));
    }

    void Reply(const QByteArray& text)
    {
        if (state_ == State::Term4)
            out_ += "\x01" + text + (text.isEmpty() ? "" : "\r") + "\x04" + "cmd: \x01";
        else
            out_ += "\r\n" + text + (text.isEmpty() ? "" : "\r\n") + "cmd: ";
    }

    int FindSetting(const QByteArray& line, QByteArray& value)
    {
        int best = -1;
        for (int i = 0; i < settings.size(); ++i) {
            const QByteArray& name = settings[i].first;
            if (AsciiUpperText(line).startsWith(name) &&
                (line.size() == name.size() || line.at(name.size()) == ' ' || name.endsWith('*')) &&
                (best < 0 || name.size() > settings[best].first.size()))
                best = i;
        }
        if (best >= 0)
            value = TrimBlanks(line.mid(settings[best].first.size()));
        return best;
    }

    void Command(const QByteArray& line)
    {
        lines_ << line;
        if (!faultCommand_.isEmpty() && TextEquals(line, faultCommand_)) {
            if (fault_ == Fault::MuteCommand)
                return;
            if (fault_ == Fault::RefuseCommand)
                return Reply(QByteArrayLiteral("ERROR: command refused"));
        }
        if (state_ == State::Tnc) {
            if (line == "TNC 0") {
                state_ = State::Plain;
                return Reply({});
            }
            out_ += "\r\n* ";
            return;
        }
        const QByteArray upper = AsciiUpperText(line);
        if (upper == "TERM 4") {
            state_ = State::Term4;
            return Reply({});
        }
        if (upper == "JHOST4" || upper == "JHOST5") {
            state_ = State::Host;
            return;
        }
        if (upper == "VER")
            return Reply(version);
        if (upper == "SYS SERN")
            return Reply(QByteArrayLiteral("Serial number: 0A1B2C3D"));
        if (upper == "TRX TY")
            return Reply(QByteArrayLiteral("Type: ICOM\rBaudrate: 4800 baud\rVFO: A\rInterface: RS232"));
        QByteArray value;
        const int index = FindSetting(line, value);
        if (index < 0)
            return Reply({});
        if (value.isEmpty())
            return Reply(settings[index].first + ": " + settings[index].second);
        settings[index].second = value;
        Reply({});
    }

    void HostFrame(const QByteArray& frame)
    {
        const int channel = quint8(frame.at(0));
        const int code = quint8(frame.at(1)) & 0x0F;
        const QByteArray info = frame.mid(3, quint8(frame.at(2)) + 1);
        if (code == 1)
            hostCommands_ << QByteArray::number(channel) + ':' + info;
        else
            hostCommands_ << QByteArray::number(channel) + ":data:" + info;
        if (channel == 255 && fault_ == Fault::NoGReply)
            return;
        if (channel == 255 && info == "G" && !pending_.isEmpty()) {
            QByteArray listed;
            for (const auto& item : std::as_const(pending_))
                if (!listed.contains(char(item.first + 1)))
                    listed += char(item.first + 1);
            out_ += HostReply(channel, 1, listed);
            return;
        }
        if (channel == 254 && info.startsWith('G') && !status_.isEmpty()) {
            out_ += HostReply(channel, 7, status_);
            return;
        }
        if (info == "G") {
            for (int i = 0; i < pending_.size(); ++i) {
                if (pending_[i].first != channel)
                    continue;
                const auto item = pending_.takeAt(i).second;
                out_ += HostReply(channel, item.first, item.second);
                return;
            }
        }
        // Pactor on channel 31, packet on the channels below it.
        if (answerLinks_ && code == 1 && channel >= 1 && channel <= 31) {
            if (info.startsWith("C ")) {
                pending_.append({channel, {3, "*** CONNECTED to " + info.mid(2)}});
                if (channel == 31)
                    status_ = connectedStatus_;
            } else if (info == "D" || info == "DD") {
                pending_.append({channel, {3, QByteArrayLiteral("*** DISCONNECTED")}});
                if (channel == 31)
                    status_ = idleStatus_;
            }
        }
        if (fault_ == Fault::BadCrcOnce) {
            fault_ = Fault::None;
            QByteArray bad = HostReply(channel, 0, {});
            bad[bad.size() - 2] = char(bad.at(bad.size() - 2) ^ 0x01);  // the CRC's low byte
            out_ += bad;
            return;
        }
        if (code == 1 && hostReplies_.contains(info))
            out_ += HostReply(channel, 1, hostReplies_.value(info));
        else
            out_ += HostReply(channel, 0, {});
        if (info == "JHOST0")
            state_ = fault_ == Fault::StartInHost ? State::Plain : State::Term4;
    }

    void Process()
    {
        if (state_ == State::Silent) {
            in_.clear();
            return;
        }
        if (state_ == State::Host) {
            for (;;) {
                const int start = int(in_.indexOf("\xAA\xAA"));
                if (start < 0)
                    return;
                const QByteArray body = PtcUnstuff(in_.mid(start + 2));
                if (body.size() < 3 || body.size() < 3 + quint8(body.at(2)) + 1 + 2)
                    return;
                const int length = 3 + quint8(body.at(2)) + 1;
                // Consume the stuffed bytes of this frame.
                int consumed = 0, plain = 0;
                const QByteArray rest = in_.mid(start + 2);
                while (plain < length + 2) {
                    if (quint8(rest.at(consumed)) == 0xAA && consumed + 1 < rest.size() && rest.at(consumed + 1) == 0)
                        ++consumed;
                    ++consumed;
                    ++plain;
                }
                in_.remove(0, start + 2 + consumed);
                HostFrame(body.left(length));
                if (state_ != State::Host)
                    break;
            }
        }
        for (;;) {
            if (in_.isEmpty() || state_ == State::Host)
                return;
            const char first = in_.at(0);
            if (first == '\x1B' || first == '\x1E' || quint8(first) == 0xFF) {
                in_.remove(0, 1);
                if (first == '\x1B' && state_ == State::Tnc)
                    out_ += "\r\n* ";
                else if (first == '\x1B')
                    Reply({});
                else if (first == '\x1E' && state_ == State::Term4)
                    out_ += '\x1E' + (status_.isEmpty() ? QByteArrayLiteral("\x27") : status_.left(1));
                continue;
            }
            // Single control bytes of the terminal: Ctrl-D, Ctrl-F, Ctrl-X, Ctrl-Y.
            if (first == '\x04' || first == '\x06' || first == '\x18' || first == '\x19') {
                in_.remove(0, 1);
                lines_ << QByteArray(1, '^') + char(first + '@');
                continue;
            }
            const int cr = int(in_.indexOf('\r'));
            if (cr < 0)
                return;
            const QByteArray line = in_.left(cr);
            in_.remove(0, cr + 1);
            Command(line);
        }
    }

    QMutex lock_;
    bool open_ = false;
    State state_ = State::Plain;
    Fault fault_ = Fault::None;
    QByteArray faultCommand_;
    QByteArray in_, out_, wire_;
    QByteArrayList lines_, hostCommands_;
    QHash<QByteArray, QByteArray> hostReplies_;
    QList<std::pair<int, std::pair<int, QByteArray>>> pending_;
    QByteArray status_, connectedStatus_, idleStatus_;
    bool answerLinks_ = false;
};
