/*
 * Runs the position report window: its boxes, their stored contents and the timer that sends
 * reports and writes the log. Positions arrive by typing, through WMPositionUpdate from the shared
 * current fix, or through SetFromDataInput, which also greys the box to mark it as filled by the
 * data input. CollectData copies the boxes into one TPositionData, which validation, the weather
 * age check and saving share. Ten times a second ReportTimerTick gathers the window's state, lets
 * the rule functions decide and carries out the result. Text changes move the change stamps, so
 * loading reads the stamps after the texts. Closing saves first, then closes the data input window
 * and drops the timer.
 */
#include "PositionForm.h"

#include "HintSwitch.h"

#include "BvDialogs.h"
#include "Codepage.h"
#include "DataInputForm.h"
#include "DateTimeUtils.h"
#include "NumberText.h"
#include "PositionSettings.h"
#include "SettingsStores.h"
#include "SubTimer.h"
#include "IniFile2.h"
#include "Mail.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

// Set by the constructor itself and null again once the closed window has been deleted.
QPointer<TPositionForm> PositionForm;

namespace {

// Times are counted in days, so the timer divides this by 86400: 0.1 s is about 0.00000116 day.
constexpr double TickSeconds = 0.1;

QByteArray PositionFormText(const QLineEdit* box)
{
    return UnicodeToAnsi(box->text());
}

// For an editable box currentText() is what stands in the edit line, so a typed course that is not
// in the list is returned as well.
QByteArray PositionFormText(const QComboBox* box)
{
    return UnicodeToAnsi(box->currentText());
}

// The blank first item leaves a new box empty instead of preset to "N". The box is editable, so a
// direction in degrees can be typed beside the sixteen points.
QComboBox* DirectionCombo(QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    box->addItem(QString());
    for (const char* point : {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE", "S", "SSW", "SW", "WSW", "W",
                              "WNW", "NW", "NNW"})
        box->addItem(QLatin1StringView(point));
    return box;
}

// The locale's short date as a pattern of d, m and y elements.
QByteArray LocaleShortDatePattern()
{
    // Qt writes months as M and keeps m for minutes, while the display format wants m for months:
    // "dd.MM.yyyy" becomes "dd.mm.yyyy".
    return UnicodeToAnsi(QLocale().dateFormat(QLocale::ShortFormat)).replace('M', 'm');
}

// The weather boxes' keys and their change stamps' keys, in the order they are written.
struct TWeatherKeys {
    // Also the index of the box's stamp in Changed.
    TWeatherBox Box;
    const char* Key;
    // Spelled out for each row because it does not follow from Key: "Cloud Cover" goes with "Cloud
    // Time".
    const char* StampKey;
};
// SaveDataBoxes writes the texts in this order, while lookups go by Box. A new weather box needs a
// row here and one in StampOrder, and a line edit also needs its pair in WeatherEdits.
const TWeatherKeys WeatherKeys[] = {
    {TWeatherBox::WindDirection, WindDirectionKey, "Wind Dir Time"},
    {TWeatherBox::WindSpeed, WindSpeedKey, "Wind Speed Time"},
    {TWeatherBox::Barometer, BarometerKey, "Barometer Time"},
    {TWeatherBox::WaveHeight, "Wave Height", "Wave Height Time"},
    {TWeatherBox::WavePeriod, "Wave Period", "Wave Period Time"},
    {TWeatherBox::SwellDirection, "Swell Direction", "Swell Dir Time"},
    {TWeatherBox::SwellPeriod, "Swell Period", "Swell Period Time"},
    {TWeatherBox::SwellHeight, "Swell Height", "Swell Height Time"},
    {TWeatherBox::BaroTrend, "Baro Trend", "Baro Trend Time"},
    {TWeatherBox::CloudCover, "Cloud Cover", "Cloud Time"},
    {TWeatherBox::Visibility, "Visibility", "Visibility Time"},
    {TWeatherBox::AirTemp, "Air Temp", "Air Temp Time"},
    {TWeatherBox::SeaTemp, "Sea Temp", "Sea Temp Time"},
};
// The stamps in the order they are written after the units.
const TWeatherBox StampOrder[] = {
    TWeatherBox::WindDirection, TWeatherBox::WindSpeed,   TWeatherBox::WaveHeight, TWeatherBox::WavePeriod,
    TWeatherBox::SwellDirection, TWeatherBox::SwellPeriod, TWeatherBox::SwellHeight, TWeatherBox::Barometer,
    TWeatherBox::BaroTrend,     TWeatherBox::CloudCover,  TWeatherBox::Visibility, TWeatherBox::AirTemp,
    TWeatherBox::SeaTemp,
};

// Linear search through the table, which has thirteen rows.
const TWeatherKeys& KeysOf(TWeatherBox box)
{
    for (const TWeatherKeys& keys : WeatherKeys)
        if (keys.Box == box)
            return keys;
    // Keeps the returned reference valid for a value without a row. Such a box would share the
    // wind direction's keys, so the table has to stay complete.
    return WeatherKeys[0];
}

const char* WeatherKey(TWeatherBox box)
{
    return KeysOf(box).Key;
}

const char* StampKey(TWeatherBox box)
{
    return KeysOf(box).StampKey;
}

// A stamp never set is written as the time of writing.
QByteArray ChangeStampText(TDateTime stamp)
{
    return PositionTimeStamp(stamp != 0 ? stamp : ProgramNow());
}

// The comment memo keeps its line breaks as 0xB6 in the settings.
constexpr char CommentLineBreak = '\xB6';

// The autoFillBackground flag is more than a look: NowAction reads it on DateTimeBox to learn
// whether the data input fills that box.
void PositionFormSetGrey(QWidget* box, bool grey)
{
    box->setBackgroundRole(grey ? QPalette::Button : QPalette::Base);
    box->setAutoFillBackground(grey);
}

} // namespace

