#pragma once
// TFreqListForm, "Frequency List": turns a frequency bulletin (pasted, or loaded from files or
// received messages) into the amateur ("HAM") system's station lists (FrequencyBulletin.h). The text
// page shows the bulletin with what the parser recognised coloured; the list page the stations found
// (checked: in use); the info page their locators and places. Save writes the lists and
// "FreqList.rtf" (per-user root). A save that would remove most of the saved stations asks first.
// At most one: FreqListForm. Main thread only.

#include "Form2.h"

#include <QByteArray>

#include <functional>

class QRadioButton;
class QCheckBox;
class QTabWidget;
class QTextEdit;
class QTreeWidget;
class TIniFile2;

class TFreqListForm : public TForm2
{
    Q_OBJECT

public:
    // files: a "," or ";" list (bulletin files, or message files when filesAreMessages).
    TFreqListForm(QWidget* owner, bool filesAreMessages, bool saveAndClose, bool onTextPage, const QByteArray& files);
    ~TFreqListForm() override;

    bool TextChanged = false, ListModified = false, Parsed = false, SaveAndClose = false, DontAsk = false;
    bool Saved = false;  // the last save went through

    void ParseAndShow();
    // False when nothing was saved.
    bool SaveButtonClick();
    void FindNext();
    QByteArray Text() const;
    void SetText(const QByteArray& text);

    // Boxes; tests answer them themselves.
    std::function<int(const QByteArray& text, int dialogType, int buttons)> Ask;

    QTabWidget* PageControl;
    QTextEdit* EditBox;
    QRadioButton *ListCenter, *ListMark, *DisplayCenter, *DisplayMark;
    QCheckBox* SelectAllBox;
    QTreeWidget *FreqListView, *InfoListView;
    QPushButton *UpdateButton, *SaveButton, *CancelButton, *OKButton;
    QByteArray SearchText;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    int AskBox(const QByteArray& text, int dialogType, int buttons);
    TIniFile2* HamIni() const;
    void FillListsFromSettings();
    void Modified();
};

extern TFreqListForm* FreqListForm;

// saved: whether a save-and-close window saved the list.
TFreqListForm* ShowFreqListForm(QWidget* owner, bool filesAreMessages, bool saveAndClose, bool onTextPage,
                                const QByteArray& files, bool* saved = nullptr);
