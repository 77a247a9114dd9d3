#pragma once
// The spelling checker in text boxes: live spelling (misspelled words underlined), the spelling
// dialog, the thesaurus dialog and the spelling options page.

#include <QWidget>

class QPlainTextEdit;
class QTextEdit;

// Turns live spelling of a box on or off (also follows the "Live Spelling" option).
void SetLiveSpelling(QTextEdit* box, bool on);
void SetLiveSpelling(QPlainTextEdit* box, bool on);
bool LiveSpellingOn(const QTextEdit* box);

// The spelling dialog over the box's text, from the start (or over the selection when there is one):
// each misspelled word is selected and shown with suggestions; "Ignore", "Ignore All", "Change",
// "Change All", "Add" and "Cancel". A read-only box is only checked, never changed. Returns false
// when cancelled. Ends with "The spelling check is complete." when it ran through.
bool RunSpellCheck(QTextEdit* box, QWidget* parent);
bool RunSpellCheck(QPlainTextEdit* box, QWidget* parent);

// The thesaurus for the selected word or the word at the cursor: meanings and synonyms; "Replace"
// puts the chosen synonym in place of the word (editable boxes only).
void RunThesaurus(QTextEdit* box, QWidget* parent);
void RunThesaurus(QPlainTextEdit* box, QWidget* parent);

// The spelling options page: an options group (live spelling and the passing-over rules) and a
// dictionaries group (the dictionaries found, with check boxes, and the user's word list). Nothing
// takes effect until Apply.
class TSpellConfigWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TSpellConfigWidget(QWidget* parent = nullptr);
    ~TSpellConfigWidget() override;
    // Stores the options and the word list and sets the checker up again.
    void Apply();

private:
    struct TControls;
    std::unique_ptr<TControls> c_;
};
