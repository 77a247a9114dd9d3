/*
 * Builds two modal dialogs for editing text templates with position tags: a mail-style report and
 * a position footer. The shared base class owns the edit and preview memos, the Format/Preview
 * switch and the tag menu, and asks the position window to expand tags for the preview. The report
 * form loads its template into the position window on first use, fills its boxes from it and
 * writes them back in SaveTemplate. The footer form reads and writes a text file directly. OK in
 * either form checks the tags first, then saves, and closes only when the save succeeded.
 */
#include "PositionSetupForms.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "CustomReport.h"
#include "FileIO.h"
#include "Folders.h"
#include "Form2.h"
#include "IniFile2.h"
#include "Mail.h"
#include "PositionForm.h"
#include "PositionSettings.h"
#include "SettingsStores.h"
#include "TextUtils.h"
#include "WindowPlacement.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

// The strings are ANSI bytes, with \xB0 as the degree sign, so they go through AnsiToUnicode
// before Qt shows or inserts them. The hex escape ends at the M because M is not a hex digit; a
// letter from A to F placed there would be read as part of the escape.
const TPositionTagItem PositionTagItems[12] = {
    {"Lat (DD\xB0MM.mmmm'N/S)", "<Lat DD\xB0MM.mmmmNS>"},
    {"Lat (DD.ddddd)", "<Lat DD.ddddd>"},
    {"Lon (DDD\xB0MM.mmmm'E/W)", "<Lon DDD\xB0MM.mmmmEW>"},
    {"Lon (DDD.ddddd)", "<Lon DDD.ddddd>"},
    {"Date (mm/dd/yyyy)", "<Date mm/dd/yyyy>"},
    {"Date (dd/mm/yyyy)", "<Date dd/mm/yyyy>"},
    {"Date (yyyy-mm-dd)", "<Date yyyy-mm-dd>"},
    {"Time (hh:mm)", "<time>"},
    {"Course", "<course>"},
    {"Speed", "<speed>"},
    {"Wind Direction", "<twd>"},
    {"Wind Speed", "<tws>"},
};

// A hook that has not been filled is an empty std::function, and calling one throws, so the form
// tests each hook before using it.
TCustomReportSetupHooks CustomReportSetupHooks;

// The setting overrides the built-in link; without an open UserIni the built-in one is returned.
// The coordinate tags stay unexpanded here, because the result is inserted into the memo as
// template text.
QByteArray PositionMapLink()
{
    const QByteArray fallback = "https://loggrove.example/map?ll=<declat>,<declon>&z=1";
    return UserIni ? UserIni->ReadString(PositionReportSectionName, MapLinkKey, fallback) : fallback;
}

namespace {

// The memo separates lines with a bare line feed, while the result uses CR LF: "a\nb" becomes
// "a\r\nb".
QByteArray SetupMemoText(const QPlainTextEdit* memo)
{
    return UnicodeToAnsi(memo->toPlainText()).replace("\n", "\r\n");
}

} // namespace

// The derived class creates the memos without a parent and passes them in; setting the parent here
// makes the dialog own and delete them.
TPositionSetupBase::TPositionSetupBase(TPositionForm* owner, QPlainTextEdit* edit, QPlainTextEdit* preview)
    : QDialog(owner), EditMemo(edit), PreviewMemo(preview), Position(owner)
{
    EditMemo->setParent(this);
    PreviewMemo->setParent(this);
    PreviewMemo->setReadOnly(true);
    PreviewMemo->hide();
    FormatButton = new QRadioButton(QStringLiteral("Format"), this);
    PreviewButton = new QRadioButton(QStringLiteral("Preview"), this);
    FormatButton->setChecked(true);
    // Radio buttons under the same parent exclude each other, so checking Format also unchecks
    // Preview, and this one signal covers both directions. ShowPreview is virtual and is called
    // from the signal, after construction, so the derived override runs.
    connect(PreviewButton, &QRadioButton::toggled, this, [this](bool on) { ShowPreview(on); });
    EditMemo->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(EditMemo, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The menu is built anew for each request and lives on the stack, which works because exec
        // blocks until a choice is made or the menu is dismissed.
        QMenu menu(this);
        auto insert = [this](const QByteArray& text) { EditMemo->insertPlainText(AnsiToUnicode(text)); };
        // The inner lambda holds a reference to the item. That stays valid because the items are
        // in a global array, not in a loop copy. The insert helper is local, so it is captured by
        // value.
        for (const TPositionTagItem& item : PositionTagItems)
            connect(menu.addAction(AnsiToUnicode(item.Caption)), &QAction::triggered, this,
                    [insert, &item] { insert(item.Text); });
        connect(menu.addAction(QStringLiteral("Insert Map Link")), &QAction::triggered, this,
                [insert] { insert(PositionMapLink()); });
        menu.addSeparator();
        connect(menu.addAction(QStringLiteral("Cut")), &QAction::triggered, EditMemo, &QPlainTextEdit::cut);
        connect(menu.addAction(QStringLiteral("Copy")), &QAction::triggered, EditMemo, &QPlainTextEdit::copy);
        connect(menu.addAction(QStringLiteral("Paste")), &QAction::triggered, EditMemo, &QPlainTextEdit::paste);
        connect(menu.addAction(QStringLiteral("Select All")), &QAction::triggered, EditMemo, &QPlainTextEdit::selectAll);
        menu.exec(EditMemo->mapToGlobal(at));
    });
}

