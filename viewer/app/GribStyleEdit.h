#pragma once
// The rules of the "Grib Display Settings" panels over the viewer's style list (LayerStyles.h):
// a panel's values read from its style line, the value written back, the name it is written
// under, and the "More" line (a second style for the same parameter, named with "#").

#include <QByteArray>
#include <QByteArrayList>
#include <QPoint>
#include <QRect>
#include <QSize>

struct TStylePanelValues {
    QByteArray ParameterName;  // the line's name without "#"
    QByteArray DisplayName;    // with "#" when the line is a "#" line
    bool Enabled = false;
    QByteArray Style;          // "barbs", "arrows", "contours", "gradient", "shading" or empty
    QByteArray Spacing, Size;
    bool VariableColour = false;
    quint32 Colour = 0;        // a Windows colour number
    QByteArray ShadingOptions; // ",max=...", ",min=...", ",xfloor=..." after a shading colour
    int Transparency = 100;
    bool More = false;         // the next line is this parameter's "#" line
};

TStylePanelValues LoadStylePanel(const QByteArrayList& styles, int index);
// "enabled;style;spacing:size;colour;transparency".
QByteArray StylePanelValue(const TStylePanelValues& values);
// The parameter name, or with "#" when the line before index has that parameter name.
QByteArray StylePanelLineName(const QByteArrayList& styles, int index, const QByteArray& parameterName);
// The first line of that name gets the value; a missing name is appended.
void SetStyleValue(QByteArrayList& styles, const QByteArray& name, const QByteArray& value);
// "More" ticked: the "#" line after index (a gradient under barbs, barbs under a gradient, else an
// empty value); unticked: that line removed. A "#" line gets no further line. True when the list
// changed.
bool SetMoreStyleLine(QByteArrayList& styles, int index, bool more);
// Whether the style draws a fill that only one parameter may show at a time.
inline bool IsFillStyle(const QByteArray& style) { return style == "gradient" || style == "shading"; }

// Where the settings window opens beside the viewer (frame rectangles in screen pixels): on the
// viewer's left, within the work area's height; with no room on the left, at the work area's left
// edge with the viewer moved right of it as far as the work area allows. Beside a maximised viewer
// it runs from the top of the viewer's picture (imageTop) to the bottom of the work area.
struct TSettingsPlacement {
    QRect Settings;
    QPoint Viewer;  // the viewer's new top left
};
TSettingsPlacement PlaceSettingsWindow(const QRect& viewer, bool maximised, int imageTop, const QSize& settings,
                                       const QRect& work);
