#pragma once
// The print setup's margins: the stored margins ([Tovimar] "Printer Margins", inches, left, top,
// right, bottom; "Inches units"), the margin boxes read in the unit chosen (inches or mm), and
// the box on the page they leave, never outside what the printer can print.

#include <QByteArray>
#include <QRectF>

class TIniFile2;

inline constexpr char PrintSetupSection[] = "Tovimar";
inline constexpr double MillimetresPerInch = 25.4;

struct TPrintMargins {
    double Left = 0.5, Top = 0.5, Right = 0.5, Bottom = 0.5;  // inches
};
struct TPrintPage {
    double Width = 0, Height = 0;                 // inches
    double OffsetLeft = 0, OffsetTop = 0;         // unprintable edges, inches
    double PrintableRight = 0, PrintableBottom = 0;
};

TPrintMargins ReadPrintMargins(const TIniFile2& ini);
bool ReadInchesUnits(const TIniFile2& ini);
// A box's text as inches: in mm when millimetres is set; 0 when not a number.
double MarginBoxInches(const QByteArray& text, bool millimetres);
// A margin in inches as the box shows it in the unit chosen.
QByteArray MarginBoxText(double inches, bool millimetres);
// The margin box on the page in inches (left, top, right edge, bottom edge).
QRectF EffectiveMarginBox(const TPrintPage& page, const TPrintMargins& margins);
