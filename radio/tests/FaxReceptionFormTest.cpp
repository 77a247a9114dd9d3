// The fax window offscreen: fax mode, a manual picture painted from a fed sample stream, and
// closing files the picture.

#include "Decoder.h"
#include "DateTimeUtils.h"
#include "FaxReceptionForm.h"
#include "Mail.h"
#include "ProgramClock.h"
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTemporaryDir>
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
        return mode != 99;
    }
    bool IsFaxHostStream() override { return true; }
    bool IsPortOpen() override { return true; }
    bool IsPortReady() override { return true; }
    int LeaveMode() override { return ++Leaves; }
    QList<int> Modes;
    int Leaves = 0;
};

TEST(FaxReceptionForm, ReceivesPaintsAndFilesOnClose)
{
    ScopedTestClock clock(EncodeDateTime(2026, 3, 5, 14, 7, 9));
    QTemporaryDir dir;
    FormTestDecoder driver;
    auto* form = new TFaxForm(nullptr, &driver);
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    int routed = 0;
    form->Picture().Route = [&](TMail*, const QByteArray&, const QByteArray&) { return ++routed > 0; };
    form->Reception().FaxFilesFolder = dir.path().toLocal8Bit() + '/';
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

}  // namespace
