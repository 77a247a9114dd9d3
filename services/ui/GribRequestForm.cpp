/*
 * Shows the world map on which the operator picks a forecast area or spot, and links the widgets
 * to a rules object. Mouse, keys and buttons go to the rules, which answer through hooks that
 * redraw, move the scroll bars, set the cursor or open a dialog. The picture is made in two
 * stages: RedrawImage renders the map into base_, and Compose copies it to display_ and adds the
 * marks, which the map widget then paints. While redrawing_ is set, changes made by code to the
 * model box and scroll bars do not reach the rules. The first show after construction or closing
 * loads the rules' state into the controls.
 */
#include "GribRequestForm.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "GribModels.h"
#include "GribParamForm.h"
#include "NumberText.h"
#include "PositionSettings.h"
#include "WorldMapDraw.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

// Points to the form constructed last. The destructor clears it only if it still points to that
// form, so destroying an older one does not lose a newer one.
TGribRequestForm* GribRequestForm = nullptr;

// The map picture: paints the window's display image and hands the pointer to the rules.
class TGribMapImage : public QWidget
{
public:
    explicit TGribMapImage(TGribRequestForm* form) : QWidget(form), form_(form)
    {
        // Without tracking, Qt reports moves only while a button is held, and the rules could not
        // adapt the cursor to what lies under the pointer.
        setMouseTracking(true);
        setMinimumSize(100, 80);
        setObjectName(QStringLiteral("MainImage"));
    }

protected:
    // Draws the finished picture unscaled from the top left corner. The area is plain white as
    // long as there is no picture, as before the first redraw.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (form_->display_.isNull())
            p.fillRect(rect(), Qt::white);
        else
            p.drawImage(0, 0, form_->display_);
    }
    // The view needs the new size in any case, but correcting and drawing wait until showEvent has
    // loaded the state. The source rectangle is fixed first because both the scroll bars and the
    // picture are derived from it.
    void resizeEvent(QResizeEvent*) override
    {
        form_->rules_->View.ImageWidth = width();
        form_->rules_->View.ImageHeight = height();
        if (form_->shown_) {
            form_->rules_->View.FixSourceRect();
            form_->UpdateScrollBars();
            form_->RedrawImage();
        }
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // Positions are cut to whole pixels, so 10.7 becomes 10. Other buttons are ignored here
        // and on release, which keeps the rules' MouseDown and MouseUp in pairs.
        if (event->button() == Qt::LeftButton)
            form_->rules_->MouseDown(int(event->position().x()), int(event->position().y()));
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        form_->rules_->MouseMove(int(event->position().x()), int(event->position().y()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            form_->rules_->MouseUp();
    }
    // Remembers the cursor of the current tool when the pointer leaves, and enterEvent puts it
    // back.
    void leaveEvent(QEvent*) override
    {
        saved_ = cursor();
        unsetCursor();
    }
    void enterEvent(QEnterEvent*) override { setCursor(saved_); }

private:
    TGribRequestForm* form_;
    QCursor saved_;
};

namespace {

// Checkable buttons are made auto-exclusive too, which Qt applies among buttons of one parent.
// Select, Pan and Spot therefore release each other, while the two zoom buttons act as plain push
// buttons.
QToolButton* ToolButton(QWidget* parent, const char* name, const char* text, const char* hint, bool checkable)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1StringView(name));
    b->setText(AnsiToUnicode(text));
    b->setToolTip(AnsiToUnicode(hint));
    b->setCheckable(checkable);
    b->setAutoExclusive(checkable);
    b->setFixedWidth(27);
    return b;
}

}  // namespace

