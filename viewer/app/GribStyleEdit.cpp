/*
 * Translates between style lines of the form name=enabled;style;spacing:size;colour;transparency
 * and the values of a settings panel, and works out where the settings window opens. The caller
 * owns the style list. A parameter's second style is a line named with "#" directly below its
 * first, so the order of the lines carries meaning. LoadStylePanel and StylePanelValue are the two
 * directions of one format and have to agree on the field order.
 */
#include "GribStyleEdit.h"

#include "DelimitedFields.h"
#include "GribNames.h"
#include "TextUtils.h"

#include <algorithm>

namespace {

QByteArray StyleLineNameOf(const QByteArray& line)
{
    const qsizetype equals = line.indexOf('=');
    return equals < 0 ? line : line.left(equals);
}

QByteArray StyleValueOf(const QByteArray& line)
{
    const qsizetype equals = line.indexOf('=');
    return equals < 0 ? QByteArray() : line.mid(equals + 1);
}

} // namespace

TStylePanelValues LoadStylePanel(const QByteArrayList& styles, int index)
{
    TStylePanelValues v;
    // value() gives an empty line for an index outside the list; the panel then comes out disabled
    // and without a style.
    const QByteArray line = styles.value(index);
    const QByteArray name = StyleLineNameOf(line);
    v.ParameterName = QByteArray(name).replace('#', "");
    // The word the request forms use for the record ("WIND" for the 10 m wind); a companion that
    // has none (a V component) keeps its record name.
    const QByteArray word = GribNamesToRequestWords(v.ParameterName);
    v.DisplayName = (word.isEmpty() ? v.ParameterName : word) + (name.endsWith('#') ? "#" : "");
    const QByteArrayList fields = StyleValueOf(line).split(';');
    v.Enabled = fields.value(0).trimmed() == "1";
    QByteArray colour = fields.value(3).trimmed();
    // A shading colour may carry its options: they stay with the line when the panel writes it.
    const qsizetype comma = colour.indexOf(',');
    if (comma >= 0) {
        // "255,max=10" gives colour 255 and options ",max=10"; the comma is kept so that
        // StylePanelValue can append the options as they are.
        v.ShadingOptions = colour.mid(comma);
        colour = colour.left(comma).trimmed();
    }
    bool ok = false;
    const qint64 number = colour.toLongLong(&ok);
    if (ok)
        v.Colour = quint32(number);
    else if (TextEquals(colour, "variablecolor"))
        v.VariableColour = true;
    const QByteArray spacingSize = fields.value(2);
    const qsizetype colon = spacingSize.indexOf(':');
    if (colon >= 0) {
        v.Spacing = spacingSize.left(colon);
        const QByteArray size = spacingSize.mid(colon + 1);
        qsizetype cut = -1;
        // The size ends at the next colon or comma: "60:2:5" gives spacing 60 and size 2.
        for (qsizetype i = 0; i < size.size(); ++i)
            if (size[i] == ':' || size[i] == ',') {
                cut = i;
                break;
            }
        v.Size = cut < 0 ? size : size.left(cut);
    }
    const QByteArray style = fields.value(1).trimmed().toLower();
    if (style == "barbs" || style == "arrows" || style == "contours" || style == "gradient" || style == "shading")
        v.Style = style;
    if ((v.Style == "barbs" || v.Style == "arrows" || v.Style == "contours") && v.Size.isEmpty())
        v.Size = "1";
    // A gradient is variable whatever its colour field says, so writing the panel back puts
    // "variablecolor" in place of a number.
    if (v.Style == "gradient")
        v.VariableColour = true;
    const int transparency = fields.value(4).trimmed().toInt(&ok);
    v.Transparency = ok ? transparency : 100;
    // After the last line value() is empty, which cannot equal a name ending in "#".
    v.More = TextEquals(StyleLineNameOf(styles.value(index + 1)), v.ParameterName + '#');
    return v;
}

QByteArray StylePanelValue(const TStylePanelValues& values)
{
    QByteArray colour = values.VariableColour ? QByteArray("variablecolor") : QByteArray::number(values.Colour);
    if (values.Style == "shading")
        colour += values.ShadingOptions;
    return QByteArray(values.Enabled ? "1" : "0") + ';' + values.Style + ';' + values.Spacing + ':' + values.Size +
           ';' + colour + ';' + QByteArray::number(values.Transparency);
}

QByteArray StylePanelLineName(const QByteArrayList& styles, int index, const QByteArray& parameterName)
{
    // Relies on the "#" line standing right after its parameter's first line; a line in between
    // would give the plain name.
    if (index > 0 && TextEquals(StyleLineNameOf(styles.value(index - 1)), parameterName))
        return parameterName + '#';
    return parameterName;
}

void SetStyleValue(QByteArrayList& styles, const QByteArray& name, const QByteArray& value)
{
    for (QByteArray& line : styles) {
        if (TextEquals(StyleLineNameOf(line), name)) {
            // The line keeps its own spelling of the name, and later lines of that name stay as
            // they are.
            line = StyleLineNameOf(line) + '=' + value;
            return;
        }
    }
    styles += name + '=' + value;
}

bool SetMoreStyleLine(QByteArrayList& styles, int index, bool more)
{
    // A parameter has one extra line: a "#" line gets none of its own.
    if (index < 0 || index >= styles.size() || StyleLineNameOf(styles.at(index)).contains('#'))
        return false;
    const TStylePanelValues panel = LoadStylePanel(styles, index);
    const QByteArray extraName = panel.ParameterName + '#';
    const bool present = TextEquals(StyleLineNameOf(styles.value(index + 1)), extraName);
    if (more) {
        if (present)
            return false;
        // For other styles the value stays empty, which LoadStylePanel reads as disabled, with no
        // style and a transparency of 100.
        QByteArray value;
        if (panel.Style == "barbs")
            value = "1;gradient;:;variablecolor;128";
        else if (panel.Style == "gradient")
            value = "1;barbs;1:1;0;255";
        styles.insert(index + 1, extraName + '=' + value);
        return true;
    }
    if (!present)
        return false;
    styles.removeAt(index + 1);
    return true;
}

TSettingsPlacement PlaceSettingsWindow(const QRect& viewer, bool maximised, int imageTop, const QSize& settings,
                                       const QRect& work)
{
    TSettingsPlacement place;
    place.Viewer = viewer.topLeft();
    if (maximised) {
        // QRect::bottom() is the last row inside the rectangle, hence the + 1 where the edge is
        // needed.
        place.Settings = QRect(work.left(), imageTop, settings.width(), work.bottom() + 1 - imageTop);
        return place;
    }
    int top = viewer.top(), height = settings.height();
    if (height > work.height()) {
        top = work.top();
        height = work.height();
    } else if (top + height > work.bottom() + 1) {
        // A top of 500 and a height of 700 would end at 1200; in a work area from 0 to 1080 the
        // top becomes 380.
        top = work.bottom() + 1 - height;
    }
    int left = viewer.left() - settings.width();
    if (left < work.left()) {
        left = work.left();
        // In a work area 1920 wide from 0, a viewer 1700 wide at 100 with settings 300 wide gets
        // min(300, 220) = 220 and overlaps them by 80. The std::max below keeps the viewer from
        // being moved left.
        const int right = std::min(left + settings.width(), work.right() + 1 - viewer.width());
        place.Viewer.setX(std::max(viewer.left(), right));
    }
    place.Settings = QRect(left, top, settings.width(), height);
    return place;
}
