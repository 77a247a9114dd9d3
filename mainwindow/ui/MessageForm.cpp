/*
 * Shows one mail message, or a plain text file, in a window where it can be read, written,
 * addressed and saved. The static Create functions build a window, fill its model_ with a loaded,
 * new, reply or forwarded message, and then run ShowHeaders before ShowBody, because the first
 * also takes footer markers out of the body. While the window is open the edit boxes hold the
 * operator's text; UpdateHeaderLines and SaveMessage carry it back to the model. HeaderChanged,
 * AttachmentsChanged and the editor's own modified flag together decide whether closing asks to
 * save. Questions, the posting path and the address book go through static hooks shared by all
 * windows.
 */
#include "MessageForm.h"

#include "AddressBook.h"
#include "Addresses.h"
#include "MainCommands.h"
#include "BvDialogs.h"
#include "Codepage.h"
#include "IniFile2.h"
#include "Mail.h"
#include "MailHeaders.h"
#include "MainSettings.h"
#include "MainWindowSeams.h"
#include "ReplyForward.h"
#include "SettingsMessages.h"
#include "SettingsStores.h"
#include "TextUtils.h"
#include "WindowHelpers.h"

#include <QApplication>

#include <algorithm>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFontDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTextEdit>
#include <QVBoxLayout>

