// The viewer's GRIB and spot request dialogs as the operator uses them: the Maxsea spacing, the
// spacing ladder buttons, the interval that keeps its ticks, a model without a record, the masks
// of the position boxes and the records they keep.

#include "Codepage.h"
#include "Coastline.h"
#include "Shapefile.h"
#include "../../data/tests/ShapefileTestFile.h"
#include "GribModels.h"
#include "GribRequestMapForm.h"
#include "GribRequestParamForm.h"
#include "NumberText.h"
#include "Position.h"
#include "RenderPasses.h"
#include "IniFile2.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

QByteArrayList ListItems(const QListWidget* list, bool tickedOnly)
{
    QByteArrayList items;
    for (int i = 0; i < list->count(); ++i)
        if (!tickedOnly || list->item(i)->checkState() == Qt::Checked)
            items += list->item(i)->text().toLatin1();
    return items;
}

class RequestDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        LoadGribModels();
        ini_ = std::make_unique<TIniFile2>(dir_.path().toUtf8() + "/Tovimar.ini");
    }
    QTemporaryDir dir_;
    std::unique_ptr<TIniFile2> ini_;
};

TEST_F(RequestDialogTest, GribDialogDefaultsMaxseaLadderAndInterval)
{
    auto* dialog = new tovimar::TGribRequestParamForm(nullptr, true, 40, 30, -140, -120, "GFS", ini_.get(), 1);
    // No record: the model's default hours and parameters, empty course and speed.
    EXPECT_EQ(dialog->Lat0Box->text(), QStringLiteral("40N"));
    EXPECT_EQ(dialog->Lon0Box->text(), QStringLiteral("140W"));
    EXPECT_EQ(dialog->DurationEdit->text(), QStringLiteral("3"));
    EXPECT_EQ(dialog->IntervalEdit->text(), QStringLiteral("24"));
    EXPECT_EQ(ListItems(dialog->ValidTimeBox, false), QByteArrayList({"0", "24", "48", "72"}));
    EXPECT_EQ(ListItems(dialog->ValidTimeBox, true), QByteArrayList({"24", "48", "72"}));
    EXPECT_FALSE(dialog->SelectAllbox->isChecked());
    EXPECT_TRUE(dialog->CourseBox->text().isEmpty());
    EXPECT_EQ(dialog->RequestButton->text(), QStringLiteral("Fetch"));

    // The latitude ladder for GFS (native 0.25): up 0.5, 1, 2, 3, 5, 10 and stays; down to 0.25.
    dialog->dLatBox->setText(QStringLiteral("0.25"));
    QStringList seen;
    for (int i = 0; i < 7; ++i) {
        dialog->dLatUp->click();
        seen << dialog->dLatBox->text();
    }
    EXPECT_EQ(seen.join(QLatin1Char(' ')), QStringLiteral("0.5 1 2 3 5 10 10"));
    dialog->dLatBox->setText(QStringLiteral("0.5"));
    dialog->dLatDown->click();
    EXPECT_EQ(dialog->dLatBox->text(), QStringLiteral("0.25"));
    dialog->dLatDown->click();
    EXPECT_EQ(dialog->dLatBox->text(), QStringLiteral("0.25"));

    // Typing -0.5: Maxsea ticked, the box shows 0.5 and the longitude spacing follows.
    dialog->dLatBox->setText(QStringLiteral("-0.5"));
    dialog->dLatBoxChange();
    EXPECT_TRUE(dialog->MaxseaBox->isChecked());
    EXPECT_EQ(dialog->dLatBox->text(), QStringLiteral("0.5"));
    EXPECT_EQ(dialog->dLonBox->text(), QStringLiteral("0.5"));
    EXPECT_TRUE(dialog->BuildRequestLine().contains("|-0.5,0.5|")) << dialog->BuildRequestLine().constData();
    const QString size = dialog->SizeLabel->text();
    dialog->MaxseaBox->setChecked(false);
    EXPECT_EQ(dialog->SizeLabel->text(), size);  // the label counts the spacing by its size
    dialog->MaxseaBox->setChecked(true);

    // Interval 3 to 6 keeps the ticks of the hours that stay.
    dialog->IntervalEdit->setText(QStringLiteral("3"));
    dialog->DurationEdit->setText(QStringLiteral("1"));
    dialog->SelectAllbox->click();  // all
    dialog->ValidTimeBox->item(1)->setCheckState(Qt::Unchecked);  // 3 off
    dialog->IntervalEdit->setText(QStringLiteral("6"));
    EXPECT_EQ(ListItems(dialog->ValidTimeBox, false), QByteArrayList({"0", "6", "12", "18", "24"}));
    EXPECT_EQ(ListItems(dialog->ValidTimeBox, true), QByteArrayList({"0", "6", "12", "18", "24"}));
    dialog->IntervalUp->click();
    EXPECT_EQ(dialog->IntervalEdit->text(), QStringLiteral("7"));  // GFS steps by 1 hour
    dialog->DurationEdit->setText(QStringLiteral("16"));
    dialog->DurationUp->click();
    EXPECT_EQ(dialog->DurationEdit->text(), QStringLiteral("16"));

    // Closing keeps the record; reopening the model shows Maxsea ticked again.
    dialog->close();
    delete dialog;
    const QByteArray record = ini_->ReadString("Loggrove", "Global Grib Parameters", {});
    EXPECT_TRUE(record.startsWith("40N,30N,140W,120W,-0.5,0.5;16,7(")) << record.constData();
    auto* again = new tovimar::TGribRequestParamForm(nullptr, true, 40, 30, -140, -120, "GFS", ini_.get(), 4);
    EXPECT_TRUE(again->MaxseaBox->isChecked());
    EXPECT_EQ(again->dLatBox->text(), QStringLiteral("0.5"));
    EXPECT_EQ(again->RequestButton->text(), QStringLiteral("Post Request"));
    delete again;
}

