// The fax window offscreen: fax mode, a manual picture painted from a fed sample stream, and
// closing files the picture.

#include "BvDialogs.h"
#include "Decoder.h"
#include "DateTimeUtils.h"
#include "FaxDecoder.h"
#include "FaxModeForm.h"
#include "FaxReceptionForm.h"
#include "Mail.h"
#include "PTC2Driver.h"
#include "ProgramClock.h"
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QPointer>
#include <QElapsedTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class FormTestDecoder : public TDecoder
{
public:
    FormTestDecoder() : TDecoder(QByteArrayLiteral("PTC-IIex")) { Port.Settings = QByteArrayLiteral("57600,n,8,1"); }
    bool Initialize(int mode) override
    {
        Modes += mode;
        return mode != 99 && !(mode == 0 && Silent);
    }
    bool IsFaxHostStream() override { return true; }
    bool IsPortOpen() override { return true; }
    bool IsPortReady() override { return Ready; }
    int LeaveMode() override { return ++Leaves; }
    qint64 GetFaxBytesReceived() override { return FaxBytes; }
    TDateTime GetFirstFaxDataTime() override { return FirstFaxData; }
    double GetHostFrameRate() override { return 12.4; }
    double GetHostPollRate() override { return 25; }
    QList<int> Modes;
    bool Ready = true;
    bool Silent = false;  // the modem does not answer the plain initialisation
    int Leaves = 0;
    qint64 FaxBytes = 0;
    TDateTime FirstFaxData = 0;
};

// The form files its receptions into dir and counts the messages it routes.
void FileInto(TFaxForm& form, const QTemporaryDir& dir, int& routed)
{
    form.Picture().Route = [&routed](TMail*, const QByteArray&, const QByteArray&) { return ++routed > 0; };
    form.Reception().FaxFilesFolder = dir.path().toLocal8Bit() + '/';
}

TEST(FaxReceptionForm, ReceivesPaintsAndFilesOnClose)
{
    ScopedTestClock clock(EncodeDateTime(2026, 3, 5, 14, 7, 9));
    QTemporaryDir dir;
    FormTestDecoder driver;
    auto* form = new TFaxForm(nullptr, &driver);
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    int routed = 0;
    FileInto(*form, dir, routed);
    form->show();

    form->FaxButton->click();
    ASSERT_TRUE(form->FaxModeOn());
    EXPECT_EQ(driver.Modes, QList<int>({13}));
    EXPECT_EQ(form->Panels[0]->text(), QStringLiteral("Fax idle"));

    form->StartFaxButton->click();
    form->Tick();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Fax: 2603051407"));
    QByteArray samples;
    for (int line = 0; line < 20; ++line)
        samples += QByteArray(450, '\0') + QByteArray(450, char(255));
    driver.RawDataQueue.Add(samples);
    form->Tick();
    EXPECT_TRUE(form->Panels[0]->text().startsWith(QStringLiteral("Phasing: ")));
    EXPECT_TRUE(form->StartFaxButton->isChecked());
    const QImage image = form->PictureImage();
    EXPECT_EQ(image.width(), 900);
    EXPECT_GE(image.height(), 8);
    EXPECT_FALSE(form->PictureLabel->pixmap().isNull());

    form->close();
    EXPECT_EQ(routed, 1);
    EXPECT_EQ(driver.Leaves, 1);
    EXPECT_FALSE(form->FaxModeOn());
    delete form;
}

TEST(FaxReceptionForm, StatisticsShowTheLagAndTheLink)
{
    ScopedTestClock clock(EncodeDateTime(2026, 3, 5, 14, 7, 9));
    FormTestDecoder driver;
    auto* form = new TFaxForm(nullptr, &driver);
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->FaxButton->click();
    const TFaxControl& fax = form->FaxControl();
    const double perSecond = fax.SamplesPerLine * (fax.LPM != 0 ? fax.LPM : 120) / 60.0;
    const auto lines = [&] { return form->StatsValues->text().split(QLatin1Char('\n')); };

    // Ten seconds of fax data, 5 KB short of the line rate: 5K behind.
    driver.FirstFaxData = ProgramNow() - 10.0 / 86400;
    driver.FaxBytes = qint64(10 * perSecond) - 5 * 1024;
    form->Tick();
    QStringList shown = lines();
    ASSERT_EQ(shown.size(), 11);
    EXPECT_EQ(shown[8], QStringLiteral("lag: 5K"));
    EXPECT_EQ(shown[9], QStringLiteral("mde host"));
    EXPECT_EQ(shown[10], QStringLiteral("io: 12/25"));

    // Ahead of the line rate counts as no lag.
    driver.FaxBytes = qint64(10 * perSecond) + 50 * 1024;
    form->Tick();
    EXPECT_EQ(lines().value(8), QStringLiteral("lag: 0K"));
    form->close();
    delete form;
}