namespace MessageUnit {

namespace {

// The values index captions, boxes, rowLabels_ and rows_, so a new row must take the same position
// in each. Rows from RowVia on go into the right-hand column of the panel.
enum Row { RowFrom, RowTo, RowCc, RowBcc, RowSubject, RowVia, RowGate, RowFooter, RowDate };

// The mail and settings code works on ANSI bytes and the widgets on Unicode; U and A convert at
// that border.
QString U(const QByteArray& text)
{
    return AnsiToUnicode(text);
}
QByteArray A(const QString& text)
{
    return UnicodeToAnsi(text);
}

// Qt separates the lines of plain text with a bare line feed, while the message code gets carriage
// return and line feed. A box showing two lines "a" and "b" gives "a\r\nb".
QByteArray EditText(const QTextEdit* box)
{
    QByteArray text = A(box->toPlainText());
    text.replace('\n', "\r\n");
    return text;
}

}  // namespace

// Returns a reference to a static, so assigning to it replaces the question for all message
// windows at once. The default ignores the fourth argument, the default result, and shows the
// dialog without a parent.
TMessageForm::TAsk& TMessageForm::AskHook()
{
    static TAsk ask = [](const QByteArray& text, int kind, int buttons, int) {
        return ShowMessageDialog(nullptr, text, kind, buttons);
    };
    return ask;
}

// Until a real dialog is assigned, the default answers false, which ViaButtonClick takes as a
// cancelled choice.
TMessageForm::TChoosePath& TMessageForm::PostPathHook()
{
    static TChoosePath choose = [](QWidget*, const QByteArray&, QByteArray&) { return false; };
    return choose;
}

// False means nothing was chosen: CreateNew and CreateForward then go on without an entry, and
// AddressButtonClick leaves the boxes alone.
TMessageForm::TChooseEntry& TMessageForm::AddressBookHook()
{
    static TChooseEntry choose = [](QWidget*, QByteArray&, QByteArray&) { return false; };
    return choose;
}

// A one-shot override for the next window constructed; the constructor takes it and puts the
// configured default back, so a caller must set it just before creating the window.
bool NextWindowHeaderPanel = true;

TMessageForm::TMessageForm(QWidget* owner) : TForm2(owner)
{
    HeaderPanelShown = NextWindowHeaderPanel;
    NextWindowHeaderPanel = MainSettings.ShowHeaderPanel;
    // Closing destroys the object, so a pointer to the window must not be used after an accepted
    // close.
    setAttribute(Qt::WA_DeleteOnClose);
    BuildControls();
    LoadFonts();
}

TMessageForm::~TMessageForm() = default;

// Each header row is a widget of its own holding button, label and box, so LayoutHeaderPanel can
// hide a whole row with one call. The menus and the tab order come last because they need the
// controls to exist.
void TMessageForm::BuildControls()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    HeaderPanel = new QWidget(central);
    auto* grid = new QGridLayout(HeaderPanel);
    const char* captions[9] = {"From:", "To:", "Cc:", "Bcc:", "&Subject:", "Sent Via:", "Email Gate:", "Footer:",
                               "Date (utc):"};
    // Addresses of the member pointers, so that the loop can both create the boxes and store them
    // in their named members.
    QLineEdit** boxes[9] = {&FromBox, &ToBox, &ccbox, &BccBox, &SubjectBox, &ViaBox, &GateBox, &FooterEditBox,
                            &DateBox};
    for (int r = 0; r < 9; ++r) {
        rowLabels_[r] = new QLabel(QString::fromLatin1(captions[r]), HeaderPanel);
        *boxes[r] = new QLineEdit(HeaderPanel);
        rowLabels_[r]->setBuddy(*boxes[r]);
        auto* row = new QWidget(HeaderPanel);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        if (r == RowTo || r == RowCc || r == RowBcc || r == RowVia) {
            // Outgoing, the address rows are buttons that show the address book, and the path row
            // one that shows the posting dialog; received, they are labels.
            const char* caption = r == RowBcc ? "&Bcc:" : r == RowVia ? "Post Via:" : captions[r];
            auto* button = new QPushButton(QString::fromLatin1(caption), row);
            // The button must not take the focus: leaving an address box fires editingFinished and
            // with it an address check, before the click has been handled.
            button->setFocusPolicy(Qt::NoFocus);
            button->hide();
            if (r == RowVia) {
                ViaButton = button;
                connect(button, &QPushButton::clicked, this, [this] { ViaButtonClick(); });
            } else {
                (r == RowTo ? ToButton : r == RowCc ? CCbutton : BccButton) = button;
                // The row is captured by value, since the loop variable is gone by the time of the
                // click.
                connect(button, &QPushButton::clicked, this, [this, r] { AddressButtonClick(r); });
            }
            rowLayout->addWidget(button);
        }
        rowLayout->addWidget(rowLabels_[r]);
        rowLayout->addWidget(*boxes[r], 1);
        if (r == RowFooter) {
            FooterComboBox = new QComboBox(row);
            FooterComboBox->addItems({QStringLiteral("Normal"), QStringLiteral("Short"), QStringLiteral("None")});
            rowLayout->addWidget(FooterComboBox, 1);
        }
        rows_[r] = row;
        // Rows 0 to 4 fill the left column and 5 to 8 the right one from its top: RowGate is 6, so
        // it lands in grid row 6 - 5 = 1, column 1.
        const bool right = r >= RowVia;
        grid->addWidget(row, right ? r - RowVia : r, right ? 1 : 0);
        // textEdited fires for typing but not for setText, so filling the boxes from a message
        // doesn't mark it changed. Code that sets a box on the operator's behalf must set these
        // flags itself, as InsertAddresses does.
        connect(*boxes[r], &QLineEdit::textEdited, this, [this, r] {
            HeaderChanged = true;
            if (r != RowSubject)
                AddressesChanged = true;
        });
    }
    // ShowHeaders can hide the box that has the focus, and the lost focus fires editingFinished.
    // The fillingHeaders_ guard keeps that from checking half-filled boxes.
    connect(ToBox, &QLineEdit::editingFinished, this, [this] {
        if (!fillingHeaders_)
            CheckAddresses();
    });
    connect(ccbox, &QLineEdit::editingFinished, this, [this] {
        if (!fillingHeaders_)
            CheckAddresses();
    });
    connect(BccBox, &QLineEdit::editingFinished, this, [this] {
        if (!fillingHeaders_)
            CheckAddresses();
    });
    AttachmentView = new QListWidget(central);
    AttachmentView->setObjectName(QStringLiteral("AttachmentView"));
    AttachmentView->setViewMode(QListView::IconMode);
    AttachmentView->setFlow(QListView::LeftToRight);
    AttachmentView->setWrapping(true);
    AttachmentView->setResizeMode(QListView::Adjust);
    AttachmentView->setMovement(QListView::Static);
    AttachmentView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    AttachmentView->setMaximumHeight(90);
    AttachmentView->hide();
    MsgBox = new QTextEdit(central);
    MsgBox->setObjectName(QStringLiteral("MsgBox"));
    MsgBox->setAcceptRichText(false);
    KeepLongWordsUnwrapped(MsgBox);
    layout->addWidget(HeaderPanel);
    layout->addWidget(AttachmentView);
    layout->addWidget(MsgBox, 1);
    setCentralWidget(central);
    resize(640, 480);
    BuildMenus();
    BuildAttachmentMenu();
    SetTabOrder();
}

namespace {

// An empty name or a size of zero or less keeps what the given font has. Qt reports -1 as the
// point size of a font that was set in pixels, and setPointSize doesn't accept such a value.
QFont MessageFormFont(const TMessageFont& wanted, QFont font)
{
    if (!wanted.Name.isEmpty())
        font.setFamily(AnsiToUnicode(wanted.Name));
    if (wanted.Size > 0)
        font.setPointSize(wanted.Size);
    font.setBold(wanted.Bold);
    font.setItalic(wanted.Italic);
    return font;
}

TMessageFont MessageFormFontOf(const QFont& font)
{
    return {UnicodeToAnsi(font.family()), font.pointSize(), font.bold(), font.italic()};
}

// Builds the text stored in the settings, with the styles added when set: a bold 10-point Courier
// New gives "Courier New,10,Bold".
QByteArray MessageFormFontSetting(const QFont& font)
{
    QByteArray text = UnicodeToAnsi(font.family()) + ',' + QByteArray::number(font.pointSize());
    if (font.bold())
        text += ",Bold";
    if (font.italic())
        text += ",Italic";
    return text;
}

}  // namespace

