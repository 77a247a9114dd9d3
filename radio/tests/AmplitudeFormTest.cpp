// The amplitude window offscreen: set-up from the driver, Track, a test transmission and Apply.

#include "AmplitudeForm.h"
#include "Decoder.h"
#include "IniFile2.h"
#include "RadioControlThread.h"
#include "SettingsStores.h"
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

namespace {

class AmplitudeTestDecoder : public TDecoder
{
public:
    AmplitudeTestDecoder() : TDecoder(QByteArrayLiteral("PTC-IIe")) { FSKAmplitudeTable = "300"; PSKAmplitudeTable = "400"; }
    bool Initialize(int) override { return true; }
    int MaxFSKAmplitude() override { return 2000; }
    int MinFSKAmplitude() override { return 20; }
    int MaxPSKAmplitude() override { return 2000; }
    int MinPSKAmplitude() override { return 20; }
    void SetUnprotoParams(const QByteArray& text) override { Params << text; }
    void StartUnproto() override { ++Unprotos; }
    void SendData(const QByteArray& text) override { Sent << text; }
    void Disconnect() override { ++Disconnects; }
    void DisconnectNow() override { ++DisconnectsNow; }
    QByteArrayList Params, Sent;
    int Unprotos = 0, Disconnects = 0, DisconnectsNow = 0;
};

// The radio thread's meter, read while Auto Set waits: a fixed power whenever the window asked.
class PowerMeter
{
public:
    PowerMeter(TRadioControlThread& thread, double power)
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [&thread, power, this] {
            if (thread.PowerLevel.load() < 0) {
                thread.PowerLevel = power;
                ++Readings;
            }
        });
        timer_.start();
    }
    int Readings = 0;

private:
    QTimer timer_;
};

// Presses a button of the next modal message box.
void AnswerNextBox(const char* button)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, button] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        timer->stop();
        timer->deleteLater();
        if (auto* b = modal->findChild<QPushButton*>(QString::fromLatin1(button)))
            b->click();
    });
    timer->start();
}

}  // namespace

TEST(AmplitudeForm, SetsUpTracksTransmitsAndApplies)
{
    QTemporaryDir dir;
    ScopedSettingsStores stores(dir.path().toUtf8() + '/');
    CommonIni->WriteBool("Hardware", "Levels No Ask", true);
    AmplitudeTestDecoder driver;
    driver.ModemType = "PTC-IIe";
    TRadioControlThread thread;
    thread.RadioType = "Kenwood";
    auto* form = new TAmplitudeForm(nullptr, &driver, &thread, 14100, "W1AW");
    form->show();
    EXPECT_EQ(form->FSKscroll->minimum(), 20);
    EXPECT_EQ(form->FSKscroll->maximum(), 2000);
    EXPECT_EQ(form->FSKscroll->pageStep(), 200);
    EXPECT_EQ(form->FSKscroll->value(), 300);
    EXPECT_EQ(form->PSKscroll->value(), 400);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("PTC-IIe Amplitude"));
    EXPECT_TRUE(form->TrackButton->isChecked());

    form->FSKscroll->setValue(600);
    EXPECT_EQ(form->PSKscroll->value(), 800);
    EXPECT_EQ(form->FSKlabel->text(), QStringLiteral("600"));
    EXPECT_EQ(form->FSKscroll->singleStep(), 6);

    form->FSKXmitButton->click();
    EXPECT_TRUE(form->Transmitting());
    EXPECT_EQ(driver.Params, QByteArrayList{"P1 100"});
    EXPECT_EQ(driver.Unprotos, 1);
    ASSERT_EQ(driver.Sent.size(), 5);
    EXPECT_EQ(driver.Sent[0], QByteArray("test test test de w1aw\r"));
    EXPECT_EQ(driver.Disconnects, 1);
    form->FSKXmitButton->click();  // released: stops
    EXPECT_FALSE(form->Transmitting());

    ASSERT_TRUE(form->ApplyButtonClick());
    EXPECT_EQ(CommonIni->ReadString("Hardware", "PTC-IIe FSK Amplitude", ""), QByteArray("600"));
    EXPECT_EQ(CommonIni->ReadString("Hardware", "PTC-IIe PSK Amplitude", ""), QByteArray("800"));
    EXPECT_EQ(driver.FSKAmplitudeTable, QByteArray("600"));
    form->close();
    delete form;
}

