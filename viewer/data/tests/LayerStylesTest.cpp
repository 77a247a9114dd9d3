/*
 * Checks the text lines that say how each forecast parameter is drawn, from their defaults through
 * parsing and cleaning to the ini file. A line reads name=enabled;style;spacing:size;colour;alpha,
 * and a # after the name marks an extra line for the same parameter. TGribLayers builds default
 * lines from its ParameterList, and the section it saves to is named after the parameters, so
 * ParameterList has to be set before settings are loaded. Cleaning runs on both saving and
 * loading, and when nothing usable is found the defaults take over.
 */
#include "LayerStyles.h"
#include "MapGribLayers.h"

#include "IniFile2.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArrayList Defaults(const QByteArrayList& parameters)
{
    QByteArrayList styles;
    TGribLayers::BuildDefaultStyles(parameters, styles);
    return styles;
}

QByteArray LayerStylesReadAll(const QByteArray& path)
{
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// A style word is switched on for one parameter, the first in table order that uses it; later ones
// get the same kind of line with 0.
TEST(LayerStylesDefaults, FirstParameterOfEachStyleIsShown)
{
    struct Case {
        QByteArrayList parameters;
        QByteArrayList styles;
    };
    // V GRD and V SCT get no line of their own. In the mixed case HTSGW takes gradient, so TMP is
    // off, and PRMSL's Contours also uses up the contours of ICETK. A parameter without a default
    // style, such as SNOD, is just name=0.
    const Case cases[] = {
        {{"U GRD/105.10", "V GRD/105.10", "U GRD/1.0", "V GRD/1.0"},
         {"U GRD/105.10=1;barbs;1:1;variablecolor;255", "U GRD/1.0=0;barbs;1:1;variablecolor;255"}},
        {{"SNOD/1.0"}, {"SNOD/1.0=0"}},
        {{"HGT/100.500"}, {"HGT/100.500=1;Contours;60:2;0;192"}},
        {{"MSLET/102.0", "PRMSL/102.0"},
         {"PRMSL/102.0=1;Contours;4:1;0;255", "MSLET/102.0=0;Contours;4:1;0;255"}},
        // Table order, not file order; a style word counts once whatever its case.
        {{"TMP/105.2", "ICETK/1.0", "prmsl/102.0", "HTSGW/1.0", "V SCT/1.0"},
         {"prmsl/102.0=1;Contours;4:1;0;255", "HTSGW/1.0=1;gradient;;red=8,blue=0;128",
          "TMP/105.2=0;gradient;;red=30,blue=-10;128", "ICETK/1.0=0;contours;1:1;0;255"}},
        {{"P RATE/1.0", "A PCP/1.0", "GUST/1.0"},
         {"P RATE/1.0=1;shading;;;255", "A PCP/1.0=0;shading;;;255", "GUST/1.0=0"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters.join('|').constData());
        EXPECT_EQ(Defaults(c.parameters), c.styles);
    }
    // Pins the length of the table, so an entry added or lost shows up here.
    EXPECT_EQ(DefaultStyleList().size(), 25);
}

// Alpha is the field to watch: one that is missing reads as 0, which would leave the contours
// fully transparent.
TEST(LayerStylesDefaults, IceThicknessContoursAreVisible)
{
    const TStyleLine line = ParseStyleLine(Defaults({"ICETK/1.0"}).first());
    EXPECT_EQ(line.Spacing, "1");
    EXPECT_EQ(line.Size, "1");
    EXPECT_EQ(line.Colour, "0");
    EXPECT_EQ(line.Alpha, 255);
}

TEST(LayerStylesLines, FieldsAsThePassesReadThem)
{
    struct Case {
        const char* line;
        const char* name;
        bool enabled;
        const char* style;
        const char* spacing;
        const char* size;
        const char* colour;
        int alpha;
    };
    // The name loses its #, the size stops at a comma or a second colon (2:1.5,9 gives 1.5), and
    // the colour keeps its commas. An alpha that is no number reads as 0. A line is enabled when
    // the 1 directly follows the equals sign, so "= 1" is off.
    const Case cases[] = {
        {"PRMSL/102.0=1;Contours;4:1;0;255", "PRMSL/102.0", true, "Contours", "4", "1", "0", 255},
        {"PRMSL/102.0#=1;gradient;4;;128", "PRMSL/102.0", true, "gradient", "4", "", "", 128},
        {"U GRD/105.10=1;barbs;2:1.5,9;variablecolor;192", "U GRD/105.10", true, "barbs", "2", "1.5",
         "variablecolor", 192},
        {"HGT/100.500=1;arrows;:3:4;255;x", "HGT/100.500", true, "arrows", "", "3", "255", 0},
        {"A PCP/1.0=1;shading;;255,max=8,min=0;200", "A PCP/1.0", true, "shading", "", "", "255,max=8,min=0",
         200},
        {"SNOD/1.0=0", "SNOD/1.0", false, "", "", "", "", 0},
        {"TMP/105.2= 1;gradient", "TMP/105.2", false, "gradient", "", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const TStyleLine line = ParseStyleLine(c.line);
        EXPECT_EQ(line.Name, c.name);
        EXPECT_EQ(line.Enabled, c.enabled);
        EXPECT_EQ(line.Style, c.style);
        EXPECT_EQ(line.Spacing, c.spacing);
        EXPECT_EQ(line.Size, c.size);
        EXPECT_EQ(line.Colour, c.colour);
        EXPECT_EQ(line.Alpha, c.alpha);
    }
    // Windows colours keep red in the lowest byte: 0x00FF8040 is blue FF, green 80, red 40, which
    // becomes 4080FF behind the alpha.
    EXPECT_EQ(WindowsColourToArgb(0x00FF8040u, 255), 0xFF4080FFu);
}

// An extra line survives when its main line comes before it, compared without regard to case. In
// the second list the first A# is dropped because a=1 follows it, while the later A# stays.
TEST(LayerStylesLines, CleaningDropsOrphanExtraLines)
{
    QByteArrayList styles = {"A#=1;x", "B=1;y", "B#=1;z", "C#=1;w"};
    CleanStyleList(styles);
    EXPECT_EQ(styles, QByteArrayList({"B=1;y", "B#=1;z"}));
    styles = {"#=1", "A#=0", "a=1", "A#=1", "b#=0", "C=0"};
    CleanStyleList(styles);
    EXPECT_EQ(styles, QByteArrayList({"a=1", "A#=1", "C=0"}));

    // The name lists each main line once, enabled or not, and leaves extra lines out.
    EXPECT_EQ(StyleSectionName({"PRMSL/102.0=1", "PRMSL/102.0#=1", "U GRD/105.10=0"}),
              "Settings: PRMSL/102.0,U GRD/105.10");
    QByteArrayList many;
    // Uncut, the 40 names would make 479 characters, so the section name has to be shortened to
    // 240.
    for (int k = 0; k < 40; ++k)
        many.append("PARAM" + QByteArray::number(k) + "/1.0=0");
    const QByteArray section = StyleSectionName(many);
    EXPECT_EQ(section.size(), 240);
    EXPECT_TRUE(section.startsWith("Settings: PARAM0/1.0,PARAM1/1.0,"));
}

// SaveSettings cleans StyleList in place before writing: TMP/105.2# stands ahead of its main line
// and is gone from the object as well as from the file.
TEST(LayerStylesSettings, SavedSectionRoundTripsExactly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.path()) + "/Tovimar.ini";
    TIniFile2 ini(path);

    TGribLayers saving;
    saving.ParameterList = {"PRMSL/102.0", "TMP/105.2"};
    saving.StyleList = {"PRMSL/102.0=1;Contours;4:1;255;255", "PRMSL/102.0#=1;gradient;4;;128", "TMP/105.2#=1;x",
                        "TMP/105.2=0;gradient;;red=30,blue=-10;128"};
    saving.SaveSettings(&ini);
    const QByteArrayList kept = {"PRMSL/102.0=1;Contours;4:1;255;255", "PRMSL/102.0#=1;gradient;4;;128",
                                 "TMP/105.2=0;gradient;;red=30,blue=-10;128"};
    EXPECT_EQ(saving.StyleList, kept);
    const QByteArray text = LayerStylesReadAll(path);
    EXPECT_TRUE(text.contains("[Settings: PRMSL/102.0,TMP/105.2]")) << text.constData();
    EXPECT_TRUE(text.contains("PRMSL/102.0#=1;gradient;4;;128")) << text.constData();

    // A second object, so the lines can only have come from the file.
    TGribLayers loading;
    loading.ParameterList = {"PRMSL/102.0", "TMP/105.2"};
    loading.LoadSettings(&ini);
    EXPECT_EQ(loading.StyleList, kept);

    // Saving again replaces the section rather than adding to it.
    saving.StyleList = {"PRMSL/102.0=0;Contours;4:1;0;255", "TMP/105.2=1;gradient;;;128"};
    // This list has no extra line, so a PRMSL/102.0# left from the first save would show after
    // reloading.
    saving.SaveSettings(&ini);
    loading.LoadSettings(&ini);
    EXPECT_EQ(loading.StyleList, saving.StyleList);
}

TEST(LayerStylesSettings, MissingOrOrphanSectionsGiveTheDefaults)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path()) + "/Tovimar.ini";
    TIniFile2 ini(path);
    TGribLayers layers;
    layers.ParameterList = {"B", "C"};
    const QByteArrayList defaults = {"B=0", "C=0"};

    layers.LoadSettings(nullptr);
    EXPECT_EQ(layers.StyleList, defaults);
    layers.LoadSettings(&ini);
    EXPECT_EQ(layers.StyleList, defaults);

    // The name has to match the one formed from ParameterList. C loses its orphan line and gets no
    // default in its place, as a section with a usable line is taken as it stands.
    ASSERT_TRUE(ini.WriteSectionValues("Settings: B,C", {"A#=1;x", "B=1;y", "B#=1;z", "C#=1;w"}));
    layers.LoadSettings(&ini);
    EXPECT_EQ(layers.StyleList, QByteArrayList({"B=1;y", "B#=1;z"}));

    // Cleaning leaves nothing of this section, which counts as having none.
    ASSERT_TRUE(ini.WriteSectionValues("Settings: B,C", {"A#=1;x"}));
    layers.LoadSettings(&ini);
    EXPECT_EQ(layers.StyleList, defaults);

    layers.SaveSettings(nullptr);  // nothing to write to
    EXPECT_EQ(layers.StyleList, defaults);
}