// A new interval or duration that keeps none of the ticked hours ticks the first hour left, as
// the station does: the request line never goes out with an empty hour list.
TEST_F(RequestDialogTest, SpanThatDropsEveryTickedHourKeepsTheFirst)
{
    struct Case { const char* interval; const char* duration; const char* hours; const char* ticked; };
    const Case cases[] = {
        {"24", "0", "0", "0"},         // only hour 0 is left, and it was not ticked
        {"25", "3", "0", "0"},         // GFS offers none of 25, 50
        {"7", "1", "0,7,14,21", "0"},  // none of them was ticked
        {"12", "3", "0,12,24,36,48,60,72", "24,48,72"},  // ticks that stay are kept alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval + std::string("/") + c.duration);
        // GFS without a record: 24, 48 and 72 ticked, 0 not.
        auto* dialog = new tovimar::TGribRequestParamForm(nullptr, true, 40, 30, -140, -120, "GFS", ini_.get(), 1);
        ASSERT_EQ(ListItems(dialog->ValidTimeBox, true), QByteArrayList({"24", "48", "72"}));
        dialog->DurationEdit->setText(QString::fromLatin1(c.duration));
        dialog->IntervalEdit->setText(QString::fromLatin1(c.interval));
        EXPECT_EQ(ListItems(dialog->ValidTimeBox, false).join(','), QByteArray(c.hours));
        EXPECT_EQ(ListItems(dialog->ValidTimeBox, true).join(','), QByteArray(c.ticked));
        EXPECT_TRUE(dialog->BuildRequestLine().contains("|" + CompressRangeList(c.ticked) + "|MSLP,WIND"))
            << dialog->BuildRequestLine().constData();
        delete dialog;
    }
}

