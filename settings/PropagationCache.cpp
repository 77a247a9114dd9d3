/*
 * Keeps circuits with their hourly values in one locked list and converts them to and from cache
 * text lines. Circuits are compared by closeness, not equality, so AddOrUpdate folds a near match
 * into the entry it already has. LoadFromFile feeds each usable line through AddOrUpdate, and
 * SaveToFile writes the entries back in list order. An index stays valid only while the list is
 * unchanged, so a caller that finds an entry and then uses its index must hold Lock() across both
 * calls.
 */
#include "PropagationCache.h"

#include <QMutexLocker>

#include <cmath>

#include "FileIO.h"
#include "NumberText.h"
#include "Position.h"
#include "TextUtils.h"

namespace {

QByteArray propCacheRelText(double value)
{
    return IsNoValue(value) ? QByteArray() : TrimBlanks(FloatToFixedWidth(4, 2, value));
}

// SNR is written without decimals, so a reloaded value can differ from the computed one by up to
// half a unit.
QByteArray propCacheSnrText(double value)
{
    return IsNoValue(value) ? QByteArray() : TrimBlanks(FloatToFixedWidth(4, 0, value));
}

// Writes the comma before each hour but the first, even when the value is unknown, so there are
// always 23 commas. LoadFromFile counts them to recognise a complete line.
QByteArray propCacheValueList(const double* values, QByteArray (*format)(double))
{
    QByteArray text;
    for (int h = 0; h < PropagationHours; ++h) {
        if (h > 0)
            text += ',';
        text += format(values[h]);
    }
    return text;
}

// The key writes the sunspot number and the day as whole numbers (64 bits).
bool propCacheFitsKey(double value)
{
    // NaN and infinity fail this comparison too, so they are refused along with numbers too large
    // to convert.
    return std::fabs(value) < 1e15;
}

// The limit itself is outside: with a tolerance of 100, frequencies 14000 and 14099 are near,
// 14000 and 14100 are not.
bool propCacheNear(double a, double b, double tolerance)
{
    return std::fabs(a - b) < tolerance;
}

}  // namespace

// The key is coarser than the entry: positions go to whole minutes, the frequency to one decimal,
// and the date loses its time of day. A day of 45000.75 is written as 45000. The matching
// tolerances are wider than these losses, so a reloaded entry still serves the same requests
// unless it was already close to a limit.
QByteArray FormatPropagationKey(const TPropEntry& e)
{
    QByteArray key = FormatLatitudeDM(0, true, DegreeSign, e.FromLatitude);
    key += ',' + FormatLongitudeDM(0, true, DegreeSign, e.FromLongitude);
    key += ',' + FormatLatitudeDM(0, true, DegreeSign, e.ToLatitude);
    key += ',' + FormatLongitudeDM(0, true, DegreeSign, e.ToLongitude);
    key += ',' + TrimBlanks(FloatToFixedWidth(7, 1, e.Frequency));
    key += ',' + QByteArray::number(RoundHalfEven(e.SSN));
    key += ',' + QByteArray::number(qint64(std::floor(e.Date)));
    return key;
}

QByteArray FormatPropCacheLine(const TPropEntry& e)
{
    return FormatPropagationKey(e) + '=' + propCacheValueList(e.REL, propCacheRelText) + ';' +
           propCacheValueList(e.SNR, propCacheSnrText);
}

// Fills all 24 hours whatever the text holds: "0.5,,0.7" gives 0.5, NoValue, 0.7 and then NoValue
// for hours 3 to 23. Tokens past the 24th are ignored.
void ParsePropagationValues(const QByteArray& text, double values[PropagationHours])
{
    const QByteArrayList tokens = text.trimmed().split(',');
    for (int h = 0; h < PropagationHours; ++h) {
        const QByteArray token = h < tokens.size() ? tokens[h].trimmed() : QByteArray();
        values[h] = IsFloatText(token) ? token.toDouble() : NoValue;
    }
}

bool PropagationCircuitMatches(const TPropEntry& e, double fromLat, double fromLon, double toLat, double toLon,
                               double frequency, double ssn, TDateTime date, double toleranceDays)
{
    return propCacheNear(e.FromLatitude, fromLat, PropagationPositionTolerance) &&
           propCacheNear(e.FromLongitude, fromLon, PropagationPositionTolerance) &&
           propCacheNear(e.ToLatitude, toLat, PropagationPositionTolerance) &&
           propCacheNear(e.ToLongitude, toLon, PropagationPositionTolerance) &&
           (IsNoValue(frequency) || propCacheNear(e.Frequency, frequency, PropagationFrequencyTolerance)) &&
           propCacheNear(e.SSN, ssn, PropagationSsnTolerance) && propCacheNear(e.Date, date, toleranceDays);
}

// Returns the first match in list order, not the closest one. AddOrUpdate calls this with the lock
// already held, which is why the lock must be re-entrant.
int TPropList::Find(double fromLat, double fromLon, double toLat, double toLon, double frequency, double ssn,
                    TDateTime date, double toleranceDays) const
{
    QMutexLocker lock(&lock_);
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (PropagationCircuitMatches(*entries_[i], fromLat, fromLon, toLat, toLon, frequency, ssn, date,
                                      toleranceDays))
            return int(i);
    }
    return -1;
}

