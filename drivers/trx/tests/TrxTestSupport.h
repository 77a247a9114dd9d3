#pragma once
// Test aids for the transceiver tests: small emulated radios (Icom CI-V and Icom marine NMEA here;
// the other families' radios beside their tests) that answer what the thread sends, reachable over
// a TCP port on 127.0.0.1, a pseudo-terminal, or through a fake PTC-II driver's radio request queue.

#include "../../tests/DriverTestSupport.h"

#include "RadioControlThread.h"
#include "TrxProtocols.h"

#include "DelimitedFields.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

inline QByteArray TrxBytes(std::initializer_list<int> values)
{
    QByteArray data;
    for (int value : values)
        data += char(value);
    return data;
}

// A CI-V frame from radio address 0x94 to the controller 0xE0, or the other way round.
inline QByteArray ToRadio(const QByteArray& command, int address = 0x94)
{
    return TrxBytes({0xFE, 0xFE, address, 0xE0}) + command + char(0xFD);
}
inline QByteArray FromRadio(const QByteArray& data, int address = 0x94, int controller = 0xE0)
{
    return TrxBytes({0xFE, 0xFE, controller, address}) + data + char(0xFD);
}

// An Icom CI-V transceiver: two VFOs, modes with a filter byte, a model byte, meters.
struct TCivRadio {
    int Model = 0x70;
    bool VfoAB = true;
    bool MainSub = false;
    bool Echo = true;
    bool Silent = false;
    bool NakMeters = false;
    qint64 Hz[2] = {7000000, 3500000};  // A, B
    QByteArray Mode[2] = {TrxBytes({0x01, 0x02}), TrxBytes({0x00, 0x01})};
    int Vfo = 0;
    // The frequency answer's data bytes in place of Hz (empty: Hz).
    QByteArray RawFrequency[2];
    // Extra frames sent before the answer (after the echo).
    QByteArray BeforeAnswer;
    // Answers cut short by a collision on the bus (the jammer code FC FC FC) and sent again.
    int Collisions = 0;

    QByteArray Respond(const QByteArray& frame)
    {
        if (Silent || frame.size() < 6)
            return {};
        QByteArray out = Echo ? frame : QByteArray();
        const int address = quint8(frame.at(2));
        const QByteArray command = frame.mid(4, frame.size() - 5);
        const QByteArray ok = FromRadio(TrxBytes({0xFB}), address);
        const QByteArray ng = FromRadio(TrxBytes({0xFA}), address);
        auto answer = [&](const QByteArray& data) {
            if (Collisions > 0) {
                --Collisions;
                return out + BeforeAnswer + data.left(6) + TrxBytes({0xFC, 0xFC, 0xFC}) + data;
            }
            return out + BeforeAnswer + data;
        };
        const int c0 = quint8(command.at(0));
        const int c1 = command.size() > 1 ? quint8(command.at(1)) : -1;
        switch (c0) {
        case 0x03:
            return answer(FromRadio(char(0x03) + (RawFrequency[Vfo].isEmpty() ? CivFrequencyBytes(Hz[Vfo] / 1000.0, 5)
                                                                             : RawFrequency[Vfo]),
                                    address));
        case 0x04:
            return answer(FromRadio(char(0x04) + Mode[Vfo], address));
        case 0x05:
            Hz[Vfo] = CivFrequencyHz(command.mid(1));
            return answer(ok);
        case 0x06:
            Mode[Vfo] = command.mid(1);
            return answer(ok);
        case 0x07:
            if (c1 == 0xB0)
                return answer(MainSub ? ok : ng);
            if (!VfoAB)
                return answer(ng);
            Vfo = c1 == 0x01 ? 1 : 0;
            return answer(ok);
        case 0x08:
        case 0x09:
        case 0x0F:
        case 0x1A:
            return answer(ok);
        case 0x19:
            return answer(FromRadio(TrxBytes({0x19, 0x00, Model}), address));
        case 0x15:
            if (NakMeters)
                return answer(ng);
            return answer(FromRadio(c1 == 0x02 ? TrxBytes({0x15, 0x02, 0x01, 0x20}) : TrxBytes({0x15, 0x11, 0x00, 0x45}),
                                    address));
        case 0x14:
        case 0x16:
            if (command.size() == 2)
                return answer(FromRadio(command + char(0x01), address));
            return answer(ok);
        default:
            return answer(ng);
        }
    }
};

// An Icom marine radio on its NMEA interface.
struct TMarineRadio {
    QByteArray Id = "05";
    bool Silent = false;
    bool Echo = false;         // the line gives back each sentence (also when the radio is silent)
    bool AcceptFsi = false;
    QByteArrayList ModeWords = {"USB", "LSB", "FSK", "AFS", "A1A", "H3E"};
    QByteArray Tuner = "ON";
    QByteArray BeforeAnswer;   // sent before each answer (a GPS sentence)
    int BadChecksums = 0;      // answers sent with a wrong checksum first