// The fonts the widgets have already serve as the base that the stored settings are applied to, so
// this must run after BuildControls. Without UserIni the setting is empty text.
void TMessageForm::LoadFonts()
{
    TMessageFont base = MessageFormFontOf(MsgBox->font());
    // The base size for Courier New follows the application font: 9 points gives 11, while 7, or
    // the -1 of a font set in pixels, gives 8 + 2 = 10.
    if (TextEquals(base.Name, QByteArrayLiteral("Courier New")))
        base.Size = std::max(8, QApplication::font().pointSize()) + 2;
    const QByteArray section = QByteArrayLiteral("Settings");
    MessageFont = ApplyFontSetting(UserIni ? UserIni->ReadString(section, QByteArrayLiteral("Message Font"), {}) : QByteArray(),
                                   base, false);
    HeaderFont = ApplyFontSetting(UserIni ? UserIni->ReadString(section, QByteArrayLiteral("Header Font"), {}) : QByteArray(),
                                  MessageFormFontOf(HeaderPanel->font()), true);
    MsgBox->setFont(MessageFormFont(MessageFont, MsgBox->font()));
    HeaderPanel->setFont(MessageFormFont(HeaderFont, HeaderPanel->font()));
}

// Sets the font in this window and stores it, so windows created later pick it up in LoadFonts;
// others already open aren't touched here.
void TMessageForm::ApplyChosenFont(const QFont& font, bool header)
{
    if (header) {
        HeaderFont = MessageFormFontOf(font);
        HeaderPanel->setFont(font);
    } else {
        MessageFont = MessageFormFontOf(font);
        MsgBox->setFont(font);
    }
    if (UserIni)
        UserIni->WriteString(QByteArrayLiteral("Settings"), header ? QByteArrayLiteral("Header Font") : QByteArrayLiteral("Message Font"),
                             MessageFormFontSetting(font));
}

void TMessageForm::FontClick()
{
    // Read before the dialog opens, because the dialog takes the focus. A focused line edit inside
    // the header panel selects the header font; anything else, including no focus at all, selects
    // the message font.
    QWidget* focus = QApplication::focusWidget();
    const bool header = qobject_cast<QLineEdit*>(focus) && HeaderPanel->isAncestorOf(focus);
    bool ok = false;
    const QFont chosen =
        QFontDialog::getFont(&ok, header ? HeaderPanel->font() : MsgBox->font(), this, QStringLiteral("Font"));
    if (ok)
        ApplyChosenFont(chosen, header);
}

// Run again after a successful save, as that is when an untitled message can have gained a file
// name.
void TMessageForm::SetCaptionFromFile()
{
    setWindowTitle(model_.IsUntitled() ? QStringLiteral("Untitled") : QFileInfo(U(model_.FileName)).fileName());
}

// Returns null when the file fails to load or the operator declines to open a locked one. That
// window was never shown or closed, so delete-on-close doesn't apply and it is deleted by hand.
TMessageForm* TMessageForm::CreateFromFile(QWidget* owner, int, int openFlags, const QByteArray& fileName)
{
    auto* form = new TMessageForm(owner);
    if (!form->LoadFile(fileName, openFlags)) {
        delete form;
        return nullptr;
    }
    // A system update message offers to save and apply the settings file it carries.
    if (!form->model_.PlainTextFile && form->model_.Mail)
        ProcessSystemUpdateMessage(*form->model_.Mail, false);
    return form;
}

