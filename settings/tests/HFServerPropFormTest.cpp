// The HF server channel properties: which channels are shown, New, Delete, OK and Cancel.

#include "HFServerPropForm.h"

#include "BvDialogs.h"
#include "FileWriteFault.h"
#include "IniFile2.h"
#include "ModemPropFormette.h"
#include "SettingsStores.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

class HFServerPropTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        ASSERT_TRUE(dir_.isValid());
        stores_ = std::make_unique<ScopedSettingsStores>(QFile::encodeName(dir_.path()) + '/');
    }
    void Configure(int n, const char* modem)
    {
        CommonIni->WriteString("HF Terminal-" + QByteArray::number(n), "DecoderType", modem);
    }
    int Count() const { return CommonIni->ReadInteger("HF Server", "Channel count", -1); }

    QTemporaryDir dir_;
    std::unique_ptr<ScopedSettingsStores> stores_;
};

}  // namespace

TEST_F(HFServerPropTest, ChannelsShownFromTheStoredSections)
{
    struct TCase {
        int count;
        QList<int> configured;
        int shown;
    };
    const TCase cases[] = {
        {3, {1, 2}, 2},  // channel 3 has no modem
        {1, {1, 2, 3}, 1},
        {2, {2}, 1},     // channel 1 without a modem: one channel, on "HF Terminal-1"
        {1, {}, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.count);
        for (int n = 1; n <= 3; ++n)
            CommonIni->EraseSection("HF Terminal-" + QByteArray::number(n));
        CommonIni->WriteInteger("HF Server", "Channel count", c.count);
        for (int n : c.configured)
            Configure(n, "PTC-II");
        THFServerPropForm form(nullptr, false);
        EXPECT_EQ(form.ChannelCount(), c.shown);
        EXPECT_EQ(form.PageControl->tabText(0), QStringLiteral("Chan 1"));
        EXPECT_EQ(form.Panel(0)->Section, "HF Terminal-1");
    }
}

TEST_F(HFServerPropTest, NothingIsWrittenBeforeOk)
{
    CommonIni->WriteInteger("HF Server", "Channel count", 2);
    Configure(1, "PTC-II");
    Configure(2, "PTC-IIusb");
    THFServerPropForm form(nullptr, false);
    ASSERT_EQ(form.ChannelCount(), 2);

    // New then Cancel: the count and the sections stay as they were, and the stored channels come back.
    form.NewButtonClick();
    EXPECT_EQ(form.ChannelCount(), 3);
    EXPECT_EQ(form.PageControl->currentIndex(), 2);
    EXPECT_EQ(form.Panel(2)->Section, "HF Terminal-3");
    form.CancelButtonClick();
    EXPECT_EQ(Count(), 2);
    EXPECT_FALSE(CommonIni->SectionExists("HF Terminal-3"));
    EXPECT_EQ(form.ChannelCount(), 2);

    // Delete then Cancel loses nothing.
    form.DeleteButtonClick();
    EXPECT_EQ(form.ChannelCount(), 1);
    form.CancelButtonClick();
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(form.ChannelCount(), 2);

    // Delete then OK: the count shrinks; the section of the deleted channel stays in the file.
    form.DeleteButtonClick();
    form.OKButtonClick();
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(CommonIni->ReadString("HF Terminal-2", "DecoderType", {}), "PTC-IIusb");

    // Delete with one channel does nothing; New then OK brings the kept section back.
    form.DeleteButtonClick();
    EXPECT_EQ(form.ChannelCount(), 1);
    form.NewButtonClick();
    form.OKButtonClick();
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(CommonIni->ReadString("HF Terminal-2", "DecoderType", {}), "PTC-IIusb");
}

// OK runs each channel's checks first: a channel whose amplitude is out of the modem's range is
// shown with the error and nothing is saved; mended, OK saves.
TEST_F(HFServerPropTest, OkChecksEveryChannelBeforeSaving)
{
    CommonIni->WriteInteger("HF Server", "Channel count", 2);
    Configure(1, "PTC-II");
    Configure(2, "PTC-II");
    THFServerPropForm form(nullptr, false);
    ASSERT_EQ(form.ChannelCount(), 2);
    QByteArrayList asked;
    for (int i = 0; i < 2; ++i)
        form.Panel(i)->Ask = [&asked](const QByteArray& text, int, int) {
            asked << text;
            return int(mbOK);
        };
    form.Panel(0)->BaudRateBox->setEditText(QStringLiteral("57600"));
    form.Panel(1)->BaudRateBox->setEditText(QStringLiteral("57600"));
    form.Panel(1)->FSKedit->setText(QStringLiteral("5000"));
    form.PageControl->setCurrentIndex(0);
    form.OKButtonClick();
    EXPECT_EQ(asked, QByteArrayList{"For the PTC-II modem, FSK Amplitude must be between 10 and 1000"});
    EXPECT_EQ(form.PageControl->currentIndex(), 1);
    EXPECT_EQ(CommonIni->ReadString("HF Terminal-2", "PTC-II FSK Amplitude", "none"), "none");

    asked.clear();
    form.Panel(1)->FSKedit->setText(QStringLiteral("500"));
    form.OKButtonClick();
    EXPECT_TRUE(asked.isEmpty()) << asked.join(" | ").constData();
    EXPECT_EQ(CommonIni->ReadString("HF Terminal-2", "PTC-II FSK Amplitude", "none"), "500");
}

// OK on a full disk says so through the shown panel and keeps the window open; OK again once there
// is room stores the channels and closes it.
TEST_F(HFServerPropTest, OkThatCannotWriteSaysSoAndStaysOpen)
{
    Configure(1, "PTC-II");
    THFServerPropForm form(nullptr, false);
    QByteArrayList asked;
    form.Panel(0)->Ask = [&asked](const QByteArray& text, int, int) {
        asked << text;
        return int(mbOK);
    };
    form.Panel(0)->BaudRateBox->setEditText(QStringLiteral("57600"));
    SetFileWriteFault(QFile::encodeName(dir_.path()), ENOSPC);
    form.OKButtonClick();
    SetFileWriteFault(QByteArray(), 0);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith("The settings could not be written")) << asked[0].constData();
    EXPECT_NE(form.ModalResult(), mrOk);
    EXPECT_EQ(Count(), -1);

    form.OKButtonClick();
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(form.ModalResult(), mrOk);
    EXPECT_EQ(Count(), 1);
}
