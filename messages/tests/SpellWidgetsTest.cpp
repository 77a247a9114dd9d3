// The spelling checker in text boxes, offscreen: live underlining, the spelling dialog driven
// word by word, read-only boxes left alone, the thesaurus dialog and the options page.

#include "SpellTestSupport.h"

#include "BvDialogs.h"
#include "SpellWidgets.h"
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

namespace {

// The global checker over the fixture dictionary. Each test misspells its own words: words
// ignored with "Ignore All" stay ignored for the run.
class SpellWidgets : public spelltest::SpellWorld
{
protected:
    // The base class comes first because it makes the folders and the settings store that the
    // lines below use. The global checker is set up again for each test, so it reads this test's
    // own folder and not one already gone.
    void SetUp() override
    {
        SpellWorld::SetUp();
        // Widgets need a QApplication; a plain QCoreApplication is not enough. After the skip
        // TearDown still runs, with watchdog_ still null.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no QApplication in this test program";
        UserIni->WriteString("Spell Check", "Dictionaries", "xx_TEST");
        ASSERT_TRUE(SpellChecker().Setup());
        // A dialog that never comes up or never closes fails the test instead of hanging it.
        watchdog_ = new QTimer;
        watchdog_->setSingleShot(true);
        // A modal dialog runs its own event loop, so the timer fires while the test waits inside
        // it. Closing in a loop deals with a message box on top of a dialog, and the waiting call
        // then returns to the test.
        QObject::connect(watchdog_, &QTimer::timeout, [] {
            ADD_FAILURE() << "a dialog stayed open";
            while (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        watchdog_->start(20000);
    }
    void TearDown() override
    {
        // Deleting the timer also stops it, so it cannot report a failure during a later test. In
        // a skipped test the pointer is null and this does nothing.
        delete watchdog_;
        SpellWorld::TearDown();
    }
    QTimer* watchdog_ = nullptr;
};

// Runs the action once a modal window that matches is up.
void SpellWhenModal(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> action)
{
    // Must be called before the code that opens the window, since that call does not return until
    // the window closes; the timer then fires from the window's own event loop.
    auto* timer = new QTimer;
    timer->setInterval(5);
    // Everything is captured by value because the function has returned long before the first
    // timeout.
    QObject::connect(timer, &QTimer::timeout, [timer, match, action] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && match(modal)) {
            // Stopped before the action runs: a click may open another window with its own event
            // loop, in which the timer would fire again and run the action a second time.
            // deleteLater, because the timer is still busy calling this code.
            timer->stop();
            timer->deleteLater();
            action(modal);
        }
    });
    timer->start();
}

bool SpellIsDialog(QWidget* window, const char* name)
{
    return window->objectName() == QLatin1String(name);
}

// Answers the next message box with OK and keeps its text.
void SpellAnswerMessage(QString* text)
{
    // Matched by class, not by name, so it can wait alongside a script for the spelling dialog:
    // each timer acts only on its own window and leaves the other's alone.
    SpellWhenModal([](QWidget* w) { return qobject_cast<TMessageForm*>(w) != nullptr; },
                   [text](QWidget* w) {
                       if (auto* label = w->findChild<QLabel*>(QStringLiteral("Message")))
                           *text = label->text();
                       if (auto* ok = w->findChild<QPushButton*>(QStringLiteral("OK")))
                           ok->click();
                   });
}

// The name is the button's object name, not its caption. The result is null when the window has no
// such button, and the callers use it unchecked.
QPushButton* SpellButtonIn(QWidget* window, const char* name)
{
    return window->findChild<QPushButton*>(QLatin1String(name));
}

// "start+length" of each underlined range of each block.
QStringList SpellUnderlined(QTextDocument* document)
{
    // A highlighter keeps its formats in the layout of each block and not in the document's text,
    // so they are read there. Range starts count from the block, hence the block's position is
    // added: foxx at 4 in a block that begins at 18 gives "22+4".
    QStringList ranges;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (const QTextLayout::FormatRange& range : block.layout()->formats())
            if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
                ranges << QString::number(block.position() + range.start) + QLatin1Char('+') +
                              QString::number(range.length);
    return ranges;
}

// One word met by the dialog and the answer given to it. A null changeTo leaves the field as the
// dialog filled it.
struct SpellStep {
    const char* word;      // expected in the dialog
    const char* button;    // clicked
    const char* changeTo;  // typed into "Change to:" first, when set
};

// Drives the spelling dialog through the steps; the words met go into *seen.
void SpellScript(std::vector<SpellStep> steps, QStringList* seen)
{
    // All steps run in a single call from the timer, so the dialog has to show the next word
    // before click() returns.
    SpellWhenModal([](QWidget* w) { return SpellIsDialog(w, "SpellCheckDialog"); },
                   [steps, seen](QWidget* dialog) {
                       for (const SpellStep& step : steps) {
                           // The dialog may be done before the script is. The words met are then
                           // fewer than the steps, which shows when the test compares the lists.
                           if (!dialog->isVisible())
                               return;
                           *seen << dialog->findChild<QLabel*>(QStringLiteral("Word"))->text();
                           if (step.changeTo)
                               dialog->findChild<QLineEdit*>(QStringLiteral("ChangeTo"))
                                   ->setText(QString::fromUtf8(step.changeTo));
                           // The word was noted before this click, because the label may already
                           // show the next one afterwards.
                           SpellButtonIn(dialog, step.button)->click();
                       }
                   });
}

}  // namespace

TEST_F(SpellWidgets, LiveSpellingUnderlinesRefusedWordsAndFollowsTheChecker)
{
    QTextEdit edit;
    // The second line is quoted, so its wrld at 13 gets no underline; only the wrld at 6 and the
    // foxx at 22 do.
    edit.setPlainText(QStringLiteral("hello wrld\n> wrld\nthe foxx"));
    EXPECT_FALSE(LiveSpellingOn(&edit));
    SetLiveSpelling(&edit, true);
    SetLiveSpelling(&edit, true);  // one highlighter per document
    EXPECT_TRUE(LiveSpellingOn(&edit));
    EXPECT_EQ(SpellUnderlined(edit.document()), spelltest::Strings({"6+4", "22+4"}));

    // Typing is checked as it comes.
    QTextCursor cursor(edit.document());
    cursor.movePosition(QTextCursor::End);
    // No event loop is run before the next check: typed text must be underlined at once, unlike a
    // change in the checker. foxx ends at 26, so zapp starts at 27 after the blank.
    cursor.insertText(QStringLiteral(" zapp"));
    EXPECT_EQ(SpellUnderlined(edit.document()), spelltest::Strings({"6+4", "22+4", "27+4"}));

    // A change of the checker redraws once the event loop runs.
    SpellChecker().IgnoreAll(QStringLiteral("wrld"));
    QCoreApplication::processEvents();
    EXPECT_EQ(SpellUnderlined(edit.document()), spelltest::Strings({"22+4", "27+4"}));

    // Switching the option off clears the underlines but does not detach the box: when the option
    // comes back, so do foxx and zapp, without another SetLiveSpelling.
    TSpellOptions options = SpellChecker().Options();
    options.LiveSpelling = false;
    SpellChecker().SetOptions(options);
    QCoreApplication::processEvents();
    EXPECT_TRUE(SpellUnderlined(edit.document()).isEmpty());
    options.LiveSpelling = true;
    SpellChecker().SetOptions(options);
    QCoreApplication::processEvents();
    EXPECT_EQ(SpellUnderlined(edit.document()).size(), 2);

    // Taking live spelling off the box works at once, with no events processed in between.
    SetLiveSpelling(&edit, false);
    EXPECT_FALSE(LiveSpellingOn(&edit));
    EXPECT_TRUE(SpellUnderlined(edit.document()).isEmpty());

    // The same for the other kind of text box, with text that was there before live spelling was
    // switched on.
    QPlainTextEdit plain;
    plain.setPlainText(QStringLiteral("the foxx\nhello"));
    SetLiveSpelling(&plain, true);
    EXPECT_EQ(SpellUnderlined(plain.document()), spelltest::Strings({"4+4"}));
}

TEST_F(SpellWidgets, DialogChangesIgnoresAndAddsInTheBox)
{
    QTextEdit edit;
    edit.setPlainText(QStringLiteral("the quik browm fox\nthe quik browm zorp mailbx"));
    QStringList seen;
    QString message;
    // ChangeAll settles both quik, so the word comes up once. Ignore passes over a single place,
    // so browm is asked about again in the second line, where IgnoreAll ends it.
    SpellScript({{"quik", "ChangeAll", "quick"},
                 {"browm", "Ignore", nullptr},
                 {"browm", "IgnoreAll", nullptr},
                 {"zorp", "Add", nullptr},
                 {"mailbx", "Change", "mail"}},
                &seen);
    // Both helpers have to be waiting before RunSpellCheck, which returns only after the dialog
    // and the closing message are gone.
    SpellAnswerMessage(&message);
    EXPECT_TRUE(RunSpellCheck(&edit, nullptr));

    EXPECT_EQ(seen, spelltest::Strings({"quik", "browm", "browm", "zorp", "mailbx"}));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("the quick browm fox\nthe quick browm zorp mail"));
    EXPECT_EQ(message, QStringLiteral("The spelling check is complete."));
    // The word added from the dialog must be in the checker's list and also already in the file,
    // not only kept for the run.
    EXPECT_TRUE(SpellChecker().UserWords().contains(QStringLiteral("zorp")));
    EXPECT_EQ(mailtest::FileBytes(TSpellChecker::UserWordsFile()), QByteArray("zorp\n"));
    // One undo step per change.
    edit.undo();
    // The last change, mailbx to mail, is the first to be undone. The words ignored or added
    // changed no text and so take up no undo step.
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("the quick browm fox\nthe quick browm zorp mailbx"));
    edit.undo();
    // ChangeAll made one step per place and not one for both, so this undo brings back only the
    // quik of the second line and the next one that of the first.
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("the quick browm fox\nthe quik browm zorp mailbx"));
    edit.undo();
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("the quik browm fox\nthe quik browm zorp mailbx"));
}