// The parts depend on their order: widgets first, then the connections, then the stored values,
// whose signals set up the tabs and the grey boxes, and the timer last. Until creating_ is cleared
// at the end, DataInputEnabledBoxClick makes the data input window but does not show it.
TPositionForm::TPositionForm(QWidget* owner)
    : TForm2(owner, false, false)
{
    setObjectName(QStringLiteral("PositionForm"));
    setWindowTitle(QStringLiteral("Position Report / MAROB "));
    // The data input, the on-connect reports and the blog window reach the window through this.
    PositionForm = this;
    // Closed is gone (its timer stops at close): the next opening builds a running window from the
    // saved settings, and shutdown does not wait for it.
    setAttribute(Qt::WA_DeleteOnClose);
    // Chosen before the widgets because the date label takes its text from this format, and
    // StorePosition later parses the date box with the same one.
    Rules.DisplayFormat = TDisplayTimeFormat::Choose(LocaleShortDatePattern(), ProgramNow());

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    PageControl1 = new QTabWidget(central);
    auto* positionTab = new QWidget(PageControl1);
    auto* form = new QFormLayout(positionTab);
    LatBox = new QLineEdit(positionTab);
    LonBox = new QLineEdit(positionTab);
    DateTimeBox = new QLineEdit(positionTab);
    DateLabel = new QLabel(AnsiToUnicode(Rules.DisplayFormat.DateLabel()), positionTab);
    NowButton = new QPushButton(QStringLiteral("&Now"), positionTab);
    CourseBox = new QLineEdit(positionTab);
    SpeedBox = new QLineEdit(positionTab);
    IncludeWeatherBox = new QCheckBox(QStringLiteral("Include Weather in Report"), positionTab);
    CommentBox = new QPlainTextEdit(positionTab);
    form->addRow(QStringLiteral("Latitude"), LatBox);
    form->addRow(QStringLiteral("Longitude"), LonBox);
    form->addRow(DateLabel, DateTimeBox);
    form->addRow(QString(), NowButton);
    form->addRow(AnsiToUnicode("Course (\xB0T)"), CourseBox);
    form->addRow(QStringLiteral("Speed (kts):"), SpeedBox);
    form->addRow(IncludeWeatherBox);
    form->addRow(QStringLiteral("Comment"), CommentBox);
    PageControl1->addTab(positionTab, QStringLiteral("Position"));

    WeatherTab = new QWidget(PageControl1);
    auto* weather = new QFormLayout(WeatherTab);
    WindDirectionBox = DirectionCombo(WeatherTab);
    SwellDirectionBox = DirectionCombo(WeatherTab);
    auto edit = [this] { return new QLineEdit(WeatherTab); };
    WindSpeedBox = edit(); WaveHeightBox = edit(); WavePeriodBox = edit(); SwellHeightBox = edit();
    SwellPeriodBox = edit(); AirTempBox = edit(); SeaTempBox = edit(); BarometerBox = edit();
    BaroTrendBox = edit(); CloudCoverBox = edit(); VisibilityBox = edit();
    MetersButton = new QRadioButton(QStringLiteral("Meters"), WeatherTab);
    FeetButton = new QRadioButton(QStringLiteral("Feet"), WeatherTab);
    CelsiusButton = new QRadioButton(QStringLiteral("Celsius"), WeatherTab);
    FarenheitButton = new QRadioButton(QStringLiteral("Farenheit"), WeatherTab);
    // Heights and temperatures are chosen apart: one tab holds both pairs.
    auto* heightUnits = new QButtonGroup(WeatherTab);
    heightUnits->addButton(MetersButton);
    heightUnits->addButton(FeetButton);
    auto* temperatureUnits = new QButtonGroup(WeatherTab);
    temperatureUnits->addButton(CelsiusButton);
    temperatureUnits->addButton(FarenheitButton);
    MarineReportBox = new QCheckBox(QStringLiteral("Marine Report"), WeatherTab);
    weather->addRow(QStringLiteral("Wind direction"), WindDirectionBox);
    weather->addRow(QStringLiteral("Wind speed"), WindSpeedBox);
    weather->addRow(MarineReportBox);
    weather->addRow(MetersButton, FeetButton);
    weather->addRow(QStringLiteral("Wave height"), WaveHeightBox);
    weather->addRow(QStringLiteral("Wave period"), WavePeriodBox);
    weather->addRow(QStringLiteral("Swell direction"), SwellDirectionBox);
    weather->addRow(QStringLiteral("Swell height"), SwellHeightBox);
    weather->addRow(QStringLiteral("Swell period"), SwellPeriodBox);
    weather->addRow(CelsiusButton, FarenheitButton);
    weather->addRow(QStringLiteral("Air temp"), AirTempBox);
    weather->addRow(QStringLiteral("Sea temp"), SeaTempBox);
    weather->addRow(QStringLiteral("Barometer"), BarometerBox);
    weather->addRow(QStringLiteral("3-HR Trend"), BaroTrendBox);
    weather->addRow(QStringLiteral("Clouds (%)"), CloudCoverBox);
    weather->addRow(QStringLiteral("Vis (NM)"), VisibilityBox);
    layout->addWidget(PageControl1);

    auto* group = new QGroupBox(QStringLiteral("Data Input"), central);
    auto* groupLayout = new QHBoxLayout(group);
    DataInputEnabledBox = new QCheckBox(QStringLiteral("Data input Enabled"), group);
    DataInputLabel = new QLabel(group);
    DataInputSetupButton = new QPushButton(QStringLiteral("Setup..."), group);
    groupLayout->addWidget(DataInputEnabledBox);
    groupLayout->addWidget(DataInputLabel, 1);
    groupLayout->addWidget(DataInputSetupButton);
    layout->addWidget(group);
    layout->addWidget(BuildReportTabs(central));
    CloseButton = new QPushButton(QStringLiteral("Close"), central);
    ShowHintBox = new QCheckBox(QStringLiteral("Show Hints"), central);
    ShowHintBox->setChecked(true);
    auto* bottom = new QHBoxLayout();
    bottom->addWidget(ShowHintBox);
    bottom->addStretch();
    bottom->addWidget(CloseButton);
    layout->addLayout(bottom);
    setCentralWidget(central);
    new THintSwitch(this, ShowHintBox);

    connect(NowButton, &QPushButton::clicked, this, [this] { NowAction(); });
    // editingFinished comes from the operator leaving the box or pressing Enter, not from setText.
    // Filling the boxes from code therefore does not store a position by this route.
    connect(LatBox, &QLineEdit::editingFinished, this, [this] { StorePosition(); });
    connect(LonBox, &QLineEdit::editingFinished, this, [this] { StorePosition(); });
    connect(DateTimeBox, &QLineEdit::editingFinished, this, [this] { StorePosition(); });
    // Lets a complete position be pasted into the latitude box. The first setText emits
    // textChanged and enters this handler again, so SplitLatitudePaste has to return false for a
    // latitude alone or the calls would not end.
    connect(LatBox, &QLineEdit::textChanged, this, [this] {
        QByteArray lat, lon;
        if (SplitLatitudePaste(PositionFormText(LatBox), lat, lon)) {
            LatBox->setText(AnsiToUnicode(lat));
            LonBox->setText(AnsiToUnicode(lon));
        }
    });
    // Waits for the end of editing, since rewriting the text during typing would disturb a
    // half-entered course.
    connect(CourseBox, &QLineEdit::editingFinished, this,
            [this] { CourseBox->setText(AnsiToUnicode(NormaliseCourseText(PositionFormText(CourseBox)))); });
    for (QComboBox* box : {WindDirectionBox, SwellDirectionBox})
        connect(box->lineEdit(), &QLineEdit::editingFinished, this,
                [box] { box->setEditText(AnsiToUnicode(NormaliseCourseText(PositionFormText(box)))); });
    // Makes one handler per box: box is captured by value, so each handler keeps its own index
    // into Changed. It takes no arguments and thus fits the signals of both combo boxes and line
    // edits.
    auto stamp = [this](TWeatherBox box) { return [this, box] { Changed[int(box)] = ProgramNow(); }; };
    connect(WindDirectionBox, &QComboBox::currentTextChanged, this, stamp(TWeatherBox::WindDirection));
    connect(SwellDirectionBox, &QComboBox::currentTextChanged, this, stamp(TWeatherBox::SwellDirection));
    for (const auto& [box, kind] : WeatherEdits())
        connect(box, &QLineEdit::textChanged, this, stamp(kind));
    connect(CourseBox, &QLineEdit::textChanged, this, [this] { CourseChanged = ProgramNow(); });
    connect(SpeedBox, &QLineEdit::textChanged, this, [this] { SpeedChanged = ProgramNow(); });
    connect(CommentBox, &QPlainTextEdit::textChanged, this, [this] { CommentChanged = ProgramNow(); });
    connect(IncludeWeatherBox, &QCheckBox::toggled, this, [this](bool on) {
        // The index is -1 while the tab is out, which prevents adding it twice. removeTab does not
        // delete the page, so the weather boxes keep their texts and CollectData can read them at
        // any time.
        const int index = PageControl1->indexOf(WeatherTab);
        if (on && index < 0)
            PageControl1->addTab(WeatherTab, QStringLiteral("Weather"));
        else if (!on && index >= 0)
            PageControl1->removeTab(index);
    });
    // Switches the units of height and the wave, swell and sea temperature boxes. Wind, barometer,
    // trend, clouds, visibility and air temperature stay open without a marine report.
    connect(MarineReportBox, &QCheckBox::toggled, this, [this](bool on) {
        for (QWidget* w : std::initializer_list<QWidget*>{MetersButton, FeetButton, WaveHeightBox, WavePeriodBox,
                                                          SwellHeightBox, SwellDirectionBox, SwellPeriodBox, SeaTempBox}) {
            w->setEnabled(on);
            PositionFormSetGrey(w, !on);
        }
    });
    // Connected to clicked, not toggled, so setChecked from code only moves the tick. Code that
    // also wants the effect calls DataInputEnabledBoxClick itself, as LoadWindowState does.
    connect(DataInputEnabledBox, &QCheckBox::clicked, this, [this] { DataInputEnabledBoxClick(); });
    connect(DataInputSetupButton, &QPushButton::clicked, this, [this] {
        if (setupGuard_)
            return;
        // While the window is being made and shown, a second click returns at once, and
        // DataInputEnabledBoxClick skips its own opening branch.
        setupGuard_ = true;
        if (!DataInputForm)
            DataInputForm = new TDataInputForm(nullptr);
        DataInputForm->show();
        setupGuard_ = false;
    });
    // "Hide" (auto mode) minimises: a window with its own taskbar button goes to the taskbar, any
    // other hides and brings up the main window. Escape does the same as the button.
    SetCancelButton(CloseButton);
    connect(CloseButton, &QPushButton::clicked, this, [this] {
        // The caption is the switch: UpdateAutoMode and LoadWindowState set it from the auto mode,
        // and any text but "Hide" closes the window. A changed caption has to be changed here too.
        if (CloseButton->text() != QStringLiteral("Hide")) {
            close();
        } else if (HasOwnTaskbarButton()) {
            showMinimized();
        } else {
            hide();
            if (QWidget* main = Owner()) {
                main->show();
                main->raise();
            }
        }
    });

    // With either coordinate unknown both boxes are left alone here, so half a position is not
    // shown.
    if (!IsNoValue(CurrentLatitude) && !IsNoValue(CurrentLongitude)) {
        const TPositionBoxTexts texts = PositionUpdateTexts();
        LatBox->setText(AnsiToUnicode(texts.Latitude));
        LonBox->setText(AnsiToUnicode(texts.Longitude));
    }
    DateTimeBox->setText(AnsiToUnicode(FormatDisplayTime(CurrentPositionTime)));
    // A new check box is off, so this emits toggled and adds the Weather tab, which has not been
    // in the tab widget until now. LoadWindowState can take it out again.
    IncludeWeatherBox->setChecked(true);
    // On and then off is deliberate: a new box is already off, and setChecked(false) alone would
    // emit nothing. The second call runs the handler that disables and greys the marine boxes.
    MarineReportBox->setChecked(true);
    MarineReportBox->setChecked(false);
    LoadReportSettings();
    // Opened while the data input already runs: take its readings from the start.
    if (DataInputForm && DataInputForm->IsInputActive())
        DataInputEnabledBox->setChecked(true);
    // Comes after the check for a running data input, so LoadWindowState finds the box ticked and
    // does not start the input a second time.
    if (UserIni)
        LoadWindowState(*UserIni);
    ShowCustomPreview();
    ShowFooterPreview();

    // The timer is set again at the end of each run, so the tenth of a second counts from the end
    // of the work and slow ticks do not pile up. Closing is tested before timer_ is used because
    // closeEvent resets that pointer.
    timer_ = std::make_unique<TSubTimer>(QByteArrayLiteral("PositionReport"), [this] {
        ReportTimerTick();
        if (!Closing)
            timer_->SetDueTime(ProgramNow() + TickSeconds / 86400);
    });
    timer_->SetDueTime(ProgramNow() + TickSeconds / 86400);
    Rules.WindowStart = ProgramNow();
    // From here on, a click on the data input box may bring up its window.
    creating_ = false;
}