// Loads the file into the model and fills the controls from it. A locked file is tried a second
// time, as read-only, if the operator agrees; false leaves the controls as they were.
bool TMessageForm::LoadFile(const QByteArray& fileName, int openFlags)
{
    TMessageWindowModel::TLoad result = model_.LoadFile(fileName, openFlags, HeaderPanelShown);
    if (result == TMessageWindowModel::TLoad::Locked) {
        const int answer = AskHook()(QByteArrayLiteral("Message is locked, open as read-only?"), MainAsk::Confirmation,
                                     MainAsk::OK | MainAsk::Cancel, MainAsk::ResultOK);
        if (answer != MainAsk::ResultOK || !model_.LoadReadOnly(fileName, openFlags, HeaderPanelShown))
            return false;
    } else if (result == TMessageWindowModel::TLoad::Failed) {
        return false;
    }
    SetCaptionFromFile();
    // A No to the save question was for the message that was shown; the next one asks again.
    DontAskSave = false;
    // Has to come before ShowHeaders, because LayoutHeaderPanel copies the editor's read-only
    // state to the header boxes.
    MsgBox->setReadOnly(!model_.IsEditable());
    if (model_.PlainTextFile) {
        HeaderPanel->hide();
        AttachmentView->hide();
        MsgBox->setLineWrapMode(QTextEdit::NoWrap);
        if (model_.FileName.toLower().endsWith(".rtf"))
            MsgBox->setHtml(U(model_.PlainText));
        else
            MsgBox->setPlainText(U(model_.PlainText));
    } else {
        // Messages of this type can't be edited even when the model allows it. This too must
        // precede ShowHeaders, so that the header boxes follow.
        if (model_.Mail->GetHeader(QByteArrayLiteral("X-Type")).toLower().contains("file handle"))
            MsgBox->setReadOnly(true);
        ShowHeaders();
        ShowAttachments();
        ShowBody();
    }
    // Filling the controls is not an edit, so the change flags are cleared once everything is
    // shown; otherwise closing an untouched message could ask to save it.
    MsgBox->document()->setModified(false);
    MsgBox->moveCursor(QTextCursor::Start);
    HeaderChanged = AttachmentsChanged = false;
    // A message that can't be edited but has visible attachments starts on the first of them; in
    // the other cases the text gets the focus.
    if (model_.PlainTextFile)
        MsgBox->setFocus();
    else if (!model_.IsEditable() && !AttachmentView->isHidden() && AttachmentView->count() > 0) {
        AttachmentView->setCurrentRow(0);
        AttachmentView->setFocus();
    } else
        MsgBox->setFocus();
    UpdateCommandStates();
    return true;
}

// With the panel hidden the editor holds the full text, headers included, rather than the body
// alone. SaveMessage therefore passes HeaderPanelShown on, so the model knows which of the two it
// is given.
void TMessageForm::ShowBody()
{
    TMail& mail = *model_.Mail;
    if (HeaderPanelShown) {
        MsgBox->setPlainText(U(mail.Body.join('\n')));
    } else {
        HeaderPanel->hide();
        AttachmentView->hide();
        MsgBox->setPlainText(U(mail.GetFullText().join('\n')));
    }
}

// Fills the boxes from the message's headers. It also edits the message, removing footer marker
// lines from the body, so a caller that shows the body must call ShowBody afterwards.
void TMessageForm::ShowHeaders()
{
    fillingHeaders_ = true;
    // Kept and restored at the end, so that refreshing the headers doesn't alter whether the text
    // counts as modified.
    const bool modified = MsgBox->document()->isModified();
    TMail& mail = *model_.Mail;
    for (QLineEdit* box : {FromBox, ToBox, ccbox, BccBox, SubjectBox, ViaBox, GateBox, FooterEditBox, DateBox})
        box->clear();
    FooterComboBox->setCurrentIndex(0);
    if (model_.TypeFlags == 0)
        model_.TypeFlags = 18;
    const auto header = [&mail](const char* name) { return mail.GetHeader(QByteArray(name)); };
    const auto formatted = [](const QByteArray& list) { return FormatAddressList(list, true, false); };
    // X-From is the fallback sender. When a From header exists, X-From goes to the gate box
    // instead.
    if (!header("From").isEmpty()) {
        FromBox->setText(U(formatted(header("From"))));
        GateBox->setText(U(header("X-From")));
    } else {
        FromBox->setText(U(header("X-From")));
    }
    // The same pattern for the recipient, but X-To reaches the gate box just for outgoing
    // messages, reduced to its bare address.
    if (!header("To").isEmpty()) {
        ToBox->setText(U(formatted(header("To"))));
        if (model_.Outgoing && !header("X-To").isEmpty())
            GateBox->setText(U(ExtractAddress(header("X-To"))));
    } else {
        ToBox->setText(U(formatted(header("X-To"))));
    }
    // On a received message the address book's name replaces the one in the header, shown as
    // "Name" <address>; without a match or a name the header's text stays. The date is the first
    // non-empty one of three headers.
    if (!model_.Outgoing) {
        const QByteArray bare = ExtractAddress(A(FromBox->text()));
        QByteArray name;
        if (!bare.isEmpty() && LookUpAddressBookName(bare, name) && !name.isEmpty())
            FromBox->setText(U('"' + name + "\" <" + bare + '>'));
        QByteArray date = header("Date");
        if (date.isEmpty())
            date = header("X-WL2K-Date");
        if (date.isEmpty())
            date = header("X-Date");
        DateBox->setText(U(date));
    }
    QByteArray footer = header("X-Footer");
    // A body line reading no-footer or short-footer is a setting, not text, so it is taken out.
    // Going from the end keeps the remaining indexes valid after a removal. An X-Footer header
    // wins over the markers, and of several markers the last in the body counts.
    for (int i = mail.Body.size() - 1; i >= 0; --i) {
        const QByteArray line = mail.Body[i].trimmed().toLower();
        if (line == "no-footer" || line == "short-footer") {
            if (footer.isEmpty())
                footer = line == "no-footer" ? QByteArrayLiteral("None") : QByteArrayLiteral("Short");
            mail.Body.removeAt(i);
        }
    }
    // The match ignores case, so "short" selects Short; an empty or unknown value falls back to
    // the first entry, Normal.
    const int footerIndex = FooterComboBox->findText(U(footer), Qt::MatchFixedString);
    FooterComboBox->setCurrentIndex(footerIndex < 0 ? 0 : footerIndex);
    FooterEditBox->setText(FooterComboBox->currentText());
    // These placeholders stand for a missing subject, so the box is shown empty.
    QByteArray subject = header("Subject");
    if (subject == "(Subject)" || subject == "(no subject)")
        subject.clear();
    SubjectBox->setText(U(subject));
    ViaBox->setText(U(header("X-Via")));
    ccbox->setText(U(formatted(header("Cc"))));
    BccBox->setText(U(formatted(header("Bcc"))));
    // The model's copy is what UpdateHeaderLines later merges the boxes into, so it must start
    // from the message now shown.
    model_.HeaderLines = mail.Header;
    LayoutHeaderPanel();
    MsgBox->document()->setModified(modified);
    HeaderChanged = false;
    fillingHeaders_ = false;
}

