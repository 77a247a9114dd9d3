/*
 * Builds the fax settings dialog in code and carries values between its controls and the fax
 * window. LoadValues copies them in, at the end of the constructor and again from
 * ShowSettingsDialog before each showing, so edits dropped with Cancel do not come back.
 * ApplyValues copies them out and runs from the OK button. FaxModeForm points at the existing
 * dialog, which the fax window reuses instead of building another.
 */
#include "FaxModeForm.h"

#include "FaxReceptionForm.h"
#include "FaxTextModes.h"
#include "NumberText.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

TFaxModeForm* FaxModeForm = nullptr;

namespace {

// The button ids are the setting values themselves, so checkedId() gives the rate directly: 120
// for the "120" button, 0 for "Auto".
QButtonGroup* FaxModeRadioGroup(QWidget* parent, QLayout* layout, const QString& title,
                                const QList<QPair<QString, int>>& items)
{
    auto* box = new QGroupBox(title, parent);
    auto* column = new QVBoxLayout(box);
    auto* group = new QButtonGroup(box);
    for (const auto& item : items) {
        auto* button = new QRadioButton(item.first, box);
        group->addButton(button, item.second);
        column->addWidget(button);
    }
    layout->addWidget(box);
    return group;
}

// A value without a button of its own, such as an LPM of 100, selects the first button, here 120;
// an empty group is left alone.
void FaxModeSelect(QButtonGroup* group, int value)
{
    QAbstractButton* button = group->button(value);
    if (!button)
        button = group->buttons().value(0);
    if (button)
        button->setChecked(true);
}

QString FaxModeThresholdText(int position)
{
    return QString::fromLatin1(FloatToFixedWidth(4, 2, position / 255.0));
}

}  // namespace