// Tags are expanded one line at a time, so a tag split over two lines is not seen as one. The CR
// that SetupMemoText added is removed first, which keeps it out of the expansion, and the lines
// are joined with the bare line feed the memo expects.
QByteArray TPositionSetupBase::ExpandedMemo() const
{
    QByteArrayList lines = SetupMemoText(EditMemo).split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (Position)
            line = Position->ExpandReportTags(line);
    }
    return lines.join('\n');
}

// The preview is computed again at each switch, so it reflects the latest edits. Exactly one of
// the two memos is left shown, since both share the same place in the layout.
void TPositionSetupBase::ShowPreview(bool preview)
{
    if (preview)
        PreviewMemo->setPlainText(AnsiToUnicode(ExpandedMemo()));
    PreviewMemo->setVisible(preview);
    EditMemo->setVisible(!preview);
}

// The owner must not be null: its template is read here without a test.
TCustomReportSetupForm::TCustomReportSetupForm(TPositionForm* owner)
    : TPositionSetupBase(owner, new QPlainTextEdit(), new QPlainTextEdit())
{
    setWindowTitle(QStringLiteral("Brevant Custom Report Setup"));
    CRMessage = EditMemo;
    CRPreview = PreviewMemo;
    CRMessage->setToolTip(QStringLiteral(
        "Format a message in this box, include <lat>, <lon>, <date>, <course>, <speed>. If wind data is available "
        "then <tws> and <twd> can be used also. Click \"Preview\" to see the formatted message. "));
    CRPreview->setToolTip(QStringLiteral("This is a preview of the Pos-Report message, click \"Format\" to make changes"));
    // A template already held by the position window is reused and the file is not read again. If
    // the file is absent or loading gives nothing, an empty mail takes its place, so the reference
    // taken below has an object to refer to.
    if (!Position->CustomTemplate) {
        const QByteArray file = UserIni ? ReadCustomReportFilename(*UserIni, UserRootPath)
                                        : UserRootPath + CustomReportFileName;
        Position->CustomTemplate = StoredFileExists(file) ? LoadCustomReportTemplate(file) : nullptr;
        if (!Position->CustomTemplate)
            Position->CustomTemplate = TMail::CreateFromText("");
    }
    TMail& mail = *Position->CustomTemplate;
    auto* group = new QGroupBox(QStringLiteral("Report Message"), this);
    auto* header = new QGridLayout();
    auto addressButton = [group](const char* caption) {
        auto* button = new QPushButton(QString::fromLatin1(caption), group);
        // Enter in an edit box can press an auto-default button of a dialog; turning this off
        // keeps Enter from opening the address picker.
        button->setAutoDefault(false);
        return button;
    };
    ToButton = addressButton("&To:");
    ToButton->setToolTip(QStringLiteral("Click to select a To-addresss"));
    CcButton = addressButton("&Cc:");
    BccButton = addressButton("&Bcc:");
    ViaButton = addressButton("Via:");
    ToBox = new QLineEdit(AnsiToUnicode(mail.GetHeader("To")), group);
    CCBox = new QLineEdit(AnsiToUnicode(mail.GetHeader("Cc")), group);
    BCCbox = new QLineEdit(AnsiToUnicode(mail.GetHeader("Bcc")), group);
    SubjectBox = new QLineEdit(AnsiToUnicode(mail.GetHeader("Subject")), group);
    ViaBox = new QLineEdit(AnsiToUnicode(mail.GetHeader("X-Via")), group);
    ViaBox->setToolTip(QStringLiteral("The WL2K station that reports are sent to (default is \"WL2K\")"));
    // The fixed width also serves as a unit of measure: showEvent derives the smallest window
    // width from it.
    ViaBox->setFixedWidth(ViaBox->fontMetrics().horizontalAdvance(QLatin1Char('W')) * 12);
    auto* subjectLabel = new QLabel(QStringLiteral("&Subj:"), group);
    subjectLabel->setBuddy(SubjectBox);
    // The address boxes fill the width; the via button and box keep to the right.
    header->addWidget(ToButton, 0, 0);
    header->addWidget(ToBox, 0, 1);
    header->addWidget(ViaButton, 0, 2);
    header->addWidget(ViaBox, 0, 3);
    header->addWidget(CcButton, 1, 0);
    header->addWidget(CCBox, 1, 1, 1, 3);
    header->addWidget(BccButton, 2, 0);
    header->addWidget(BCCbox, 2, 1, 1, 3);
    header->addWidget(subjectLabel, 3, 0);
    header->addWidget(SubjectBox, 3, 1, 1, 3);
    header->setColumnStretch(1, 1);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addLayout(header);
    groupLayout->addWidget(CRMessage, 1);
    groupLayout->addWidget(CRPreview, 1);
    CRMessage->setPlainText(AnsiToUnicode(mail.Body.join('\n')));
    // SubjectBox shows either the typed subject or its expanded preview, so the typed form, tags
    // included, is kept separately. The handler skips changes made by ShowPreview itself;
    // otherwise the expanded text would replace the tags.
    typedSubject_ = UnicodeToAnsi(SubjectBox->text());
    connect(SubjectBox, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!settingSubject_)
            typedSubject_ = UnicodeToAnsi(text);
    });
    connect(ToButton, &QPushButton::clicked, this, [this] { AddressButtonClick(ToBox); });
    connect(CcButton, &QPushButton::clicked, this, [this] { AddressButtonClick(CCBox); });
    connect(BccButton, &QPushButton::clicked, this, [this] { AddressButtonClick(BCCbox); });
    connect(ViaButton, &QPushButton::clicked, this, [this] { ViaButtonClick(); });

    MainMenu = new QMenuBar(this);
    QMenu* file = MainMenu->addMenu(QStringLiteral("&File"));
    Close1 = file->addAction(QStringLiteral("&Close"));
    connect(Close1, &QAction::triggered, this, &QDialog::close);
    QMenu* edit = MainMenu->addMenu(QStringLiteral("&Edit"));
    Cut1 = edit->addAction(QStringLiteral("Cu&t"));
    Copy1 = edit->addAction(QStringLiteral("&Copy"));
    Paste1 = edit->addAction(QStringLiteral("&Paste"));
    SelectAll1 = edit->addAction(QStringLiteral("Select &All"));
    // Selection, focus and clipboard can change at any time, so the states are worked out just
    // before the menu opens.
    connect(edit, &QMenu::aboutToShow, this, &TCustomReportSetupForm::UpdateEditMenu);
    // The four operations act on the focused edit box or memo.
    auto onFocused = [this](const std::function<void(QLineEdit*)>& line, const std::function<void(QPlainTextEdit*)>& memo) {
        return [this, line, memo] {
            if (auto* box = qobject_cast<QLineEdit*>(focusWidget()))
                line(box);
            else if (auto* text = qobject_cast<QPlainTextEdit*>(focusWidget()))
                memo(text);
        };
    };
    connect(Cut1, &QAction::triggered, this,
            onFocused([](QLineEdit* b) { b->cut(); }, [](QPlainTextEdit* m) { m->cut(); }));
    connect(Copy1, &QAction::triggered, this,
            onFocused([](QLineEdit* b) { b->copy(); }, [](QPlainTextEdit* m) { m->copy(); }));
    connect(Paste1, &QAction::triggered, this,
            onFocused([](QLineEdit* b) { b->paste(); }, [](QPlainTextEdit* m) { m->paste(); }));
    connect(SelectAll1, &QAction::triggered, this,
            onFocused([](QLineEdit* b) { b->selectAll(); }, [](QPlainTextEdit* m) { m->selectAll(); }));

    auto* buttons = new QHBoxLayout();
    buttons->addWidget(FormatButton);
    buttons->addWidget(PreviewButton);
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    connect(ok, &QPushButton::clicked, this, &TCustomReportSetupForm::OkClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(MainMenu);
    layout->addWidget(group, 1);
    layout->addLayout(buttons);
    // The loaded text is the starting point for change tracking, so closing an untouched form asks
    // no question.
    for (QLineEdit* box : {ToBox, CCBox, BCCbox, SubjectBox, ViaBox})
        box->setModified(false);
    CRMessage->document()->setModified(false);
    UpdateEditMenu();
}

