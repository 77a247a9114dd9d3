/*
 * Checks the conversion between the tabs of the port settings and the single text that stores
 * them. In that text "|" separates the ports and ";" separates a port from the sentence types it
 * accepts. The tests go from tabs to text, from text to tabs, and through deletion, where the text
 * shows which tabs are left and in what order.
 */
#include "PortSettingsTabs.h"

#include <gtest/gtest.h>

namespace {

// Builds the check marks with the parser the tabs use themselves, so the tests need not know which
// position in the list belongs to which sentence.
QList<bool> PortTabsChecked(std::initializer_list<const char*> types)
{
    return PortTabSelectionFromFilter(QByteArrayList(types.begin(), types.end()).join(','));
}

TEST(PortSettingsTabsTest, TabsBecomeThePortListText)
{
    TPortTabList list;
    // An empty setting still gives one tab to edit.
    list.Load(QByteArray());
    EXPECT_EQ(list.TabCount, 1);
    TPortTab com;
    com.ComPort = "COM4";
    com.Baud = "38400";
    com.Sentences = PortTabsChecked({"RMC", "GGA"});
    // Store writes to the current tab, and AddTab makes the new one current, hence the alternation
    // of the two calls.
    list.Store(com);
    list.AddTab();
    TPortTab udp;
    udp.Kind = TPortTabKind::Udp;
    udp.UdpPort = "50000";
    udp.Sentences = QList<bool>(PortTabSentenceCount, true);
    list.Store(udp);
    list.AddTab();  // a tab left without a port
    TPortTab none;
    list.Store(none);
    // The tab without a port leaves no entry, not even an empty one between bars. A full set of
    // check marks is written as <all>, not as a list.
    EXPECT_EQ(list.PortListText(), QByteArray("COM4:38400;RMC,GGA|U50000;<all>"));

    TPortTab tcp;
    tcp.Kind = TPortTabKind::Tcp;
    tcp.TcpPort = "50000";
    tcp.Sentences = QList<bool>(PortTabSentenceCount, true);
    // No address was set, so the entry gets localhost.
    EXPECT_EQ(PortTabEntry(tcp), QByteArray("localhost:50000;<all>"));
    EXPECT_EQ(tcp.TcpAddress, QByteArray("localhost"));
    TPortTab noBaud;
    noBaud.ComPort = "COM2";
    EXPECT_EQ(PortTabEntry(noBaud), QByteArray("COM2:4800;"));  // no sentence checked: all are accepted
}

TEST(PortSettingsTabsTest, EntriesLoadIntoTheirControls)
{
    struct Case {
        QByteArray entry;
        TPortTabKind kind;
        QByteArray com, baud, address, tcpPort, udpPort;
    };
    // A number alone or after "T" is TCP on localhost, and "U" makes it UDP, where a host in front
    // is dropped. For COM ports, settings after the baud rate are dropped and a missing rate
    // becomes 4800.
    const Case cases[] = {
        {"COM3:4800,n,8,1;RMC", TPortTabKind::Com, "COM3", "4800", "", "", ""},
        {"COM5;RMC", TPortTabKind::Com, "COM5", "4800", "", "", ""},
        {"10110", TPortTabKind::Tcp, "", "", "localhost", "10110", ""},
        {"T10110", TPortTabKind::Tcp, "", "", "localhost", "10110", ""},
        {"U10110", TPortTabKind::Udp, "", "", "", "", "10110"},
        {"192.168.1.5:10110;<all>", TPortTabKind::Tcp, "", "", "192.168.1.5", "10110", ""},
        {"nav.local:U2000", TPortTabKind::Udp, "", "", "", "", "2000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.constData());
        const TPortTab tab = PortTabFromEntry(c.entry);
        EXPECT_EQ(int(tab.Kind), int(c.kind));
        EXPECT_EQ(tab.ComPort, c.com);
        EXPECT_EQ(tab.Baud, c.baud);
        EXPECT_EQ(tab.TcpAddress, c.address);
        EXPECT_EQ(tab.TcpPort, c.tcpPort);
        EXPECT_EQ(tab.UdpPort, c.udpPort);
    }
    const TPortTab all = PortTabFromEntry("COM1:4800;<all>");
    // 2 means all types are checked, 1 some and 0 none.
    EXPECT_EQ(PortTabAllState(all.Sentences), 2);
    const TPortTab some = PortTabFromEntry("COM1:4800;rmc,GGA");
    EXPECT_EQ(PortTabAllState(some.Sentences), 1);
    // The lower-case "rmc" was recognised and comes back in capitals.
    EXPECT_EQ(PortTabSelectionText(some.Sentences), QByteArray("RMC,GGA"));
    EXPECT_EQ(PortTabAllState(PortTabFromEntry("COM1:4800;").Sentences), 0);
}

TEST(PortSettingsTabsTest, DeletingKeepsOneTabAndTheOthersInOrder)
{
    TPortTabList list;
    list.Load("COM1:4800;|U50000;<all>|localhost:2000;RMC");
    EXPECT_EQ(list.TabCount, 3);
    // Deleting the middle tab moves the third one into its place, so Current stays 1 and now means
    // localhost:2000.
    list.Current = 1;
    list.DeleteTab();
    EXPECT_EQ(list.TabCount, 2);
    EXPECT_EQ(list.Current, 1);
    EXPECT_EQ(list.PortListText(), QByteArray("COM1:4800;|localhost:2000;RMC"));
    list.DeleteTab();
    // This call meets the last remaining tab: it is emptied but stays, so the count is 1 and the
    // text is empty.
    list.DeleteTab();
    EXPECT_EQ(list.TabCount, 1);
    EXPECT_EQ(list.PortListText(), QByteArray());
}

} // namespace