TEST_F(SpellWidgets, DialogKeepsToTheSelectionAndCancels)
{
    QPlainTextEdit plain;
    plain.setPlainText(QStringLiteral("wrongg one\nsecnd lne"));
    QTextCursor selection(plain.document());
    // "wrongg one" has ten characters and the line break is at 10, so 11 is the start of secnd.
    // The selection runs from there to the end and leaves wrongg out.
    selection.setPosition(11);
    selection.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    plain.setTextCursor(selection);
    QStringList seen;
    // Cancel ends the run at once, so lne is never shown. No answer to a message box is prepared
    // either: one appearing after Cancel would stay open until the watchdog reports it.
    SpellScript({{"secnd", "Cancel", nullptr}}, &seen);
    EXPECT_FALSE(RunSpellCheck(&plain, nullptr));
    EXPECT_EQ(seen, spelltest::Strings({"secnd"}));
    // After Cancel the box is left with the word in question selected, in place of the selection
    // the check began with.
    EXPECT_EQ(plain.textCursor().selectedText(), QStringLiteral("secnd"));
    EXPECT_EQ(plain.toPlainText(), QStringLiteral("wrongg one\nsecnd lne"));
}

TEST_F(SpellWidgets, ReadOnlyBoxIsCheckedButNeverChanged)
{
    QTextEdit edit;
    edit.setPlainText(QStringLiteral("the quak fox"));
    edit.setReadOnly(true);
    // Both start as true, so the test also fails if the dialog never appears and nothing sets
    // them.
    bool changeEnabled = true, changeAllEnabled = true;
    SpellWhenModal([](QWidget* w) { return SpellIsDialog(w, "SpellCheckDialog"); },
                   [&](QWidget* dialog) {
                       changeEnabled = SpellButtonIn(dialog, "Change")->isEnabled();
                       changeAllEnabled = SpellButtonIn(dialog, "ChangeAll")->isEnabled();
                       // A disabled button ignores click(), so the dialog must still stand at quak
                       // when Ignore is clicked next.
                       SpellButtonIn(dialog, "Change")->click();  // refused
                       SpellButtonIn(dialog, "Ignore")->click();
                   });
    QString message;
    SpellAnswerMessage(&message);
    // True means the text was gone through to its end, even though nothing could be changed;
    // Cancel is what gives false.
    EXPECT_TRUE(RunSpellCheck(&edit, nullptr));
    EXPECT_FALSE(changeEnabled);
    EXPECT_FALSE(changeAllEnabled);
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("the quak fox"));
    EXPECT_EQ(message, QStringLiteral("The spelling check is complete."));
}

