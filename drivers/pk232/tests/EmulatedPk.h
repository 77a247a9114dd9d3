#pragma once
// An emulated PK-232 on 127.0.0.1 for the driver's tests: autobaud on "*" with its sign-on text, a
// "cmd:" prompt for command lines, "HOST Y" into the block host mode, and there an acknowledgement
// for every command block (with answers the test sets per mnemonic), a data acknowledgement for
// every data block, and "HON" back to the prompt. It records every line, command and block, and has
// faults to arm. Its own thread serves the connection; the test side may be called from any thread.

#include "PKBlocks.h"
#include "PrintBytes.h"

#include "TextUtils.h"

#include "../../tests/DriverTestSupport.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <ostream>
#include <thread>

class TEmulatedPk
{
public:
    enum class Fault {
        None,
        NeedsWakeUp,   // "*" gets no answer until XON CAN Ctrl-C CR
        StartInHost,   // in host mode already
        NoVersion,     // the sign-on after "*" has no version; RESTART's has
        Silent,        // says nothing
        WrongAck,      // `FaultCommand` is acknowledged with another mnemonic
    };

    ~TEmulatedPk()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool Start(Fault fault = Fault::None, const QByteArray& faultCommand = QByteArray())
    {
        fault_ = fault;
        faultCommand_ = faultCommand;
        host_ = fault == Fault::StartInHost;
        if (!peer_.Listen())
            return false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    QByteArray Description() const { return peer_.Description(); }

    // The answer after the mnemonic in the acknowledgement of a command ("OP" -> "PG3S").
    void SetAnswer(const QByteArray& mnemonic, const QByteArray& answer)
    {
        QMutexLocker locker(&lock_);
        answers_.insert(mnemonic, answer);
    }
    void Send(const QByteArray& bytes)
    {
        QMutexLocker locker(&lock_);
        outgoing_ += bytes;
    }
    void Forget()
    {
        QMutexLocker locker(&lock_);
        lines_.clear();
        commands_.clear();
        channelCommands_.clear();
        dataBlocks_.clear();
        wire_.clear();
    }

    QByteArrayList Lines()
    {
        QMutexLocker locker(&lock_);
        return lines_;
    }
    // Texts of the command blocks (CTL 0x4F), in order.
    QByteArrayList Commands()
    {
        QMutexLocker locker(&lock_);
        return commands_;
    }
    // Channel commands as "n:text".
    QByteArrayList ChannelCommands()
    {
        QMutexLocker locker(&lock_);
        return channelCommands_;
    }
    // Data blocks as received (SOH to ETB, still stuffed).
    QByteArrayList DataBlocks()
    {
        QMutexLocker locker(&lock_);
        return dataBlocks_;
    }
    QByteArray Wire()
    {
        QMutexLocker locker(&lock_);
        return wire_;
    }
    bool InHost()
    {
        QMutexLocker locker(&lock_);
        return host_;
    }
    template <typename Done>
    bool WaitFor(Done done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 2000)
                return false;
            QThread::msleep(2);
        }
        return true;
    }

private:
    QByteArray SignOn(bool withVersion) const
    {
        return QByteArrayLiteral("\r\nAEA PK-232M Data Controller\r\n") +
               (withVersion ? QByteArrayLiteral("Release 21.MAR.93 Ver. 7.2\r\n") : QByteArray()) +
               QByteArrayLiteral("Checksum $5C\r\ncmd:");
    }

    void Run()
    {
        if (!peer_.Accept())
            return;
        while (!stop_) {
            QByteArray out;
            {
                QMutexLocker locker(&lock_);
                out.swap(outgoing_);
            }
            if (!out.isEmpty())
                peer_.Send(out);
            const QByteArray in = peer_.Receive(1, 5);
            if (in.isEmpty())
                continue;
            QMutexLocker locker(&lock_);
            wire_ += in;
            if (fault_ == Fault::Silent)
                continue;
            buffer_ += in;
            Process();
        }
    }

    void Process()
    {
        for (;;) {
            if (host_) {
                if (!HostBlock())
                    return;
                continue;
            }
            if (buffer_.isEmpty())
                return;
            const char first = buffer_.at(0);
            if (first == PkXon || first == PkCan || first == PkCtrlC) {
                buffer_.remove(0, 1);
                awake_ = true;
                continue;
            }
            if (first == '*') {
                buffer_.remove(0, 1);
                lines_ << QByteArrayLiteral("*");
                if (fault_ != Fault::NeedsWakeUp || awake_)
                    outgoing_ += SignOn(fault_ != Fault::NoVersion);
                continue;
            }
            const qsizetype cr = buffer_.indexOf('\r');
            if (cr < 0)
                return;
            const QByteArray line = buffer_.left(cr);
            buffer_.remove(0, cr + 1);
            lines_ << line;
            if (line == "HOST Y") {
                host_ = true;
                continue;
            }
            if (line == "RESTART")
                outgoing_ += SignOn(true);
            else if (line != "RESET")
                outgoing_ += QByteArrayLiteral("\r\ncmd:");
        }
    }

    // Takes one block (false when none is complete); bytes outside blocks are dropped.
    bool HostBlock()
    {
        const qsizetype soh = buffer_.indexOf(PkSoh);
        if (soh < 0) {
            buffer_.clear();
            return false;
        }
        QByteArray body;
        for (qsizetype i = soh + 2; i < buffer_.size(); ++i) {
            const char c = buffer_.at(i);
            if (c == PkDle) {
                if (++i >= buffer_.size())
                    return false;
                body.append(buffer_.at(i));
            } else if (c == PkEtb) {
                const char ctl = buffer_.at(soh + 1);
                const QByteArray raw = buffer_.mid(soh, i - soh + 1);
                buffer_.remove(0, i + 1);
                Block(ctl, body, raw);
                return true;
            } else {
                body.append(c);
            }
        }
        return false;
    }

    void Block(char ctl, const QByteArray& body, const QByteArray& raw)
    {
        const quint8 c = quint8(ctl);
        if (c == 0x4F && body == "HON") {
            commands_ << body;
            host_ = false;
            outgoing_ += QByteArrayLiteral("\r\ncmd:");
            return;
        }
        if (c >= 0x40 && c <= 0x4F) {
            if (c == 0x4F)
                commands_ << body;
            else
                channelCommands_ << QByteArray::number(c - 0x40 + 1) + ':' + body;
            QByteArray mnemonic = body.left(2);
            if (fault_ == Fault::WrongAck && body == faultCommand_)
                mnemonic = "XX";
            outgoing_ += PkBlock(ctl, mnemonic + answers_.value(body.left(2)));
            return;
        }
        if (c >= 0x20 && c <= 0x2F) {
            dataBlocks_ << raw;
            outgoing_ += PkBlock(char(0x5F), QByteArray("XX\0", 3));
        }
    }

    TTcpPeer peer_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    QMutex lock_;
    Fault fault_ = Fault::None;
    QByteArray faultCommand_;
    bool host_ = false;
    bool awake_ = false;
    QHash<QByteArray, QByteArray> answers_;
    QByteArray buffer_, outgoing_, wire_;
    QByteArrayList lines_, commands_, channelCommands_, dataBlocks_;
};
