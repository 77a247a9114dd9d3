#pragma once
// An emulated MFJ-1278B on a pseudo-terminal: silent until spoken to, CR-ended command lines echoed
// and answered with the prompt ("cmd:", "p_cmd:" after "MODE PT"), Ctrl-C at the start of a line
// ignored unless alone (then the prompt), "K" into converse mode, where every byte is data and is
// echoed (but the changeover 0x19) until Ctrl-C. It records command lines and data; faults:
// silence and lost data echoes.

#include "../../tests/SerialEmulator.h"

#include <QByteArrayList>

class TEmulatedMfj : public TSerialEmulator
{
public:
    ~TEmulatedMfj() override { Stop(); }

    void SetEchoLost(bool on) { echoLost_ = on; }
    // A link puts the controller into converse mode by itself.
    void SetConverse(bool on)
    {
        QMutexLocker locker(&lock_);
        converse_ = on;
    }
    QByteArrayList Lines()
    {
        QMutexLocker locker(&lock_);
        return lines_;
    }
    QByteArray Data()
    {
        QMutexLocker locker(&lock_);
        return data_;
    }

protected:
    void Forgotten() override
    {
        lines_.clear();
        data_.clear();
    }
    void Process(QByteArray& buffer) override
    {
        while (!buffer.isEmpty()) {
            const char c = buffer.at(0);
            if (c == '\x03') {
                buffer.remove(0, 1);
                if (converse_ || buffer.isEmpty()) {
                    converse_ = false;
                    Reply(Prompt());
                }
                continue;
            }
            if (converse_) {
                buffer.remove(0, 1);
                data_ += c;
                if (!echoLost_ && c != '\x19')  // the changeover is not echoed
                    Reply(QByteArray(1, c));
                continue;
            }
            const qsizetype cr = buffer.indexOf('\r');
            if (cr < 0)
                return;
            const QByteArray line = buffer.left(cr);
            buffer.remove(0, cr + 1);
            lines_ << line;
            Reply(line + '\r');
            if (line == "K") {
                converse_ = true;
                continue;
            }
            if (line == "MODE PT")
                pactor_ = true;
            if (line == "Exit")
                pactor_ = false;
            Reply(Prompt());
        }
    }

private:
    QByteArray Prompt() const { return pactor_ ? QByteArrayLiteral("p_cmd:") : QByteArrayLiteral("cmd:"); }

    bool converse_ = false;
    bool pactor_ = false;
    std::atomic<bool> echoLost_{false};
    QByteArrayList lines_;
    QByteArray data_;
};