    static QByteArray Sentence(const QByteArray& body) { return NmeaSentence(body); }

    QByteArray Respond(const QByteArray& line)
    {
        const QByteArray echo = Echo ? line : QByteArray();
        if (Silent)
            return echo;
        QByteArray text = line.trimmed();
        if (text.size() > 3 && text.at(text.size() - 3) == '*')
            text.chop(3);
        auto field = [&text](int n) { return GetDelimitedField(text, n, ','); };
        QByteArray body;
        if (field(1) == "$CCFSI") {
            if (!AcceptFsi)
                return echo;
            body = "ICFSI," + field(3) + ',' + field(2) + ',' + field(4) + ',' + field(5);
        } else if (field(1) == "$PICOA") {
            const QByteArray word = field(4);
            QByteArray value = field(5);
            if (word == "MODE" && !ModeWords.contains(value))
                value = "NG";
            else if (word == "RXF" && value.isEmpty())
                value = "8.414500";
            else if (word == "TXF" && value.isEmpty())
                value = "8.416000";
            else if (word == "SIGM")
                value = "5";
            else if (word == "POM")
                value = "3";
            else if (word == "TUNER")
                value = Tuner;
            body = "PICOA," + Id + ",90," + word + (value.isEmpty() ? QByteArray() : ',' + value);
        } else {
            return echo;
        }
        QByteArray answer = Sentence(body);
        if (BadChecksums > 0) {
            --BadChecksums;
            answer[answer.size() - 3] = answer.at(answer.size() - 3) == '0' ? '1' : '0';
        }
        return echo + BeforeAnswer + answer;
    }
};

// Length of the first whole frame at the start of what arrived; 0 while it is incomplete.
using TFrameCutter = std::function<qsizetype(const QByteArray&)>;

// Frames that end with a terminator.
inline TFrameCutter CutAt(QByteArray terminator)
{
    return [terminator](const QByteArray& buffer) -> qsizetype {
        const qsizetype end = buffer.indexOf(terminator);
        return end < 0 ? 0 : end + terminator.size();
    };
}
// Frames that end with a terminator byte, bit 7 of the received bytes ignored (parity radios).
inline TFrameCutter CutAfter7Bit(char terminator)
{
    return [terminator](const QByteArray& buffer) -> qsizetype {
        for (qsizetype i = 0; i < buffer.size(); ++i) {
            if ((quint8(buffer.at(i)) & 0x7F) == quint8(terminator))
                return i + 1;
        }
        return 0;
    };
}
// Frames of a fixed length.
inline TFrameCutter CutEvery(qsizetype length)
{
    return [length](const QByteArray& buffer) -> qsizetype { return buffer.size() >= length ? length : 0; };
}
// Each burst of bytes written at once is one frame.
inline TFrameCutter CutBursts()
{
    return [](const QByteArray& buffer) -> qsizetype { return buffer.size(); };
}

// The radio's end of a pseudo-terminal pair: the thread opens the other end as a serial device
// (Description() names it with its serial settings).
class TPtyPeer
{
public:
    ~TPtyPeer()
    {
        if (master_ >= 0)
            ::close(master_);
    }
    bool Listen()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return false;
        char name[128] = {};
        if (ptsname_r(master_, name, sizeof name) != 0)
            return false;
        slave_ = name;
        termios tty{};
        if (tcgetattr(master_, &tty) != 0)
            return false;
        cfmakeraw(&tty);
        return tcsetattr(master_, TCSANOW, &tty) == 0;
    }
    bool Accept() { return master_ >= 0; }
    // What arrived within `waitMs` (at least `want` bytes, or what came before the time was up).
    QByteArray Receive(int want, int waitMs)
    {
        QByteArray data;
        QElapsedTimer timer;
        timer.start();
        while (data.size() < want && timer.elapsed() < waitMs) {
            char buffer[4096];
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got > 0)
                data.append(buffer, int(got));
            else
                QThread::msleep(2);
        }
        return data;
    }
    void Send(const QByteArray& data) { (void)!::write(master_, data.constData(), size_t(data.size())); }
    // The radio's end goes away (a USB radio unplugged): the thread's device hangs up.
    void Close()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    QByteArray Description() const { return slave_ + ":9600,N,8,1"; }

private:
    int master_ = -1;
    QByteArray slave_;
};

// Waits until `done` holds (`ms` at most); false when it never did.
inline bool WaitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// Where an emulated radio is reached: a TCP port of 127.0.0.1 or a pseudo-terminal.
enum class TRadioLink { Tcp, Pty };

