/*
 * Runs a window that turns frequency, mode and filter controls into commands for a radio thread
 * and keeps named groups of memory entries in the user settings. Edits to the controls end in
 * Apply, which gathers them through Boxes and queues one command. The changing_ flag is the shared
 * brake: code that sets several controls at once raises it, lowers it, then calls Apply itself if
 * the radio should follow. FormShow must run at each opening, since it records the radio mode that
 * closeEvent restores and loads the last group. Without a radio thread or a settings store, the
 * matching half of the work is skipped.
 */
#include "FrequencyControlForm.h"

#include "Codepage.h"
#include "ConnectionSettings.h"
#include "IniFile2.h"
#include "RadioControlThread.h"
#include "SettingsStores.h"
#include "WindowPlacement.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QByteArray Section = QByteArray(FrequencyControlSection);
const QByteArray MainGroup = QByteArrayLiteral("Main Group");

// The constructor restores and closeEvent saves the window placement under this one name, so both
// must keep using it.
inline constexpr char PlacementName[] = "Radio Control Window";

// Settings and frequency helpers work on ANSI bytes while Qt widgets hold Unicode, so box contents
// pass through here on the way out and through AnsiToUnicode on the way back.
QByteArray Text(const QLineEdit* box)
{
    return UnicodeToAnsi(box->text());
}

// A pair of arrow buttons, one above the other.
QWidget* UpDownPair(QWidget* parent, QToolButton*& up, QToolButton*& down)
{
    auto* pair = new QWidget(parent);
    auto* column = new QVBoxLayout(pair);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    up = new QToolButton(pair);
    up->setArrowType(Qt::UpArrow);
    down = new QToolButton(pair);
    down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up, down}) {
        // Holding an arrow repeats its clicked signal, so the frequency keeps stepping. Without
        // focus of its own, the button leaves the keyboard in the box being edited.
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        column->addWidget(b);
    }
    return pair;
}

}  // namespace

