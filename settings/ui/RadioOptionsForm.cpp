/*
 * Builds three modal settings dialogs for a radio: a general one, one for the Icom mode texts and
 * one for the Icom filter texts. Shared helpers create the labelled boxes and the OK and Cancel
 * buttons, so the Icom groups look alike wherever they appear. Values travel from the ini store
 * through a TRadioOptionsSettings object into the boxes, and back the same way when OK is pressed.
 * The OK handler calls the form's own StoreSettings and closes the dialog only when that reports
 * success.
 */
#include "RadioOptionsForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "ConnectionSettings.h"
#include "IniFile2.h"
#include "SettingsStores.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace {

// The box is returned so that the caller can keep it in a field; the caption becomes the row's
// label in the form layout.
QLineEdit* AddRadioEdit(QFormLayout* form, QWidget* parent, const char* caption)
{
    auto* edit = new QLineEdit(parent);
    form->addRow(AnsiToUnicode(QByteArray(caption)), edit);
    return edit;
}

// Counterpart of the AnsiToUnicode calls that fill the boxes: the settings hold ANSI bytes while
// Qt widgets hold Unicode, so text must be converted in both directions.
QByteArray EditText(const QLineEdit* edit)
{
    return UnicodeToAnsi(edit->text());
}

// The Icom marine mode labels: USB, LSB, AFS, FSK and CW boxes.
QGroupBox* AddIcomModeGroup(QWidget* parent, QLineEdit* boxes[5])
{
    auto* group = new QGroupBox(QStringLiteral("Icom Mode Settings"), parent);
    auto* form = new QFormLayout(group);
    // The order here is a contract with the callers, which copy the boxes out by index: boxes[0]
    // is USB, boxes[1] LSB, boxes[2] AFS, boxes[3] FSK and boxes[4] CW. Moving a caption without
    // changing both callers would store a text under the wrong mode.
    const char* captions[] = {"USB mode (USB or J3E):", "LSB mode:", "Audio FSK (AFS or J2B):", "FSK mode:",
                              "CW (CW or A1A):"};
    for (int i = 0; i < 5; ++i)
        boxes[i] = AddRadioEdit(form, group, captions[i]);
    return group;
}

// The Icom CI-V filter codes: normal, narrow and wide.
QGroupBox* AddIcomFilterGroup(QWidget* parent, QLineEdit* boxes[3])
{
    auto* group = new QGroupBox(QStringLiteral("Icom CIV Filter Settings"), parent);
    auto* form = new QFormLayout(group);
    // Same index contract as for the modes: 0 is normal, 1 narrow and 2 wide, in both dialogs that
    // use this group.
    const char* captions[] = {"Normal filter:", "Narrow filter:", "Wide filter"};
    for (int i = 0; i < 3; ++i)
        boxes[i] = AddRadioEdit(form, group, captions[i]);
    return group;
}

// OK (stores through `store`, then OK) and Cancel (nothing stored) under the form's boxes.
void AddRadioButtons(TForm2* form, QWidget* central, QVBoxLayout* layout, QPushButton*& ok,
                     const std::function<bool()>& store, std::function<void(const QByteArray&)>& showError)
{
    // Assigned during construction, so a replacement for the message box has to be set after the
    // form is built or it is overwritten here.
    showError = [form](const QByteArray& text) { ShowMessageDialog(form, text, mtError, mbOK); };
    auto* buttons = new QHBoxLayout;
    ok = new QPushButton(QStringLiteral("&OK"), central);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), central);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    form->SetDefaultButton(ok);
    form->SetCancelButton(cancel);
    // Only Cancel gets a fixed modal result. OK must not have one, because its result depends on
    // whether the store succeeds.
    form->SetButtonModalResult(cancel, mrCancel);
    // showError is captured by reference, so the click uses whatever the form's handler is at that
    // moment, including one put in later; it must therefore refer to a member of the form and not
    // to a local variable. The store function is captured by copy.
    QObject::connect(ok, &QPushButton::clicked, form, [form, store, &showError] {
        if (!store()) {
            showError(QByteArrayLiteral("The settings could not be written.\r\nCheck that the settings file can be written."));
            // Leaving without a modal result keeps the dialog open with the typed values, so the
            // user can try again or cancel.
            return;
        }
        form->SetModalResult(mrOk);
    });
}

}  // namespace

