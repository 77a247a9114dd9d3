/*
 * Plans which telnet stations a "Check All" run visits and works out when the next timed run is
 * due. Build turns the stations marked "Include" in the ini file into text lines, with an optional
 * link brought up first and taken down last; NextStep then consumes those lines one station at a
 * time, and DropSystem can remove a system's remaining steps in between. The auto-check settings
 * are kept as typed text, so CheckAutoPeriod and ScheduleAutoCheck each parse them again when they
 * need a number.
 */
#include "TelnetCheckAll.h"

#include "DateTimeUtils.h"
#include "IniFile2.h"
#include "SubTimer.h"
#include "SystemsList.h"
#include "TelnetStations.h"
#include "TextUtils.h"

#include <arpa/inet.h>

#include <cstring>

namespace CheckAllKeys = TelnetCheckAllKeys;

namespace {

const QByteArray kSection(TelnetClientKeys::Section);

// Adds one separator to the end of the text so that the loop also flushes the last item. Blank
// items are dropped: "A, B;;C" split at ",;" gives A, B and C.
QByteArrayList SplitAt(const QByteArray& text, const char* separators)
{
    QByteArrayList items;
    QByteArray item;
    for (const char c : text + separators[0]) {
        if (std::strchr(separators, c)) {
            if (!item.trimmed().isEmpty())
                items += item.trimmed();
            item.clear();
        } else {
            item += c;
        }
    }
    return items;
}

bool IsWholeNumber(const QByteArray& text)
{
    bool ok = false;
    text.trimmed().toInt(&ok);
    return ok;
}

}  // namespace

bool IsNumericIPv4Address(const QByteArray& host)
{
    in_addr address{};
    return !host.isEmpty() && inet_pton(AF_INET, host.trimmed().constData(), &address) == 1;
}

bool TelnetStationReachable(bool dialFirst, const QByteArray& link, const QByteArray& host)
{
    if (!dialFirst || link != IridiumGoLink)
        return true;
    return IsNumericIPv4Address(host);
}

bool AnyIncludedStation(const TIniFile2& ini, const QByteArrayList& systems)
{
    for (const QByteArray& system : systems) {
        for (const QByteArray& station : ReadTelnetStationList(ini, system)) {
            if (ini.ReadBool(kSection, TelnetStationKey(system, station, TelnetClientKeys::Include), false))
                return true;
        }
    }
    return false;
}

// --- TTelnetCheckPlan -------------------------------------------------------------------------------

void TTelnetCheckPlan::Clear()
{
    Lines.clear();
    FirewallList.clear();
}

bool TTelnetCheckPlan::Build(const TIniFile2& ini, const QByteArrayList& systems, const QByteArrayList& stations,
                             const QByteArray& dialLink)
{
    Clear();
    if (!dialLink.isEmpty())
        Lines += "Dial:" + dialLink;
    QByteArrayList plan;
    for (const QByteArray& item : systems)
        plan += SplitAt(item, ",;");
    // The default plan needs a network system among the enabled entries; without one the plan
    // stays empty and Build returns false.
    if (systems.isEmpty() && SystemsList) {
        // The network system first (under its own spelling), then the others.
        QByteArray network;
        for (int n = 0; TSystemsEntry* entry = SystemsList->EnabledEntry(n); ++n) {
            const QByteArray name = SystemsEntryField(entry, &TSystemsEntry::Name);
            if (TextEquals(name, NetworkSystemName) && network.isEmpty())
                network = name;
        }
        if (!network.isEmpty()) {
            plan += network;
            for (int n = 0; TSystemsEntry* entry = SystemsList->EnabledEntry(n); ++n) {
                const QByteArray name = SystemsEntryField(entry, &TSystemsEntry::Name);
                // Compared without regard to case, so the network system already put first is not
                // visited twice.
                if (!TextEquals(name, network))
                    plan += name;
            }
        }
    }
    bool any = false;
    QByteArrayList firewall;
    for (const QByteArray& system : plan) {
        // Given stations are tried under every planned system. The Include key holds both names,
        // so a station without that key under a system is skipped there.
        const QByteArrayList list = stations.isEmpty() ? ReadTelnetStationList(ini, system) : stations;
        for (const QByteArray& station : list) {
            if (!ini.ReadBool(kSection, TelnetStationKey(system, station, TelnetClientKeys::Include), false))
                continue;
            const QByteArray host = ini.ReadString(kSection, TelnetStationKey(system, station, TelnetClientKeys::Host), {});
            if (!TelnetStationReachable(!dialLink.isEmpty(), dialLink, host))
                continue;
            Lines += "Connect:" + system + ',' + station;
            any = true;
            const QByteArray port =
                ini.ReadString(kSection, TelnetStationKey(system, station, TelnetClientKeys::Port), {}).trimmed();
            if (dialLink == IridiumGoLink && IsNumericIPv4Address(host) && IsWholeNumber(port))
                firewall += host.trimmed() + '-' + port + "-tcp";
        }
    }
    // A "Dial:" line may already stand in the plan; clearing it keeps the link from being brought
    // up with no station to call.
    if (!any) {
        Clear();
        return false;
    }
    if (!dialLink.isEmpty())
        Lines += "Disconnect:" + dialLink;
    FirewallList = firewall.join(';');
    return true;
}