// Takes ownership of the rules, or creates a default set when given null. The parameter is empty
// after the move, so the body must use rules_.
TGribRequestForm::TGribRequestForm(QWidget* owner, std::unique_ptr<TGribRequestWindow> rules,
                                   const QByteArrayList& worldFiles)
    : TForm2(owner), rules_(rules ? std::move(rules) : std::make_unique<TGribRequestWindow>())
{
    setObjectName(QStringLiteral("GribRequestForm"));
    setWindowTitle(QStringLiteral("Grib Request"));
    GribRequestForm = this;

    auto* central = new QWidget(this);
    auto* outer = new QHBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panelButton = new QWidget(central);
    panelButton->setFixedWidth(29);
    auto* buttons = new QVBoxLayout(panelButton);
    buttons->setContentsMargins(1, 1, 1, 1);
    GribSelectButton = ToolButton(panelButton, "GribSelectButton", "[ ]",
                                  "Click and drag to select a Grib-Forecast area on the map", true);
    Panbutton = ToolButton(panelButton, "Panbutton", "Pan",
                           "Select Pan mode- click and drag to move the map  (instead, press Alt-key and drag, or "
                           "space-bar and drag)",
                           true);
    SpotButton = ToolButton(panelButton, "SpotButton", "+", "Click position a Spot-Forecast on the map", true);
    ZoomInButton = ToolButton(panelButton, "ZoomInButton", "Z+", "Zoom In (or use the \"+/=\" key)", false);
    ZoomOutButton = ToolButton(panelButton, "ZoomOutButton", "Z-", "Zoom Out (or use the \"-\" key)", false);
    for (QToolButton* b : {GribSelectButton, Panbutton, SpotButton, ZoomInButton, ZoomOutButton})
        buttons->addWidget(b);
    buttons->addStretch();
    GribSelectButton->setChecked(true);
    outer->addWidget(panelButton);

    auto* right = new QVBoxLayout;
    auto* chart = new QGridLayout;
    chart->setSpacing(0);
    MainImage = new TGribMapImage(this);
    VScrollBar = new QScrollBar(Qt::Vertical, central);
    HScrollBar = new QScrollBar(Qt::Horizontal, central);
    chart->addWidget(MainImage, 0, 0);
    chart->addWidget(VScrollBar, 0, 1);
    chart->addWidget(HScrollBar, 1, 0);
    right->addLayout(chart, 1);

    auto* bottom = new QHBoxLayout;
    ModelBar = bottom;
    bottom->addWidget(new QLabel(QStringLiteral("Model:"), central));
    GribModelBox = new QComboBox(central);
    GribModelBox->setObjectName(QStringLiteral("GribModelBox"));
    GribModelBox->setToolTip(QStringLiteral("Select the forecast model (see \"grib models\" in the help file)"));
    // The names are added before the signal is connected. The first item added becomes the current
    // one, and that would otherwise reach the rules as a model change.
    for (const QByteArray& name : GribModelBoxNames())
        GribModelBox->addItem(AnsiToUnicode(name));
    bottom->addWidget(GribModelBox);
    ParamButton = new QToolButton(central);
    ParamButton->setObjectName(QStringLiteral("ParamButton"));
    ParamButton->setText(QStringLiteral("Request"));
    ParamButton->setToolTip(QStringLiteral("Check or set grib options, and send the request"));
    bottom->addWidget(ParamButton);
    ParamLabel = new QLabel(central);
    ParamLabel->setObjectName(QStringLiteral("ParamLabel"));
    bottom->addWidget(ParamLabel, 1);
    TargetSizeCheck = new QCheckBox(QStringLiteral("Adjust to Target Size (KB):"), central);
    TargetSizeCheck->setObjectName(QStringLiteral("TargetSizeCheck"));
    bottom->addWidget(TargetSizeCheck);
    TargetSizeBox = new QLineEdit(central);
    TargetSizeBox->setObjectName(QStringLiteral("TargetSizeBox"));
    TargetSizeBox->setFixedWidth(TargetSizeBox->fontMetrics().horizontalAdvance(QStringLiteral("00000")));
    bottom->addWidget(TargetSizeBox);
    right->addLayout(bottom);
    outer->addLayout(right, 1);
    setCentralWidget(central);
    resize(760, 560);

    TGribRequestHooks& hooks = rules_->Hooks;
    hooks.RedrawImage = [this] { RedrawImage(); };
    // The flag passed by the rules is not needed for the selection or the spot. Compose rebuilds
    // the picture from SelectionShown and SpotShown, so showing and hiding a mark take the same
    // path.
    hooks.DrawSelection = [this](bool) { Compose(); };
    hooks.DrawSpot = [this](bool) { Compose(); };
    hooks.SetCursor = [this](TMapCursor c) { SetMapCursor(c); };
    hooks.SetParamLabel = [this](const QByteArray& text) { ParamLabel->setText(AnsiToUnicode(text)); };
    hooks.ViewMoved = [this] { UpdateScrollBars(); };
    hooks.OpenGribDialog = [this] { OpenGribDialog(); };
    hooks.CloseGribDialog = [this] {
        if (gribParams_)
            gribParams_->close();
    };
    hooks.OpenSpotDialog = [this] { OpenSpotDialog(); };
    hooks.CloseSpotDialog = [this] {
        if (spotParams_)
            spotParams_->close();
    };

    connect(GribSelectButton, &QToolButton::clicked, this, [this] { rules_->SelectTool(TMapTool::Select); });
    connect(Panbutton, &QToolButton::clicked, this, [this] { rules_->SelectTool(TMapTool::Pan); });
    connect(SpotButton, &QToolButton::clicked, this, [this] { rules_->SelectTool(TMapTool::Spot); });
    connect(ZoomInButton, &QToolButton::clicked, this, [this] { rules_->ZoomIn(); });
    connect(ZoomOutButton, &QToolButton::clicked, this, [this] { rules_->ZoomOut(); });
    connect(ParamButton, &QToolButton::clicked, this, [this] { rules_->ParamButtonClick(); });
    // showEvent selects the stored model by code, which also emits this signal. The flag lets only
    // the operator's choice through.
    connect(GribModelBox, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        if (!redrawing_)
            rules_->ModelChanged(UnicodeToAnsi(text));
    });
    connect(TargetSizeCheck, &QCheckBox::clicked, this, [this](bool on) {
        // The field is set before the call because TargetSizeChanged takes no argument. The text
        // box below keeps to the same order.
        rules_->TargetSizeEnabled = on;
        rules_->TargetSizeChanged();
    });
    connect(TargetSizeBox, &QLineEdit::textEdited, this, [this](const QString& text) {
        rules_->TargetSizeText = UnicodeToAnsi(text);
        rules_->TargetSizeChanged();
    });
    // UpdateScrollBars sets the value from the view, which fires this signal too. Without the test
    // the view would be scrolled by its own update.
    connect(HScrollBar, &QScrollBar::valueChanged, this, [this](int v) {
        if (!redrawing_)
            rules_->HorizontalScroll(v);
    });
    connect(VScrollBar, &QScrollBar::valueChanged, this, [this](int v) {
        if (!redrawing_)
            rules_->VerticalScroll(v);
    });

    // An empty list means the default places are searched. A missing map is only logged, and the
    // form still opens.
    world_ = LoadWorldBitmap(worldFiles.isEmpty() ? WorldBitmapCandidates() : worldFiles);
    if (world_.isNull())
        WriteDebugLog(1, "No world map \"world8.bmp\": the request map stays blank");
}