// The second parameter is ignored. A null common selects CommonIni, read at construction time; the
// pointer is kept and used again on OK, so the store has to outlive the dialog. The radio type and
// directCom decide later which groups are visible and which boxes are enabled.
TRadioOptionsForm::TRadioOptionsForm(QWidget* owner, const QByteArray&, const QByteArray& radioType, bool directCom,
                                     const QByteArray& section, TIniFile2* common)
    : TForm2(owner), radioType_(radioType), section_(section), directCom_(directCom), common_(common ? common : CommonIni)
{
    setWindowTitle(QStringLiteral("Radio Settings"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* general = new QWidget(central);
    auto* form = new QFormLayout(general);
    VFObox = AddRadioEdit(form, general, "Use VFO:");
    DialOffsetBox = AddRadioEdit(form, general, "Fixed Offset (Hz):");
    DialHzPerMHzBox = AddRadioEdit(form, general, "Freq. Correction: (Hz per MHz)");
    NarrowCheck = new QCheckBox(QStringLiteral("Use Narrow Filter"), general);
    LockDialBox = new QCheckBox(QStringLiteral("Lock radio"), general);
    form->addRow(NarrowCheck);
    form->addRow(LockDialBox);
    layout->addWidget(general);

    RS232Group = new QGroupBox(QStringLiteral("RS232 Control"), central);
    auto* rs = new QHBoxLayout(RS232Group);
    RTScheckbox = new QCheckBox(QStringLiteral("RTS Enabled"), RS232Group);
    DTRcheckbox = new QCheckBox(QStringLiteral("DTR Enabled"), RS232Group);
    rs->addWidget(RTScheckbox);
    rs->addWidget(DTRcheckbox);
    layout->addWidget(RS232Group);

    // Temporary array for the helper to fill; the boxes themselves belong to their group, and the
    // fields only point to them.
    QLineEdit* modes[5];
    IcomModeGroup = AddIcomModeGroup(central, modes);
    USBbox = modes[0];
    LSBbox = modes[1];
    AFSbox = modes[2];
    FSKbox = modes[3];
    CWbox = modes[4];
    layout->addWidget(IcomModeGroup);

    QLineEdit* filters[3];
    IcomFilterGroup = AddIcomFilterGroup(central, filters);
    NormalFilterBox = filters[0];
    NarrowFilterBox = filters[1];
    WideFilterBox = filters[2];
    layout->addWidget(IcomFilterGroup);

    YaesuGroup = new QGroupBox(QStringLiteral("Yaesu Mode Settings"), central);
    auto* yaesuForm = new QFormLayout(YaesuGroup);
    USBcommand = AddRadioEdit(yaesuForm, YaesuGroup, "USB:");
    LSBcommand = AddRadioEdit(yaesuForm, YaesuGroup, "LSB:");
    FSKcommand = AddRadioEdit(yaesuForm, YaesuGroup, "FSK:");
    AFSKcommand = AddRadioEdit(yaesuForm, YaesuGroup, "AFSK:");
    layout->addWidget(YaesuGroup);

    AddRadioButtons(this, central, layout, OKButton, [this] { return StoreSettings(); }, ShowError);
    setCentralWidget(central);
    // Has to come last, since it writes to the boxes and groups created above.
    LoadSettings();
}

void TRadioOptionsForm::LoadSettings()
{
    // Groups that don't apply to this radio are hidden, not left out. Their boxes still exist and
    // are filled and read back like the others, so neither loading nor storing needs to ask which
    // groups are shown.
    const TRadioOptionsSettings::TShown shown = TRadioOptionsSettings::ShownFor(radioType_, directCom_);
    IcomModeGroup->setVisible(shown.IcomModes);
    IcomFilterGroup->setVisible(shown.IcomFilters);
    YaesuGroup->setVisible(shown.YaesuCommands);
    RS232Group->setVisible(shown.RS232Group);
    // The loaded values stay in loaded_ because StoreSettings starts from them.
    loaded_.Load(*common_, section_, radioType_, directCom_);
    const TRadioOptionsSettings& s = loaded_;
    VFObox->setText(AnsiToUnicode(s.Vfo));
    VFObox->setEnabled(shown.VfoEnabled);
    DialOffsetBox->setText(AnsiToUnicode(s.DialOffset));
    DialHzPerMHzBox->setText(AnsiToUnicode(s.DialHzPerMHz));
    NarrowCheck->setChecked(s.Narrow);
    NarrowCheck->setEnabled(shown.NarrowEnabled);
    LockDialBox->setChecked(s.LockDial);
    LockDialBox->setEnabled(shown.LockDialEnabled);
    RTScheckbox->setChecked(s.Rts);
    DTRcheckbox->setChecked(s.Dtr);
    RTScheckbox->setEnabled(shown.ControlLinesEnabled);
    DTRcheckbox->setEnabled(shown.ControlLinesEnabled);
    // Pairs each box with its field in loaded_. A new text setting needs an entry here and a
    // matching line in StoreSettings, otherwise it is shown but not stored, or stored from an
    // empty box.
    const std::pair<QLineEdit*, const QByteArray*> texts[] = {
        {USBbox, &s.IcomUSB},           {LSBbox, &s.IcomLSB},           {AFSbox, &s.IcomAFS},
        {FSKbox, &s.IcomFSK},           {CWbox, &s.IcomCW},             {NormalFilterBox, &s.NormalFilter},
        {NarrowFilterBox, &s.NarrowFilter}, {WideFilterBox, &s.WideFilter}, {USBcommand, &s.YaesuUSB},
        {LSBcommand, &s.YaesuLSB},      {FSKcommand, &s.YaesuFSK},      {AFSKcommand, &s.YaesuAFSK}};
    for (auto [edit, value] : texts)
        edit->setText(AnsiToUnicode(*value));
}

bool TRadioOptionsForm::StoreSettings()
{
    // Working on a copy of loaded_ means a field not overwritten below goes to Save with its
    // loaded value, and a failed save leaves loaded_ as it was.
    TRadioOptionsSettings s = loaded_;
    s.Vfo = EditText(VFObox);
    s.DialOffset = EditText(DialOffsetBox);
    s.DialHzPerMHz = EditText(DialHzPerMHzBox);
    s.Narrow = NarrowCheck->isChecked();
    s.LockDial = LockDialBox->isChecked();
    s.Rts = RTScheckbox->isChecked();
    s.Dtr = DTRcheckbox->isChecked();
    s.IcomUSB = EditText(USBbox);
    s.IcomLSB = EditText(LSBbox);
    s.IcomAFS = EditText(AFSbox);
    s.IcomFSK = EditText(FSKbox);
    s.IcomCW = EditText(CWbox);
    s.NormalFilter = EditText(NormalFilterBox);
    s.NarrowFilter = EditText(NarrowFilterBox);
    s.WideFilter = EditText(WideFilterBox);
    s.YaesuUSB = EditText(USBcommand);
    s.YaesuLSB = EditText(LSBcommand);
    s.YaesuFSK = EditText(FSKcommand);
    s.YaesuAFSK = EditText(AFSKcommand);
    return s.Save(*common_, section_, radioType_, directCom_);
}

// --- The Icom dialogs of the modes button ----------------------------------------------------------

TM710ModeForm* M710ModeForm = nullptr;
// The constructors don't set these two pointers; the code that creates a form assigns them, and
// the destructors clear them.
TIcomFilterOptionForm* IcomFilterOptionForm = nullptr;

// Leaves the boxes empty; they are filled when the form is shown.
TM710ModeForm::TM710ModeForm(QWidget* owner, TIniFile2* common, const QByteArray& section)
    : TForm2(owner), section_(section), common_(common ? common : CommonIni)
{
    setWindowTitle(QStringLiteral("Icom M710 Settngs"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    QLineEdit* modes[5];
    layout->addWidget(AddIcomModeGroup(central, modes));
    USBbox = modes[0];
    LSBbox = modes[1];
    AFSbox = modes[2];
    FSKbox = modes[3];
    CWbox = modes[4];
    AddRadioButtons(this, central, layout, OKbutton, [this] { return StoreSettings(); }, ShowError);
    setCentralWidget(central);
}

TM710ModeForm::~TM710ModeForm()
{
    // The comparison keeps the destruction of another instance from clearing a pointer to a form
    // that is still open.
    if (M710ModeForm == this)
        M710ModeForm = nullptr;
}

void TM710ModeForm::LoadSettings()
{
    TRadioOptionsSettings s;
    s.LoadIcomModes(*common_, section_);
    const std::pair<QLineEdit*, const QByteArray*> texts[] = {
        {USBbox, &s.IcomUSB}, {LSBbox, &s.IcomLSB}, {AFSbox, &s.IcomAFS}, {FSKbox, &s.IcomFSK}, {CWbox, &s.IcomCW}};
    for (auto [edit, value] : texts)
        edit->setText(AnsiToUnicode(*value));
}

bool TM710ModeForm::StoreSettings()
{
    // Starts from defaults and fills just the five mode texts, which is why it goes through
    // SaveIcomModes: the full Save would be handed defaults for everything else.
    TRadioOptionsSettings s;
    s.IcomUSB = EditText(USBbox);
    s.IcomLSB = EditText(LSBbox);
    s.IcomAFS = EditText(AFSbox);
    s.IcomFSK = EditText(FSKbox);
    s.IcomCW = EditText(CWbox);
    return s.SaveIcomModes(*common_, section_);
}

// Loading at show time, before the base class handles the event, lets one instance be shown
// repeatedly: text left over from a cancelled visit is replaced by the stored values.
void TM710ModeForm::showEvent(QShowEvent* event)
{
    LoadSettings();
    TForm2::showEvent(event);
}

TIcomFilterOptionForm::TIcomFilterOptionForm(QWidget* owner, TIniFile2* common, const QByteArray& section)
    : TForm2(owner), section_(section), common_(common ? common : CommonIni)
{
    setWindowTitle(QStringLiteral("Icom Filter Settngs"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    QLineEdit* filters[3];
    layout->addWidget(AddIcomFilterGroup(central, filters));
    NormalFilterBox = filters[0];
    NarrowFilterBox = filters[1];
    WideFilterBox = filters[2];
    AddRadioButtons(this, central, layout, OKbutton, [this] { return StoreSettings(); }, ShowError);
    setCentralWidget(central);
}

TIcomFilterOptionForm::~TIcomFilterOptionForm()
{
    if (IcomFilterOptionForm == this)
        IcomFilterOptionForm = nullptr;
}

void TIcomFilterOptionForm::LoadSettings()
{
    TRadioOptionsSettings s;
    s.LoadIcomFilters(*common_, section_);
    NormalFilterBox->setText(AnsiToUnicode(s.NormalFilter));
    NarrowFilterBox->setText(AnsiToUnicode(s.NarrowFilter));
    WideFilterBox->setText(AnsiToUnicode(s.WideFilter));
}

bool TIcomFilterOptionForm::StoreSettings()
{
    // Only the three filter texts are set, so this object suits SaveIcomFilters and not the full
    // Save.
    TRadioOptionsSettings s;
    s.NormalFilter = EditText(NormalFilterBox);
    s.NarrowFilter = EditText(NarrowFilterBox);
    s.WideFilter = EditText(WideFilterBox);
    return s.SaveIcomFilters(*common_, section_);
}

// Rereads the filters on show, as the mode dialog does, so unsaved edits don't reappear.
void TIcomFilterOptionForm::showEvent(QShowEvent* event)
{
    LoadSettings();
    TForm2::showEvent(event);
}