// Fax mode turned off during the stop tone (the decoder's stop event raised, the picture still
// receiving) and on again: the next picture's sidecar starts clean, without the old stop keys.
TEST(FaxReceptionForm, FaxOffDuringStopToneLeavesNextPictureClean)
{
    ScopedTestClock clock(EncodeDateTime(2026, 3, 5, 14, 7, 9));
    QTemporaryDir dir;
    const QByteArray folder = dir.path().toLocal8Bit() + '/';
    FormTestDecoder driver;
    auto* form = new TFaxForm(nullptr, &driver);
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    QList<QByteArrayList> bodies;
    form->Picture().Route = [&](TMail* mail, const QByteArray&, const QByteArray&) {
        bodies += mail->Body;
        return true;
    };
    form->Reception().FaxFilesFolder = folder;
    form->FaxButton->click();
    TFaxControl& fax = form->FaxControl();
    fax.StartedEvent = true;  // a start tone
    fax.Receiving = true;
    fax.State = fsRunning;
    form->Tick();
    ASSERT_TRUE(form->Reception().PictureActive);
    fax.StoppedEvent = true;  // the stop tone: still receiving until it ends
    fax.State = fsStopping;
    form->Tick();
    form->FaxButton->click();
    ASSERT_EQ(bodies.size(), 1);

    AdvanceTestClock(60);
    form->FaxButton->click();
    form->Tick();
    form->StartFaxButton->click();
    form->Tick();
    QFile sidecar(QString::fromLocal8Bit(folder + "2603051408.hdr"));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    const QByteArray text = sidecar.readAll();
    EXPECT_TRUE(text.startsWith("Start Mode=Manual\r\nStart Time=2026/03/05 14:08:09\r\n")) << text.constData();
    EXPECT_FALSE(text.contains("Stop"));

    form->close();
    ASSERT_EQ(bodies.size(), 2);
    for (const QByteArray& line : bodies.last())
        EXPECT_FALSE(line.startsWith("Stop ")) << line.constData();
    delete form;
}

// The lost-link question is modal: the window's timer keeps running under it, and each tick asked
// again, stacking a new question every 50 ms until the first was answered.
TEST(FaxReceptionForm, LostLinkIsAskedOnceWhileTheQuestionIsOpen)
{
    ScopedTestClock clock(EncodeDateTime(2026, 3, 5, 14, 7, 9));
    FormTestDecoder driver;
    auto* form = new TFaxForm(nullptr, &driver);
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    int asked = 0;
    form->Ask = [&](const QByteArray& text, bool, bool*) {
        if (!text.startsWith("Communications with the"))
            return int(mbOKBtn);
        if (++asked == 1) {
            QEventLoop open;  // the question waits for the operator; the timer runs meanwhile
            QTimer::singleShot(1000, &open, &QEventLoop::quit);
            open.exec();
        }
        return int(mbIgnoreBtn);
    };
    driver.HostLinkLost = true;
    form->Tick();
    EXPECT_EQ(asked, 1);
    form->Tick();  // Ignore was answered: no more checks
    EXPECT_EQ(asked, 1);
    form->close();
    delete form;
}