// The order matters. The hooks go first, so the rules can no longer call into a form being
// destroyed. The dialogs are deleted next, while rules_ still exists, because they work on it.
// Left to Qt as child objects, they would be destroyed only after the members of this class.
TGribRequestForm::~TGribRequestForm()
{
    rules_->Hooks = {};
    delete gribParams_.data();
    delete spotParams_.data();
    if (GribRequestForm == this)
        GribRequestForm = nullptr;
}

TGribParamForm* TGribRequestForm::GribParamForm() const
{
    return gribParams_;
}

TSpotParamForm* TGribRequestForm::SpotParamForm() const
{
    return spotParams_;
}

// Loads the state once per opening. Later show events, such as after minimizing, return early, and
// closeEvent resets shown_ so that reopening loads it again. The image size is handed over before
// Show, so the rules start with the real dimensions.
void TGribRequestForm::showEvent(QShowEvent* event)
{
    TForm2::showEvent(event);
    if (shown_)
        return;
    redrawing_ = true;
    rules_->View.ImageWidth = MainImage->width();
    rules_->View.ImageHeight = MainImage->height();
    rules_->Show();
    // Qt refuses to uncheck the checked button of an exclusive group. In spot mode the first line
    // therefore leaves Select down, and checking Spot on the next line releases it.
    GribSelectButton->setChecked(rules_->State.GribMode);
    SpotButton->setChecked(!rules_->State.GribMode);
    GribModelBox->setCurrentText(AnsiToUnicode(rules_->State.ModelName));
    TargetSizeBox->setText(AnsiToUnicode(rules_->TargetSizeText));
    TargetSizeCheck->setChecked(rules_->TargetSizeEnabled);
    redrawing_ = false;
    shown_ = true;
    rules_->View.FixSourceRect();
    UpdateScrollBars();
    RedrawImage();
}

