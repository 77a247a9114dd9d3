#include "DataInputForm.h"
#include "Codepage.h"
#include "CustomReport.h"
#include "DateTimeUtils.h"
#include "FileIO.h"
#include "Folders.h"
#include "IniFile2.h"
#include "Mail.h"
#include "PositionForm.h"
#include "PositionReports.h"
#include "PositionSettings.h"
#include "PositionSetupForms.h"
#include "SettingsStores.h"
#include "StoreFolders.h"
#include "StoreSeams.h"
#include "WindowBounds.h"
#include "WidgetTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

// The window's settings file in a temporary data root; the globals are given back at the end,
// also when a test stops early.
struct TScopedPositionRoot {
    QTemporaryDir Dir;
    QByteArray Root = QFile::encodeName(Dir.path()) + '/';
    mutable TIniFile2 Ini{Root + "Brevant.ini"};
    TIniFile2* SavedIni = UserIni;
    QByteArray SavedRoot = UserRootPath;
    TScopedPositionRoot()
    {
        UserIni = &Ini;
        UserRootPath = Root;
    }
    ~TScopedPositionRoot()
    {
        UserIni = SavedIni;
        UserRootPath = SavedRoot;
    }
};

}  // namespace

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

// A position window opened from the Modules menu (or at start-up) is not assigned by its opener: it
// is the one the data input pushes into, and it takes the readings of an input already running.
// Switching the input off gives the boxes back to the operator.
TEST(PositionWindowFormSmoke, WindowOpenedAnywhereReceivesTheDataInput)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    ScopedTestClock clock(EncodeDateTime(2024, 3, 1, 12, 0));
    ClearCurrentPosition();
    DataInputForm = new TDataInputForm(nullptr);
    DataInputForm->NMEAenabledBox->setChecked(true);
    ASSERT_FALSE(PositionForm);

    auto* form = new TPositionForm(nullptr);
    EXPECT_EQ(PositionForm.data(), form);
    EXPECT_TRUE(form->DataInputEnabledBox->isChecked());
    form->StoreHook = [](const QByteArray&, const QByteArray&, TDateTime, const QByteArray&, const QByteArray&) {};
    DataInputForm->InputLatitude->setText(QStringLiteral("45\xB0" "07.64'N"));
    DataInputForm->InputLongitude->setText(QStringLiteral("008\xB0" "34.30'W"));
    DataInputForm->PushToPositionWindow();
    EXPECT_EQ(form->LatBox->text(), QStringLiteral("45\xB0" "07.64'N"));
    EXPECT_EQ(form->LonBox->text(), QStringLiteral("008\xB0" "34.30'W"));

    // The input pushed a time; with the data input switched off, Now writes the present time.
    DataInputForm->InputDateTime->setText(QStringLiteral("2024/03/01 11:50:00"));
    DataInputForm->PushToPositionWindow();
    // Shown in the window's own format, which follows the locale's short date.
    EXPECT_EQ(form->DateTimeBox->text(), AnsiToUnicode(form->FormatDisplayTime(EncodeDateTime(2024, 3, 1, 11, 50))));
    form->DataInputEnabledBox->setChecked(false);
    form->DataInputEnabledBoxClick();
    form->NowButton->click();
    EXPECT_EQ(form->DateTimeBox->text(), AnsiToUnicode(form->FormatDisplayTime(EncodeDateTime(2024, 3, 1, 12, 0))));

    DataInputForm->NMEAenabledBox->setChecked(false);
    delete form;
    delete DataInputForm.data();
    EXPECT_FALSE(PositionForm);
}

// A new window holding a fix two seconds old (the test clock at 2024-03-01 12:00).
TPositionForm* NewFormWithAFix()
{
    ClearCurrentPosition();
    auto* form = new TPositionForm(nullptr);
    form->LatBox->setText(QStringLiteral("45 10.15N"));
    form->LonBox->setText(QStringLiteral("8 36.82W"));
    form->DateTimeBox->setText(AnsiToUnicode(form->FormatDisplayTime(EncodeDateTime(2024, 3, 1, 11, 59, 58))));
    return form;
}

