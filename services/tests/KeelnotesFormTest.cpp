// The blog journal-entry window as the main window's menu opens it: each opening is a fresh entry
// (date, question on close, position refresh), whatever the entry before it did.

#include "DateTimeUtils.h"
#include "IniFile2.h"
#include "KeelnotesForm.h"
#include "Mail.h"
#include "PositionForm.h"
#include "PositionSettings.h"
#include "SettingsStores.h"
#include "StoreSeams.h"
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The menu item: one window, made when there is none, restored and shown.
TKeelnotesForm* OpenFromMenu()
{
    // A closed window may have been deleted, so callers must take the returned pointer anew after
    // each opening.
    if (!KeelnotesForm)
        KeelnotesForm = new TKeelnotesForm(nullptr);
    KeelnotesForm->showNormal();
    KeelnotesForm->raise();
    return KeelnotesForm;
}

// Lets a closed window go as it would between two menu clicks.
void LetEventsRun()
{
    // Deletions asked for with deleteLater are sent explicitly, because processEvents alone does
    // not carry them out when no event loop is running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Answers the next modal message box with the named button and keeps its text.
void AnswerNextModal(const char* button, QByteArray& asked)
{
    // Must be called before the action that opens the box, since that action blocks until the box
    // is answered. The timer keeps firing inside the box's own event loop and looks for it every 5
    // ms. The asked variable has to outlive the answer; it stays unchanged if no label named
    // Message is found.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, button, &asked] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // Stopped before the click, so that a second box is not answered as well.
        timer->stop();
        timer->deleteLater();
        if (auto* message = modal->findChild<QLabel*>(QStringLiteral("Message")))
            asked = message->text().toLatin1();
        if (auto* answer = modal->findChild<QPushButton*>(QString::fromLatin1(button)))
            answer->click();
    });
    timer->start();
}

// Gives each test its own settings file and catches outgoing messages, whose bodies are kept in
// the order they were sent.
class KeelnotesWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip leaves SetUp here, but TearDown still runs, which is why it checks ini_ before
        // restoring UserIni.
        if (!widgettest::HaveWidgets())
            GTEST_SKIP() << "no QApplication in this test program";
        ASSERT_TRUE(dir_.isValid());
        ini_ = std::make_unique<TIniFile2>(QFile::encodeName(dir_.path()) + "/Brevant.ini");
        ini_->WriteString(KeelnotesSection, "SendTo Address", "post@example.org");
        ini_->WriteString(KeelnotesSection, "Subject Key", "QMZTbvwk");
        savedIni_ = UserIni;
        UserIni = ini_.get();
        ClearCurrentPosition();
        TStoreSeams seams;
        // Returning true reports the message as accepted, so that sending succeeds without a real
        // mail store.
        seams.RouteMessage = [this](TMail& mail, const QByteArray&, const QByteArray&) {
            bodies_.push_back(mail.Body);
            return true;
        };
        seams_ = std::make_unique<ScopedStoreSeams>(seams);
    }
    void TearDown() override
    {
        // The window goes first, while the seams and the test's settings are still in place for
        // anything it does on its way out.
        delete KeelnotesForm.data();
        LetEventsRun();
        seams_.reset();
        if (ini_)
            UserIni = savedIni_;
        ClearCurrentPosition();
    }

    QTemporaryDir dir_;
    std::unique_ptr<TIniFile2> ini_;
    TIniFile2* savedIni_ = nullptr;
    std::unique_ptr<ScopedStoreSeams> seams_;
    std::vector<QByteArrayList> bodies_;
};

