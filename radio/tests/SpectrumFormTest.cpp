// The spectrum window offscreen: a tone block from the driver is averaged and painted, a partial
// block waits (for a bounded time), and the frequency box tunes the radio thread.

#include "Codepage.h"
#include "Decoder.h"
#include "RadioControlThread.h"
#include "SettingsStores.h"
#include "SpectrumForm.h"
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

namespace {

class SpectrumTestDecoder : public TDecoder
{
public:
    SpectrumTestDecoder() : TDecoder(QByteArrayLiteral("PTC-IIex")) {}
    bool Initialize(int) override { return true; }
    bool RequestSpectrum() override
    {
        ++Requests;
        return true;
    }
    int Requests = 0;
};

QByteArray ToneBytes(double hz)
{
    QByteArray bytes;
    for (int i = 0; i < SpectrumBlockSize; ++i) {
        const auto v = quint16(qint16(std::lround(8000 * std::sin(2 * M_PI * hz * i / 9600.0))));
        bytes.append(char(v & 0xFF));
        bytes.append(char(v >> 8));
    }
    return bytes;
}

}  // namespace

TEST(SpectrumForm, TicksPaintAToneAndTune)
{
    SpectrumTestDecoder driver;
    TRadioControlThread thread;
    thread.Driver = &driver;
    TSpectrumForm form(nullptr, &driver, &thread);
    form.show();
    form.resize(700, 500);
    QApplication::processEvents();

    form.Tick();  // asks for a block
    EXPECT_EQ(driver.Requests, 1);
    const QByteArray block = ToneBytes(107 * SpectrumBinHz);
    driver.SpectrumQueue.Add(block.left(1000));
    form.Tick();  // partial: nothing used, no new request
    EXPECT_EQ(form.Analyzer().AverageCount(), 0);
    EXPECT_EQ(driver.Requests, 1);
    driver.SpectrumQueue.Add(block.mid(1000));
    form.Tick();
    EXPECT_EQ(form.Analyzer().AverageCount(), 1);
    EXPECT_EQ(driver.Requests, 2);
    const std::vector<double>& avg = form.Analyzer().Average();
    EXPECT_EQ(std::max_element(avg.begin(), avg.end()) - avg.begin(), 107);
    ASSERT_FALSE(form.Waterfall().isNull());
    EXPECT_EQ(form.Waterfall().size(), form.WaterfallImage->size());
    EXPECT_FALSE(form.Spectrum().isNull());
    // The waterfall's top row is hot near 1003 Hz and dark far from it.
    const QImage& w = form.Waterfall();
    int hot = 0;
    for (int x = 0; x < w.width(); ++x)
        hot += qRed(w.pixel(x, 0)) == 255 && qGreen(w.pixel(x, 0)) < 255 && qBlue(w.pixel(x, 0)) == 0;
    EXPECT_GE(hot, 1);

    form.CarrierButton->setChecked(true);
    const int queued = thread.QueuedCount();
    form.FreqBox->setText(QStringLiteral("14100"));
    EXPECT_DOUBLE_EQ(form.DialKHz(), 14100);
    EXPECT_EQ(thread.QueuedCount(), queued + 1);
    form.TakeOwnerFrequency("7100");
    EXPECT_TRUE(form.CenterButton->isChecked());
    EXPECT_EQ(thread.QueuedCount(), queued + 1);  // the owner's frequency does not tune
    form.close();
}

