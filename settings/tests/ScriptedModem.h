/*
 * Plays the modem's side of a serial link from a background thread. Bytes read collect in a buffer
 * until an ESC or a CR-ended line is complete; each is logged, then answered. The test's thread
 * takes copies of that log under the same mutex.
 */
#pragma once
// A PTC-II on the far end of a pseudo-terminal pair: answers ESC with its prompt and "VER"/"PTCC"
// lines from a script, and records what it was sent. Silent when the script says so.

#include "SerialDevice.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QMutex>

#include <atomic>
#include <thread>

class TScriptedModem
{
public:
    struct TScript
    {
        QByteArray Version = "VER\r\n*** PTC-IIusb Version 4.1 (SCS)\r\n";
        QByteArray Ptcc = "PTCC\r\nERROR\r\n";
        QByteArray SecondVersion;  // VER after "PTCC 0" (empty: Version)
    };

    TScriptedModem(const QByteArray& device, const TScript& script) : script_(script)
    {
        if (device_.Open(device) != SerialOpenOk)
            return;
        // Started in the body, when the members declared after thread_ (stop_, lock_, commands_)
        // already exist for Run to use.
        thread_ = std::thread([this] { Run(); });
    }
    ~TScriptedModem()
    {
        stop_ = true;
        // Not joinable if the port failed to open; otherwise waits until Run's current read
        // returns and it sees stop_.
        if (thread_.joinable())
            thread_.join();
    }
    QByteArrayList Commands()
    {
        QMutexLocker locker(&lock_);
        return commands_;
    }

private:
    void Run()
    {
        QByteArray pending;
        bool portOff = false;
        while (!stop_) {
            QByteArray data, error;
            device_.Read(256, 30, 10, data, error);
            pending += data;
            for (;;) {
                const int esc = pending.indexOf('\x1b');
                const int cr = pending.indexOf('\r');
                // Whichever comes first is served first: "VER\r" then ESC gives cr 3, esc 4, so
                // VER is answered before the prompt.
                if (esc >= 0 && (cr < 0 || esc < cr)) {
                    pending.remove(esc, 1);
                    Record("ESC");
                    Send("\r\ncmd: ");
                    continue;
                }
                if (cr < 0)
                    break;
                const QByteArray line = pending.left(cr);
                pending.remove(0, cr + 1);
                // Logged before the reply, so whoever has the reply finds the command in
                // Commands().
                Record(line);
                if (line == "VER")
                    Send((portOff && !script_.SecondVersion.isEmpty() ? script_.SecondVersion : script_.Version) + "cmd: ");
                else if (line == "PTCC")
                    Send(script_.Ptcc + "cmd: ");
                else {
                    // Any other command clears this; VER and PTCC leave it.
                    portOff = line == "PTCC 0";
                    Send(line + "\r\ncmd: ");
                }
            }
        }
    }
    void Record(const QByteArray& line)
    {
        QMutexLocker locker(&lock_);
        commands_ += line;
    }
    void Send(const QByteArray& text)
    {
        QByteArray error;
        device_.Write(text, error);
    }

    TScript script_;
    TSerialDevice device_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    QMutex lock_;
    QByteArrayList commands_;
};