// A position or bound typed only in part (no hemisphere letter) builds no line; the main window
// then says the request could not be built instead of sending the reader's guess.
TEST_F(RequestDialogTest, PartlyTypedPositionBuildsNoLine)
{
    auto* grib = new tovimar::TGribRequestParamForm(nullptr, true, 40, 30, -140, -120, "GFS", ini_.get(), 1);
    ASSERT_FALSE(grib->BuildRequestLine().isEmpty());
    for (QLineEdit* box : {grib->Lat0Box, grib->Lat1Box, grib->Lon0Box, grib->Lon1Box}) {
        const QString whole = box->text();
        box->clear();
        box->insert(QStringLiteral("4"));
        EXPECT_EQ(grib->BuildRequestLine(), QByteArray()) << box->objectName().toStdString();
        box->setText(whole);
    }
    EXPECT_TRUE(grib->BuildRequestLine().startsWith("GFS:40N,30N,140W>120W|")) << grib->BuildRequestLine().constData();
    delete grib;

    auto* spot = new tovimar::TSpotRequestParamForm(nullptr, -45.5, 170.25, "GFS", ini_.get(), 1);
    ASSERT_TRUE(spot->BuildSpotLine().startsWith("Spot:45.5S,170.3E|")) << spot->BuildSpotLine().constData();
    const char* partly[] = {"45\xB0" "3", "45\xB0" "30'", "4"};
    for (const char* typed : partly) {
        SCOPED_TRACE(typed);
        spot->LatBox->clear();
        spot->LatBox->insert(QString::fromLatin1(typed));
        EXPECT_EQ(spot->BuildSpotLine(), QByteArray());
    }
    spot->LatBox->setText(QString::fromLatin1("45\xB0" "30'S"));
    spot->LonBox->clear();
    spot->LonBox->insert(QString::fromLatin1("170\xB0" "15'"));
    EXPECT_EQ(spot->BuildSpotLine(), QByteArray());
    spot->LonBox->insert(QStringLiteral("E"));
    EXPECT_TRUE(spot->BuildSpotLine().startsWith("Spot:45.5S,170.3E|")) << spot->BuildSpotLine().constData();
    delete spot;
}

TEST_F(RequestDialogTest, GribDialogWithoutAnAreaBuildsNoLine)
{
    // The map's "Request" with nothing selected hands over the area 0, 0, 0, 0.
    auto* dialog = new tovimar::TGribRequestParamForm(nullptr, true, 0, 0, 0, 0, "GFS", ini_.get(), 1);
    EXPECT_EQ(dialog->Lat0Box->text(), QStringLiteral("00N"));
    EXPECT_EQ(dialog->BuildRequestLine(), QByteArray());
    dialog->Lat0Box->setText(QStringLiteral("10N"));
    EXPECT_TRUE(dialog->BuildRequestLine().startsWith("GFS:10N,00N,000E>000E|")) << dialog->BuildRequestLine().constData();
    delete dialog;
}

