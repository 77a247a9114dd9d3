/*
 * Drives message boxes, input queries, forms and text helpers through real widgets, and checks
 * what is shown and what is returned. A modal call blocks until its window closes, so a test first
 * arms WhenModal with an action and then makes the call; the action runs inside the modal event
 * loop, presses keys or clicks buttons, and so lets the call return. Buttons and fields are found
 * by object name, which makes those names part of what is tested. Without a QApplication the
 * fixture skips its tests.
 */
#include "BvDialogs.h"
#include "Form2.h"
#include "WindowHelpers.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <memory>

// Fontconfig, loaded by Qt's font database, keeps caches that LeakSanitizer reports at exit.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this function by its exact C name and ignores leaks whose stack passes
    // through the library named here.
    return "leak:libfontconfig.so\n";
}

namespace {

using widgettest::HaveWidgets;

// Runs the action on the modal window once it is up.
void WhenModal(std::function<void(QWidget*)> action)
{
    // On the heap, because this function returns before the timer fires. It polls every 5 ms, so
    // it must be armed before the blocking call and needs no signal from the window.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopped before the action runs, or a nested event loop inside the action could fire
            // it again.
            timer->stop();
            // A plain delete would destroy this lambda, and the action it holds, while they are
            // still running.
            timer->deleteLater();
            action(modal);
        }
    });
    timer->start();
}

void PressKey(QWidget* window, int key)
{
    // Sent to the focused child, as a real key would be; Qt passes a key the child ignores up to
    // its parents, so the window's own handling is tested as well.
    QWidget* target = window->focusWidget() ? window->focusWidget() : window;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

void Click(QWidget* window, const char* name)
{
    auto* button = window->findChild<QPushButton*>(QString::fromLatin1(name));
    // ASSERT_NE leaves only this helper, not the test, and needs a function that returns void.
    ASSERT_NE(button, nullptr) << name;
    button->click();
}

QString NameOf(QWidget* widget)
{
    return widget ? widget->objectName() : QStringLiteral("(none)");
}

class DialogsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so no widget is created without an
        // application.
        if (!HaveWidgets())
            GTEST_SKIP() << "no QApplication in this test program";
        owner_ = std::make_unique<QWidget>();
        // A fixed place and size give the centring checks something known to measure against.
        owner_->setGeometry(100, 100, 600, 400);
    }
    std::unique_ptr<QWidget> owner_;
};

} // namespace

TEST_F(DialogsTest, DefaultCancelAndEscapeByButtonSet)
{
    struct Case {
        int buttons, defaultButton, cancelButton;
        const char* expectedDefault;
        const char* expectedCancel;
        int escapeResult;  // -1: no cancel button
        int enterResult;
    };
    // With automatic choices the default is Yes, OK or Retry in these rows. Cancel is preferred to
    // No for Escape, a lone OK serves both keys, and Abort, Retry and Ignore have no cancel
    // button. The last rows name both buttons and override this.
    const Case cases[] = {
        {mbYes | mbNo, mbAutomatic, mbAutomatic, "Yes", "No", mrNo, mrYes},
        {mbOK, mbAutomatic, mbAutomatic, "OK", "OK", mrOk, mrOk},
        {mbOK | mbCancel, mbAutomatic, mbAutomatic, "OK", "Cancel", mrCancel, mrOk},
        {mbYes | mbNo | mbCancel, mbAutomatic, mbAutomatic, "Yes", "Cancel", mrCancel, mrYes},
        {mbYes | mbNo, mbNoBtn, mbYesBtn, "No", "Yes", mrYes, mrNo},
        {mbAbort | mbRetry | mbIgnore, mbAutomatic, mbAutomatic, "Retry", "(none)", -1, mrRetry},
        {mbYes | mbNo | mbYesToAll | mbNoToAll, mbYesToAllBtn, mbNoToAllBtn, "YesToAll", "NoToAll", mrNoToAll,
         mrYesToAll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedDefault);
        std::unique_ptr<TMessageForm> form(
            CreateQuestionForm(owner_.get(), "Go on?", mtConfirmation, c.buttons, c.defaultButton, c.cancelButton,
                               false, QByteArray()));
        EXPECT_EQ(NameOf(form->DefaultButton()), QString::fromLatin1(c.expectedDefault));
        // The default button must also hold the focus, since keys go to the focused widget.
        EXPECT_EQ(NameOf(form->focusWidget()), QString::fromLatin1(c.expectedDefault));
        EXPECT_EQ(NameOf(form->CancelButton()), QString::fromLatin1(c.expectedCancel));
        form.reset();

        // A set without a cancel button has no result to compare with Escape, so that run is left
        // out.
        if (c.escapeResult >= 0) {
            WhenModal([](QWidget* w) { PressKey(w, Qt::Key_Escape); });
            EXPECT_EQ(ShowMessageDialog(owner_.get(), "Go on?", mtConfirmation, c.buttons, c.defaultButton,
                                        c.cancelButton),
                      c.escapeResult);
        }
        WhenModal([](QWidget* w) { PressKey(w, Qt::Key_Return); });
        EXPECT_EQ(ShowMessageDialog(owner_.get(), "Go on?", mtConfirmation, c.buttons, c.defaultButton,
                                    c.cancelButton),
                  c.enterResult);
    }
}

