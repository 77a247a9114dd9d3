#pragma once
// A scripted AGW packet engine on 127.0.0.1 for the tests of the AGW driver and the packet windows.

#include "AGWFrames.h"

#include "../../tests/DriverTestSupport.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QtEndian>

#include <atomic>
#include <thread>
#include <vector>

inline QByteArray AgwVersionData(quint32 major, quint32 minor)
{
    QByteArray data(8, '\0');
    qToLittleEndian<quint32>(major, data.data());
    qToLittleEndian<quint32>(minor, data.data() + 4);
    return data;
}

// A scripted AGW engine on 127.0.0.1: it answers "R" and "G" from its script and "Y" with
// FramesHeld, records every frame it receives, and sends what the test gives it. Like a real engine it keeps the calls its client
// registered ("X", "x"; a call another client holds is refused), passes on an incoming connect only
// for a registered call, and sends monitor frames only while the client has them on ("m" toggles).
class TScriptedEngine
{
public:
    QByteArray VersionReply = AgwVersionData(2005, 1025);  // empty: no answer
    QByteArray PortsReply = "2;Port1 sound card 1200 baud;Port2 TNC 9600;";
    std::atomic<int> FramesHeld{0};  // the answer to "Y"; negative: no answer

    ~TScriptedEngine()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool Start()
    {
        if (!peer_.Listen())
            return false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    QByteArray Description() const { return peer_.Description(); }
    // The engine goes away: its connection closes.
    void Leave()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        peer_.CloseClient();
    }
    // The engine is started again on the same port: like a new engine it knows no registrations,
    // sends no monitor frames and takes the next connection.
    void Return()
    {
        {
            QMutexLocker locker(&lock_);
            outgoing_.clear();
            received_.clear();
            registered_.clear();
            monitoring_ = false;
        }
        stop_ = false;
        thread_ = std::thread([this] { Run(); });
    }
    void Send(const QByteArray& bytes)
    {
        QMutexLocker locker(&lock_);
        outgoing_ += bytes;
    }
    // A station on the air calls `to`: the client hears of it only when `to` is registered (a real
    // engine answers the caller with a refusal otherwise). True when the connect was passed on.
    bool IncomingCall(const QByteArray& from, const QByteArray& to)
    {
        QMutexLocker locker(&lock_);
        if (!registered_.contains(to))
            return false;
        outgoing_ += BuildAgwFrame('C', 0, from, to, "*** CONNECTED To Station " + from + QByteArray("\r\0", 2));
        return true;
    }
    // A frame heard on the air; true when it went to the client.
    bool Heard(const QByteArray& text)
    {
        QMutexLocker locker(&lock_);
        if (!monitoring_)
            return false;
        outgoing_ += BuildAgwFrame('I', 0, "XX1", "YY2", text);
        return true;
    }
    void HeldByAnotherClient(const QByteArray& call)
    {
        QMutexLocker locker(&lock_);
        heldElsewhere_ += call;
    }
    QByteArrayList Registered()
    {
        QMutexLocker locker(&lock_);
        return registered_;
    }
    bool Monitoring()
    {
        QMutexLocker locker(&lock_);
        return monitoring_;
    }
    std::vector<TAgwFrame> Received()
    {
        QMutexLocker locker(&lock_);
        return received_;
    }
    // Waits until `count` frames have arrived (two seconds at most).
    std::vector<TAgwFrame> WaitFrames(size_t count)
    {
        QElapsedTimer timer;
        timer.start();
        while (Received().size() < count && timer.elapsed() < 2000)
            QThread::msleep(2);
        return Received();
    }

private:
    void Run()
    {
        if (!peer_.Accept())
            return;
        QByteArray buffer;
        while (!stop_) {
            QByteArray out;
            {
                QMutexLocker locker(&lock_);
                out.swap(outgoing_);
            }
            if (!out.isEmpty())
                peer_.Send(out);
            buffer += peer_.Receive(1, 5);
            QByteArray bytes;
            while (TakeAgwFrame(buffer, bytes) == TAgwSplit::Frame) {
                const TAgwFrame frame = TAgwFrame::FromBytes(bytes);
                {
                    QMutexLocker locker(&lock_);
                    received_.push_back(frame);
                    if (frame.DataKind == 'X') {
                        const bool refused = heldElsewhere_.contains(frame.CallFrom);
                        if (!refused && !registered_.contains(frame.CallFrom))
                            registered_ += frame.CallFrom;
                        outgoing_ += BuildAgwFrame('X', 0, frame.CallFrom, {}, QByteArray(1, refused ? '\0' : '\1'));
                    } else if (frame.DataKind == 'x') {
                        registered_.removeAll(frame.CallFrom);
                    } else if (frame.DataKind == 'm') {
                        monitoring_ = !monitoring_;
                    }
                }
                if (frame.DataKind == 'R' && !VersionReply.isEmpty())
                    peer_.Send(BuildAgwFrame('R', 0, {}, {}, VersionReply));
                if (frame.DataKind == 'G' && !PortsReply.isEmpty())
                    peer_.Send(BuildAgwFrame('G', 0, {}, {}, PortsReply));
                if (frame.DataKind == 'Y' && FramesHeld >= 0) {
                    QByteArray count(4, '\0');
                    qToLittleEndian<qint32>(FramesHeld, count.data());
                    peer_.Send(BuildAgwFrame('Y', frame.Port, frame.CallFrom, frame.CallTo, count));
                }
            }
        }
    }

    TTcpPeer peer_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    QMutex lock_;
    QByteArray outgoing_;
    std::vector<TAgwFrame> received_;
    QByteArrayList registered_;
    QByteArrayList heldElsewhere_;
    bool monitoring_ = false;
};

