/*
 * Builds the list of frequencies a channel may scan and runs the cycle that moves the channels
 * between them, keeping them apart by a minimum spacing. Start asks the members for their scan
 * locks; Step is then called until it returns true and passes from polling to moving, waiting for
 * the radios and releasing the locks. Members move one after another, and each choice enters InUse
 * and LastUse before the next member picks. InUse is rebuilt by each Start, while LastUse carries
 * over. Entries are text, "frequency;callsign;system", with a time of last use as a possible
 * fourth field.
 */
#include "HFScan.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "IniFile2.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TextUtils.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double HFScanOneSecond = 1.0 / 86400;

QByteArray ScanEntryField(const QByteArray& entry, int index)
{
    return entry.split(';').value(index);
}

// The channel number a [Scan List] key names: 0 for every channel.
int ScanKeyChannel(const QByteArray& key)
{
    // The number follows the first dash: "CALL-2" gives 2, while "CALL", "CALL-x" and "CALL-0"
    // give 0.
    const int dash = int(key.indexOf('-'));
    if (dash < 0)
        return 0;
    bool ok = false;
    const int n = TrimBlanks(key.mid(dash + 1)).toInt(&ok);
    return ok && n > 0 ? n : 0;
}

QByteArray ScanKeyCallsign(const QByteArray& key)
{
    const int dash = int(key.indexOf('-'));
    return TrimBlanks(dash < 0 ? key : key.left(dash));
}

void HFScanAddOnce(QByteArrayList& list, const QByteArray& item)
{
    if (!item.isEmpty() && !list.contains(item))
        list << item;
}

QByteArrayList HFScanSplitFrequencies(const QByteArray& value)
{
    QByteArrayList out;
    QByteArray text = value;
    text.replace(';', ',');
    for (const QByteArray& item : text.split(',')) {
        const QByteArray f = TrimBlanks(item);
        if (!f.isEmpty())
            out << f;
    }
    return out;
}

}  // namespace

// The fraction is cut off, so "7103.5;CALL;Main" gives 7103. The range is tested before the
// conversion because a double too large for an int has no defined result.
int ScanFrequencyNumber(const QByteArray& entry)
{
    QByteArray text = TrimBlanks(ScanEntryField(entry, 0));
    const double value = TakeLeadingNumber(text);
    // Digits run together (a list missing its commas) make no frequency: 0, as text does.
    return std::fabs(value) < 1e9 ? int(value) : 0;
}

THFScanList BuildHFScanList(int channel)
{
    THFScanList result;
    if (!SystemsList)
        return result;
    for (int i = 0; i < SystemsList->EnabledCount(); ++i) {
        TSystemsEntry* system = SystemsList->EnabledEntry(i);
        if (!system)
            continue;
        QByteArrayList lines;
        if (system->SystemIni)
            system->SystemIni->ReadSectionValues(QByteArrayLiteral("Scan List"), lines);
        bool any = false;
        for (const QByteArray& line : std::as_const(lines)) {
            const int eq = int(line.indexOf('='));
            if (eq <= 0)
                continue;
            const QByteArray key = line.left(eq);
            const QByteArray call = ScanKeyCallsign(key);
            HFScanAddOnce(result.Callsigns, call);
            // Set before the channel is compared: a system whose lines all belong to other
            // channels must not fall back to its general ScanList below.
            any = true;
            const int n = ScanKeyChannel(key);
            if (n != 0 && n != channel)
                continue;
            for (const QByteArray& f : HFScanSplitFrequencies(line.mid(eq + 1)))
                result.Entries << f + ';' + call + ';' + system->Name;
        }
        if (!any && !system->ScanList.isEmpty()) {
            HFScanAddOnce(result.Callsigns, system->Callsign);
            for (const QByteArray& f : HFScanSplitFrequencies(system->ScanList))
                result.Entries << f + ';' + system->Callsign + ';' + system->Name;
        }
    }
    for (const QByteArray& entry : std::as_const(result.Entries)) {
        // An entry without a readable frequency counts as 0, so it neither raises Highest nor
        // makes its system the first one.
        const int f = ScanFrequencyNumber(entry);
        result.Highest = std::max(result.Highest, double(f));
        if (result.FirstSystem.isEmpty() && f > 0)
            result.FirstSystem = ScanEntryField(entry, 2);
    }
    return result;
}