TPositionForm::~TPositionForm()
{
    // Ends the callback while the members it uses still exist. After a normal close the pointer is
    // already empty and this does nothing; it matters for a window destroyed without closeEvent.
    timer_.reset();
}

TDataInputForm* TPositionForm::DataInput() const
{
    return DataInputForm.data();
}

// Runs for the Now button and for the automatic Now of the timer. ReportTime moves in both cases,
// whether or not the date box may be written.
void TPositionForm::NowAction()
{
    ReportTime = ProgramNow();
    // A grey date box belongs to the data input and keeps its time. StorePosition then parses that
    // time, so the stored time can differ from ReportTime.
    if (!DateTimeBox->autoFillBackground())
        DateTimeBox->setText(AnsiToUnicode(FormatDisplayTime(ReportTime)));
    StorePosition();
}

void TPositionForm::StorePosition()
{
    // The time comes from the text of the date box, not from ReportTime, so a date typed by the
    // operator is the one stored.
    const TDateTime time = Rules.DisplayFormat.ParseDisplayTime(PositionFormText(DateTimeBox));
    // A set hook takes the place of the settings write. With neither a hook nor settings the
    // position is dropped.
    if (StoreHook)
        StoreHook(PositionFormText(LatBox), PositionFormText(LonBox), time, PositionFormText(CourseBox), PositionFormText(SpeedBox));
    else if (UserIni)
        ::StorePosition(*UserIni, PositionFormText(LatBox), PositionFormText(LonBox), time, PositionFormText(CourseBox),
                        PositionFormText(SpeedBox));
}

