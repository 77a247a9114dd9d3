#pragma once
// The emulated PTC-II behind a pseudo-terminal: the driver opens the slave as its serial port, and
// what it writes reaches the emulator's byte stream; the answers go back the same way. The test side
// reaches the modem's table, faults and recordings through Modem.

#include "EmulatedPtc.h"

#include "../../tests/SerialEmulator.h"

class TSerialPtc : public TSerialEmulator
{
public:
    ~TSerialPtc() override { Stop(); }

    TEmulatedPtc Modem;

protected:
    void Process(QByteArray& buffer) override
    {
        Modem.Write(buffer);
        buffer.clear();
        Reply(Modem.ReadAll());
    }
};
