/*
 * Converts between the controls of one port tab and its text entry, and keeps the list of entries
 * behind the tabs. An entry is a port description, a semicolon and a sentence filter; entries are
 * joined by "|" in the port list text. TPortTabList holds only entry texts, so the edits of the
 * shown tab must go through Store before AddTab or a change of Current, or they are lost.
 * CurrentTab then parses the newly selected entry, and PortListText gives the text to save.
 */
#include "PortSettingsTabs.h"

#include "PortDescription.h"
#include "TextUtils.h"

namespace {

bool PortTabIsNumber(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

QByteArray PortTabSelectionText(const QList<bool>& checked)
{
    QByteArrayList types;
    for (int i = 0; i < PortTabSentenceCount && i < checked.size(); ++i)
        if (checked[i])
            types << PortTabSentenceTypes[i];
    // Only a complete selection gets the short form. With no box checked the result is empty, and
    // the entry then ends in its semicolon, as in "COM4:4800;".
    if (types.size() == PortTabSentenceCount)
        return QByteArrayLiteral("<all>");
    return types.join(',');
}

QList<bool> PortTabSelectionFromFilter(const QByteArray& filter)
{
    QList<bool> checked(PortTabSentenceCount, false);
    const QByteArray upper = AsciiUpperText(filter.trimmed());
    if (upper == "<ALL>")
        return QList<bool>(PortTabSentenceCount, true);
    const QByteArrayList listed = upper.split(',');
    // A listed type that has no box is passed over, so it is gone from the entry once the tab is
    // stored again.
    for (int i = 0; i < PortTabSentenceCount; ++i)
        checked[i] = listed.contains(QByteArray(PortTabSentenceTypes[i]));
    return checked;
}

int PortTabAllState(const QList<bool>& checked)
{
    const int on = int(checked.count(true));
    // The test for 0 comes first, so an empty list counts as unchecked and not as complete.
    return on == 0 ? 0 : on == int(checked.size()) ? 2 : 1;
}

QByteArray PortTabEntry(TPortTab& tab)
{
    QByteArray description;
    if (tab.Kind == TPortTabKind::Com) {
        if (!tab.ComPort.isEmpty())
            description = tab.ComPort + ':' + (tab.Baud.isEmpty() ? QByteArray("4800") : tab.Baud);
    } else {
        if (tab.TcpAddress.isEmpty())
            tab.TcpAddress = "localhost";
        if (tab.Kind == TPortTabKind::Tcp)
            description = tab.TcpAddress + ':' + tab.TcpPort;
        else
            description = 'U' + tab.UdpPort;
    }
    return description.isEmpty() ? description : description + ';' + PortTabSelectionText(tab.Sentences);
}

TPortTab PortTabFromEntry(const QByteArray& entry)
{
    TPortTab tab;
    if (entry.isEmpty())
        return tab;
    const int semicolon = entry.indexOf(';');
    const QByteArray description = semicolon < 0 ? entry : entry.left(semicolon);
    const QByteArray filter = semicolon < 0 ? QByteArray() : entry.mid(semicolon + 1);
    const int colon = description.indexOf(':');
    const QByteArray port = colon < 0 ? description : description.left(colon);
    QByteArray rest;
    if (colon >= 0) {
        rest = description.mid(colon + 1);
        // The port ends at the first further colon or comma, whichever comes first: "38400,n,8"
        // becomes "38400". A result of -1 means neither is there and the text stays whole.
        const int end = [&rest] {
            const int c = rest.indexOf(':'), k = rest.indexOf(',');
            return c < 0 ? k : k < 0 ? c : qMin(c, k);
        }();
        if (end >= 0)
            rest.truncate(end);
    }
    const QByteArray upperPort = AsciiUpperText(port);
    // Tells a bare port from a host name: "50000", "T50000" and "U50000" are number-like,
    // "localhost" is not.
    const bool numberLike = PortTabIsNumber(port)
        || ((upperPort.startsWith('T') || upperPort.startsWith('U')) && PortTabIsNumber(port.mid(1)));
    // COM names are tested before the host branch, which would otherwise take "COM4" as a TCP
    // address.
    if (port.isEmpty() || IsComPortName(port)) {
        tab.Kind = TPortTabKind::Com;
        tab.ComPort = port;
        tab.Baud = PortTabIsNumber(rest) ? rest : QByteArray("4800");
    } else if (!numberLike) {
        // In "localhost:U50000" the U makes it a UDP port; the host part is not kept, as a UDP
        // entry has no address.
        if (AsciiUpperText(rest).startsWith('U')) {
            tab.Kind = TPortTabKind::Udp;
            tab.UdpPort = rest.mid(1);
        } else {
            tab.Kind = TPortTabKind::Tcp;
            tab.TcpAddress = port;
            const QByteArray number = AsciiUpperText(rest).startsWith('T') ? rest.mid(1) : rest;
            // Text that is not a plain number leaves the TCP port box empty.
            if (PortTabIsNumber(number))
                tab.TcpPort = number;
        }
    } else if (upperPort.startsWith('U')) {
        tab.Kind = TPortTabKind::Udp;
        tab.UdpPort = port.mid(1);
    } else {
        tab.Kind = TPortTabKind::Tcp;
        // A number without a letter means TCP on this machine: "50000" loads as localhost with
        // port 50000.
        tab.TcpPort = upperPort.startsWith('T') ? port.mid(1) : port;
        tab.TcpAddress = "localhost";
    }
    tab.Sentences = PortTabSelectionFromFilter(filter);
    return tab;
}

void TPortTabList::Load(const QByteArray& portListText)
{
    Entries = portListText.isEmpty() ? QByteArrayList() : portListText.split('|');
    TabCount = qMax(1, int(Entries.size()));
    while (Entries.size() < TabCount)
        Entries << QByteArray();
    Current = 0;
}

void TPortTabList::Store(TPortTab& tab)
{
    while (Entries.size() <= Current)
        Entries << QByteArray();
    Entries[Current] = PortTabEntry(tab);
}

void TPortTabList::AddTab()
{
    ++TabCount;
    while (Entries.size() < TabCount)
        Entries << QByteArray();
    Current = TabCount - 1;
}

void TPortTabList::DeleteTab()
{
    if (TabCount <= 1) {
        // The last tab cannot go, so its entry is replaced by an empty one.
        Entries = QByteArrayList{QByteArray()};
        Current = 0;
        return;
    }
    if (Current < Entries.size())
        Entries.removeAt(Current);
    --TabCount;
    // The tab after the deleted one moves into its place and is shown. Deleting the last of three
    // (Current 2) leaves two tabs, and Current becomes 1.
    Current = qMin(Current, TabCount - 1);
}

TPortTab TPortTabList::CurrentTab() const
{
    return PortTabFromEntry(Current < Entries.size() ? Entries[Current] : QByteArray());
}

QByteArray TPortTabList::PortListText() const
{
    QByteArrayList used;
    // Tabs without a port are left out, so a later Load can show fewer tabs than were open.
    for (const QByteArray& entry : Entries)
        if (!entry.isEmpty())
            used << entry;
    return used.join('|');
}