// Overwrites the five boxes with the shared fix, including texts being edited. setText emits no
// editingFinished, so StorePosition does not run and the update is written to the settings
// explicitly below.
void TPositionForm::WMPositionUpdate()
{
    const TPositionBoxTexts texts = PositionUpdateTexts();
    LatBox->setText(AnsiToUnicode(texts.Latitude));
    LonBox->setText(AnsiToUnicode(texts.Longitude));
    DateTimeBox->setText(AnsiToUnicode(FormatDisplayTime(CurrentPositionTime)));
    CourseBox->setText(AnsiToUnicode(texts.Course));
    SpeedBox->setText(AnsiToUnicode(texts.Speed));
    if (UserIni)
        WritePositionUpdate(*UserIni, texts);
}

// Queues the update for the window's event loop instead of changing the boxes inside the caller.
// Without a window nothing is posted.
void PostPositionUpdate()
{
    if (PositionForm)
        QMetaObject::invokeMethod(
            PositionForm.data(),
            [] {
                // Looked up again when the call runs, since the global may have changed between
                // posting and running.
                if (PositionForm)
                    PositionForm->WMPositionUpdate();
            },
            Qt::QueuedConnection);
}

// Returns the boxes to the operator but keeps their last texts. Clearing the grey of DateTimeBox
// is what lets NowAction write it again.
void TPositionForm::EndDataInputLook()
{
    for (QWidget* box : std::initializer_list<QWidget*>{LatBox, LonBox, DateTimeBox, SpeedBox, CourseBox,
                                                        WindDirectionBox, WindSpeedBox})
        PositionFormSetGrey(box, false);
    NowButton->setEnabled(true);
}