// The map hands over a narrow area whose edges would be written as one whole degree: the bound
// boxes take the whole degrees round it, as one meridian asks for all longitudes and one latitude
// for no area.
TEST_F(RequestDialogTest, NarrowAreaKeepsItsWidthInTheBoundBoxes)
{
    struct Case { float north, south, west, east; const char* start; };
    const Case cases[] = {
        {40, 30, 10.75f, 11.25f, "GFS:40N,30N,010E>012E|"},
        {40, 30, 179.75f, 180.25f, "GFS:40N,30N,179E>179W|"},
        {40, 30, 349.75f, 350.25f, "GFS:40N,30N,011W>009W|"},
        {40.25f, 39.75f, -140, -120, "GFS:41N,39N,140W>120W|"},
        {-33.75f, -34.25f, 18, 19, "GFS:33S,35S,018E>019E|"},
        {40, 30, -140, -120, "GFS:40N,30N,140W>120W|"},
        {10, -10, 0, 360, "GFS:10N,10S,000E>000E|"},  // all round the globe stays so
    };
    auto* dialog = new tovimar::TGribRequestParamForm(nullptr, true, 40, 30, -140, -120, "GFS", ini_.get(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        dialog->SetArea(c.north, c.south, c.west, c.east);
        EXPECT_TRUE(dialog->BuildRequestLine().startsWith(c.start)) << dialog->BuildRequestLine().constData();
    }
    delete dialog;
}

TEST_F(RequestDialogTest, SpotDialogPositionMasksAndSharedRecords)
{
    auto* dialog = new tovimar::TSpotRequestParamForm(nullptr, 45.5, -122.25, "WW3", ini_.get(), 0);
    EXPECT_EQ(UnicodeToAnsi(dialog->LatBox->text()), QByteArray("45\xB0" "30'N"));
    EXPECT_EQ(UnicodeToAnsi(dialog->LonBox->text()), QByteArray("122\xB0" "15'W"));
    EXPECT_TRUE(dialog->LatBox->hasAcceptableInput());
    EXPECT_FALSE(dialog->SendButton->isEnabled());  // offline
    double latitude = 0, longitude = 0;
    dialog->GetPosition(latitude, longitude);
    EXPECT_DOUBLE_EQ(latitude, 45.5);
    EXPECT_DOUBLE_EQ(longitude, -122.25);
    dialog->DurationEdit->setText(QStringLiteral("0"));
    dialog->DurationDown->click();
    EXPECT_EQ(dialog->DurationEdit->text(), QStringLiteral("0"));
    dialog->SpeedBox->setText(QStringLiteral("6"));
    dialog->close();
    delete dialog;
    // WW3 keeps the GFS spot record; the course and speed are shared with the GRIB dialog.
    EXPECT_TRUE(ini_->ReadString("Loggrove", "GFS Spot Parameters", {}).startsWith("45\xB0" "30'N,122\xB0" "15'W;0,"));
    EXPECT_TRUE(ini_->ReadString("Loggrove", "Grib Course/speed", {}).endsWith(",6"));
    EXPECT_EQ(ini_->ReadString("Loggrove", "Spot Model", {}), "WW3");
}

} // namespace

namespace {

TEST_F(RequestDialogTest, RequestMapSpaceBarSpotModeAndDialogValues)
{
    auto* map = new tovimar::TGribRequestMapForm(nullptr, ini_.get(), 1, NoValue, NoValue);
    map->resize(700, 500);
    map->show();
    EXPECT_EQ(map->RequestButton->text(), QStringLiteral("Fetch"));
    EXPECT_TRUE(map->GribSelectButton->isChecked());
    // The space bar holds the pan tool and gives the mode button back.
    QKeyEvent spaceDown(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_TRUE(map->FormKeyDown(&spaceDown));
    EXPECT_TRUE(map->Panbutton->isChecked());
    EXPECT_TRUE(map->FormKeyUp(&spaceUp));
    EXPECT_TRUE(map->GribSelectButton->isChecked());

    // Spot mode: "Next" opens the spot dialog; its position reaches the map.
    map->SpotButton->click();
    EXPECT_FALSE(map->Rules().State.GribMode);
    map->ParamButton->click();
    ASSERT_NE(tovimar::SpotRequestParamForm, nullptr);
    tovimar::SpotRequestParamForm->LatBox->setText(QString::fromLatin1("10\xB0" "30'S"));
    tovimar::SpotRequestParamForm->LonBox->setText(QString::fromLatin1("020\xB0" "00'W"));
    map->TakeDialogValues();
    EXPECT_DOUBLE_EQ(map->Rules().State.SpotLat, -10.5);
    EXPECT_DOUBLE_EQ(map->Rules().State.SpotLon, 340);
    // Back to GRIB mode closes the spot dialog; "Next" twice opens and closes the GRIB dialog.
    map->GribSelectButton->click();
    EXPECT_EQ(tovimar::SpotRequestParamForm, nullptr);
    map->ParamButton->click();
    ASSERT_NE(tovimar::GribRequestParamForm, nullptr);
    EXPECT_TRUE(tovimar::GribRequestParamForm->isVisible());
    // While the dialog is shown the map leaves the keys alone.
    QKeyEvent plus(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, QStringLiteral("+"));
    EXPECT_FALSE(map->FormKeyPress(&plus));
    map->ParamButton->click();
    EXPECT_EQ(tovimar::GribRequestParamForm, nullptr);
    EXPECT_TRUE(map->FormKeyPress(&plus));
    EXPECT_DOUBLE_EQ(map->Rules().View.Zoom, 2);
    map->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tovimar::GribRequestMapForm, nullptr);
    EXPECT_DOUBLE_EQ(ini_->ReadString("Loggrove", "Grib Zooom", {}).toDouble(), 2);
}

} // namespace

