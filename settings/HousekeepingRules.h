#pragma once
// The [Housekeeping] section as the housekeeping page of the options window edits it: the schedule
// ("Auto", "Interval", "CleaningTime") and the rules "Rule1", "Rule2", ... The housekeeper runs the
// rules up to the first missing number; rules numbered after such a gap have never run and are kept
// as inactive rules, stored after a gap again so that storing never switches them on. Main thread.
//
// Rule text: folder,status,days,action[,target]. A field holding "," is wrapped in 0x93 ... 0x94
// so that the housekeeper and this page read it back whole.

#include <QByteArray>
#include <QByteArrayList>

class TIniFile2;

struct THousekeeperRule
{
    QByteArray Folder;
    QByteArray Status;  // empty: any
    QByteArray Days;    // as typed
    QByteArray Action;  // "", "Save", "Delete", "Move" or any other text as stored
    QByteArray Target;  // Move: the target folder as stored
};

THousekeeperRule ParseHousekeeperRule(const QByteArray& text);
QByteArray HousekeeperRuleText(const THousekeeperRule& rule);
// A move target as stored: an absolute path as typed, anything else under the user root.
QByteArray HousekeeperTargetPath(const QByteArray& typed);

struct THousekeeperSection
{
    bool Auto = false;
    QByteArray Interval;      // hours, as typed (empty when missing)
    QByteArray CleaningTime;  // "hh:nn" UTC, as typed (empty when missing)
    QByteArrayList Rules;          // Rule1 ... up to the first missing number
    QByteArrayList InactiveRules;  // rules numbered after that gap, in number order

    void Load(const TIniFile2& ini);
    // Every rule key is rewritten: Rules from 1 without gaps, then one free number, then the
    // inactive rules. The other keys of the section stay. False when a write failed.
    bool Store(TIniFile2& ini) const;
};