// Derives the caption of the close button from the boxes as they stand now, and with it what a
// click on the button does. A missing data input window counts as inactive.
void TPositionForm::UpdateAutoMode()
{
    TAutoModeInputs in;
    in.DataInputActive = DataInputForm && DataInputForm->IsInputActive();
    in.WL2KOnConnect = WL2KOnConnectBox->isChecked();
    in.WL2KTimed = TimedReportBox[int(TReportKind::Winlink)]->isChecked();
    in.YRTimed = TimedReportBox[int(TReportKind::Yotreps)]->isChecked();
    in.CRTimed = TimedReportBox[int(TReportKind::Custom)]->isChecked();
    in.CROnConnect = CROnConnectBox->isChecked();
    CloseButton->setText(AnsiToUnicode(CloseButtonCaption(AutoMode(in))));
}

void TPositionForm::DataInputEnabledBoxClick()
{
    if (!DataInputEnabledBox->isChecked()) {
        // When the data input window is itself closing or taking out the tick, it must not be
        // closed again from here.
        if (DataInputForm && !DataInputForm->Closing && !DataInputForm->Unchecking) {
            // Marks the close as asked for by this box for just as long as close() runs.
            ClosingDataInputOnRequest = true;
            DataInputForm->close();
            ClosingDataInputOnRequest = false;
        }
        // The boxes are the operator's again: Now writes the date box.
        EndDataInputLook();
    } else if (!setupGuard_) {
        if (!DataInputForm)
            DataInputForm = new TDataInputForm(nullptr);
        // Stays hidden during construction, and an input that is already running is not brought up
        // again.
        if (!creating_ && DataInputForm->isHidden() && !DataInputForm->IsInputActive())
            DataInputForm->show();
    }
    UpdateAutoMode();
}

