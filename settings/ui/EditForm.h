#pragma once
// The text-file editor ("Log File"): one window shows and edits a text file for every caller (the
// log viewers, the welcome texts and footers). A file stored encrypted is shown decrypted and saved
// encrypted again. Before an edited text is replaced (another file shown or opened) or the window
// closes, the operator is asked whether to save it; when the window that owns the editor goes away,
// an edited text stays open under that window's own owner. A modal caller gets the open editor
// under itself, where the modal window lets it be used. Main thread.

#include "Form2.h"

#include <QPointer>

#include <functional>

class QPlainTextEdit;

class TEditForm : public TForm2
{
    Q_OBJECT

public:
    explicit TEditForm(QWidget* owner);
    ~TEditForm() override;

    // caption empty: the file's base name. atTop: the caret stays at the start, else at the end.
    void ShowFile(const QByteArray& path, const QByteArray& caption = QByteArray(), bool atTop = false);
    // False when the text could not be written (it stays marked as edited).
    bool Save1Click();
    void SaveAs1Click();
    void Open1Click();
    // Asks about an edited text: false when the operator cancels (or a save failed).
    bool CanReplaceText();
    // Moves the window, as it is shown, under another owner window.
    void MoveToOwner(QWidget* window);

    QByteArray FileName;
    QPlainTextEdit* LogMemo = nullptr;

    // The operator's answers; tests replace them. Ask returns the button pressed.
    std::function<int(const QByteArray& text, int dialogType, int buttons)> Ask;
    std::function<bool(QByteArray& file, bool save)> ChooseFile;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WatchOwner();

    bool encrypted_ = false;  // the file is stored as its encrypted twin
    bool unread_ = false;     // the file is there but could not be read: Save asks for a name
    QPointer<QWidget> owner_;  // the window whose closing would take this one along
};

extern TEditForm* EditForm;

// The shared editor: made (owned by owner) when none is open, then ShowFile.
TEditForm* ShowEditFile(QWidget* owner, const QByteArray& path, const QByteArray& caption = QByteArray(),
                        bool atTop = false);