// An empty pick leaves the box as it was. Otherwise the pick is appended after a comma, so "A"
// with pick "B" gives "A, B", while a box holding only blanks is replaced. Normalizing runs over
// the whole list, including entries typed earlier.
void TCustomReportSetupForm::AddressButtonClick(QLineEdit* box)
{
    if (!CustomReportSetupHooks.PickAddresses)
        return;
    const QByteArray picked = CustomReportSetupHooks.PickAddresses(this);
    if (picked.isEmpty())
        return;
    QByteArray list = UnicodeToAnsi(box->text());
    list = TrimBlanks(list).isEmpty() ? picked : list + ", " + picked;
    if (CustomReportSetupHooks.NormalizeAddresses)
        list = CustomReportSetupHooks.NormalizeAddresses(list);
    box->setText(AnsiToUnicode(list));
    // QLineEdit::setText clears the modified flag, so it must be set afterwards for Modified to
    // notice the added addresses.
    box->setModified(true);
}

// The hook's answer replaces whatever the box held, and an empty answer clears it.
void TCustomReportSetupForm::ViaButtonClick()
{
    if (CustomReportSetupHooks.PostViaForAddress)
        ViaBox->setText(AnsiToUnicode(CustomReportSetupHooks.PostViaForAddress(UnicodeToAnsi(ToBox->text()))));
}