// Builds the widgets first and connects the signals afterwards, so that initial values cause no
// commands. Filling from the settings and the radio is left to FormShow. The thread pointer may be
// null; Apply, the Tune button, FormShow and closeEvent test it before use.
TRadioTestForm::TRadioTestForm(QWidget* owner, TRadioControlThread* radioThread)
    : TForm2(owner), radioThread_(radioThread)
{
    setWindowTitle(QStringLiteral("Frequency Control"));
    auto* central = new QWidget(this);
    auto* grid = new QGridLayout(central);
    GroupBox = new QComboBox(central);
    GroupBox->setEditable(true);
    ListBox = new QListWidget(central);
    // A label's "&" letter focuses its box.
    auto buddyLabel = [central](const char* text, QWidget* buddy) {
        auto* label = new QLabel(QString::fromLatin1(text), central);
        label->setBuddy(buddy);
        return label;
    };
    grid->addWidget(buddyLabel("&Memory", GroupBox), 0, 0);
    grid->addWidget(GroupBox, 1, 0);
    grid->addWidget(ListBox, 2, 0, 6, 1);
    RxBox = new QLineEdit(central);
    TxBox = new QLineEdit(central);
    VFObox = new QLineEdit(QStringLiteral("A"), central);
    OffsetBox = new QLineEdit(central);
    DuplexBox = new QCheckBox(QStringLiteral("D&uplex"), central);
    TrackBox = new QCheckBox(QStringLiteral("Trac&k"), central);
    grid->addWidget(buddyLabel("&Rx:", RxBox), 0, 1);
    grid->addWidget(RxBox, 0, 2);
    grid->addWidget(buddyLabel("&Tx:", TxBox), 1, 1);
    grid->addWidget(TxBox, 1, 2);
    RxUpDown = UpDownPair(central, RxUpButton, RxDownButton);
    TxUpDown = UpDownPair(central, TxUpButton, TxDownButton);
    grid->addWidget(RxUpDown, 0, 3);
    grid->addWidget(TxUpDown, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("VFO/Mem:"), central), 2, 1);
    grid->addWidget(VFObox, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("Offset:"), central), 3, 1);
    grid->addWidget(OffsetBox, 3, 2);
    grid->addWidget(DuplexBox, 4, 1);
    grid->addWidget(TrackBox, 4, 2);
    auto* steps = new QButtonGroup(this);
    const char* stepCaptions[] = {"1Hz", "10Hz", "100Hz", "&1kHz", "10kHz"};
    // The position of a button is its index into the step table in StepKHz, so captions and steps
    // must stay in the same order. Index 3, 1 kHz, is the starting choice.
    for (int i = 0; i < 5; ++i) {
        StepButtons[i] = new QRadioButton(QLatin1StringView(stepCaptions[i]), central);
        steps->addButton(StepButtons[i]);
        grid->addWidget(StepButtons[i], 5, 1 + i);
    }
    StepButtons[3]->setChecked(true);
    auto* filters = new QButtonGroup(this);
    NarrowBtn = new QRadioButton(QStringLiteral("Narrow"), central);
    NormalBtn = new QRadioButton(QStringLiteral("Normal"), central);
    WideBtn = new QRadioButton(QStringLiteral("Wide"), central);
    int column = 1;
    for (QRadioButton* b : {NarrowBtn, NormalBtn, WideBtn}) {
        filters->addButton(b);
        grid->addWidget(b, 6, column++);
    }
    // Set before the toggled signals are connected below, so this default queues no command.
    NormalBtn->setChecked(true);
    auto* modes = new QButtonGroup(this);
    USBBtn = new QRadioButton(QStringLiteral("&USB"), central);
    LSBBtn = new QRadioButton(QStringLiteral("&LSB"), central);
    FSKBtn = new QRadioButton(QStringLiteral("&FSK"), central);
    CWBtn = new QRadioButton(QStringLiteral("&CW"), central);
    AFSKBtn = new QRadioButton(QStringLiteral("&AFSK"), central);
    AMbtn = new QRadioButton(QStringLiteral("&AM"), central);
    column = 1;
    for (QRadioButton* b : {USBBtn, LSBBtn, FSKBtn, CWBtn, AFSKBtn, AMbtn}) {
        modes->addButton(b);
        grid->addWidget(b, 7, column++);
        // Changing the choice in an exclusive group toggles two buttons, one off and one on.
        // Acting only on the one switched on gives one command per change.
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                Apply();
        });
    }
    for (QRadioButton* b : {NarrowBtn, NormalBtn, WideBtn})
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                Apply();
        });
    SaveButton = new QPushButton(QStringLiteral("&Save"), central);
    DeleteButton = new QPushButton(QStringLiteral("&Delete"), central);
    OscillateButton = new QPushButton(QStringLiteral("Oscillate"), central);
    TuneButton = new QPushButton(QStringLiteral("Tu&ne"), central);
    HelpButton = new QPushButton(QStringLiteral("&Help"), central);
    HelpButton->setEnabled(false);
    HelpButton->setToolTip(QStringLiteral("No help is installed."));
    CloseButton = new QPushButton(QStringLiteral("&Close"), central);
    column = 0;
    for (QPushButton* b : {SaveButton, DeleteButton, HelpButton, OscillateButton, TuneButton, CloseButton})
        grid->addWidget(b, 8, column++);
    setCentralWidget(central);

    // A text change by typing or by code arrives here alike, which is why bulk updates raise
    // changing_. The VFO and offset boxes have no such connection; their contents count from the
    // next Apply on.
    connect(RxBox, &QLineEdit::textChanged, this, [this] { Apply(); });
    connect(TxBox, &QLineEdit::textChanged, this, [this] { Apply(); });
    // Switching duplex off clears the transmit box, and that text change queues the simplex
    // command. Switching it on only unlocks the box; nothing is queued until a transmit frequency
    // is entered.
    connect(DuplexBox, &QCheckBox::toggled, this, [this](bool on) {
        TxBox->setEnabled(on);
        if (!on)
            TxBox->clear();
    });
    TxBox->setEnabled(false);
    connect(ListBox, &QListWidget::currentTextChanged, this, [this](const QString& text) {
        if (!changing_ && !text.isEmpty())
            SelectEntry(UnicodeToAnsi(text));
    });
    // The activated signal comes only from a choice by the user, so refilling the box in FormShow
    // does not run GroupChange.
    connect(GroupBox, &QComboBox::activated, this, [this] { GroupChange(); });
    connect(SaveButton, &QPushButton::clicked, this, &TRadioTestForm::SaveButtonClick);
    connect(DeleteButton, &QPushButton::clicked, this, &TRadioTestForm::DeleteButtonClick);
    connect(OscillateButton, &QPushButton::clicked, this, &TRadioTestForm::OscillateButtonClick);
    connect(TuneButton, &QPushButton::clicked, this, [this] {
        if (radioThread_)
            radioThread_->QueueTune();
    });
    connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
    connect(RxUpButton, &QToolButton::clicked, this, [this] { Step(true, true); });
    connect(RxDownButton, &QToolButton::clicked, this, [this] { Step(true, false); });
    connect(TxUpButton, &QToolButton::clicked, this, [this] { Step(false, true); });
    connect(TxDownButton, &QToolButton::clicked, this, [this] { Step(false, false); });
    RxBox->installEventFilter(this);
    TxBox->installEventFilter(this);

    RestoreWindowPlacement(this, QByteArray(PlacementName), 0, 300, 200);
}

