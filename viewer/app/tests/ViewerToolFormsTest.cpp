// The position window (typed positions taken, the equator and the prime meridian included, the
// degree sign stored as one byte) and the options window (land colour, compression, Cancel).

#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "PositionEntry.h"
#include "Position.h"
#include "ViewerStart.h"
#include "ViewerToolForms.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QStyle>
#include <QPushButton>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QKeyEvent>

namespace {

// Gives each test its own temporary program and data folders and a TViewerStart built on them. The
// data root is handed over through an environment variable, so it has to be set before the start
// object is made.
class ToolFormsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program_.isValid() && data_.isValid());
        oldRoot_ = qgetenv(DataRootEnvironmentVariable);
        qputenv(DataRootEnvironmentVariable, data_.path().toUtf8());
        start_ = std::make_unique<TViewerStart>(program_.path().toUtf8() + '/', "Tovimar");
        start_->Create({}, QSize(800, 600), QRect(0, 0, 1920, 1080));
    }
    void TearDown() override
    {
        // The start object goes first, while the variable still names the temporary data folder
        // and both folders exist; the folders are removed with the fixture itself.
        start_.reset();
        qputenv(DataRootEnvironmentVariable, oldRoot_);
    }
    QTemporaryDir program_, data_;
    QByteArray oldRoot_;
    std::unique_ptr<TViewerStart> start_;
};

// Checks the text-to-position step without a window: a table of accepted and refused entries, then
// a position at 0, 0 formatted and read back, so that zero counts as a value and not as a missing
// entry.
TEST(PositionEntry, TypedPositionsTakenOrRefused)
{
    // The literals are split after \xB0 because a hex escape takes in every hex digit that
    // follows; unsplit, the 3 of "36.12" would become part of the escape.
    const struct {
        const char* latitude;
        const char* longitude;
        const char* time;
        bool taken;
    } cases[] = {
        {"47\xB0" "36.12'N", "122\xB0" "20.00'W", "2026/03/04 05:06:07", true},
        {"00\xB0" "00.00'N", "000\xB0" "00.00'E", "2026/03/04 05:06:07", true},  // equator, prime meridian
        {"47\xB0" "36.12'N", "", "2026/03/04 05:06:07", false},
        {"47\xB0" "36.12'N", "122\xB0" "20.00'W", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.latitude + QByteArray(" ") + c.longitude).constData());
        TViewerPosition position;
        // A marker value: a refused entry must leave the position as it was, so 10 has to be there
        // still.
        position.Latitude = 10;
        TPositionTexts texts{c.latitude, c.longitude, c.time, "045T", "6.5"};
        EXPECT_EQ(ApplyPositionTexts(texts, position), c.taken);
        if (c.taken) {
            EXPECT_NEAR(position.Course, 45, 1e-9);
            EXPECT_NEAR(position.Speed, 6.5, 1e-9);
        } else {
            EXPECT_EQ(position.Latitude, 10);
        }
    }
    TViewerPosition zero;
    zero.Latitude = 0, zero.Longitude = 0, zero.Course = 45, zero.Speed = 6.5, zero.Time = 45000;
    const TPositionTexts texts = FormatPositionTexts(zero, 0);
    EXPECT_EQ(texts.Course, "045T");
    EXPECT_EQ(texts.Speed, "6.5");
    TViewerPosition back;
    EXPECT_TRUE(ApplyPositionTexts(texts, back));
    EXPECT_EQ(back.Latitude, 0);
    EXPECT_EQ(back.Longitude, 0);
}