TEST(SpectrumForm, ShortOrOversizedRepliesNeitherStopTheDisplayNorShiftLaterBlocks)
{
    ScopedTestClock clock(46000.5);
    SpectrumTestDecoder driver;
    TRadioControlThread thread;
    thread.Driver = &driver;
    TSpectrumForm form(nullptr, &driver, &thread);
    const QByteArray block = ToneBytes(107 * SpectrumBinHz);

    form.Tick();
    EXPECT_EQ(driver.Requests, 1);
    driver.SpectrumQueue.Add(block.left(301));  // a short reply: the rest never comes
    AdvanceTestClock(SpectrumReplyLimitSeconds - 1);
    form.Tick();
    EXPECT_EQ(driver.Requests, 1);  // still waiting
    AdvanceTestClock(2);
    form.Tick();
    EXPECT_EQ(driver.Requests, 2);  // given up and asked again
    driver.SpectrumQueue.Add(block);
    form.Tick();
    EXPECT_EQ(form.Analyzer().AverageCount(), 1);
    const std::vector<double>& avg = form.Analyzer().Average();
    EXPECT_EQ(std::max_element(avg.begin(), avg.end()) - avg.begin(), 107);

    // A reply longer than a block: its tail does not start the next block.
    form.Tick();
    driver.SpectrumQueue.Add(block + QByteArray(3, '\x7F'));
    form.Tick();
    EXPECT_EQ(form.Analyzer().AverageCount(), 2);
    driver.SpectrumQueue.Add(block);
    form.Tick();
    EXPECT_EQ(form.Analyzer().AverageCount(), 3);
    const std::vector<double>& latest = form.Analyzer().Average();
    EXPECT_EQ(std::max_element(latest.begin(), latest.end()) - latest.begin(), 107);
    EXPECT_EQ(form.Analyzer().Samples(), ScaleSpectrumSamples(block));

    // The clock set back hours while a reply is short (a GPS fix): the request is given up after
    // its limit, not after the jump as well.
    const int asked = driver.Requests;
    driver.SpectrumQueue.Add(block.left(301));
    AdvanceTestClock(-3 * 3600.0);
    form.Tick();
    EXPECT_EQ(driver.Requests, asked);
    AdvanceTestClock(SpectrumReplyLimitSeconds + 1);
    form.Tick();
    EXPECT_EQ(driver.Requests, asked + 1);
    form.close();
}

TEST(SpectrumForm, APtcIiIsSwitchedToItsSpectrumModeAndBackAndAChangedErrorIsOffered)
{
    class ModeDecoder : public SpectrumTestDecoder
    {
    public:
        bool HasSpectrum() override { return true; }
        bool Initialize(int mode) override
        {
            Modes.push_back(mode);
            Mode = quint8(mode);
            return true;
        }
        int LeaveMode() override
        {
            ++Leaves;
            return 0;
        }
        std::vector<int> Modes;
        int Leaves = 0;
    } driver;
    driver.Mode = 3;
    QTemporaryDir dir;
    ScopedSettingsStores stores(UnicodeToAnsi(dir.path()) + '/');
    TRadioControlThread thread;
    thread.Driver = &driver;
    thread.PollMeters = true;
    TSpectrumForm form(nullptr, &driver, &thread);
    QByteArrayList asked;
    form.AskYesNo = [&asked](const QByteArray& question) {
        asked += question;
        return false;
    };
    form.show();
    form.Tick();
    EXPECT_EQ(driver.Modes, std::vector<int>{14});
    EXPECT_FALSE(thread.PollMeters.load());
    form.Tick();  // already in the spectrum mode
    EXPECT_EQ(driver.Modes.size(), 1u);

    form.FreqErrorBox->setValue(form.FreqErrorBox->value() + 1.0);
    form.close();
    EXPECT_EQ(asked, QByteArrayList{"Save radio frequency error?"});
    EXPECT_EQ(driver.Leaves, 1);
    EXPECT_EQ(driver.Modes, (std::vector<int>{14, 3}));
    EXPECT_TRUE(thread.PollMeters.load());
}


// An HF server channel's window tunes with the channel's frequency error and keeps a changed
// one there; the terminal's ("Hardware") stays as it was.
TEST(SpectrumForm, AChannelsWindowUsesAndSavesTheChannelsFrequencyError)
{
    SpectrumTestDecoder driver;
    QTemporaryDir dir;
    ScopedSettingsStores stores(UnicodeToAnsi(dir.path()) + '/');
    CommonIni->WriteString("Hardware", "Dial Offset Hz per MHz", "0.0");
    CommonIni->WriteString("HF Terminal-2", "Dial Offset Hz per MHz", "2.5");
    TRadioControlThread thread;
    thread.Driver = &driver;
    thread.DialCalibration = 2.5;
    TSpectrumForm form(nullptr, &driver, &thread);
    form.UseChannel(2, "HF Terminal-2");
    QByteArrayList asked;
    form.AskYesNo = [&asked](const QByteArray& question) {
        asked += question;
        return true;
    };
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Spectrum Chan 2"));
    EXPECT_DOUBLE_EQ(form.FreqErrorBox->value(), 2.5);
    form.CarrierButton->setChecked(true);
    form.FreqBox->setText(QStringLiteral("14100"));
    EXPECT_DOUBLE_EQ(thread.DialCalibration.load(), 2.5);

    form.FreqErrorBox->setValue(3.0);
    EXPECT_DOUBLE_EQ(thread.DialCalibration.load(), 3.0);
    form.close();
    EXPECT_EQ(asked, QByteArrayList{"Save radio frequency error?"});
    EXPECT_EQ(CommonIni->ReadString("HF Terminal-2", "Dial Offset Hz per MHz", {}), "3.0");
    EXPECT_EQ(CommonIni->ReadString("Hardware", "Dial Offset Hz per MHz", {}), "0.0");
}