// The YOTREPS and MarineTraffic checks read the callsign/ID and MMSI boxes of their tabs.
TEST(PositionWindowFormSmoke, ReportChecksReadTheTabBoxes)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    ScopedTestClock clock(EncodeDateTime(2024, 3, 1, 12, 0));
    auto* form = NewFormWithAFix();
    struct Case {
        const char* kind;
        QLineEdit* box;
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"Yotreps", form->YRCallsignBox, "Q1POS", true},
        {"Yotreps", form->YRCallsignBox, "", false},
        {"MarineTraffic", form->MTMMSIbox, "123456789", true},
        {"MarineTraffic", form->MTMMSIbox, "12345", false},
    };
    for (const Case& c : cases) {
        c.box->setText(QString::fromLatin1(c.text));
        EXPECT_EQ(form->ValidateReport(c.kind, false), c.ok) << c.kind << " " << c.text;
    }
    delete form;
}

// Heights and temperatures have their own unit choices: feet and Fahrenheit together pass the
// checks and both conversions reach the report.
TEST(PositionWindowFormSmoke, HeightAndTemperatureUnitsAreChosenApart)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    ScopedTestClock clock(EncodeDateTime(2024, 3, 1, 12, 0));
    auto* form = NewFormWithAFix();
    form->YRCallsignBox->setText(QStringLiteral("Q1POS"));
    form->IncludeWeatherBox->setChecked(true);
    form->MarineReportBox->setChecked(true);
    form->WaveHeightBox->setText(QStringLiteral("6"));
    form->AirTempBox->setText(QStringLiteral("77"));
    form->BarometerBox->setText(QStringLiteral("1013"));
    form->FeetButton->click();
    form->FarenheitButton->click();
    EXPECT_TRUE(form->FeetButton->isChecked());
    EXPECT_TRUE(form->ValidateReport("Yotreps", false));
    const QByteArrayList body = BuildYotrepsReport(form->ReportInputs())->Body;
    EXPECT_TRUE(body.contains("WAVE_HT: 1.8M")) << body.join('|').constData();
    EXPECT_TRUE(body.contains("AIR_TEMP: 25.0C")) << body.join('|').constData();

    form->MetersButton->click();
    form->CelsiusButton->click();
    EXPECT_TRUE(form->MetersButton->isChecked() && !form->FeetButton->isChecked());
    EXPECT_TRUE(form->CelsiusButton->isChecked() && !form->FarenheitButton->isChecked());
    delete form;
}