// Follows typed text through OK into the shared position, then into the bytes of the ini file, and
// back through ReadViewerPosition.
TEST_F(ToolFormsTest, PositionWindowStoresTypedPositionWithOneByteDegreeSign)
{
    tovimar::TPositionForm form(*start_, false, nullptr);
    EXPECT_FALSE(form.BrevantCheckbox->isEnabled());  // no station settings beside
    EXPECT_TRUE(form.NowButton->isVisibleTo(&form));
    // The box holds Unicode text, where the degree sign is U+00B0. In UTF-8 that would be the
    // bytes C2 B0, while the file must hold B0 alone.
    form.LatitudeBox->setText(QString::fromUtf8("00\u00B000.0000'N"));
    form.LongitudeBox->setText(QString::fromUtf8("000\u00B000.0000'E"));
    form.DateTimeBox->setText(QStringLiteral("2026/03/04 05:06:07"));
    form.CourseBox->setText(QStringLiteral("090T"));
    form.SpeedBox->setText(QStringLiteral("5"));
    form.OKButtonClick();
    EXPECT_EQ(form.ModalResult(), mrOk);
    EXPECT_EQ(start_->Position.Latitude, 0);
    EXPECT_EQ(start_->Position.Longitude, 0);
    EXPECT_NEAR(start_->Position.Course, 90, 1e-9);
    // Read as raw bytes, since a decoded string would hide which encoding was written.
    const QByteArray file = ReadFileToString(start_->ViewerIniFileName());
    EXPECT_TRUE(file.contains("Current Latitude=00\xB0" "00.0000'N")) << file.constData();
    EXPECT_FALSE(file.contains("\xC2\xB0"));
    // Read back at the next start.
    const TViewerPosition again = ReadViewerPosition(start_->ViewerIniFile(), data_.path().toUtf8() + '/');
    EXPECT_EQ(again.Latitude, 0);
    EXPECT_EQ(again.Longitude, 0);
}

TEST_F(ToolFormsTest, PositionWindowShowsTheWholeTimeStamp)
{
    tovimar::TPositionForm form(*start_, false, nullptr);
    // Shown and given its pending events so that the layout has run; before that the width of the
    // box is not the one the user sees.
    form.show();
    QCoreApplication::processEvents();
    const QString stamp = form.DateTimeBox->text();
    // Ten characters of date, a space and eight of time make 19.
    ASSERT_EQ(stamp.size(), 19) << stamp.toStdString();  // yyyy/mm/dd hh:mm:ss
    // The text area: the box less its frame and the line edit's 2-pixel side margins.
    const int frame = form.DateTimeBox->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, form.DateTimeBox);
    // With a frame of 2 pixels, a box 150 wide leaves 150 - 4 - 4 = 142 pixels for the text.
    EXPECT_GE(form.DateTimeBox->width() - 2 * frame - 4, form.DateTimeBox->fontMetrics().horizontalAdvance(stamp));
    form.close();
}

TEST_F(ToolFormsTest, PositionWindowTypingLeavesTheStationPosition)
{
    // The stored choice and the station settings, passed as true below, together make the box
    // start ticked.
    start_->ViewerIniFile().WriteBool("Position", "Use Brevant Position", true);
    tovimar::TPositionForm form(*start_, true, nullptr);
    EXPECT_TRUE(form.BrevantCheckbox->isChecked());
    // The form is not shown in this test, so isVisibleTo asks whether the button would appear if
    // the form were; isVisible would be false either way.
    EXPECT_FALSE(form.NowButton->isVisibleTo(&form));
    // A real key event is needed here, as setText would not pass through the key handling.
    // sendEvent delivers it before returning, so the checks can follow at once.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
    QCoreApplication::sendEvent(form.SpeedBox, &key);
    EXPECT_FALSE(form.BrevantCheckbox->isChecked());
    EXPECT_TRUE(form.NowButton->isVisibleTo(&form));
}

