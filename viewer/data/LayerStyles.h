#pragma once
// GRIB layer style lines: "name=enabled;style;spacing:size;colour;alpha", one per displayed
// parameter and level ("PRMSL/102.0=1;Contours;4:1;0;255"); a second line for the same parameter
// carries the name followed by "#" and stands right after the first. The built-in defaults, the
// cleaning rules and the settings-section name live here; TGribLayers::LoadSettings and
// SaveSettings (in LayerStyles.cpp) use them.

#include <QByteArray>
#include <QByteArrayList>

// The 25 built-in entries "key=style;rest", the key matching every parameter that begins with it.
const QByteArrayList& DefaultStyleList();

// Section of the settings file for these style lines: "Settings: " + the names of the lines
// without "#", joined with ",", cut to 240 characters.
QByteArray StyleSectionName(const QByteArrayList& styles);
// Drops leading "#" lines, then every "#" line whose name without "#" differs (case-insensitive)
// from the name of the line before it.
void CleanStyleList(QByteArrayList& styles);

// A style line as the drawing passes read it.
struct TStyleLine {
    QByteArray Name;      // up to "=", every "#" removed
    QByteArray RawName;   // up to "="
    bool Enabled = false; // first field is "1"
    QByteArray Style;     // "barbs", "arrows", "contours", "gradient", "shading" (any case)
    QByteArray Spacing;   // third field before ":"
    QByteArray Size;      // after ":" up to the next "," or ":"
    QByteArray Colour;    // fourth field, with shading options
    int Alpha = 0;        // fifth field, 0 when not a number
};
TStyleLine ParseStyleLine(const QByteArray& line);

// A Windows colour number (0x00BBGGRR) as an ARGB value with the given alpha.
quint32 WindowsColourToArgb(quint32 colour, int alpha);
