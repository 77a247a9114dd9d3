// The GRIB display settings window: panels loaded from style lines, edits written back and passed
// on to the viewer only after a pause, one fill per kind, "More" lines; and the window opened from
// the viewer on a fixture file, its change redrawn and saved; what becomes of both windows when
// the viewer leaves the file they show.

#include "FileIO.h"
#include "Folders.h"
#include "GribInfoForm.h"
#include "GribSettingsForm.h"
#include "GribStyleEdit.h"
#include "GribViewTestData.h"
#include "IniFile2.h"
#include "LayerStyles.h"
#include "SingleInstance.h"
#include "ViewerMainForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

namespace {

template <typename Condition>
bool SettingsWaitFor(Condition condition, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(GribStyleEdit, PanelValuesAndLines)
{
    QByteArrayList styles = {"ICE C/1.0=1;gradient;10;;255", "PRMSL=1;Contours;4:2,3;0;200", "UGRD=0;barbs;;255;x"};
    TStylePanelValues ice = LoadStylePanel(styles, 0);
    EXPECT_TRUE(ice.Spacing.isEmpty() && ice.Size.isEmpty());
    EXPECT_TRUE(ice.VariableColour);
    EXPECT_EQ(StylePanelValue(ice), "1;gradient;:;variablecolor;255");
    const TStylePanelValues prmsl = LoadStylePanel(styles, 1);
    EXPECT_EQ(prmsl.Style, "contours");
    EXPECT_EQ(prmsl.Spacing, "4");
    EXPECT_EQ(prmsl.Size, "2");
    const TStylePanelValues wind = LoadStylePanel(styles, 2);

    // Panels are captioned with the request forms' words for the records.
    const struct {
        const char* Line;
        const char* Caption;
    } captions[] = {
        {"U GRD/105.10=1;barbs;1:1;0;255", "WIND"},
        {"U GRD/105.10#=1;gradient;:;variablecolor;128", "WIND#"},
        {"PRMSL/102.0=1;contours;4:1;0;255", "MSLP"},
        {"R H/105.2=1;gradient;:;variablecolor;255", "RH"},
        {"SPF H/105.2=1;gradient;:;variablecolor;255", "SPF_H/105.2"},
        {"V GRD/105.10=1;barbs;1:1;0;255", "V GRD/105.10"},
    };
    for (const auto& c : captions)
        EXPECT_EQ(LoadStylePanel({c.Line}, 0).DisplayName, c.Caption) << c.Line;
    EXPECT_EQ(wind.Size, "1");  // barbs without a size
    EXPECT_EQ(wind.Transparency, 100);
    EXPECT_TRUE(SetMoreStyleLine(styles, 2, true));
    EXPECT_EQ(styles.value(3), "UGRD#=1;gradient;:;variablecolor;128");
    EXPECT_TRUE(LoadStylePanel(styles, 2).More);
    EXPECT_EQ(StylePanelLineName(styles, 3, "UGRD"), "UGRD#");
    EXPECT_TRUE(SetMoreStyleLine(styles, 2, false));
    EXPECT_EQ(styles.size(), 3);
    SetStyleValue(styles, "NEW", "1;arrows;:1;0;255");
    EXPECT_EQ(styles.last(), "NEW=1;arrows;:1;0;255");

    // A shading colour keeps its options when the panel writes the line back (before, a change of
    // transparency wrote colour 0 without them); another style takes the colour alone.
    TStylePanelValues rain = LoadStylePanel({"P RATE/1.0=1;shading;:;255,max=10,min=2;200"}, 0);
    EXPECT_EQ(rain.Colour, 255u);
    EXPECT_FALSE(rain.VariableColour);
    rain.Transparency = 150;
    EXPECT_EQ(StylePanelValue(rain), "1;shading;:;255,max=10,min=2;150");
    rain.Style = "contours";
    EXPECT_EQ(StylePanelValue(rain), "1;contours;:;255;150");
}

TEST(GribSettingsWindow, OpensBesideTheViewer)
{
    const QRect work(0, 0, 1280, 1000);
    const QSize settings(300, 400);
    const struct {
        QRect Viewer;
        bool Maximised;
        QRect Settings;
        QPoint Viewer2;
    } cases[] = {
        // Room on the left: the window's right edge meets the viewer's left edge.
        {QRect(500, 100, 700, 600), false, QRect(200, 100, 300, 400), QPoint(500, 100)},
        // No room: at the left edge, the viewer moved right of it.
        {QRect(100, 100, 700, 600), false, QRect(0, 100, 300, 400), QPoint(300, 100)},
        // ... as far right as the work area allows.
        {QRect(50, 100, 1100, 600), false, QRect(0, 100, 300, 400), QPoint(180, 100)},
        // Low on the screen: moved up to end within the work area.
        {QRect(500, 800, 700, 150), false, QRect(200, 600, 300, 400), QPoint(500, 800)},
        // Beside a maximised viewer: from the top of its picture down to the bottom.
        {QRect(0, 0, 1280, 1000), true, QRect(0, 60, 300, 940), QPoint(0, 0)},
    };
    for (const auto& c : cases) {
        const TSettingsPlacement place = PlaceSettingsWindow(c.Viewer, c.Maximised, 60, settings, work);
        EXPECT_EQ(place.Settings, c.Settings) << c.Viewer.x() << ',' << c.Viewer.y();
        EXPECT_EQ(place.Viewer, c.Viewer2) << c.Viewer.x() << ',' << c.Viewer.y();
    }
    // Taller than the work area: its height at the top.
    EXPECT_EQ(PlaceSettingsWindow(QRect(500, 100, 700, 600), false, 0, QSize(300, 1200), work).Settings,
              QRect(200, 0, 300, 1000));
}

TEST(GribSettingsWindow, EditsPassedOnAfterAPauseAndOneFillPerKind)
{
    QByteArrayList styles = {"TMP=1;gradient;2:;variablecolor;200", "PRMSL=1;contours;4:1;0;255",
                             "WIND=1;barbs;1:1;0;255", "CAPE=0;shading;:;255;100"};
    int changed = 0;
    tovimar::TGribSettingsForm form([&] { return &styles; }, [&] { ++changed; }, nullptr, nullptr);
    ASSERT_EQ(form.Panels().size(), 4);
    tovimar::TGribParameterForm* prmsl = form.Panels()[1];
    EXPECT_EQ(prmsl->title(), QStringLiteral("PRMSL"));
    EXPECT_EQ(prmsl->SpacingBox->text(), QStringLiteral("4"));

    // Each panel is shown whole: the window opens as wide as its widest panel.
    form.show();
    QCoreApplication::processEvents();
    for (tovimar::TGribParameterForm* panel : form.Panels())
        EXPECT_GE(panel->width(), panel->sizeHint().width()) << panel->title().toStdString();
    form.hide();

    // Typing writes the line at once, but the viewer hears of it once, after the pause.
    prmsl->SpacingBox->setText(QStringLiteral("1"));
    prmsl->SpacingBox->setText(QStringLiteral("10"));
    prmsl->SpacingBox->setText(QStringLiteral("100"));
    EXPECT_EQ(styles[1], "PRMSL=1;contours;100:1;0;255");
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(form.NotifyTimer->isActive());
    ASSERT_TRUE(SettingsWaitFor([&] { return changed == 1; }));
    EXPECT_FALSE(form.NotifyTimer->isActive());

    // A second gradient hides the first; a hidden panel whose style is switched becomes visible.
    tovimar::TGribParameterForm* cape = form.Panels()[3];
    cape->GradientButton->click();
    EXPECT_TRUE(cape->EnabledBox->isChecked());
    EXPECT_TRUE(styles[3].startsWith("CAPE=1;gradient;"));
    EXPECT_TRUE(styles[0].startsWith("TMP=0;gradient;"));
    EXPECT_FALSE(form.Panels()[0]->EnabledBox->isChecked());
    EXPECT_TRUE(styles[2].startsWith("WIND=1;barbs"));  // barbs stay
    // The colour of a gradient cannot be changed.
    cape->ColorButtonDoubleClick();
    EXPECT_TRUE(cape->VariableColour());

    // "More" under the barbs adds a gradient line and a panel for it.
    form.Panels()[2]->MoreCheckbox->click();
    EXPECT_EQ(styles.value(3), "WIND#=1;gradient;:;variablecolor;128");
    ASSERT_TRUE(SettingsWaitFor([&] { return form.Panels().size() == 5; }));
    EXPECT_EQ(form.Panels()[3]->title(), QStringLiteral("WIND#"));
    // The extra line has no "More" of its own: a second "#" line would take the edits of its
    // panel to the parameter's first line.
    const QByteArrayList withMore = styles;
    form.Panels()[3]->MoreCheckbox->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(styles, withMore);
    EXPECT_FALSE(form.Panels()[3]->MoreCheckbox->isChecked());
    EXPECT_EQ(form.Panels().size(), 5);
    form.FlushNotify();
}

TEST(GribSettingsWindow, OpenedFromTheViewerRedrawsAndSaves)
{
    QTemporaryDir program, data, runtime;
    const QByteArray oldRoot = qgetenv(DataRootEnvironmentVariable), oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv(DataRootEnvironmentVariable, data.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    ReleaseInstance();
    {
        TGrib grib;
        const TMapTestGrid grid{20, 0, -10, 10, 3, 3};
        grib.AddRecord(MakeMapRecord("PRMSL", 102, 0, grid, 101300, 45000, 0), false);
        grib.AddRecord(MakeMapRecord("U GRD", 105, 10, grid, 5, 45000, 0), false);
        grib.AddRecord(MakeMapRecord("V GRD", 105, 10, grid, 0, 45000, 0), false);
        ASSERT_TRUE(CreateFolderPath(data.path().toUtf8() + "/Files/"));
        const QByteArray file = data.path().toUtf8() + "/Files/gfs.grb";
        ASSERT_TRUE(SaveGribToFile(grib, file, false));
        auto form = std::make_unique<tovimar::TMainForm>(program.path().toUtf8() + '/', "Tovimar");
        form->FormCreate({"-m1", file}, program.path().toUtf8() + "/Tovimar");
        form->ShowMessage = [](const QByteArray&, int) {};
        form->resize(500, 400);
        form->show();
        ASSERT_TRUE(SettingsWaitFor([&] { return form->ShownFile() == file; }));
        EXPECT_TRUE(form->GribSettingsButton->isVisible());
        EXPECT_TRUE(form->GribDetails1->isEnabled());
        // With no room on the viewer's left, the settings window opens at the screen's left edge
        // and the viewer moves right of it.
        form->move(10, 50);
        form->GribSettingsButtonClick();
        ASSERT_NE(tovimar::GribSettingsForm, nullptr);
        EXPECT_EQ(tovimar::GribSettingsForm->frameGeometry().left(), 0);
        EXPECT_GT(form->frameGeometry().left(), 10);
        const QByteArrayList styles = form->GribView().Layers->StyleList;
        ASSERT_EQ(tovimar::GribSettingsForm->Panels().size(), styles.size());
        tovimar::TGribParameterForm* panel = tovimar::GribSettingsForm->Panels().first();
        const QByteArray name = panel->ParameterName();
        panel->TransparencyBar->setValue(42);
        tovimar::GribSettingsForm->FlushNotify();
        // The viewer redraws and saves the list in its settings.
        ASSERT_TRUE(SettingsWaitFor([&] {
            return form->Start().ViewerIniFile().ReadString(StyleSectionName(styles), name, {}).endsWith(";42");
        }));
        tovimar::GribSettingsForm->OKButton->click();
        ASSERT_TRUE(SettingsWaitFor([] { return tovimar::GribSettingsForm == nullptr; }));
        EXPECT_FALSE(form->GribSettingsButton->isChecked());
    }
    ReleaseInstance();
    qputenv(DataRootEnvironmentVariable, oldRoot);
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
}

// A viewer on a private data root, showing the first of two files in its Files folder.
class ViewerLeavesGribFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        oldRoot_ = qgetenv(DataRootEnvironmentVariable);
        oldRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv(DataRootEnvironmentVariable, data_.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
        ReleaseInstance();
        const TMapTestGrid grid{20, 0, -10, 10, 3, 3};
        TGrib first, second;
        first.AddRecord(MakeMapRecord("PRMSL", 102, 0, grid, 101300, 45000, 0), false);
        first.AddRecord(MakeMapRecord("U GRD", 105, 10, grid, 5, 45000, 0), false);
        first.AddRecord(MakeMapRecord("V GRD", 105, 10, grid, 0, 45000, 0), false);
        second.AddRecord(MakeMapRecord("TMP", 105, 2, grid, 290, 45000, 0), false);
        second.AddRecord(MakeMapRecord("HTSGW", 1, 0, grid, 2, 45000, 0), false);
        second.AddRecord(MakeMapRecord("CAPE", 1, 0, grid, 100, 45000, 0), false);
        ASSERT_TRUE(CreateFolderPath(data_.path().toUtf8() + "/Files/"));
        firstFile_ = data_.path().toUtf8() + "/Files/first.grb";
        secondFile_ = data_.path().toUtf8() + "/Files/second.grb";
        ASSERT_TRUE(SaveGribToFile(first, firstFile_, false));
        ASSERT_TRUE(SaveGribToFile(second, secondFile_, false));
        form_ = std::make_unique<tovimar::TMainForm>(program_.path().toUtf8() + '/', "Tovimar");
        form_->FormCreate({"-m1", firstFile_}, program_.path().toUtf8() + "/Tovimar");
        form_->ShowMessage = [](const QByteArray&, int) {};
        form_->resize(500, 400);
        form_->show();
        ASSERT_TRUE(SettingsWaitFor([&] { return form_->ShownFile() == firstFile_; }));
    }

    void TearDown() override
    {
        form_.reset();
        QCoreApplication::processEvents();
        ReleaseInstance();
        qputenv(DataRootEnvironmentVariable, oldRoot_);
        qputenv("XDG_RUNTIME_DIR", oldRuntime_);
    }

    QByteArray Saved(const QByteArrayList& styles, const QByteArray& name)
    {
        return TIniFile2(data_.path().toUtf8() + "/Tovimar.ini").ReadString(StyleSectionName(styles), name, {});
    }

    QTemporaryDir program_, data_, runtime_;
    QByteArray oldRoot_, oldRuntime_, firstFile_, secondFile_;
    std::unique_ptr<tovimar::TMainForm> form_;
};

TEST_F(ViewerLeavesGribFile, EditInItsPauseIsSavedAndThePanelsFollowTheNewFile)
{
    form_->GribSettingsButtonClick();
    ASSERT_NE(tovimar::GribSettingsForm, nullptr);
    const QByteArrayList firstStyles = form_->GribView().Layers->StyleList;
    tovimar::TGribParameterForm* panel = tovimar::GribSettingsForm->Panels().first();
    const QByteArray name = panel->ParameterName();
    panel->TransparencyBar->setValue(42);
    ASSERT_TRUE(tovimar::GribSettingsForm->NotifyTimer->isActive());
    // Another file opens before the pause is over: the edit is kept for the file it was made on.
    form_->OpenFile(secondFile_);
    ASSERT_EQ(form_->ShownFile(), secondFile_);
    EXPECT_TRUE(Saved(firstStyles, name).endsWith(";42")) << Saved(firstStyles, name).constData();

    // The panels are the new file's, and their edits go into its lines.
    const QByteArrayList secondStyles = form_->GribView().Layers->StyleList;
    ASSERT_NE(tovimar::GribSettingsForm, nullptr);
    ASSERT_EQ(tovimar::GribSettingsForm->Panels().size(), secondStyles.size());
    for (int i = 0; i < secondStyles.size(); ++i)
        EXPECT_EQ(tovimar::GribSettingsForm->Panels()[i]->ParameterName(), secondStyles[i].left(secondStyles[i].indexOf('=')));
    tovimar::TGribParameterForm* last = tovimar::GribSettingsForm->Panels().last();
    last->TransparencyBar->setValue(77);
    EXPECT_EQ(form_->GribView().Layers->StyleList.size(), secondStyles.size());
    // The viewer closes before the pause is over: the edit is saved all the same.
    form_->close();
    EXPECT_TRUE(Saved(secondStyles, last->ParameterName()).endsWith(";77"));
}

TEST_F(ViewerLeavesGribFile, DetailsWindowClosesWithTheFileItReads)
{
    QPointer<tovimar::TGribInfoForm> details;
    bool touched = false;
    QTimer::singleShot(0, form_.get(), [&] {
        details = qobject_cast<tovimar::TGribInfoForm*>(QApplication::activeModalWidget());
        ASSERT_TRUE(details);
        // A new file shows up (the folder watcher or the station opens it) while the window is open.
        form_->OpenFile(secondFile_);
        if (details && details->isVisible()) {
            // Choices on the window read its file set.
            details->PageControl->setCurrentIndex(1);
            details->VHBox->setCurrentIndex(0);
            details->LoadButClick();
            details->close();
        }
        touched = true;
    });
    form_->GribDetails1Click();
    EXPECT_TRUE(touched);
    EXPECT_FALSE(details);
    EXPECT_EQ(form_->ShownFile(), secondFile_);
}

} // namespace