// Cut, Copy and Paste are enabled only in the Format view. Cut and Copy also need a selection in
// the focused box or memo, and Paste needs text on the clipboard, whose data pointer may be null.
void TCustomReportSetupForm::UpdateEditMenu()
{
    const bool format = FormatButton->isChecked();
    QWidget* focused = focusWidget();
    bool selection = false;
    if (auto* box = qobject_cast<QLineEdit*>(focused))
        selection = box->hasSelectedText();
    else if (auto* memo = qobject_cast<QPlainTextEdit*>(focused))
        selection = memo->textCursor().hasSelection();
    const QMimeData* clip = QApplication::clipboard()->mimeData();
    Cut1->setEnabled(format && selection);
    Copy1->setEnabled(format && selection);
    Paste1->setEnabled(format && clip && clip->hasText());
}

void TCustomReportSetupForm::showEvent(QShowEvent* event)
{
    TPositionSetupBase::showEvent(event);
    if (placed_)
        return;
    // Placement is restored at the first show only, so a later show event does not undo the user's
    // moving or resizing.
    placed_ = true;
    // Never smaller than three header heights or three via boxes.
    const int headerHeight = ToBox->sizeHint().height() * 4;
    RestoreWindowPlacement(this, CustomReportPlacementName, 0, 3 * ViaBox->width(), 3 * headerHeight);
    setMinimumSize(3 * ViaBox->width(), 3 * headerHeight);
}

// Reads the widgets' flags instead of comparing text, so typing a character and deleting it again
// still counts as a change.
bool TCustomReportSetupForm::Modified() const
{
    return ToBox->isModified() || CCBox->isModified() || BCCbox->isModified() || SubjectBox->isModified()
           || CRMessage->document()->isModified();
}

void TCustomReportSetupForm::ShowPreview(bool preview)
{
    TPositionSetupBase::ShowPreview(preview);
    // textChanged fires inside setText, so the flag has to be raised before the call and lowered
    // after it. Going back to Format restores the subject with its tags.
    settingSubject_ = true;
    SubjectBox->setText(AnsiToUnicode(preview && Position ? Position->ExpandReportTags(typedSubject_) : typedSubject_));
    settingSubject_ = false;
}