// An unattended (autostarted) window that loses the modem link initialises the modem again: the
// modem came back in its plain mode while the window went on in fax mode, so nothing more was
// received and the picture cut off by the loss was not filed until the window closed.
TEST(FaxReceptionForm, AutostartedWindowTakesUpFaxModeAgainAfterALostLink)
{
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the modem answers again" : "the modem stays silent");
        ScopedTestClock clock(EncodeDateTime(2026, 3, 5, 14, 7, 9));
        QTemporaryDir dir;
        FormTestDecoder driver;
        auto* form = new TFaxForm(nullptr, &driver, true);
        form->setAttribute(Qt::WA_DeleteOnClose, false);
        int routed = 0;
        int asked = 0;
        FileInto(*form, dir, routed);
        form->Ask = [&](const QByteArray&, bool, bool*) { return ++asked, int(mbOKBtn); };
        form->FaxButton->click();
        form->StartFaxButton->click();
        form->Tick();
        driver.RawDataQueue.Add(QByteArray(900 * 6, char(128)));
        form->Tick();
        ASSERT_TRUE(form->Reception().PictureActive);

        driver.HostLinkLost = true;
        driver.Silent = !answers;
        form->Tick();  // the loss: the modem is cleared
        form->Tick();  // initialised again, and fax mode with it once the modem answers
        EXPECT_EQ(asked, 0);  // unattended: no questions
        if (answers) {
            EXPECT_EQ(driver.Modes, QList<int>({13, 0, 13}));
            EXPECT_TRUE(form->FaxModeOn());
            EXPECT_TRUE(form->FaxButton->isChecked());
            EXPECT_EQ(routed, 1);
            EXPECT_FALSE(form->Reception().PictureActive);
        } else {
            EXPECT_EQ(driver.Modes, QList<int>({13, 0}));
            EXPECT_EQ(routed, 0);
        }
        form->close();
        EXPECT_EQ(routed, 1);  // a picture cut off by the loss is filed at the latest on close
        delete form;
    }
}

// Stop in a text mode files the text and turns the mode off; its button stayed down and the
// status kept saying the mode was on, so text sent afterwards was taken for received.
TEST(FaxReceptionForm, StopInATextModeShowsTheModeOff)
{
    ScopedTestClock clock(EncodeDateTime(2026, 3, 5, 14, 7, 9));
    QTemporaryDir dir;
    FormTestDecoder driver;
    auto* form = new TFaxForm(nullptr, &driver);
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    int routed = 0;
    FileInto(*form, dir, routed);
    form->FECbutton->click();
    ASSERT_TRUE(form->ModeActive());
    ASSERT_TRUE(form->FECbutton->isChecked());
    form->StopFaxButton->click();
    EXPECT_FALSE(form->ModeActive());
    EXPECT_EQ(routed, 1);
    EXPECT_FALSE(form->FECbutton->isChecked());
    EXPECT_EQ(form->Panels[0]->text(), QStringLiteral("Fax Off"));
    form->close();
    delete form;
}

// Kept outside the window: the question below must not read what the window owns.
QPointer<TFaxForm> AskingWindow;
bool AskingWindowOutlivedItsQuestion = false;