// The custom tab sends the template expanded with the boxes; the footer tab shows its file and keeps
// its choices.
TEST(PositionWindowFormSmoke, CustomAndFooterTabs)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    ScopedTestClock clock(EncodeDateTime(2024, 3, 1, 12, 0));
    ClearCurrentPosition();
    const TScopedPositionRoot settings;
    const QByteArray& root = settings.Root;
    TIniFile2& ini = settings.Ini;
    ASSERT_TRUE(WriteStringToFile(root + "CustomReport.msg",
                                  "To: reports@example.org\r\nX-Via: WL2K\r\nSubject: Noon <Date yyyy-mm-dd>\r\n\r\n"
                                  "At <Lat DD.ddddd>,<Lon DDD.ddddd> COG <cog>\r\n", false));
    ASSERT_TRUE(WriteStringToFile(root + "PosFooter.txt", "-- <lat> <lon>\r\n", false));
    ini.WriteBool(PositionReportSectionName, PosFooterEnabledKeyName, true);
    ini.WriteBool(PositionReportSectionName, PosFooterAllKeyName, true);
    std::vector<QByteArray> sent;
    TStoreSeams seams;
    seams.RouteMessage = [&](TMail& mail, const QByteArray&, const QByteArray&) {
        sent.push_back(mail.Header.join("\r\n") + "\r\n\r\n" + mail.Body.join("\r\n"));
        return true;
    };
    ScopedStoreSeams scoped(seams);

    PositionForm = new TPositionForm(nullptr);
    EXPECT_GE(PositionForm->PageControl->indexOf(PositionForm->CustomTab), 0);
    EXPECT_GE(PositionForm->PageControl->indexOf(PositionForm->FooterTab), 0);
    EXPECT_TRUE(PositionForm->PFEnabledBox->isChecked());
    EXPECT_TRUE(PositionForm->PFAllButton->isChecked());
    ASSERT_TRUE(PositionForm->CustomTemplate);
    PositionForm->LatBox->setText(QStringLiteral("47 36.12342N"));
    PositionForm->LonBox->setText(QStringLiteral("122 20.25W"));
    // Typed in the window's own format, which follows the locale's short date.
    PositionForm->DateTimeBox->setText(
        AnsiToUnicode(PositionForm->FormatDisplayTime(EncodeDateTime(2024, 3, 1, 11, 0))));
    PositionForm->CourseBox->setText(QStringLiteral("045T"));
    PositionForm->ShowCustomPreview();
    PositionForm->ShowFooterPreview();
    EXPECT_EQ(PositionForm->CRPreviewMemo->toPlainText(), QStringLiteral("At 47.60206,-122.33750 COG 045T"));
    EXPECT_TRUE(PositionForm->PFPreviewMemo->toPlainText().startsWith(QStringLiteral("-- 47")));

    PositionForm->ReportTime = EncodeDateTime(2024, 3, 1, 12, 0);
    ASSERT_TRUE(PositionForm->SendReport(TReportKind::Custom));
    ASSERT_EQ(sent.size(), 1u);
    auto back = TMail::CreateFromText(sent[0]);
    EXPECT_EQ(back->GetHeader("Subject"), QByteArray("Noon 2024-03-01"));
    EXPECT_EQ(back->Body.value(0), QByteArray("At 47.60206,-122.33750 COG 045T"));
    EXPECT_EQ(ini.ReadString(PositionReportSectionName, CustomReportLastSentKey, ""), QByteArray("2024/03/01 12:00:00"));

    // On connect only to the template's X-Via.
    PositionForm->CROnConnectBox->setChecked(true);
    PositionForm->LastSent[int(TReportKind::Custom)] = "2024/03/01 11:00:00";
    PositionForm->CRNoMoreThanBox->setText(QStringLiteral("0"));
    PositionForm->SendCustomReportOnConnect("K1ABC");
    EXPECT_EQ(sent.size(), 1u);
    PositionForm->SendCustomReportOnConnect("wl2k");
    EXPECT_EQ(sent.size(), 2u);

    PositionForm->PFSelectedButton->setChecked(true);
    PositionForm->SaveReportSettings();
    EXPECT_FALSE(ini.ReadBool(PositionReportSectionName, PosFooterAllKeyName, true));
    EXPECT_TRUE(ini.ReadBool(PositionReportSectionName, "Custom Send On Connect", false));
    delete PositionForm.data();
}

