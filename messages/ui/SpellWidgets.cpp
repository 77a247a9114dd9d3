/*
 * Marks refused words in Qt text boxes, walks them in a spelling dialog, offers synonyms in a
 * thesaurus dialog and edits the spelling options on a settings page. Word decisions come from the
 * one shared SpellChecker(); the code here turns its answers into underlines, selections and
 * edits. The public functions take either kind of text box, and the two dialogs reach it through a
 * TSpellBox, so they need not know which kind they serve. A highlighter hangs on the document
 * itself and hears of checker changes through a listener. The settings page works on its own copy
 * of the state, which reaches the checker only in Apply().
 */
#include "SpellWidgets.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "SpellChecker.h"

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace {

// FindSpellHighlighter() looks for this same name among the document's children, so the
// constructor and the lookup must go on sharing it.
constexpr char kSpellHighlighterName[] = "SpellHighlighter";

// Underlines the words the checker refuses, block by block; redraws when the checker changes.
class TSpellHighlighter : public QSyntaxHighlighter
{
public:
    explicit TSpellHighlighter(QTextDocument* document) : QSyntaxHighlighter(document)
    {
        setObjectName(QLatin1String(kSpellHighlighterName));
        format_.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
        format_.setUnderlineColor(Qt::red);
        // The generation is noted before any redraw, so a later notification can be told apart
        // from one that changed nothing.
        generation_ = SpellChecker().Generation();
        // The listener captures this, so its handle is kept for the destructor; left registered,
        // it would call into a deleted highlighter.
        listener_ = SpellChecker().AddChangeListener([this] { ScheduleRedraw(); });
    }
    ~TSpellHighlighter() override { SpellChecker().RemoveChangeListener(listener_); }

    bool On() const { return on_; }
    void SetOn(bool on)
    {
        if (on_ == on)
            return;
        on_ = on;
        // A redraw is needed both ways: switched on it adds the underlines, switched off
        // highlightBlock() sets no format and the old ones vanish.
        rehighlight();
    }

protected:
    // Runs for one block at a time, so the word offsets from the checker are already relative to
    // the block, as setFormat() expects. Underlines need three things at once: this document's own
    // switch, a ready checker and the LiveSpelling option. The formats are display only and leave
    // the text and its undo history alone.
    void highlightBlock(const QString& text) override
    {
        if (!on_)
            return;
        const TSpellChecker& checker = SpellChecker();
        if (!checker.Ready() || !checker.Options().LiveSpelling)
            return;
        for (const TSpellWord& word : checker.Misspelled(text))
            setFormat(word.Start, word.Length, format_);
    }

private:
    // Changes come in bursts (a word added, then the options): one redraw after them.
    void ScheduleRedraw()
    {
        // A redraw already queued will read the newest generation when it runs, so further
        // notifications before then can be dropped.
        if (pending_)
            return;
        pending_ = true;
        // The zero timeout runs once control is back in the event loop, after the burst. With this
        // as context object, the call is dropped if the highlighter dies first. For example, two
        // changes taking the generation from 5 to 7 queue one call, which sees 7 against 5 and
        // redraws once.
        QTimer::singleShot(0, this, [this] {
            pending_ = false;
            const int generation = SpellChecker().Generation();
            if (generation == generation_)
                return;
            // Recorded even while switched off; nothing is lost, because SetOn(true) redraws
            // everything anyway.
            generation_ = generation;
            if (on_)
                rehighlight();
        });
    }

    QTextCharFormat format_;
    bool on_ = false;
    bool pending_ = false;
    int generation_ = 0;
    int listener_ = 0;
};

// Returns the document's highlighter or null. TSpellHighlighter has no Q_OBJECT macro, so
// qobject_cast cannot identify it; the object name narrows the children down and dynamic_cast
// confirms the type.
TSpellHighlighter* FindSpellHighlighter(const QTextDocument* document)
{
    if (!document)
        return nullptr;
    for (QObject* child : document->children())
        if (child->objectName() == QLatin1String(kSpellHighlighterName))
            if (auto* highlighter = dynamic_cast<TSpellHighlighter*>(child))
                return highlighter;
    return nullptr;
}

// Keeps at most one highlighter per document: an existing one is reused, and switching off where
// none exists creates nothing. The document owns the highlighter as its parent, so nobody deletes
// it here, and switching off keeps the object for the next time.
void SetDocumentSpelling(QTextDocument* document, bool on)
{
    if (!document)
        return;
    TSpellHighlighter* highlighter = FindSpellHighlighter(document);
    if (!highlighter) {
        if (!on)
            return;
        highlighter = new TSpellHighlighter(document);
    }
    highlighter->SetOn(on);
}

// What the dialogs need of a text box of either kind.
struct TSpellBox {
    // Borrowed from the box, as is the box pointer inside Show, so a TSpellBox must not outlive
    // the widget it was made from.
    QTextDocument* Document = nullptr;
    bool ReadOnly = false;
    // The box's cursor at the time SpellBoxOf() ran. It is a copy, so moving the box's selection
    // through Show does not change it.
    QTextCursor Cursor;
    std::function<void(const QTextCursor&)> Show;
};

// A template because QTextEdit and QPlainTextEdit offer these calls under the same names without a
// common base class that declares them.
template <class Box>
TSpellBox SpellBoxOf(Box* box)
{
    TSpellBox result;
    result.Document = box->document();
    result.ReadOnly = box->isReadOnly();
    result.Cursor = box->textCursor();
    result.Show = [box](const QTextCursor& cursor) {
        box->setTextCursor(cursor);
        box->ensureCursorVisible();
    };
    return result;
}

// One undo step: the range's text becomes the new text.
void SpellReplaceRange(QTextDocument* document, int start, int end, const QString& text)
{
    QTextCursor cursor(document);
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    // insertText() first removes the selected text and then inserts; the edit block joins both
    // into a single undo. An empty new text simply deletes the range.
    cursor.beginEditBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
}

QByteArray SpellDialogText(const QString& text)
{
    return UnicodeToAnsi(text);
}

QPushButton* SpellButton(const QString& caption, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    // Push buttons in a QDialog are auto-default, so a focused one would take over the Enter key.
    // Switched off, only the button given setDefault() answers Enter.
    button->setAutoDefault(false);
    return button;
}

// The spelling dialog: walks the range word by word, each refused word selected in the box.
class TSpellCheckDialog : public QDialog
{
public:
    TSpellCheckDialog(const TSpellBox& box, QWidget* parent) : QDialog(parent), box_(box)
    {
        setObjectName(QStringLiteral("SpellCheckDialog"));
        setWindowTitle(QStringLiteral("Spelling"));
        auto* layout = new QHBoxLayout(this);
        auto* left = new QVBoxLayout;
        left->addWidget(new QLabel(QStringLiteral("Not in dictionary:"), this));
        wordLabel_ = new QLabel(this);
        wordLabel_->setObjectName(QStringLiteral("Word"));
        QFont bold = wordLabel_->font();
        bold.setBold(true);
        wordLabel_->setFont(bold);
        left->addWidget(wordLabel_);
        auto* changeLabel = new QLabel(QStringLiteral("Change &to:"), this);
        changeTo_ = new QLineEdit(this);
        changeTo_->setObjectName(QStringLiteral("ChangeTo"));
        changeLabel->setBuddy(changeTo_);
        left->addWidget(changeLabel);
        left->addWidget(changeTo_);
        auto* suggestLabel = new QLabel(QStringLiteral("&Suggestions:"), this);
        suggestions_ = new QListWidget(this);
        suggestions_->setObjectName(QStringLiteral("Suggestions"));
        suggestLabel->setBuddy(suggestions_);
        left->addWidget(suggestLabel);
        left->addWidget(suggestions_, 1);
        layout->addLayout(left, 1);

        auto* buttons = new QVBoxLayout;
        auto* ignore = SpellButton(QStringLiteral("&Ignore"), "Ignore", this);
        auto* ignoreAll = SpellButton(QStringLiteral("I&gnore All"), "IgnoreAll", this);
        change_ = SpellButton(QStringLiteral("&Change"), "Change", this);
        changeAll_ = SpellButton(QStringLiteral("Change A&ll"), "ChangeAll", this);
        auto* add = SpellButton(QStringLiteral("&Add"), "Add", this);
        auto* cancel = SpellButton(QStringLiteral("Cancel"), "Cancel", this);
        for (QPushButton* button : {ignore, ignoreAll, change_, changeAll_, add, cancel})
            buttons->addWidget(button);
        buttons->addStretch(1);
        layout->addLayout(buttons);
        // A read-only box can still be walked, with Ignore, Ignore All and Add at hand; just the
        // two changing buttons are off, and Enter goes to Ignore instead of Change.
        change_->setEnabled(!box_.ReadOnly);
        changeAll_->setEnabled(!box_.ReadOnly);
        change_->setDefault(!box_.ReadOnly);
        ignore->setDefault(box_.ReadOnly);

        connect(suggestions_, &QListWidget::currentTextChanged, changeTo_, [this](const QString& text) {
            // Clearing the list in Show() can report an empty current text, which must not wipe
            // the replacement box.
            if (!text.isEmpty())
                changeTo_->setText(text);
        });
        connect(suggestions_, &QListWidget::itemDoubleClicked, this, [this] {
            // A double click does not pass through the disabled Change button, so the read-only
            // state is checked here as well.
            if (!box_.ReadOnly)
                Change(false);
        });
        connect(ignore, &QPushButton::clicked, this, [this] { Advance(); });
        connect(ignoreAll, &QPushButton::clicked, this, [this] {
            SpellChecker().IgnoreAll(word_);
            Advance();
        });
        connect(change_, &QPushButton::clicked, this, [this] { Change(false); });
        connect(changeAll_, &QPushButton::clicked, this, [this] { Change(true); });
        connect(add, &QPushButton::clicked, this, [this] {
            if (!SpellChecker().AddWord(word_))
                ShowMessageDialog(this, "The word could not be added to the user's word list.", mtError, mbOK);
            // Moves on even when the word could not be saved, so a failing word list does not hold
            // the user on one word.
            Advance();
        });
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

        // The range: the selection when there is one, else the whole text. Cursors follow edits.
        QTextCursor range = box_.Cursor;
        // A new cursor stands at position 0, which is the right start when nothing is selected.
        next_ = QTextCursor(box_.Document);
        if (range.hasSelection()) {
            next_.setPosition(range.selectionStart());
            // A cursor rather than a number, because replacements inside the selection shift its
            // end. If the selection ends at 20 and a 3-letter word in it becomes 5 letters long,
            // end_ moves to 22 by itself.
            end_ = QTextCursor(box_.Document);
            end_.setPosition(range.selectionEnd());
            whole_ = false;
        }
    }

    // Finds the first word; false when there is none.
    bool Start() { return FindNext(); }

private:
    // The character count includes the final paragraph separator, hence the minus one: "ab" counts
    // 3 and ends at 2, an empty document ends at 0 and has nothing to search. It is computed
    // afresh on each call since edits change the length. Without a selection end_ was never set
    // and must not be asked.
    int EndPosition() const { return whole_ ? box_.Document->characterCount() - 1 : end_.position(); }

    // Searches forward from next_ and stops at the first refused word that needs the user, which
    // it shows. Words already given to Change All are replaced on the way without asking. False
    // means the range is done.
    bool FindNext()
    {
        for (;;) {
            bool again = false;
            // Both bounds are read again on each round, because a replacement in the round before
            // has moved them.
            const int from = next_.position();
            const int end = EndPosition();
            for (QTextBlock block = box_.Document->findBlock(from); block.isValid() && block.position() < end && !again;
                 block = block.next()) {
                const QString text = block.text();
                for (const TSpellWord& word : SpellChecker().Misspelled(text)) {
                    const int start = block.position() + word.Start;
                    const int stop = start + word.Length;
                    // findBlock() gives the whole block around from, so words already dealt with
                    // turn up again and are skipped. So is a word the start of the selection cuts
                    // through.
                    if (start < from)
                        continue;
                    // A word reaching past the end is left alone and ends the search: with "hello
                    // wrold" selected up to 7, "wrold" covers 6 to 11 and is not offered.
                    if (stop > end)
                        return false;
                    const QString found = text.mid(word.Start, word.Length);
                    // The key is the exact spelling found, so "Teh" and "teh" are separate
                    // entries. The table is filled only by Change(), which returns early for a
                    // read-only box, so this branch cannot edit one.
                    const auto change = changeAllWords_.constFind(found);
                    if (change != changeAllWords_.constEnd()) {
                        SpellReplaceRange(box_.Document, start, stop, *change);
                        // Continuing after the new text keeps the search moving even when the
                        // replacement is itself refused; otherwise it could be found and replaced
                        // forever.
                        next_.setPosition(start + int(change->size()));
                        again = true;  // the block changed: look again from after the change
                        break;
                    }
                    Show(start, stop, found);
                    return true;
                }
            }
            if (!again)
                return false;
        }
    }

    // Makes a word the current one: start_, stop_ and word_ are what the buttons act on until the
    // next call. They are plain values that do not follow edits, so whoever changes the text must
    // pass Advance() a new position.
    void Show(int start, int stop, const QString& word)
    {
        start_ = start;
        stop_ = stop;
        word_ = word;
        QTextCursor selection(box_.Document);
        selection.setPosition(start);
        selection.setPosition(stop, QTextCursor::KeepAnchor);
        box_.Show(selection);
        wordLabel_->setText(word);
        const QStringList suggestions = SpellChecker().Suggest(word);
        suggestions_->clear();
        suggestions_->addItems(suggestions);
        // With no suggestion the word itself is offered, ready to be corrected by hand.
        changeTo_->setText(suggestions.isEmpty() ? word : suggestions.front());
        if (!suggestions.isEmpty())
            suggestions_->setCurrentRow(0);
    }

    // Goes on from after, or from the end of the current word when nothing was replaced, and
    // closes the dialog as accepted once no word is left. Accepted therefore means the whole range
    // was walked.
    void Advance(int after = -1)
    {
        next_.setPosition(after >= 0 ? after : stop_);
        if (!FindNext())
            accept();
    }

    void Change(bool all)
    {
        if (box_.ReadOnly)
            return;
        const QString replacement = changeTo_->text();
        // Remembered before the current word is replaced, so the search that Advance() starts
        // already applies it. It works forward only: occurrences passed earlier with Ignore stay
        // as they are.
        if (all)
            changeAllWords_.insert(word_, replacement);
        // An unchanged word needs no edit, which spares the undo history an empty step.
        if (replacement == word_) {
            Advance();
            return;
        }
        SpellReplaceRange(box_.Document, start_, stop_, replacement);
        // stop_ belongs to the old text by now. If "teh" at 10 becomes "the same", the search goes
        // on at 18, so the replacement itself is not checked.
        Advance(start_ + int(replacement.size()));
    }

    TSpellBox box_;
    QTextCursor next_;
    QTextCursor end_;
    bool whole_ = true;
    int start_ = 0;
    int stop_ = 0;
    QString word_;
    QHash<QString, QString> changeAllWords_;
    QLabel* wordLabel_ = nullptr;
    QLineEdit* changeTo_ = nullptr;
    QListWidget* suggestions_ = nullptr;
    QPushButton* change_ = nullptr;
    QPushButton* changeAll_ = nullptr;
};

// True when the range was checked to its end, also when no word was refused; false when there is
// no dictionary or the user cancelled. Replacements made before a cancel stay in the text, each
// with its own undo step.
bool RunSpellCheckOn(const TSpellBox& box, QWidget* parent)
{
    if (!SpellChecker().Ready()) {
        ShowMessageDialog(parent, "No spelling dictionary was found.", mtInformation, mbOK);
        return false;
    }
    {
        TSpellCheckDialog dialog(box, parent);
        // The dialog opens only if Start() found a word. The enclosing block destroys it before
        // the closing message appears.
        if (dialog.Start() && dialog.exec() != QDialog::Accepted)
            return false;
    }
    ShowMessageDialog(parent, "The spelling check is complete.", mtInformation, mbOK);
    return true;
}

// Says whether the character at i belongs to a word. An apostrophe or hyphen counts only between
// two letters or digits: it is part of "don't" and "well-known", but not of "'tis" or "a--b".
// Positions outside the text give false, which is what ends the caller's scans.
bool ThesaurusWordChar(const QString& text, int i)
{
    if (i < 0 || i >= text.size())
        return false;
    const QChar c = text[i];
    if (c.isLetterOrNumber() || c.isMark())
        return true;
    const bool joiner = c == QLatin1Char('\'') || c == QChar(0x2019) || c == QLatin1Char('-');
    return joiner && i > 0 && i + 1 < text.size() && text[i - 1].isLetterOrNumber() && text[i + 1].isLetterOrNumber();
}

// The selection, or the word at the cursor (apostrophes and hyphens inside it belong to it).
QTextCursor ThesaurusWordRange(const QTextCursor& cursor)
{
    QTextCursor range = cursor;
    if (range.hasSelection())
        return range;
    const QTextBlock block = cursor.block();
    const QString text = block.text();
    const int at = cursor.positionInBlock();
    int start = at, stop = at;
    // Grows in both directions from the cursor. In "a well-known fact" with the cursor at 5, start
    // goes back to 2 and stop forward to 12. A cursor right behind a word still gets that word;
    // one between two spaces gets an empty range.
    while (ThesaurusWordChar(text, start - 1))
        --start;
    while (ThesaurusWordChar(text, stop))
        ++stop;
    range.setPosition(block.position() + start);
    range.setPosition(block.position() + stop, QTextCursor::KeepAnchor);
    return range;
}

// A synonym as put in the text: without a note such as " (generic term)".
QString ThesaurusReplacementOf(const QString& synonym)
{
    QString text = synonym.trimmed();
    if (text.endsWith(QLatin1Char(')'))) {
        // Cuts at the last " (", so "car (generic term)" gives "car", while "f(x)" has no space
        // before the bracket and stays whole.
        const qsizetype open = text.lastIndexOf(QLatin1String(" ("));
        if (open > 0)
            text = text.left(open).trimmed();
    }
    return text;
}

// Three linked parts: the chosen meaning fills the synonym list, the chosen synonym fills the
// replacement box, and the user may still edit that text. The dialog changes nothing itself;
// RunThesaurusOn() reads Replacement() after it closes.
class TThesaurusDialog : public QDialog
{
public:
    TThesaurusDialog(const QString& word, std::vector<TThesaurusMeaning> meanings, bool readOnly, QWidget* parent)
        : QDialog(parent), meanings_(std::move(meanings))
    {
        setObjectName(QStringLiteral("ThesaurusDialog"));
        setWindowTitle(QStringLiteral("Thesaurus"));
        auto* layout = new QVBoxLayout(this);
        auto* top = new QHBoxLayout;
        top->addWidget(new QLabel(QStringLiteral("Looked up:"), this));
        auto* wordLabel = new QLabel(word, this);
        wordLabel->setObjectName(QStringLiteral("Word"));
        top->addWidget(wordLabel, 1);
        layout->addLayout(top);
        auto* lists = new QHBoxLayout;
        auto* meaningsColumn = new QVBoxLayout;
        meaningList_ = new QListWidget(this);
        meaningList_->setObjectName(QStringLiteral("Meanings"));
        auto* meaningsLabel = new QLabel(QStringLiteral("&Meanings:"), this);
        meaningsLabel->setBuddy(meaningList_);
        meaningsColumn->addWidget(meaningsLabel);
        meaningsColumn->addWidget(meaningList_);
        auto* synonymsColumn = new QVBoxLayout;
        synonymList_ = new QListWidget(this);
        synonymList_->setObjectName(QStringLiteral("Synonyms"));
        auto* synonymsLabel = new QLabel(QStringLiteral("&Synonyms:"), this);
        synonymsLabel->setBuddy(synonymList_);
        synonymsColumn->addWidget(synonymsLabel);
        synonymsColumn->addWidget(synonymList_);
        lists->addLayout(meaningsColumn);
        lists->addLayout(synonymsColumn);
        layout->addLayout(lists, 1);
        auto* replaceRow = new QHBoxLayout;
        auto* replaceLabel = new QLabel(QStringLiteral("&Replace with:"), this);
        replaceWith_ = new QLineEdit(this);
        replaceWith_->setObjectName(QStringLiteral("ReplaceWith"));
        replaceLabel->setBuddy(replaceWith_);
        replaceRow->addWidget(replaceLabel);
        replaceRow->addWidget(replaceWith_, 1);
        layout->addLayout(replaceRow);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* replace = SpellButton(QStringLiteral("Replace"), "Replace", this);
        auto* cancel = SpellButton(QStringLiteral("Cancel"), "Cancel", this);
        replace->setEnabled(!readOnly);
        replace->setDefault(!readOnly);
        buttons->addWidget(replace);
        buttons->addWidget(cancel);
        layout->addLayout(buttons);

        // One item per meaning in the same order, so a list row is also the index into meanings_.
        // The caption is the part of speech, if known, and the first synonym, such as "(noun)
        // car".
        for (const TThesaurusMeaning& meaning : meanings_) {
            const QString first = meaning.Synonyms.isEmpty() ? QString() : meaning.Synonyms.front();
            meaningList_->addItem(meaning.PartOfSpeech.isEmpty()
                                      ? first
                                      : QStringLiteral("(") + meaning.PartOfSpeech + QStringLiteral(") ") + first);
        }
        connect(meaningList_, &QListWidget::currentRowChanged, this, [this](int row) {
            synonymList_->clear();
            // The row is -1 when the list has no current item.
            if (row >= 0 && row < int(meanings_.size()))
                synonymList_->addItems(meanings_[size_t(row)].Synonyms);
            if (synonymList_->count() > 0)
                synonymList_->setCurrentRow(0);
        });
        connect(synonymList_, &QListWidget::currentTextChanged, this, [this](const QString& text) {
            if (!text.isEmpty())
                replaceWith_->setText(ThesaurusReplacementOf(text));
        });
        connect(synonymList_, &QListWidget::itemDoubleClicked, this, [this, readOnly] {
            if (!readOnly)
                accept();
        });
        connect(replace, &QPushButton::clicked, this, &QDialog::accept);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        // Done after the connections, so that this first selection already fills the synonyms and
        // the replacement box.
        if (meaningList_->count() > 0)
            meaningList_->setCurrentRow(0);
    }

    QString Replacement() const { return replaceWith_->text().trimmed(); }

private:
    std::vector<TThesaurusMeaning> meanings_;
    QListWidget* meaningList_ = nullptr;
    QListWidget* synonymList_ = nullptr;
    QLineEdit* replaceWith_ = nullptr;
};

void RunThesaurusOn(const TSpellBox& box, QWidget* parent)
{
    const QTextCursor range = ThesaurusWordRange(box.Cursor);
    const QString word = range.selectedText().trimmed();
    if (word.isEmpty()) {
        ShowMessageDialog(parent, "Place the cursor on a word or select one to look it up.", mtInformation, mbOK);
        return;
    }
    if (!SpellChecker().ThesaurusAvailable()) {
        ShowMessageDialog(parent, "No thesaurus was found.", mtInformation, mbOK);
        return;
    }
    std::vector<TThesaurusMeaning> meanings = SpellChecker().Lookup(word);
    if (meanings.empty()) {
        ShowMessageDialog(parent, "No synonyms found for " + SpellDialogText(word) + ".", mtInformation, mbOK);
        return;
    }
    // Selects the looked-up word in the box, so the user sees behind the dialog what would be
    // replaced.
    box.Show(range);
    TThesaurusDialog dialog(word, std::move(meanings), box.ReadOnly, parent);
    if (dialog.exec() != QDialog::Accepted || box.ReadOnly || dialog.Replacement().isEmpty())
        return;
    // Saved as a number because range is a live cursor that moves with the replacement; the start
    // is needed afterwards to select the new word.
    const int start = range.selectionStart();
    SpellReplaceRange(box.Document, start, range.selectionEnd(), dialog.Replacement());
    QTextCursor after(box.Document);
    after.setPosition(start);
    after.setPosition(start + int(dialog.Replacement().size()), QTextCursor::KeepAnchor);
    box.Show(after);
}

}  // namespace

