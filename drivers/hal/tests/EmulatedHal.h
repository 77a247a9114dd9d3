#pragma once
// An emulated HAL DXP38 on a pseudo-terminal: it opens the host link on 0x80 0x02 (and answers the
// restart bytes), echoes every command with its first byte as the reply code, answers the FIFO query
// with the level the test sets, and echoes transmit data in the echo stream (0x31 ... 0x30). It
// records commands (unframed) and data (unescaped); faults: silence, and one command byte left
// without echo.

#include "HALFrames.h"

#include "../../tests/SerialEmulator.h"

#include <QByteArrayList>

class TEmulatedHal : public TSerialEmulator
{
public:
    ~TEmulatedHal() override { Stop(); }

    void MuteCommand(char first)
    {
        QMutexLocker locker(&lock_);
        mute_ = first;
    }
    void SetFifoReport(int level)
    {
        QMutexLocker locker(&lock_);
        fifo_ = level;
    }
    QByteArrayList Commands()
    {
        QMutexLocker locker(&lock_);
        return commands_;
    }
    QByteArray Data()
    {
        QMutexLocker locker(&lock_);
        return data_;
    }

protected:
    void Forgotten() override
    {
        commands_.clear();
        data_.clear();
    }
    void Process(QByteArray& buffer) override
    {
        QByteArray command, data;
        qsizetype at = 0;
        while (at < buffer.size()) {
            const char c = buffer.at(at);
            if (c == HalReplyStart && at + 1 < buffer.size()) {
                if (!data.isEmpty())
                    Data(data);
                command += buffer.at(at + 1);
                at += 2;
                continue;
            }
            if (c == HalReplyStart)
                break;  // the rest of a pair comes later
            if (!command.isEmpty())
                Command(command);
            if (c == HalDataEscape) {
                if (at + 1 >= buffer.size())
                    break;
                data += buffer.at(at + 1);
                at += 2;
                continue;
            }
            data += c;
            ++at;
        }
        buffer.remove(0, at);
        if (!command.isEmpty())
            Command(command);
        if (!data.isEmpty())
            Data(data);
    }

private:
    void Command(QByteArray& command)
    {
        commands_ << command;
        const char first = command.at(0);
        command.clear();
        if (first == mute_)
            return;
        if (first == '\x02')
            Reply(QByteArrayLiteral("\x80\x02\x80\x0A"));
        else if (first == '|')
            Reply(HalCommandBytes(QByteArray("|") + char(fifo_ >> 8) + char(fifo_ & 0xFF)));
        else
            Reply(HalCommandBytes(QByteArray(1, first)));
    }
    void Data(QByteArray& data)
    {
        data_ += data;
        Reply(HalCommandBytes(QByteArrayLiteral("\x31")) + HalEscapeData(data) + HalCommandBytes("\x30"));
        data.clear();
    }

    char mute_ = 0;
    int fifo_ = 0;
    QByteArrayList commands_;
    QByteArray data_;
};
