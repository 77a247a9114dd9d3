#pragma once
// The message window: reads a message or text file, writes new messages, replies and forwards, and
// saves them. The rules live in TMessageWindowModel and ReplyForward.h; this class shows them.
// The class sits in the namespace MessageUnit because the dialog module has a TMessageForm of its own.

#include "Form2.h"
#include "MessageWindow.h"

#include <QByteArrayList>
#include <QPoint>
#include <QStringList>

#include <functional>

class QAction;
class QMenu;
class QMimeData;
class QToolBar;
class QComboBox;
class QFont;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextEdit;
class QWidget;

namespace MessageUnit {

class TMessageForm : public TForm2
{
public:
    // A question to the operator (text, kind, buttons, default result); the dialog module by default.
    using TAsk = std::function<int(const QByteArray&, int, int, int)>;
    // The address book, modal (owner window): false on Cancel, else the current entry's name and the
    // selected addresses ("name" <address>, ...).
    using TChooseEntry = std::function<bool(QWidget* owner, QByteArray& entry, QByteArray& addresses)>;
    static TAsk& AskHook();
    static TChooseEntry& AddressBookHook();
    // The same question with the do-not-ask-again box; checked comes back with its state.
    using TAskWithCheck = std::function<int(const QByteArray&, int, int, int, bool&)>;
    static TAskWithCheck& AskWithCheckHook();
    // A file dialog: open (several files) or save (one name); empty on Cancel.
    using TChooseFiles = std::function<QStringList(bool save, const QString& caption, const QString& folder,
                                                   const QString& fileName, const QString& filter)>;
    static TChooseFiles& ChooseFilesHook();
    // Starts a program with an argument list (no shell), detached; the desktop's opener for a file.
    using TStartProgram = std::function<bool(const QString& program, const QStringList& arguments)>;
    static TStartProgram& StartProgramHook();
    using TOpenWithDesktop = std::function<bool(const QString& file)>;
    static TOpenWithDesktop& OpenWithDesktopHook();

    // The main window's file export: a save dialog in the export folder proposing the file's name with
    // the export extension; the chosen folder and extension are kept for the next time, and the file
    // is copied there. False on Cancel or failure (told to the operator).
    static bool ExportMessageFile(const QByteArray& source, const QByteArray& nameFrom);

    // Null when the operator cancelled the open of a locked file (or it could not be read).
    static TMessageForm* CreateFromFile(QWidget* owner, int iconIndex, int openFlags, const QByteArray& fileName);
    static TMessageForm* CreateNew(QWidget* owner, const QByteArrayList& presetLines, int iconIndex);
    static TMessageForm* CreateReply(QWidget* owner, int iconIndex, const QByteArray& sourceFile);
    static TMessageForm* CreateForward(QWidget* owner, bool keepHeaders, int iconIndex, const QByteArray& fileList);

    ~TMessageForm() override;

    bool LoadFile(const QByteArray& fileName, int openFlags);
    void ShowHeaders();
    void UpdateHeaderLines();
    bool SaveMessage();
    bool CheckAddresses();
    void ShowFromBox();
    void ShowBccBox();
    void InsertAddresses(const QByteArray& addresses, QLineEdit* box);
    bool IsModified() const;
    // The close question; false keeps the window open. sessionEnding saves without asking.
    bool CanClose(bool sessionEnding);

    // Edit menu and the main window's Undo, Cut, Copy and Paste buttons: on the box focused in this
    // window (the edit box, a header box, the attachment list for Copy).
    void Undo1Click();
    void Cut1Click();
    void Copy1Click();
    void Paste1Click();
    // The context menu of a header box: the box's own entries, Paste through Paste1Click, and
    // "Switch To and Cc" in the To and Cc boxes.
    QMenu* HeaderBoxMenu(QLineEdit* box);

    void QuoteOriginalMessage1Click();
    void AppendOriginalMessage1Click();
    void PasteQuote1Click();

