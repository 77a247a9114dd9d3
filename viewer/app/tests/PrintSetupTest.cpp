// The print setup: margins never inside the printer's unprintable edge, millimetres read as
// millimetres, and the margin box handed to the printer.

#include "IniFile2.h"
#include "PrintMarginRules.h"
#include "PrintSetupForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <QRadioButton>
#include <QTemporaryDir>

namespace {

TEST(PrintMargins, EdgesUnitsAndStoredValues)
{
    // An 8.5 by 11 inch page whose printable part runs from 0.25 to 8.25 across and 0.25 to 10.75
    // down. A margin of 0.5 lies inside that and is kept; a margin of 0 is pulled in to the
    // printable edge on both sides.
    TPrintPage page{8.5, 11, 0.25, 0.25, 8.25, 10.75};
    EXPECT_DOUBLE_EQ(EffectiveMarginBox(page, TPrintMargins{0.5, 0.5, 0.5, 0.5}).left(), 0.5);
    const QRectF zero = EffectiveMarginBox(page, TPrintMargins{0, 0, 0, 0});
    EXPECT_DOUBLE_EQ(zero.left(), 0.25);
    EXPECT_DOUBLE_EQ(zero.right(), 8.25);
    // The flag says the text is in millimetres: 12.7 / 25.4 = 0.5 inch. Text that is no number
    // counts as 0.
    EXPECT_DOUBLE_EQ(MarginBoxInches("12.7", true), 0.5);
    EXPECT_DOUBLE_EQ(MarginBoxInches("0.5", false), 0.5);
    EXPECT_DOUBLE_EQ(MarginBoxInches("x", true), 0);
    EXPECT_EQ(MarginBoxText(0.5, true), "12.7");
    EXPECT_EQ(MarginBoxText(0.5, false), "0.5");

    QTemporaryDir dir;
    TIniFile2 ini(dir.path().toUtf8() + "/v.ini");
    // Nothing is stored yet, so the defaults apply: inches, and margins of half an inch.
    EXPECT_TRUE(ReadInchesUnits(ini));
    EXPECT_DOUBLE_EQ(ReadPrintMargins(ini).Bottom, 0.5);
    // The fields run left, top, right, bottom. The unreadable third one becomes 0, not the default
    // 0.5, and does not shift the field after it.
    ini.WriteString(PrintSetupSection, "Printer Margins", "1,0.25,x,2");
    const TPrintMargins read = ReadPrintMargins(ini);
    EXPECT_DOUBLE_EQ(read.Left, 1);
    EXPECT_DOUBLE_EQ(read.Right, 0);
    EXPECT_DOUBLE_EQ(read.Bottom, 2);
}

TEST(PrintSetupWindow, MillimetreBoxesGiveTheSameBox)
{
    QTemporaryDir dir;
    TIniFile2 ini(dir.path().toUtf8() + "/v.ini");
    // Must be stored before the form is built, as the form is expected to come up with the
    // millimetre button already checked.
    ini.WriteBool(PrintSetupSection, "Inches units", false);
    QPrinter printer;
    // PDF output into the temporary folder keeps the test independent of an installed printer.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.path() + QStringLiteral("/out.pdf"));
    QImage picture(100, 200, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    tovimar::TPrintSetupForm form(printer, picture, ini, nullptr);
    EXPECT_TRUE(form.MMbutton->isChecked());
    EXPECT_EQ(form.EditLeft->text(), QStringLiteral("12.7"));  // the stored half inch, in mm
    EXPECT_NEAR(form.MarginBox().left(), 0.5, 1e-9);
    form.EditLeft->setText(QStringLiteral("25.4"));
    EXPECT_NEAR(form.MarginBox().left(), 1.0, 1e-9);
    // Changing the unit rewrites the text of the boxes but not the margin they stand for: 25.4 mm
    // becomes "1", and the box still starts at 1 inch.
    form.Inchesbutton->setChecked(true);
    EXPECT_EQ(form.EditLeft->text(), QStringLiteral("1"));
    EXPECT_NEAR(form.MarginBox().left(), 1.0, 1e-9);
    form.PrintButtonClick();
    EXPECT_EQ(form.ModalResult(), mrOk);
    // The looser tolerance allows for rounding when the page layout converts between units.
    EXPECT_NEAR(printer.pageLayout().margins(QPageLayout::Inch).left(), 1.0, 0.01);
}

// Margins that leave nothing of the page are refused with a message; the dialog stays and the
// printer keeps no half-set margins, instead of printing in the old box as if all were well.
TEST(PrintSetupWindow, MarginsThatLeaveNoRoomAreRefused)
{
    QTemporaryDir dir;
    TIniFile2 ini(dir.path().toUtf8() + "/v.ini");
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.path() + QStringLiteral("/out.pdf"));
    // The cases below are worked out for Letter paper: margins of 5 and 5 add up to 10 inches,
    // more than the 8.5 available.
    printer.setPageSize(QPageSize(QPageSize::Letter));
    QImage picture(100, 200, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const struct {
        const char *left, *top, *right, *bottom;
        bool refused;
    } cases[] = {
        {"5", "0.5", "5", "0.5", true},    // wider than the 8.5-inch page
        {"0.5", "6", "0.5", "6", true},    // taller than the 11-inch page
        {"4.25", "0.5", "4.25", "0.5", true},  // nothing between them
        {"9", "0.5", "0.5", "0.5", true},  // past the right edge
        {"1", "1", "1", "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((QByteArray(c.left) + ',' + c.top + ',' + c.right + ',' + c.bottom).constData());
        // A fresh form for each case, so no result or text carries over. It is not run as a
        // dialog; the button handler is called directly and the outcome read from ModalResult.
        tovimar::TPrintSetupForm form(printer, picture, ini, nullptr);
        form.EditLeft->setText(QString::fromLatin1(c.left));
        form.EditTop->setText(QString::fromLatin1(c.top));
        form.EditRight->setText(QString::fromLatin1(c.right));
        form.EditBottom->setText(QString::fromLatin1(c.bottom));
        QByteArray shown;
        // The refusal message is modal and holds up PrintButtonClick until it is answered, so the
        // timer has to be running before the call. It looks every 5 ms for a modal window, notes
        // the message text and clicks OK.
        auto* answer = new QTimer;
        answer->setInterval(5);
        QObject::connect(answer, &QTimer::timeout, [answer, &shown] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                // Stopped before the click, so that the timer does not answer the same message
                // twice.
                answer->stop();
                if (auto* message = modal->findChild<QLabel*>(QStringLiteral("Message")))
                    shown = message->text().toLatin1();
                if (auto* ok = modal->findChild<QPushButton*>(QStringLiteral("OK")))
                    ok->click();
            }
        });
        answer->start();
        form.PrintButtonClick();
        // An accepted case shows no message and the timer may still be running. It is deleted
        // before "shown", which its handler holds by reference, goes out of scope.
        delete answer;
        if (c.refused) {
            EXPECT_NE(form.ModalResult(), mrOk);
            EXPECT_TRUE(shown.contains("margins")) << shown.constData();
        } else {
            EXPECT_EQ(form.ModalResult(), mrOk);
            EXPECT_TRUE(shown.isEmpty()) << shown.constData();
            // Only the accepted case reaches the printer: its right margin of 1 inch must be the
            // one set.
            EXPECT_NEAR(printer.pageLayout().margins(QPageLayout::Inch).right(), 1.0, 0.01);
        }
    }
}

} // namespace