int TPropList::AddOrUpdate(bool atFront, const QByteArray& relText, double fromLat, double fromLon, double toLat,
                           double toLon, double frequency, double ssn, TDateTime date, const QByteArray& snrText)
{
    // Held over both the search and the insertion, so two threads cannot add the same circuit
    // twice.
    QMutexLocker lock(&lock_);
    int index = Find(fromLat, fromLon, toLat, toLon, frequency, ssn, date, PropagationDayTolerance);
    if (index < 0) {
        auto entry = std::make_unique<TPropEntry>();
        if (atFront) {
            entries_.insert(entries_.begin(), std::move(entry));
            index = 0;
        } else {
            entries_.push_back(std::move(entry));
            index = int(entries_.size()) - 1;
        }
    }
    TPropEntry& e = *entries_[size_t(index)];
    // The key is overwritten on a match as well. An entry for 14100 kHz updated with 14150 becomes
    // the 14150 entry, and later searches measure from there.
    e.FromLatitude = fromLat;
    e.FromLongitude = fromLon;
    e.ToLatitude = toLat;
    e.ToLongitude = toLon;
    e.Frequency = frequency;
    e.SSN = ssn;
    e.Date = date;
    // An empty text leaves the hours as they are, which for a new entry means zeros, not NoValue.
    if (!relText.isEmpty())
        ParsePropagationValues(relText, e.REL);
    if (!snrText.isEmpty())
        ParsePropagationValues(snrText, e.SNR);
    modified_ = true;
    return index;
}

void TPropList::ClearEntries()
{
    QMutexLocker lock(&lock_);
    entries_.clear();
}

int TPropList::Count() const
{
    QMutexLocker lock(&lock_);
    return int(entries_.size());
}

// Set by AddOrUpdate and cleared by a successful save or load. Clearing, taking, appending and
// reordering entries do not change it.
bool TPropList::Modified() const
{
    QMutexLocker lock(&lock_);
    return modified_;
}

bool TPropList::EntryAt(int index, TPropEntry& entry) const
{
    QMutexLocker lock(&lock_);
    if (index < 0 || index >= int(entries_.size()))
        return false;
    entry = *entries_[size_t(index)];
    return true;
}

// Ownership passes to the caller, and the entries behind the index move down by one.
std::unique_ptr<TPropEntry> TPropList::Take(int index)
{
    QMutexLocker lock(&lock_);
    if (index < 0 || index >= int(entries_.size()))
        return nullptr;
    std::unique_ptr<TPropEntry> entry = std::move(entries_[size_t(index)]);
    entries_.erase(entries_.begin() + index);
    return entry;
}

// Adds without looking for a matching circuit, unlike AddOrUpdate. The entry must not be null,
// because the other methods dereference every element.
void TPropList::Append(std::unique_ptr<TPropEntry> entry, bool atFront)
{
    QMutexLocker lock(&lock_);
    if (atFront)
        entries_.insert(entries_.begin(), std::move(entry));
    else
        entries_.push_back(std::move(entry));
}

// The entries ahead of it keep their order: with A, B, C and index 2 the list becomes C, A, B.
void TPropList::MoveToFront(int index)
{
    QMutexLocker lock(&lock_);
    if (index <= 0 || index >= int(entries_.size()))
        return;
    std::unique_ptr<TPropEntry> entry = std::move(entries_[size_t(index)]);
    entries_.erase(entries_.begin() + index);
    entries_.insert(entries_.begin(), std::move(entry));
}

bool TPropList::SaveToFile(const QByteArray& path)
{
    QMutexLocker lock(&lock_);
    if (!modified_)
        return true;
    QByteArrayList lines;
    lines.reserve(qsizetype(entries_.size()));
    for (const auto& entry : entries_)
        lines.append(FormatPropCacheLine(*entry));
    // The lock is held during the write, so no change can slip in before the flag is cleared.
    // After a failure the flag stays set and the next call tries again.
    const bool ok = WriteStringsToFile(path, lines, false);
    if (ok)
        modified_ = false;
    return ok;
}

// Entries already in the list stay. A line whose circuit matches an earlier one replaces its key
// and values, so the later line wins.
bool TPropList::LoadFromFile(const QByteArray& path)
{
    QMutexLocker lock(&lock_);
    QByteArrayList lines;
    if (!ReadFileToStrings(path, &lines))
        return false;
    for (const QByteArray& line : lines) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq);
        const QByteArray values = line.mid(eq + 1);
        const qsizetype semi = values.indexOf(';');
        const QByteArray rel = semi < 0 ? values : values.left(semi);
        const QByteArray snr = semi < 0 ? QByteArray() : values.mid(semi + 1);
        // An entry with 24 unknown hours still has its 23 commas in each half and passes.
        if (rel.count(',') != PropagationHours - 1 || semi < 0 || snr.count(',') != PropagationHours - 1)
            continue;
        QByteArrayList tokens;
        for (const QByteArray& part : key.split(','))
            tokens += part.split(';');
        // Makes the seven indexed reads below valid for a short key; missing SSN and day fields
        // then become 0.
        while (tokens.size() < 7)
            tokens.append(QByteArray());
        const QByteArray freq = tokens[4].trimmed();
        const double frequency = IsFloatText(freq) ? freq.toDouble() : NoValue;
        const double ssn = StrToFloatDefault(tokens[5].trimmed(), false, 0);
        const double day = StrToFloatDefault(tokens[6].trimmed(), false, 0);
        if (!propCacheFitsKey(ssn) || !propCacheFitsKey(day))
            continue;  // a damaged line: its key could not be written back
        // An entry whose values are all empty still needs them set to the no-value marker.
        const int index = AddOrUpdate(false, QByteArrayLiteral(" "), ParseLatitude(tokens[0]), ParseLongitude(tokens[1]),
                                      ParseLatitude(tokens[2]), ParseLongitude(tokens[3]), frequency, ssn, day,
                                      QByteArrayLiteral(" "));
        TPropEntry& e = *entries_[size_t(index)];
        ParsePropagationValues(rel, e.REL);
        ParsePropagationValues(snr, e.SNR);
    }
    // AddOrUpdate set the flag for each line taken in; without this, loading alone would cause the
    // file to be rewritten.
    modified_ = false;
    return true;
}
