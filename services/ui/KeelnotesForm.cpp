/*
 * Builds the journal entry window and the small dialog that edits its posting address and key. The
 * constructor fills the boxes from the user settings and starts a timer that redraws the position
 * label when the shared fix time changes. Send copies the boxes into a TJournalEntry and hands it
 * with the current fix to SendJournalEntry; success sets sent_ and closes the window, failure
 * shows the reason and leaves the text in place. Closing asks about unsent text, then stores the
 * placement and the header boxes. Because the window deletes itself on close, those stored values
 * are what the next one starts from.
 */
#include "KeelnotesForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "DateTimeUtils.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "Position.h"
#include "PositionForm.h"
#include "PositionReports.h"
#include "PositionSettings.h"
#include "RunState.h"
#include "SettingsStores.h"
#include "SpellChecker.h"
#include "SpellWidgets.h"
#include "TextUtils.h"
#include "WindowPlacement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QShowEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// Becomes null by itself when the window is deleted after closing, so a test of this pointer tells
// whether an entry window exists.
QPointer<TKeelnotesForm> KeelnotesForm;

namespace {

// Turns the Unicode text of a box into the byte text that the settings and TJournalEntry take.
// AnsiToUnicode is the way back when the boxes are filled.
QByteArray KeelnotesText(const QLineEdit* box)
{
    return UnicodeToAnsi(box->text());
}

} // namespace

// The dialog touches no settings. The caller fills both boxes before exec() and copies them back
// after Accepted, so Cancel leaves the entry window as it was.
TKeelnotesSetupForm::TKeelnotesSetupForm(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Keelnotes Setup"));
    auto* layout = new QFormLayout(this);
    SendToBox = new QLineEdit(this);
    SubjectKeyBox = new QLineEdit(this);
    layout->addRow(QStringLiteral("Send To:"), SendToBox);
    layout->addRow(QStringLiteral("Subject Key:"), SubjectKeyBox);
    layout->addRow(new QLabel(QStringLiteral("The posting address and the subject key come with your Keelnotes "
                                             "registration; see the blog service's pages for more information."),
                              this));
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    Button1 = new QPushButton(QStringLiteral("Cancel"), this);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(OKButton);
    buttons->addWidget(Button1);
    layout->addRow(buttons);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
}