TEST_F(SpellWidgets, ThesaurusReplacesTheWordAtTheCursor)
{
    QPlainTextEdit plain;
    plain.setPlainText(QStringLiteral("it was Fast work"));
    QTextCursor cursor(plain.document());
    // Fast covers 7 to 10, so 9 is inside the word with nothing selected: the whole word around
    // the cursor has to be taken, and found despite its capital.
    cursor.setPosition(9);
    plain.setTextCursor(cursor);
    QStringList firstSynonyms;
    QString firstReplacement;
    SpellWhenModal([](QWidget* w) { return SpellIsDialog(w, "ThesaurusDialog"); },
                   [&](QWidget* dialog) {
                       auto* meanings = dialog->findChild<QListWidget*>(QStringLiteral("Meanings"));
                       auto* synonyms = dialog->findChild<QListWidget*>(QStringLiteral("Synonyms"));
                       // Read before any row is chosen: the dialog opens with the first meaning's
                       // synonyms, and the first of them already stands in the ReplaceWith field.
                       for (int i = 0; i < synonyms->count(); ++i)
                           firstSynonyms << synonyms->item(i)->text();
                       firstReplacement = dialog->findChild<QLineEdit*>(QStringLiteral("ReplaceWith"))->text();
                       // The meaning goes first, because choosing it fills the synonym list anew.
                       // Row 1 is then "refrain (generic term)" of the verb, where before it was
                       // rapid.
                       meanings->setCurrentRow(1);
                       synonyms->setCurrentRow(1);
                       SpellButtonIn(dialog, "Replace")->click();
                   });
    RunThesaurus(&plain, nullptr);
    EXPECT_EQ(firstSynonyms, spelltest::Strings({"quick", "rapid"}));
    EXPECT_EQ(firstReplacement, QStringLiteral("quick"));
    // Only the bare word goes into the text, without the note "(generic term)" that belongs to the
    // list entry.
    EXPECT_EQ(plain.toPlainText(), QStringLiteral("it was refrain work"));

    // Nothing found: said so; a read-only box offers no replacement.
    QString message;
    // slow has no entry, so a message comes up in place of the dialog, and the helper has to be
    // waiting for that message.
    SpellAnswerMessage(&message);
    QTextEdit edit;
    edit.setPlainText(QStringLiteral("slow"));
    RunThesaurus(&edit, nullptr);
    EXPECT_EQ(message, QStringLiteral("No synonyms found for slow."));

    edit.setPlainText(QStringLiteral("happy"));
    edit.setReadOnly(true);
    bool replaceEnabled = true;
    SpellWhenModal([](QWidget* w) { return SpellIsDialog(w, "ThesaurusDialog"); },
                   [&](QWidget* dialog) {
                       replaceEnabled = SpellButtonIn(dialog, "Replace")->isEnabled();
                       // With Replace disabled, Cancel is the way left to close the dialog and let
                       // RunThesaurus return.
                       SpellButtonIn(dialog, "Cancel")->click();
                   });
    RunThesaurus(&edit, nullptr);
    EXPECT_FALSE(replaceEnabled);
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("happy"));
}

