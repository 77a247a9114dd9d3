// The notice window: which lines it takes, its size following the text, and a complete notice from
// the peer opening it through the session window; the session panel's figures.

#include "RadioNoticeForm.h"
#include "SessionEngine.h"
#include "SessionPanel.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

bool RadioNoticeHasApp()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace

TEST(RadioNoticeForm, TakesNoticeLinesAndFitsTheText)
{
    if (!RadioNoticeHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    TRadioNoticeForm form(nullptr);
    EXPECT_FALSE(form.AddNoticeLine("|"));
    EXPECT_FALSE(form.AddNoticeLine("|x"));
    EXPECT_FALSE(form.AddNoticeLine("plain text"));
    EXPECT_TRUE(form.NoticeMemo->toPlainText().isEmpty());
    EXPECT_TRUE(form.AddNoticeLine("|  word "));
    EXPECT_EQ(form.NoticeMemo->toPlainText(), QStringLiteral("word"));

    form.show();
    const int narrow = form.width();
    form.close();
    TRadioNoticeForm wide(nullptr);
    wide.AddNoticeLine("|" + QByteArray(200, 'W'));
    wide.show();
    EXPECT_GT(wide.width(), narrow);
    wide.CloseButton->click();
    EXPECT_FALSE(wide.isVisible());
}

TEST(RadioNoticeForm, CompleteNoticeOpensTheWindow)
{
    if (!RadioNoticeHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    TSessionEngine engine("Terminal");
    auto* panel = new TSessionPanel(engine, nullptr);
    engine.ShowReceivedText("=====\r\n|  Station closed \r\n=====\r\n");
    engine.DrainDisplayQueue();
    QCoreApplication::processEvents();
    TRadioNoticeForm* found = nullptr;
    for (QDialog* dialog : panel->findChildren<QDialog*>())
        found = found ? found : dynamic_cast<TRadioNoticeForm*>(dialog);
    QPointer<QDialog> shown = found;
    ASSERT_TRUE(shown);
    EXPECT_EQ(found->NoticeMemo->toPlainText(), QStringLiteral("Station closed"));
    found->CloseButton->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shown);
    delete panel;
}

// A binary transfer queues no display lines: the panel's timer still brings its figures up to date.
TEST(SessionPanelFigures, RxFiguresMoveWithoutDisplayLines)
{
    if (!RadioNoticeHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    TSessionEngine engine("Telnet.test");
    TSessionPanel panel(engine, nullptr);
    panel.show();
    QCoreApplication::processEvents();
    engine.Progress().RxMaximum = 1000;
    engine.UpdateRxProgress(400, 0);
    const QByteArray label = engine.PanelFigures().Progress.RxLabel;
    ASSERT_FALSE(label.isEmpty());
    ASSERT_NE(panel.RxLabel->text(), QString::fromLatin1(label));
    QMetaObject::invokeMethod(panel.FiguresTimer, "timeout");
    EXPECT_EQ(panel.RxLabel->text(), QString::fromLatin1(label));
    EXPECT_EQ(panel.RxProgressBar->value(), engine.PanelFigures().Progress.RxPosition);
}