bool TCustomReportSetupForm::SaveTemplate()
{
    TMail& mail = *Position->CustomTemplate;
    mail.SetHeader("To", UnicodeToAnsi(ToBox->text()));
    mail.SetHeader("Cc", UnicodeToAnsi(CCBox->text()));
    mail.SetHeader("Bcc", UnicodeToAnsi(BCCbox->text()));
    // The typed subject is stored rather than the box text, so saving from the Preview view keeps
    // the tags.
    mail.SetHeader("Subject", typedSubject_);
    mail.SetHeader("X-Via", UnicodeToAnsi(ViaBox->text()));
    // The body is a list of lines without terminators, the reverse of the join in the constructor.
    // An empty memo gives a single empty line.
    QByteArrayList body = UnicodeToAnsi(CRMessage->toPlainText()).split('\n');
    mail.Body = body;
    const QByteArray file = UserRootPath + CustomReportFileName;
    // On failure the modified flags stay set and false is returned, which makes OkClick and done
    // keep the form open.
    if (!mail.SaveAs(file)) {
        ShowMessageDialog(this, "The custom report could not be saved as " + file, mtError, mbOK);
        return false;
    }
    for (QLineEdit* box : {ToBox, CCBox, BCCbox, SubjectBox, ViaBox})
        box->setModified(false);
    CRMessage->document()->setModified(false);
    // Written only after the file is saved. A template loaded from another path is saved under the
    // standard name, and this entry then leads the next load to it.
    if (UserIni)
        UserIni->WriteString(PositionReportSectionName, CustomReportFilenameKey, file);
    return true;
}

void TCustomReportSetupForm::OkClick()
{
    // An empty warning means there is nothing to ask. Otherwise only Ignore goes on to save; every
    // other answer returns to editing.
    const QByteArray warning = CheckPositionTags(UnicodeToAnsi(CRMessage->toPlainText()));
    if (!warning.isEmpty()
        && ShowMessageDialog(this, warning + "\nIf position is included, then it should include\n"
                                             "date/time, latitude and longitude", mtWarning, mbOK | mbIgnore) != mrIgnore) {
        // Checking Format makes the edit memo visible again, which must happen before it can take
        // the focus.
        FormatButton->setChecked(true);
        CRMessage->setFocus();
        return;
    }
    if (SaveTemplate()) {
        // accept leads to done, and this flag tells it that the save question is already settled.
        closing_ = true;
        accept();
    }
}

// OK, Cancel, Escape and closing the window all end up here, so the save question is asked in one
// place. Returning without calling QDialog::done keeps the form open: on Cancel, or when Yes was
// chosen but saving failed. No continues without saving.
void TCustomReportSetupForm::done(int result)
{
    if (!closing_ && Modified()) {
        const int answer = ShowMessageDialog(this, "Save changes to custom report message?", mtConfirmation,
                                             mbYes | mbNo | mbCancel);
        if (answer == mrCancel)
            return;
        if (answer == mrYes && !SaveTemplate())
            return;
    }
    // Set so that a repeated call does not ask again after the user answered No, when the modified
    // flags are still set. The placement is saved before QDialog::done hides the window.
    closing_ = true;
    SaveWindowPlacement(this, CustomReportPlacementName);
    QDialog::done(result);
}

TPositionFooterSetupForm::TPositionFooterSetupForm(TPositionForm* owner)
    : TPositionSetupBase(owner, new QPlainTextEdit(), new QPlainTextEdit())
{
    setWindowTitle(QStringLiteral("Position Footer"));
    PFSetupMemo = EditMemo;
    PFpreview = PreviewMemo;
    // Text that comes out empty is replaced by the default footer, so a footer saved as empty
    // shows the default at the next opening.
    QByteArray text = ByteOrderMarkedToAnsi(ReadFileToString(UserRootPath + PositionFooterFile));
    if (text.isEmpty())
        text = DefaultFooterText();
    // Brings the file's CR LF down to the memo's bare line feed; SetupMemoText reverses this on
    // OK.
    PFSetupMemo->setPlainText(AnsiToUnicode(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(FormatButton);
    buttons->addWidget(PreviewButton);
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    connect(ok, &QPushButton::clicked, this, &TPositionFooterSetupForm::OkClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PFSetupMemo);
    layout->addWidget(PFpreview);
    layout->addLayout(buttons);
}

// Checks and writes the same CR LF text. The dialog is accepted only after the write succeeded, so
// a failed write leaves the edited text on screen for another try. Cancel closes without a save
// question, as this form does not override done.
void TPositionFooterSetupForm::OkClick()
{
    const QByteArray text = SetupMemoText(PFSetupMemo);
    const QByteArray warning = CheckPositionTags(text);
    if (!warning.isEmpty()
        && ShowMessageDialog(this, warning + "\nIf position is included, then it should include\n"
                                             "latitude, longitude and date+time.", mtWarning, mbOK | mbIgnore) != mrIgnore) {
        PFSetupMemo->setFocus();
        return;
    }
    const QByteArray file = UserRootPath + PositionFooterFile;
    if (!WriteStringToFile(file, text, false)) {
        ShowMessageDialog(this, "The footer could not be saved as " + file, mtError, mbOK);
        return;
    }
    accept();
}
