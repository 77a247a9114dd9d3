#pragma once
// An emulated Kantronics controller on 127.0.0.1 for the driver's tests: a "cmd:" prompt in terminal
// mode, "INTFACE HOST" and "RESET" into host mode, then host-mode frames. It answers every command
// frame with a reply frame (the "S" status request with a "FREE BYTES" report), the '?' link poll
// with the status bytes the test sets, records every frame and terminal line it got, and has faults
// to arm. Its own thread serves the connection; the test side may be called from any thread.

#include "KAMFrames.h"
#include "PrintBytes.h"

#include "TextUtils.h"

#include "../../tests/DriverTestSupport.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <ostream>
#include <thread>

class TEmulatedKam
{
public:
    enum class Fault {
        None,
        NeedsCtrlC,    // the prompt comes only after Ctrl-C X
        StartInHost,   // already in host mode: no prompt at all
        Silent,        // says nothing
        MuteCommand,   // the command `FaultCommand` gets no reply
        EchoCommands,  // every command frame is echoed before its reply
    };

    ~TEmulatedKam()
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

    // --- What the test sets ---
    void SetFreeBytes(const QByteArray& report)
    {
        QMutexLocker locker(&lock_);
        freeBytes_ = report;
    }
    // The four status bytes of the '?' answer (empty: no answer).
    void SetLinkStatus(const QByteArray& bytes)
    {
        QMutexLocker locker(&lock_);
        linkStatus_ = bytes;
    }
    void Send(const QByteArray& bytes)
    {
        QMutexLocker locker(&lock_);
        outgoing_ += bytes;
    }
    void Forget()
    {
        QMutexLocker locker(&lock_);
        commands_.clear();
        frames_.clear();
        immediates_.clear();
        terminal_.clear();
        wire_.clear();
    }

    // --- What the test reads ---
    // Command texts of the command stream, in order ("XFLOW OFF"); with the port: "2:XFLOW OFF".
    QByteArrayList Commands(bool withPort = false)
    {
        QMutexLocker locker(&lock_);
        QByteArrayList list;
        for (const QByteArray& frame : commands_)
            list << (withPort ? QByteArray(1, frame.at(2)) + ':' + frame.mid(4, frame.size() - 5)
                              : frame.mid(4, frame.size() - 5));
        return list;
    }
    // Every frame other than commands and immediates, raw (data, channel commands, changeover).
    QByteArrayList Frames()
    {
        QMutexLocker locker(&lock_);
        return frames_;
    }
    // The immediate codes, except the link polls.
    QByteArray Immediates()
    {
        QMutexLocker locker(&lock_);
        return immediates_;
    }
    QByteArrayList TerminalWrites()
    {
        QMutexLocker locker(&lock_);
        return terminal_;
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
    int LinkPolls() const { return linkPolls_.load(); }

    // Waits until `done` holds (two seconds at most).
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

    void Reply(const QByteArray& bytes) { outgoing_ += bytes; }

    void Process()
    {
        for (;;) {
            if (fax_) {
                // Fax reception until Ctrl-C, then host mode again.
                const qsizetype stop = buffer_.indexOf('\x03');
                if (stop < 0) {
                    buffer_.clear();
                    return;
                }
                buffer_.remove(0, stop + 1);
                terminal_ << QByteArrayLiteral("^C");
                fax_ = false;
                continue;
            }
            if (!host_) {
                // Terminal mode: Ctrl-C X, then CR-ended lines.
                if (buffer_.startsWith("\x03X")) {
                    buffer_.remove(0, 2);
                    terminal_ << QByteArrayLiteral("^CX");
                    awake_ = true;
                    Reply(QByteArrayLiteral("\r\ncmd:"));
                    continue;
                }
                const qsizetype cr = buffer_.indexOf('\r');
                if (cr < 0)
                    return;
                const QByteArray line = buffer_.left(cr);
                buffer_.remove(0, cr + 1);
                terminal_ << line;
                if (fault_ == Fault::NeedsCtrlC && !awake_)
                    continue;
                if (line == "RESET") {
                    host_ = true;
                    Reply(KamBytes({KamFend, 'S', '0', '0', KamFend}));
                    continue;
                }
                Reply(line == "INTFACE HOST" ? QByteArrayLiteral("INTFACE was TERMINAL\r\ncmd:")
                                             : QByteArrayLiteral("\r\ncmd:"));
                continue;
            }
            // Host mode: frames between FENDs.
            const qsizetype start = buffer_.indexOf(KamFend);
            if (start < 0) {
                buffer_.clear();
                return;
            }
            qsizetype from = start;
            while (from + 1 < buffer_.size() && buffer_.at(from + 1) == KamFend)
                ++from;
            const qsizetype end = buffer_.indexOf(KamFend, from + 1);
            if (end < 0)
                return;
            const QByteArray frame = buffer_.mid(from, end - from + 1);
            buffer_.remove(0, end + 1);
            Frame(frame);
        }
    }

    void Frame(const QByteArray& frame)
    {
        if (frame.size() == 3) {
            const char code = frame.at(1);
            if (code == KamLinkPoll) {
                ++linkPolls_;
                if (!linkStatus_.isEmpty())
                    Reply(KamBytes({KamFend, '?', '2'}) + KamEscape(linkStatus_) + KamFend);
                return;
            }
            if (code == KamLeaveHost)
                host_ = false;
            if (code == KamChangeover)
                frames_ << frame;
            else
                immediates_ += code;
            return;
        }
        if (frame.size() < 5) {
            frames_ << frame;
            return;
        }
        if (frame.at(1) == 'C' && frame.at(3) == '0') {
            commands_ << frame;
            const QByteArray text = frame.mid(4, frame.size() - 5);
            if (fault_ == Fault::EchoCommands)
                Reply(frame);
            if (fault_ == Fault::MuteCommand && text == faultCommand_)
                return;
            if (text == "S")
                Reply(KamCommandFrame(frame.at(2), '0', freeBytes_ + "\r"));
            else if (text.startsWith("WEFAX"))
                fax_ = true;  // fax samples follow; no reply
            else
                Reply(KamCommandFrame(frame.at(2), '0', QByteArray()));
            return;
        }
        frames_ << frame;  // channel commands and data: no reply
    }

    TTcpPeer peer_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> linkPolls_{0};
    QMutex lock_;
    Fault fault_ = Fault::None;
    QByteArray faultCommand_;
    bool host_ = false;
    bool awake_ = false;
    bool fax_ = false;
    QByteArray freeBytes_ = "FREE BYTES 3800/3800";
    QByteArray linkStatus_;
    QByteArray buffer_, outgoing_, wire_, immediates_;
    QByteArrayList commands_, frames_, terminal_;
};