// Template and footer saved from an editor with a byte-order mark: the template keeps its To, and
// neither the footer preview nor its setup memo shows the mark's bytes.
TEST(PositionWindowFormSmoke, FilesWithAByteOrderMark)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    ClearCurrentPosition();
    const TScopedPositionRoot settings;
    const QByteArray& root = settings.Root;
    ASSERT_TRUE(WriteStringToFile(root + "CustomReport.msg",
                                  "\xEF\xBB\xBFTo: reports@example.org\r\nSubject: Noon\r\n\r\nAt <lat>\r\n", false));
    ASSERT_TRUE(WriteStringToFile(root + "PosFooter.txt", "\xEF\xBB\xBF-- <lat>\r\n", false));
    PositionForm = new TPositionForm(nullptr);
    ASSERT_TRUE(PositionForm->CustomTemplate);
    EXPECT_EQ(PositionForm->CustomTemplate->GetHeader("To"), QByteArray("reports@example.org"));
    PositionForm->ShowFooterPreview();
    EXPECT_TRUE(PositionForm->PFPreviewMemo->toPlainText().startsWith(QStringLiteral("-- ")));
    {
        TPositionFooterSetupForm setup(PositionForm);
        EXPECT_EQ(setup.PFSetupMemo->toPlainText(), QStringLiteral("-- <lat>\n"));
    }
    delete PositionForm.data();
}

// The setup windows write the template and the footer file; the preview keeps the typed subject.
TEST(PositionWindowFormSmoke, SetupWindowsWriteTheirFiles)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    ScopedTestClock clock(EncodeDateTime(2024, 3, 1, 12, 0));
    ClearCurrentPosition();
    const TScopedPositionRoot settings;
    const QByteArray& root = settings.Root;
    TIniFile2& ini = settings.Ini;
    PositionForm = new TPositionForm(nullptr);
    EXPECT_FALSE(PositionForm->CustomTemplate);
    PositionForm->LatBox->setText(QStringLiteral("47 36.12342N"));
    PositionForm->LonBox->setText(QStringLiteral("122 20.25W"));
    PositionForm->CourseBox->setText(QStringLiteral("045T"));
    {
        TCustomReportSetupForm setup(PositionForm);
        ASSERT_TRUE(PositionForm->CustomTemplate);
        setup.ToBox->setText(QStringLiteral("reports@example.org"));
        setup.SubjectBox->setText(QStringLiteral("Course <cog>"));
        setup.CRMessage->setPlainText(QStringLiteral("<date> <Lat DD.ddddd> <Lon DDD.ddddd>"));
        setup.PreviewButton->setChecked(true);
        EXPECT_EQ(setup.SubjectBox->text(), QStringLiteral("Course 045T"));
        EXPECT_TRUE(setup.CRPreview->toPlainText().endsWith(QStringLiteral("47.60206 -122.33750")));
        setup.FormatButton->setChecked(true);
        EXPECT_EQ(setup.SubjectBox->text(), QStringLiteral("Course <cog>"));
        setup.OkClick();
        EXPECT_EQ(setup.result(), int(QDialog::Accepted));
    }
    auto saved = TMail::CreateFromFile(root + "CustomReport.msg");
    EXPECT_EQ(saved->GetHeader("To"), QByteArray("reports@example.org"));
    EXPECT_EQ(saved->GetHeader("Subject"), QByteArray("Course <cog>"));
    EXPECT_EQ(ini.ReadString(PositionReportSectionName, CustomReportFilenameKey, ""), root + "CustomReport.msg");
    {
        TPositionFooterSetupForm setup(PositionForm);
        EXPECT_EQ(UnicodeToAnsi(setup.PFSetupMemo->toPlainText()).replace("\n", "\r\n"), DefaultFooterText());
        setup.OkClick();
        EXPECT_EQ(setup.result(), int(QDialog::Accepted));
    }
    EXPECT_EQ(ReadFileToString(root + "PosFooter.txt"), DefaultFooterText());
    delete PositionForm.data();
}