TEST_F(DialogsTest, EveryButtonInOrderWithItsResult)
{
    // Eleven low bits set, 2047, one for each of the eleven buttons listed below.
    const int all = (1 << 11) - 1;
    std::unique_ptr<TMessageForm> form(
        CreateQuestionForm(owner_.get(), "All of them", mtCustom, all, mbAutomatic, mbAutomatic, false, QByteArray()));
    QList<QPushButton*> buttons = form->findChildren<QPushButton*>();
    // findChildren gives no screen order, so the buttons are sorted by their left edge before the
    // names are compared.
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    QStringList names, captions;
    for (QPushButton* button : buttons) {
        names << button->objectName();
        captions << button->text();
        EXPECT_EQ(button->y(), buttons.first()->y());
    }
    EXPECT_EQ(names.join(QLatin1Char(',')),
              QStringLiteral("Yes,No,OK,Cancel,Abort,Retry,Ignore,All,NoToAll,YesToAll,Help"));
    EXPECT_EQ(captions.join(QLatin1Char(',')),
              QStringLiteral("&Yes,&No,OK,Cancel,&Abort,&Retry,&Ignore,&All,N&o to All,Yes to &All,&Help"));
    form.reset();

    struct Case {
        const char* name;
        int result;
    };
    // Plain numbers instead of the mr constants pin the values themselves. Help is missing because
    // it doesn't close the box.
    const Case cases[] = {{"Yes", 6}, {"No", 7}, {"OK", 1}, {"Cancel", 2}, {"Abort", 3}, {"Retry", 4},
                          {"Ignore", 5}, {"All", 8}, {"NoToAll", 9}, {"YesToAll", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WhenModal([&c](QWidget* w) { Click(w, c.name); });
        EXPECT_EQ(ShowMessageDialog(owner_.get(), "Pick", mtCustom, all), c.result);
    }
}

TEST_F(DialogsTest, CaptionAndIconByKind)
{
    // The display name belongs to the whole application and is put back at the end. A box of kind
    // mtCustom takes it as its caption; the other kinds have fixed ones.
    const QString oldTitle = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Brevant 3.5"));
    struct Case {
        int type;
        const char* caption;
        bool icon;
    };
    const Case cases[] = {{mtWarning, "Warning", true},         {mtError, "Error", true},
                          {mtInformation, "Information", true}, {mtConfirmation, "Confirm", true},
                          {mtCustom, "Brevant 3.5", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        // The form is created but not shown, so caption, icon and position must already be set by
        // then.
        std::unique_ptr<TMessageForm> form(
            CreateQuestionForm(owner_.get(), "Text\twith a tab", c.type, mbOK, mbAutomatic, mbAutomatic, false, {}));
        EXPECT_EQ(form->windowTitle(), QString::fromLatin1(c.caption));
        auto* image = form->findChild<QLabel*>(QStringLiteral("Image"));
        EXPECT_EQ(image != nullptr, c.icon);
        if (image) {
            EXPECT_EQ(image->pixmap().size(), QSize(48, 48));
        }
        auto* message = form->findChild<QLabel*>(QStringLiteral("Message"));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), QStringLiteral("Text\twith a tab"));
        // Centred on the owner.
        EXPECT_NEAR(form->x() + form->width() / 2, owner_->frameGeometry().center().x(), 2);
    }
    QGuiApplication::setApplicationDisplayName(oldTitle);
}