// Decides which rows show, and whether as buttons or labels, from the box contents and the
// direction of the message. It reads the boxes, so it must run after they are filled. Outgoing
// messages keep To, Cc and the path row even when empty, so there is somewhere to type.
void TMessageForm::LayoutHeaderPanel()
{
    const bool out = model_.Outgoing;
    const auto has = [](QLineEdit* box) { return !box->text().trimmed().isEmpty(); };
    rows_[RowFrom]->setVisible(has(FromBox) || ShowFromRow);
    rows_[RowTo]->setVisible(has(ToBox) || out);
    rows_[RowCc]->setVisible(has(ccbox) || out);
    rows_[RowBcc]->setVisible(has(BccBox) || ShowBccRow);
    rows_[RowDate]->setVisible(has(DateBox));
    rows_[RowVia]->setVisible(has(ViaBox) || out);
    // An outgoing message whose gate box says "email", in any case, hides the row just as an empty
    // box does.
    rows_[RowGate]->setVisible(out && has(GateBox) && GateBox->text().compare(QStringLiteral("EMAIL"), Qt::CaseInsensitive) != 0);
    rows_[RowFooter]->setVisible(out && ViaBox->text().compare(QStringLiteral("Tidewick"), Qt::CaseInsensitive) == 0);
    FooterEditBox->setVisible(!out);
    FooterComboBox->setVisible(out);
    const std::pair<int, QPushButton*> buttons[] = {{RowTo, ToButton}, {RowCc, CCbutton}, {RowBcc, BccButton},
                                                    {RowVia, ViaButton}};
    for (auto [r, button] : buttons) {
        button->setVisible(out);
        rowLabels_[r]->setVisible(!out);
    }
    // The boxes can be edited only on an outgoing message whose editor isn't read-only.
    for (QLineEdit* box : {FromBox, ToBox, ccbox, BccBox, SubjectBox, ViaBox, GateBox, FooterEditBox, DateBox})
        box->setReadOnly(MsgBox->isReadOnly() || !out);
    HeaderPanel->setVisible(HeaderPanelShown);
}

THeaderPanelFields TMessageForm::PanelFields() const
{
    THeaderPanelFields f;
    f.To = A(ToBox->text());
    f.From = A(FromBox->text());
    f.Gate = A(GateBox->text());
    f.Cc = A(ccbox->text());
    f.Bcc = A(BccBox->text());
    f.Via = A(ViaBox->text());
    f.Subject = A(SubjectBox->text());
    f.Footer = A(FooterComboBox->currentText());
    // isHidden tells whether the row itself was hidden. isVisible would also be false while the
    // window or the panel isn't on screen, and a wanted footer would then be missed.
    f.FooterShown = !rows_[RowFooter]->isHidden();
    return f;
}

// With the panel hidden the headers are part of the editor's text and the boxes may be stale, so
// they must not overwrite the header lines.
void TMessageForm::UpdateHeaderLines()
{
    if (HeaderPanelShown)
        UpdatePanelHeaderLines(model_.HeaderLines, PanelFields());
}

