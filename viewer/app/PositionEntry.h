#pragma once
// The rules of the viewer's position window: the box texts of a position, taking typed texts as
// the viewer's own position, and storing them in [Position] of the viewer's settings. The texts
// carry the degree sign as the one byte 0xB0, as every file the two programs share does.

#include "ProgramClock.h"
#include "ViewerStart.h"

#include <QByteArray>

class TIniFile2;

struct TPositionTexts {
    QByteArray Latitude;   // 47\xB036.1200'N
    QByteArray Longitude;
    QByteArray DateTime;   // yyyy/mm/dd hh:nn:ss (UTC)
    QByteArray Course;     // 045T
    QByteArray Speed;      // 6.5
};

// The boxes for a position; the time shown is now when the position has none.
TPositionTexts FormatPositionTexts(const TViewerPosition& position, TDateTime now);
// Takes typed texts as the position when latitude, longitude and time all read (the equator
// and the prime meridian are positions like any other); false, the position unchanged, otherwise.
bool ApplyPositionTexts(const TPositionTexts& texts, TViewerPosition& position);
// [Position]: the check box, the five texts and "Show Weather".
void WritePositionTexts(TIniFile2& ini, const TPositionTexts& texts, bool useBrevant, bool showWeather);