TEST_F(DialogsTest, CheckBoxCaptionSizeAndReturnedState)
{
    std::unique_ptr<TMessageForm> plain(
        CreateQuestionForm(owner_.get(), "Again?", mtConfirmation, mbYes | mbNo, mbAutomatic, mbAutomatic, false, {}));
    std::unique_ptr<TMessageForm> checked(
        CreateQuestionForm(owner_.get(), "Again?", mtConfirmation, mbYes | mbNo, mbAutomatic, mbAutomatic, true, {}));
    EXPECT_EQ(plain->CheckBox(), nullptr);
    ASSERT_NE(checked->CheckBox(), nullptr);
    EXPECT_EQ(checked->CheckBox()->text(), QStringLiteral("Stop asking this silly question!"));
    const QFontMetrics metrics(checked->font());
    // Ten eighths of the font height, rounded by the added 4: a height of 15 gives 154 / 8 = 19,
    // so the form with a check box is 19 + 15 = 34 pixels taller.
    const int verticalSpacing = (10 * metrics.height() + 4) / 8;
    EXPECT_EQ(checked->height() - plain->height(), verticalSpacing + metrics.height());
    EXPECT_EQ(checked->width(), plain->width());
    // A text of its own replaces the standard caption, which is used when the argument is empty.
    std::unique_ptr<TMessageForm> own(
        CreateQuestionForm(owner_.get(), "Again?", mtWarning, mbOK, mbAutomatic, mbAutomatic, true, "Never again"));
    EXPECT_EQ(own->CheckBox()->text(), QStringLiteral("Never again"));

    for (bool tick : {true, false}) {
        SCOPED_TRACE(tick);
        // Starts as the opposite of the tick, so a call that leaves the variable alone fails the
        // check below.
        bool state = !tick;
        WhenModal([tick](QWidget* w) {
            w->findChild<QCheckBox*>(QStringLiteral("NoShowCheck"))->setChecked(tick);
            Click(w, "No");
        });
        EXPECT_EQ(ShowMessageDialogWithCheckBox(owner_.get(), "Again?", mtConfirmation, mbYes | mbNo, mbAutomatic,
                                                mbAutomatic, 0, true, state),
                  mrNo);
        // The tick comes back although the answer was No.
        EXPECT_EQ(state, tick);
    }
}

TEST_F(DialogsTest, HelpKeepsTheBoxOpen)
{
    int helpContext = -1;
    // The handler refers to a local variable, so it has to be removed before this test returns.
    SetDialogHelpHandler([&](int context, const QByteArray&) { helpContext = context; });
    bool stillOpen = false;
    WhenModal([&](QWidget* w) {
        // A click is handled before the call returns, so the next line already sees what Help did.
        // OK then ends the modal call.
        Click(w, "Help");
        stillOpen = QApplication::activeModalWidget() == w && w->isVisible();
        Click(w, "OK");
    });
    EXPECT_EQ(ShowMessageDialog(owner_.get(), "Need help?", mtInformation, mbOK | mbHelp, mbAutomatic, mbAutomatic, 77),
              mrOk);
    EXPECT_EQ(helpContext, 77);
    EXPECT_TRUE(stillOpen);
    SetDialogHelpHandler(nullptr);
}

