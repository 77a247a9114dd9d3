/*
 * Edits a frequency bulletin as text and keeps the station rows derived from it in step with the
 * amateur system's settings. Text comes from the given files or from the last saved bulletin;
 * Modified marks it as needing a parse, ParseAndShow turns it into coloured text and rows, and
 * SaveButtonClick reads the rows back and writes them. TextChanged means the text is newer than
 * the rows, ListModified that the rows are unsaved, and both decide whether closeEvent asks.
 * ShowFreqListForm reuses or replaces the open window, or runs an unshown one that saves during
 * construction.
 */
#include "FreqListForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "BvDialogs.h"
#include "Codepage.h"
#include "DateTimeUtils.h"
#include "FileIO.h"
#include "Folders.h"
#include "FrequencyBulletin.h"
#include "IniFile2.h"
#include "Mail.h"
#include "RunState.h"
#include "StationFrequencies.h"
#include "SystemsEntry.h"
#include "SystemsList.h"
#include "TextUtils.h"
#include "WindowPlacement.h"

// Null while no window is open for use: the constructor sets it, except for a save-and-close
// window, and an accepted close or the destructor clears it.
TFreqListForm* FreqListForm = nullptr;

namespace {

// Used both to restore and to save the placement, so the two calls must keep sharing this name.
constexpr char kFreqListPlacement[] = "Frequency Bulletin Window";

// The widgets hold Unicode while the parser, the settings and the files work on ANSI bytes. Text
// crosses between them through this function and FreqListBytes.
QString FreqListText(const QByteArray& text)
{
    return AnsiToUnicode(text);
}

QByteArray FreqListBytes(const QString& text)
{
    return UnicodeToAnsi(text);
}

QRadioButton* FreqListRadio(const char* caption, const char* hint, QWidget* parent)
{
    auto* button = new QRadioButton(QString::fromLatin1(caption), parent);
    button->setToolTip(QString::fromLatin1(hint));
    return button;
}

}  // namespace