// Close is reported to the rules only if the state had been loaded, and so once per opening. The
// parameter dialogs must not outlast the visible map, so they are closed along with it.
void TGribRequestForm::closeEvent(QCloseEvent* event)
{
    if (shown_)
        rules_->Close();
    shown_ = false;
    if (gribParams_)
        gribParams_->close();
    if (spotParams_)
        spotParams_->close();
    TForm2::closeEvent(event);
}

// Restores the previous flag instead of clearing it, since the ViewMoved hook can bring control
// here while a caller still holds the flag.
void TGribRequestForm::UpdateScrollBars()
{
    const bool was = redrawing_;
    redrawing_ = true;
    const TMapScroll h = rules_->View.HorizontalScroll();
    // The range is set before the value because Qt limits the value to the current range. With an
    // old maximum of 100 and a new one of 300, a position of 250 set first would end up as 100.
    HScrollBar->setRange(0, h.Maximum);
    HScrollBar->setValue(h.Position);
    HScrollBar->setSingleStep(h.SmallChange);
    HScrollBar->setPageStep(h.LargeChange);
    const TMapScroll v = rules_->View.VerticalScroll();
    VScrollBar->setRange(0, v.Maximum);
    VScrollBar->setValue(v.Position);
    VScrollBar->setSingleStep(v.SmallChange);
    VScrollBar->setPageStep(v.LargeChange);
    redrawing_ = was;
}

// Does the full rendering, needed when the view, its size or the model's areas change. Changes to
// the marks alone need only Compose.
void TGribRequestForm::RedrawImage()
{
    const TMapRect& s = rules_->View.SourceRect;
    // A source rectangle without width or height, for example Left 10 and Right 10, has nothing to
    // render. The base is emptied and the widget paints white.
    if (s.Left >= s.Right || s.Top >= s.Bottom) {
        base_ = QImage();
        Compose();
        return;
    }
    rules_->View.FixSourceRect();
    const QList<TMapRect> areas = rules_->View.GroupAreaRects(rules_->State.ModelName);
    double latitude = NoValue, longitude = NoValue;
    int halfSize = 0;
    OwnPosition(latitude, longitude, halfSize);
    base_ = RenderMapImage(world_, rules_->View, areas, latitude, longitude, halfSize);
    Compose();
}

