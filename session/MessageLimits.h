#pragma once
// Radio limits of a system: the per-user file "Limits." + system + ".txt" says, per link mode, how
// long a message body may be and which attachment types up to which size may go over the link, and
// with which notices the user is told what was cut.
//
// File: "name=value" lines; empty lines, lines beginning ";" and lines without "=" are ignored; names
// compare without regard to case. "mode-names" lists the modes; "body-limit", "<call>.body-limit",
// "<ext>" and "<call>.<ext>" list one limit in bytes per mode (separated by ";" or ","). A mode that
// is not listed, a list too short or a value that is no number means no limit; an extension with
// no entry is not allowed at all (limit 0).
//
// Thread use: the cache of parsed files is shared and guarded; everything else is plain data.

#include <QByteArray>
#include <QByteArrayList>

class TMail;

inline constexpr char DefaultLimitModeNames[] = "Pactor1,Pactor2,Pactor3,Pactor4";
inline constexpr char DefaultBodySizeNotice[] =
    "...snip...////Message truncated, exceeds %limit%byte limit for %mode% mode.";
inline constexpr char DefaultAttSizeNotice[] =
    "Attachment \"%filename%\" (%filesize% bytes) deleted (max size for \"%ext%\" files in %mode% mode is "
    "%limit% bytes).";
inline constexpr char DefaultAttTypeNotice[] =
    "Attachment \"%filename%\" (%filesize% bytes) deleted (not a supported file type).";

// Limit values: NoRadioLimit means the mode (or file type) has no limit.
inline constexpr qint64 NoRadioLimit = -1;

// Values of the notice templates.
struct TLimitNoticeValues {
    QByteArray FileName;
    qint64 FileSize = 0;
    QByteArray Ext;  // without the dot
    qint64 Limit = 0;
    QByteArray Mode;
    QByteArray System;
    QByteArray ProgramName;
    QByteArray UserCallsign;
    QByteArray StationCallsign;
};

// Replaces the templates (any case, in the documented order); "//" becomes the byte 0xB6.
QByteArray FillLimitNotice(const QByteArray& notice, const TLimitNoticeValues& values);
// value / 1000 with one decimal in at most 4 characters (decimals dropped to fit, "****" when even
// that does not fit), trimmed, followed by "K".
QByteArray FormatLimitKilo(double kilo);

// One parsed limits file.
class TRadioLimits
{
public:
    // Keeps the lines that carry a setting; the others are dropped.
    void SetLines(const QByteArrayList& lines);
    const QByteArrayList& Lines() const { return lines_; }
    bool IsEmpty() const { return lines_.isEmpty(); }

    // The value of a name (any case); empty when absent.
    QByteArray Value(const QByteArray& name) const;
    bool HasName(const QByteArray& name) const;
    // 1-based place of the mode in "mode-names" (any case); 0 when not listed.
    int ModeIndex(const QByteArray& mode) const;
    // The body limit for the user in the mode; NoRadioLimit when none.
    qint64 BodyLimit(const QByteArray& callsign, const QByteArray& mode) const;
    // The attachment limit for the extension (without dot); 0 when the type has no entry.
    qint64 AttachmentLimit(const QByteArray& callsign, const QByteArray& ext, const QByteArray& mode) const;
    // "body-size-notice", "att-size-notice" or "att-type-notice", else its default.
    QByteArray Notice(const QByteArray& name) const;

private:
    qint64 LimitFromList(const QByteArray& list, const QByteArray& mode) const;
    QByteArrayList lines_;
};

// UserRootPath + "Limits." + system + ".txt".
QByteArray LimitsFileName(const QByteArray& systemName);
// The limits of the system's file; empty when the file is missing or empty. Parsed files are kept
// by file name and date text, and read again when the date changes.
TRadioLimits LoadRadioLimits(const QByteArray& systemName);
// Forgets the kept files (tests, shutdown).
void ClearRadioLimitsCache();

// The parts of the link's contact record the limits use.
struct TLimitsContact {
    QByteArray RemoteCall;   // the user
    QByteArray MyCall;
    QByteArray LinkMode;     // "Pactor3", "telnet" ...
    QByteArray SystemName;
    QByteArray ProgramName;  // %programname%
};

// Applies the system's limits file to the message in place; true when something was cut. The body
// limit counts the text without the attachment reference lines; a cut body keeps them, after its
// notice, and each is judged by its own limit.
bool ApplyRadioLimits(TMail& message, const TLimitsContact& contact);
// The same with given limits (nothing happens when they are empty). A MIME-structured message is
// decoded into tempFolder for the duration (FileTempFolder when empty) and encoded again.
bool ApplyRadioLimitsWith(TMail& message, const TLimitsContact& contact, const TRadioLimits& limits,
                          const QByteArray& tempFolder = QByteArray());