// Gives the index of the closest frequency in use that is less than ScanSpacingKHz away, or -1
// when there is none. A distance of exactly the spacing counts as free.
int NearestUsedFrequency(const QByteArrayList& inUse, int frequency)
{
    int best = -1;
    int bestDistance = ScanSpacingKHz;
    for (int i = 0; i < inUse.size(); ++i) {
        const int distance = std::abs(ScanFrequencyNumber(inUse[i]) - frequency);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// Keeps one line per frequency text. The equals sign belongs to the comparison, as 7103 would
// otherwise match the line of 7103.5.
void SetLastUse(QByteArrayList& lastUse, const QByteArray& frequency, TDateTime when)
{
    const QByteArray line = frequency + '=' + FormatTimeStamp(true, false, when);
    for (QByteArray& item : lastUse) {
        if (item.startsWith(frequency + '=')) {
            item = line;
            return;
        }
    }
    lastUse << line;
}

int PickNextScanEntry(const QByteArrayList& entries, const QByteArrayList& inUse, const QByteArrayList& lastUse,
                      TDateTime now)
{
    int best = -1;
    double bestScore = -1e300;
    for (int i = 0; i < entries.size(); ++i) {
        const QByteArray& entry = entries[i];
        if (NearestUsedFrequency(inUse, ScanFrequencyNumber(entry)) >= 0)
            continue;
        const QByteArray own = ScanEntryField(entry, 3);
        const TDateTime ownTime = own.isEmpty() ? 0 : ParseDateTimeText(own);
        TDateTime sharedTime = 0;
        const QByteArray key = ScanEntryField(entry, 0) + '=';
        for (const QByteArray& line : lastUse) {
            if (line.startsWith(key))
                sharedTime = ParseDateTimeText(line.mid(key.size()));
        }
        // Adds the time since this entry was last used to the time since its frequency was last
        // used in the shared list. Ages of 10 and 2 minutes give 12 and win over 5 and 5. A
        // missing time counts as 0, so an unvisited entry has a huge age and goes first; on a tie
        // the earlier entry stays.
        const double score = (now - ownTime) + (now - sharedTime);
        if (score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

QVector<int> BuildChannelOrder(int count, const QByteArrayList& scanListKeys)
{
    // Slot 0 is unused, as channels count from 1. With four channels and the keys A-3, B, C-1 and
    // D-3 the order is 3, 1, 2, 4: B names no channel, and the second 3 is skipped.
    QVector<int> order(std::max(count, 0) + 1, 0);
    int filled = 0;
    for (const QByteArray& key : scanListKeys) {
        if (filled >= count)
            break;  // one slot per channel
        const int n = ScanKeyChannel(key);
        if (n < 1 || n > count || order.mid(1, filled).contains(n))
            continue;
        order[++filled] = n;
    }
    if (filled == 0) {
        for (int n = 1; n <= count; ++n)
            order[n] = n;
    } else {
        // Channels the list does not name are visited after the named ones.
        for (int n = 1; n <= count && filled < count; ++n) {
            if (!order.mid(1, filled).contains(n))
                order[++filled] = n;
        }
    }
    return order;
}

// --- The cycle --------------------------------------------------------------------------------------

void THFScanCycle::TraceLine(const QByteArray& line)
{
    if (TraceOn && Trace)
        Trace(line);
}

void THFScanCycle::Start()
{
    // The members are kept as plain pointers until the cycle ends, so they have to stay alive for
    // as long as Step returns false.
    members_.clear();
    if (Members) {
        for (THFScanMember* member : Members()) {
            if (member)
                members_ << member;
        }
    }
    InUse.clear();
    for (THFScanMember* m : std::as_const(members_)) {
        const QByteArray n = QByteArray::number(m->ChannelNumber());
        m->SetTraceSwitches(TraceOn, FilterTraceOn);
        if (m->IsChannelDisabled()) {
            TraceLine("Radio " + n + " Disabled, no ScanLock");
            continue;
        }
        m->ScanLockRequest();
        TraceLine("Radio " + n + " Set ScanLock");
    }
    phase_ = TPhase::Poll;
    deadline_ = ProgramNow() + ScanWaitSeconds * HFScanOneSecond;
    Step();
}

// Returns true when the cycle is idle or has ended, and false while it has to be called again. A
// phase that is complete falls through to the next, so one call can finish several.
bool THFScanCycle::Step()
{
    const TDateTime now = ProgramNow();
    // A deadline further ahead than the wait: the clock was set back since, and the wait counts
    // again from here instead of lasting the jump.
    if (deadline_ - now > ScanWaitSeconds * HFScanOneSecond)
        deadline_ = now + ScanWaitSeconds * HFScanOneSecond;
    switch (phase_) {
    case TPhase::Idle:
        return true;
    case TPhase::Poll: {
        bool all = true;
        for (THFScanMember* m : std::as_const(members_)) {
            if (m->IsChannelDisabled())
                continue;
            // The next Step polls again from the first member, so members can be asked more than
            // once; HFScanAddOnce keeps their frequencies from being entered twice.
            if (!m->ScanLockPoll()) {
                all = false;
                break;
            }
            if (!m->ScanOK() && !m->PolledFrequency().isEmpty()) {
                HFScanAddOnce(InUse, m->PolledFrequency());
                TraceLine("Radio " + QByteArray::number(m->ChannelNumber()) + " CheckScanLock returned not ScanOK, " +
                          m->PolledFrequency());
            }
        }
        if (!all && now <= deadline_)
            return false;
        // A timeout does not abandon the cycle, since locks already granted still have to reach
        // the release further down.
        if (!all)
            DebugLog(QByteArrayLiteral("Error: Scan Lock Timeout"));
        RunSteps();
        phase_ = TPhase::WaitRadios;
        deadline_ = now + ScanWaitSeconds * HFScanOneSecond;
        [[fallthrough]];
    }
    case TPhase::WaitRadios: {
        bool busy = false;
        for (THFScanMember* m : std::as_const(members_)) {
            if (!m->IsChannelDisabled() && m->RadioBusy())
                busy = true;
        }
        if (busy && now <= deadline_)
            return false;
        if (busy)
            DebugLog(QByteArrayLiteral("Error: RadioBusy Timeout"));
        TraceLine(QByteArrayLiteral("Radios all finished scanning"));
        StartRelease();
        phase_ = TPhase::WaitReleased;
        deadline_ = now + ScanWaitSeconds * HFScanOneSecond;
        [[fallthrough]];
    }
    case TPhase::WaitReleased: {
        bool all = true;
        // The loop has no early exit, because ScanLockReleased also completes the member's own
        // release and restarts its meter polling.
        for (THFScanMember* m : std::as_const(members_)) {
            if (!m->IsChannelDisabled() && !m->ScanLockReleased())
                all = false;
        }
        if (!all && now <= deadline_)
            return false;
        if (all)
            TraceLine(QByteArrayLiteral("All radios ScanLock released"));
        else
            DebugLog(QByteArrayLiteral("Error: ScanLock Release Timeout"));
        phase_ = TPhase::Idle;
        members_.clear();
        return true;
    }
    }
    return true;
}

void THFScanCycle::RunSteps()
{
    std::sort(InUse.begin(), InUse.end());
    for (THFScanMember* m : std::as_const(members_)) {
        if (m->IsChannelDisabled())
            continue;
        m->SetHolding(!m->ScanOK());
        // A member that may not scan stays on its frequency. One that has no frequency yet still
        // gets a step, so that it can find a first place.
        if (!m->IsModemInitialised() || (!m->ScanOK() && !m->PolledFrequency().isEmpty()))
            continue;
        const QByteArray chosen = m->ScanStep(InUse, LastUse);
        if (chosen.isEmpty())
            continue;
        SetLastUse(LastUse, chosen, ProgramNow());
        // The choice is entered before the next member picks, which keeps two members from
        // choosing the same frequency in one cycle.
        HFScanAddOnce(InUse, chosen);
        std::sort(InUse.begin(), InUse.end());
        TraceLine("Radio " + QByteArray::number(m->ChannelNumber()) + " Scanned to " + chosen);
    }
}

void THFScanCycle::StartRelease()
{
    for (THFScanMember* m : std::as_const(members_)) {
        if (m->IsChannelDisabled())
            continue;
        // Called for members without a lock as well, since the member itself knows whether it
        // holds one. The outcome is checked later, in the WaitReleased phase.
        m->ScanLockRelease();
        TraceLine("Radio " + QByteArray::number(m->ChannelNumber()) + " Release ScanLock");
    }
}