// Checks and tidies the three address boxes of an outgoing message. It returns false after putting
// the focus on the faulty box; AddressesChanged then stays set, so the next call checks again
// instead of taking the early exit.
bool TMessageForm::CheckAddresses()
{
    if (!model_.Outgoing || !AddressesChanged)
        return true;
    // Which kinds of address are allowed depends on the posting path, so ViaButtonClick sets
    // AddressesChanged when the path changes.
    const TAddressCheckResult r = CheckAddressBoxes(A(ToBox->text()), A(ccbox->text()), A(BccBox->text()),
                                                    AllowedAddressKinds(A(ViaBox->text())));
    QLineEdit* boxes[3] = {ToBox, ccbox, BccBox};
    for (int b = 0; b < 3; ++b) {
        // Corrected text is written back even if another address fails, so the operator sees the
        // tidied form while fixing the error.
        if (r.Changed[b])
            boxes[b]->setText(U(r.Boxes[b]));
    }
    if (!r.Ok) {
        QLineEdit* box = boxes[r.ErrorBox];
        const int answer = AskHook()(AddressErrorText(r), MainAsk::Warning, MainAsk::OK, MainAsk::ResultOK);
        if (answer == MainAsk::ResultOK) {
            box->setFocus();
            return false;
        }
        return true;
    }
    // These kinds of address go without copies, so Cc and Bcc are emptied and their rows hidden.
    if (r.Kinds & (kAddressNts | kAddressBulletin)) {
        ccbox->clear();
        BccBox->clear();
        rows_[RowCc]->hide();
        rows_[RowBcc]->hide();
    }
    AddressesChanged = false;
    return true;
}

// The flag makes LayoutHeaderPanel keep the row although the box is still empty; a plain show
// would be undone by the next layout.
void TMessageForm::ShowFromBox()
{
    ShowFromRow = true;
    LayoutHeaderPanel();
    FromBox->setFocus();
}

void TMessageForm::ShowBccBox()
{
    ShowBccRow = true;
    LayoutHeaderPanel();
    BccBox->setFocus();
}

// Replaces the selected text, or inserts at the cursor when nothing is selected. setText doesn't
// fire textEdited, so both flags are set by hand; without AddressesChanged the check would return
// at once.
void TMessageForm::InsertAddresses(const QByteArray& addresses, QLineEdit* box)
{
    const int start = box->hasSelectedText() ? box->selectionStart() : box->cursorPosition();
    const int length = box->hasSelectedText() ? box->selectedText().size() : 0;
    box->setText(U(InsertAddressesInto(A(box->text()), start, length, addresses)));
    box->setCursorPosition(box->text().size());
    HeaderChanged = AddressesChanged = true;
    CheckAddresses();
}

bool TMessageForm::IsModified() const
{
    return MsgBox->document()->isModified() || HeaderChanged || AttachmentsChanged;
}

// With the focus in the text, an edited address box was already checked when it lost the focus;
// otherwise the check runs now. Its result doesn't stop the save, so a message with a bad address
// can still be kept. The change flags are cleared only on success, so a failed save leaves the
// message modified.
bool TMessageForm::SaveMessage()
{
    if (!MsgBox->hasFocus())
        CheckAddresses();
    THeaderPanelFields fields = PanelFields();
    if (!model_.SaveMessage(EditText(MsgBox), HeaderPanelShown, &fields))
        return false;
    SetCaptionFromFile();
    MsgBox->document()->setModified(false);
    HeaderChanged = AttachmentsChanged = false;
    UpdateCommandStates();
    return true;
}

// Tells whether the window may close, saving first if needed. At a session end nothing is asked:
// an editable, modified message is saved and the answer is yes.
bool TMessageForm::CanClose(bool sessionEnding)
{
    if (sessionEnding) {
        if (model_.IsEditable() && IsModified())
            SaveMessage();
        return true;
    }
    // A message without text and attachments isn't worth a question, even if its headers were
    // edited.
    const bool hasContent = !MsgBox->toPlainText().trimmed().isEmpty() || model_.Mail->Attachments.Count() > 0;
    if (!model_.IsEditable() || model_.PlainTextFile || !IsModified() || !hasContent || DontAskSave)
        return true;
    const int answer = AskHook()(SaveQuestionText(model_.FileName, A(windowTitle())), MainAsk::Confirmation,
                                 MainAsk::Yes | MainAsk::No | MainAsk::Cancel, MainAsk::ResultYes);
    if (answer == MainAsk::ResultYes) {
        if (SaveMessage())
            return true;
        // The window stays open with its text; the operator is told why.
        AskHook()("Cannot save " + model_.FileName, MainAsk::Error, MainAsk::OK, MainAsk::ResultOK);
        return false;
    }
    // Remembered so that a later call, such as the one from closeEvent, doesn't ask again;
    // LoadFile clears it for the next message.
    if (answer == MainAsk::ResultNo) {
        DontAskSave = true;
        return true;
    }
    return false;
}

