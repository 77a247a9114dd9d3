#pragma once
// The rules of the NMEA/GPS port settings dialog (no widgets): one tab's controls as a port list
// entry ("COM4:38400;RMC,GGA", "localhost:50000;<all>", "U50000;<all>") and back, the sentence
// selection, and the dialog's list of entries with its tabs.
//
// Threads: main thread only.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

// The sentence boxes of the dialog, in their order.
inline constexpr const char* PortTabSentenceTypes[] = {"RMC", "GLL", "GLP", "GGA", "GXP", "ZDA", "MWD", "VHW", "VWT",
                                                       "VWR", "MWV", "VTG", "HDG", "HDT", "HDM", "RMB", "MTW", "VDR"};
inline constexpr int PortTabSentenceCount = int(sizeof PortTabSentenceTypes / sizeof PortTabSentenceTypes[0]);
inline constexpr char PortTabBaudRates[] = "1200,2400,4800,9600,19200,38400,57600,115200";

enum class TPortTabKind { Com, Tcp, Udp };

// The controls of one tab.
struct TPortTab {
    TPortTabKind Kind = TPortTabKind::Com;
    QByteArray ComPort, Baud, TcpAddress, TcpPort, UdpPort;
    QList<bool> Sentences = QList<bool>(PortTabSentenceCount, false);
};

// The checked types joined by ","; "<all>" when every box is checked; empty when none is.
QByteArray PortTabSelectionText(const QList<bool>& checked);
// "<all>" checks every box; otherwise a box is checked when its type is in the list (any case).
QList<bool> PortTabSelectionFromFilter(const QByteArray& filter);
// The All box: 0 unchecked (none), 2 checked (all), 1 grey (some).
int PortTabAllState(const QList<bool>& checked);
// The entry of a tab; an empty TCP address becomes "localhost" in the tab. Empty when there is no port.
QByteArray PortTabEntry(TPortTab& tab);
// A tab loaded from an entry (an empty entry gives an empty COM tab).
TPortTab PortTabFromEntry(const QByteArray& entry);

// The dialog's entries, one per tab.
class TPortTabList
{
public:
    QByteArrayList Entries;
    int Current = 0;
    int TabCount = 1;

    // FormCreate and FormShow: one tab per entry of the port list text (one tab when it is empty).
    void Load(const QByteArray& portListText);
    // Stores the current tab's entry.
    void Store(TPortTab& tab);
    // AddPortButtonClick: a new empty tab, selected.
    void AddTab();
    // DeletePortButtonClick: removes the current tab (one tab only: it is emptied and stays).
    void DeleteTab();
    // The tab to show for the current index.
    TPortTab CurrentTab() const;
    // The non-empty entries in tab order, joined by "|".
    QByteArray PortListText() const;
};
