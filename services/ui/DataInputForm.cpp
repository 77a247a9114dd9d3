#include "DataInputForm.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "MagVar.h"
#include "NumberText.h"
#include "PositionForm.h"
#include "SubTimer.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

QPointer<TDataInputForm> DataInputForm;

namespace {

constexpr double TickDays = 0.1 / 86400;

QByteArray Text(const QLineEdit* box)
{
    return UnicodeToAnsi(box->text());
}

void SetGrey(QWidget* box, bool grey)
{
    box->setBackgroundRole(grey ? QPalette::Button : QPalette::Base);
    box->setAutoFillBackground(grey);
}

} // namespace

TDataInputForm::TDataInputForm(QWidget* owner)
    : TForm2(owner, false, false), Latitude(NoValue), Longitude(NoValue), MagneticVariation(NoValue)
{
    setObjectName(QStringLiteral("DataInputForm"));
    setWindowTitle(QStringLiteral("Brevant Data Input"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* form = new QFormLayout();
    NMEAenabledBox = new QCheckBox(QStringLiteral("GPS/NMEA Port Enabled:"), central);
    PTC2EnabledBox = new QCheckBox(QStringLiteral("PTC-II NMEA input"), central);
    RaytechEnabledBox = new QCheckBox(QStringLiteral("RayTech"), central);
    DfWEnabledBox = new QCheckBox(QStringLiteral("DfW"), central);
    RaytechEnabledBox->hide();
    DfWEnabledBox->hide();
    NMEAlabel = new QLabel(central);
    PTC2Label = new QLabel(central);
    RaytechLabel = new QLabel(central);
    form->addRow(NMEAenabledBox, NMEAlabel);
    form->addRow(PTC2EnabledBox, PTC2Label);
    auto edit = [central] { return new QLineEdit(central); };
    InputLatitude = edit(); InputLongitude = edit(); InputDateTime = edit(); InputCourse = edit();
    InputSpeed = edit(); InputWindDir = edit(); InputWindSpeed = edit(); InputMagVar = edit();
    AvgCourse = edit(); AvgSpeed = edit(); AvgWindDir = edit(); AvgWindSpeed = edit();
    form->addRow(QStringLiteral("Latitude"), InputLatitude);
    form->addRow(QStringLiteral("Longitude"), InputLongitude);
    form->addRow(QStringLiteral("Date/Time"), InputDateTime);
    form->addRow(QStringLiteral("Course"), InputCourse);
    form->addRow(QStringLiteral("Average"), AvgCourse);
    form->addRow(QStringLiteral("Speed"), InputSpeed);
    form->addRow(QStringLiteral("Average"), AvgSpeed);
    form->addRow(QStringLiteral("Wind direction"), InputWindDir);
    form->addRow(QStringLiteral("Average"), AvgWindDir);
    form->addRow(QStringLiteral("Wind speed"), InputWindSpeed);
    form->addRow(QStringLiteral("Average"), AvgWindSpeed);
    form->addRow(QStringLiteral("Mag. variation"), InputMagVar);
    layout->addLayout(form);
    ShowLogBox = new QCheckBox(QStringLiteral("Show log"), central);
    FreezeBox = new QCheckBox(QStringLiteral("Freeze"), central);
    SimulateBox = new QCheckBox(QStringLiteral("Simulate"), central);
    ShowHintBox = new QCheckBox(QStringLiteral("Show Hints"), central);
    LogMemo = new QPlainTextEdit(central);
    LogMemo->setReadOnly(true);
    LogMemo->hide();
    CloseButton = new QPushButton(QStringLiteral("Close"), central);
    for (QWidget* w : std::initializer_list<QWidget*>{ShowLogBox, FreezeBox, SimulateBox, ShowHintBox, LogMemo, CloseButton})
        layout->addWidget(w);
    setCentralWidget(central);

    connect(ShowLogBox, &QCheckBox::toggled, LogMemo, &QWidget::setVisible);
    connect(FreezeBox, &QCheckBox::toggled, this, [this](bool on) { LogHold.Frozen = on; });
    for (QCheckBox* box : {NMEAenabledBox, PTC2EnabledBox, RaytechEnabledBox, DfWEnabledBox, SimulateBox})
        connect(box, &QCheckBox::clicked, this, [this] {
            UpdateLabels();
            SyncPositionWindow();
        });
    connect(InputMagVar, &QLineEdit::textChanged, this, [this] { InputMagVarChange(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] {
        if (IsInputActive())
            hide();
        else
            close();
    });
    UpdateLabels();
    MakeInputsEditable();
    timer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("DataInput"), [this] {
        Tick();
        if (timer_)
            timer_->SetDueTime(tickTime_ + TickDays);
    });
    timer_->SetDueTime(ProgramNow() + TickDays);
}

TDataInputForm::~TDataInputForm()
{
    timer_.reset();
}

bool TDataInputForm::IsInputActive() const
{
    return ::IsInputActive({NMEAenabledBox->isChecked(), PTC2EnabledBox->isChecked(), RaytechEnabledBox->isChecked(),
                            DfWEnabledBox->isChecked(), SimulateBox->isChecked()});
}

void TDataInputForm::Tick()
{
    tickTime_ = ProgramNow();
    const TDataInputSwitches switches{NMEAenabledBox->isChecked(), PTC2EnabledBox->isChecked(),
                                      RaytechEnabledBox->isChecked(), DfWEnabledBox->isChecked(),
                                      SimulateBox->isChecked()};
    const TDataInputTickActions actions = Ticker.Tick(tickTime_, switches, 0, 0);
    if (actions.NoDataLabel)
        NMEAlabel->setText(QStringLiteral("No NMEA data"));
}

void TDataInputForm::UpdateLabels()
{
    NMEAlabel->setVisible(NMEAenabledBox->isChecked());
    PTC2Label->setVisible(PTC2EnabledBox->isChecked());
    RaytechLabel->setVisible(RaytechEnabledBox->isChecked());
}

void TDataInputForm::PushToPositionWindow()
{
    if (!PositionForm || !PositionForm->DataInputEnabledBox->isChecked())
        return;
    TDataInputTexts texts;
    texts.InputLatitude = Text(InputLatitude);
    texts.InputLongitude = Text(InputLongitude);
    texts.InputDateTime = Text(InputDateTime);
    texts.AvgCourse = Text(AvgCourse);
    texts.AvgSpeed = Text(AvgSpeed);
    texts.AvgWindDir = Text(AvgWindDir);
    texts.AvgWindSpeed = Text(AvgWindSpeed);
    const TPositionPush push = PositionPushTexts(texts, PositionForm->Rules.DisplayFormat);
    PositionForm->SetFromDataInput(PositionForm->LatBox, push.LatBox);
    PositionForm->SetFromDataInput(PositionForm->LonBox, push.LonBox);
    PositionForm->SetFromDataInput(PositionForm->DateTimeBox, push.DateTimeBox);
    PositionForm->SetFromDataInput(PositionForm->CourseBox, push.CourseBox);
    PositionForm->SetFromDataInput(PositionForm->SpeedBox, push.SpeedBox);
    PositionForm->SetFromDataInput(PositionForm->WindDirectionBox, push.WindDirectionBox);
    PositionForm->SetFromDataInput(PositionForm->WindSpeedBox, push.WindSpeedBox);
    PositionForm->LastDataInput = tickTime_ != 0 ? tickTime_ : ProgramNow();
    PositionForm->StorePosition();
}

void TDataInputForm::SyncPositionWindow()
{
    if (PositionForm) {
        if (IsInputActive()) {
            PositionForm->DataInputEnabledBox->setChecked(true);
            PositionForm->DataInputEnabledBoxClick();
        } else {
            Unchecking = true;
            PositionForm->DataInputEnabledBox->setChecked(false);
            PositionForm->DataInputEnabledBoxClick();
            Unchecking = false;
        }
    }
    CloseButton->setText(AnsiToUnicode(CloseButtonCaption(IsInputActive())));
}

void TDataInputForm::MakeInputsEditable()
{
    for (QLineEdit* box : {InputLatitude, InputLongitude, InputDateTime, InputCourse, InputSpeed, InputWindDir,
                           InputWindSpeed, InputMagVar}) {
        SetGrey(box, false);
        box->setReadOnly(box == InputMagVar ? box->isReadOnly() : false);
    }
    for (QLineEdit* box : {AvgCourse, AvgSpeed, AvgWindDir, AvgWindSpeed})
        SetGrey(box, true);
    if (PositionForm)
        PositionForm->EndDataInputLook();
}

void TDataInputForm::ComputeMagVar()
{
    double epoch = 0;
    const double variation = WmmDeclination(Latitude, Longitude, &epoch);
    MagneticVariation = variation;
    if (!IsNoValue(variation)) {
        InputMagVar->setText(AnsiToUnicode(MagVarBoxText(variation)));
        SetGrey(InputMagVar, true);
        if (epoch > 0)
            InputMagVar->setToolTip(AnsiToUnicode(MagVarComputedHint(epoch)));
    } else {
        SetGrey(InputMagVar, false);
        InputMagVar->setToolTip(QLatin1StringView(MagVarUnknownHint));
    }
}

void TDataInputForm::InputMagVarChange()
{
    MagneticVariation = MagVarFromText(Text(InputMagVar));
}

void TDataInputForm::LogLine(const QByteArray& line)
{
    if (!ShowLogBox->isChecked())
        return;
    for (const QByteArray& shown : LogHold.Take(line))
        LogMemo->appendPlainText(AnsiToUnicode(shown));
}

void TDataInputForm::closeEvent(QCloseEvent* event)
{
    const bool positionClosingIt = PositionForm && (PositionForm->Closing || PositionForm->ClosingDataInputOnRequest);
    const QByteArray question = DataInputCloseQuestion(
        {NMEAenabledBox->isChecked(), PTC2EnabledBox->isChecked(), RaytechEnabledBox->isChecked(),
         DfWEnabledBox->isChecked(), false},
        false, false, positionClosingIt);
    if (!question.isEmpty() && ShowMessageDialog(this, question, mtConfirmation, mbYes | mbNo) != mrYes) {
        event->ignore();
        return;
    }
    Closing = true;
    timer_.reset();
    NMEAenabledBox->setChecked(false);
    PTC2EnabledBox->setChecked(false);
    SimulateBox->setChecked(false);
    SyncPositionWindow();
    Closing = false;
    TForm2::closeEvent(event);
}