namespace {

TEST_F(RequestDialogTest, RequestMapDrawsTheCoastlinesWithoutTheWorldBitmap)
{
    const QByteArray folder = dir_.path().toUtf8() + "/shapes/";
    QDir().mkpath(QString::fromUtf8(folder));
    TTestShapefile land(ShapeTypePolygon);
    land.AddShape({TestSquare(10, 10, 30, 30)});
    ASSERT_TRUE(land.Write(folder + "ne_110m_land.shp"));
    InstallCoastlines(folder, [] { return 0xFF204080u; });
    {
        tovimar::TGribRequestMapForm map(nullptr, ini_.get(), 0, NoValue, NoValue);
        map.resize(700, 500);
        map.show();
        const QImage& shown = map.DisplayImage();
        ASSERT_FALSE(shown.isNull());
        const TWorldMapView& view = map.Rules().View;
        const TMapPoint inside = view.ImagePoint(15, 25), outside = view.ImagePoint(50, 50);
        const QColor landColour = shown.pixelColor(inside.X, inside.Y);
        EXPECT_LT(std::abs(landColour.red() - 0x20) + std::abs(landColour.green() - 0x40) + std::abs(landColour.blue() - 0x80),
                  40) << landColour.name().toStdString();
        EXPECT_GT(shown.pixelColor(outside.X, outside.Y).lightness(), 200);
        EXPECT_FALSE(map.RequestButton->isEnabled());  // offline
        map.close();
    }
    MapDrawHooks().DrawCoastlines = nullptr;
    FreeCoastlineCache();
}

} // namespace

