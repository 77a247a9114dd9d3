// The notice window: which lines it takes, its size following the text, and a complete notice from
// the peer opening it through the session window; the session panel's figures.

#include "RadioNoticeForm.h"
#include "SessionEngine.h"
#include "SessionPanel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QClipboard>
#include <QScreen>
#include <QTextBlock>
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

// A peer that sends notice after notice opens one window, which keeps the newest text within a
// notice's size; once the user closes it the next notice opens a window again.
TEST(RadioNoticeForm, NoticeAfterNoticeGoesToTheOpenWindow)
{
    if (!RadioNoticeHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    TSessionEngine engine("Terminal");
    auto* panel = new TSessionPanel(engine, nullptr);
    auto forms = [panel] {
        QList<TRadioNoticeForm*> found;
        for (QDialog* dialog : panel->findChildren<QDialog*>()) {
            if (auto* form = dynamic_cast<TRadioNoticeForm*>(dialog))
                found += form;
        }
        return found;
    };
    const QByteArray filler(100, 'n');
    for (int i = 0; i < 1000; ++i)
        engine.ShowReceivedText("=\r\n| Notice " + QByteArray::number(i) + ' ' + filler + "\r\n=\r\n");
    engine.DrainDisplayQueue();
    QCoreApplication::processEvents();
    ASSERT_EQ(forms().size(), 1);
    TRadioNoticeForm* form = forms().first();
    const QString text = form->NoticeMemo->toPlainText();
    EXPECT_TRUE(text.endsWith(QStringLiteral("Notice 999 ") + QString(100, QLatin1Char('n'))));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Notice ")));
    EXPECT_LE(text.size(), kNoticeTextLimit);

    QPointer<QDialog> shown = form;
    form->CloseButton->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(shown);
    engine.ShowReceivedText("==\r\n| Station closed\r\n==\r\n");
    engine.DrainDisplayQueue();
    QCoreApplication::processEvents();
    ASSERT_EQ(forms().size(), 1);
    EXPECT_EQ(forms().first()->NoticeMemo->toPlainText(), QStringLiteral("Station closed"));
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

// A peer's backspaces take characters off the end of the shown text, line ends included, and
// leave the text before them in place (not shown again from the start).
TEST(SessionPanelFigures, BackspacesFromThePeerEditTheEndOfTheEchoBox)
{
    if (!RadioNoticeHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    TSessionEngine engine("Telnet.test");
    TSessionPanel panel(engine, nullptr);
    engine.ShowReceivedText("first line\r\nsecond\r\n");
    engine.DrainDisplayQueue();
    panel.EchoBox->document()->firstBlock().setUserState(7);
    engine.ShowReceivedText("xyz\b\b\b\b\bnd!\r\n");
    engine.DrainDisplayQueue();
    EXPECT_EQ(engine.Echo().Text, "first line\r\nseconnd!\r\n");
    EXPECT_EQ(panel.EchoBox->toPlainText(), QStringLiteral("first line\nseconnd!\n"));
    EXPECT_EQ(panel.EchoBox->document()->firstBlock().userState(), 7);

    engine.ShowReceivedText(QByteArray(4000, '\b') + "\r\n");
    engine.DrainDisplayQueue();
    EXPECT_EQ(engine.Echo().Text, "\r\n");
    EXPECT_EQ(panel.EchoBox->toPlainText(), QStringLiteral("\n"));
    engine.ShowReceivedText("ab\r\ncd\b\b\bX\r\n");
    engine.DrainDisplayQueue();
    EXPECT_EQ(engine.Echo().Text, "\r\nabX\r\n");
    EXPECT_EQ(panel.EchoBox->toPlainText(), QStringLiteral("\nabX\n"));
}

// A notice with a very long line is fitted to the text only as far as the screen allows.
TEST(RadioNoticeForm, VeryLongLinesStayWithinTheScreen)
{
    if (!RadioNoticeHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    TRadioNoticeForm wide(nullptr);
    ASSERT_TRUE(wide.AddNoticeLine("|" + QByteArray(100000, 'W')));
    for (int i = 0; i < 3000; ++i)
        wide.AddNoticeLine("| line " + QByteArray::number(i));
    wide.show();
    const QSize room = wide.screen()->availableGeometry().size();
    EXPECT_LE(wide.width(), room.width());
    EXPECT_LE(wide.height(), room.height());
    EXPECT_GT(wide.width(), 300);
}

// Keys of the keyboard box: Delete edits the unsent text (its key text, DEL, is never typed and
// sent), and pasted CR LF line ends are one line break each.
TEST(SessionPanelFigures, DeleteAndPastedLineEndsInTheKeyboardBox)
{
    if (!RadioNoticeHasApp())
        GTEST_SKIP() << "no QApplication in this test program";
    TSessionEngine engine("Telnet.test");
    engine.LocalEcho = true;
    TSessionPanel panel(engine, nullptr);
    TKeyboardView& box = *panel.KeyboardBox;
    box.TypeText("abc");
    QTextCursor cursor = box.textCursor();
    cursor.setPosition(1);
    box.setTextCursor(cursor);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(QChar(0x7F)));
    QCoreApplication::sendEvent(&box, &del);
    EXPECT_EQ(engine.Keyboard().Text, "ac");
    EXPECT_EQ(box.toPlainText(), QStringLiteral("ac"));
    EXPECT_EQ(box.textCursor().position(), 1);
    cursor.setPosition(2);
    box.setTextCursor(cursor);
    QCoreApplication::sendEvent(&box, &del);
    EXPECT_EQ(engine.Keyboard().Text, "ac");

    QGuiApplication::clipboard()->setText(QStringLiteral("one\r\ntwo\r\n"));
    box.paste();
    EXPECT_EQ(engine.Keyboard().Text, "acone\r\ntwo\r\n");
}
