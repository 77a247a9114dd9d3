// The amplitude window offscreen: set-up from the driver, Track, a test transmission and Apply.

#include "AmplitudeForm.h"
#include "Decoder.h"
#include "IniFile2.h"
#include "RadioControlThread.h"
#include "SettingsStores.h"
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>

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
    QByteArrayList Params, Sent;
    int Unprotos = 0, Disconnects = 0;
};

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