TRadioTestForm::~TRadioTestForm() = default;

// Prepares the window for one opening: radio mode and abilities first, then the group list, then
// the last group. The order matters because LoadGroup may select the remembered entry, which sets
// the mode again and queues a command.
void TRadioTestForm::FormShow()
{
    TxBox->setEnabled(DuplexBox->isChecked());
    if (radioThread_) {
        // Taken before this window changes anything: closing gives it back.
        modeAtShow_ = radioThread_->RadioMode;
        TuneButton->setEnabled(radioThread_->IsIcomMarineRadio());
        const quint32 modes = radioThread_->SupportedRadioModes();
        const std::pair<QRadioButton*, int> buttons[] = {{CWBtn, 1}, {USBBtn, 2}, {LSBBtn, 3},
                                                         {FSKBtn, 4}, {AFSKBtn, 5}, {AMbtn, 6}};
        // Bit n of the mask stands for radio mode n. A mask of 12 has bits 2 and 3 set, so only
        // USB and LSB are enabled, and the choice below then falls on LSB.
        for (const auto& [button, mode] : buttons)
            button->setEnabled((modes & (1u << mode)) != 0);
        QRadioButton* initial = AFSKBtn->isEnabled() ? AFSKBtn : LSBBtn->isEnabled() ? LSBBtn : USBBtn;
        // The initial mode is only displayed: with changing_ raised, the toggled signal does not
        // reach the radio.
        changing_ = true;
        initial->setChecked(true);
        changing_ = false;
        const bool marine = IsIcomMarineRadio(radioThread_->RadioType);
        for (QRadioButton* b : {NarrowBtn, NormalBtn, WideBtn})
            b->setEnabled(!marine);
    }
    QByteArrayList groups{MainGroup};
    QByteArray last = MainGroup;
    if (UserIni) {
        // Names are separated by ";" or ",".
        groups = UserIni->ReadString(Section, QByteArrayLiteral("Group List"), MainGroup).replace(',', ';').split(';');
        last = UserIni->ReadString(Section, QByteArrayLiteral("Last Group"), MainGroup);
        OffsetBox->setText(AnsiToUnicode(UserIni->ReadString(Section, QByteArrayLiteral("Add Offset"), QByteArray())));
    }
    GroupBox->clear();
    // Empty names, as left by a doubled or trailing separator, are dropped: "A,B;;C" gives A, B
    // and C.
    for (const QByteArray& g : groups)
        if (!g.isEmpty())
            GroupBox->addItem(AnsiToUnicode(g));
    GroupBox->setCurrentText(AnsiToUnicode(last));
    LoadGroup(last);
}

TFrequencyBoxes TRadioTestForm::Boxes() const
{
    TFrequencyBoxes b;
    b.Rx = Text(RxBox);
    b.Tx = Text(TxBox);
    b.Offset = Text(OffsetBox);
    b.Vfo = Text(VFObox);
    b.Duplex = DuplexBox->isChecked();
    // Before a mode has been chosen no button is checked, and the result is None.
    b.Mode = USBBtn->isChecked()    ? TControlMode::USB
             : LSBBtn->isChecked()  ? TControlMode::LSB
             : FSKBtn->isChecked()  ? TControlMode::FSK
             : AFSKBtn->isChecked() ? TControlMode::AFSK
             : CWBtn->isChecked()   ? TControlMode::CW
             : AMbtn->isChecked()   ? TControlMode::AM
                                    : TControlMode::None;
    b.Filter = NarrowBtn->isChecked() ? TControlFilter::Narrow
               : WideBtn->isChecked() ? TControlFilter::Wide
                                      : TControlFilter::Normal;
    return b;
}

// The single way from the controls to the radio. Returns false without queuing while changing_ is
// raised or when there is no radio thread; otherwise it passes on the result of the queuing.
bool TRadioTestForm::Apply()
{
    if (changing_ || !radioThread_)
        return false;
    return QueueFrequencyCommand(*radioThread_, FrequencyCommandFor(Boxes()));
}