void TMessageForm::closeEvent(QCloseEvent* event)
{
    // The temporary files are deleted only once the close is certain, as a window that stays open
    // may still need them.
    if (CanClose(false)) {
        for (const QString& file : TempFiles)
            QFile::remove(file);
        TempFiles.clear();
        event->accept();
    } else {
        event->ignore();
    }
}

// Creates an outgoing message, filled from an address book entry if one is chosen. Preset lines
// win over the entry's text, since they are put back as the body after the entry is applied.
TMessageForm* TMessageForm::CreateNew(QWidget* owner, const QByteArrayList& presetLines, int)
{
    auto* form = new TMessageForm(owner);
    form->model_.NewMessage(presetLines);
    TMail& mail = *form->model_.Mail;
    QByteArray entry, addresses;
    if (AddressBookHook()(form, entry, addresses) && !entry.isEmpty()) {
        ApplyAddressBookEntry(entry, &mail);
        if (!presetLines.isEmpty())
            mail.Body = presetLines;
    }
    mail.SetHeader(QByteArrayLiteral("From"),
                   UserIni ? UserIni->ReadString(QByteArrayLiteral("Settings"), QByteArrayLiteral("Default From-address"), {})
                           : QByteArray());
    form->SetCaptionFromFile();
    form->ShowHeaders();
    form->ShowBody();
    // Preset lines exist nowhere else (the auto-send file is gone): closing asks, a session end saves.
    if (!presetLines.isEmpty())
        form->MsgBox->document()->setModified(true);
    (form->ToBox->text().isEmpty() ? static_cast<QWidget*>(form->ToBox) : form->MsgBox)->setFocus();
    return form;
}

// Null when no reply could be built from the source file. NewMessage first sets the model up as
// for any new message, and then its mail is swapped for the reply.
TMessageForm* TMessageForm::CreateReply(QWidget* owner, int, const QByteArray& sourceFile)
{
    TReplyResult reply = BuildReply(sourceFile);
    if (!reply.Mail)
        return nullptr;
    auto* form = new TMessageForm(owner);
    form->model_.NewMessage({});
    form->model_.Mail = std::move(reply.Mail);
    // QuoteOriginalMessage1Click and AppendOriginalMessage1Click read the original from this path
    // later.
    form->model_.SourceFile = sourceFile;
    form->SetCaptionFromFile();
    form->ShowHeaders();
    form->ShowBody();
    // Asked only with the panel shown, because declining works by clearing its boxes. Any answer
    // but Yes drops the copies, and setting HeaderChanged marks the message as modified.
    if (!reply.Cc.isEmpty() && form->HeaderPanelShown) {
        const int answer = AskHook()(QByteArrayLiteral("Send reply to everyone?"), MainAsk::Confirmation,
                                     MainAsk::Yes | MainAsk::No, MainAsk::ResultNo);
        if (answer != MainAsk::ResultYes) {
            form->ccbox->clear();
            form->BccBox->clear();
            form->HeaderChanged = true;
        }
    }
    return form;
}

// Forwarding with the original headers hides the panel, so ShowBody puts the full text in the
// editor.
TMessageForm* TMessageForm::CreateForward(QWidget* owner, bool keepHeaders, int, const QByteArray& fileList)
{
    auto* form = new TMessageForm(owner);
    form->model_.NewMessage({});
    form->model_.Mail = BuildForward(fileList, keepHeaders);
    form->HeaderPanelShown = !keepHeaders;
    form->SetCaptionFromFile();
    form->ShowHeaders();
    form->ShowAttachments();
    // Carried attachments count as a change, so closing the window asks before they are dropped.
    if (form->model_.Mail->CountAttachmentLines() > 0 || form->model_.Mail->Attachments.Count() > 0)
        form->AttachmentsChanged = true;
    form->ShowBody();
    // The address book: its entry's headers replace the forward's, its text goes before the
    // forwarded one.
    QByteArray entry, addresses;
    if (AddressBookHook()(form, entry, addresses) && !entry.isEmpty()) {
        TMail& mail = *form->model_.Mail;
        const QByteArray subject = mail.GetHeader(QByteArrayLiteral("Subject"));
        const QByteArray from = mail.GetHeader(QByteArrayLiteral("From"));
        // The entry is applied to a separate mail so that its headers can replace the forward's
        // while the forwarded text and attachments stay in place.
        TMail scratch;
        if (ApplyAddressBookEntry(entry, &scratch)) {
            mail.Header = scratch.Header;
            // Prepending from the last line to the first keeps their order: for lines A and B, B
            // goes in first and then A ahead of it.
            for (qsizetype i = scratch.Body.size() - 1; i >= 0; --i)
                mail.Body.prepend(scratch.Body.at(i));
            mail.SetHeader(QByteArrayLiteral("Subject"), subject);
            // An entry without a sender of its own leaves the default one.
            if (mail.GetHeader(QByteArrayLiteral("From")).isEmpty() && !from.isEmpty())
                mail.SetHeader(QByteArrayLiteral("From"), from);
            form->ShowHeaders();
            form->ShowBody();
        }
    }
    form->MsgBox->moveCursor(QTextCursor::Start);
    (form->HeaderPanelShown && form->ToBox->text().isEmpty() ? static_cast<QWidget*>(form->ToBox) : form->MsgBox)
        ->setFocus();
    return form;
}