// The address buttons append the address book's selection, Via asks the main window for the path,
// the Edit menu follows the focused box and the view, and the window's place is kept.
TEST(PositionWindowFormSmoke, CustomReportSetupAddressesViaEditMenuAndPlacement)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    const TScopedPositionRoot settings;
    const QByteArray& root = settings.Root;
    const TCustomReportSetupHooks savedHooks = CustomReportSetupHooks;
    QByteArray picked = "\"Net Control\" <nc@example.org>";
    QByteArrayList viaAsked;
    CustomReportSetupHooks.PickAddresses = [&picked](QWidget*) { return picked; };
    CustomReportSetupHooks.NormalizeAddresses = [](const QByteArray& list) { return QByteArray(list).replace("K1ABC", "radio:K1ABC"); };
    CustomReportSetupHooks.PostViaForAddress = [&viaAsked](const QByteArray& address) {
        viaAsked.append(address);
        return QByteArray("N0VIA");
    };
    PositionForm = new TPositionForm(nullptr);
    {
        TCustomReportSetupForm setup(PositionForm);
        setup.show();
        setup.ToButton->click();
        EXPECT_EQ(setup.ToBox->text(), QStringLiteral("\"Net Control\" <nc@example.org>"));
        EXPECT_TRUE(setup.ToBox->isModified());
        picked = "K1ABC";
        setup.ToButton->click();
        EXPECT_EQ(setup.ToBox->text(), QStringLiteral("\"Net Control\" <nc@example.org>, radio:K1ABC"));
        picked.clear();  // Cancel in the address book
        setup.BccButton->click();
        EXPECT_TRUE(setup.BCCbox->text().isEmpty());
        EXPECT_FALSE(setup.BCCbox->isModified());
        setup.ViaButton->click();
        EXPECT_EQ(viaAsked, QByteArrayList({"\"Net Control\" <nc@example.org>, radio:K1ABC"}));
        EXPECT_EQ(setup.ViaBox->text(), QStringLiteral("N0VIA"));

        // Copy and Cut need a selection in the Format view.
        setup.activateWindow();
        setup.SubjectBox->setFocus();
        setup.SubjectBox->setText(QStringLiteral("Noon"));
        setup.SubjectBox->deselect();
        setup.UpdateEditMenu();
        EXPECT_FALSE(setup.Copy1->isEnabled());
        setup.SelectAll1->trigger();
        setup.UpdateEditMenu();
        if (setup.focusWidget() == setup.SubjectBox) {
            EXPECT_TRUE(setup.SubjectBox->hasSelectedText());
            EXPECT_TRUE(setup.Copy1->isEnabled());
            EXPECT_TRUE(setup.Cut1->isEnabled());
        }
        setup.PreviewButton->setChecked(true);
        setup.UpdateEditMenu();
        EXPECT_FALSE(setup.Copy1->isEnabled());
        EXPECT_FALSE(setup.Paste1->isEnabled());
        setup.FormatButton->setChecked(true);

        setup.resize(setup.minimumWidth() + 40, setup.minimumHeight() + 30);
        setup.OkClick();
        EXPECT_EQ(setup.result(), int(QDialog::Accepted));
    }
    QByteArray stored;
    EXPECT_TRUE(ReadStoredWindowSize(CustomReportPlacementName, stored));
    EXPECT_FALSE(stored.isEmpty());
    auto saved = TMail::CreateFromFile(root + "CustomReport.msg");
    EXPECT_EQ(saved->GetHeader("X-Via"), QByteArray("N0VIA"));
    EXPECT_EQ(saved->GetHeader("To"), QByteArray("\"Net Control\" <nc@example.org>, radio:K1ABC"));
    delete PositionForm.data();
    CustomReportSetupHooks = savedHooks;
}

// In auto mode the button reads "Hide": it and Escape hide the window instead of closing it.
TEST(PositionWindowFormSmoke, HideInAutoModeKeepsTheWindow)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    const TScopedPositionRoot settings;
    PositionForm = new TPositionForm(nullptr);
    QPointer<TPositionForm> alive = PositionForm.data();
    PositionForm->show();
    PositionForm->CloseButton->setText(QStringLiteral("Hide"));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(PositionForm.data(), &escape);
    EXPECT_FALSE(alive.isNull());
    if (alive) {
        EXPECT_FALSE(alive->isVisible());
        delete alive.data();
    }
}