namespace {

// The request map shown with the GRIB dialog open beside it ("Next").
tovimar::TGribRequestMapForm* MapWithGribDialog(TIniFile2* ini)
{
    auto* map = new tovimar::TGribRequestMapForm(nullptr, ini, 1, NoValue, NoValue);
    map->resize(700, 500);
    map->show();
    map->ParamButton->click();
    return map;
}

void DragOnMap(TGribRequestWindow& rules, const TMapPoint& from, const QList<TMapPoint>& steps)
{
    rules.MouseDown(from.X, from.Y);
    for (const TMapPoint& to : steps)
        rules.MouseMove(to.X, to.Y);
    rules.MouseUp();
}

void CloseMap(tovimar::TGribRequestMapForm* map)
{
    map->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(RequestDialogTest, AreaMovedAgainstThePoleKeepsItsHeightAndTheDialogItsLatitudes)
{
    auto* map = MapWithGribDialog(ini_.get());
    tovimar::TGribRequestParamForm* dialog = tovimar::GribRequestParamForm;
    ASSERT_NE(dialog, nullptr);
    TGribRequestWindow& rules = map->Rules();
    const TWorldMapView& view = rules.View;
    const TRequestArea& area = rules.State.RequestArea;
    const auto whole = [](double latitude) { return QString::fromLatin1(FormatLatitudeDM(-2, false, DegreeSign, latitude)); };
    // A tall area from the equator up to 72N, grabbed inside and moved up by 64 degrees.
    DragOnMap(rules, view.ImagePoint(0, 100), {view.ImagePoint(72, 130)});
    ASSERT_NEAR(area.North, 72, 0.5);
    ASSERT_NEAR(area.South, 0, 0.5);
    const double height = area.North - area.South;
    DragOnMap(rules, view.ImagePoint(6, 115), {view.ImagePoint(40, 115), view.ImagePoint(70, 115)});
    EXPECT_DOUBLE_EQ(area.North, 90);
    EXPECT_NEAR(area.South, 90 - height, 1e-9);
    EXPECT_EQ(dialog->Lat0Box->text(), QStringLiteral("90N"));
    EXPECT_EQ(dialog->Lat1Box->text(), whole(90 - height));
    EXPECT_TRUE(dialog->BuildRequestLine().startsWith("GFS:90N," + whole(90 - height).toLatin1() + ','))
        << dialog->BuildRequestLine().constData();
    // Down against the south pole likewise.
    DragOnMap(rules, view.ImagePoint(50, 115),
              {view.ImagePoint(20, 115), view.ImagePoint(-10, 115), view.ImagePoint(-40, 115), view.ImagePoint(-70, 115)});
    EXPECT_DOUBLE_EQ(area.South, -90);
    EXPECT_NEAR(area.North, height - 90, 1e-9);
    EXPECT_EQ(dialog->Lat0Box->text(), whole(height - 90));
    EXPECT_EQ(dialog->Lat1Box->text(), QStringLiteral("90S"));
    // Kept so, the area comes back when the map is opened again.
    CloseMap(map);
    auto* again = new tovimar::TGribRequestMapForm(nullptr, ini_.get(), 1, NoValue, NoValue);
    again->resize(700, 500);
    again->show();
    EXPECT_DOUBLE_EQ(again->Rules().State.RequestArea.South, -90);
    EXPECT_NEAR(again->Rules().State.RequestArea.North, height - 90, 0.5);
    CloseMap(again);
}

TEST_F(RequestDialogTest, AreaAllRoundTheGlobeSurvivesAChangeInTheDialog)
{
    // Whole-degree spacing: the area snaps to whole degrees.
    ini_->WriteString("Loggrove", "Global Grib Parameters", "10,-10,0,20,1,1;3,24(24,48,72);WIND,PRMSL;");
    auto* map = MapWithGribDialog(ini_.get());
    tovimar::TGribRequestParamForm* dialog = tovimar::GribRequestParamForm;
    ASSERT_NE(dialog, nullptr);
    TGribRequestWindow& rules = map->Rules();
    const TWorldMapView& view = rules.View;
    // Dragged from the left edge of the whole-world view to its right edge.
    const int top = view.ImagePoint(40, 0).Y, bottom = view.ImagePoint(-40, 0).Y;
    DragOnMap(rules, {1, top}, {{view.ImageWidth - 1, bottom}});
    ASSERT_DOUBLE_EQ(rules.State.RequestArea.East - rules.State.RequestArea.West, 360);
    EXPECT_EQ(dialog->Lon0Box->text(), dialog->Lon1Box->text());
    // A parameter ticked in the dialog hands its values back to the map.
    dialog->ParameterBox->item(dialog->ParameterBox->count() - 1)->setCheckState(Qt::Checked);
    map->TakeDialogValues();
    EXPECT_DOUBLE_EQ(rules.State.RequestArea.East - rules.State.RequestArea.West, 360);
    EXPECT_TRUE(rules.SelectionShown);
    // Closed, the map keeps the whole-world area.
    CloseMap(map);
    const QByteArrayList fields = ini_->ReadString("Loggrove", "Global Grib Parameters", {}).split(',');
    ASSERT_GE(fields.size(), 4);
    EXPECT_DOUBLE_EQ(fields[3].toDouble() - fields[2].toDouble(), 360);
}

TEST_F(RequestDialogTest, SpotDialogSpanOutlastsTheMapClosingAfterIt)
{
    auto* map = new tovimar::TGribRequestMapForm(nullptr, ini_.get(), 1, NoValue, NoValue);
    map->resize(700, 500);
    map->show();
    map->SpotButton->click();
    TGribRequestWindow& rules = map->Rules();
    const TMapPoint spot = rules.View.ImagePoint(20, 300);
    rules.MouseDown(spot.X, spot.Y);
    rules.MouseUp();
    map->ParamButton->click();
    tovimar::TSpotRequestParamForm* dialog = tovimar::SpotRequestParamForm;
    ASSERT_NE(dialog, nullptr);
    dialog->DurationEdit->setText(QStringLiteral("2"));
    dialog->IntervalEdit->setText(QStringLiteral("12"));
    for (int i = 0; i < dialog->ParameterBox->count(); ++i)
        dialog->ParameterBox->item(i)->setCheckState(i == 0 ? Qt::Checked : Qt::Unchecked);
    const QByteArray parameter = dialog->ParameterBox->item(0)->text().toLatin1();
    dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(ini_->ReadString("Loggrove", "GFS Spot Parameters", {}).contains(";2,12;" + parameter + ';'));
    // The map, closed later in spot mode, writes its spot and keeps what the dialog stored.
    CloseMap(map);
    const QByteArray record = ini_->ReadString("Loggrove", "GFS Spot Parameters", {});
    EXPECT_TRUE(record.contains(";2,12;" + parameter + ';')) << record.constData();
    EXPECT_NEAR(ParseLatitude(record.split(',').value(0)), 20, 0.6);
    // Opened again, the spot dialog shows the span it was left with.
    auto* again = new tovimar::TSpotRequestParamForm(nullptr, 20, -60, "GFS", ini_.get(), 1);
    EXPECT_EQ(again->DurationEdit->text(), QStringLiteral("2"));
    EXPECT_EQ(again->IntervalEdit->text(), QStringLiteral("12"));
    EXPECT_EQ(again->GetCheckedParameters(), parameter);
    delete again;
}

TEST_F(RequestDialogTest, DecimalCommasInTheNumberBoxes)
{
    auto* dialog = new tovimar::TGribRequestParamForm(nullptr, true, 40, 30, -140, -120, "GFS", ini_.get(), 1);
    // The spacing typed with a comma snaps to what was typed, not to the model's native spacing.
    dialog->dLatBox->setText(QStringLiteral("0,5"));
    dialog->dLatBoxChange();
    EXPECT_EQ(dialog->dLatBox->text(), QStringLiteral("0.5"));
    EXPECT_EQ(dialog->dLonBox->text(), QStringLiteral("0.5"));
    dialog->dLonBox->setText(QStringLiteral("0,75"));
    dialog->SpeedBox->setText(QStringLiteral("6,5"));
    dialog->CourseBox->setText(QStringLiteral("045"));
    EXPECT_DOUBLE_EQ(dialog->Speed(), 6.5);
    double north = 0, south = 0, west = 0, east = 0, dLat = 0, dLon = 0;
    dialog->GetAreaAndSpacing(north, south, west, east, dLat, dLon);
    EXPECT_DOUBLE_EQ(dLon, 0.75);
    EXPECT_TRUE(dialog->BuildRequestLine().contains("|0.5,0.75|")) << dialog->BuildRequestLine().constData();
    // The records separate their fields with ",": the numbers are kept with a point.
    dialog->close();
    delete dialog;
    const QByteArray record = ini_->ReadString("Loggrove", "Global Grib Parameters", {});
    EXPECT_TRUE(record.startsWith("40N,30N,140W,120W,0.5,0.75;")) << record.constData();
    EXPECT_TRUE(record.endsWith(";045,6.5")) << record.constData();
    EXPECT_EQ(ini_->ReadString("Loggrove", "Grib Course/speed", {}), "045,6.5");
    auto* again = new tovimar::TGribRequestParamForm(nullptr, true, 40, 30, -140, -120, "GFS", ini_.get(), 1);
    EXPECT_EQ(again->dLonBox->text(), QStringLiteral("0.75"));
    EXPECT_EQ(again->SpeedBox->text(), QStringLiteral("6.5"));
    delete again;
    // The spot dialog's speed likewise.
    auto* spot = new tovimar::TSpotRequestParamForm(nullptr, 20, -60, "GFS", ini_.get(), 1);
    EXPECT_DOUBLE_EQ(spot->Speed(), 6.5);
    spot->SpeedBox->setText(QStringLiteral("4,5"));
    EXPECT_DOUBLE_EQ(spot->Speed(), 4.5);
    spot->close();
    delete spot;
    EXPECT_EQ(ini_->ReadString("Loggrove", "Grib Course/speed", {}), "045,4.5");
}

} // namespace