void SetLiveSpelling(QTextEdit* box, bool on)
{
    if (box)
        SetDocumentSpelling(box->document(), on);
}

void SetLiveSpelling(QPlainTextEdit* box, bool on)
{
    if (box)
        SetDocumentSpelling(box->document(), on);
}

// Reports this box's own switch. Underlines may still be absent, as highlightBlock() also asks for
// a dictionary and the LiveSpelling option.
bool LiveSpellingOn(const QTextEdit* box)
{
    const TSpellHighlighter* highlighter = box ? FindSpellHighlighter(box->document()) : nullptr;
    return highlighter && highlighter->On();
}

bool RunSpellCheck(QTextEdit* box, QWidget* parent)
{
    return box && RunSpellCheckOn(SpellBoxOf(box), parent);
}

bool RunSpellCheck(QPlainTextEdit* box, QWidget* parent)
{
    return box && RunSpellCheckOn(SpellBoxOf(box), parent);
}

void RunThesaurus(QTextEdit* box, QWidget* parent)
{
    if (box)
        RunThesaurusOn(SpellBoxOf(box), parent);
}

void RunThesaurus(QPlainTextEdit* box, QWidget* parent)
{
    if (box)
        RunThesaurusOn(SpellBoxOf(box), parent);
}

// --- The options page -------------------------------------------------------------------------