// Starts from the unmarked base each time, so XOR marks do not pile up and old ones need no
// erasing. The assignment shares the pixels, and QImage makes its own copy on the first write, so
// base_ stays clean of marks.
void TGribRequestForm::Compose()
{
    display_ = base_;
    if (!display_.isNull()) {
        if (rules_->SelectionShown) {
            TMapRect bounds;
            const QList<TMapRect> areas = rules_->View.GroupAreaRects(rules_->State.ModelName);
            const QImage overlay = RenderSelectionOverlay(rules_->View, rules_->OverlayState(), areas, &bounds);
            XorOverlay(display_, overlay, bounds);
        }
        // Tested apart from the selection, so both marks can be in the picture at once.
        if (rules_->SpotShown)
            XorSpot(display_, rules_->View.SpotRect(rules_->State.SpotLat, rules_->State.SpotLon));
    }
    MainImage->update();
}

// The position is read at each full redraw, so a new fix appears with the next RedrawImage and not
// through Compose.
void TGribRequestForm::OwnPosition(double& latitude, double& longitude, int& halfSize) const
{
    latitude = CurrentLatitude;
    longitude = CurrentLongitude;
    halfSize = 0;
}

void TGribRequestForm::SetMapCursor(TMapCursor cursor)
{
    // The order must match TMapCursor, whose value is the index: 0 gives the arrow and 3 the
    // cross. There are seven shapes, so a new cursor kind needs an entry here as well.
    static const Qt::CursorShape shapes[] = {Qt::ArrowCursor,   Qt::OpenHandCursor, Qt::ClosedHandCursor,
                                             Qt::CrossCursor,   Qt::SizeHorCursor,  Qt::SizeVerCursor,
                                             Qt::SizeAllCursor};
    MainImage->setCursor(shapes[int(cursor)]);
}

// The dialog takes the model name as it is at this moment. The pointer is kept so that the rules,
// closeEvent and the destructor can reach the dialog later.
void TGribRequestForm::OpenGribDialog()
{
    auto* dialog = new TGribParamForm(this, rules_->State.ModelName);
    gribParams_ = dialog;
    dialog->show();
}

void TGribRequestForm::OpenSpotDialog()
{
    auto* dialog = new TSpotParamForm(this, rules_->State.ModelName);
    spotParams_ = dialog;
    dialog->show();
}

// Returns true when the key is used up. Arrow keys are passed as directions with y growing
// downward, so Up is (0, -1).
bool TGribRequestForm::FormKeyDown(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        rules_->ArrowKey(-1, 0);
        return true;
    case Qt::Key_Right:
        rules_->ArrowKey(1, 0);
        return true;
    case Qt::Key_Up:
        rules_->ArrowKey(0, -1);
        return true;
    case Qt::Key_Down:
        rules_->ArrowKey(0, 1);
        return true;
    case Qt::Key_Space:
        // A held space bar repeats. The repeats are swallowed without a call, so SpaceDown runs
        // once for each real press.
        if (!event->isAutoRepeat())
            rules_->SpaceDown();
        return true;
    case Qt::Key_Alt:
        // False lets the Alt key travel on to the base class after the rules have noted it.
        rules_->AltDown();
        return false;
    default:
        return false;
    }
}

bool TGribRequestForm::FormKeyUp(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Alt)
        rules_->AltUp();
    // Qt also sends releases for auto-repeat. Skipping them keeps the space bar counted as held
    // until it is really let go.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        rules_->SpaceUp();
        return true;
    }
    return false;
}

// Keys that yield no text or more than one character are left alone, and ZoomKey decides about the
// rest.
bool TGribRequestForm::FormKeyPress(QKeyEvent* event)
{
    const QString text = event->text();
    return text.size() == 1 && rules_->ZoomKey(char(text.at(0).unicode()));
}

void TGribRequestForm::keyPressEvent(QKeyEvent* event)
{
    // FormKeyPress runs only if FormKeyDown did not take the key. A "+" falls through the switch
    // and reaches ZoomKey, while an arrow key stops at the first test. What neither takes goes to
    // the base class.
    if (FormKeyDown(event) || FormKeyPress(event))
        return;
    TForm2::keyPressEvent(event);
}

void TGribRequestForm::keyReleaseEvent(QKeyEvent* event)
{
    if (!FormKeyUp(event))
        TForm2::keyReleaseEvent(event);
}