// Auto Set keeps the window live: the operator can stop it or close the window while the
// transmitter is keyed, and a terminal that frees the window meanwhile does not pull it from
// under the search.
TEST(AmplitudeForm, AutoSetCanBeStoppedAndSurvivesTheWindowGoing)
{
    QTemporaryDir dir;
    ScopedSettingsStores stores(dir.path().toUtf8() + '/');
    CommonIni->WriteBool("Hardware", "Levels No Ask", true);
    AmplitudeTestDecoder driver;
    driver.ModemType = "PTC-IIe";
    TRadioControlThread thread;
    thread.RadioType = "Icom-M710";  // a meter target of 7.55
    // The meter never rises to the target: the search would go on for its whole bound.
    PowerMeter meter(thread, 2.0);

    struct Case {
        const char* name;
        std::function<void(TAmplitudeForm*)> interrupt;
        bool windowStays;
    };
    const Case cases[] = {
        {"Stop", [](TAmplitudeForm* f) { f->FSKStopButton->click(); }, true},
        {"Escape",
         [](TAmplitudeForm* f) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(f, &escape);
         },
         true},
        {"Close",
         [](TAmplitudeForm* f) {
             AnswerNextBox("No");  // the levels-changed question
             f->close();
         },
         false},
        {"Freed", [](TAmplitudeForm* f) { delete f; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<TAmplitudeForm> form = new TAmplitudeForm(nullptr, &driver, &thread, 14100, "W1AW");
        form->show();
        const int readings = meter.Readings;
        driver.DisconnectsNow = 0;
        // Interrupt once the search is reading the meter.
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (meter.Readings - readings >= 1 && form) {
                watch.stop();
                c.interrupt(form);
            }
        });
        watch.start();
        form->AutosetButtonClick();
        watch.stop();
        EXPECT_GE(meter.Readings - readings, 1) << "readings reached the waiting window";
        EXPECT_LT(meter.Readings - readings, 10) << "the search ended when asked";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (c.windowStays) {
            ASSERT_FALSE(form.isNull());
            EXPECT_GE(driver.DisconnectsNow, 1);
            EXPECT_FALSE(form->Transmitting());
            EXPECT_FALSE(form->FSKXmitButton->isChecked());
            // A second Auto Set runs again rather than ending at once on the old stop.
            const int before = meter.Readings;
            QTimer again;
            again.setInterval(5);
            QObject::connect(&again, &QTimer::timeout, [&] {
                if (meter.Readings - before >= 1 && form) {
                    again.stop();
                    form->FSKStopButton->click();
                }
            });
            again.start();
            form->AutosetButtonClick();
            EXPECT_GE(meter.Readings - before, 1);
            form->Levels().LevelsChanged = false;
            delete form;
        } else {
            EXPECT_TRUE(form.isNull()) << "the window is gone";
        }
    }
    EXPECT_EQ(AmplitudeWindow, nullptr);
}

// QEvent lets this one class (QtTest's) mark an event as coming from the window system.
class QSpontaneKeyEvent
{
public:
    static void setSpontaneous(QEvent* event) { event->setSpontaneous(); }
};

namespace {
struct SpontaneousShow : QShowEvent {
    SpontaneousShow() { QSpontaneKeyEvent::setSpontaneous(this); }
};
}  // namespace

// Restoring the window from the task bar (a spontaneous show) keeps the levels the operator set;
// closing frees the window.
TEST(AmplitudeForm, RestoringKeepsTheLevelsAndClosingFreesTheWindow)
{
    QTemporaryDir dir;
    ScopedSettingsStores stores(dir.path().toUtf8() + '/');
    AmplitudeTestDecoder driver;
    driver.ModemType = "PTC-IIe";
    TRadioControlThread thread;
    thread.RadioType = "Kenwood";
    QPointer<TAmplitudeForm> form = new TAmplitudeForm(nullptr, &driver, &thread, 14100, "W1AW");
    form->show();
    form->FSKscroll->setValue(700);
    SpontaneousShow restored;
    QCoreApplication::instance()->notify(form, &restored);  // sendEvent would clear the mark
    EXPECT_EQ(form->FSKscroll->value(), 700);
    EXPECT_EQ(form->FSKlabel->text(), QStringLiteral("700"));
    EXPECT_TRUE(form->Levels().LevelsChanged);

    AnswerNextBox("No");
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
}