TFreqListForm::TFreqListForm(QWidget* owner, bool filesAreMessages, bool saveAndClose, bool onTextPage,
                             const QByteArray& files)
    : TForm2(owner), SaveAndClose(saveAndClose)
{
    setObjectName(QStringLiteral("FreqListForm"));
    setWindowTitle(QStringLiteral("Frequency List"));
    // A save-and-close window is not registered, so a window the user already has open stays the
    // current one while the other does its work.
    if (!saveAndClose)
        FreqListForm = this;
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    PageControl = new QTabWidget(central);
    layout->addWidget(PageControl, 1);

    auto* textPage = new QWidget(PageControl);
    auto* textLayout = new QVBoxLayout(textPage);
    auto* formats = new QHBoxLayout;
    // Radio buttons exclude each other within one parent widget. The list and display pairs
    // therefore each get a widget of their own; under a common parent, choosing a display format
    // would clear the list format.
    auto* listGroup = new QWidget(textPage);
    auto* listLayout = new QHBoxLayout(listGroup);
    listLayout->addWidget(new QLabel(QStringLiteral("List format: "), listGroup));
    ListCenter = FreqListRadio("Center", "Original list format is Center frequency", listGroup);
    ListMark = FreqListRadio("Mark", "Original list format is Mark frequency", listGroup);
    listLayout->addWidget(ListCenter);
    listLayout->addWidget(ListMark);
    auto* displayGroup = new QWidget(textPage);
    auto* displayLayout = new QHBoxLayout(displayGroup);
    displayLayout->addWidget(new QLabel(QStringLiteral("Display: "), displayGroup));
    DisplayCenter = FreqListRadio("Center", "Display Center frequencies on list", displayGroup);
    DisplayMark = FreqListRadio("Mark", "Display Mark frequencies on list", displayGroup);
    displayLayout->addWidget(DisplayCenter);
    displayLayout->addWidget(DisplayMark);
    formats->addWidget(listGroup);
    formats->addWidget(displayGroup);
    formats->addStretch();
    textLayout->addLayout(formats);
    EditBox = new QTextEdit(textPage);
    EditBox->setAcceptRichText(false);
    EditBox->setLineWrapMode(QTextEdit::NoWrap);
    textLayout->addWidget(EditBox, 1);
    PageControl->addTab(textPage, QStringLiteral("&Text Format"));

    auto* listPage = new QWidget(PageControl);
    auto* listPageLayout = new QVBoxLayout(listPage);
    SelectAllBox = new QCheckBox(QStringLiteral("Select All"), listPage);
    FreqListView = new QTreeWidget(listPage);
    FreqListView->setRootIsDecorated(false);
    FreqListView->setHeaderLabels({QStringLiteral("Station"), QStringLiteral("Frequencies")});
    listPageLayout->addWidget(SelectAllBox);
    listPageLayout->addWidget(FreqListView, 1);
    PageControl->addTab(listPage, QStringLiteral("Freq. &List"));

    auto* infoPage = new QWidget(PageControl);
    auto* infoLayout = new QVBoxLayout(infoPage);
    InfoListView = new QTreeWidget(infoPage);
    InfoListView->setRootIsDecorated(false);
    InfoListView->setHeaderLabels(
        {QStringLiteral("Station"), QStringLiteral("Locator"), QStringLiteral("Location"), QStringLiteral("Other")});
    infoLayout->addWidget(InfoListView);
    PageControl->addTab(infoPage, QStringLiteral("&Info List"));

    auto* buttons = new QHBoxLayout;
    UpdateButton = new QPushButton(QStringLiteral("&Update"), central);
    SaveButton = new QPushButton(QStringLiteral("&Save"), central);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    OKButton = new QPushButton(QStringLiteral("&OK"), central);
    buttons->addWidget(UpdateButton);
    buttons->addWidget(SaveButton);
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetCancelButton(CancelButton);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&Save"), this, [this] { SaveButtonClick(); });
    file->addAction(QStringLiteral("&Close"), this, [this] { close(); });
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    QAction* undo = edit->addAction(QStringLiteral("&Undo"), EditBox, &QTextEdit::undo);
    QAction* cut = edit->addAction(QStringLiteral("Cu&t"), EditBox, &QTextEdit::cut);
    QAction* copy = edit->addAction(QStringLiteral("&Copy"), EditBox, &QTextEdit::copy);
    QAction* paste = edit->addAction(QStringLiteral("&Paste"), this, [this] {
        EditBox->paste();
        Modified();
    });
    edit->addAction(QStringLiteral("&Find..."), this, [this] {
        // A selection in the text takes the place of the last search text as the proposal.
        // SearchText itself changes only when the box is confirmed, so a cancelled search leaves
        // Find Next as it was.
        QByteArray text = EditBox->textCursor().hasSelection() ? FreqListBytes(EditBox->textCursor().selectedText())
                                                                : SearchText;
        if (ShowInputQuery(this, QByteArrayLiteral("Find"), QByteArrayLiteral("Find what:"), text)) {
            SearchText = text;
            FindNext();
        }
    });
    edit->addAction(QStringLiteral("Find &Next"), QKeySequence(QStringLiteral("F3")), this, [this] { FindNext(); });
    // These four actions work on the text box, so they are refreshed each time the menu opens and
    // are disabled unless the text page (index 0) is in front.
    connect(edit, &QMenu::aboutToShow, this, [this, undo, cut, copy, paste] {
        const bool text = PageControl->currentIndex() == 0;
        for (QAction* action : {undo, cut, copy, paste})
            action->setEnabled(text);
    });

    connect(UpdateButton, &QPushButton::clicked, this, [this] { ParseAndShow(); });
    connect(SaveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
    // OK saves nothing by itself. Like Cancel it goes through closeEvent, where the question about
    // unsaved changes is asked.
    connect(OKButton, &QPushButton::clicked, this, [this] { close(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { close(); });
    // clicked comes from the user and not from setChecked, so the presets made further down do not
    // count as a change. A format change needs a new parse just as an edit does, because both
    // formats are arguments of ParseBulletin.
    for (QRadioButton* button : {ListCenter, ListMark, DisplayCenter, DisplayMark})
        connect(button, &QRadioButton::clicked, this, [this] { Modified(); });
    connect(EditBox, &QTextEdit::textChanged, this, [this] {
        if (!EditBox->signalsBlocked())
            Modified();
    });
    // Ticking a station changes the rows but not the text, so it sets ListModified alone. Setting
    // TextChanged here would make the next save parse again and rebuild the ticks.
    connect(FreqListView, &QTreeWidget::itemChanged, this, [this] {
        ListModified = true;
        SaveButton->setEnabled(true);
    });
    // Each row whose state really changes reports itemChanged, which marks the list as modified.
    // On an empty list nothing happens.
    connect(SelectAllBox, &QCheckBox::clicked, this, [this](bool on) {
        for (int i = 0; i < FreqListView->topLevelItemCount(); ++i)
            FreqListView->topLevelItem(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    });

    // Settings of the amateur system.
    TIniFile2* ham = HamIni();
    const bool displayCenter = !ham || ham->ReadBool(SystemFrequencySetupSection, FrequencyDisplayCenterKey, true);
    DisplayCenter->setChecked(displayCenter);
    DisplayMark->setChecked(!displayCenter);
    ListMark->setChecked(true);

    // Loading text must not look like an edit: without the block, textChanged would call Modified,
    // and a freshly opened stored bulletin would count as unsaved.
    EditBox->blockSignals(true);
    if (!TrimBlanks(files).isEmpty()) {
        EditBox->clear();
        if (ham)
            ham->WriteString(SystemFrequencySetupSection, FrequencyFilesKey, files);
        // Both separators may be mixed and blank entries are dropped: "a.txt; b.txt,," gives the
        // two names "a.txt" and "b.txt".
        QByteArrayList list;
        for (const QByteArray& part : files.split(','))
            for (const QByteArray& item : part.split(';'))
                if (!TrimBlanks(item).isEmpty())
                    list.append(TrimBlanks(item));
        QByteArray text;
        // The first name decides for the whole list. If it ends in .rtf or .txt in any letter
        // case, such as "LIST.RTF", that one file is read and filesAreMessages plays no part;
        // otherwise all the names are read and joined in order.
        const QByteArray extension = list.isEmpty() ? QByteArray() : AsciiLowerText(RightChars(list.first(), 4));
        if (extension == ".rtf" || extension == ".txt") {
            text = RtfToPlainText(ReadFileToString(list.first()));
        } else {
            for (const QByteArray& name : list) {
                if (filesAreMessages) {
                    // A message that cannot be loaded is left out without notice, and the
                    // remaining ones still make up the bulletin.
                    std::unique_ptr<TMail> mail = TMail::CreateFromFile(name, 0, true);
                    if (mail && !mail->LoadFailed)
                        text += mail->Body.join("\r\n") + "\r\n";
                } else {
                    text += ReadFileToString(name);
                }
            }
        }
        SetText(text);
        // The format is guessed from the bulletin's own words: "mark freq" in any letter case
        // selects Mark, and a text without it is taken as Center.
        const bool mark = PosNoCase(QByteArrayLiteral("mark freq"), text) > 0;
        ListCenter->setChecked(!mark);
        ListMark->setChecked(mark);
        // New text is not parsed yet. The rows stay empty until Update or Save runs ParseAndShow.
        TextChanged = true;
        Parsed = false;
    } else {
        // Without files the window shows the state of the last save. The rows come from the
        // settings and not from a parse, so the stored ticks and entries appear as they were saved
        // and Parsed is already true.
        const QByteArray saved = UserRootPath + FrequencyBulletinFileName;
        if (StoredFileExists(saved, false))
            SetText(RtfToPlainText(ReadFileToString(saved)));
        const bool center = !ham || ham->ReadBool(SystemFrequencySetupSection, FrequencyListCenterKey, true);
        ListCenter->setChecked(center);
        ListMark->setChecked(!center);
        TextChanged = false;
        Parsed = true;
        FillListsFromSettings();
    }
    EditBox->blockSignals(false);
    EditBox->moveCursor(QTextCursor::Start);
    PageControl->setCurrentIndex(onTextPage ? 0 : 1);
    // The whole save happens inside the constructor, so Saved is final when the caller gets the
    // object. Ask cannot have been set by then, which means questions and errors appear as real
    // message boxes.
    if (SaveAndClose) {
        SaveButtonClick();
        return;
    }
    RestoreWindowPlacement(this, kFreqListPlacement, 0, 0, 0);
    ListModified = false;
    // Both buttons start enabled for text from files and disabled for the stored bulletin, where
    // there is nothing to parse or save yet.
    UpdateButton->setEnabled(TextChanged);
    SaveButton->setEnabled(TextChanged);
}

TFreqListForm::~TFreqListForm()
{
    // When a new window replaces this one, the old object is freed later and the pointer already
    // names the new window. The test keeps the late destructor from clearing it.
    if (FreqListForm == this)
        FreqListForm = nullptr;
}

int TFreqListForm::AskBox(const QByteArray& text, int dialogType, int buttons)
{
    return Ask ? Ask(text, dialogType, buttons) : ShowMessageDialog(this, text, dialogType, buttons);
}

// Returns null when there is no systems list or no entry really named HAM. Callers then use
// defaults and skip the settings. The pointer is borrowed from the entry and must not be deleted.
TIniFile2* TFreqListForm::HamIni() const
{
    TSystemsEntry* ham = SystemsList ? SystemsList->FindByNameDef(QByteArrayLiteral("HAM"), nullptr) : nullptr;
    return ham && TextEquals(ham->Name, "HAM") ? ham->SystemIni.get() : nullptr;
}

QByteArray TFreqListForm::Text() const
{
    return FreqListBytes(EditBox->toPlainText());
}

void TFreqListForm::SetText(const QByteArray& text)
{
    QByteArray plain = text;
    // Line breaks go in as single LF, which is also how Text() gives them back: "A\r\nB" is four
    // bytes here but three when read again.
    plain.replace("\r\n", "\n");
    EditBox->setPlainText(FreqListText(plain));
}

// Declares the rows outdated. It leaves ListModified alone, which stands for changes to the rows
// themselves.
void TFreqListForm::Modified()
{
    TextChanged = true;
    Parsed = false;
    SaveButton->setEnabled(true);
    UpdateButton->setEnabled(true);
}

// Rebuilds both lists from the stored sections; without a HAM system they end up empty.
void TFreqListForm::FillListsFromSettings()
{
    TIniFile2* ham = HamIni();
    FreqListView->clear();
    InfoListView->clear();
    if (!ham)
        return;
    const QByteArray selected = ham->ReadString(SystemFrequencySetupSection, FrequencySelectedKey, {});
    // The whole sections: saving the lists erases them and writes back these rows.
    QByteArrayList lines;
    ham->ReadWholeSection(FrequencyListSection, lines);
    // Adding rows and setting their ticks would otherwise fire itemChanged and mark an untouched
    // list as modified.
    FreqListView->blockSignals(true);
    for (const QByteArray& line : lines) {
        const qsizetype eq = line.indexOf('=');
        // Skips lines without "=" (index -1) and lines with an empty name (index 0). "W1AB=7100"
        // gives index 4, so the name is "W1AB" and the frequencies are "7100".
        if (eq <= 0)
            continue;
        auto* item = new QTreeWidgetItem(FreqListView, {FreqListText(line.left(eq)), FreqListText(line.mid(eq + 1))});
        item->setCheckState(0, IsStationSelected(selected, line.left(eq)) ? Qt::Checked : Qt::Unchecked);
    }
    FreqListView->blockSignals(false);
    ham->ReadWholeSection(StationInfoSection, lines);
    for (const QByteArray& line : lines) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const TBulletinInfo info = SplitBulletinInfo(line.left(eq), line.mid(eq + 1));
        new QTreeWidgetItem(InfoListView, {FreqListText(info.Name), FreqListText(info.Locator), FreqListText(info.Place),
                                           FreqListText(info.Rest)});
    }
}

void TFreqListForm::ParseAndShow()
{
    // Rows that match the text are left alone, because a rebuild would discard ticks the user has
    // set since the last parse.
    if (!TextChanged)
        return;
    TIniFile2* ham = HamIni();
    QByteArray selected = ham ? ham->ReadString(SystemFrequencySetupSection, FrequencySelectedKey, {}) : QByteArray();
    // With no stored selection, the stations of the stored list stand in for it. Stations already
    // known then come up ticked, and newly found ones do not.
    if (selected.isEmpty() && ham)
        selected = StationNamesOf(*ham).join(',');
    const TBulletinResult result = ParseBulletin(Text(), ListCenter->isChecked(), DisplayCenter->isChecked());

    // Colour what was recognised.
    EditBox->blockSignals(true);
    // One edit block: the document is laid out once, not once per mark (a long list has thousands).
    QTextCursor cursor(EditBox->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    // Removes the colours of the previous parse first, since a word that is no longer recognised
    // would otherwise keep its old colour.
    cursor.setCharFormat(QTextCharFormat());
    for (const TBulletinMark& mark : result.Marks) {
        // Marks count bytes of the text passed to ParseBulletin and are used directly as document
        // positions. That holds as long as each character is one byte and each line break is one
        // position.
        cursor.setPosition(mark.Start);
        cursor.setPosition(mark.Start + mark.Length, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setForeground(mark.What == TBulletinMark::Station   ? QColor(Qt::red)
                             : mark.What == TBulletinMark::Locator ? QColor(128, 0, 128)
                                                                   : QColor(Qt::blue));
        cursor.mergeCharFormat(format);
    }
    cursor.endEditBlock();
    EditBox->blockSignals(false);

    FreqListView->blockSignals(true);
    FreqListView->clear();
    for (const QByteArray& line : result.Frequencies) {
        const qsizetype eq = line.indexOf('=');
        const QByteArray name = line.left(eq);
        auto* item = new QTreeWidgetItem(FreqListView, {FreqListText(name), FreqListText(line.mid(eq + 1))});
        // By whole names, as every reader of "Selected" tells them: W1AB is not in use because W1ABC is.
        item->setCheckState(0, IsStationSelected(selected, name) ? Qt::Checked : Qt::Unchecked);
    }
    FreqListView->blockSignals(false);
    // TextChanged is cleared below, so with two or more rows it is this flag that makes closing
    // ask about a list that was parsed but not saved.
    if (result.Frequencies.size() > 1)
        ListModified = true;
    InfoListView->clear();
    for (const QByteArray& line : result.Info) {
        const qsizetype eq = line.indexOf('=');
        const TBulletinInfo info = SplitBulletinInfo(line.left(eq), line.mid(eq + 1));
        new QTreeWidgetItem(InfoListView, {FreqListText(info.Name), FreqListText(info.Locator), FreqListText(info.Place),
                                           FreqListText(info.Rest)});
    }
    if (result.Info.size() > 1)
        ListModified = true;
    EditBox->moveCursor(QTextCursor::Start);
    // From here on a save takes the rows as they stand, including ticks the user changes after the
    // parse.
    TextChanged = false;
    SaveButton->setEnabled(true);
    UpdateButton->setEnabled(false);
    Parsed = true;
}

// Runs in a fixed order: parse if needed, refuse an empty list, confirm large removals, write the
// bulletin file, then write the lists. Each early return leaves Saved and ListModified as they
// were.
bool TFreqListForm::SaveButtonClick()
{
    if (TextChanged)
        ParseAndShow();
    // Checked before anything is written, so text without recognisable stations cannot replace the
    // stored lists.
    if (FreqListView->topLevelItemCount() == 0) {
        AskBox(QByteArrayLiteral("This list contains no valid entries and cannot be saved."), mtError, mbOK);
        return false;
    }
    QList<TBulletinStation> stations;
    for (int i = 0; i < FreqListView->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = FreqListView->topLevelItem(i);
        stations.append({FreqListBytes(item->text(0)), FreqListBytes(item->text(1)), item->checkState(0) == Qt::Checked});
    }
    TIniFile2* ham = HamIni();
    if (ham) {
        const QByteArrayList dropped = StationsDroppedBy(*ham, stations);
        // Asks when the new list has at most one station and drops any, or when more stations
        // vanish than the new list holds. With 10 saved stations, a new list of 6 of them drops 4
        // and passes silently, while a list of 4 drops 6 and asks. An answer other than Yes ends
        // the save with nothing written.
        if (!dropped.isEmpty() && (stations.size() <= 1 || dropped.size() > stations.size()) &&
            AskBox("The new list holds " + QByteArray::number(stations.size()) + " station(s); " +
                       QByteArray::number(dropped.size()) + " stations of the saved list are not in it and would be "
                       "removed:\r\n" + dropped.join(", ") + "\r\nSave the new list anyway?",
                   mtConfirmation, mbYes | mbNo) != mrYes)
            return false;
    }
    const QByteArray file = UserRootPath + FrequencyBulletinFileName;
    // The file goes first because its date is stored together with the lists below.
    if (!WriteStringToFile(file, PlainTextToRtf(Text()), false)) {
        AskBox("Cannot write " + file + ": " + LastFileError(), mtError, mbOK);
        return false;
    }
    if (ham) {
        QList<TBulletinInfo> info;
        for (int i = 0; i < InfoListView->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = InfoListView->topLevelItem(i);
            info.append({FreqListBytes(item->text(0)), FreqListBytes(item->text(1)), FreqListBytes(item->text(2)),
                         FreqListBytes(item->text(3))});
        }
        // By now the bulletin file has been replaced. If the lists fail, the flags stay set and
        // the user can save again.
        if (!SaveBulletinLists(*ham, stations, info, DisplayCenter->isChecked(), ListCenter->isChecked(),
                               FormatDateTimeFixed("yyyy/mm/dd hh:nn:ss", GetStoredFileDate(file, false)))) {
            AskBox("Cannot write " + ham->FileName() + ": " + LastFileError(), mtError, mbOK);
            return false;
        }
    }
    ListModified = false;
    TextChanged = false;
    Saved = true;
    SaveButton->setEnabled(false);
    return true;
}

// Searches onward from the cursor and, without a hit, once more from the start of the text. Each
// hit is selected, so the next call continues behind it; when nothing matches, the cursor is left
// at the start.
void TFreqListForm::FindNext()
{
    if (SearchText.isEmpty())
        return;
    if (!EditBox->find(FreqListText(SearchText))) {
        QTextCursor cursor = EditBox->textCursor();
        cursor.movePosition(QTextCursor::Start);
        EditBox->setTextCursor(cursor);
        EditBox->find(FreqListText(SearchText));
    }
}

void TFreqListForm::closeEvent(QCloseEvent* event)
{
    // No question is asked while the program or the session is ending, or in a save-and-close
    // window. DontAsk silences unsaved text only; changed rows still ask.
    if (!MainClosing && !SessionEnding && !SaveAndClose && ((TextChanged && !DontAsk) || ListModified)) {
        const int answer = AskBox(QByteArrayLiteral("Frequency List has been changed but not saved,\r\n"
                                                    "Do you want to save the changes?"),
                                  mtConfirmation, mbYes | mbNo | mbCancel);
        // Yes closes the window only if the save succeeds. A refused or failed save keeps it open
        // with its contents.
        if (answer == mrCancel || (answer == mrYes && !SaveButtonClick())) {
            event->ignore();
            return;
        }
        // Remembered in case the base class refuses the close, so a second attempt does not ask
        // about the same text again.
        if (answer == mrNo)
            DontAsk = true;
    }
    if (!SaveAndClose)
        SaveWindowPlacement(this, kFreqListPlacement);
    TForm2::closeEvent(event);
    if (event->isAccepted()) {
        // Cleared at once because deleteLater frees the object only when control returns to the
        // event loop. A call to ShowFreqListForm in between would otherwise pick up a closed
        // window.
        if (FreqListForm == this)
            FreqListForm = nullptr;
        deleteLater();
    }
}

// Returns the window in use, or null after a save-and-close run, which is also the one case in
// which *saved is written.
TFreqListForm* ShowFreqListForm(QWidget* owner, bool filesAreMessages, bool saveAndClose, bool onTextPage,
                                const QByteArray& files, bool* saved)
{
    if (FreqListForm && !saveAndClose) {
        // New bulletin files replace the open window (which asks about its unsaved changes first).
        if (files.isEmpty() || !FreqListForm->close()) {
            // Reached without files, or when the user refused to close. In the second case the new
            // files are not loaded and the page in front is left alone.
            FreqListForm->show();
            FreqListForm->raise();
            if (files.isEmpty())
                FreqListForm->PageControl->setCurrentIndex(onTextPage ? 0 : 1);
            return FreqListForm;
        }
    }
    auto* form = new TFreqListForm(owner, filesAreMessages, saveAndClose, onTextPage, files);
    if (saveAndClose) {
        // Read before close(), which schedules the form for deletion.
        if (saved)
            *saved = form->Saved;
        form->close();
        return nullptr;
    }
    form->show();
    return form;
}
