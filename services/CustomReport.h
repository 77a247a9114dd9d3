#pragma once
// Position tags ("<lat>", "<Date yyyy-mm-dd>", ...) in the custom report template, the position
// footer and posted mail; the custom report's send; the footer's place in a posted message.
//
// Threads: main thread.

#include "ProgramClock.h"

#include <QByteArray>

#include <memory>

class TIniFile2;
class TMail;

// The values a text's tags are replaced by, as texts.
struct TPositionTagValues {
    QByteArray Time;  // read with ParseDateTimeText
    QByteArray Latitude, Longitude;
    QByteArray Course, Speed, WindSpeed, WindDirection, Barometer;
};

// Replaces each known tag of the text. A tag directly after or before a double quote, and a tag
// of an unknown name, stays; replaced values are not searched again.
QByteArray ExpandPositionTags(const QByteArray& text, const TPositionTagValues& values);

// The same values from the position window's boxes: the time as a stamp with seconds, the
// coordinates with 5 minute decimals, apostrophe and degree sign, the other boxes as typed.
TPositionTagValues ReportTagValues(TDateTime boxTime, const QByteArray& latitudeBox, const QByteArray& longitudeBox,
                                   const QByteArray& course, const QByteArray& speed, const QByteArray& windSpeed,
                                   const QByteArray& windDirection, const QByteArray& barometer);
// From the [Position Report] keys, as posted mail uses them.
TPositionTagValues StoredTagValues(const TIniFile2& ini);

// The setup windows' check: a warning when only one of latitude and longitude is there, or both
// without a date; empty otherwise.
QByteArray CheckPositionTags(const QByteArray& text);

// The footer setup window's text for an empty footer file.
QByteArray DefaultFooterText();

// Posting a message: the footer named by X-AddFooter is appended and the header removed, then
// the Subject and every body line holding "<" are tag-expanded. Only the footer file of the user
// root is taken; another name in the header is dropped with a debug-log line. The file may carry
// an editor's byte-order mark; a MIME message is first decoded, so the footer joins its text.
void ApplyFooterAndTags(TMail& message, const TIniFile2& ini, const QByteArray& userRoot);

// The template file as a message (no file name kept); a byte-order mark left by an editor is
// read as text. Null when the file cannot be read.
std::unique_ptr<TMail> LoadCustomReportTemplate(const QByteArray& file);

inline constexpr char CustomReportSendHint[] = "Post a new custom position report";

// Posts a copy of the template (no file name) with its Subject and body lines tag-expanded.
// False without a template or when its To is empty. A missing time or position expands to "??". lastSent and hint receive the record of the send.
bool SendCustomReport(const TMail* customTemplate, const TPositionTagValues& values, TDateTime reportTime,
                      const QByteArray& displayTime, QByteArray& lastSent, QByteArray& hint);