TEST_F(DialogsTest, InputQueryLimitsAndCancel)
{
    QByteArray value = "start";
    WhenModal([](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>(QStringLiteral("Edit"));
        // The old value is offered selected, so that typing replaces it.
        EXPECT_EQ(edit->selectedText(), QStringLiteral("start"));
        edit->clear();
        // insert() respects the length limit as typing does: of 300 characters 255 stay, and
        // clear() first makes room for them.
        edit->insert(QString(300, QLatin1Char('x')));  // typed: only 255 fit
        PressKey(w, Qt::Key_Return);
    });
    EXPECT_TRUE(ShowInputQuery(owner_.get(), "Password", "Enter Login Password:", value));
    EXPECT_EQ(value, QByteArray(255, 'x'));

    // Leaving by the Cancel button, and by Escape further down, must return false and keep the
    // caller's value although the field was edited.
    value = "keep me";
    WhenModal([](QWidget* w) {
        w->findChild<QLineEdit*>(QStringLiteral("Edit"))->setText(QStringLiteral("changed"));
        Click(w, "Cancel");
    });
    EXPECT_FALSE(ShowInputQuery(owner_.get(), "Password", "Enter Login Password:", value));
    EXPECT_EQ(value, "keep me");

    WhenModal([](QWidget* w) {
        w->findChild<QLineEdit*>(QStringLiteral("Edit"))->setText(QStringLiteral("changed"));
        PressKey(w, Qt::Key_Escape);
    });
    EXPECT_FALSE(ShowInputQuery(owner_.get(), "Password", "Enter Login Password:", value));
    EXPECT_EQ(value, "keep me");

    // Windows-1252 text goes both ways.
    value = "Gr\xFC\xDF";
    WhenModal([](QWidget* w) { Click(w, "OK"); });
    EXPECT_TRUE(ShowInputQuery(owner_.get(), "Name", "Name:", value));
    EXPECT_EQ(value, "Gr\xFC\xDF");
}

TEST_F(DialogsTest, FormOwnershipTaskbarAndVisibleState)
{
    auto* owner = new TForm2(nullptr);
    owner->setObjectName(QStringLiteral("MainForm"));
    EXPECT_TRUE(owner->HasOwnTaskbarButton());

    // The main window always gets its own button, even when created with an owner.
    auto* mainWithOwner = new TForm2(owner_.get(), false, false);
    // The name is given only after the constructor has run, so the missing parent is checked after
    // show().
    mainWithOwner->setObjectName(QStringLiteral("MainForm"));
    mainWithOwner->show();
    EXPECT_EQ(mainWithOwner->parentWidget(), nullptr);
    delete mainWithOwner;

    // The second argument sets AutoStarted; the third asks for a taskbar button, which costs the
    // form its parent widget but not its Owner().
    TForm2* module = new TForm2(owner, true, false);
    EXPECT_TRUE(module->AutoStarted);
    EXPECT_EQ(module->parentWidget(), owner);  // above its owner, no button
    EXPECT_TRUE(module->isWindow());
    // A QPointer turns null when its object is deleted, which lets the end of the test ask whether
    // the form is gone.
    QPointer<TForm2> ownButton = new TForm2(owner, false, true);
    EXPECT_FALSE(ownButton->AutoStarted);
    EXPECT_EQ(ownButton->parentWidget(), nullptr);
    EXPECT_EQ(ownButton->Owner(), owner);

    QPointer<TForm2> hidden = new TForm2(owner);
    // Makes the next show() leave the form hidden; the one after that works as usual.
    ClearVisibleState(hidden);
    hidden->show();
    EXPECT_FALSE(hidden->isVisible());
    hidden->show();
    EXPECT_TRUE(hidden->isVisible());

    delete owner;  // frees what it owns, with or without a taskbar button
    // Qt's deletion of children can't reach this form, as its parent widget is null, yet it has to
    // go with its owner.
    EXPECT_TRUE(ownButton.isNull());
    EXPECT_TRUE(hidden.isNull());
}