// Takes the texts as they stand, unchecked. The weather fields are filled even with the weather
// left out of the report; IncludeWeather tells the reader whether they count.
TPositionData TPositionForm::CollectData() const
{
    TPositionData d;
    d.Latitude = PositionFormText(LatBox);
    d.Longitude = PositionFormText(LonBox);
    d.DateTime = PositionFormText(DateTimeBox);
    d.Course = PositionFormText(CourseBox);
    d.Speed = PositionFormText(SpeedBox);
    d.Comment = UnicodeToAnsi(CommentBox->toPlainText());
    d.YRCallsign = PositionFormText(YRCallsignBox);
    d.MTMMSI = PositionFormText(MTMMSIbox);
    d.Box(TWeatherBox::WindDirection) = PositionFormText(WindDirectionBox);
    d.Box(TWeatherBox::SwellDirection) = PositionFormText(SwellDirectionBox);
    for (const auto& [box, kind] : WeatherEdits())
        d.Box(kind) = PositionFormText(box);
    d.IncludeWeather = IncludeWeatherBox->isChecked();
    d.MarineReport = MarineReportBox->isChecked();
    d.Celsius = CelsiusButton->isChecked();
    d.Fahrenheit = FarenheitButton->isChecked();
    d.Meters = MetersButton->isChecked();
    d.Feet = FeetButton->isChecked();
    return d;
}

// Returns the five position fields to their boxes after validation. Comment and weather texts of d
// are not written back.
void TPositionForm::WriteBack(const TPositionData& d)
{
    // Only texts that trimming changed are written, so no change stamp moves without cause.
    auto put = [](QLineEdit* box, const QByteArray& text) {
        // With "12" in both places nothing is set and CourseChanged stays; " 12" against "12"
        // rewrites the box and moves the stamp.
        if (PositionFormText(box) != text)
            box->setText(AnsiToUnicode(text));
    };
    put(LatBox, d.Latitude);
    put(LonBox, d.Longitude);
    put(DateTimeBox, d.DateTime);
    put(CourseBox, d.Course);
    put(SpeedBox, d.Speed);
}

// The rules work on a copy of the boxes, which is written back even when the report is refused.
// With showDialog false a refusal moves the focus but shows no message.
bool TPositionForm::ValidateReport(const QByteArray& kind, bool showDialog)
{
    TPositionData data = CollectData();
    const TValidationResult result = Rules.ValidateReport(kind, data, ProgramNow());
    WriteBack(data);
    if (result.Ok())
        return true;
    QWidget* focus = nullptr;
    // A field not listed here leaves focus null: the message can still appear, but tab and focus
    // stay where they are.
    switch (result.Focus) {
    case TPositionField::Latitude: focus = LatBox; break;
    case TPositionField::Longitude: focus = LonBox; break;
    case TPositionField::DateTime: focus = DateTimeBox; break;
    case TPositionField::Course: focus = CourseBox; break;
    case TPositionField::Speed: focus = SpeedBox; break;
    case TPositionField::Comment: focus = CommentBox; break;
    default: break;
    }
    if (focus) {
        // The Position tab was added first and Weather is appended behind it, so index 0 is the
        // page that holds these boxes. It has to be in front for the focus to be seen.
        PageControl1->setCurrentIndex(0);
        focus->setFocus();
        // The comment box is no QLineEdit; the cast then gives null and its text is not selected.
        if (auto* edit = qobject_cast<QLineEdit*>(focus))
            edit->selectAll();
    }
    if (showDialog)
        ShowMessageDialog(this, result.MessageText(), mtError, mbOK);
    return false;
}

// True means that sending may go on. With no stale names nothing is asked; otherwise any answer
// but Yes, closing the dialog included, returns false.
bool TPositionForm::ConfirmFreshWeather()
{
    const QByteArrayList names = StaleWeatherNames(CollectData(), Changed, ProgramNow());
    if (names.isEmpty())
        return true;
    return ShowMessageDialog(this, StaleWeatherQuestion(names), mtWarning, mbYes | mbNo) == mrYes;
}

void TPositionForm::SetFromDataInput(QLineEdit* box, const QByteArray& text)
{
    // An empty text stands for no reading: the box keeps its text and its colour, so a value typed
    // by the operator is not wiped.
    if (text.isEmpty())
        return;
    box->setText(AnsiToUnicode(text));
    PositionFormSetGrey(box, true);
}

// As for line edits, but setEditText also takes directions that are not among the list's items.
void TPositionForm::SetFromDataInput(QComboBox* box, const QByteArray& text)
{
    if (text.isEmpty())
        return;
    box->setEditText(AnsiToUnicode(text));
    PositionFormSetGrey(box, true);
}

