#pragma once
// A scripted Kantronics controller on a pseudo-terminal pair for the fax window's text modes: a
// "cmd:" prompt in terminal mode, "RESET" into host mode, then a reply frame to every command
// frame (a "FREE BYTES" report for "S"). It records the command texts; the test sends received
// text as data frames with Send.

#include "KAMFrames.h"

#include "../../drivers/tests/SerialEmulator.h"

#include <QByteArrayList>

class TSerialKam : public TSerialEmulator
{
public:
    ~TSerialKam() override { Stop(); }

    QByteArrayList Commands()
    {
        QMutexLocker locker(&lock_);
        return commands_;
    }

protected:
    void Forgotten() override { commands_.clear(); }
    void Process(QByteArray& buffer) override
    {
        for (;;) {
            if (!host_) {
                if (buffer.startsWith("\x03X")) {
                    buffer.remove(0, 2);
                    Reply(QByteArrayLiteral("\r\ncmd:"));
                    continue;
                }
                const qsizetype cr = buffer.indexOf('\r');
                if (cr < 0)
                    return;
                const QByteArray line = buffer.left(cr);
                buffer.remove(0, cr + 1);
                if (line == "RESET") {
                    host_ = true;
                    Reply(KamBytes({KamFend, 'S', '0', '0', KamFend}));
                    continue;
                }
                Reply(line == "INTFACE HOST" ? QByteArrayLiteral("INTFACE was TERMINAL\r\ncmd:")
                                             : QByteArrayLiteral("\r\ncmd:"));
                continue;
            }
            const qsizetype start = buffer.indexOf(KamFend);
            if (start < 0) {
                buffer.clear();
                return;
            }
            qsizetype from = start;
            while (from + 1 < buffer.size() && buffer.at(from + 1) == KamFend)
                ++from;
            const qsizetype end = buffer.indexOf(KamFend, from + 1);
            if (end < 0)
                return;
            const QByteArray frame = buffer.mid(from, end - from + 1);
            buffer.remove(0, end + 1);
            if (frame.size() == 3 && frame.at(1) == KamLeaveHost)
                host_ = false;
            if (frame.size() >= 5 && frame.at(1) == 'C' && frame.at(3) == '0') {
                const QByteArray text = frame.mid(4, frame.size() - 5);
                commands_ << text;
                Reply(KamCommandFrame(frame.at(2), '0', text == "S" ? QByteArrayLiteral("FREE BYTES 3800/3800\r")
                                                                     : QByteArray()));
            }
        }
    }

private:
    bool host_ = false;
    QByteArrayList commands_;
};