    // --- Attachments ---
    // Rebuilds the list from the message (caption "name (nKB)").
    void ShowAttachments();
    // Adds the file as an attachment; false when it does not exist or is empty.
    bool AttachFile(const QByteArray& path);
    bool RemoveAttachment(int index);
    void RemoveSelectedAttachments();
    // Opens with the program (empty: the first opener; none: the desktop's opener). Programs are
    // started with the file's path as their one argument; unsafe types ask first.
    bool OpenAttachment(int index, const QByteArray& program);
    void OpenSelectedAttachments(const QByteArray& program = QByteArray());
    bool SaveAttachmentAs(int index, const QByteArray& target);
    void SaveSelectedAttachments();
    // False (after the message) for an invalid name.
    bool RenameAttachment(int index, const QByteArray& newName);
    QList<int> SelectedAttachments() const;
    // The disk paths of the selected attachments (written to the attachment folder when needed).
    QByteArrayList SelectedAttachmentPaths();
    void CopyAttachments();
    void AttachFileClick();
    // The window's files for a drag: the selected attachments as file URLs.
    QMimeData* AttachmentMimeData();

    // --- Inserts and filters ---
    // Replaces the selection of the box (edit box, line edit) and marks it modified.
    void InsertTextInto(QWidget* box, const QByteArray& text);
    // A file's text: at the caret (the caret put back before it, a leading "word" selected) or at
    // the end of the text.
    void InsertFileText(QByteArray text, bool atCaret);
    bool InsertFromFile(const QByteArray& path);
    // Import: a text file's text, any other file UU-encoded, at the caret.
    bool ImportFile(const QByteArray& path);
    void InsertFromFileClick();
    // Ctrl+Shift+letter in the edit box; false when no file gives text.
    bool InsertTextBlock(char letter);
    void InsertStationInfo();
    void MimeFilter1Click();
    // A drop of files or text onto the edit box (onText) or the attachment list.
    bool DropMimeData(const QMimeData* data, bool onText);

    // --- Other commands ---
    void DeferredAnswerClick(int answer);  // TDeferredAnswer
    bool SaveCopyAs(const QByteArray& target);
    void SaveCopyAsClick();
    void ToggleHeaderPanel();
    void UnlockReadOnly();
    // Edit menu: &Delete removes the selection of the focused box (the selected attachments in the
    // list); &Export writes the window's file, or the selected text, where the operator chooses;
    // Paste Settings (administrator) inserts the clipboard text as a checked settings block.
    void DeleteSelectionClick();
    void ExportClick();
    void PasteSettingsClick();
    // Fonts: the edit box's and the header panel's, from Settings "Message Font" and "Header Font".
    void LoadFonts();
    // F&ont: the font dialog for the edit box, or for the header panel when a header box is focused.
    void FontClick();
    // Takes the chosen font and writes its setting ("name,size[,Bold][,Italic]").
    void ApplyChosenFont(const QFont& font, bool header);
    TMessageFont MessageFont, HeaderFont;
    // The spelling dialog and the thesaurus on the edit box.
    void SpellCheckClick();
    void ThesaurusClick();
    void FindText(const QString& text, bool matchCase);
    // The window's keys; true when used.
    bool HandleShortCut(int key, Qt::KeyboardModifiers modifiers);
    void UpdateCommandStates();

    // Station commands on this window (MessageCommands.h).
    bool PostClick();
    void ReplyClick();
    void ForwardClick();
    bool DeleteClick();
    void PrintClick();
    bool SaveClick();