bool TTelnetCheckPlan::NextStep(QByteArray& system, QByteArray& station)
{
    while (!Lines.isEmpty()) {
        // Takes the line off before looking at it, so "Dial:" and "Disconnect:" lines passed on
        // the way are gone without being reported. A caller that must act on them has to look at
        // Lines first.
        const QByteArray line = Lines.takeFirst();
        if (!line.startsWith("Connect:"))
            continue;
        // Eight is the length of "Connect:". Only the first comma divides, so "Connect:Net,A,B"
        // gives system "Net" and station "A,B".
        const QByteArray step = line.mid(8);
        const qsizetype comma = step.indexOf(',');
        system = step.left(comma < 0 ? step.size() : comma);
        station = comma < 0 ? QByteArray() : step.mid(comma + 1);
        return true;
    }
    return false;
}

void TTelnetCheckPlan::DropSystem(const QByteArray& system)
{
    // Runs from the end so that a removal does not shift the lines still to be checked.
    for (qsizetype i = Lines.size() - 1; i >= 0; --i) {
        const QByteArray& line = Lines[i];
        if (line.startsWith("Connect:") && TextEquals(line.mid(8).split(',').value(0), system))
            Lines.removeAt(i);
    }
}

// --- Auto-check ---------------------------------------------------------------------------------------

void TAutoCheckSettings::Load(TIniFile2& ini)
{
    Period = ini.ReadString(kSection, CheckAllKeys::AutoPeriod, QByteArrayLiteral("60"));
    if (ini.ReadBool(kSection, CheckAllKeys::Hours, false)) {
        // With the mark gone, a later Load does not multiply the period again. An old period of
        // "2" becomes "120" here.
        ini.DeleteKey(kSection, CheckAllKeys::Hours);
        bool ok = false;
        int hours = Period.trimmed().toInt(&ok);
        if (!ok)
            hours = 1;
        Period = QByteArray::number(hours * 60);
    }
    Offset = ini.ReadString(kSection, CheckAllKeys::AutoTime, QByteArrayLiteral("00"));
    Enabled = ini.ReadBool(kSection, CheckAllKeys::AutoCheck, false);
}

void TAutoCheckSettings::Save(TIniFile2& ini) const
{
    ini.WriteBool(kSection, CheckAllKeys::AutoCheck, Enabled);
    ini.WriteString(kSection, CheckAllKeys::AutoPeriod, Period);
    ini.WriteString(kSection, CheckAllKeys::AutoTime, Offset);
    ini.DeleteKey(kSection, CheckAllKeys::Hours);
}

TPeriodCheck CheckAutoPeriod(const QByteArray& period, QByteArray& message)
{
    message.clear();
    bool ok = false;
    // Only whole numbers pass: "1.5" is NotNumber, "9" is TooShort and "10" is Ok.
    const int minutes = period.trimmed().toInt(&ok);
    if (!ok) {
        message = QByteArrayLiteral("Period must be a number, 10 minutes or greater");
        return TPeriodCheck::NotNumber;
    }
    if (minutes < 10) {
        message = QByteArrayLiteral("Auto-check period should be at least 10 minutes");
        return TPeriodCheck::TooShort;
    }
    return TPeriodCheck::Ok;
}

TDateTime ScheduleAutoCheck(TSubTimer& timer, const TAutoCheckSettings& settings, QByteArray& label)
{
    if (!settings.Enabled) {
        timer.Cancel();
        label.clear();
        return 0;
    }
    bool ok = false;
    int period = settings.Period.trimmed().toInt(&ok);
    // The settings may hold unusable text, so the timer falls back to an hour instead of failing.
    if (!ok)
        period = 60;
    // This call sets ok anew, so the test below judges the offset and no longer the period; a bad
    // offset counts as 0.
    const int offset = settings.Offset.trimmed().toInt(&ok);
    const TDateTime due = timer.ScheduleNext(period, ok ? offset : 0);
    label = "Next: " + FormatDateTimeFixed(QByteArrayLiteral("hh:nn:ss"), due);
    return due;
}