// Without a stored choice the window shows what the viewer did at start-up: it follows the
// station's position when the station's settings are there. OK on the untouched window keeps that.
TEST_F(ToolFormsTest, PositionWindowShowsTheStartUpChoiceWhenNoneIsStored)
{
    // The box is ticked when the station settings are there and the stored value is not "0";
    // without the settings even a stored "1" leaves it clear.
    const struct {
        bool stationSettings;
        const char* stored;  // nullptr: no key
        bool checked;
    } cases[] = {
        {true, nullptr, true},
        {true, "0", false},
        {true, "1", true},
        {false, nullptr, false},
        {false, "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stationSettings << ' ' << (c.stored ? c.stored : "none"));
        // OK in the previous pass stored a choice, which would spoil the cases that need the key
        // to be absent.
        start_->ViewerIniFile().EraseSection("Position");
        if (c.stored)
            start_->ViewerIniFile().WriteString("Position", "Use Brevant Position", c.stored);
        tovimar::TPositionForm form(*start_, c.stationSettings, nullptr);
        EXPECT_EQ(form.BrevantCheckbox->isChecked(), c.checked);
        EXPECT_EQ(form.NowButton->isVisibleTo(&form), !c.checked);
        form.OKButtonClick();
        // The default is the opposite of the expected value, so a key that OK failed to write
        // makes the check fail. In the last case the stored "1" must have become false.
        EXPECT_EQ(start_->ViewerIniFile().ReadBool("Position", "Use Brevant Position", !c.checked), c.checked);
    }
}

// The colour is applied while it is typed, so Cancel has to put the old one back; the compression
// choice is checked after OK.
TEST_F(ToolFormsTest, OptionsLandColourAndCancel)
{
    int redraws = 0;
    const quint32 before = start_->LandColor;
    {
        tovimar::TOptionsForm form(*start_, [&] { ++redraws; }, nullptr);
        form.ColorBox->setText(QStringLiteral("1E90FF"));
        // The six typed digits are the colour, and the top byte FF is added as full opacity.
        EXPECT_EQ(start_->LandColor, 0xFF1E90FFu);
        EXPECT_EQ(redraws, 1);
        form.ColorBox->setText(QStringLiteral("000000"));  // ignored
        EXPECT_EQ(start_->LandColor, 0xFF1E90FFu);
        form.CancelButtonClick();
        EXPECT_EQ(start_->LandColor, before);
    }
    tovimar::TOptionsForm form(*start_, [&] { ++redraws; }, nullptr);
    form.CompressBox->setChecked(false);
    form.OKButtonClick();
    // The box and the setting are opposites: clearing "compress" sets NoCompression.
    EXPECT_TRUE(start_->NoCompression);
}

} // namespace

#include "GreyScale.h"

#include <QSlider>

namespace {

TEST(GreyScale, LevelsAndABlackAndWhiteFax)
{
    // Mostly white grey picture: white level 255/256.
    QImage grey(100, 100, QImage::Format_RGB32);
    grey.fill(qRgb(255, 255, 255));
    // The top ten rows hold a ramp, ten pixels for each grey from 0 to 99. The other 90 rows of
    // 100 stay white, hence the 9000 counted in bin 255.
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 10; ++y)
            grey.setPixel(x, y, qRgb(x, x, x));
    const QList<qint64> histogram = PictureHistogram(grey);
    EXPECT_EQ(histogram[255], 9000);
    EXPECT_DOUBLE_EQ(AutomaticGreyLevels(histogram).White, 255.0 / 256);
    const QList<int> bars = HistogramBarHeights(histogram, 256, 50);
    EXPECT_EQ(bars.size(), 256);
    // 50 * 0.9 rounds to 45, and one more makes a bar of 46.
    EXPECT_EQ(bars[10], int(std::lround(50 * 0.9)) + 1);

    // A black-and-white fax has no counts in bins 1 to 254: no division by zero, no bars.
    QImage fax(64, 32, QImage::Format_RGB32);
    fax.fill(qRgb(255, 255, 255));
    fax.setPixel(3, 3, qRgb(0, 0, 0));
    EXPECT_EQ(HistogramBarHeights(PictureHistogram(fax), 128, 40), QList<int>(128, 0));
    // The form takes these two levels by reference and changes them as the sliders move.
    double black = 0, white = 1;
    tovimar::TBrightToolForm form(fax, black, white, nullptr);
    form.resize(300, 200);
    EXPECT_FALSE(form.DrawHistogram(QSize(128, 40)).isNull());
    form.MinBar->setValue(64);
    // Slider position 64 on a scale of 256 gives 64 / 256 = 0.25.
    EXPECT_DOUBLE_EQ(black, 0.25);
}

} // namespace
