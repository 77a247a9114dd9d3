/*
 * Drives a channel's outside equipment from two worker threads and works out the FSK level search.
 * A command handed to SetCommand crosses under a lock to the filter thread, which sends it over
 * TCP and repeats it on each timed wake-up. The meter thread gathers port bytes in a buffer, lets
 * ParsePowerMeterFrames take out the complete frames, and publishes the values as atomics with a
 * time stamp. Both threads are ended by a stop flag plus an event, and set finished_ last.
 * TAutoLevelSearch does no input or output: Start sets its state, then each Pass turns one mean
 * power reading into the next level.
 */
#include "HFStationThreads.h"

#include "BrevPorts.h"
#include "DebugLog.h"
#include "ItemLists.h"
#include "NumberText.h"
#include "PortDescription.h"
#include "TextUtils.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <cmath>
#include <memory>

namespace {

// Times count in days, so this factor turns seconds into a time difference.
constexpr double StationThreadsOneSecond = 1.0 / 86400;

// "nan" and "inf" are taken by toDouble but are no numbers: 0 like any other text.
float StationFilterNumber(const QByteArray& text)
{
    bool ok = false;
    const float value = TrimBlanks(text).toFloat(&ok);
    return ok && std::isfinite(value) ? value : 0.0F;
}

double StationMeterNumber(const QByteArray& text)
{
    bool ok = false;
    const double value = TrimBlanks(text).toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

// Waits in 100 ms steps for the thread's finished flag, at most 10 s.
bool StationWaitFinished(QThread& thread, const std::atomic<bool>& finished)
{
    // A thread that was never started or is already over counts as finished at once.
    if (!thread.isRunning())
        return true;
    // wait() returns early when the thread ends, so the 100 rounds of 100 ms are an upper bound.
    for (int i = 0; i < 100 && !finished.load(); ++i)
        thread.wait(100);
    // The flag is set inside run(), a moment before the QThread itself is over; this wait lets it
    // wind down before its owner destroys it.
    thread.wait(100);
    return finished.load() || !thread.isRunning();
}

}  // namespace

TFilterRecords ParseFilterLines(const QByteArrayList& lines)
{
    TFilterRecords out;
    for (const QByteArray& line : lines) {
        const int eq = int(line.indexOf('='));
        // Lines without "=" give no record.
        if (eq < 0)
            continue;
        // Only the first "=" splits, so a command may contain more of them: "3500-4000=A=1" gives
        // Low 3500, High 4000 and the command "A=1".
        const QByteArray range = line.left(eq);
        const int dash = int(range.indexOf('-'));
        TFilterRecord record;
        record.Low = StationFilterNumber(dash < 0 ? range : range.left(dash));
        record.High = StationFilterNumber(dash < 0 ? QByteArray() : range.mid(dash + 1));
        record.Command = line.mid(eq + 1);
        out.push_back(record);
    }
    return out;
}

// Both limits belong to the band, so with 3500-4000 followed by 4000-5000 the frequency 4000 gets
// the first one. The result points into the caller's vector and is valid only until that vector
// changes.
const TFilterRecord* FindFilterBand(const TFilterRecords& filters, double kHz)
{
    // The band limits are single precision: the frequency is compared at the same precision, or a
    // limit such as 3500.1 (stored a little above) would leave out the frequency it names.
    const float f = float(kHz);
    for (const TFilterRecord& record : filters) {
        if (record.Low <= f && f <= record.High)
            return &record;
    }
    return nullptr;
}

// --- Band-filter thread ----------------------------------------------------------------------------

TFilterDriverThread::TFilterDriverThread(const QByteArray& host, quint16 port, int delayMs)
    : Host(host), Port(port), DelayMs(delayMs)
{
}

TFilterDriverThread::~TFilterDriverThread()
{
    // run() uses this object's members, so the thread is stopped and waited for before they are
    // destroyed.
    StopAndWait();
}

void TFilterDriverThread::SetCommand(const QByteArray& command, bool flag)
{
    {
        // Command and flag change under one lock, so run() cannot pair a new command with the old
        // flag.
        QMutexLocker locker(&lock_);
        command_ = command;
        flag_ = flag;
    }
    // Signalled after the lock is released, so the woken thread need not wait for it.
    wake_.SetEvent();
}

void TFilterDriverThread::SetResetCommand(const QByteArray& command)
{
    // Does not wake the thread: the reset text is picked up with the next pass.
    QMutexLocker locker(&lock_);
    resetCommand_ = command;
}

QByteArray TFilterDriverThread::Command() const
{
    QMutexLocker locker(&lock_);
    return command_;
}

bool TFilterDriverThread::StopAndWait()
{
    // The flag goes first, so the thread that the event wakes already sees it.
    stop_ = true;
    wake_.SetEvent();
    requestInterruption();
    return StationWaitFinished(*this, finished_);
}

void TFilterDriverThread::TraceLine(const QByteArray& line)
{
    if (Trace.load())
        AddTraceLine(line);
}

void TFilterDriverThread::run()
{
    const QByteArray where = Host + ':' + QByteArray::number(Port);
    std::unique_ptr<QTcpSocket> socket;
    TDateTime openedAt = 0;
    bool wasConnected = false;
    // The command of the last completed pass; it decides whether the configured delay applies.
    QByteArray lastSent;
    while (!stop_.load() && !isInterruptionRequested()) {
        try {
            // The time-out makes the repeats: with no new command the loop still comes round after
            // 5 s and sends the old one again.
            wake_.WaitFor(5000);
            if (stop_.load())
                break;
            QByteArray command, reset;
            bool flag = false;
            // Reset before the command is taken: a command set meanwhile wakes the next pass.
            wake_.ResetEvent();
            {
                // Copies are taken so that the lock is not held during the slow network calls
                // below.
                QMutexLocker locker(&lock_);
                command = command_;
                reset = resetCommand_;
                flag = flag_;
            }
            // Until a command is set, no connection is opened.
            if (command.isEmpty())
                continue;
            if (!socket) {
                // Created here and not in the constructor, because a socket belongs to the thread
                // that creates it.
                socket = std::make_unique<QTcpSocket>();
                openedAt = ProgramNow();
            }
            if (socket->state() != QAbstractSocket::ConnectedState) {
                if (wasConnected)
                    DebugLog("FilterThread Port found closed: " + where);
                // Drops what is left of an earlier connection, since connectToHost needs an
                // unconnected socket.
                socket->abort();
                socket->connectToHost(QString::fromLatin1(Host), Port);
                if (socket->waitForConnected(3000)) {
                    wasConnected = true;
                    TraceLine("FilterThread Opened port: " + where);
                    openedAt = ProgramNow();
                } else {
                    const QByteArray message = socket->errorString().toUtf8();
                    DebugLog("Exception in FilterDriverThread opening port (" + where + "): " + message);
                    TraceLine("FilterThread Exception opening port: " + where + ' ' + message);
                }
            }
            // The controller's answers are not used; unread they would pile up without end.
            socket->readAll();
            const bool connected = socket->state() == QAbstractSocket::ConnectedState;
            const double open = ProgramNow() - openedAt;
            // Renews a connection that has been open for over 2 hours, or for over 55 minutes when
            // the flag is set. After 60 minutes open is 0.0417, above 55/1440 = 0.0382 but below
            // 2/24 = 0.0833, so only a set flag closes it then.
            if (connected && (open > 2.0 / 24 || (open > 55.0 / 1440 && flag))) {
                TraceLine("FilterThread Reopen sending to: " + where + ' ' + TrimBlanks(reset));
                socket->write(reset);
                socket->waitForBytesWritten(2000);
                QThread::msleep(500);
                TraceLine("FilterThread Reopen closing port: " + where);
                socket->readAll();
                socket->disconnectFromHost();
                socket->abort();
                // Makes the current command count as new, so the delay applies again. The next
                // pass, at most 5 s later, reconnects and sends it.
                lastSent.clear();
                continue;
            }
            // Only a changed command is held back; repeats go out without the delay.
            if (command != lastSent && DelayMs > 0) {
                // However long the configured delay, a stop request ends it.
                QElapsedTimer waited;
                waited.start();
                while (!stop_.load() && waited.elapsed() < DelayMs)
                    QThread::msleep(ulong(std::min<qint64>(50, DelayMs - waited.elapsed())));
                if (stop_.load())
                    break;
            }
            if (connected) {
                TraceLine("FilterThread Sending to: " + where + ' ' + TrimBlanks(command));
                if (socket->write(command) < 0 || !socket->waitForBytesWritten(2000))
                    DebugLog("Exception in FilterDriverThread writing port (" + where +
                             "): " + socket->errorString().toUtf8());
                else
                    TraceLine("FilterThread Send finished: " + where + ' ' + TrimBlanks(command));
            } else {
                TraceLine("FilterThread port closed, string not sent: " + where + ' ' + TrimBlanks(command));
            }
            lastSent = command;
        } catch (const std::exception& e) {
            // Caught inside the loop, so an exception costs one pass and not the thread.
            DebugLog("Exception in FilterDriverThread (" + where + "): " + QByteArray(e.what()));
        }
    }
    if (socket)
        socket->abort();
    // Set after the socket is closed, so whoever sees the flag knows the connection is gone.
    finished_ = true;
}

// --- Power meter --------------------------------------------------------------------------------------

bool ParsePowerMeterFrames(QByteArray& buffer, TPowerReading& reading)
{
    // Consumes frames from the front. With STX "D,100,4,1.5" ETX "5A" STX "D,9" in the buffer, the
    // first frame gives 100, 4 and 1.5, and "5A" STX "D,9" stays until its ETX arrives. A later
    // "D" frame overwrites an earlier one; without any, reading is left as it was.
    bool found = false;
    for (;;) {
        const int stx = int(buffer.indexOf('\x02'));
        if (stx < 0)
            break;
        const int etx = int(buffer.indexOf('\x03', stx + 1));
        if (etx < 0)
            break;
        const QByteArray frame = buffer.mid(stx + 1, etx - stx - 1);
        // Also removes whatever stood before the STX, so stray bytes do not pile up ahead of a
        // frame.
        buffer.remove(0, etx + 1);
        const QByteArrayList fields = frame.split(',');
        // value() yields an empty text for a missing field, so a short frame gives zeros and no
        // out-of-range access.
        if (TextEquals(TrimBlanks(fields.value(0)), QByteArrayLiteral("D"))) {
            reading.Forward = StationMeterNumber(fields.value(1));
            reading.Reflected = StationMeterNumber(fields.value(2));
            reading.Swr = StationMeterNumber(fields.value(3));
            found = true;
        }
    }
    return found;
}

TPowerMeterThread::TPowerMeterThread(const QByteArray& portDescription) : PortDescription(portDescription) {}

TPowerMeterThread::~TPowerMeterThread()
{
    StopAndWait();
}

QByteArray TPowerMeterThread::ErrorText() const
{
    QMutexLocker locker(&errorLock_);
    return error_;
}

bool TPowerMeterThread::ReadingFresh(TDateTime now) const
{
    // Loaded once, so both tests see the same time. 0 means that no reading has come yet; one 4 s
    // old is fresh, one 6 s old is stale.
    const TDateTime last = LastReadingTime.load();
    return last > 0 && now - last <= PowerMeterStaleSeconds * StationThreadsOneSecond;
}

bool TPowerMeterThread::StopAndWait()
{
    // Same order as in the filter thread: flag first, then the event that cuts the wait short.
    stop_ = true;
    wake_.SetEvent();
    requestInterruption();
    return StationWaitFinished(*this, finished_);
}

void TPowerMeterThread::run()
{
    std::unique_ptr<TBrevPorts> port;
    QByteArray buffer;
    const bool network = IsNetworkPortName(PortDescription);
    try {
        while (!stop_.load() && !isInterruptionRequested()) {
            // Sets the pace: the port is read about ten times a second, and a stop request ends
            // the wait early.
            wake_.WaitFor(100);
            wake_.ResetEvent();
            if (!port) {
                port = std::make_unique<TBrevPorts>(0x8000, 0x8000);
                port->SetPortName(PortNameFromSpec(PortDescription));
                port->Settings = PortSettingsFromSpec(PortDescription);
                port->SetActive(true);
                // Leaves the loop for the handler below, so a port that does not open ends the
                // thread with Failed set.
                if (!port->IsOpen())
                    throw std::runtime_error(port->ErrorText().toStdString());
                port->Write(QByteArrayLiteral("\x02" "D1" "\x03" "C0\r"));
                Active = true;
            }
            if (Active.load()) {
                buffer += port->Read();
                // An unplugged meter closes its serial port for good (a network port reconnects on
                // its own): the thread ends, and the channel starts it again.
                if (!network && !port->IsOpen())
                    throw std::runtime_error("port lost");
                // Keeps memory bounded: above 65536 bytes only the last 4096 remain, enough for a
                // frame begun there to be completed.
                if (buffer.size() > 0x10000)
                    buffer = buffer.right(0x1000);  // no frame ends: keep only the tail
                TPowerReading reading;
                if (ParsePowerMeterFrames(buffer, reading)) {
                    Forward = reading.Forward;
                    Reflected = reading.Reflected;
                    Swr = reading.Swr;
                    // Written after the values, so a reader that sees the new time also finds
                    // values at least that new.
                    LastReadingTime = ProgramNow();
                }
            }
        }
    } catch (const std::exception& e) {
        {
            // The text is stored before Failed is set, so whoever sees Failed can already fetch
            // the reason.
            QMutexLocker locker(&errorLock_);
            error_ = QByteArray(e.what());
        }
        DebugLog("Exception in PowerMeterThread (" + PortDescription + "): " + QByteArray(e.what()));
        Failed = true;
    }
    // Reached after a stop request as well as after an exception. The pause leaves the written
    // bytes time to go out before the port closes.
    if (port && port->IsOpen()) {
        port->Write(QByteArrayLiteral("\x02" "D0" "\x03" "71\r"));
        QThread::msleep(100);
        port->SetActive(false);
    }
    Active = false;
    finished_ = true;
}

// --- Automatic level ------------------------------------------------------------------------------------

TAutoLevelSearch::TKind TAutoLevelSearch::KindOf(const QByteArray& radioType, const QByteArray& icomAddress)
{
    // For this type the address decides: 2 gives IcomA, 8 gives IcomB, 20 gives IcomC, while 5 or
    // an unreadable text, taken as 0, gives Generic.
    if (TextEquals(radioType, QByteArrayLiteral("Icom-NMEA"))) {
        const int address = StrToIntDefault(TrimBlanks(icomAddress), 0);
        if (address >= 1 && address <= 3)
            return TKind::IcomA;
        if (address == 8)
            return TKind::IcomB;
        if (address == 20)
            return TKind::IcomC;
        return TKind::Generic;
    }
    if (IsInList(radioType, QByteArrayLiteral("Icom-M802,Icom-M801e,Icom-802"), ','))
        return TKind::IcomB;
    if (IsInList(radioType, QByteArrayLiteral("Icom-M803,Icom-803"), ','))
        return TKind::IcomC;
    if (IsInList(radioType, QByteArrayLiteral("Icom-M710,Icom-M710RT,Icom-M700pro,Icom-710"), ','))
        return TKind::IcomA;
    return TKind::Generic;
}

void TAutoLevelSearch::Start(int level, double fullScale, TKind kind, int minLevel, int maxLevel, TDateTime now)
{
    kind_ = kind;
    fullScale_ = fullScale;
    level_ = level;
    // The first step is half the starting level, so 100 starts with 50. A level of 1 or 0 gives
    // step 0 and the search ends before its first pass.
    step_ = level / 2;
    minLevel_ = std::max(1, minLevel);
    maxLevel_ = maxLevel;
    passes_ = 0;
    raised_ = lowered_ = false;
    ended_ = false;
    reason_.clear();
    deadline_ = now + TimeLimitSeconds * StationThreadsOneSecond;
    if (step_ <= 0)
        End(QByteArrayLiteral("step 0"));
}

void TAutoLevelSearch::End(const QByteArray& reason)
{
    if (ended_)
        return;
    ended_ = true;
    reason_ = reason;
}

int TAutoLevelSearch::Pass(double mean, TDateTime now)
{
    if (ended_)
        return level_;
    ++passes_;
    // A negative mean stands for a missing reading; the level stays as it was.
    if (mean < 0) {
        End(QByteArrayLiteral("no power reading"));
        return level_;
    }
    bool raise = false;
    switch (kind_) {
    // The Icom kinds compare the mean with a fixed limit and have no target test, so they end only
    // through the step, the minimum level, the pass count or the time limit.
    case TKind::IcomA:
        raise = mean <= 7.55;
        break;
    case TKind::IcomB:
    case TKind::IcomC:
        raise = !(mean > 5.25);
        break;
    case TKind::Generic: {
        // Without a full scale the ratio is 0, which asks for more level.
        const double ratio = fullScale_ > 0 ? mean / fullScale_ : 0;
        // Accepts a ratio within 1 % of one half, about 0.495 to 0.505: for a full scale of 150, a
        // mean between 74.25 and 75.75.
        if (std::fabs(0.5 - ratio) / 0.5 < 0.01) {
            End(QByteArrayLiteral("target"));
            return level_;
        }
        raise = ratio < 0.5;
        break;
    }
    }
    if (raise) {
        level_ += step_;
        raised_ = true;
        // A maximum of 0 means no upper limit. Reaching the maximum does not end the search,
        // unlike reaching the minimum.
        if (maxLevel_ > 0 && level_ > maxLevel_)
            level_ = maxLevel_;
    } else {
        level_ -= step_;
        lowered_ = true;
        if (level_ <= minLevel_) {
            level_ = minLevel_;
            End(QByteArrayLiteral("minimum level"));
            return level_;
        }
    }
    // The step stays whole until both directions have been used, then halves on every pass. From
    // level 100 with step 50, a raise gives 150, a lowering gives 100 and step 25, the next raise
    // gives 125 and step 12.
    if (raised_ && lowered_)
        step_ >>= 1;
    if (step_ <= 0)
        End(QByteArrayLiteral("step 0"));
    else if (passes_ >= MaxPasses)
        End(QByteArrayLiteral("too many steps"));
    else if (now > deadline_)
        End(QByteArrayLiteral("time limit"));
    return level_;
}