TFaxModeForm::TFaxModeForm(TFaxForm* fax) : TForm2(fax), fax_(fax)
{
    FaxModeForm = this;
    setObjectName(QStringLiteral("FaxModeForm"));
    setWindowTitle(QStringLiteral("Fax Settings"));
    setWindowModality(Qt::ApplicationModal);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* groups = new QHBoxLayout;
    LPMgroup = FaxModeRadioGroup(central, groups, QStringLiteral("&LPM"),
                                 {{QStringLiteral("120"), 120}, {QStringLiteral("90"), 90},
                                  {QStringLiteral("60"), 60}, {QStringLiteral("Auto"), 0}});
    IOCgroup = FaxModeRadioGroup(central, groups, QStringLiteral("&IOC"),
                                 {{QStringLiteral("576"), 576}, {QStringLiteral("288"), 288}, {QStringLiteral("Auto"), 0}});
    layout->addLayout(groups);

    auto* threshold = new QGroupBox(QStringLiteral("Threshhold"), central);
    auto* thresholdRow = new QHBoxLayout(threshold);
    ThreshBar = new QSlider(Qt::Horizontal, threshold);
    ThreshBar->setRange(0, 255);
    ThreshLabel = new QLabel(threshold);
    BWRadio = new QRadioButton(QStringLiteral("&B/W"), threshold);
    GrayRadio = new QRadioButton(QStringLiteral("&Greyscale"), threshold);
    thresholdRow->addWidget(ThreshBar, 1);
    thresholdRow->addWidget(ThreshLabel);
    thresholdRow->addWidget(BWRadio);
    thresholdRow->addWidget(GrayRadio);
    layout->addWidget(threshold);

    auto* phasing = new QGroupBox(QStringLiteral("Phasing"), central);
    auto* phasingRow = new QHBoxLayout(phasing);
    PhaseRequiredBox = new QCheckBox(QStringLiteral("&Required"), phasing);
    ShowPhaseBox = new QCheckBox(QStringLiteral("&Show Phase Bars"), phasing);
    phasingRow->addWidget(PhaseRequiredBox);
    phasingRow->addWidget(ShowPhaseBox);
    layout->addWidget(phasing);

    auto* grid = new QGridLayout;
    HostmodeBox = new QCheckBox(QStringLiteral("Hostmode Fax enabled"), central);
    grid->addWidget(HostmodeBox, 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("(ver 3.5 firmware or later)"), central), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Max fax lines:"), central), 1, 0);
    FaxLinesBox = new QLineEdit(central);
    grid->addWidget(FaxLinesBox, 1, 1);
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    OKbutton = new QPushButton(QStringLiteral("OK"), central);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    SetDefaultButton(OKbutton);
    SetCancelButton(CancelButton);
    buttons->addStretch(1);
    buttons->addWidget(OKbutton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    setCentralWidget(central);

    connect(ThreshBar, &QSlider::valueChanged, this,
            [this](int position) { ThreshLabel->setText(FaxModeThresholdText(position)); });
    connect(BWRadio, &QRadioButton::toggled, this, [this](bool on) { ThreshBar->setEnabled(!on); });
    connect(OKbutton, &QPushButton::clicked, this, [this] {
        ApplyValues();
        close();
    });
    connect(CancelButton, &QPushButton::clicked, this, &QWidget::close);
    LoadValues();
}

TFaxModeForm::~TFaxModeForm()
{
    // A newer dialog may have taken over the pointer; then it stays.
    if (FaxModeForm == this)
        FaxModeForm = nullptr;
}

void TFaxModeForm::LoadValues()
{
    TFaxControl& decoder = fax_->FaxControl();
    FaxModeSelect(LPMgroup, decoder.LPM);
    FaxModeSelect(IOCgroup, decoder.IOC);
    PhaseRequiredBox->setChecked(decoder.PhasingRequired);
    ShowPhaseBox->setChecked(decoder.ShowPhaseBars);
    (fax_->Settings().Grayscale ? GrayRadio : BWRadio)->setChecked(true);
    // Checking GrayRadio on a new dialog sends no toggled signal from BWRadio, which was already
    // off, so the slider state is set here too.
    ThreshBar->setEnabled(GrayRadio->isChecked());
    // Rounding makes the round trip exact: 0.5 gives 127.5 and so position 128, which is stored as
    // 128/255 and read back as 128. Plain truncation could drift down by one.
    ThreshBar->setValue(int(std::lround(255 * fax_->Picture().ThresholdSetting)));
    // valueChanged is sent only when the position moves, so a threshold of 0 on a new slider would
    // leave the label empty without this line.
    ThreshLabel->setText(FaxModeThresholdText(ThreshBar->value()));
    HostmodeBox->setChecked(!fax_->Settings().FaxHostmodeDisabled);
    FaxLinesBox->setText(QString::number(fax_->Settings().MaxFaxLines));
}

void TFaxModeForm::ApplyValues()
{
    TFaxReception& reception = fax_->Reception();
    TFaxControl& decoder = fax_->FaxControl();
    // checkedId() is -1 when no button is checked; that counts as 0, Auto.
    reception.LPMSetting = std::max(LPMgroup->checkedId(), 0);
    reception.IOCSetting = std::max(IOCgroup->checkedId(), 0);
    // Needs the two settings above. True lets the new rates reach the decoder even in the middle
    // of a picture; outside fax mode nothing is passed, and SetFaxMode does it at the next start.
    fax_->PassRates(true);
    decoder.ShowPhaseBars = ShowPhaseBox->isChecked();
    decoder.PhasingRequired = PhaseRequiredBox->isChecked();
    // SetFaxMode copies this to the decoder when fax mode starts.
    fax_->Picture().ThresholdSetting = ThreshBar->value() / 255.0;
    // The next two are also read when fax mode starts: SetFaxMode copies Grayscale to the picture
    // and the host mode choice to the modem.
    fax_->Settings().Grayscale = GrayRadio->isChecked();
    fax_->Settings().FaxHostmodeDisabled = !HostmodeBox->isChecked();
    fax_->SetMaxFaxLines(FaxMaxLinesFromText(FaxLinesBox->text().toLatin1()));
}