// The set-up tells why the modem cannot be had (the HF terminal holds it) and closes the window.
// The window's timer ran under that question and the tick closed and deleted the window beneath
// it: the set-up then went on in a deleted window.
TEST(FaxReceptionForm, SetUpErrorQuestionOutlivesTheTicks)
{
    auto* form = new TFaxForm(nullptr);  // deleted when it closes, as in the station
    AskingWindow = form;
    AskingWindowOutlivedItsQuestion = false;
    form->CloseConflicts = [] {
        return QByteArrayLiteral("The modem is in use by Terminal window.\r\n"
                                 "To use Fax window, first finish with Terminal window.");
    };
    form->Ask = [](const QByteArray&, bool, bool*) {
        QEventLoop open;  // the operator reads the question; the timer runs meanwhile
        QTimer::singleShot(1000, &open, &QEventLoop::quit);
        open.exec();
        AskingWindowOutlivedItsQuestion = !AskingWindow.isNull();
        return int(mbOKBtn);
    };
    form->show();
    QElapsedTimer waited;
    waited.start();
    while (AskingWindow && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(AskingWindowOutlivedItsQuestion);
    EXPECT_TRUE(AskingWindow.isNull());  // closed and gone after the question
    delete AskingWindow.data();
}

// A question asked by a button (no CTS when fax mode is turned on) while the link is found lost:
// the tick under the question asked about the link and closed and deleted the window beneath the
// first question. The ticks wait until the question is answered.
TEST(FaxReceptionForm, TicksWaitWhileAButtonAsks)
{
    FormTestDecoder driver;
    driver.Ready = false;  // modem off
    driver.HostLinkLost = true;
    auto* form = new TFaxForm(nullptr, &driver);  // deleted when it closes
    AskingWindow = form;
    AskingWindowOutlivedItsQuestion = false;
    form->Ask = [](const QByteArray& text, bool, bool*) {
        if (text.startsWith("No Ready signal (CTS)")) {
            QEventLoop open;
            QTimer::singleShot(1000, &open, &QEventLoop::quit);
            open.exec();
            AskingWindowOutlivedItsQuestion = !AskingWindow.isNull();
        }
        return int(mbOKBtn);  // the link question: close
    };
    form->show();
    form->FaxButton->click();
    EXPECT_TRUE(AskingWindowOutlivedItsQuestion);
    QElapsedTimer waited;
    waited.start();
    while (AskingWindow && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(AskingWindow.isNull());  // the link question came next and closed it
    delete AskingWindow.data();
}

// The settings dialog is open when a tick finds the link lost and the operator closes the window:
// the window and its dialog go, and the dialog's return went on in the deleted window.
TEST(FaxReceptionForm, WindowClosedUnderTheSettingsDialog)
{
    FormTestDecoder driver;
    auto* form = new TFaxForm(nullptr, &driver);  // deleted when it closes
    AskingWindow = form;
    form->Ask = [](const QByteArray&, bool, bool*) { return int(mbOKBtn); };  // lost link: close
    form->show();
    QTimer::singleShot(0, form, [&driver] { driver.HostLinkLost = true; });
    QTimer::singleShot(5000, [] {  // in case the window stays: the test goes on
        if (FaxModeForm)
            FaxModeForm->close();
    });
    form->ShowSettingsDialog();
    QElapsedTimer waited;
    waited.start();
    while (AskingWindow && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(AskingWindow.isNull());
    EXPECT_EQ(FaxModeForm, nullptr);
    delete AskingWindow.data();
}

// "Hostmode Fax enabled" unticked in the settings dialog (firmware before 3.5): the PTC-II receives
// fax in its terminal mode. The setting was kept and shown but never reached the driver.
TEST(FaxReceptionForm, HostmodeFaxSettingReachesThePtc)
{
    class FaxTestPtc : public TPTC2Control
    {
    public:
        FaxTestPtc() : TPTC2Control(QByteArrayLiteral("PTC-IIex")) { Version.Features.FaxInHost = true; }
        bool IsPortOpen() override { return true; }
        bool IsPortReady() override { return true; }
        bool Initialize(int mode) override
        {
            if (mode == 13)
                HostStream = IsFaxHostStream();  // how the driver is about to set up fax
            return true;
        }
        int LeaveMode() override { return 0; }
        bool HostStream = false;
    };
    for (const bool disabled : {true, false}) {
        SCOPED_TRACE(disabled);
        FaxTestPtc driver;
        driver.HostStream = disabled;
        auto* form = new TFaxForm(nullptr, &driver);
        form->setAttribute(Qt::WA_DeleteOnClose, false);
        form->Settings().FaxHostmodeDisabled = disabled;
        form->FaxButton->click();
        ASSERT_TRUE(form->FaxModeOn());
        EXPECT_EQ(driver.HostStream, !disabled);
        form->close();
        delete form;
    }
}

// LPM 60 chosen before fax mode went on gives lines of 1800 samples; Auto (120) chosen afterwards
// while idle left that width, so each line took half the samples it needed and its right half
// kept what stood there before.
TEST(FaxReceptionForm, LpmChangedWhileIdleFitsTheLineWidth)
{
    ScopedTestClock clock(EncodeDateTime(2026, 3, 5, 14, 7, 9));
    QTemporaryDir dir;
    FormTestDecoder driver;
    auto* form = new TFaxForm(nullptr, &driver);
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    int routed = 0;
    FileInto(*form, dir, routed);
    form->LPMBox->setCurrentText(QStringLiteral("60"));
    form->FaxButton->click();
    ASSERT_EQ(form->FaxControl().SamplesPerLine, 1800);
    form->LPMBox->setCurrentText(QStringLiteral("Auto"));
    EXPECT_EQ(form->FaxControl().SamplesPerLine, 900);

    form->StartFaxButton->click();
    form->Tick();
    driver.RawDataQueue.Add(QByteArray(900 * 8, char(220)));  // white lines at 120 LPM
    form->Tick();
    const QImage image = form->PictureImage();
    ASSERT_GE(image.height(), 2);
    for (const int x : {0, image.width() / 2, image.width() - 1})
        EXPECT_EQ(qGray(image.pixel(x, 1)), 255) << x;
    form->close();
    delete form;
}

}  // namespace
