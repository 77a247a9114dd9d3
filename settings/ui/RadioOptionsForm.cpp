#include "RadioOptionsForm.h"

#include "Codepage.h"
#include "IniFile2.h"
#include "SettingsStores.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLineEdit* AddRadioEdit(QFormLayout* form, QWidget* parent, const char* caption)
{
    auto* edit = new QLineEdit(parent);
    form->addRow(AnsiToUnicode(QByteArray(caption)), edit);
    return edit;
}

QByteArray EditText(const QLineEdit* edit)
{
    return UnicodeToAnsi(edit->text());
}

}  // namespace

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

    IcomModeGroup = new QGroupBox(QStringLiteral("Icom Mode Settings"), central);
    auto* icomForm = new QFormLayout(IcomModeGroup);
    USBbox = AddRadioEdit(icomForm, IcomModeGroup, "USB mode (USB or J3E):");
    LSBbox = AddRadioEdit(icomForm, IcomModeGroup, "LSB mode:");
    AFSbox = AddRadioEdit(icomForm, IcomModeGroup, "Audio FSK (AFS or J2B):");
    FSKbox = AddRadioEdit(icomForm, IcomModeGroup, "FSK mode:");
    CWbox = AddRadioEdit(icomForm, IcomModeGroup, "CW (CW or A1A):");
    layout->addWidget(IcomModeGroup);

    IcomFilterGroup = new QGroupBox(QStringLiteral("Icom CIV Filter Settings"), central);
    auto* filterForm = new QFormLayout(IcomFilterGroup);
    NormalFilterBox = AddRadioEdit(filterForm, IcomFilterGroup, "Normal filter:");
    NarrowFilterBox = AddRadioEdit(filterForm, IcomFilterGroup, "Narrow filter:");
    WideFilterBox = AddRadioEdit(filterForm, IcomFilterGroup, "Wide filter");
    layout->addWidget(IcomFilterGroup);

    YaesuGroup = new QGroupBox(QStringLiteral("Yaesu Mode Settings"), central);
    auto* yaesuForm = new QFormLayout(YaesuGroup);
    USBcommand = AddRadioEdit(yaesuForm, YaesuGroup, "USB:");
    LSBcommand = AddRadioEdit(yaesuForm, YaesuGroup, "LSB:");
    FSKcommand = AddRadioEdit(yaesuForm, YaesuGroup, "FSK:");
    AFSKcommand = AddRadioEdit(yaesuForm, YaesuGroup, "AFSK:");
    layout->addWidget(YaesuGroup);

    auto* buttons = new QHBoxLayout;
    OKButton = new QPushButton(QStringLiteral("&OK"), central);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), central);
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetDefaultButton(OKButton);
    SetCancelButton(cancel);
    SetButtonModalResult(cancel, mrCancel);
    connect(OKButton, &QPushButton::clicked, this, [this] {
        StoreSettings();
        SetModalResult(mrOk);
    });
    LoadSettings();
}

void TRadioOptionsForm::LoadSettings()
{
    const TRadioOptionsSettings::TShown shown = TRadioOptionsSettings::ShownFor(radioType_, directCom_);
    IcomModeGroup->setVisible(shown.IcomModes);
    IcomFilterGroup->setVisible(shown.IcomFilters);
    YaesuGroup->setVisible(shown.YaesuCommands);
    RS232Group->setVisible(shown.RS232Group);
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