// Reports sent on each connection count for the auto mode as the timed ones do.
TEST(PositionWindowFormSmoke, ReportsOnConnectionPutTheWindowInAutoMode)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    const TScopedPositionRoot settings;
    auto* form = new TPositionForm(nullptr);
    EXPECT_EQ(form->CloseButton->text(), QStringLiteral("Close"));
    form->CROnConnectBox->click();
    EXPECT_EQ(form->CloseButton->text(), QStringLiteral("Hide"));
    form->CROnConnectBox->click();
    EXPECT_EQ(form->CloseButton->text(), QStringLiteral("Close"));
    form->WL2KOnConnectBox->setChecked(true);  // no click action of its own: read at the next update
    form->MTOnConnectBox->click();
    EXPECT_EQ(form->CloseButton->text(), QStringLiteral("Hide"));
    delete form;
}

// Closing the window keeps its boxes and choices: a new window shows them again, the comment's line
// breaks and the change stamps included. An empty section gives weather included, metres, Celsius.
TEST(PositionWindowFormSmoke, BoxesAndChoicesComeBackAfterClose)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    const TDateTime filled = EncodeDateTime(2024, 3, 1, 12, 0);
    ScopedTestClock clock(filled);
    ClearCurrentPosition();
    const TScopedPositionRoot settings;
    TIniFile2& ini = settings.Ini;

    auto* form = new TPositionForm(nullptr);
    EXPECT_TRUE(form->IncludeWeatherBox->isChecked());
    EXPECT_GE(form->PageControl1->indexOf(form->WeatherTab), 0);
    EXPECT_TRUE(form->MetersButton->isChecked());
    EXPECT_TRUE(form->CelsiusButton->isChecked());
    EXPECT_FALSE(form->MarineReportBox->isChecked());
    EXPECT_FALSE(form->DataInputEnabledBox->isChecked());
    EXPECT_EQ(form->PageControl->currentIndex(), 0);
    EXPECT_EQ(form->CloseButton->text(), QStringLiteral("Close"));

    form->LatBox->setText(QStringLiteral("47 36.12N"));
    form->LonBox->setText(QStringLiteral("122 20.25W"));
    form->DateTimeBox->setText(AnsiToUnicode(form->FormatDisplayTime(EncodeDateTime(2024, 3, 1, 11, 0))));
    form->CourseBox->setText(QStringLiteral("045T"));
    form->SpeedBox->setText(QStringLiteral("6.5"));
    form->CommentBox->setPlainText(QStringLiteral("Noon fix\nAll well"));
    form->WindDirectionBox->setEditText(QStringLiteral("NE"));
    form->SwellDirectionBox->setEditText(QStringLiteral("250T"));
    form->MarineReportBox->setChecked(true);
    struct Box { QLineEdit* TPositionForm::*box; const char* text; };
    const Box boxes[] = {
        {&TPositionForm::WindSpeedBox, "18"},   {&TPositionForm::WaveHeightBox, "4"},
        {&TPositionForm::WavePeriodBox, "7"},   {&TPositionForm::SwellHeightBox, "9"},
        {&TPositionForm::SwellPeriodBox, "12"}, {&TPositionForm::AirTempBox, "68"},
        {&TPositionForm::SeaTempBox, "61"},     {&TPositionForm::BarometerBox, "1012"},
        {&TPositionForm::BaroTrendBox, "-2"},   {&TPositionForm::CloudCoverBox, "40"},
        {&TPositionForm::VisibilityBox, "10"},
    };
    for (const Box& b : boxes)
        (form->*b.box)->setText(QString::fromLatin1(b.text));
    form->FeetButton->click();
    form->FarenheitButton->click();
    form->IncludeWeatherBox->setChecked(false);
    form->PageControl->setCurrentWidget(form->LoggingTab);
    const int loggingPage = form->PageControl->currentIndex();
    form->PFEnabledBox->setChecked(true);
    // Keys that other windows own stay; the position comes back through the store.
    ini.WriteString(PositionReportSectionName, MapLinkKey, "https://maps.example/?q=<lat>");
    ini.WriteString(PositionReportSectionName, CustomReportFilenameKey, "/tmp/Own report.msg");

    AdvanceTestClock(3600);
    QPointer<TPositionForm> closing = form;
    form->close();
    // Closing frees the window; the program-wide reference goes with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull());
    EXPECT_FALSE(PositionForm);
    delete closing.data();
    EXPECT_EQ(ini.ReadString(PositionReportSectionName, CommentKey, ""), QByteArray("Noon fix\xB6" "All well"));
    EXPECT_TRUE(ini.ReadBool(PositionReportSectionName, "Farenheit", false));
    EXPECT_TRUE(ini.ReadBool(PositionReportSectionName, "Feet", false));
    EXPECT_EQ(ini.ReadString(PositionReportSectionName, "Wind Speed Time", ""), QByteArray("2024/03/01 12:00:00"));
    // Never changed: written as the time of writing.
    EXPECT_EQ(ini.ReadString(PositionReportSectionName, "Speed Time", ""), QByteArray("2024/03/01 12:00:00"));
    EXPECT_EQ(ini.ReadString(PositionReportSectionName, CurrentLatitudeKey, ""), QByteArray("47 36.12N"));
    EXPECT_EQ(ini.ReadString(PositionReportSectionName, CurrentCourseKey, ""), QByteArray("045T"));
    EXPECT_EQ(ini.ReadString(PositionReportSectionName, MapLinkKey, ""), QByteArray("https://maps.example/?q=<lat>"));
    EXPECT_EQ(ini.ReadString(PositionReportSectionName, CustomReportFilenameKey, ""), QByteArray("/tmp/Own report.msg"));

    form = new TPositionForm(nullptr);
    EXPECT_EQ(form->CourseBox->text(), QStringLiteral("045T"));
    EXPECT_EQ(form->SpeedBox->text(), QStringLiteral("6.5"));
    EXPECT_EQ(form->CommentBox->toPlainText(), QStringLiteral("Noon fix\nAll well"));
    EXPECT_EQ(form->WindDirectionBox->currentText(), QStringLiteral("NE"));
    EXPECT_EQ(form->SwellDirectionBox->currentText(), QStringLiteral("250T"));
    for (const Box& b : boxes)
        EXPECT_EQ((form->*b.box)->text(), QString::fromLatin1(b.text)) << b.text;
    EXPECT_TRUE(form->FeetButton->isChecked() && !form->MetersButton->isChecked());
    EXPECT_TRUE(form->FarenheitButton->isChecked() && !form->CelsiusButton->isChecked());
    EXPECT_TRUE(form->MarineReportBox->isChecked());
    EXPECT_TRUE(form->WaveHeightBox->isEnabled());
    EXPECT_FALSE(form->IncludeWeatherBox->isChecked());
    EXPECT_LT(form->PageControl1->indexOf(form->WeatherTab), 0);
    EXPECT_EQ(form->PageControl->currentIndex(), loggingPage);
    EXPECT_TRUE(form->PFEnabledBox->isChecked());
    // The stamps are those of the typing, not of the reopening: the weather is an hour old.
    EXPECT_NEAR(form->Changed[int(TWeatherBox::WindSpeed)], filled, 1.0 / 86400);
    EXPECT_NEAR(form->Changed[int(TWeatherBox::SwellDirection)], filled, 1.0 / 86400);
    EXPECT_NEAR(form->CommentChanged, filled, 1.0 / 86400);
    delete form;
}

