#pragma once
// An emulated SCS PTC-I on a pseudo-terminal: plain "cmd:" prompts until "TERM 3", then the
// controller's own text after 0x01, the echo of sent data after 0x03 and the status byte after 0x1E
// (the byte the test sets). While the test holds it in converse, bytes are data until an ESC, which
// calls the prompt for one command line. It records command lines and data.

#include "../../tests/SerialEmulator.h"

#include <QByteArrayList>

class TEmulatedPtc1 : public TSerialEmulator
{
public:
    ~TEmulatedPtc1() override { Stop(); }

    void SetStatus(quint8 status) { status_ = status; }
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
    int StatusRequests() const { return requests_.load(); }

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
            if (c == '\x1E') {
                buffer.remove(0, 1);
                if (term3_) {
                    ++requests_;
                    Reply(QByteArray("\x1E") + char(status_.load()));
                }
                continue;
            }
            if (c == '\x1B') {
                buffer.remove(0, 1);
                command_ = true;
                Prompt();
                continue;
            }
            if (converse_ && !command_) {
                data_ += c;
                buffer.remove(0, 1);
                Reply(QByteArray("\x03") + c + '\x02');
                continue;
            }
            const qsizetype cr = buffer.indexOf('\r');
            if (cr < 0)
                return;
            const QByteArray line = buffer.left(cr);
            buffer.remove(0, cr + 1);
            lines_ << line;
            command_ = false;
            if (line == "TERM 3")
                term3_ = true;
            if (line == "RESTART")
                Reply(QByteArrayLiteral("\r\nPTC-I restarted\r\n"));
            Prompt();
        }
    }

private:
    void Prompt() { Reply(term3_ ? QByteArrayLiteral("\x01\r\ncmd:") : QByteArrayLiteral("\r\ncmd: ")); }

    bool term3_ = false;
    bool converse_ = false;
    bool command_ = false;
    std::atomic<quint8> status_{0x07};  // idle, in standby
    std::atomic<int> requests_{0};
    QByteArrayList lines_;
    QByteArray data_;
};
