// The request window and its dialogs drawn offscreen: the map with its overlays, a drag on the
// picture, the Request button opening and closing the dialog, sending from it, and the spot mode.

#include "GribParamForm.h"
#include "GribRequestForm.h"
#include "GribRequestWindowTestSupport.h"
#include "WorldMapDraw.h"
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>

using namespace gribwindowtest;

namespace {

// Runs each test against a form that is really shown, so geometry, painting and widget signals
// take part. Mouse feeds events straight to the picture widget, and no event loop runs, so
// anything released through deleteLater lives until the test flushes deferred deletes itself.
class GribRequestWindowFormTest : public GribWindowFixture
{
protected:
    void SetUp() override
    {
        GribWindowFixture::SetUp();
        // Widgets need a QApplication, a plain QCoreApplication will not do. Skipping here leaves
        // form null, and TearDown still runs.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        form = new TGribRequestForm(nullptr);
        form->resize(800, 600);
        form->show();
    }
    void TearDown() override
    {
        // Deleting null is harmless, which covers the skipped case. The flush then destroys
        // dialogs still waiting for deletion before the base fixture is torn down.
        delete form.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        GribWindowFixture::TearDown();
    }
    void Mouse(QEvent::Type type, QPoint at)
    {
        QWidget* image = form->MainImage;
        // The last button argument is the state after the event, so a release reports no button
        // held.
        QMouseEvent event(type, QPointF(at), image->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(image, &event);
    }

    QPointer<TGribRequestForm> form;
};

} // namespace

TEST_F(GribRequestWindowFormTest, DragDrawsTheSelectionByExclusiveOr)
{
    EXPECT_EQ(GribRequestForm, form.data());
    TGribRequestWindow& rules = form->Rules();
    EXPECT_EQ(rules.State.ModelName, "GFS");
    ASSERT_FALSE(form->DisplayImage().isNull());
    EXPECT_EQ(form->DisplayImage().width(), form->MainImage->width());

    Mouse(QEvent::MouseButtonPress, {100, 100});
    Mouse(QEvent::MouseMove, {200, 160});
    Mouse(QEvent::MouseButtonRelease, {200, 160});
    EXPECT_GT(rules.State.RequestArea.East, rules.State.RequestArea.West);
    EXPECT_GT(rules.State.RequestArea.North, rules.State.RequestArea.South);
    EXPECT_TRUE(rules.SelectionShown);
    // Inside the area the map colour is exclusive-or'd with yellow (blue channel unchanged).
    const TMapPoint inside = rules.View.ImagePoint((rules.State.RequestArea.North + rules.State.RequestArea.South) / 2,
                                                   (rules.State.RequestArea.West + rules.State.RequestArea.East) / 2);
    // This copy keeps its pixels when the form repaints, because QImage detaches on write. It must
    // be taken before EraseSelection.
    const QImage shown = form->DisplayImage();
    rules.EraseSelection();
    const QImage bare = form->DisplayImage();
    // The equal alpha bytes cancel out, so what remains is red and green flipped: 0x00FFFF00.
    EXPECT_EQ(shown.pixel(inside.X, inside.Y) ^ bare.pixel(inside.X, inside.Y), 0xFFFF00u);
    EXPECT_FALSE(form->ParamLabel->text().isEmpty());
}

TEST_F(GribRequestWindowFormTest, RequestButtonOpensTheDialogThatSends)
{
    QByteArrayList lines;
    // The poster takes the place of real sending. Returning true reports the line as accepted.
    SetGribRequestPoster([&lines](const QByteArray& line) {
        lines.append(line);
        return true;
    });
    TGribRequestWindow& rules = form->Rules();
    rules.State.RequestArea = {40, 30, 220, 240, 1, 1};
    form->ParamButton->click();
    // The QPointer turns null once the dialog is destroyed, which is how the closing is observed
    // below.
    QPointer<TGribParamForm> dialog = form->GribParamForm();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(rules.GribParams, &dialog->Rules());
    EXPECT_EQ(dialog->Boxes[int(TGribBox::Lat0)]->text(), QStringLiteral("40N"));
    dialog->Boxes[int(TGribBox::Lat1)]->setText(QStringLiteral("20N"));
    // QLineEdit::setText does not emit textEdited, only typing does, so the signal is raised by
    // hand to make the dialog pass the value on to the shared state.
    emit dialog->Boxes[int(TGribBox::Lat1)]->textEdited(QStringLiteral("20N"));
    EXPECT_EQ(rules.State.RequestArea.South, 20);
    dialog->SendButtonClick();
    // Without this flush the dialog would still exist, since its deletion is only posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog);
    EXPECT_EQ(rules.GribParams, nullptr);
    ASSERT_EQ(lines.size(), 1);
    // Longitudes are held in degrees east: 220 becomes 360 - 220 = 140W and 240 becomes 120W. The
    // 20N is the edited value, not the original 30.
    EXPECT_TRUE(lines.first().startsWith("GFS:40N,20N,140W,120W|1,1|"));
    EXPECT_FALSE(UserIni->ReadString(LoggroveSection, GribParamPositionKey, QByteArray()).isEmpty());

    // A second press closes an open dialog; spot mode closes it too.
    form->ParamButton->click();
    ASSERT_TRUE(form->GribParamForm());
    form->ParamButton->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form->GribParamForm(), nullptr);
    form->ParamButton->click();
    form->SpotButton->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form->GribParamForm(), nullptr);
    EXPECT_FALSE(rules.State.GribMode);
    // In spot mode the same button opens the spot dialog instead of the area dialog.
    form->ParamButton->click();
    ASSERT_TRUE(form->SpotParamForm());
    EXPECT_EQ(rules.SpotParams, &form->SpotParamForm()->Rules());
}

TEST_F(GribRequestWindowFormTest, ModelBoxAndClosingSaveTheSettings)
{
    form->GribModelBox->setCurrentText(QStringLiteral("NAM"));
    EXPECT_EQ(form->Rules().State.ModelName, "NAM");
    form->close();
    EXPECT_EQ(UserIni->ReadString(LoggroveSection, "Grib Model", QByteArray()), "NAM");
}

TEST_F(GribRequestWindowFormTest, WorldBitmapIsReadTwiceSideBySide)
{
    // The file holds the world once, 360 degrees in 2880 pixels, or 8 pixels a degree. The loader
    // doubles it to 5760, so a view may run across the seam without wrapping.
    QImage file(2880, 2235, QImage::Format_Indexed8);
    file.setColorCount(2);
    file.setColor(0, qRgb(0, 0, 255));
    file.setColor(1, qRgb(0, 255, 0));
    file.fill(0);
    for (int y = 0; y < 100; ++y)
        file.setPixel(10, y, 1);
    const QByteArray path = Root() + "world8.bmp";
    ASSERT_TRUE(file.save(QString::fromLocal8Bit(path), "BMP"));
    // A path that cannot be read is passed over and the next one tried. With no readable path the
    // result is a null image.
    const QImage world = LoadWorldBitmap({Root() + "missing.bmp", path});
    ASSERT_EQ(world.size(), QSize(5760, 2235));
    EXPECT_EQ(world.pixelColor(10, 50), QColor(0, 255, 0));
    // Column 10 comes back at 2880 + 10 = 2890, and its blue neighbour shows that the copy is not
    // shifted.
    EXPECT_EQ(world.pixelColor(2890, 50), QColor(0, 255, 0));
    EXPECT_EQ(world.pixelColor(2891, 50), QColor(0, 0, 255));
    EXPECT_TRUE(LoadWorldBitmap({Root() + "missing.bmp"}).isNull());
}