// Gives the checked step in kHz, the unit of the table: "10Hz" is index 1, so 0.01.
double TRadioTestForm::StepKHz() const
{
    const double steps[] = {0.001, 0.01, 0.1, 1, 10};
    for (int i = 0; i < 5; ++i)
        if (StepButtons[i]->isChecked())
            return steps[i];
    return 1;
}

// Moves one frequency by the chosen step, and the other one with it when tracking is on. Both
// texts change under changing_, so the radio gets one command with the final pair rather than one
// with only the first box moved.
void TRadioTestForm::Step(bool rx, bool up)
{
    const double step = StepKHz();
    changing_ = true;
    QLineEdit* box = rx ? RxBox : TxBox;
    box->setText(AnsiToUnicode(StepFrequencyText(Text(box), step, up)));
    if (TrackBox->isChecked()) {
        QLineEdit* other = rx ? TxBox : RxBox;
        other->setText(AnsiToUnicode(StepFrequencyText(Text(other), step, up)));
    }
    changing_ = false;
    Apply();
}

// Lets the Up and Down keys step the focused frequency box. The text change queues the command by
// itself, so no Apply call is needed, and returning true keeps the key from the line edit. Only
// the watched box moves here, whatever the tracking box says.
bool TRadioTestForm::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == RxBox || watched == TxBox) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            QLineEdit* box = static_cast<QLineEdit*>(watched);
            box->setText(AnsiToUnicode(StepFrequencyText(Text(box), StepKHz(), key == Qt::Key_Up)));
            return true;
        }
    }
    return TForm2::eventFilter(watched, event);
}

// A mode without a button of its own here, None included, selects USB. The button's toggled signal
// calls Apply unless the caller has raised changing_.
void TRadioTestForm::SetMode(TControlMode mode)
{
    QRadioButton* button = mode == TControlMode::LSB    ? LSBBtn
                           : mode == TControlMode::FSK  ? FSKBtn
                           : mode == TControlMode::AFSK ? AFSKBtn
                           : mode == TControlMode::CW   ? CWBtn
                           : mode == TControlMode::AM   ? AMbtn
                                                        : USBBtn;
    button->setChecked(true);
}

// Loads a memory entry into the controls as one change, then queues a single command for the
// whole.
void TRadioTestForm::SelectEntry(const QByteArray& entry)
{
    const TFrequencyBoxes b = BoxesForMemoryEntry(entry, Text(OffsetBox));
    changing_ = true;
    // Must come before the transmit text is set: unchecking duplex clears that box, which would
    // wipe a text already filled in.
    DuplexBox->setChecked(b.Duplex);
    RxBox->setText(AnsiToUnicode(b.Rx));
    TxBox->setText(AnsiToUnicode(b.Tx));
    SetMode(b.Mode);
    VFObox->setText(AnsiToUnicode(b.Vfo));
    (b.Filter == TControlFilter::Narrow ? NarrowBtn : b.Filter == TControlFilter::Wide ? WideBtn : NormalBtn)
        ->setChecked(true);
    changing_ = false;
    Apply();
}

// Replaces the list with the stored entries of a group and marks it unmodified. Unsaved changes
// must be written before the call, as GroupChange does. Without a settings store the list ends up
// empty.
void TRadioTestForm::LoadGroup(const QByteArray& group)
{
    changing_ = true;
    ListBox->clear();
    QByteArrayList entries;
    QByteArray last;
    if (UserIni) {
        entries = LoadFrequencyGroup(*UserIni, group);
        // The key contains the group name: for "Main Group" it is "Last Main Group Entry".
        last = UserIni->ReadString(Section, QByteArrayLiteral("Last ") + group + QByteArrayLiteral(" Entry"), QByteArray());
    }
    for (const QByteArray& e : entries)
        ListBox->addItem(AnsiToUnicode(e));
    // Lowered before the row is selected, so that selecting the remembered entry runs SelectEntry
    // and tunes the radio. If no entry is remembered, or it is no longer in the group, nothing is
    // selected.
    changing_ = false;
    const qsizetype at = entries.indexOf(last);
    if (!last.isEmpty() && at >= 0)
        ListBox->setCurrentRow(int(at));
    shownGroup_ = group;
    modified_ = false;
}

