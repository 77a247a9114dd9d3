#pragma once
// The message window: reads a message or text file, writes new messages, replies and forwards, and
// saves them. The rules live in TMessageWindowModel and ReplyForward.h; this class shows them.
// The class sits in the namespace MessageUnit because the dialog module has a TMessageForm of its own.

#include "Form2.h"
#include "MessageWindow.h"

#include <QByteArrayList>

#include <functional>

class QComboBox;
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
    // The address book, modal: the chosen entry's name, empty on Cancel.
    using TChooseEntry = std::function<QByteArray()>;
    static TAsk& AskHook();
    static TChooseEntry& AddressBookHook();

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

    void QuoteOriginalMessage1Click();
    void AppendOriginalMessage1Click();
    void PasteQuote1Click();

    TMessageWindowModel& Model() { return model_; }
    QTextEdit* MsgBox = nullptr;
    QLineEdit *FromBox = nullptr, *ToBox = nullptr, *ccbox = nullptr, *BccBox = nullptr, *SubjectBox = nullptr,
              *ViaBox = nullptr, *GateBox = nullptr, *DateBox = nullptr, *FooterEditBox = nullptr;
    QComboBox* FooterComboBox = nullptr;
    QListWidget* AttachmentView = nullptr;
    QWidget* HeaderPanel = nullptr;

    bool HeaderPanelShown = true;
    bool HeaderChanged = false;
    bool AttachmentsChanged = false;
    bool AddressesChanged = false;
    bool DontAskSave = false;
    bool ShowBccRow = false;
    bool ShowFromRow = false;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    explicit TMessageForm(QWidget* owner);
    void BuildControls();
    void LayoutHeaderPanel();
    void ShowBody();
    void FillAttachments();
    THeaderPanelFields PanelFields() const;
    void SetCaptionFromFile();

    TMessageWindowModel model_;
    bool fillingHeaders_ = false;
    QLabel* rowLabels_[9] = {};
    QWidget* rows_[9] = {};
};

}  // namespace MessageUnit