// The navigation log keeps its interval when the window is closed and opened again: the report
// time of the last entry is kept in the settings.
TEST(PositionWindowFormSmoke, NavLogIntervalHoldsAcrossReopening)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no QApplication in this test program";
    ScopedTestClock clock(EncodeDateTime(2024, 3, 1, 12, 0));
    const TScopedPositionRoot settings;
    const QByteArray& root = settings.Root;
    const QByteArray log = root + "passage.csv";
    const auto entries = [&] { return ReadFileToString(log).count('\n') - 1; };
    const auto logNow = [](TPositionForm* form) {
        form->LatBox->setText(QStringLiteral("47 36.12N"));
        form->LonBox->setText(QStringLiteral("122 20.25W"));
        form->NowAction();
        form->ReportTimerTick();
    };

    auto* form = new TPositionForm(nullptr);
    form->LogEnabledBox->setChecked(true);
    form->LogIntervalBox->setText(QStringLiteral("60"));
    form->CSVFormatButton->setChecked(true);
    form->LogFileBox->setText(AnsiToUnicode(log));
    logNow(form);
    EXPECT_EQ(entries(), 1);
    form->SaveSettings();
    delete form;

    AdvanceTestClock(5 * 60);
    form = new TPositionForm(nullptr);
    logNow(form);
    EXPECT_EQ(entries(), 1);  // five minutes after the last entry
    AdvanceTestClock(60 * 60);
    logNow(form);
    EXPECT_EQ(entries(), 2);
    delete form;
}