// The order matters: the widgets are made, then filled from the settings, then connected. Loading
// a ticked Include Position therefore does not run the toggled handler; the label gets its first
// text from the refresh timer instead.
TKeelnotesForm::TKeelnotesForm(QWidget* owner) : TForm2(owner, false, false)
{
    setObjectName(QStringLiteral("KeelnotesForm"));
    setWindowTitle(QStringLiteral("Keelnotes Journal Entry"));
    // Closed is gone: the menu's next click starts a new entry with its own date, timer and question.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* headers = new QGroupBox(QStringLiteral("Headers"), central);
    auto* form = new QFormLayout(headers);
    TitleBox = new QLineEdit(headers);
    TitleBox->setToolTip(QStringLiteral("Enter a title for this journal entry (should be different for each entry)"));
    AuthorBox = new QLineEdit(headers);
    LocationBox = new QLineEdit(headers);
    SendToBox = new QLineEdit(headers);
    SubjectKeyBox = new QLineEdit(headers);
    SetupButton = new QPushButton(QStringLiteral("Change"), headers);
    form->addRow(QStringLiteral("Title:"), TitleBox);
    form->addRow(QStringLiteral("Author:"), AuthorBox);
    form->addRow(QStringLiteral("Location:"), LocationBox);
    auto* address = new QHBoxLayout();
    address->addWidget(SendToBox);
    address->addWidget(new QLabel(QStringLiteral("Key:"), headers));
    address->addWidget(SubjectKeyBox);
    address->addWidget(SetupButton);
    form->addRow(QStringLiteral("Send To:"), address);
    layout->addWidget(headers);
    auto* position = new QGroupBox(QStringLiteral("Position Data"), central);
    auto* positionLayout = new QHBoxLayout(position);
    IncludePositionBox = new QCheckBox(QStringLiteral("Include Position"), position);
    PositionEntryButton = new QPushButton(QStringLiteral("Enter"), position);
    PositionLabel = new QLabel(position);
    positionLayout->addWidget(IncludePositionBox);
    positionLayout->addWidget(PositionEntryButton);
    positionLayout->addWidget(PositionLabel, 1);
    layout->addWidget(position);
    auto* datePanel = new QFormLayout();
    // The box starts with the time the window was made. SendButtonClick parses this text back into
    // the entry's date, so an edited date must stay readable for ParseDateTimeText.
    DateBox = new QLineEdit(AnsiToUnicode(FormatTimeStamp(true, false, ProgramNow())), central);
    datePanel->addRow(QStringLiteral("Date:"), DateBox);
    layout->addLayout(datePanel);
    MsgBox = new QPlainTextEdit(central);
    layout->addWidget(MsgBox, 1);
    auto* buttons = new QHBoxLayout();
    SendButton = new QPushButton(QStringLiteral("Send"), central);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    buttons->addWidget(SendButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    setCentralWidget(central);

    // Without user settings the boxes stay empty, and showEvent then opens the setup dialog for
    // the missing address and key.
    if (UserIni) {
        SendToBox->setText(AnsiToUnicode(UserIni->ReadString(KeelnotesSection, "SendTo Address", QByteArray())));
        SubjectKeyBox->setText(AnsiToUnicode(UserIni->ReadString(KeelnotesSection, "Subject Key", QByteArray())));
        AuthorBox->setText(AnsiToUnicode(UserIni->ReadString(KeelnotesSection, "Author", QByteArray())));
        LocationBox->setText(AnsiToUnicode(UserIni->ReadString(KeelnotesSection, "Location", QByteArray())));
        IncludePositionBox->setChecked(UserIni->ReadBool(KeelnotesSection, "Include Position", false));
    }
    // Set by hand because the toggled handler is not connected yet, and setChecked(false) on a
    // fresh box would emit no signal anyway. An entry with a position block hides the separate
    // date.
    DateBox->setVisible(!IncludePositionBox->isChecked());
    connect(IncludePositionBox, &QCheckBox::toggled, this, [this](bool on) {
        DateBox->setVisible(!on);
        if (on)
            ShowPosition();
    });
    connect(SendButton, &QPushButton::clicked, this, [this] { SendButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QWidget::close);
    connect(SetupButton, &QPushButton::clicked, this, [this] {
        // The dialog works on copies of the two texts. Any result but Accepted returns before the
        // window's boxes or the settings are touched.
        TKeelnotesSetupForm setup(this);
        setup.SendToBox->setText(SendToBox->text());
        setup.SubjectKeyBox->setText(SubjectKeyBox->text());
        if (setup.exec() != QDialog::Accepted)
            return;
        SendToBox->setText(setup.SendToBox->text());
        SubjectKeyBox->setText(setup.SubjectKeyBox->text());
        // An accepted address is stored at once and does not wait for SaveSettings at close, so it
        // is kept even if the entry window stays open for long.
        if (UserIni) {
            UserIni->WriteString(KeelnotesSection, "SendTo Address", KeelnotesText(SendToBox));
            UserIni->WriteString(KeelnotesSection, "Subject Key", KeelnotesText(SubjectKeyBox));
        }
    });
    connect(PositionEntryButton, &QPushButton::clicked, this, [this] {
        // A position window that is already open is reused and stays the property of whoever
        // opened it. One made here is noted in createdPosition_ so that closeEvent closes it too;
        // if the operator closes it earlier, the QPointer turns null.
        if (!PositionForm) {
            PositionForm = new TPositionForm(nullptr);
            createdPosition_ = PositionForm.data();
        }
        PositionForm->showNormal();
        PositionForm->raise();
    });
    refresh_ = new QTimer(this);
    // Polls four times a second, so the label lags a new fix by about a quarter of a second at
    // most while the event loop runs.
    refresh_->setInterval(250);
    connect(refresh_, &QTimer::timeout, this, [this] {
        // Comparing the time stamps avoids rewriting the label on each tick. shownFixTime_ starts
        // at -1, so the first tick with the box ticked draws the label for a fix time other than
        // -1.
        if (IncludePositionBox->isChecked() && CurrentPositionTime != shownFixTime_)
            ShowPosition();
    });
    refresh_->start();
    RestoreWindowPlacement(this, KeelnotesPlacementName, 0, 0, 0);
}

// Called by the timer and when Include Position is ticked. It reads the shared Current... values
// directly, so the label shows the state at the moment of the call.
void TKeelnotesForm::ShowPosition()
{
    // Noted before the test for a missing position, so that "No position" also counts as shown and
    // the timer does not set it again until the fix time changes.
    shownFixTime_ = CurrentPositionTime;
    if (IsNoValue(CurrentLatitude) || IsNoValue(CurrentLongitude)) {
        PositionLabel->setText(QStringLiteral("No position"));
        return;
    }
    // A missing course or speed shows as dashes beside a valid position; a missing latitude or
    // longitude replaces the whole label.
    const QByteArray course = IsNoValue(CurrentCourse) ? QByteArray("---") : FloatToZeroPaddedWidth(3, 0, CurrentCourse);
    const QByteArray speed = IsNoValue(CurrentSpeed) ? QByteArray("---") : TrimBlanks(FloatToFixedWidth(5, 1, CurrentSpeed));
    // The label is put together as bytes, with 0xB0 as the degree sign, and converted to Unicode
    // once at the end.
    PositionLabel->setText(AnsiToUnicode("Lat: " + FormatLatitudeDM(2, true, char(0xB0), CurrentLatitude) + "  Lon: "
                                         + FormatLongitudeDM(2, true, char(0xB0), CurrentLongitude) + "\nCourse: " + course
                                         + "  Speed: " + speed + "\nDate: "
                                         + FormatTimeStamp(true, false, CurrentPositionTime)));
}

// Returns true once SendJournalEntry has accepted the entry. On refusal the window, its text and
// its modified flag stay untouched, so the operator can correct a box and send again.
bool TKeelnotesForm::SendButtonClick()
{
    TJournalEntry entry;
    entry.SendTo = KeelnotesText(SendToBox);
    entry.SubjectKey = KeelnotesText(SubjectKeyBox);
    entry.Title = KeelnotesText(TitleBox);
    entry.Location = KeelnotesText(LocationBox);
    entry.Author = KeelnotesText(AuthorBox);
    // The editor separates paragraphs with '\n', so "Calm\nSunny" becomes two body lines. An empty
    // editor gives a list with one empty line, not an empty list.
    entry.Body = UnicodeToAnsi(MsgBox->toPlainText()).split('\n');
    entry.IncludePosition = IncludePositionBox->isChecked();
    // Parsed also while DateBox is hidden; it then holds the opening time or the last date typed.
    // IncludePosition goes along in the same entry.
    entry.Date = ParseDateTimeText(KeelnotesText(DateBox));
    QByteArray error;
    // The fix is taken at the moment of sending and not from the label, so it can be newer than
    // the text on the screen by up to one timer tick.
    if (!SendJournalEntry(entry, TCurrentFix::FromCurrent(), error)) {
        ShowMessageDialog(this, "The journal entry was not sent: " + error, mtError, mbOK);
        return false;
    }
    // Must be set before close(), which runs closeEvent at once; without it that handler could ask
    // about an unsent entry. Qt defers the deletion to the event loop, so returning a value after
    // close() is still valid.
    sent_ = true;
    MsgBox->document()->setModified(false);
    close();
    return true;
}

// Stores the header boxes that carry over to the next entry. Title, date and body belong to a
// single entry and are not kept.
void TKeelnotesForm::SaveSettings()
{
    if (!UserIni)
        return;
    UserIni->WriteString(KeelnotesSection, "SendTo Address", KeelnotesText(SendToBox));
    UserIni->WriteString(KeelnotesSection, "Subject Key", KeelnotesText(SubjectKeyBox));
    UserIni->WriteString(KeelnotesSection, "Author", KeelnotesText(AuthorBox));
    UserIni->WriteString(KeelnotesSection, "Location", KeelnotesText(LocationBox));
    UserIni->WriteBool(KeelnotesSection, "Include Position", IncludePositionBox->isChecked());
}

void TKeelnotesForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. Going on would clear a half-written entry, so the reset below is kept for shows
    // made by the program.
    if (event->spontaneous())
        return;
    MsgBox->clear();
    MsgBox->document()->setModified(false);
    // Blanks alone count as missing. The click is queued so that the modal setup dialog runs after
    // this event has returned, and not inside the showing of its own parent.
    if (SendToBox->text().trimmed().isEmpty() || SubjectKeyBox->text().trimmed().isEmpty())
        QMetaObject::invokeMethod(SetupButton, &QPushButton::click, Qt::QueuedConnection);
    if (AuthorBox->text().isEmpty())
        AuthorBox->setFocus();
    else if (LocationBox->text().isEmpty())
        LocationBox->setFocus();
    else
        TitleBox->setFocus();
    SetLiveSpelling(MsgBox, SpellChecker().Ready());
}

void TKeelnotesForm::closeEvent(QCloseEvent* event)
{
    // The tests run from left to right and the dialog comes last, so a program shutdown or the end
    // of the session is not held up by a question. Text that was sent or not modified closes
    // without asking too.
    if (!sent_ && !MainClosing.load() && !SessionEnding.load() && MsgBox->document()->isModified()
        && ShowMessageDialog(this, "Current blog entry has not been sent,\r\nDo you really want to close this window?",
                             mtConfirmation, mbYes | mbNo) != mrYes) {
        // Any answer but Yes keeps the window. Nothing has been stopped or stored at this point,
        // so the entry goes on unchanged.
        event->ignore();
        return;
    }
    // The object lives on until its deferred deletion; stopping the timer keeps it from redrawing
    // a closed window meanwhile.
    refresh_->stop();
    SaveWindowPlacement(this, KeelnotesPlacementName);
    if (createdPosition_)
        createdPosition_->close();
    SaveSettings();
    TForm2::closeEvent(event);
}