// A radio on a TCP port of 127.0.0.1 or a pseudo-terminal: it takes the thread's connection, cuts
// what arrives into frames (at the terminator, or by a cutter) and sends the responder's answer.
class TRadioEmulator
{
public:
    TRadioEmulator(QByteArray terminator, std::function<QByteArray(const QByteArray&)> responder,
                   TRadioLink link = TRadioLink::Tcp)
        : TRadioEmulator(CutAt(std::move(terminator)), std::move(responder), link)
    {
    }
    TRadioEmulator(TFrameCutter cutter, std::function<QByteArray(const QByteArray&)> responder,
                   TRadioLink link = TRadioLink::Tcp)
        : link_(link), cutter_(std::move(cutter)), responder_(std::move(responder))
    {
        listening_ = link_ == TRadioLink::Pty ? pty_.Listen() : peer_.Listen();
    }
    ~TRadioEmulator() { Stop(); }
    bool Listening() const { return listening_; }
    QByteArray Description() const { return link_ == TRadioLink::Pty ? pty_.Description() : peer_.Description(); }
    // After the thread's port is open.
    void Start()
    {
        thread_ = std::thread([this] {
            const bool pty = link_ == TRadioLink::Pty;
            if (!(pty ? pty_.Accept() : peer_.Accept()))
                return;
            auto receive = [&](int waitMs) { return pty ? pty_.Receive(1, waitMs) : peer_.Receive(1, waitMs); };
            QByteArray buffer;
            while (!stop_) {
                QByteArray data = receive(5);
                if (data.isEmpty()) {
                    ++idlePasses_;
                    continue;
                }
                // The rest of a burst written at once.
                for (QByteArray more; !(more = receive(2)).isEmpty();)
                    data += more;
                buffer += data;
                qsizetype length;
                while (!buffer.isEmpty() && (length = cutter_(buffer)) > 0) {
                    const QByteArray frame = buffer.left(length);
                    buffer.remove(0, length);
                    QByteArray reply;
                    {
                        QMutexLocker locker(&lock_);
                        frames_ += frame;
                        reply = responder_(frame);
                    }
                    if (!reply.isEmpty())
                        Send(reply);
                }
            }
        });
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // What arrived so far: what was written before the call has been read and cut first.
    QByteArrayList Frames()
    {
        Settle();
        QMutexLocker locker(&lock_);
        return frames_;
    }
    // Everything received, in one piece.
    QByteArray Bytes()
    {
        Settle();
        QMutexLocker locker(&lock_);
        return frames_.join();
    }
    void ClearFrames()
    {
        QMutexLocker locker(&lock_);
        frames_.clear();
    }
    // Runs a change of the radio's state between frames.
    template <typename Fn>
    void With(Fn fn)
    {
        QMutexLocker locker(&lock_);
        fn();
    }

private:
    void Send(const QByteArray& bytes)
    {
        if (link_ == TRadioLink::Pty)
            pty_.Send(bytes);
        else
            peer_.Send(bytes);
    }
    // Waits for two empty reads begun after the call: bytes written before it were taken by then.
    void Settle()
    {
        if (!thread_.joinable() || stop_)
            return;
        const int start = idlePasses_.load();
        for (int waited = 0; waited < 2000 && idlePasses_.load() < start + 2; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::atomic<int> idlePasses_{0};
    TRadioLink link_;
    TTcpPeer peer_;
    TPtyPeer pty_;
    TFrameCutter cutter_;
    std::function<QByteArray(const QByteArray&)> responder_;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    QMutex lock_;
    QByteArrayList frames_;
};

// A PTC-II driver that passes the radio request queue's command bytes to a responder and queues
// its answers as transceiver replies.
class TFakePtc2 : public TDecoder
{
public:
    explicit TFakePtc2(std::function<QByteArray(const QByteArray&)> responder, QByteArray type = "PTC-IIusb")
        : TDecoder(type), responder_(std::move(responder))
    {
    }
    bool Initialize(int) override { return true; }
    bool IsInitialized() override { return true; }
    bool IsPortOpen() override { return true; }
    bool CanPollRadio() override { return true; }
    QByteArrayList Requests;  // every radio request line taken

protected:
    void DoPoll() override
    {
        QByteArray line;
        while (RadioRequestQueue.TakeFirst(line)) {
            Requests += line;
            const TRadioOutputParams params = ParseRadioRequestLine(line);
            if (!params.CommandBytes.isEmpty() && responder_) {
                const QByteArray reply = responder_(params.CommandBytes);
                if (!reply.isEmpty())
                    TrxReplyQueue.Add(reply);
            }
        }
    }

private:
    std::function<QByteArray(const QByteArray&)> responder_;
};

// A thread set up for an emulated radio in control mode 1, with short reply waits.
inline void UseEmulatedRadio(TRadioControlThread& radio, const QByteArray& type, const TRadioEmulator& emulator)
{
    radio.RadioType = type;
    radio.ControlMode = 1;
    radio.RadioPort = emulator.Description();
    radio.Retries = 3;
    radio.CommandRetries = 3;
    radio.ReplyTimeoutDefault = 0.3;
    radio.ReplyTimeoutSeconds = 0.3;
    radio.SettleMs = 10;
    radio.FixedWaitOverrideMs = 10;
}