// The station's logs folder in the test root, made as start-up makes it.
struct TScopedLogsFolder {
    explicit TScopedLogsFolder(const QByteArray& root) : saved_(LogsFolder)
    {
        LogsFolder = root + "LogFiles/";
        CreateFolderPath(LogsFolder);
    }
    ~TScopedLogsFolder() { LogsFolder = saved_; }
    QByteArray saved_;
};

// A position window over a test root with its logs folder, at a fixed clock.
class PositionWindowLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        ASSERT_TRUE(FolderExists(LogsFolder));
        form = new TPositionForm(nullptr);
    }
    void TearDown() override { delete form; }

    ScopedTestClock clock{EncodeDateTime(2024, 3, 1, 12, 0)};
    const TScopedPositionRoot settings;
    const TScopedLogsFolder logs{settings.Root};
    TPositionForm* form = nullptr;
};

// "Select File" offers the log formats with the selected one first and never asks to replace an
// existing log: choosing one continues it.
TEST_F(PositionWindowLogTest, LogFileDialogOffersTheFormatsAndContinuesAnExistingLog)
{
    for (const bool gpx : {true, false}) {
        SCOPED_TRACE(gpx);
        (gpx ? form->GPXFormatButton : form->CSVFormatButton)->setChecked(true);
        const std::unique_ptr<QFileDialog> dialog(form->CreateLogFileDialog());
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(dialog->nameFilters(), QStringList({QStringLiteral("GPX Files (*.gpx)"),
                                                      QStringLiteral("CSV Files (*.csv)"),
                                                      QStringLiteral("All Files (*.*)")}));
        EXPECT_EQ(dialog->selectedNameFilter(), dialog->nameFilters().at(gpx ? 0 : 1));
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(AnsiToUnicode(LogsFolder)).canonicalPath());
        ASSERT_EQ(dialog->selectedFiles().size(), 1);
        EXPECT_TRUE(dialog->selectedFiles().constFirst().endsWith(gpx ? QStringLiteral("NavLog2024-03-01.gpx")
                                                                       : QStringLiteral("NavLog2024-03-01.csv")));
    }
}

// Without a chosen file the log goes to the station's logs folder, which start-up makes.
TEST_F(PositionWindowLogTest, NavLogWithoutAChosenFileGoesToTheLogsFolder)
{
    form->LogEnabledBox->setChecked(true);
    form->LatBox->setText(QStringLiteral("47 36.12N"));
    form->LonBox->setText(QStringLiteral("122 20.25W"));
    form->NowAction();
    form->ReportTimerTick();
    EXPECT_EQ(ReadFileToString(LogsFolder + "Log2024-03-01.gpx").count("<trkpt "), 1);
}
