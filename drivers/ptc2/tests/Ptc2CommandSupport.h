#pragma once
// Helpers of the command mapping tests: a driver past its terminal initialisation over the
// emulated modem, and waits for what it wrote to reach the modem.

#include "EmulatedPtc.h"
#include "PTC2Driver.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <memory>

inline constexpr TDateTime kPtcSecond = 1.0 / 86400;

// A PTC-IIusb driver at the prompt in TERM 4 (no start-up dialogue), idle, with no firmware
// features: each test turns on what it needs.
inline std::unique_ptr<TPTC2Control> ReadyPtcDriver(TEmulatedPtc& modem)
{
    modem.StartIn(TEmulatedPtc::State::Term4);
    auto driver = std::make_unique<TPTC2Control>(QByteArrayLiteral("PTC-IIusb"), modem);
    driver->TermQuietMs = 40;
    driver->PromptQuietMs = 20;
    EXPECT_TRUE(driver->OpenPort(QByteArrayLiteral("COM7:38400"), 0, 0, 0));
    driver->Initialized = true;
    driver->PromptSeen = true;
    driver->Mode = dmNone;
    driver->LinkState = lsIdle;
    driver->CommandTimeout = 2 * kPtcSecond;
    driver->MyCall = QByteArrayLiteral("DL1ABC");
    driver->CenterTone = 1500;
    driver->RadioMode = 3;
    return driver;
}

// Runs until the driver has nothing pending and its terminal output reached the modem.
inline void SettlePtc(TPTC2Control& driver)
{
    driver.WaitForCommands(driver.CommandTimeout);
    for (int i = 0; i < 3; ++i)
        driver.Poll();
    QElapsedTimer timer;
    timer.start();
    while (driver.HostThread().Link().TerminalOutput.Count() > 0 && timer.elapsed() < 1000)
        QThread::msleep(5);
    QThread::msleep(30);
    driver.WaitForCommands(driver.CommandTimeout);
}

// Polls until `done` or about two seconds passed.
inline bool PollPtcUntil(TPTC2Control& driver, const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 2000)
            return false;
        driver.Poll();
        QThread::msleep(10);
    }
    return true;
}

// The link messages queued on the Pactor channel.
inline QByteArrayList PtcLinkMessages(TDecoder& driver)
{
    QByteArrayList lines;
    QByteArray text;
    int kind = 0;
    while (driver.ReadChannel(0, driver.PactorChannel, text, kind))
        if (kind == rkLinkMessage)
            lines << text;
    return lines;
}
