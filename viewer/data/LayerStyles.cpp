/*
 * Turns the parameter names of a GRIB set into style lines, takes them to and from the settings
 * file, and splits one line into the fields that drawing needs. LoadSettings builds the defaults
 * first even when saved lines exist, because their names give the section to read. Saved lines
 * then pass through CleanStyleList, and the defaults stand in when nothing is left. SaveSettings
 * cleans StyleList in place before it names the section and writes it.
 */
#include "LayerStyles.h"

#include "IniFile2.h"
#include "MapGribLayers.h"
#include "NumberText.h"
#include "TextUtils.h"

namespace {

constexpr int kSectionNameLength = 240;

QByteArray NameOf(const QByteArray& line)
{
    // The first "=" ends the name; later ones belong to the colour field, as in
    // "red=5900,blue=5300".
    const int eq = line.indexOf('=');
    return eq < 0 ? line : line.left(eq);
}

bool StartsWithNoCase(const QByteArray& text, const QByteArray& prefix)
{
    return text.size() >= prefix.size() && TextEquals(text.left(prefix.size()), prefix);
}

}  // namespace

const QByteArrayList& DefaultStyleList()
{
    // Order matters: BuildDefaultStyles gives a parameter to the first key that fits, so "U
    // GRD/105.10" has to stand before the shorter "U GRD".
    static const QByteArrayList list = {
        QByteArrayLiteral("PRMSL=Contours;4:1;0;255"),
        QByteArrayLiteral("MSLET=Contours;4:1;0;255"),
        QByteArrayLiteral("U GRD/105.10=barbs;1:1;variablecolor;255"),
        QByteArrayLiteral("U GRD=barbs;1:1;variablecolor;255"),
        QByteArrayLiteral("U GRD=gradient;0:0;0;255"),
        QByteArrayLiteral("U GRD=arrows;1:1;0;255"),
        QByteArrayLiteral("V GRD=hidden"),
        QByteArrayLiteral("U SCT=barbs;1:1;variablecolor;255"),
        QByteArrayLiteral("V SCT=hidden"),
        QByteArrayLiteral("HGT/100.500=Contours,60:2;0;192"),
        QByteArrayLiteral("HGT/100.500=gradient;;red=5900,blue=5300;128"),
        QByteArrayLiteral("HTSGW=gradient;;red=8,blue=0;128"),
        QByteArrayLiteral("TMP=gradient;;red=30,blue=-10;128"),
        QByteArrayLiteral("P RATE=shading;;;255"),
        QByteArrayLiteral("A PCP=shading;;;255"),
        QByteArrayLiteral("CAPE=gradient;;;192"),
        QByteArrayLiteral("REFC=gradient;;;192"),
        QByteArrayLiteral("LFTX=gradient;;;192"),
        QByteArrayLiteral("ICE C=gradient;10;;255"),
        // Spacing and width are one field ("1:1"); as two fields the colour would take the
        // width and the transparency 0 would hide the lines.
        QByteArrayLiteral("ICETK=contours;1:1;0;255"),
        QByteArrayLiteral("UOGRD=arrows;1:1;variablecolor;192"),
        QByteArrayLiteral("VOGRD=hidden"),
        QByteArrayLiteral("WTMP=gradient;;;128"),
        QByteArrayLiteral("SALTY=gradient;;;128"),
        QByteArrayLiteral("DSL M=gradient;;;128"),
    };
    return list;
}

QByteArray StyleSectionName(const QByteArrayList& styles)
{
    QByteArrayList names;
    for (const QByteArray& line : styles) {
        const QByteArray name = NameOf(line);
        // Second styles are left out, so adding or removing a "#" line does not change the section
        // name.
        if (!name.contains('#'))
            names.append(name);
    }
    return (QByteArrayLiteral("Settings: ") + names.join(',')).left(kSectionNameLength);
}

void CleanStyleList(QByteArrayList& styles)
{
    // A "#" line at the top has no first line to belong to.
    while (!styles.isEmpty() && NameOf(styles.first()).contains('#'))
        styles.removeFirst();
    for (int k = 1; k < styles.size();) {
        QByteArray name = NameOf(styles.at(k));
        // The line before is compared with its own "#" kept, so in "A", "A#", "A#" the last one
        // goes: "A" differs from "A#". After a removal k stays, and the next line meets the same
        // predecessor.
        if (name.contains('#') && TextDiffers(name.replace('#', QByteArray()), NameOf(styles.at(k - 1))))
            styles.removeAt(k);
        else
            ++k;
    }
}

