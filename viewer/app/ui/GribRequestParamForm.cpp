#include "GribRequestParamForm.h"

#include "Codepage.h"
#include "DelimitedFields.h"
#include "GribModels.h"
#include "GribRequest.h"
#include "IniFile2.h"
#include "Position.h"
#include "ViewerMainForm.h"
#include "ViewerModels.h"
#include "ViewerRequestRecords.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace tovimar {

TGribRequestParamForm* GribRequestParamForm = nullptr;
TSpotRequestParamForm* SpotRequestParamForm = nullptr;

namespace {

constexpr char RequestModelKey[] = "Grib Model";
constexpr char SpotModelKey[] = "Spot Model";

// "40N", "140W": whole degrees with the hemisphere letter.
QByteArray WholeDegreeText(double value, bool latitude)
{
    if (!latitude) {
        while (value > 180)
            value -= 360;
        while (value < -180)
            value += 360;
    }
    const int degrees = int(std::lround(std::fabs(value)));
    const char hemisphere = latitude ? (value < 0 ? 'S' : 'N') : (value < 0 ? 'W' : 'E');
    return QByteArray::number(degrees).rightJustified(latitude ? 2 : 3, '0') + hemisphere;
}

QByteArray BoxText(const QLineEdit* box)
{
    return UnicodeToAnsi(box->text()).trimmed();
}

double BoxNumber(const QLineEdit* box, double fallback)
{
    bool ok = false;
    const double value = box->text().trimmed().toDouble(&ok);
    return ok ? value : fallback;
}

void FillModelBox(QComboBox* box, const QByteArray& model, const TIniFile2* ini)
{
    for (const QByteArray& name : GribModelBoxNames())
        box->addItem(AnsiToUnicode(name));
    int index = box->findText(AnsiToUnicode(model), Qt::MatchFixedString);
    if (index < 0 && ini)
        index = box->findText(AnsiToUnicode(ini->ReadString(LoggroveSection, RequestModelKey, "GFS")),
                              Qt::MatchFixedString);
    box->setCurrentIndex(std::max(index, 0));
}

QByteArray CheckedItems(const QListWidget* list)
{
    QByteArrayList items;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            items += UnicodeToAnsi(list->item(i)->text());
    return items.join(',');
}

void FillCheckList(QListWidget* list, const QByteArrayList& items, const QByteArrayList& ticked)
{
    list->clear();
    bool any = false;
    for (const QByteArray& item : items) {
        auto* row = new QListWidgetItem(AnsiToUnicode(item), list);
        const bool on = ticked.contains(item);
        any = any || on;
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    if (!any && list->count() > 0)
        list->item(0)->setCheckState(Qt::Checked);
}

QByteArrayList SplitNames(const QByteArray& text)
{
    QByteArray unified = text;
    unified.replace(';', ',');
    QByteArrayList names;
    for (const QByteArray& name : unified.split(','))
        if (!name.trimmed().isEmpty())
            names += name.trimmed();
    return names;
}

void PlaceDialog(TForm2* form, const TIniFile2* ini, const char* key)
{
    if (!ini)
        return;
    const QByteArray place = ini->ReadString("Settings", key, {});
    bool okLeft = false, okTop = false;
    const int left = GetDelimitedField(place, 1, ',').toInt(&okLeft);
    const int top = GetDelimitedField(place, 2, ',').toInt(&okTop);
    if (okLeft && okTop)
        form->move(left, top);
}

void StoreDialogPlace(const TForm2* form, TIniFile2* ini, const char* key)
{
    if (ini)
        ini->WriteString("Settings", key, QByteArray::number(form->x()) + ',' + QByteArray::number(form->y()));
}

} // namespace

// --- GRIB request -------------------------------------------------------------------------------

TGribRequestParamForm::TGribRequestParamForm(TMainForm* owner, float north, float south, float west, float east,
                                             const QByteArray& model, TIniFile2* ini, int onlineState)
    : TForm2(owner), main_(owner), ini_(ini)
{
    GribRequestParamForm = this;
    setObjectName(QStringLiteral("GribRequestParamForm"));
    setWindowTitle(QStringLiteral("Grib Request"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    GribModelBox = new QComboBox(central);
    GribModelBox->setToolTip(QStringLiteral("Select the forecast model (see \"grib models\" in the help file)"));
    ModelHintLabel = new QLabel(central);
    ModelHintLabel->setWordWrap(true);
    layout->addWidget(GribModelBox);
    layout->addWidget(ModelHintLabel);

    auto* area = new QGridLayout;
    const auto edit = [central](const char* hint) {
        auto* box = new QLineEdit(central);
        box->setToolTip(QString::fromLatin1(hint));
        return box;
    };
    Lat0Box = edit("Northern limit of requested grib file (degrees only)");
    Lat1Box = edit("Southern limit of requested grib file (degrees only)");
    Lon0Box = edit("Western limit of requested grib file (degrees only)");
    Lon1Box = edit("Eastern limit of requested grib file (degrees only)");
    dLatBox = edit("Grid-spacing for latitude (degrees between data points)");
    dLonBox = edit("Grid-spacing for longitude (degrees between data points)");
    MaxseaBox = new QCheckBox(QStringLiteral("Maxsea"), central);
    MaxseaBox->setToolTip(QStringLiteral("Check this box only for old versions of Maxsea which require negative delta-Lat"));
    area->addWidget(new QLabel(QStringLiteral("North"), central), 0, 0);
    area->addWidget(Lat0Box, 0, 1);
    area->addWidget(new QLabel(QStringLiteral("South"), central), 0, 2);
    area->addWidget(Lat1Box, 0, 3);
    area->addWidget(new QLabel(QStringLiteral("West"), central), 1, 0);
    area->addWidget(Lon0Box, 1, 1);
    area->addWidget(new QLabel(QStringLiteral("East"), central), 1, 2);
    area->addWidget(Lon1Box, 1, 3);
    area->addWidget(new QLabel(QStringLiteral("dLat"), central), 2, 0);
    area->addWidget(dLatBox, 2, 1);
    area->addWidget(new QLabel(QStringLiteral("dLon"), central), 2, 2);
    area->addWidget(dLonBox, 2, 3);
    area->addWidget(MaxseaBox, 3, 0, 1, 4);
    layout->addLayout(area);

    auto* span = new QHBoxLayout;
    IntervalEdit = new QLineEdit(central);
    DurationEdit = new QLineEdit(central);
    span->addWidget(new QLabel(QStringLiteral("every"), central));
    span->addWidget(IntervalEdit);
    span->addWidget(new QLabel(QStringLiteral("hrs"), central));
    span->addWidget(new QLabel(QStringLiteral("for"), central));
    span->addWidget(DurationEdit);
    span->addWidget(new QLabel(QStringLiteral("days"), central));
    layout->addLayout(span);

    auto* lists = new QHBoxLayout;
    auto* hours = new QVBoxLayout;
    SelectAllbox = new QCheckBox(QStringLiteral("Select All"), central);
    ValidTimeBox = new QListWidget(central);
    hours->addWidget(SelectAllbox);
    hours->addWidget(ValidTimeBox);
    ParameterBox = new QListWidget(central);
    lists->addLayout(hours);
    lists->addWidget(ParameterBox);
    layout->addLayout(lists);

    auto* motion = new QHBoxLayout;
    CourseBox = new QLineEdit(central);
    SpeedBox = new QLineEdit(central);
    motion->addWidget(new QLabel(QStringLiteral("Course"), central));
    motion->addWidget(CourseBox);
    motion->addWidget(new QLabel(QStringLiteral("Speed"), central));
    motion->addWidget(SpeedBox);
    layout->addLayout(motion);

    SizeLabel = new QLabel(central);
    layout->addWidget(SizeLabel);
    auto* buttons = new QHBoxLayout;
    RequestButton = new QPushButton(QStringLiteral("Post via Tidewick"), central);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    CancelButton->setToolTip(QStringLiteral("Cancel without sending request"));
    buttons->addStretch();
    buttons->addWidget(RequestButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetDefaultButton(RequestButton);
    SetCancelButton(CancelButton);

    PlaceDialog(this, ini_, "Request Window Position");
    FillModelBox(GribModelBox, model, ini_);
    SetArea(north, south, west, east);
    GribModelBoxChange();

    if (onlineState >= osOnline && onlineState <= osAuthOK) {
        RequestButton->setText(QStringLiteral("Fetch"));
        RequestButton->setToolTip(QStringLiteral("Online, Send request to Loggrove"));
    } else if (onlineState == osViaBrevant) {
        RequestButton->setText(QStringLiteral("Post Request"));
        RequestButton->setToolTip(QStringLiteral("Offline, Post Request Message for sending via Tidewick"));
    } else {
        RequestButton->setText(QStringLiteral("Fetch"));
        RequestButton->setToolTip(QStringLiteral("Offline, Cannot request from Loggrove"));
        RequestButton->setEnabled(false);
    }

    connect(GribModelBox, &QComboBox::currentIndexChanged, this, [this] {
        if (!updating_)
            GribModelBoxChange();
    });
    connect(IntervalEdit, &QLineEdit::textChanged, this, [this] {
        if (!updating_)
            IntervalEditChange();
    });
    connect(DurationEdit, &QLineEdit::textChanged, this, [this] {
        if (!updating_)
            IntervalEditChange();
    });
    connect(SelectAllbox, &QCheckBox::clicked, this, &TGribRequestParamForm::SelectAllboxClick);
    for (QLineEdit* box : {Lat0Box, Lat1Box, Lon0Box, Lon1Box, dLatBox, dLonBox})
        connect(box, &QLineEdit::textChanged, this, [this] {
            if (!updating_)
                UpdateSizeLabel();
        });
    for (QListWidget* list : {ValidTimeBox, ParameterBox})
        connect(list, &QListWidget::itemChanged, this, [this] {
            if (!updating_)
                UpdateSizeLabel();
        });
    connect(RequestButton, &QPushButton::clicked, this, &TGribRequestParamForm::RequestButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TGribRequestParamForm::close);
}

TGribRequestParamForm::~TGribRequestParamForm()
{
    if (GribRequestParamForm == this)
        GribRequestParamForm = nullptr;
}

void TGribRequestParamForm::SetArea(float north, float south, float west, float east)
{
    const bool was = updating_;
    updating_ = true;
    Lat0Box->setText(AnsiToUnicode(WholeDegreeText(north, true)));
    Lat1Box->setText(AnsiToUnicode(WholeDegreeText(south, true)));
    Lon0Box->setText(AnsiToUnicode(WholeDegreeText(west, false)));
    Lon1Box->setText(AnsiToUnicode(WholeDegreeText(east, false)));
    updating_ = was;
    UpdateSizeLabel();
}

QByteArray TGribRequestParamForm::AreaText() const
{
    return BoxText(Lat1Box) + ',' + BoxText(Lat0Box) + ',' + BoxText(Lon0Box) + ',' + BoxText(Lon1Box);
}

void TGribRequestParamForm::GribModelBoxChange()
{
    const QByteArray shown = UnicodeToAnsi(GribModelBox->currentText());
    if (!model_.isEmpty() && model_ != shown)
        StoreModelRecord();
    model_ = shown;
    effectiveModel_ = BestModelOfGroup(model_, AreaText(), model_);
    LoadModelRecord();
}

void TGribRequestParamForm::LoadModelRecord()
{
    updating_ = true;
    ModelHintLabel->setText(AnsiToUnicode(GetModelDescription(model_)));
    const QByteArray record = ini_ ? ReadGribModelRecord(*ini_, model_) : QByteArray();
    const QByteArray areaPart = GetDelimitedField(record, 1, ';');
    if (BoxText(Lat0Box).isEmpty() && !areaPart.isEmpty()) {
        Lat0Box->setText(AnsiToUnicode(GetDelimitedField(areaPart, 1, ',')));
        Lat1Box->setText(AnsiToUnicode(GetDelimitedField(areaPart, 2, ',')));
        Lon0Box->setText(AnsiToUnicode(GetDelimitedField(areaPart, 3, ',')));
        Lon1Box->setText(AnsiToUnicode(GetDelimitedField(areaPart, 4, ',')));
    }
    QByteArray dLat = GetDelimitedField(areaPart, 5, ',').trimmed();
    if (dLat.startsWith('-')) {
        MaxseaBox->setChecked(true);
        dLat.remove(0, 1);
    }
    if (dLat.isEmpty())
        dLat = ShortNumberText(GetModelSnapLat(effectiveModel_), 2);
    QByteArray dLon = GetDelimitedField(areaPart, 6, ',').trimmed();
    if (dLon.isEmpty())
        dLon = ShortNumberText(GetModelSnapLon(effectiveModel_), 2);
    dLatBox->setText(AnsiToUnicode(dLat));
    dLonBox->setText(AnsiToUnicode(dLon));

    const TRequestSpan span = ReadRequestSpan(GetDelimitedField(record, 2, ';'), effectiveModel_);
    DurationEdit->setText(AnsiToUnicode(ShortNumberText(span.Duration, 3)));
    IntervalEdit->setText(AnsiToUnicode(ShortNumberText(span.Interval, 3)));
    FillCheckList(ValidTimeBox, RequestHourList(effectiveModel_, span.Interval, span.Duration), span.Ticked);
    bool all = true;
    for (int i = 0; i < ValidTimeBox->count(); ++i)
        all = all && ValidTimeBox->item(i)->checkState() == Qt::Checked;
    SelectAllbox->setChecked(all);

    QByteArray ticked = GetDelimitedField(record, 3, ';');
    if (ticked.isEmpty())
        ticked = GetModelDefaultParameters(effectiveModel_);
    FillCheckList(ParameterBox, SplitNames(GetModelParameters(effectiveModel_)), SplitNames(ticked));
    const QByteArray motion = GetDelimitedField(record, 4, ';');
    CourseBox->setText(AnsiToUnicode(GetDelimitedField(motion, 1, ',')));
    SpeedBox->setText(AnsiToUnicode(GetDelimitedField(motion, 2, ',')));
    updating_ = false;
    UpdateSizeLabel();
}

void TGribRequestParamForm::StoreModelRecord()
{
    if (!ini_ || model_.isEmpty() || BoxText(Lat0Box) == BoxText(Lat1Box) || BoxText(Lon0Box) == BoxText(Lon1Box))
        return;
    const QByteArray dLat = (MaxseaBox->isChecked() ? "-" : "") + BoxText(dLatBox);
    const QByteArray record = BoxText(Lat0Box) + ',' + BoxText(Lat1Box) + ',' + BoxText(Lon0Box) + ',' +
                              BoxText(Lon1Box) + ',' + dLat + ',' + BoxText(dLonBox) + ';' + BoxText(DurationEdit) +
                              ',' + BoxText(IntervalEdit) + '(' + CompressRangeList(GetCheckedHours()) + ");" +
                              GetCheckedParameters() + ';' + BoxText(CourseBox) + ',' + BoxText(SpeedBox);
    ini_->WriteString(LoggroveSection, CourseSpeedKey, BoxText(CourseBox) + ',' + BoxText(SpeedBox));
    WriteGribModelRecord(*ini_, model_, record);
    ini_->WriteString(LoggroveSection, RequestModelKey, model_);
}

void TGribRequestParamForm::IntervalEditChange()
{
    bool all = true;
    QByteArrayList ticked;
    for (int i = 0; i < ValidTimeBox->count(); ++i) {
        if (ValidTimeBox->item(i)->checkState() == Qt::Checked)
            ticked += UnicodeToAnsi(ValidTimeBox->item(i)->text());
        else
            all = false;
    }
    double interval = BoxNumber(IntervalEdit, 12);
    if (interval < 1)
        interval = 12;
    const double duration = BoxNumber(DurationEdit, 3);
    updating_ = true;
    const QByteArrayList hours = RequestHourList(effectiveModel_, interval, duration);
    ValidTimeBox->clear();
    for (const QByteArray& hour : hours) {
        auto* row = new QListWidgetItem(AnsiToUnicode(hour), ValidTimeBox);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(all || ticked.contains(hour) ? Qt::Checked : Qt::Unchecked);
    }
    SelectAllbox->setChecked(all);
    updating_ = false;
    UpdateSizeLabel();
}

void TGribRequestParamForm::SelectAllboxClick()
{
    updating_ = true;
    for (int i = 0; i < ValidTimeBox->count(); ++i)
        ValidTimeBox->item(i)->setCheckState(SelectAllbox->isChecked() ? Qt::Checked : Qt::Unchecked);
    updating_ = false;
    UpdateSizeLabel();
}

QByteArray TGribRequestParamForm::GetCheckedHours() const
{
    return CheckedItems(ValidTimeBox);
}

QByteArray TGribRequestParamForm::GetCheckedParameters() const
{
    return CheckedItems(ParameterBox);
}

void TGribRequestParamForm::UpdateSizeLabel()
{
    double west = ParseLongitude(BoxText(Lon0Box)), east = ParseLongitude(BoxText(Lon1Box));
    if (west == NoValue || east == NoValue || ParseLatitude(BoxText(Lat0Box)) == NoValue ||
        ParseLatitude(BoxText(Lat1Box)) == NoValue) {
        SizeLabel->setText(QStringLiteral("Approx size: ?"));
        return;
    }
    while (west < 0)
        west += 360;
    while (east < west)
        east += 360;
    const QByteArray hours = GetCheckedHours();
    const qint64 size = EstimateGribRequestSize(
        ParseLatitude(BoxText(Lat0Box)), ParseLatitude(BoxText(Lat1Box)), west, east,
        std::fabs(BoxNumber(dLatBox, 0)), std::fabs(BoxNumber(dLonBox, 0)), SplitNames(GetCheckedParameters()),
        hours.isEmpty() ? 0 : int(hours.count(',') + 1));
    SizeLabel->setText(QStringLiteral("Approx size: %1KB").arg(size / 1024 + 1));
}

QByteArray TGribRequestParamForm::BuildRequestLine() const
{
    TViewerGribLineTexts texts;
    texts.ModelName = effectiveModel_;
    texts.North = BoxText(Lat0Box);
    texts.South = BoxText(Lat1Box);
    texts.West = BoxText(Lon0Box);
    texts.East = BoxText(Lon1Box);
    texts.Maxsea = MaxseaBox->isChecked();
    texts.DLat = BoxText(dLatBox);
    texts.DLon = BoxText(dLonBox);
    texts.Hours = GetCheckedHours();
    texts.Parameters = GetCheckedParameters();
    texts.Speed = BoxText(SpeedBox);
    texts.Course = BoxText(CourseBox);
    return BuildViewerGribLine(texts);
}

void TGribRequestParamForm::RequestButtonClick()
{
    if (main_)
        main_->PostViewerMessage(TViewerMessage::SendRequest);
}

void TGribRequestParamForm::closeEvent(QCloseEvent* event)
{
    TForm2::closeEvent(event);
    if (!event->isAccepted() || closed_)
        return;
    closed_ = true;
    StoreModelRecord();
    StoreDialogPlace(this, ini_, "Request Window Position");
    if (GribRequestParamForm == this)
        GribRequestParamForm = nullptr;
    deleteLater();
}

// --- Spot request -------------------------------------------------------------------------------

TSpotRequestParamForm::TSpotRequestParamForm(TMainForm* owner, double latitude, double longitude,
                                             const QByteArray& model, TIniFile2* ini, int onlineState)
    : TForm2(owner), main_(owner), ini_(ini)
{
    SpotRequestParamForm = this;
    setObjectName(QStringLiteral("SpotRequestParamForm"));
    setWindowTitle(QStringLiteral("Spot-Forecast Parameters"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    GribModelBox = new QComboBox(central);
    GribModelBox->setToolTip(QStringLiteral("Select the forecast model (see \"grib models\" in the help file)"));
    ModelHintLabel = new QLabel(central);
    ModelHintLabel->setWordWrap(true);
    layout->addWidget(GribModelBox);
    layout->addWidget(ModelHintLabel);
    auto* form = new QFormLayout;
    LatBox = new QLineEdit(central);
    LonBox = new QLineEdit(central);
    IntervalEdit = new QLineEdit(central);
    DurationEdit = new QLineEdit(central);
    CourseBox = new QLineEdit(central);
    SpeedBox = new QLineEdit(central);
    form->addRow(QStringLiteral("Latitude"), LatBox);
    form->addRow(QStringLiteral("Longitude"), LonBox);
    form->addRow(QStringLiteral("Every (hrs)"), IntervalEdit);
    form->addRow(QStringLiteral("For (days)"), DurationEdit);
    form->addRow(QStringLiteral("Course"), CourseBox);
    form->addRow(QStringLiteral("Speed"), SpeedBox);
    layout->addLayout(form);
    ParameterBox = new QListWidget(central);
    layout->addWidget(ParameterBox);
    auto* buttons = new QHBoxLayout;
    SendButton = new QPushButton(QStringLiteral("Request"), central);
    CloseButton = new QPushButton(QStringLiteral("Cancel"), central);
    buttons->addStretch();
    buttons->addWidget(SendButton);
    buttons->addWidget(CloseButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetDefaultButton(SendButton);
    SetCancelButton(CloseButton);
    SendButton->setEnabled(onlineState != osOffline);

    PlaceDialog(this, ini_, "Spot Parameter Window Position");
    FillModelBox(GribModelBox, model, ini_);
    LatBox->setText(AnsiToUnicode(FormatLatitudeDM(0, true, ' ', latitude)));
    LonBox->setText(AnsiToUnicode(FormatLongitudeDM(0, true, ' ', longitude)));
    GribModelBoxChange();

    connect(GribModelBox, &QComboBox::currentIndexChanged, this, [this] {
        if (!updating_)
            GribModelBoxChange();
    });
    connect(SendButton, &QPushButton::clicked, this, &TSpotRequestParamForm::SendButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &TSpotRequestParamForm::close);
}

TSpotRequestParamForm::~TSpotRequestParamForm()
{
    if (SpotRequestParamForm == this)
        SpotRequestParamForm = nullptr;
}

void TSpotRequestParamForm::GribModelBoxChange()
{
    const QByteArray shown = UnicodeToAnsi(GribModelBox->currentText());
    if (!model_.isEmpty() && model_ != shown)
        StoreModelRecord();
    model_ = shown;
    const QByteArray point = BoxText(LatBox) + ',' + BoxText(LatBox) + ',' + BoxText(LonBox) + ',' + BoxText(LonBox);
    effectiveModel_ = BestModelOfGroup(model_, point, model_);
    LoadModelRecord();
}

void TSpotRequestParamForm::LoadModelRecord()
{
    updating_ = true;
    ModelHintLabel->setText(AnsiToUnicode(GetModelDescription(model_)));
    const QByteArray record = ini_ ? ini_->ReadString(LoggroveSection, SpotRecordKey(model_), {}) : QByteArray();
    const TRequestSpan span = ReadRequestSpan(GetDelimitedField(record, 2, ';'), effectiveModel_);
    DurationEdit->setText(QString::number(qint64(span.Duration)));
    IntervalEdit->setText(QString::number(qint64(span.Interval)));
    QByteArray ticked = GetDelimitedField(record, 3, ';');
    if (ticked.isEmpty())
        ticked = GetModelDefaultParameters(effectiveModel_);
    FillCheckList(ParameterBox, SplitNames(GetModelParameters(effectiveModel_)), SplitNames(ticked));
    const QByteArray motion = ini_ ? ini_->ReadString(LoggroveSection, CourseSpeedKey, "0,0") : QByteArray("0,0");
    const QByteArrayList parts = SplitNames(motion);
    CourseBox->setText(AnsiToUnicode(parts.value(0)));
    SpeedBox->setText(AnsiToUnicode(parts.value(1)));
    updating_ = false;
}

void TSpotRequestParamForm::StoreModelRecord()
{
    if (!ini_ || model_.isEmpty())
        return;
    const QByteArray record = BoxText(LatBox) + ',' + BoxText(LonBox) + ';' + BoxText(DurationEdit) + ',' +
                              BoxText(IntervalEdit) + ';' + GetCheckedParameters() + ';' + BoxText(CourseBox) + ',' +
                              BoxText(SpeedBox);
    ini_->WriteString(LoggroveSection, CourseSpeedKey, BoxText(CourseBox) + ',' + BoxText(SpeedBox));
    ini_->WriteString(LoggroveSection, SpotRecordKey(model_), record);
    ini_->WriteString(LoggroveSection, SpotModelKey, model_);
}

QByteArray TSpotRequestParamForm::GetCheckedParameters() const
{
    return CheckedItems(ParameterBox);
}

QByteArray TSpotRequestParamForm::BuildSpotLine() const
{
    TViewerSpotLineTexts texts;
    texts.ModelName = effectiveModel_;
    texts.Latitude = BoxText(LatBox);
    texts.Longitude = BoxText(LonBox);
    texts.Days = BoxText(DurationEdit);
    texts.Interval = BoxText(IntervalEdit);
    texts.Parameters = GetCheckedParameters();
    texts.Speed = BoxText(SpeedBox);
    texts.Course = BoxText(CourseBox);
    return BuildViewerSpotLine(texts);
}

void TSpotRequestParamForm::SendButtonClick()
{
    if (main_)
        main_->PostViewerMessage(TViewerMessage::SendRequest);
}

void TSpotRequestParamForm::closeEvent(QCloseEvent* event)
{
    TForm2::closeEvent(event);
    if (!event->isAccepted() || closed_)
        return;
    closed_ = true;
    StoreModelRecord();
    StoreDialogPlace(this, ini_, "Spot Parameter Window Position");
    if (SpotRequestParamForm == this)
        SpotRequestParamForm = nullptr;
    deleteLater();
}

} // namespace tovimar