// Works in three steps: collect the state into one struct, let the rule functions decide, then
// carry out the decisions. The window's members are changed here and not in ReportTimerDecisions,
// which gets the struct.
TReportTickResult TPositionForm::ReportTimerTick()
{
    TReportTickInputs in;
    // One reading of the clock serves the whole tick, so the decisions do not shift while dialogs
    // or sending take time.
    in.Now = ProgramNow();
    in.DataInputEnabled = DataInputEnabledBox->isChecked();
    in.LastDataInput = LastDataInput;
    in.CurrentSpeed = CurrentSpeed;
    in.LastAutoNow = LastAutoNow;
    in.ReportTime = ReportTime;
    // Has to come before the loop, which copies TimedReports into the inputs.
    CollectTimedReports();
    for (int k = 0; k < ReportKindCount; ++k)
        in.Reports[k] = TimedReports[k];
    in.LogEnabled = LogEnabledBox->isChecked();
    in.LogInterval = UnicodeToAnsi(LogIntervalBox->text());
    in.LastLogReportTime = LastLogReportTime;
    // May alter the stamps inside the struct, so they are copied back to the window before the
    // decisions use them. The result is a bit mask by report kind: 5, binary 101, means kinds 0
    // and 2 were changed.
    const unsigned pulled = PullStampsToClock(Rules, in);
    LastAutoNow = in.LastAutoNow;
    LastLogReportTime = in.LastLogReportTime;
    for (int k = 0; k < ReportKindCount; ++k)
        if (pulled & (1u << k))
            LastSent[k] = TimedReports[k].LastSent = in.Reports[k].LastSent;  // stored when the window closes
    const TReportTickResult out = ReportTimerDecisions(Rules, in);
    if (in.DataInputEnabled)
        DataInputLabel->setText(AnsiToUnicode(out.DataInputLabel));
    if (out.EndDataInputLook)
        EndDataInputLook();
    // Done before the sending below, so reports of the same tick go out after the date box and
    // ReportTime have been renewed.
    if (out.DoAutoNow) {
        NowAction();
        LastAutoNow = in.Now;
    }
    for (int k = 0; k < ReportKindCount; ++k) {
        // A kind may have no box for the hint; whether it is sent does not depend on that.
        if (TimedReportBox[k])
            TimedReportBox[k]->setToolTip(AnsiToUnicode(out.Hints[k]));
        if (out.Send[k])
            SendReport(TReportKind(k));
    }
    LogEnabledBox->setToolTip(AnsiToUnicode(out.LogHint));
    if (out.WriteLogEntry) {
        WriteLogEntry();
        // The log counts from ReportTime, which NowAction may have moved a few lines above, and
        // not from the time of the tick.
        LastLogReportTime = ReportTime;
    }
    return out;
}

void TPositionForm::closeEvent(QCloseEvent* event)
{
    // Set before anything else, because the timer callback reads it to decide whether to set the
    // timer again.
    Closing = true;
    // The boxes are stored before the data input window closes, so nothing that its closing does
    // to them reaches the settings.
    SaveSettings();
    if (DataInputForm)
        DataInputForm->close();
    // Deletion waits for the event loop; without this, ticks could still send reports from a
    // closed window.
    timer_.reset();
    TForm2::closeEvent(event);
}

// One list pairs the line edits with their kinds for the stamp handlers, CollectData and
// LoadDataBoxes. The two direction boxes are combos and are handled separately in those places.
std::vector<std::pair<QLineEdit*, TWeatherBox>> TPositionForm::WeatherEdits() const
{
    return {{WindSpeedBox, TWeatherBox::WindSpeed},     {WaveHeightBox, TWeatherBox::WaveHeight},
            {WavePeriodBox, TWeatherBox::WavePeriod},   {SwellHeightBox, TWeatherBox::SwellHeight},
            {SwellPeriodBox, TWeatherBox::SwellPeriod}, {AirTempBox, TWeatherBox::AirTemp},
            {SeaTempBox, TWeatherBox::SeaTemp},         {BarometerBox, TWeatherBox::Barometer},
            {BaroTrendBox, TWeatherBox::BaroTrend},     {CloudCoverBox, TWeatherBox::CloudCover},
            {VisibilityBox, TWeatherBox::Visibility}};
}