// The window's frequency, carrier or centre choice and filter period are there again when it is
// opened the next time; an owned window shows its owner's frequency, not a kept one.
TEST(SpectrumForm, ItsOwnValuesAreKeptUnderItsCaption)
{
    SpectrumTestDecoder driver;
    QTemporaryDir dir;
    ScopedSettingsStores stores(UnicodeToAnsi(dir.path()) + '/');
    TRadioControlThread thread;
    thread.Driver = &driver;
    {
        TSpectrumForm form(nullptr, &driver, &thread);
        EXPECT_EQ(form.FilterBox->text(), QStringLiteral("2"));
        EXPECT_TRUE(form.CenterButton->isChecked());
        form.show();
        form.FilterBox->setText(QStringLiteral("7"));
        form.CarrierButton->setChecked(true);
        form.FreqBox->setText(QStringLiteral("10147.5"));
        form.close();
    }
    // As the main window opens it: no owner, the terminal's modem from its source.
    TSpectrumForm again(nullptr, &driver, &thread);
    again.ModemSource = [&](TDecoder*& d, TRadioControlThread*& t) {
        d = &driver;
        t = &thread;
    };
    again.show();
    EXPECT_EQ(again.FilterBox->text(), QStringLiteral("7"));
    EXPECT_TRUE(again.CarrierButton->isChecked());
    EXPECT_EQ(again.FreqBox->text(), QStringLiteral("10147.5"));
    EXPECT_DOUBLE_EQ(again.DialKHz(), 10147.5);
    again.close();

    // A terminal's window shows the terminal's frequency, not a kept one.
    TSpectrumForm owned(nullptr, &driver, &thread);
    owned.show();
    EXPECT_EQ(owned.FilterBox->text(), QStringLiteral("7"));
    EXPECT_TRUE(owned.FreqBox->text().isEmpty());
    owned.close();
}

TEST(SpectrumForm, AWindowShownAgainAfterItsCloseAsksForBlocksAgain)
{
    SpectrumTestDecoder driver;
    TSpectrumForm form(nullptr, &driver, nullptr);
    form.show();
    auto* timer = form.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    form.close();
    EXPECT_FALSE(timer->isActive());
    form.show();  // the terminal's View menu shows the window it kept
    EXPECT_TRUE(timer->isActive());
    form.close();
}

// A window opened before any modem (from the main window) takes the modem there is when it is shown
// again, and lets go of one that has gone.
TEST(SpectrumForm, AWindowShownAgainTakesTheModemOfItsSource)
{
    SpectrumTestDecoder driver;
    TDecoder* current = nullptr;
    TSpectrumForm form(nullptr, nullptr, nullptr);
    form.ModemSource = [&current](TDecoder*& d, TRadioControlThread*& t) {
        d = current;
        t = nullptr;
    };
    form.show();
    form.Tick();
    EXPECT_EQ(form.Driver(), nullptr);
    form.close();

    current = &driver;
    form.show();
    EXPECT_EQ(form.Driver(), &driver);
    form.Tick();
    EXPECT_EQ(driver.Requests, 1);
    // Shown again while open (raised): the modem in use stays.
    current = nullptr;
    form.show();
    EXPECT_EQ(form.Driver(), &driver);
    form.close();

    form.show();
    EXPECT_EQ(form.Driver(), nullptr);
    form.close();
}
