/*
 * Converts housekeeping rules between their comma-separated text and fields, and keeps the rule
 * list in the settings. Whether a rule is active is stored in the numbering alone: rules numbered
 * from 1 without a gap are active, those after the first gap inactive. Load splits the list at
 * that gap and Store writes it back with one.
 */
#include "HousekeepingRules.h"

#include "DelimitedFields.h"
#include "Folders.h"
#include "Housekeeping.h"
#include "IniFile2.h"

#include <QDir>

#include <map>

namespace {

// The curly double quotes of Windows-1252, used as a pair around a field that contains a comma.
constexpr char kRuleOpenQuote = char(0x93);
constexpr char kRuleCloseQuote = char(0x94);

QByteArray QuotedRuleField(QByteArray value)
{
    if (!value.contains(','))
        return value;
    // Quoting does not nest: inner curly quotes become straight ones.
    value.replace(kRuleOpenQuote, '"').replace(kRuleCloseQuote, '"');
    return kRuleOpenQuote + value + kRuleCloseQuote;
}

// The rule number of a key "Rule<n>", or 0.
int RuleKeyNumber(const QByteArray& key)
{
    const QByteArray prefix(HousekeepingRuleKey);
    if (key.size() <= prefix.size() || !key.startsWith(prefix))
        return 0;
    bool ok = false;
    const int n = key.mid(prefix.size()).toInt(&ok);
    // The number must be written in its plain form: "Rule01" reads as 1 but differs from "1", so
    // it gives 0 and both Load and Store pass over that key.
    return ok && n > 0 && key.mid(prefix.size()) == QByteArray::number(n) ? n : 0;
}

}  // namespace

THousekeeperRule ParseHousekeeperRule(const QByteArray& text)
{
    THousekeeperRule rule;
    rule.Folder = GetDelimitedField(text, 1, ',');
    rule.Status = GetDelimitedField(text, 2, ',');
    rule.Days = GetDelimitedField(text, 3, ',');
    rule.Action = GetDelimitedField(text, 4, ',');
    const int at = FindDelimiterPosition(text, 4, ',');
    if (at <= text.size()) {
        // Everything after the fourth delimiter, unwrapped when it is one quoted field.
        QByteArray rest = text.mid(at);
        // The field count guards against two quoted fields in a row, which also begin and end with
        // quotes; those stay as they are. An unquoted "A,B" is kept whole as well.
        if (rest.size() >= 2 && rest.startsWith(kRuleOpenQuote) && rest.endsWith(kRuleCloseQuote) &&
            CountFields(rest, ',') == 1)
            rest = rest.mid(1, rest.size() - 2);
        rule.Target = rest;
    }
    return rule;
}

QByteArray HousekeeperRuleText(const THousekeeperRule& rule)
{
    QByteArray text = QuotedRuleField(rule.Folder) + ',' + QuotedRuleField(rule.Status) + ',' +
                      QuotedRuleField(rule.Days) + ',' + QuotedRuleField(rule.Action);
    // Any other action drops the target, so it does not survive being written and parsed again.
    if (rule.Action == "Move")
        text += ',' + QuotedRuleField(rule.Target);
    return text;
}

QByteArray HousekeeperTargetPath(const QByteArray& typed)
{
    // An empty entry stays empty rather than becoming the root folder itself.
    if (typed.isEmpty() || QDir::isAbsolutePath(QString::fromLocal8Bit(typed)))
        return typed;
    return UserRootPath + typed;
}

void THousekeeperSection::Load(const TIniFile2& ini)
{
    const QByteArray s(HousekeepingSection);
    Auto = ini.ReadString(s, QByteArrayLiteral("Auto"), QByteArray()) == "1";
    Interval = ini.ReadString(s, QByteArrayLiteral("Interval"), QByteArray());
    CleaningTime = ini.ReadString(s, QByteArrayLiteral("CleaningTime"), QByteArray());
    Rules.clear();
    InactiveRules.clear();
    QByteArrayList keys;
    ini.ReadSection(s, keys);
    // The map orders by number, whatever order the keys have in the file, so Rule10 comes after
    // Rule2.
    std::map<int, QByteArray> numbered;
    for (const QByteArray& key : keys)
        if (const int n = RuleKeyNumber(key))
            numbered.emplace(n, ini.ReadString(s, key, QByteArray()));
    int expected = 1;
    // Keys 1, 2, 4, 5 give two active and two inactive rules: at 4 the expected number is still 3,
    // and it never advances again.
    for (const auto& [n, text] : numbered) {
        if (n == expected && InactiveRules.isEmpty()) {
            Rules << text;
            ++expected;
        } else {
            InactiveRules << text;
        }
    }
}

bool THousekeeperSection::Store(TIniFile2& ini) const
{
    const QByteArray s(HousekeepingSection);
    bool ok = true;
    QByteArrayList keys;
    ini.ReadSection(s, keys);
    // Old rule keys go first, or a shorter list would leave the surplus ones behind to be loaded
    // again.
    for (const QByteArray& key : keys)
        if (RuleKeyNumber(key))
            ok = ini.DeleteKey(s, key) && ok;
    // The write stands before "&& ok", so it is still carried out after an earlier failure.
    ok = ini.WriteString(s, QByteArrayLiteral("Auto"), Auto ? "1" : "0") && ok;
    ok = ini.WriteString(s, QByteArrayLiteral("CleaningTime"), CleaningTime) && ok;
    ok = ini.WriteString(s, QByteArrayLiteral("Interval"), Interval) && ok;
    int n = 1;
    for (const QByteArray& rule : Rules)
        ok = ini.WriteString(s, HousekeepingRuleKey + QByteArray::number(n++), rule) && ok;
    // With two active rules n is 3 here, so the inactive ones start at Rule4. With none they start
    // at Rule2, and the missing Rule1 keeps them inactive.
    ++n;  // the gap that keeps the inactive rules from running
    for (const QByteArray& rule : InactiveRules)
        ok = ini.WriteString(s, HousekeepingRuleKey + QByteArray::number(n++), rule) && ok;
    return ok;
}