// Fills texts first, then units, then stamps. The textChanged handlers are already connected, so
// stamps read any earlier would be overwritten with the present time.
void TPositionForm::LoadDataBoxes(const TIniFile2& ini)
{
    const QByteArray section = PositionReportSectionName;
    CourseBox->setText(AnsiToUnicode(ini.ReadString(section, CourseBoxKey, QByteArray())));
    SpeedBox->setText(AnsiToUnicode(ini.ReadString(section, SpeedBoxKey, QByteArray())));
    // A settings value is a single line, so the comment is stored with 0xB6 between its lines and
    // is split up again here.
    CommentBox->setPlainText(
        AnsiToUnicode(ini.ReadString(section, CommentKey, QByteArray()).replace(CommentLineBreak, '\n')));
    const auto text = [&](TWeatherBox box) {
        return AnsiToUnicode(ini.ReadString(section, WeatherKey(box), QByteArray()));
    };
    WindDirectionBox->setEditText(text(TWeatherBox::WindDirection));
    SwellDirectionBox->setEditText(text(TWeatherBox::SwellDirection));
    for (const auto& [box, kind] : WeatherEdits())
        box->setText(text(kind));
    (ini.ReadBool(section, FahrenheitKey, false) ? FarenheitButton : CelsiusButton)->setChecked(true);
    (ini.ReadBool(section, FeetKey, false) ? FeetButton : MetersButton)->setChecked(true);
    // The stamps last: filling the boxes above moved them.
    auto readStamp = [&ini, &section](const char* key) {
        return ParseDateTimeText(ini.ReadString(section, key, QByteArray()));
    };
    CourseChanged = readStamp("Course Time");
    SpeedChanged = readStamp("Speed Time");
    CommentChanged = readStamp("Comment Time");
    for (const TWeatherKeys& keys : WeatherKeys)
        Changed[int(keys.Box)] = readStamp(keys.StampKey);
    // If this changes the tick, the toggled handler enables or greys the marine boxes. With no
    // change no signal comes, and the boxes already have the right state.
    MarineReportBox->setChecked(ini.ReadBool(section, "Marine Report", false));
}

// The counterpart of LoadDataBoxes: a key added to one has to be added to the other.
void TPositionForm::SaveDataBoxes(TIniFile2& ini) const
{
    const QByteArray section = PositionReportSectionName;
    const TPositionData data = CollectData();
    ini.WriteString(section, CourseBoxKey, data.Course);
    ini.WriteString(section, SpeedBoxKey, data.Speed);
    // Replaces in a copy, since replace() changes the array it is called on and data is const.
    ini.WriteString(section, CommentKey, QByteArray(data.Comment).replace('\n', CommentLineBreak));
    for (const TWeatherKeys& keys : WeatherKeys)
        ini.WriteString(section, keys.Key, data.Box(keys.Box));
    // One flag stores a pair of buttons: false is read back as Celsius, and likewise as metres for
    // the next key.
    ini.WriteBool(section, FahrenheitKey, FarenheitButton->isChecked());
    ini.WriteBool(section, FeetKey, FeetButton->isChecked());
    ini.WriteString(section, "Course Time", ChangeStampText(CourseChanged));
    ini.WriteString(section, "Speed Time", ChangeStampText(SpeedChanged));
    ini.WriteString(section, "Comment Time", ChangeStampText(CommentChanged));
    // A second pass in its own order, after the units, because the stamps are written in a
    // different sequence from the texts.
    for (TWeatherBox box : StampOrder)
        ini.WriteString(section, StampKey(box), ChangeStampText(Changed[int(box)]));
}

void TPositionForm::LoadWindowState(const TIniFile2& ini)
{
    const QByteArray section = PositionReportSectionName;
    // An input that the constructor found running has its tick already and is left alone.
    // Otherwise the handler is called by hand, since setChecked emits no clicked.
    if (ini.ReadBool(section, DataInputEnabledKey, false) && !DataInputEnabledBox->isChecked()) {
        DataInputEnabledBox->setChecked(true);
        DataInputEnabledBoxClick();
    }
    // Uses the stored auto mode and so replaces the caption that UpdateAutoMode may have set a
    // moment ago.
    CloseButton->setText(AnsiToUnicode(CloseButtonCaption(ReadAutoMode(ini))));
    // A hidden tab gives way to the next one shown.
    for (int page = ini.ReadInteger(section, "Active Page", 0); page >= 0 && page < PageControl->count(); ++page)
        if (PageControl->isTabVisible(page)) {
            // With page 1 stored but hidden and page 2 visible, page 2 is chosen. A negative
            // number, one past the last page or no visible page from there on leaves the current
            // page.
            PageControl->setCurrentIndex(page);
            break;
        }
    // A stored false takes out the Weather tab that the constructor put in; a missing key keeps
    // it.
    IncludeWeatherBox->setChecked(ini.ReadBool(section, "Include Weather", true));
}

// Called when the window closes. Without user settings it returns before StorePosition, so a set
// StoreHook is not called from here either.
void TPositionForm::SaveSettings()
{
    if (!UserIni)
        return;
    // Every key of the window is written over; keys that other windows own (the custom template's
    // file, the map link, the last position when the boxes hold none) are kept, not erased.
    StorePosition();
    SaveReportSettings();
}