struct TSpellConfigWidget::TControls {
    QCheckBox* Live = nullptr;
    QCheckBox* UpperCase = nullptr;
    QCheckBox* Numbers = nullptr;
    QCheckBox* Addresses = nullptr;
    QCheckBox* Quoted = nullptr;
    QListWidget* Dictionaries = nullptr;
    QListWidget* Words = nullptr;
    QLineEdit* NewWord = nullptr;
};

// Fills the page from the checker's present state. Later clicks change just the page, so dropping
// it without Apply() leaves the checker as it was.
TSpellConfigWidget::TSpellConfigWidget(QWidget* parent) : QWidget(parent), c_(std::make_unique<TControls>())
{
    setObjectName(QStringLiteral("SpellConfig"));
    const TSpellChecker& checker = SpellChecker();
    const TSpellOptions options = checker.Options();
    auto* layout = new QVBoxLayout(this);

    auto* optionsGroup = new QGroupBox(QStringLiteral("Options"), this);
    optionsGroup->setObjectName(QStringLiteral("OptionsGroup"));
    auto* optionsLayout = new QVBoxLayout(optionsGroup);
    auto makeCheck = [&](const QString& caption, const char* name, bool checked) {
        auto* box = new QCheckBox(caption, optionsGroup);
        box->setObjectName(QLatin1String(name));
        box->setChecked(checked);
        optionsLayout->addWidget(box);
        return box;
    };
    c_->Live = makeCheck(QStringLiteral("Live Spelling"), "LiveSpelling", options.LiveSpelling);
    c_->UpperCase = makeCheck(QStringLiteral("Ignore words in UPPER CASE"), "IgnoreUpperCase", options.IgnoreUpperCase);
    c_->Numbers = makeCheck(QStringLiteral("Ignore words with numbers"), "IgnoreNumbers", options.IgnoreNumbers);
    c_->Addresses = makeCheck(QStringLiteral("Ignore Internet and e-mail addresses"), "IgnoreAddresses",
                              options.IgnoreAddresses);
    c_->Quoted = makeCheck(QStringLiteral("Ignore quoted lines"), "IgnoreQuotedLines", options.IgnoreQuotedLines);
    layout->addWidget(optionsGroup);

    auto* dictionaryGroup = new QGroupBox(QStringLiteral("Dictionaries"), this);
    dictionaryGroup->setObjectName(QStringLiteral("DictionariesGroup"));
    auto* dictionaryLayout = new QVBoxLayout(dictionaryGroup);
    dictionaryLayout->addWidget(new QLabel(QStringLiteral("Dictionaries used:"), dictionaryGroup));
    c_->Dictionaries = new QListWidget(dictionaryGroup);
    c_->Dictionaries->setObjectName(QStringLiteral("DictionaryList"));
    const QStringList open = checker.OpenDictionaries();
    for (const QString& name : TSpellChecker::FoundDictionaries()) {
        auto* item = new QListWidgetItem(name, c_->Dictionaries);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Ticked according to the dictionaries really open, not the names stored in the options.
        item->setCheckState(open.contains(name) ? Qt::Checked : Qt::Unchecked);
    }
    dictionaryLayout->addWidget(c_->Dictionaries, 1);
    dictionaryLayout->addWidget(new QLabel(QStringLiteral("Your own words:"), dictionaryGroup));
    c_->Words = new QListWidget(dictionaryGroup);
    c_->Words->setObjectName(QStringLiteral("UserWordList"));
    for (const QString& word : checker.UserWords()) {
        auto* item = new QListWidgetItem(word, c_->Words);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    dictionaryLayout->addWidget(c_->Words, 2);
    auto* wordRow = new QHBoxLayout;
    c_->NewWord = new QLineEdit(dictionaryGroup);
    c_->NewWord->setObjectName(QStringLiteral("NewWord"));
    auto* add = new QPushButton(QStringLiteral("&Add"), dictionaryGroup);
    add->setObjectName(QStringLiteral("AddWord"));
    auto* remove = new QPushButton(QStringLiteral("&Remove"), dictionaryGroup);
    remove->setObjectName(QStringLiteral("RemoveWord"));
    wordRow->addWidget(c_->NewWord, 1);
    wordRow->addWidget(add);
    wordRow->addWidget(remove);
    dictionaryLayout->addLayout(wordRow);
    layout->addWidget(dictionaryGroup, 1);

    connect(add, &QPushButton::clicked, this, [this] {
        const QString word = c_->NewWord->text().trimmed();
        // An empty entry or one with a space inside is not taken, and the text stays in the box
        // for correction. A word already listed is not added twice, but the box is cleared.
        if (word.isEmpty() || word.contains(QLatin1Char(' ')))
            return;
        if (c_->Words->findItems(word, Qt::MatchExactly).isEmpty()) {
            auto* item = new QListWidgetItem(word, c_->Words);
            item->setFlags(item->flags() | Qt::ItemIsEditable);
        }
        c_->NewWord->clear();
    });
    connect(c_->NewWord, &QLineEdit::returnPressed, add, &QPushButton::click);
    // Deleting a QListWidgetItem also takes it out of its list. selectedItems() returns a separate
    // list, so the deletions do not disturb the loop.
    connect(remove, &QPushButton::clicked, this, [this] { qDeleteAll(c_->Words->selectedItems()); });
}

// Defined here because the unique_ptr needs the complete TControls to delete it.
TSpellConfigWidget::~TSpellConfigWidget() = default;

void TSpellConfigWidget::Apply()
{
    TSpellChecker& checker = SpellChecker();
    // Starts from default options rather than the current ones, so a new option must also be
    // copied here or Apply() resets it to its default.
    TSpellOptions options;
    options.LiveSpelling = c_->Live->isChecked();
    options.IgnoreUpperCase = c_->UpperCase->isChecked();
    options.IgnoreNumbers = c_->Numbers->isChecked();
    options.IgnoreAddresses = c_->Addresses->isChecked();
    options.IgnoreQuotedLines = c_->Quoted->isChecked();
    for (int i = 0; i < c_->Dictionaries->count(); ++i)
        if (c_->Dictionaries->item(i)->checkState() == Qt::Checked)
            options.Dictionaries.append(c_->Dictionaries->item(i)->text());
    QStringList words;
    for (int i = 0; i < c_->Words->count(); ++i)
        words.append(c_->Words->item(i)->text());
    // The words are written only if they differ, order included. A failed write is reported, yet
    // the options below still take effect.
    if (words != checker.UserWords() && !checker.SetUserWords(words))
        ShowMessageDialog(this, "The word list could not be saved to " + TSpellChecker::UserWordsFile() + ".", mtError,
                          mbOK);
    checker.SetOptions(options);
}
