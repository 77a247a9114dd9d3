// The modem search: naming a modem from its VER reply, and the probe and search thread against a
// scripted PTC-II on a pseudo-terminal pair and a silent port.

#include "ModemSearch.h"

#include "ScriptedModem.h"
#include "../../foundation/tests/PortsTestSupport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

TEST(ModemSearchIdentify, ModelAndFirmwareFromReply)
{
    struct TCase {
        const char* reply;
        bool found;
        const char* model;
        const char* firmware;
    };
    const TCase cases[] = {
        {"*** PTC-IIIusb Version 4.1 (SCS)\r\n", true, "PTC-IIIusb", "4.1"},
        {"PTC-IIex Version 3.2\r", true, "PTC-IIex", "3.2"},  // not PTC-IIe
        {"ptc-iie version 3.2", true, "PTC-IIe", ""},         // "Version " is matched exactly
        {"PTC-II Version 2.0 Firmware V.3.3c more", true, "PTC-II", "3.3c"},
        {"DR-7800 Version    4.0\r\n", true, "DR-7800", "4.0"},
        {"cmd: unknown", false, "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.reply);
        QByteArray model, firmware;
        EXPECT_EQ(IdentifyModem(c.reply, model, firmware), c.found);
        EXPECT_EQ(model, c.model);
        EXPECT_EQ(firmware, c.firmware);
    }
    EXPECT_EQ(SearchBaudForDescription("SCS PTC-IIusb"), "115200");
    EXPECT_EQ(SearchBaudForDescription("USB Serial-FTDI"), "57600");
}

TEST(ModemSearchPty, ScriptedModemIsFoundAndNamed)
{
    TPtyPair pair;
    if (!pair.Ok())
        GTEST_SKIP() << "socat is not available";
    TScriptedModem::TScript script;
    script.Version = "VER\r\n*** PTC-IIpro Version 3.9\r\n";
    script.Ptcc = "PTCC\r\nPort: 2\r\n";
    script.SecondVersion = "VER\r\n*** PTC-IIpro Firmware V.3.3c\r\n";
    TScriptedModem modem(pair.B(), script);
    TLogCapture log;

    TModemProbe probe;
    TModemSearchResult result;
    ASSERT_TRUE(probe.ProbePort(pair.A(), "57600", result));
    EXPECT_EQ(result.Model, "PTC-IIpro");
    EXPECT_EQ(result.FirmwareVersion, "3.3c");
    EXPECT_EQ(result.Port, pair.A());
    EXPECT_EQ(result.Baud, "57600");
    EXPECT_FALSE(result.CTSWasOn);  // a pseudo-terminal has no CTS line
    EXPECT_EQ(modem.Commands(), QByteArrayList({"ESC", "VER", "PTCC", "PTCC 0", "VER", "PTCC 2"}));
    EXPECT_EQ(log.Count("Wizard CheckPort: Modem found on " + pair.A() + ": PTC-IIpro"), 1);
    EXPECT_EQ(log.Count("Wizard CheckPort: Port closed"), 1);
}

TEST(ModemSearchPty, SilentPortTimesOutAndSearchGoesOn)
{
    TPtyPair silent, live;
    if (!silent.Ok() || !live.Ok())
        GTEST_SKIP() << "socat is not available";
    TSerialDevice quiet;  // holds the far end open and never answers
    ASSERT_EQ(quiet.Open(silent.B()), SerialOpenOk);
    TScriptedModem modem(live.B(), TScriptedModem::TScript());

    TModemProbe probe;
    TModemSearchResult none;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(probe.ProbePort(silent.A(), "57600", none));
    EXPECT_LT(timer.elapsed(), 3 * TModemProbe::ReplyLimitMs);
    EXPECT_FALSE(none.Found);
    EXPECT_FALSE(probe.ProbePort("/nonexistent/tty", "57600", none));  // does not open: skipped

    // The search: a missing port, the silent port, then the modem; a port named twice is probed once.
    TModemSearchThread search({{"/nonexistent/tty", "57600"}, {silent.A(), "57600"}, {silent.A(), "57600"},
                               {live.A(), "115200"}});
    search.start();
    ASSERT_TRUE(search.wait(20000));
    const TModemSearchResult result = search.Result();
    EXPECT_TRUE(result.Found);
    EXPECT_EQ(result.Model, "PTC-IIusb");
    EXPECT_EQ(result.FirmwareVersion, "4.1");
    EXPECT_EQ(result.Port, live.A());
    EXPECT_EQ(result.Baud, "115200");
    EXPECT_EQ(modem.Commands(), QByteArrayList({"ESC", "VER", "PTCC"}));  // no port number: no "PTCC 0"
}

TEST(ModemSearchPty, CancelEndsTheSearchEarly)
{
    TPtyPair silent;
    if (!silent.Ok())
        GTEST_SKIP() << "socat is not available";
    TSerialDevice quiet;
    ASSERT_EQ(quiet.Open(silent.B()), SerialOpenOk);
    QList<TModemSearchPort> ports{{silent.A(), "57600"}};
    for (int i = 0; i < 20; ++i)
        ports += TModemSearchPort{silent.A() + "-missing" + QByteArray::number(i), "57600"};
    TModemSearchThread search(ports);
    search.start();
    QElapsedTimer timer;
    timer.start();
    int index = 0, count = 0;
    QByteArray port;
    while (index < 1 && timer.elapsed() < 5000) {  // wait until the silent port is being probed
        search.Progress(index, count, port);
        QThread::msleep(5);
    }
    EXPECT_EQ(count, 21);
    search.Cancel();
    ASSERT_TRUE(search.wait(5000));
    int last = 0;
    search.Progress(last, count, port);
    EXPECT_LT(last, 21);  // the ports after it were not tried
    EXPECT_TRUE(search.Result().Cancelled);
    EXPECT_FALSE(search.Result().Found);
}