TEST_F(DialogsTest, ModalFormNeverPlacedOpensOverItsOwner)
{
    owner_->show();
    TForm2 form(owner_.get());
    auto* content = new QWidget(&form);
    content->setMinimumSize(200, 100);
    form.setCentralWidget(content);
    QPoint centre;
    WhenModal([&](QWidget* modal) {
        // Read while the window is open, since its place is what counts here, not where it is
        // after closing.
        centre = modal->geometry().center();
        // Ends the modal loop, and ShowModal returns the value set here.
        form.SetModalResult(mrOk);
    });
    EXPECT_EQ(form.ShowModal(), mrOk);
    EXPECT_LE((centre - owner_->geometry().center()).manhattanLength(), 10);

    // One placed by its caller stays where it was put.
    form.move(5, 6);
    // The same form is run a second time; after the move() it counts as placed and is no longer
    // centred.
    WhenModal([&](QWidget*) { form.SetModalResult(mrOk); });
    form.ShowModal();
    EXPECT_EQ(form.pos(), QPoint(5, 6));
}

TEST_F(DialogsTest, ComboHelpers)
{
    QComboBox combo;
    combo.setEditable(true);
    // Blanks around an item are cut off, but the empty item between two commas is kept, which
    // makes four.
    SetComboItemsFromText(&combo, " 14.105 ,7.045,, 3.5 ", ',');
    ASSERT_EQ(combo.count(), 4);
    EXPECT_EQ(combo.itemText(0), QStringLiteral("14.105"));
    EXPECT_EQ(combo.itemText(2), QString());
    EXPECT_EQ(combo.currentIndex(), 0);
    combo.setEditText(QStringLiteral("10.1"));
    SetComboItemsFromText(&combo, "a,b", ',');
    combo.setEditText(QStringLiteral("b"));
    // The edited text comes first and its copy in the list is dropped, so "b" over the items a and
    // b gives "b,a".
    EXPECT_EQ(GetComboItemsText(&combo, ','), "b,a");
}

// A run without blanks is wrapped at blanks only while the text holds one: Qt's wrapping anywhere
// takes time that grows with the square of the run's length.
TEST_F(DialogsTest, LongWordsAreLeftUnwrapped)
{
    QTextEdit edit;
    KeepLongWordsUnwrapped(&edit);
    const QString longWord(20000, QLatin1Char('x'));
    const auto wrap = [&edit] { return edit.wordWrapMode(); };
    ASSERT_EQ(wrap(), QTextOption::WrapAtWordBoundaryOrAnywhere);

    // One long run is enough to change the mode of the whole box, even with short lines around it.
    edit.setPlainText(QStringLiteral("Subject: picture\n\n") + longWord + QStringLiteral("\nend"));
    EXPECT_EQ(wrap(), QTextOption::WordWrap);
    // Replacing the text with short lines must bring the first mode back.
    edit.setPlainText(QStringLiteral("an ordinary message\nof short lines"));
    EXPECT_EQ(wrap(), QTextOption::WrapAtWordBoundaryOrAnywhere);

    // Typed or pasted into the middle, and joined from two halves.
    QTextCursor cursor(edit.document());
    // Position 3 is just before "ordinary", so the pasted run and that word become one run of
    // 20008 characters.
    cursor.setPosition(3);
    cursor.insertText(longWord);
    EXPECT_EQ(wrap(), QTextOption::WordWrap);
    // Two runs of 9000 stay below the limit on their own; the text is 18001 characters long, but
    // the blank divides it.
    edit.setPlainText(QString(9000, QLatin1Char('y')) + QLatin1Char(' ') + QString(9000, QLatin1Char('y')));
    EXPECT_EQ(wrap(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    cursor = QTextCursor(edit.document());
    // The first run fills 0 to 8999, so the blank is at 9000 and deleteChar() joins both halves
    // into 18000.
    cursor.setPosition(9000);
    cursor.deleteChar();
    EXPECT_EQ(wrap(), QTextOption::WordWrap);
    // Only the blank may be lost; changing the wrap mode must not touch the text.
    EXPECT_EQ(edit.toPlainText().size(), 18000);

    // The box's own word wrap switched off and on again keeps the long run unwrapped.
    edit.setLineWrapMode(QTextEdit::NoWrap);
    edit.setLineWrapMode(QTextEdit::WidgetWidth);
    // Read from the document, whose option the layout follows and which NoWrap had changed;
    // wordWrapMode() gives only the box's own setting.
    EXPECT_EQ(edit.document()->defaultTextOption().wrapMode(), QTextOption::WordWrap);
}