TEST_F(SpellWidgets, OptionsPageAppliesOptionsDictionariesAndWords)
{
    // Set before the page is made, because the page shows the checker's words as they are when it
    // is constructed.
    ASSERT_TRUE(SpellChecker().SetUserWords({QStringLiteral("alpha"), QStringLiteral("bravo")}));
    TSpellConfigWidget page;
    auto* upper = page.findChild<QCheckBox*>(QStringLiteral("IgnoreUpperCase"));
    auto* dictionaries = page.findChild<QListWidget*>(QStringLiteral("DictionaryList"));
    auto* words = page.findChild<QListWidget*>(QStringLiteral("UserWordList"));
    // A child whose object name changed would come back null; the test stops here and does not go
    // on to use it.
    ASSERT_TRUE(upper && dictionaries && words);
    EXPECT_TRUE(upper->isChecked());
    ASSERT_EQ(dictionaries->count(), 2);
    EXPECT_EQ(dictionaries->item(0)->text(), QStringLiteral("xx_TEST"));
    EXPECT_EQ(dictionaries->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(dictionaries->item(1)->checkState(), Qt::Unchecked);
    ASSERT_EQ(words->count(), 2);

    upper->setChecked(false);
    // Ticking the second dictionary adds it to the choice; the first stays ticked, so both are
    // expected after Apply.
    dictionaries->item(1)->setCheckState(Qt::Checked);
    page.findChild<QLineEdit*>(QStringLiteral("NewWord"))->setText(QStringLiteral("charlie"));
    page.findChild<QPushButton*>(QStringLiteral("AddWord"))->click();
    // Removing goes by the selection. Item 0 is still alpha after charlie was added, which leaves
    // bravo and charlie on the page.
    words->item(0)->setSelected(true);
    page.findChild<QPushButton*>(QStringLiteral("RemoveWord"))->click();
    // Nothing takes effect before Apply.
    EXPECT_TRUE(SpellChecker().Options().IgnoreUpperCase);
    // Still two words, alpha and bravo. The page's list also has two by now, so the contents
    // checked after Apply are what tells them apart.
    EXPECT_EQ(SpellChecker().UserWords().size(), 2);

    page.Apply();
    EXPECT_FALSE(SpellChecker().Options().IgnoreUpperCase);
    EXPECT_FALSE(UserIni->ReadBool("Spell Check", "Ignore Upper Case", true));
    // Stored as one value with commas, in the order of the list, the same form that OpenChecker
    // writes in the other tests.
    EXPECT_EQ(UserIni->ReadString("Spell Check", "Dictionaries", {}), QByteArray("xx_TEST,yy_LATIN"));
    // Apply must reach the running checker as well as the settings: yy_LATIN is open at once,
    // without another Setup.
    EXPECT_EQ(SpellChecker().OpenDictionaries(), spelltest::Strings({"xx_TEST", "yy_LATIN"}));
    EXPECT_EQ(SpellChecker().UserWords(), spelltest::Strings({"bravo", "charlie"}));
    EXPECT_TRUE(SpellChecker().Check(QStringLiteral("charlie")));
    EXPECT_FALSE(SpellChecker().Check(QStringLiteral("alpha")));
}
