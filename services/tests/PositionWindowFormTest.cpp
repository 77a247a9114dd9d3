#include "DataInputForm.h"
#include "DateTimeUtils.h"
#include "PositionForm.h"
#include "PositionSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

class PositionFormEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (QCoreApplication::instance())
            return;
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "services_tests";
        static char* argv[] = {name, nullptr};
        static QApplication* app = new QApplication(argc, argv);
        (void)app;
    }
};

[[maybe_unused]] ::testing::Environment* const positionFormEnvironment =
    ::testing::AddGlobalTestEnvironment(new PositionFormEnvironment);

} // namespace

TEST(PositionWindowFormSmoke, DataInputPushesIntoPositionWindow)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    ScopedTestClock clock(EncodeDateTime(2024, 3, 1, 12, 0));
    ClearCurrentPosition();
    PositionForm = new TPositionForm(nullptr);
    int stored = 0;
    PositionForm->StoreHook = [&stored](const QByteArray&, const QByteArray&, TDateTime time, const QByteArray&,
                                        const QByteArray&) { stored += time != 0; };
    EXPECT_TRUE(PositionForm->LatBox->text().isEmpty());
    EXPECT_EQ(PositionForm->windowTitle(), QStringLiteral("Position Report / MAROB "));

    // Pasting "lat, lon" fills both boxes.
    PositionForm->LatBox->setText(QStringLiteral("47.5, -122.3"));
    EXPECT_EQ(PositionForm->LatBox->text(), QStringLiteral("47.5"));
    EXPECT_EQ(PositionForm->LonBox->text(), QStringLiteral("-122.3"));

    // Checking "Data input Enabled" creates the data input window; a pushed reading fills the boxes.
    PositionForm->DataInputEnabledBox->setChecked(true);
    PositionForm->DataInputEnabledBoxClick();
    ASSERT_TRUE(DataInputForm);
    DataInputForm->NMEAenabledBox->setChecked(true);
    DataInputForm->SyncPositionWindow();
    EXPECT_EQ(PositionForm->CloseButton->text(), QStringLiteral("Hide"));
    DataInputForm->InputLatitude->setText(QStringLiteral("48.1"));
    DataInputForm->InputDateTime->setText(QStringLiteral("2024/03/01 11:59:58"));
    DataInputForm->AvgSpeed->setText(QStringLiteral("   6.5"));
    DataInputForm->PushToPositionWindow();
    EXPECT_EQ(PositionForm->LatBox->text(), QStringLiteral("48.1"));
    EXPECT_EQ(PositionForm->LonBox->text(), QStringLiteral("-122.3"));
    EXPECT_EQ(PositionForm->SpeedBox->text(), QStringLiteral("6.5"));
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(PositionForm->ReportTimerTick().DataInputLabel, QByteArrayLiteral("Data input active"));

    // Magnetic variation for the stored position, then typed by the operator.
    DataInputForm->Latitude = 48.1;
    DataInputForm->Longitude = -122.3;
    DataInputForm->ComputeMagVar();
    EXPECT_TRUE(DataInputForm->InputMagVar->text().endsWith(QStringLiteral("E")));
    EXPECT_GT(DataInputForm->MagneticVariation, 10);
    DataInputForm->InputMagVar->setText(QStringLiteral("5W"));
    EXPECT_DOUBLE_EQ(DataInputForm->MagneticVariation, -5);

    // Validation with the boxes as they stand; a bad course is reported without a dialog.
    PositionForm->CourseBox->setText(QStringLiteral("270M"));
    EXPECT_FALSE(PositionForm->ValidateReport("WL2K", false));
    PositionForm->CourseBox->setText(QStringLiteral("270 T"));
    emit PositionForm->CourseBox->editingFinished();
    EXPECT_EQ(PositionForm->CourseBox->text(), QStringLiteral("270T"));
    EXPECT_TRUE(PositionForm->ValidateReport("WL2K", false));

    // Closing the position window closes the data input window without asking.
    PositionForm->close();
    EXPECT_FALSE(DataInputForm->isVisible());
    delete DataInputForm.data();
    delete PositionForm.data();
    EXPECT_FALSE(PositionForm);
    EXPECT_FALSE(DataInputForm);
}
