/*
 * Lets the operator set up a GRIB or a spot forecast request and turns the boxes into a request
 * line. Choosing a model stores the boxes under the previous model, picks the effective model for
 * the place and loads the new model's stored record, with the model's defaults for the parts it
 * lacks. Changes and the wish to send go to the main window as posted messages; the dialogs are
 * then read through their getters and the line builders. While code fills the boxes, updating_
 * keeps most handlers from treating that as typing. Closing a dialog stores its record and place,
 * takes it out of its global pointer and queues its deletion.
 */
#include "GribRequestParamForm.h"

#include "Codepage.h"
#include "DelimitedFields.h"
#include "GribModels.h"
#include "GribRequest.h"
#include "GribRequestWindow.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "Position.h"
#include "ViewerMainForm.h"
#include "ViewerModels.h"
#include "ViewerRequestRecords.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tovimar {

// Each pointer is set by its dialog's constructor and cleared as soon as the dialog accepts a
// close, before the deferred deletion. A new dialog can therefore open while the old one still
// waits to be deleted.
TGribRequestParamForm* GribRequestParamForm = nullptr;
TSpotRequestParamForm* SpotRequestParamForm = nullptr;

namespace {

// The model names are kept in the settings section LoggroveSection, the window places in section
// "Settings".
constexpr char RequestModelKey[] = "Grib Model";
constexpr char SpotModelKey[] = "Spot Model";
constexpr char GribDialogPlaceKey[] = "Request Window Position";
constexpr char SpotDialogPlaceKey[] = "Spot Parameter Window Position";

// "40N", "140W": whole degrees with the hemisphere letter.
QByteArray WholeDegreeText(double value, bool latitude)
{
    return latitude ? FormatLatitudeDM(-2, false, DegreeSign, value) : FormatLongitudeDM(-2, false, DegreeSign, value);
}

QByteArray BoxText(const QLineEdit* box)
{
    // For a box with an input mask, text() has already dropped the blanks of the positions not
    // filled in, so a half-typed bound comes back as a shorter text.
    return UnicodeToAnsi(box->text()).trimmed();
}

// A decimal comma reads as the point, as in the request line.
double BoxNumber(const QLineEdit* box, double fallback)
{
    return StrToFloatDefault(BoxText(box), true, fallback);
}

// A number box's text for a record whose fields are separated by ",": a decimal comma as ".".
QByteArray NumberBoxText(const QLineEdit* box)
{
    return CommaDecimalToPoint(BoxText(box));
}

// Writes only a text that differs, so an unchanged value emits no textChanged and leaves the
// cursor where it is. The arrow buttons that rely on textChanged for their follow-up work thus
// cause none when the value stays the same.
void SetBoxText(QLineEdit* box, const QByteArray& text)
{
    const QString shown = AnsiToUnicode(text);
    if (box->text() != shown)
        box->setText(shown);
}

// Chooses the row in three steps: the model asked for, then the model of the last stored GRIB
// request, then the first row. MatchFixedString ignores case here. The spot dialog uses the same
// stored GRIB model as its fallback.
void FillModelBox(QComboBox* box, const QByteArray& model, const TIniFile2* ini)
{
    for (const QByteArray& name : ViewerModelBoxNames())
        box->addItem(AnsiToUnicode(name));
    int index = box->findText(AnsiToUnicode(model), Qt::MatchFixedString);
    if (index < 0 && ini)
        index = box->findText(AnsiToUnicode(ini->ReadString(LoggroveSection, RequestModelKey, "GFS")),
                              Qt::MatchFixedString);
    box->setCurrentIndex(std::max(index, 0));
}

// Joins the ticked rows with commas in list order, not in the order of ticking. With nothing
// ticked the result is empty, which callers must tell apart from one item.
QByteArray CheckedItems(const QListWidget* list)
{
    QByteArrayList items;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            items += UnicodeToAnsi(list->item(i)->text());
    return items.join(',');
}

// Rebuilds the list with a check box on each row. Names in ticked are trimmed and compared without
// regard to case; a ticked name that isn't among the items is dropped. When none matches, the
// first row is ticked, so that a list with rows starts with a choice.
void FillCheckList(QListWidget* list, const QByteArrayList& items, const QByteArrayList& ticked)
{
    list->clear();
    bool any = false;
    for (const QByteArray& item : items) {
        auto* row = new QListWidgetItem(AnsiToUnicode(item), list);
        bool on = false;
        for (const QByteArray& name : ticked)
            on = on || name.trimmed().compare(item, Qt::CaseInsensitive) == 0;
        any = any || on;
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    if (!any && list->count() > 0)
        list->item(0)->setCheckState(Qt::Checked);
}

// Accepts both separators and drops empty names: "A; B,,C" gives A, B and C.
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

// The stored place, kept on the screen; without one, the main window's left edge and vertical centre.
void PlaceDialog(TForm2* form, const TIniFile2* ini, const char* key)
{
    // The size must be settled first: both the centring and the limits below use the form's width
    // and height.
    form->adjustSize();
    const QByteArray place = ini ? ini->ReadString("Settings", key, {}) : QByteArray();
    bool okLeft = false, okTop = false;
    int left = GetDelimitedField(place, 1, ',').toInt(&okLeft);
    int top = GetDelimitedField(place, 2, ',').toInt(&okTop);
    // A place counts only if both numbers can be read; otherwise neither is used. With no main
    // window either, the form stays where the system puts it.
    if (!okLeft || !okTop) {
        if (!MainForm)
            return;
        left = MainForm->x();
        top = MainForm->y() + (MainForm->height() - form->height()) / 2;
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // QRect::right() is the last column inside, hence the + 1. On a 1920 wide area a stored
        // left of 1800 for a 400 wide form becomes 1520. The outer max comes last, so a form
        // larger than the screen keeps its left and top edges visible.
        left = std::max(area.left(), std::min(left, area.right() + 1 - form->width()));
        top = std::max(area.top(), std::min(top, area.bottom() + 1 - form->height()));
    }
    form->move(left, top);
}

void StoreDialogPlace(const TForm2* form, TIniFile2* ini, const char* key)
{
    // Left, then top, separated by a comma: the order in which PlaceDialog reads the fields.
    if (ini)
        ini->WriteString("Settings", key, QByteArray::number(form->x()) + ',' + QByteArray::number(form->y()));
}

QToolButton* RequestArrowButton(QWidget* parent, const char* name, bool up)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1StringView(name));
    button->setArrowType(up ? Qt::UpArrow : Qt::DownArrow);
    // Holding the button down repeats clicked, so a held arrow goes on stepping the value.
    button->setAutoRepeat(true);
    return button;
}

// A box with its up and down buttons beside it.
QWidget* BoxWithArrows(QWidget* parent, QLineEdit* box, QToolButton* up, QToolButton* down)
{
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    row->addWidget(box);
    auto* arrows = new QVBoxLayout;
    arrows->setSpacing(0);
    arrows->addWidget(up);
    arrows->addWidget(down);
    row->addLayout(arrows);
    return holder;
}