// Brings what was typed in the boxes into the message first, so the hint for the dialog comes from
// the current addresses. The path goes in as the present X-Via and comes out as the chosen one; a
// cancelled dialog leaves it unchanged.
void TMessageForm::ViaButtonClick()
{
    UpdateHeaderLines();
    TMail& mail = *model_.Mail;
    mail.Header = model_.HeaderLines;
    const QByteArray hint = PostDestinationHint(mail);
    QByteArray path = mail.GetHeader(QByteArrayLiteral("X-Via"));
    if (!PostPathHook()(this, hint, path))
        return;
    mail.SetHeader(QByteArrayLiteral("X-Via"), path);
    model_.HeaderLines = mail.Header;
    ViaBox->setText(U(path));
    HeaderChanged = AddressesChanged = true;
}

// Without an entry that can be applied whole, just the chosen addresses go into the box of the
// clicked row.
void TMessageForm::AddressButtonClick(int row)
{
    QByteArray entry, addresses;
    if (!AddressBookHook()(this, entry, addresses))
        return;
    // The To button on an empty message takes the whole entry: its addresses, subject, path and text.
    if (row == RowTo && MsgBox->toPlainText().isEmpty() && ToBox->text().isEmpty() && ccbox->text().isEmpty() &&
        BccBox->text().isEmpty() && !entry.isEmpty()) {
        // The boxes are merged into the message before the entry is applied, so a sender or
        // subject already typed is there when ApplyAddressBookEntry runs.
        UpdateHeaderLines();
        TMail& mail = *model_.Mail;
        mail.Header = model_.HeaderLines;
        if (ApplyAddressBookEntry(entry, &mail)) {
            HeaderChanged = AddressesChanged = true;
            ShowHeaders();
            ShowBody();
            return;
        }
    }
    if (addresses.isEmpty())
        return;
    InsertAddresses(addresses, row == RowTo ? ToBox : row == RowCc ? ccbox : BccBox);
}

// Does nothing for a message without a source. The quote goes in at the cursor if the text has the
// focus, otherwise at the end.
void TMessageForm::QuoteOriginalMessage1Click()
{
    if (model_.SourceFile.isEmpty())
        return;
    const QByteArray quote = QuoteSourceMessage(model_.SourceFile);
    if (quote.isEmpty())
        return;
    if (!MsgBox->hasFocus())
        MsgBox->moveCursor(QTextCursor::End);
    MsgBox->insertPlainText(U(quote).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// The editor's current text is handed over because the model's body may be behind it; the combined
// body then replaces what the editor shows.
void TMessageForm::AppendOriginalMessage1Click()
{
    // It captures nothing, as AskHook is static, so the context pointer passed along with it can
    // be null.
    const auto ask = [](void*) {
        return AskHook()(QByteArrayLiteral("Include original attachments?"), MainAsk::Confirmation,
                         MainAsk::Yes | MainAsk::No, MainAsk::ResultNo) == MainAsk::ResultYes;
    };
    if (!AppendOriginalMessage(*model_.Mail, EditText(MsgBox), model_.SourceFile, ask, nullptr))
        return;
    AttachmentsChanged = true;
    ShowAttachments();
    MsgBox->setPlainText(U(model_.Mail->Body.join('\n')));
    // The combined text isn't in any file yet, so it is marked modified by hand and closing asks
    // to save it.
    MsgBox->document()->setModified(true);
}

// Yes re-flows the quoted paragraphs to the quote width and No keeps their lines; Cancel, or any
// other answer, pastes nothing. An empty clipboard, or the focus outside the text, ends it before
// the question.
void TMessageForm::PasteQuote1Click()
{
    const QByteArray text = A(QApplication::clipboard()->text());
    if (text.isEmpty() || !MsgBox->hasFocus())
        return;
    const int answer = AskHook()(QByteArrayLiteral("Re-format paragraphs?"), MainAsk::Confirmation,
                                 MainAsk::Yes | MainAsk::No | MainAsk::Cancel, MainAsk::ResultYes);
    if (answer != MainAsk::ResultYes && answer != MainAsk::ResultNo)
        return;
    MsgBox->insertPlainText(
        U(QuoteText(text, QuoteLineWidth(), answer == MainAsk::ResultYes)).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

}  // namespace MessageUnit