TEST_F(KeelnotesWindow, EachOpeningIsANewEntry)
{
    {
        // The inner block ends this clock before the second one is set up.
        ScopedTestClock clock(EncodeDateTime(2024, 3, 2, 6, 0));
        TKeelnotesForm* form = OpenFromMenu();
        form->IncludePositionBox->setChecked(false);
        form->TitleBox->setText(QStringLiteral("Landfall"));
        form->MsgBox->insertPlainText(QStringLiteral("We arrived."));
        ASSERT_TRUE(form->SendButtonClick());
        EXPECT_FALSE(form->isVisible());
    }
    LetEventsRun();

    // Two days later the menu opens the window again.
    ScopedTestClock later(EncodeDateTime(2024, 3, 4, 18, 30));
    TKeelnotesForm* form = OpenFromMenu();
    EXPECT_TRUE(form->TitleBox->text().isEmpty());
    EXPECT_TRUE(form->MsgBox->toPlainText().isEmpty());

    // An unsent entry is not thrown away without the question.
    form->MsgBox->insertPlainText(QStringLiteral("Half a thought"));
    QByteArray asked;
    // Set up before close(), which returns only after the question is answered; asked is therefore
    // filled when it is checked.
    AnswerNextModal("No", asked);
    form->close();
    EXPECT_TRUE(asked.startsWith("Current blog entry has not been sent,")) << asked.constData();
    ASSERT_TRUE(KeelnotesForm);
    EXPECT_TRUE(form->isVisible());

    // Sent now, it carries today's date, not the date of the first opening.
    form->TitleBox->setText(QStringLiteral("Ashore"));
    ASSERT_TRUE(form->SendButtonClick());
    ASSERT_EQ(bodies_.size(), 2u);
    EXPECT_EQ(bodies_[0].mid(0, 3), (QByteArrayList{"[s]", "[d]2024-03-02 06:00Z", "[t]Landfall"}));
    EXPECT_EQ(bodies_[1].mid(0, 3), (QByteArrayList{"[s]", "[d]2024-03-04 18:30Z", "[t]Ashore"}));
    // The entry's text starts at index 6, after the header lines, and the closing mark follows it
    // directly.
    EXPECT_EQ(bodies_[1].mid(6), (QByteArrayList{"Half a thought", "###"}));
}

TEST_F(KeelnotesWindow, PositionKeepsFollowingTheFixAfterReopening)
{
    ScopedTestClock clock(EncodeDateTime(2024, 3, 2, 6, 0));
    TKeelnotesForm* form = OpenFromMenu();
    form->IncludePositionBox->setChecked(true);
    form->close();
    LetEventsRun();

    form = OpenFromMenu();
    ASSERT_TRUE(form->IncludePositionBox->isChecked());
    // The fix arrives after the window has been reopened, so the label can show it only if the
    // refresh is running again.
    CurrentLatitude = -33.8678;
    CurrentLongitude = 151.2073;
    CurrentCourse = 45;
    CurrentSpeed = 5.46;
    CurrentPositionTime = EncodeDateTime(2024, 3, 2, 5, 59);
    // A real-time limit of five seconds, so a refresh that never comes fails the check below
    // instead of hanging the test.
    const QDeadlineTimer deadline(5000);
    while (!form->PositionLabel->text().contains(QStringLiteral("Course: 045")) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Degrees are shown with decimal minutes: 0.8678 x 60 = 52.07 and 0.2073 x 60 = 12.44, with
    // the sign turned into S or E.
    EXPECT_TRUE(form->PositionLabel->text().startsWith(QStringLiteral("Lat: 33\u00B052.07'S  Lon: 151\u00B012.44'E")))
        << form->PositionLabel->text().toStdString();
}

TEST_F(KeelnotesWindow, ClosingKeepsItsPlaceAndClosesThePositionWindowItOpened)
{
    TKeelnotesForm* form = OpenFromMenu();
    form->resize(640, 480);
    ASSERT_FALSE(PositionForm);
    form->PositionEntryButton->click();
    ASSERT_TRUE(PositionForm);
    // A guarded pointer, because closing may either hide the position window or delete it; the
    // check below accepts both.
    QPointer<TPositionForm> position = PositionForm;
    EXPECT_TRUE(position->isVisible());
    form->close();
    LetEventsRun();
    EXPECT_FALSE(position && position->isVisible());

    form = OpenFromMenu();
    EXPECT_EQ(form->size(), QSize(640, 480));
    // Removes the position window if it was only hidden; deleting null does nothing.
    delete position.data();
}

} // namespace