// Sets the button for one of three cases: online, posting by message, or no way to send, which
// disables it. The spot dialog passes false for gribDialog and keeps its own button text in all
// three; its hint and enabled state still change.
void ApplyRequestButtonState(QPushButton* button, int onlineState, bool gribDialog)
{
    if (onlineState >= osOnline && onlineState <= osAuthOK) {
        if (gribDialog)
            button->setText(QStringLiteral("Fetch"));
        button->setToolTip(QStringLiteral("Online, Send request to Loggrove"));
        button->setEnabled(true);
    } else if (onlineState == osViaBrevant) {
        if (gribDialog)
            button->setText(QStringLiteral("Post Request"));
        button->setToolTip(QStringLiteral("Offline, Post Request Message for sending via Tidewick"));
        button->setEnabled(true);
    } else {
        if (gribDialog)
            button->setText(QStringLiteral("Fetch"));
        button->setToolTip(QStringLiteral("Offline, Cannot request from Loggrove"));
        button->setEnabled(false);
    }
}

void PostToMain(TViewerMessage message)
{
    // Without a main window the message is dropped.
    if (MainForm)
        MainForm->PostViewerMessage(message);
}

const char ModelBoxHint[] = "Select the forecast model (see \"grib models\" in the help file)";

} // namespace

// --- GRIB request -------------------------------------------------------------------------------