TStyleLine ParseStyleLine(const QByteArray& line)
{
    TStyleLine style;
    const int eq = line.indexOf('=');
    style.RawName = eq < 0 ? line : line.left(eq);
    style.Name = style.RawName;
    style.Name.replace('#', QByteArray());
    if (eq < 0)
        return style;
    const QByteArrayList fields = line.mid(eq + 1).split(';');
    // A missing field reads as empty, so a short line such as "TMP=0" parses as disabled with
    // alpha 0.
    const auto field = [&fields](int n) { return n < fields.size() ? fields.at(n) : QByteArray(); };
    style.Enabled = field(0) == "1";
    style.Style = field(1);
    const QByteArray spacingSize = field(2);
    const int colon = spacingSize.indexOf(':');
    if (colon < 0) {
        style.Spacing = spacingSize;
    } else {
        style.Spacing = spacingSize.left(colon);
        QByteArray size = spacingSize.mid(colon + 1);
        const int end = size.indexOf(',') >= 0 ? size.indexOf(',') : size.indexOf(':');
        if (end >= 0)
            size.truncate(end);
        style.Size = size;
    }
    style.Colour = field(3);
    style.Alpha = StrToIntDefault(TrimBlanks(field(4)), 0);
    return style;
}

quint32 WindowsColourToArgb(quint32 colour, int alpha)
{
    // Red sits in the lowest byte here and has to move up: 0x00FF8000 with alpha 128 gives
    // 0x800080FF. The alpha is clamped before the shift, as 256 would otherwise lose its only bit
    // and turn out transparent.
    const quint32 red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
    return (quint32(std::clamp(alpha, 0, 255)) << 24) | (red << 16) | (green << 8) | blue;
}

void TGribLayers::BuildDefaultStyles(const QByteArrayList& parameters, QByteArrayList& styles)
{
    styles.clear();
    QByteArrayList remaining = parameters;
    // Style words already given to a parameter. The first parameter to take a word is enabled and
    // later ones start disabled: once PRMSL has "Contours", HGT/100.500 gets
    // "0;Contours;60:2;0;192".
    QByteArrayList usedWords;
    for (const QByteArray& entry : DefaultStyleList()) {
        const int eq = entry.indexOf('=');
        const QByteArray key = entry.left(eq);
        QByteArray rest = entry.mid(eq + 1);
        const QByteArray word = NextToken(rest, QByteArrayLiteral(";,"));
        const bool hidden = TextEquals(word, "hidden");
        for (int k = 0; k < remaining.size();) {
            const QByteArray& parameter = remaining.at(k);
            if (!StartsWithNoCase(parameter, key)) {
                ++k;
                continue;
            }
            if (!hidden) {
                bool used = false;
                for (const QByteArray& w : usedWords)
                    used = used || TextEquals(w, word);
                if (!used)
                    usedWords.append(word);
                styles.append(parameter + '=' + (used ? "0" : "1") + ';' + word + ';' + rest);
            }
            // A matched parameter leaves the list so that no later entry takes it again; a hidden
            // one leaves without a line. The reference into the list is not used after this, and k
            // already points at the next item.
            remaining.removeAt(k);
        }
    }
    // Parameters without a built-in entry stay listed, but disabled and without a style.
    for (const QByteArray& parameter : remaining)
        styles.append(parameter + "=0");
}

void TGribLayers::LoadSettings(const TIniFile2* settings)
{
    QByteArrayList defaults;
    BuildDefaultStyles(ParameterList, defaults);
    if (!settings) {
        StyleList = defaults;
        return;
    }
    QByteArrayList saved;
    settings->ReadSectionValues(StyleSectionName(defaults), saved);
    CleanStyleList(saved);
    StyleList = saved.isEmpty() ? defaults : saved;
}

void TGribLayers::SaveSettings(TIniFile2* settings)
{
    if (!settings)
        return;
    CleanStyleList(StyleList);
    settings->WriteSectionValues(StyleSectionName(StyleList), StyleList);
}