    TMessageWindowModel& Model() { return model_; }
    QTextEdit* MsgBox = nullptr;
    // To, Cc and Bcc show the address book and put its choice into their box.
    QPushButton *ToButton = nullptr, *CCbutton = nullptr, *BccButton = nullptr;
    void AddressButtonClick(int row);
    // "Post Via:" (outgoing): the posting dialog sets the path.
    QPushButton* ViaButton = nullptr;
    void ViaButtonClick();
    // The posting dialog: destination hint and path in, path out; false on Cancel.
    using TChoosePath = std::function<bool(QWidget* owner, const QByteArray& hint, QByteArray& path)>;
    static TChoosePath& PostPathHook();
    QLineEdit *FromBox = nullptr, *ToBox = nullptr, *ccbox = nullptr, *BccBox = nullptr, *SubjectBox = nullptr,
              *ViaBox = nullptr, *GateBox = nullptr, *DateBox = nullptr, *FooterEditBox = nullptr;
    QComboBox* FooterComboBox = nullptr;
    QListWidget* AttachmentView = nullptr;
    QWidget* HeaderPanel = nullptr;
    QMenu *File1 = nullptr, *Edit1 = nullptr, *Message1 = nullptr, *AttachmentPopupMenu = nullptr,
          *TextPopupMenu = nullptr;
    QToolBar* ToolBar = nullptr;
    QAction *SaveAction = nullptr, *SaveCopyAsAction = nullptr, *PostAction = nullptr, *ChangePostingAction = nullptr,
            *AttachAction = nullptr, *SaveAttachmentsAction = nullptr, *PrintAction = nullptr,
            *CloseAction = nullptr, *ReplyAction = nullptr, *ForwardAction = nullptr, *DeleteAction = nullptr,
            *ShowFromAction = nullptr, *ShowBccAction = nullptr, *HeaderAction = nullptr,
            *InsertInfoAction = nullptr, *UndoAction = nullptr, *CutAction = nullptr, *CopyAction = nullptr,
            *PasteAction = nullptr, *PasteQuoteAction = nullptr, *SelectAllAction = nullptr,
            *QuoteAction = nullptr, *AppendAction = nullptr, *InsertFileAction = nullptr,
            *MimeFilterAction = nullptr, *UnlockAction = nullptr, *WordWrapAction = nullptr,
            *FindAction = nullptr, *FindNextAction = nullptr, *AcceptAction = nullptr, *RejectAction = nullptr,
            *DeferAction = nullptr, *SwitchToCcAction = nullptr, *ImportAction = nullptr,
            *SpellSeparator = nullptr, *SpellAction = nullptr, *ThesaurusAction = nullptr, *FontAction = nullptr,
            *DeleteTextAction = nullptr, *ExportAction = nullptr, *PasteSettingsAction = nullptr;
    QStringList TempFiles;
    QString LastFindText;
    bool LastFindMatchCase = false;

    bool HeaderPanelShown = true;
    bool HeaderChanged = false;
    bool AttachmentsChanged = false;
    bool AddressesChanged = false;
    bool DontAskSave = false;
    bool ShowBccRow = false;
    bool ShowFromRow = false;
    // Live spelling of the edit box: on for messages shown with their header panel.
    bool LiveSpelling = false;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TMessageForm(QWidget* owner);
    void BuildControls();
    void BuildMenus();
    void BuildAttachmentMenu();
    void SetTabOrder();
    void AttachmentsEdited();
    // Import of a file's data: text for a text file's name, else UU-encoded under the name.
    bool ImportFileData(QByteArray data, const QByteArray& name, const QByteArray& path);
    QByteArray AttachmentDiskPath(int index);
    void LayoutHeaderPanel();
    void ShowBody();
    THeaderPanelFields PanelFields() const;
    void SetCaptionFromFile();

    TMessageWindowModel model_;
    bool fillingHeaders_ = false;
    QLabel* rowLabels_[9] = {};
    QWidget* rows_[9] = {};
    QByteArrayList openWithPaths_;
    QPoint dragStart_;
};

// The header-panel mode the next message window takes (the main window's "Message Header" in the
// index sets it); each new window takes it and sets it back to the "Show Header Panel" setting.
extern bool NextWindowHeaderPanel;

}  // namespace MessageUnit