TGribRequestParamForm::TGribRequestParamForm(QWidget* owner, bool show, float north, float south, float west,
                                             float east, const QByteArray& model, TIniFile2* ini, int onlineState)
    : TForm2(owner), ini_(ini)
{
    // The order in this constructor matters: the widgets come first, then the stored place, the
    // model and the area, then the model's record, and the connections last, so that the first
    // filling isn't answered as if the operator had typed it.
    GribRequestParamForm = this;
    setObjectName(QStringLiteral("GribRequestParamForm"));
    setWindowTitle(QStringLiteral("Grib Request"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* modelGroup = new QGroupBox(QStringLiteral("Grib Model"), central);
    auto* modelLayout = new QVBoxLayout(modelGroup);
    GribModelBox = new QComboBox(modelGroup);
    GribModelBox->setObjectName(QStringLiteral("GribModelBox"));
    GribModelBox->setToolTip(QString::fromLatin1(ModelBoxHint));
    ModelHintLabel = new QLabel(modelGroup);
    ModelHintLabel->setObjectName(QStringLiteral("ModelHintLabel"));
    ModelHintLabel->setWordWrap(true);
    modelLayout->addWidget(GribModelBox);
    modelLayout->addWidget(ModelHintLabel);
    layout->addWidget(modelGroup);

    // Makes a named box; a null hint or mask leaves that part unset.
    const auto edit = [](QWidget* parent, const char* name, const char* hint, const char* mask) {
        auto* box = new QLineEdit(parent);
        box->setObjectName(QLatin1StringView(name));
        if (hint)
            box->setToolTip(QString::fromLatin1(hint));
        if (mask)
            box->setInputMask(QString::fromLatin1(mask));
        return box;
    };
    auto* boundary = new QGroupBox(QStringLiteral("Grib Boundary"), central);
    auto* area = new QGridLayout(boundary);
    // The mask asks for all its digits and then a letter, which is turned into a capital: 5
    // degrees north is typed "05N". hasAcceptableInput() stays false until each position is
    // filled, and BuildRequestLine and LoadModelRecord use that to recognise an incomplete bound.
    Lat0Box = edit(boundary, "Lat0Box", "Northern limit of requested grib file (degrees only)", "99>A;_");
    Lat1Box = edit(boundary, "Lat1Box", "Southern limit of requested grib file (degrees only)", "99>A;_");
    // Longitudes take three digits, so 5 degrees west is "005W".
    Lon0Box = edit(boundary, "Lon0Box", "Western limit of requested grib file (degrees only)", "999>A;_");
    Lon1Box = edit(boundary, "Lon1Box", "Eastern limit of requested grib file (degrees only)", "999>A;_");
    area->addWidget(new QLabel(QStringLiteral("North Lat:"), boundary), 0, 0);
    area->addWidget(Lat0Box, 0, 1);
    area->addWidget(new QLabel(QStringLiteral("South Lat:"), boundary), 0, 2);
    area->addWidget(Lat1Box, 0, 3);
    area->addWidget(new QLabel(QStringLiteral("West Lon:"), boundary), 1, 0);
    area->addWidget(Lon0Box, 1, 1);
    area->addWidget(new QLabel(QStringLiteral("East Lon:"), boundary), 1, 2);
    area->addWidget(Lon1Box, 1, 3);
    layout->addWidget(boundary);

    auto* grid = new QGroupBox(QStringLiteral("Data grid"), central);
    auto* gridLayout = new QGridLayout(grid);
    dLatBox = edit(grid, "dLatBox", "Grid-spacing for latitude (degrees between data points)", nullptr);
    dLonBox = edit(grid, "dLonBox", "Grid-spacing for longitude (degrees between data points)", nullptr);
    dLatUp = RequestArrowButton(grid, "dLatUpDownUp", true);
    dLatDown = RequestArrowButton(grid, "dLatUpDownDown", false);
    dLonUp = RequestArrowButton(grid, "dLonUpDownUp", true);
    dLonDown = RequestArrowButton(grid, "dLonUpDownDown", false);
    MaxseaBox = new QCheckBox(QStringLiteral("Maxsea (-dLat)"), grid);
    MaxseaBox->setObjectName(QStringLiteral("MaxseaBox"));
    MaxseaBox->setToolTip(QStringLiteral("Check this box only for old versions of Maxsea which require negative delta-Lat"));
    gridLayout->addWidget(new QLabel(QStringLiteral("delta-Lat:"), grid), 0, 0);
    gridLayout->addWidget(BoxWithArrows(grid, dLatBox, dLatUp, dLatDown), 0, 1);
    gridLayout->addWidget(new QLabel(QStringLiteral("delta-Lon:"), grid), 0, 2);
    gridLayout->addWidget(BoxWithArrows(grid, dLonBox, dLonUp, dLonDown), 0, 3);
    gridLayout->addWidget(MaxseaBox, 1, 0, 1, 4);
    layout->addWidget(grid);

    auto* times = new QGroupBox(QStringLiteral("Forecast Times"), central);
    auto* span = new QHBoxLayout(times);
    IntervalEdit = edit(times, "IntervalEdit", nullptr, nullptr);
    DurationEdit = edit(times, "DurationEdit", nullptr, nullptr);
    IntervalUp = RequestArrowButton(times, "IntervalUpDownUp", true);
    IntervalDown = RequestArrowButton(times, "IntervalUpDownDown", false);
    DurationUp = RequestArrowButton(times, "DurationUpDownUp", true);
    DurationDown = RequestArrowButton(times, "DurationUpDownDown", false);
    span->addWidget(new QLabel(QStringLiteral("every"), times));
    span->addWidget(BoxWithArrows(times, IntervalEdit, IntervalUp, IntervalDown));
    auto* everyLabel = new QLabel(QStringLiteral("hrs"), times);
    everyLabel->setObjectName(QStringLiteral("every_label"));
    span->addWidget(everyLabel);
    span->addWidget(new QLabel(QStringLiteral("for"), times));
    span->addWidget(BoxWithArrows(times, DurationEdit, DurationUp, DurationDown));
    auto* forLabel = new QLabel(QStringLiteral("days"), times);
    forLabel->setObjectName(QStringLiteral("for_label"));
    span->addWidget(forLabel);
    layout->addWidget(times);

    auto* lists = new QHBoxLayout;
    auto* hours = new QVBoxLayout;
    SelectAllbox = new QCheckBox(QStringLiteral("Select All"), central);
    SelectAllbox->setObjectName(QStringLiteral("SelectAllbox"));
    ValidTimeBox = new QListWidget(central);
    ValidTimeBox->setObjectName(QStringLiteral("ValidTimeBox"));
    ValidTimeBox->setToolTip(QStringLiteral("Select forecast times (or click \"Select All\")"));
    hours->addWidget(SelectAllbox);
    hours->addWidget(ValidTimeBox);
    auto* parameters = new QGroupBox(QStringLiteral("Parameters"), central);
    auto* parameterLayout = new QVBoxLayout(parameters);
    ParameterBox = new QListWidget(parameters);
    ParameterBox->setObjectName(QStringLiteral("ParameterBox"));
    ParameterBox->setToolTip(QStringLiteral("Select desired forecast parameters"));
    parameterLayout->addWidget(ParameterBox);
    lists->addLayout(hours);
    lists->addWidget(parameters);
    layout->addLayout(lists);

    auto* moving = new QGroupBox(QStringLiteral("Moving Forecast"), central);
    auto* motion = new QHBoxLayout(moving);
    const char* movingHint = "Specify course/speed for \"moving\" grib (Optional)";
    SpeedBox = edit(moving, "SpeedBox", movingHint, nullptr);
    CourseBox = edit(moving, "CourseBox", movingHint, nullptr);
    motion->addWidget(new QLabel(QStringLiteral("Speed:"), moving));
    motion->addWidget(SpeedBox);
    motion->addWidget(new QLabel(QStringLiteral("Course:"), moving));
    motion->addWidget(CourseBox);
    layout->addWidget(moving);

    SizeLabel = new QLabel(central);
    SizeLabel->setObjectName(QStringLiteral("SizeLabel"));
    layout->addWidget(SizeLabel);
    auto* buttons = new QHBoxLayout;
    RequestButton = new QPushButton(QStringLiteral("Post via Tidewick"), central);
    RequestButton->setObjectName(QStringLiteral("RequestButton"));
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setToolTip(QStringLiteral("Cancel without sending request"));
    buttons->addStretch();
    buttons->addWidget(RequestButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetDefaultButton(RequestButton);
    SetCancelButton(CancelButton);

    // Called once the layout is complete, since PlaceDialog adjusts the form to its contents
    // before placing it.
    PlaceDialog(this, ini_, GribDialogPlaceKey);
    updating_ = true;
    FillModelBox(GribModelBox, model, ini_);
    updating_ = false;
    // The area must be in the boxes before GribModelBoxChange runs: the effective model is chosen
    // from areaText_, and LoadModelRecord takes the stored area if the north box is still
    // incomplete.
    SetArea(north, south, west, east);
    areaText_ = AreaText();
    GribModelBoxChange();
    ApplyRequestButtonState(RequestButton, onlineState, true);

    // From here on a change in the box saves the previous model's values and loads those of the
    // new one.
    connect(GribModelBox, &QComboBox::currentIndexChanged, this, [this] {
        if (!updating_)
            GribModelBoxChange();
    });
    for (QLineEdit* box : {IntervalEdit, DurationEdit})
        connect(box, &QLineEdit::textChanged, this, [this] {
            if (!updating_)
                IntervalEditChange();
        });
    // textChanged also fires when the map moves the area through SetArea; the test of updating_
    // stops that from being sent back to the map as a change.
    for (QLineEdit* box : {Lat0Box, Lat1Box, Lon0Box, Lon1Box})
        connect(box, &QLineEdit::textChanged, this, [this] {
            if (!updating_)
                BoundBoxChange();
        });
    // The spacing snaps once the operator has finished typing it.
    connect(dLatBox, &QLineEdit::editingFinished, this, [this] {
        if (!updating_)
            dLatBoxChange();
    });
    // Unlike dLatBox, this box isn't snapped while being typed in; a change updates the size and
    // tells the map at once.
    connect(dLonBox, &QLineEdit::textChanged, this, [this] {
        if (!updating_) {
            UpdateSizeLabel();
            PostChange();
        }
    });
    // clicked comes from the operator alone; the setChecked() calls in LoadModelRecord and
    // IntervalEditChange don't emit it, so they can't tick or untick the hours through this
    // connection.
    connect(SelectAllbox, &QCheckBox::clicked, this, &TGribRequestParamForm::SelectAllboxClick);
    // Refilling the list emits itemChanged row by row; updating_ holds those back. A tick by the
    // operator matters to the map only for a moving area.
    connect(ValidTimeBox, &QListWidget::itemChanged, this, [this] {
        if (updating_)
            return;
        UpdateSizeLabel();
        PostChangeWhenMoving();
    });
    connect(ParameterBox, &QListWidget::itemChanged, this, [this] {
        UpdateSizeLabel();
        PostChange();
    });
    connect(CourseBox, &QLineEdit::textChanged, this, [this] {
        if (!updating_)
            PostChangeWhenMoving();
    });
    // Also a speed that drops to 0, so that the map stops drawing the moving area.
    connect(SpeedBox, &QLineEdit::textChanged, this, [this] {
        if (!updating_)
            PostChange();
    });
    connect(dLatUp, &QToolButton::clicked, this, [this] { dLatUpDownClick(true); });
    connect(dLatDown, &QToolButton::clicked, this, [this] { dLatUpDownClick(false); });
    connect(dLonUp, &QToolButton::clicked, this, [this] { dLonUpDownClick(true); });
    connect(dLonDown, &QToolButton::clicked, this, [this] { dLonUpDownClick(false); });
    connect(IntervalUp, &QToolButton::clicked, this, [this] { IntervalUpDownClick(true); });
    connect(IntervalDown, &QToolButton::clicked, this, [this] { IntervalUpDownClick(false); });
    connect(DurationUp, &QToolButton::clicked, this, [this] { DurationUpDownClick(true); });
    connect(DurationDown, &QToolButton::clicked, this, [this] { DurationUpDownClick(false); });
    connect(RequestButton, &QPushButton::clicked, this, &TGribRequestParamForm::RequestButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TGribRequestParamForm::close);

    // The parameter show hides the member function of that name, hence this->show(). On the other
    // path the dialog remains hidden and the request is posted from the boxes just loaded.
    if (show)
        this->show();
    else
        RequestButtonClick();  // the request goes out with the model's stored values
}

// Covers a dialog destroyed without a close, for example together with its owner. The comparison
// protects a newer dialog that has already entered itself in the pointer.
TGribRequestParamForm::~TGribRequestParamForm()
{
    if (GribRequestParamForm == this)
        GribRequestParamForm = nullptr;
}

void TGribRequestParamForm::PostChange()
{
    PostToMain(TViewerMessage::RequestChanged);
}

// Course and forecast hours count for the map only while the area moves; at a speed of 0.1 or less
// no message is posted.
void TGribRequestParamForm::PostChangeWhenMoving()
{
    if (BoxNumber(SpeedBox, 0) > 0.1)
        PostChange();
}

// Called by the constructor and, through the map's SetDialogArea hook, while the operator changes
// the area on the map. updating_ is put back to what it was rather than cleared, so the call can
// be made within another filling.
void TGribRequestParamForm::SetArea(float north, float south, float west, float east)
{
    const TWholeDegreeBounds bounds = WholeDegreeBounds(north, south, west, east);
    const bool was = updating_;
    updating_ = true;
    SetBoxText(Lat0Box, bounds.North);
    SetBoxText(Lat1Box, bounds.South);
    SetBoxText(Lon0Box, bounds.West);
    SetBoxText(Lon1Box, bounds.East);
    updating_ = was;
    // BoundBoxChange was held back above, so its work on areaText_ and the size is done here by
    // hand, without posting a change.
    areaText_ = AreaText();
    UpdateSizeLabel();
}

// Reads the boxes as they stand. A bound that can't be read comes out as NoValue, which the caller
// must test for; an empty spacing comes out as 0.
void TGribRequestParamForm::GetAreaAndSpacing(double& north, double& south, double& west, double& east, double& dLat,
                                              double& dLon) const
{
    north = ParseLatitude(BoxText(Lat0Box));
    south = ParseLatitude(BoxText(Lat1Box));
    west = ParseLongitude(BoxText(Lon0Box));
    east = ParseLongitude(BoxText(Lon1Box));
    dLat = BoxNumber(dLatBox, 0);
    // With the box ticked the latitude step is handed out negative. fabs() comes first, so both
    // 0.5 and a typed -0.5 give -0.5.
    if (MaxseaBox->isChecked())
        dLat = -std::fabs(dLat);
    dLon = BoxNumber(dLonBox, 0);
}

double TGribRequestParamForm::Speed() const
{
    return BoxNumber(SpeedBox, 0);
}

double TGribRequestParamForm::Course() const
{
    return BoxNumber(CourseBox, 0);
}

// South comes before north here, unlike in the stored record, which starts with the north bound.
// BestModelOfGroup gets the area in this order.
QByteArray TGribRequestParamForm::AreaText() const
{
    return BoxText(Lat1Box) + ',' + BoxText(Lat0Box) + ',' + BoxText(Lon0Box) + ',' + BoxText(Lon1Box);
}

// Keeps areaText_ up to date for the next choice of model. The effective model itself isn't chosen
// again here, but in GribModelBoxChange.
void TGribRequestParamForm::BoundBoxChange()
{
    UpdateSizeLabel();
    areaText_ = AreaText();
    PostChange();
}

void TGribRequestParamForm::GribModelBoxChange()
{
    const QByteArray shown = UnicodeToAnsi(GribModelBox->currentText());
    // The boxes still hold the previous model's values at this point, so they are stored under
    // model_ before it changes. On the first call model_ is empty and nothing is stored.
    if (!model_.isEmpty() && model_ != shown)
        StoreModelRecord();
    model_ = shown;
    // model_ is the name shown, under which the record is kept. effectiveModel_ is the one picked
    // for the area; resolutions, hours, parameters and the request line go by it.
    effectiveModel_ = BestModelOfGroup(model_, areaText_, model_);
    LoadModelRecord();
}

// Fills the dialog from the model's record, whose parts are separated by ";": the area with the
// two spacings, the time span with its hours, the parameters, then course and speed. Parts that
// are missing are replaced by values of the effective model. Without a settings file the boxes are
// left alone.
void TGribRequestParamForm::LoadModelRecord()
{
    if (!ini_)
        return;
    updating_ = true;
    ModelHintLabel->setText(AnsiToUnicode(GetModelDescription(model_)));
    const QByteArray record = ReadGribModelRecord(*ini_, model_);
    const QByteArray areaPart = GetDelimitedField(record, 1, ';');
    // An area already in the boxes wins over the stored one, so a change of model keeps the area
    // drawn on the map. Only the north box is tested, and the four bounds are replaced together.
    if (!Lat0Box->hasAcceptableInput() && !areaPart.isEmpty()) {
        SetBoxText(Lat0Box, GetDelimitedField(areaPart, 1, ','));
        SetBoxText(Lat1Box, GetDelimitedField(areaPart, 2, ','));
        SetBoxText(Lon0Box, GetDelimitedField(areaPart, 3, ','));
        SetBoxText(Lon1Box, GetDelimitedField(areaPart, 4, ','));
    }
    QByteArray dLat = GetDelimitedField(areaPart, 5, ',').trimmed();
    // A stored minus sign stands for the Maxsea option: "-0.5" ticks the box and leaves "0.5" as
    // the spacing. StoreModelRecord puts the sign back in front.
    if (dLat.startsWith('-')) {
        MaxseaBox->setChecked(true);
        dLat.remove(0, 1);
    }
    // An empty field takes the model's own step. This must come after the sign is removed, so that
    // a lone "-" also falls back to it.
    if (dLat.isEmpty())
        dLat = ShortNumberText(GetModelSnapLat(effectiveModel_), 2);
    QByteArray dLon = GetDelimitedField(areaPart, 6, ',').trimmed();
    if (dLon.isEmpty())
        dLon = ShortNumberText(GetModelSnapLon(effectiveModel_), 2);
    SetBoxText(dLatBox, dLat);
    SetBoxText(dLonBox, dLon);
    // Brings stored spacings onto the model's grid, since a record may hold values that don't fit
    // the effective model now chosen.
    SnapSpacing();
    updating_ = true;

    const TRequestSpan span = ReadRequestSpan(GetDelimitedField(record, 2, ';'), effectiveModel_);
    SetBoxText(DurationEdit, ShortNumberText(span.Duration, 3));
    SetBoxText(IntervalEdit, ShortNumberText(span.Interval, 3));
    // The rows come from interval and duration, the ticks from the stored hours. Stored hours that
    // are no longer in the list are dropped, and FillCheckList ticks the first row if none is
    // left.
    FillCheckList(ValidTimeBox, RequestHourList(effectiveModel_, span.Interval, span.Duration), span.Ticked);
    // "Select All" follows from the rows just made; a list without rows counts as all ticked.
    bool all = true;
    for (int i = 0; i < ValidTimeBox->count(); ++i)
        all = all && ValidTimeBox->item(i)->checkState() == Qt::Checked;
    SelectAllbox->setChecked(all);

    QByteArray ticked = GetDelimitedField(record, 3, ';');
    if (ticked.isEmpty())
        ticked = GetModelDefaultParameters(effectiveModel_);
    FillCheckList(ParameterBox, SplitNames(GetModelParameters(effectiveModel_)), SplitNames(ticked));
    // Course comes first and speed second, the order used by StoreModelRecord.
    const QByteArray motion = GetDelimitedField(record, 4, ';');
    SetBoxText(CourseBox, GetDelimitedField(motion, 1, ','));
    SetBoxText(SpeedBox, GetDelimitedField(motion, 2, ','));
    areaText_ = AreaText();
    updating_ = false;
    UpdateSizeLabel();
}

// Brings the bounds to whole-degree texts and both spacings to a multiple of the model's step. It
// is called when a record is loaded and when the latitude spacing has been typed, and posts no
// change itself; dLatBoxChange does that afterwards.
void TGribRequestParamForm::SnapSpacing()
{
    const bool was = updating_;
    updating_ = true;
    const double latStep = SnapModelStep(GetModelResolutionLat(effectiveModel_));
    const double lonStep = SnapModelStep(GetModelResolutionLon(effectiveModel_));
    const auto rewrite = [](QLineEdit* box, bool latitude) {
        const double value = latitude ? ParseLatitude(BoxText(box)) : ParseLongitude(BoxText(box));
        // A bound that can't be read yet stays as typed instead of being replaced.
        if (value != NoValue)
            SetBoxText(box, WholeDegreeText(value, latitude));
    };
    rewrite(Lat0Box, true);
    rewrite(Lat1Box, true);
    rewrite(Lon0Box, false);
    rewrite(Lon1Box, false);
    const auto snap = [this](QLineEdit* box, double step, bool maxsea) {
        const double v = BoxNumber(box, 0);
        // Rounds to the nearest multiple, but not below one step. With a step of 0.25, 0.6 is 2.4
        // steps and becomes 0.5, while 0.1 rounds to 0 steps and is raised to 0.25. Without a step
        // the text stays as it is.
        if (step > 0)
            SetBoxText(box, ShortNumberText(std::max(step * double(RoundHalfEven(std::fabs(v) / step)), step), 2));
        // v was read before the box was rewritten without its sign, so a typed -0.5 still ticks
        // the Maxsea box here.
        if (maxsea && v < 0)
            MaxseaBox->setChecked(true);
    };
    snap(dLatBox, latStep, true);
    snap(dLonBox, lonStep, false);
    updating_ = was;
    UpdateSizeLabel();
}

// The longitude spacing follows the latitude spacing, so that setting one sets both. The operator
// can change the longitude spacing afterwards, since that box doesn't act on this one.
void TGribRequestParamForm::dLatBoxChange()
{
    SnapSpacing();
    const double s = GetModelResolutionLon(effectiveModel_);
    const double v = BoxNumber(dLatBox, 1);
    if (s > 0) {
        const bool was = updating_;
        updating_ = true;
        // Taking off 0.01 makes a value halfway between two steps go to the finer one: with a step
        // of 0.5, 0.75 becomes 0.74 / 0.5 = 1.48, so one step and 0.5. Without it 1.5 would round
        // to two steps and give 1.
        SetBoxText(dLonBox, ShortNumberText(std::max(s * double(RoundHalfEven((std::fabs(v) - 0.01) / s)), s), 2));
        updating_ = was;
    }
    UpdateSizeLabel();
    PostChange();
}

void TGribRequestParamForm::StoreModelRecord()
{
    // Equal bounds, which includes two empty boxes, aren't stored, so the model's last usable
    // record is kept. ini_ is null once the dialog has closed.
    if (!ini_ || model_.isEmpty() || BoxText(Lat0Box) == BoxText(Lat1Box) || BoxText(Lon0Box) == BoxText(Lon1Box))
        return;
    const QByteArray dLat = (MaxseaBox->isChecked() ? "-" : "") + NumberBoxText(dLatBox);
    const QByteArray motion = NumberBoxText(CourseBox) + ',' + NumberBoxText(SpeedBox);
    // The fields must stay in the order in which LoadModelRecord reads them. Number boxes go
    // through NumberBoxText because a decimal comma would split a field: "0,5" would read back as
    // two values.
    const QByteArray record = BoxText(Lat0Box) + ',' + BoxText(Lat1Box) + ',' + BoxText(Lon0Box) + ',' +
                              BoxText(Lon1Box) + ',' + dLat + ',' + NumberBoxText(dLonBox) + ';' +
                              NumberBoxText(DurationEdit) + ',' + NumberBoxText(IntervalEdit) + '(' +
                              CompressRangeList(GetCheckedHours()) + ");" + GetCheckedParameters() + ';' + motion;
    // Course and speed are also kept under a key of their own, which the spot dialog shares and
    // reads when it loads a model.
    ini_->WriteString(LoggroveSection, CourseSpeedKey, motion);
    WriteGribModelRecord(*ini_, model_, record);
    // FillModelBox falls back on this name when the model it is asked for isn't in the box.
    ini_->WriteString(LoggroveSection, RequestModelKey, model_);
}

// Rebuilds the hours for a new interval or duration and carries the ticks over. If the whole old
// list was ticked, so is the whole new one; otherwise an hour keeps its tick by its text. With 12
// and 24 ticked out of 12, 24, 36 and 48, a new list of 24 and 48 has only 24 ticked.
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
    // This runs at each keystroke, so an empty or half-typed box is normal here. A missing
    // interval or one below 1 counts as 12 hours, which keeps the list from being built with a
    // zero step; a missing duration counts as 3 days.
    double interval = BoxNumber(IntervalEdit, 12);
    if (interval < 1)
        interval = 12;
    const double duration = BoxNumber(DurationEdit, 3);
    // The handler is entered only while updating_ is down, so it can simply be cleared at the end
    // instead of being restored.
    updating_ = true;
    SelectAllbox->setChecked(all);
    const QByteArrayList hours = RequestHourList(effectiveModel_, interval, duration);
    // The ticks were collected above because clear() deletes the old rows along with their state.
    ValidTimeBox->clear();
    bool any = false;
    for (const QByteArray& hour : hours) {
        auto* row = new QListWidgetItem(AnsiToUnicode(hour), ValidTimeBox);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        const bool on = all || ticked.contains(hour);
        any = any || on;
        row->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    // None of the ticked hours is left: the first one, as the station does, so that the request
    // keeps an hour.
    if (!any && ValidTimeBox->count() > 0)
        ValidTimeBox->item(0)->setCheckState(Qt::Checked);
    updating_ = false;
    UpdateSizeLabel();
}

// updating_ holds back the signal of each row, so that ticking a long list ends in one new size
// and at most one message instead of one for each hour.
void TGribRequestParamForm::SelectAllboxClick()
{
    const bool was = updating_;
    updating_ = true;
    for (int i = 0; i < ValidTimeBox->count(); ++i)
        ValidTimeBox->item(i)->setCheckState(SelectAllbox->isChecked() ? Qt::Checked : Qt::Unchecked);
    updating_ = was;
    if (updating_)
        return;
    UpdateSizeLabel();
    PostChangeWhenMoving();
}

// Moves the spacing one step along the ladder of the model's own resolution. An empty box starts
// from that resolution, and fabs() leaves the sign to the Maxsea box.
void TGribRequestParamForm::dLatUpDownClick(bool up)
{
    const double native = GetModelResolutionLat(effectiveModel_);
    SetBoxText(dLatBox, ShortNumberText(SpacingLadderStep(native, std::fabs(BoxNumber(dLatBox, native)), up), 2));
    // Called by hand because setText() doesn't emit editingFinished, the signal dLatBox is
    // connected to.
    dLatBoxChange();
}

void TGribRequestParamForm::dLonUpDownClick(bool up)
{
    const double native = GetModelResolutionLon(effectiveModel_);
    // Here the box's textChanged does the rest: it updates the size and posts the change.
    SetBoxText(dLonBox, ShortNumberText(SpacingLadderStep(native, std::fabs(BoxNumber(dLonBox, native)), up), 2));
}

// A text that isn't a whole number counts as 0 for the step. Writing the box runs
// IntervalEditChange through textChanged, which rebuilds the hours.
void TGribRequestParamForm::IntervalUpDownClick(bool up)
{
    const int step = StrToIntDefault(GetModelTimeStep(effectiveModel_), 0);
    SetBoxText(IntervalEdit, QByteArray::number(IntervalButtonStep(step, StrToIntDefault(BoxText(IntervalEdit), 0), up)));
}

// The model's longest forecast in days is passed on to limit the step. As with the interval, the
// new text rebuilds the hours through textChanged.
void TGribRequestParamForm::DurationUpDownClick(bool up)
{
    const int longest = StrToIntDefault(GetViewerModelMaxDays(effectiveModel_), 0);
    SetBoxText(DurationEdit, QByteArray::number(DurationButtonStep(longest, StrToIntDefault(BoxText(DurationEdit), 0), up)));
}

QByteArray TGribRequestParamForm::GetCheckedHours() const
{
    return CheckedItems(ValidTimeBox);
}

QByteArray TGribRequestParamForm::GetCheckedParameters() const
{
    return CheckedItems(ParameterBox);
}

// Needs the four bounds; if one can't be read the size is shown as "?". It is called after each
// kind of change that affects the size, also while updating_ is set, as it writes nothing but the
// label.
void TGribRequestParamForm::UpdateSizeLabel()
{
    double west = ParseLongitude(BoxText(Lon0Box)), east = ParseLongitude(BoxText(Lon1Box));
    const double north = ParseLatitude(BoxText(Lat0Box)), south = ParseLatitude(BoxText(Lat1Box));
    if (west == NoValue || east == NoValue || north == NoValue || south == NoValue) {
        SizeLabel->setText(QStringLiteral("Approx size: ?"));
        return;
    }
    // Makes the longitudes run eastward without a break. From 170 to -170 east becomes 190, a
    // width of 20 degrees across the date line instead of -340. Equal longitudes remain equal and
    // give a width of 0.
    while (west < 0)
        west += 360;
    while (east < west)
        east += 360;
    const QByteArray hours = GetCheckedHours();
    // The hours are a comma-separated text, so their number is the commas plus one; the empty text
    // needs its own case, or it would count as one hour. fabs() is there because a typed spacing
    // may carry the minus sign.
    const qint64 size = EstimateGribRequestSize(north, south, west, east, std::fabs(BoxNumber(dLatBox, 0)),
                                                std::fabs(BoxNumber(dLonBox, 0)), SplitNames(GetCheckedParameters()),
                                                hours.isEmpty() ? 0 : int(hours.count(',') + 1), true);
    // Whole kilobytes plus one, so a small request doesn't show as 0: 500 bytes give 1KB and 2048
    // bytes give 3KB.
    SizeLabel->setText(QStringLiteral("Approx size: %1KB").arg(size / 1024 + 1));
}

// Gathers the request from the boxes as they are now, not from the stored record. An empty result
// means that a bound is incomplete, and the caller must not take it for a request.
QByteArray TGribRequestParamForm::BuildRequestLine() const
{
    // A bound typed only in part (no hemisphere letter yet) is no bound.
    for (const QLineEdit* box : {Lat0Box, Lat1Box, Lon0Box, Lon1Box})
        if (!box->hasAcceptableInput())
            return {};
    TViewerGribLineTexts texts;
    // The request names the model picked for the area, which can differ from the one shown in the
    // box.
    texts.ModelName = effectiveModel_;
    texts.North = BoxText(Lat0Box);
    texts.South = BoxText(Lat1Box);
    texts.West = BoxText(Lon0Box);
    texts.East = BoxText(Lon1Box);
    // The Maxsea option travels as a flag beside the spacing text, while GetAreaAndSpacing and the
    // stored record express it by the sign.
    texts.Maxsea = MaxseaBox->isChecked();
    texts.DLat = BoxText(dLatBox);
    texts.DLon = BoxText(dLonBox);
    texts.Hours = GetCheckedHours();
    texts.Parameters = GetCheckedParameters();
    texts.Speed = BoxText(SpeedBox);
    texts.Course = BoxText(CourseBox);
    return BuildViewerGribLine(texts);
}

// Only posts the wish to send. The line isn't built here, and the dialog stays open, so the boxes
// must still be there when the message is handled.
void TGribRequestParamForm::RequestButtonClick()
{
    PostToMain(TViewerMessage::SendRequest);
}

void TGribRequestParamForm::closeEvent(QCloseEvent* event)
{
    // The base class decides first; a refused close must leave the record, the pointer and the
    // dialog as they are. closed_ lets the steps below run once.
    TForm2::closeEvent(event);
    if (!event->isAccepted() || closed_)
        return;
    closed_ = true;
    // The record and the place must be written before ini_ is cleared, as both are skipped without
    // it. With ini_ null nothing is stored any more between now and the deletion.
    StoreModelRecord();
    StoreDialogPlace(this, ini_, GribDialogPlaceKey);
    ini_ = nullptr;
    // Cleared now and not in the destructor, which runs later from the event loop; until then the
    // map would take the closing dialog for an open one.
    if (GribRequestParamForm == this)
        GribRequestParamForm = nullptr;
    deleteLater();
}

// --- Spot request -------------------------------------------------------------------------------

TSpotRequestParamForm::TSpotRequestParamForm(QWidget* owner, double latitude, double longitude,
                                             const QByteArray& model, TIniFile2* ini, int onlineState)
    : TForm2(owner), ini_(ini)
{
    // Built in the same order as the GRIB dialog: widgets, place, model, position, record,
    // connections. It doesn't show itself; the map does that after construction.
    SpotRequestParamForm = this;
    setObjectName(QStringLiteral("SpotRequestParamForm"));
    setWindowTitle(QStringLiteral("Spot-Forecast Parameters"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* modelGroup = new QGroupBox(QStringLiteral("Grib Model"), central);
    auto* modelLayout = new QVBoxLayout(modelGroup);
    GribModelBox = new QComboBox(modelGroup);
    GribModelBox->setObjectName(QStringLiteral("GribModelBox"));
    GribModelBox->setToolTip(QString::fromLatin1(ModelBoxHint));
    ModelHintLabel = new QLabel(modelGroup);
    ModelHintLabel->setWordWrap(true);
    modelLayout->addWidget(GribModelBox);
    modelLayout->addWidget(ModelHintLabel);
    layout->addWidget(modelGroup);

    auto* location = new QGroupBox(QStringLiteral("Location"), central);
    auto* place = new QFormLayout(location);
    LatBox = new QLineEdit(location);
    LatBox->setObjectName(QStringLiteral("LatBox"));
    // The degree sign and the minute mark are fixed characters of the mask; two digits of degrees,
    // two of minutes and a letter must be filled in. 5 degrees 7 minutes north is typed as 05, 07
    // and N.
    LatBox->setInputMask(QStringLiteral("99\u00B099'>A;_"));
    LonBox = new QLineEdit(location);
    LonBox->setObjectName(QStringLiteral("LonBox"));
    LonBox->setInputMask(QStringLiteral("999\u00B099'>A;_"));
    place->addRow(QStringLiteral("Lat:"), LatBox);
    place->addRow(QStringLiteral("Lon:"), LonBox);
    layout->addWidget(location);

    auto* times = new QGroupBox(QStringLiteral("Forecast Times"), central);
    auto* span = new QHBoxLayout(times);
    // These starting texts, like those for speed and course, are replaced by LoadModelRecord
    // before the constructor ends.
    IntervalEdit = new QLineEdit(QStringLiteral("3"), times);
    IntervalEdit->setObjectName(QStringLiteral("IntervalEdit"));
    DurationEdit = new QLineEdit(QStringLiteral("1"), times);
    DurationEdit->setObjectName(QStringLiteral("DurationEdit"));
    IntervalUp = RequestArrowButton(times, "IntervalUpDownUp", true);
    IntervalDown = RequestArrowButton(times, "IntervalUpDownDown", false);
    DurationUp = RequestArrowButton(times, "DurationUpDownUp", true);
    DurationDown = RequestArrowButton(times, "DurationUpDownDown", false);
    span->addWidget(new QLabel(QStringLiteral("every"), times));
    span->addWidget(BoxWithArrows(times, IntervalEdit, IntervalUp, IntervalDown));
    span->addWidget(new QLabel(QStringLiteral("hrs"), times));
    span->addWidget(new QLabel(QStringLiteral("for"), times));
    span->addWidget(BoxWithArrows(times, DurationEdit, DurationUp, DurationDown));
    span->addWidget(new QLabel(QStringLiteral("days"), times));
    layout->addWidget(times);

    auto* parameters = new QGroupBox(QStringLiteral("Parameters"), central);
    auto* parameterLayout = new QVBoxLayout(parameters);
    ParameterBox = new QListWidget(parameters);
    ParameterBox->setObjectName(QStringLiteral("ParameterBox"));
    parameterLayout->addWidget(ParameterBox);
    layout->addWidget(parameters);

    auto* moving = new QGroupBox(QStringLiteral("Moving Forecast"), central);
    auto* motion = new QHBoxLayout(moving);
    SpeedBox = new QLineEdit(QStringLiteral("0"), moving);
    SpeedBox->setObjectName(QStringLiteral("SpeedBox"));
    CourseBox = new QLineEdit(QStringLiteral("000"), moving);
    CourseBox->setObjectName(QStringLiteral("CourseBox"));
    for (QLineEdit* box : {SpeedBox, CourseBox})
        box->setToolTip(QStringLiteral("Specify course/speed for \"moving\" grib"));
    motion->addWidget(new QLabel(QStringLiteral("Speed:"), moving));
    motion->addWidget(SpeedBox);
    motion->addWidget(new QLabel(QStringLiteral("Course:"), moving));
    motion->addWidget(CourseBox);
    layout->addWidget(moving);

    auto* buttons = new QHBoxLayout;
    SendButton = new QPushButton(QStringLiteral("Request"), central);
    SendButton->setObjectName(QStringLiteral("SendButton"));
    CloseButton = new QPushButton(QStringLiteral("Cancel"), central);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    buttons->addStretch();
    buttons->addWidget(SendButton);
    buttons->addWidget(CloseButton);
    layout->addLayout(buttons);
    setCentralWidget(central);
    SetDefaultButton(SendButton);
    SetCancelButton(CloseButton);
    ApplyRequestButtonState(SendButton, onlineState, false);
    // The size is fixed before the model's hint is filled in, so the window doesn't change size
    // from one model to the next.
    setFixedSize(sizeHint());

    PlaceDialog(this, ini_, SpotDialogPlaceKey);
    updating_ = true;
    FillModelBox(GribModelBox, model, ini_);
    // Both coordinates or neither: if one is unknown the boxes remain empty, and LoadModelRecord
    // then takes the position from the model's record.
    if (latitude != NoValue && longitude != NoValue) {
        SetBoxText(LatBox, FormatLatitudeDM(0, true, DegreeSign, latitude));
        SetBoxText(LonBox, FormatLongitudeDM(0, true, DegreeSign, longitude));
    }
    updating_ = false;
    // Comes after the position, because the effective model is chosen for the point in the boxes.
    GribModelBoxChange();

    connect(GribModelBox, &QComboBox::currentIndexChanged, this, [this] {
        if (!updating_)
            GribModelBoxChange();
    });
    for (QLineEdit* box : {LatBox, LonBox})
        connect(box, &QLineEdit::textChanged, this, [this] {
            if (!updating_)
                PostChange();
        });
    // These values concern the map only while the forecast point moves, so they post a change only
    // above a speed of 0.1. A new position posts one at any speed.
    for (QLineEdit* box : {IntervalEdit, DurationEdit, CourseBox})
        connect(box, &QLineEdit::textChanged, this, [this] {
            if (!updating_ && Speed() > 0.1)
                PostChange();
        });
    // Also a speed that drops to 0: the map keeps the speed it last heard of.
    connect(SpeedBox, &QLineEdit::textChanged, this, [this] {
        if (!updating_)
            PostChange();
    });
    connect(IntervalUp, &QToolButton::clicked, this, [this] { IntervalUpDownClick(true); });
    connect(IntervalDown, &QToolButton::clicked, this, [this] { IntervalUpDownClick(false); });
    connect(DurationUp, &QToolButton::clicked, this, [this] { DurationUpDownClick(true); });
    connect(DurationDown, &QToolButton::clicked, this, [this] { DurationUpDownClick(false); });
    connect(SendButton, &QPushButton::clicked, this, &TSpotRequestParamForm::SendButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &TSpotRequestParamForm::close);
}

// As in the GRIB dialog, the pointer is cleared only if it still means this dialog; a newer one
// may have replaced it.
TSpotRequestParamForm::~TSpotRequestParamForm()
{
    if (SpotRequestParamForm == this)
        SpotRequestParamForm = nullptr;
}

void TSpotRequestParamForm::PostChange()
{
    PostToMain(TViewerMessage::RequestChanged);
}

// A coordinate that can't be read is returned as NoValue; the map then keeps its previous spot.
void TSpotRequestParamForm::GetPosition(double& latitude, double& longitude) const
{
    latitude = ParseLatitude(BoxText(LatBox));
    longitude = ParseLongitude(BoxText(LonBox));
}

double TSpotRequestParamForm::Speed() const
{
    return BoxNumber(SpeedBox, 0);
}

double TSpotRequestParamForm::Course() const
{
    return BoxNumber(CourseBox, 0);
}

void TSpotRequestParamForm::GribModelBoxChange()
{
    const QByteArray shown = UnicodeToAnsi(GribModelBox->currentText());
    if (!model_.isEmpty() && model_ != shown)
        StoreModelRecord();
    model_ = shown;
    // The point is passed as an area without extent, in the order south, north, west, east that
    // the GRIB dialog uses as well.
    const QByteArray point = BoxText(LatBox) + ',' + BoxText(LatBox) + ',' + BoxText(LonBox) + ',' + BoxText(LonBox);
    effectiveModel_ = BestModelOfGroup(model_, point, model_);
    LoadModelRecord();
}

// The record's parts are separated by ";": position, duration with interval, parameters, motion.
// Unlike the GRIB dialog it goes on without a settings file: the record is then empty and the
// model's defaults fill the boxes.
void TSpotRequestParamForm::LoadModelRecord()
{
    updating_ = true;
    ModelHintLabel->setText(AnsiToUnicode(GetModelDescription(model_)));
    const QByteArray record = ini_ ? ini_->ReadString(LoggroveSection, SpotRecordKey(model_), {}) : QByteArray();
    const QByteArray position = GetDelimitedField(record, 1, ';');
    // A complete latitude in the box keeps the stored position out, so changing the model doesn't
    // move the spot.
    if (!LatBox->hasAcceptableInput() && !position.isEmpty()) {
        // Stored as box texts, or as numbers by the request map.
        const double latitude = ParseLatitude(GetDelimitedField(position, 1, ','));
        const double longitude = ParseLongitude(GetDelimitedField(position, 2, ','));
        if (latitude != NoValue && longitude != NoValue) {
            SetBoxText(LatBox, FormatLatitudeDM(0, true, DegreeSign, latitude));
            SetBoxText(LonBox, FormatLongitudeDM(0, true, DegreeSign, longitude));
        }
    }
    const QByteArray spanPart = GetDelimitedField(record, 2, ';');
    QByteArrayList hours;
    for (const QByteArray& hour : GetModelDefaultHours(effectiveModel_).split(','))
        if (!hour.trimmed().isEmpty())
            hours += hour.trimmed();
    // The defaults come from the model's hour list. 24, 48, 72 gives a last hour of 72, so 3 days,
    // and an interval of 48 - 24 = 24 hours. With no hours at all 72 and 24 are used, and a single
    // hour also gets the interval 24.
    const int lastHour = hours.isEmpty() ? 72 : StrToIntDefault(hours.last(), 72);
    const int interval = hours.size() >= 2 ? StrToIntDefault(hours[1], 48) - StrToIntDefault(hours[0], 24) : 24;
    const QByteArray duration = GetDelimitedField(spanPart, 1, ',').trimmed();
    const QByteArray every = GetDelimitedField(spanPart, 2, ',').trimmed();
    // Whole days, rounded down: a last hour of 60 gives 2.
    SetBoxText(DurationEdit, duration.isEmpty() ? QByteArray::number(lastHour / 24) : duration);
    SetBoxText(IntervalEdit, every.isEmpty() ? QByteArray::number(interval) : every);
    QByteArray ticked = GetDelimitedField(record, 3, ';');
    if (ticked.isEmpty())
        ticked = GetModelDefaultParameters(effectiveModel_);
    FillCheckList(ParameterBox, SplitNames(GetModelParameters(effectiveModel_)), SplitNames(ticked));
    // Course and speed come from the key shared with the GRIB dialog and not from this record's
    // fourth part, so the motion last stored by either dialog applies to each spot model.
    const QByteArray motion = ini_ ? ini_->ReadString(LoggroveSection, CourseSpeedKey, "0,0") : QByteArray("0,0");
    const QByteArrayList parts = SplitNames(motion);
    SetBoxText(CourseBox, parts.value(0));
    SetBoxText(SpeedBox, parts.value(1));
    updating_ = false;
}

// Writes the boxes under the model they belong to, so it must run before model_ changes.
// Incomplete positions are stored as typed; LoadModelRecord checks that both can be read before
// using them.
void TSpotRequestParamForm::StoreModelRecord()
{
    if (!ini_ || model_.isEmpty())
        return;
    const QByteArray motion = NumberBoxText(CourseBox) + ',' + NumberBoxText(SpeedBox);
    // Duration comes before interval, as LoadModelRecord expects. Decimal commas become points,
    // since the comma separates the fields.
    const QByteArray record = BoxText(LatBox) + ',' + BoxText(LonBox) + ';' + NumberBoxText(DurationEdit) + ',' +
                              NumberBoxText(IntervalEdit) + ';' + GetCheckedParameters() + ';' + motion;
    ini_->WriteString(LoggroveSection, CourseSpeedKey, motion);
    ini_->WriteString(LoggroveSection, SpotRecordKey(model_), record);
    ini_->WriteString(LoggroveSection, SpotModelKey, model_);
}

// Writing the box posts a change only while the point moves, through the connection made in the
// constructor.
void TSpotRequestParamForm::IntervalUpDownClick(bool up)
{
    const int step = StrToIntDefault(GetModelTimeStep(effectiveModel_), 0);
    SetBoxText(IntervalEdit, QByteArray::number(IntervalButtonStep(step, StrToIntDefault(BoxText(IntervalEdit), 0), up)));
}

// Works like the interval arrows, with the model's longest forecast in days passed on as the
// limit.
void TSpotRequestParamForm::DurationUpDownClick(bool up)
{
    const int longest = StrToIntDefault(GetViewerModelMaxDays(effectiveModel_), 0);
    SetBoxText(DurationEdit, QByteArray::number(DurationButtonStep(longest, StrToIntDefault(BoxText(DurationEdit), 0), up)));
}

QByteArray TSpotRequestParamForm::GetCheckedParameters() const
{
    return CheckedItems(ParameterBox);
}

// An empty result means that the position is incomplete. Otherwise the line is made from the
// current texts, with the effective model's name rather than the one shown.
QByteArray TSpotRequestParamForm::BuildSpotLine() const
{
    // A position typed only in part would go out with whatever hemisphere the reader guessed.
    if (!LatBox->hasAcceptableInput() || !LonBox->hasAcceptableInput())
        return {};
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

// As in the GRIB dialog the line is built later, so the dialog must outlive the posted message.
void TSpotRequestParamForm::SendButtonClick()
{
    PostToMain(TViewerMessage::SendRequest);
}

// Follows the same order as the GRIB dialog: the base decides, the record and place are stored
// while ini_ is still set, the pointer is freed for a new dialog, and the deletion is left to the
// event loop because this handler is still running on the object.
void TSpotRequestParamForm::closeEvent(QCloseEvent* event)
{
    TForm2::closeEvent(event);
    if (!event->isAccepted() || closed_)
        return;
    closed_ = true;
    StoreModelRecord();
    StoreDialogPlace(this, ini_, SpotDialogPlaceKey);
    ini_ = nullptr;
    if (SpotRequestParamForm == this)
        SpotRequestParamForm = nullptr;
    deleteLater();
}

} // namespace tovimar
