/*
 * Reads the print margins and their unit from the settings, converts box texts to and from inches,
 * and cuts the margins to what the printer can reach. Everything is kept in inches; millimetres
 * exist only in the box texts.
 */
#include "PrintMarginRules.h"

#include "IniFile2.h"
#include "NumberText.h"

#include <algorithm>

TPrintMargins ReadPrintMargins(const TIniFile2& ini)
{
    const QByteArrayList items = ini.ReadString(PrintSetupSection, "Printer Margins", "0.5,0.5,0.5,0.5").split(',');
    TPrintMargins margins;
    double* fields[] = {&margins.Left, &margins.Top, &margins.Right, &margins.Bottom};
    // value(i) gives an empty text for a missing item, so a short list yields 0 for the rest, not
    // the 0.5 default.
    for (int i = 0; i < 4; ++i)
        *fields[i] = StrToFloatDefault(items.value(i).trimmed(), false, 0);
    return margins;
}

bool ReadInchesUnits(const TIniFile2& ini)
{
    return ini.ReadBool(PrintSetupSection, "Inches units", true);
}

double MarginBoxInches(const QByteArray& text, bool millimetres)
{
    const double value = StrToFloatDefault(text.trimmed(), false, 0);
    return millimetres ? value / MillimetresPerInch : value;
}

QByteArray MarginBoxText(double inches, bool millimetres)
{
    QByteArray text = QByteArray::number(millimetres ? inches * MillimetresPerInch : inches, 'f', millimetres ? 1 : 2);
    // The test for a point keeps whole numbers intact: 10.0 shrinks to 10 and stops there.
    while (text.contains('.') && (text.endsWith('0') || text.endsWith('.')))
        text.chop(1);
    return text;
}

QRectF EffectiveMarginBox(const TPrintPage& page, const TPrintMargins& margins)
{
    // The inner edge wins on each side: margin 0.5 with an unprintable 0.25 gives 0.5, margin 0.1
    // gives 0.25.
    const double left = std::max(margins.Left, page.OffsetLeft);
    const double top = std::max(margins.Top, page.OffsetTop);
    const double right = std::min(page.Width - margins.Right, page.PrintableRight);
    const double bottom = std::min(page.Height - margins.Bottom, page.PrintableBottom);
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}