// The group box already shows the new name at this point, so the old list is filed under
// shownGroup_. Entries are written only if modified, but the current entry is remembered either
// way.
void TRadioTestForm::GroupChange()
{
    if (!shownGroup_.isEmpty() && UserIni) {
        if (modified_) {
            QByteArrayList entries;
            for (int i = 0; i < ListBox->count(); ++i)
                entries << UnicodeToAnsi(ListBox->item(i)->text());
            SaveFrequencyGroup(*UserIni, shownGroup_, entries);
        }
        if (ListBox->currentItem())
            UserIni->WriteString(Section, QByteArrayLiteral("Last ") + shownGroup_ + QByteArrayLiteral(" Entry"),
                                 UnicodeToAnsi(ListBox->currentItem()->text()));
    }
    LoadGroup(UnicodeToAnsi(GroupBox->currentText()));
}

void TRadioTestForm::SaveButtonClick()
{
    const QString entry = AnsiToUnicode(MemoryEntryFor(Boxes()));
    // An entry already in the list is not added twice. For a new one changing_ is raised, because
    // making its row current would otherwise load the same values back and queue a command.
    if (ListBox->findItems(entry, Qt::MatchExactly).isEmpty()) {
        changing_ = true;
        ListBox->addItem(entry);
        ListBox->setCurrentRow(ListBox->count() - 1);
        changing_ = false;
    }
    // A typed group name joins the box here, and closeEvent writes the box's items as the group
    // list.
    if (GroupBox->findText(GroupBox->currentText(), Qt::MatchExactly) < 0)
        GroupBox->addItem(GroupBox->currentText());
    modified_ = true;
}

void TRadioTestForm::DeleteButtonClick()
{
    // With no current row, takeItem returns null and the delete does nothing. Otherwise Qt moves
    // the current item to a neighbour, and that change loads the neighbour through SelectEntry.
    delete ListBox->takeItem(ListBox->currentRow());
    modified_ = true;
}

bool TRadioTestForm::Oscillating() const
{
    return oscillation_ != nullptr;
}

// Starts or stops switching between the sidebands. The existence of the timer is the on/off state
// that Oscillating reports, so stopping deletes it and clears the pointer.
void TRadioTestForm::OscillateButtonClick()
{
    if (oscillation_) {
        delete oscillation_;
        oscillation_ = nullptr;
        return;
    }
    oscillation_ = new QTimer(this);
    oscillation_->setSingleShot(true);
    connect(oscillation_, &QTimer::timeout, this, &TRadioTestForm::OscillateStep);
    LSBBtn->setChecked(true);
    oscillation_->start(100);
}

// One half of the cycle: 100 ms after the start it goes to USB, stays 500 ms, then spends 1000 ms
// in LSB, and so on. The timer is single-shot because the halves differ in length, so each step
// must start it again. The checked buttons queue the commands through their toggled signals.
void TRadioTestForm::OscillateStep()
{
    if (!oscillation_)
        return;
    if (USBBtn->isChecked()) {
        LSBBtn->setChecked(true);
        oscillation_->start(1000);
    } else {
        USBBtn->setChecked(true);
        oscillation_->start(500);
    }
}

void TRadioTestForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    // The terminal keeps the window between openings; each opening remembers the radio's mode as
    // it is then, and closing gives that back.
    if (!event->spontaneous())
        FormShow();
}

void TRadioTestForm::closeEvent(QCloseEvent* event)
{
    // Gives back the mode recorded by FormShow; a negative value means none was recorded.
    if (radioThread_ && modeAtShow_ >= 0)
        radioThread_->SetRadioMode(modeAtShow_);
    if (UserIni) {
        if (modified_) {
            QByteArrayList entries;
            for (int i = 0; i < ListBox->count(); ++i)
                entries << UnicodeToAnsi(ListBox->item(i)->text());
            SaveFrequencyGroup(*UserIni, shownGroup_, entries);
            // The window can be shown and closed again, so the flag is lowered once the entries
            // are stored.
            modified_ = false;
        }
        QByteArrayList groups;
        for (int i = 0; i < GroupBox->count(); ++i)
            groups << UnicodeToAnsi(GroupBox->itemText(i));
        UserIni->WriteString(Section, QByteArrayLiteral("Last Group"), UnicodeToAnsi(GroupBox->currentText()));
        UserIni->WriteString(Section, QByteArrayLiteral("Group List"), groups.join(';'));
        UserIni->WriteString(Section, QByteArrayLiteral("Add Offset"), Text(OffsetBox));
    }
    // Stops the switching, since a timer left running would go on changing the mode of a closed
    // window. Clearing the pointer lets the next opening start afresh.
    delete oscillation_;
    oscillation_ = nullptr;
    SaveWindowPlacement(this, QByteArray(PlacementName));
    TForm2::closeEvent(event);
}
