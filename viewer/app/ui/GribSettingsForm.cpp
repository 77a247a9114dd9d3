/*
 * Shows one panel per line of a style list that belongs to the viewer, and turns edits in a panel
 * into a new text for that line. A panel loads its line into values_, and its handlers write
 * values_ back through StoreStyleLine, which fetches the list anew through the window's getter.
 * The window owns what concerns more than one panel: the exclusion between fills, the rebuild
 * after lines are split or joined, and the timer that delays the viewer's callback. A panel knows
 * its line by index, so a change in the number of lines calls for new panels.
 */
#include "GribSettingsForm.h"

#include "Codepage.h"
#include "IniFile2.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tovimar {

// Set by the constructor and cleared on close or destruction, in both cases only if it still
// points to the window in question, so an older window cannot wipe out a newer one's entry.
TGribSettingsForm* GribSettingsForm = nullptr;

namespace {

// Red sits in the lowest byte and blue in the third: 0xFF8000 gives red 0, green 128, blue 255.
// Bits above the third byte are ignored.
QColor WindowsColourToQColor(quint32 colour)
{
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

// The inverse of WindowsColourToQColor for opaque colours. Alpha is dropped and the top byte stays
// zero.
quint32 QColorToWindowsColour(const QColor& colour)
{
    return quint32(colour.red()) | (quint32(colour.green()) << 8) | (quint32(colour.blue()) << 16);
}

// The colour button's glyph: the colour, or a rainbow for a variable colour.
QPixmap StyleColourGlyph(const QSize& size, bool variable, quint32 colour)
{
    QPixmap glyph(size);
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    const int width = size.width(), height = size.height();
    if (!variable) {
        // A QRect built from two points includes both corners, so a 36 by 16 glyph is filled from
        // column 1 to 32 and row 1 to 12.
        painter.fillRect(QRect(QPoint(1, 1), QPoint(width - 4, height - 4)), WindowsColourToQColor(colour));
        return glyph;
    }
    for (int x = 1; x <= width - 4; ++x) {
        // d runs from 0 to just under 1 and each quarter is one colour ramp, with 1020 = 4 * 255
        // taking a channel through its full range. At width 36, x = 1 is red, x = 9 (d = 0.25)
        // yellow, x = 17 green and x = 25 cyan, and x = 32 ends close to blue. A width of 4 or
        // less skips the loop, so the divisor is not zero.
        const double d = double(x - 1) / (width - 4);
        int r = 0, g = 0, b = 0;
        if (d < 0.25)
            r = 255, g = int(std::lround(d * 1020));
        else if (d < 0.5)
            r = 255 - int(std::lround((d - 0.25) * 1020)), g = 255;
        else if (d < 0.75)
            g = 255, b = int(std::lround((d - 0.5) * 1020));
        else
            g = 255 - int(std::lround((d - 0.75) * 1020)), b = 255;
        painter.setPen(QColor(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)));
        painter.drawLine(x, 1, x, height - 4);
    }
    return glyph;
}

} // namespace

// --- One parameter ------------------------------------------------------------------------------

TGribParameterForm::TGribParameterForm(TGribSettingsForm* settings, int index, QWidget* parent)
    : QGroupBox(parent), settings_(settings), index_(index)
{
    auto* layout = new QGridLayout(this);
    EnabledBox = new QCheckBox(QStringLiteral("Visible"), this);
    BirdieButton = new QRadioButton(QStringLiteral("Wind barbs"), this);
    BirdieButton->setToolTip(QStringLiteral("Click to select \"Wind Barbs\" (also called \"Birdies\" or \"Feathers\")"));
    ArrowButton = new QRadioButton(QStringLiteral("Arrows"), this);
    ArrowButton->setToolTip(QStringLiteral("Click to display data as Arrows"));
    ContourButton = new QRadioButton(QStringLiteral("Contour lines"), this);
    ContourButton->setToolTip(QStringLiteral("Click to display data as Contour Lines"));
    GradientButton = new QRadioButton(QStringLiteral("Color Gradient"), this);
    GradientButton->setToolTip(QStringLiteral("Click to display data as a gradient background color"));
    ShadingButton = new QRadioButton(QStringLiteral("Shading"), this);
    ShadingButton->setToolTip(QStringLiteral("Click to display data as a shaded single color"));
    SpacingBox = new QLineEdit(this);
    SpacingBox->setToolTip(QStringLiteral("Isobar spacing"));
    SizeBox = new QLineEdit(QStringLiteral("1"), this);
    SizeLabel = new QLabel(QStringLiteral("Width"), this);
    TransparencyBar = new QSlider(Qt::Horizontal, this);
    TransparencyBar->setRange(0, 255);
    // Set before the signals are connected, so this starting value is not stored as an edit.
    TransparencyBar->setValue(100);
    TransparencyBar->setSingleStep(10);
    TransparencyBar->setPageStep(30);
    TransparencyBar->setTickInterval(10);
    TransparencyBar->setTickPosition(QSlider::TicksBelow);
    ColorButton = new QToolButton(this);
    ColorButton->setToolTip(QStringLiteral("Double-click to select a new color"));
    ColorButton->setFixedSize(40, 20);
    // QToolButton has no double-click signal; eventFilter picks the event up instead.
    ColorButton->installEventFilter(this);
    MoreCheckbox = new QCheckBox(QStringLiteral("More"), this);
    layout->addWidget(EnabledBox, 0, 0);
    layout->addWidget(BirdieButton, 0, 1);
    layout->addWidget(ArrowButton, 0, 2);
    layout->addWidget(ContourButton, 1, 1);
    layout->addWidget(GradientButton, 1, 2);
    layout->addWidget(ShadingButton, 1, 3);
    layout->addWidget(new QLabel(QStringLiteral("Spacing:"), this), 2, 0);
    layout->addWidget(SpacingBox, 2, 1);
    layout->addWidget(SizeLabel, 2, 2);
    layout->addWidget(SizeBox, 2, 3);
    layout->addWidget(new QLabel(QStringLiteral("Transparency"), this), 3, 0);
    layout->addWidget(TransparencyBar, 3, 1, 1, 2);
    layout->addWidget(new QLabel(QStringLiteral("Color:"), this), 4, 0);
    layout->addWidget(ColorButton, 4, 1);
    layout->addWidget(MoreCheckbox, 4, 2);

    // A cancelled dialog returns an invalid QColor; the caller's colour is then left untouched.
    ChooseColour = [this](quint32& colour) {
        const QColor chosen = QColorDialog::getColor(WindowsColourToQColor(colour), this);
        if (!chosen.isValid())
            return false;
        colour = QColorToWindowsColour(chosen);
        return true;
    };
    // The signal is clicked, not toggled, so setChecked calls from LoadFromStyleLine or
    // ExclusiveFill do not run the handler.
    for (QRadioButton* button : {BirdieButton, ArrowButton, ContourButton, GradientButton, ShadingButton})
        connect(button, &QRadioButton::clicked, this, &TGribParameterForm::StyleButtonClick);
    connect(EnabledBox, &QCheckBox::clicked, this, [this] {
        settings_->ExclusiveFill(this);
        StoreStyleLine(true);
    });
    // textChanged, like the slider's valueChanged below, also fires when code sets the value.
    // LoadFromStyleLine therefore raises loading_, which makes StoreStyleLine return at once.
    for (QLineEdit* box : {SpacingBox, SizeBox})
        connect(box, &QLineEdit::textChanged, this, [this] { StoreStyleLine(true); });
    connect(TransparencyBar, &QSlider::valueChanged, this, [this] { StoreStyleLine(true); });
    connect(ColorButton, &QToolButton::clicked, this, &TGribParameterForm::ColorButtonClick);
    connect(MoreCheckbox, &QCheckBox::clicked, this, &TGribParameterForm::MoreCheckboxClick);
}

bool TGribParameterForm::eventFilter(QObject* watched, QEvent* event)
{
    // The first click of a double-click has already run ColorButtonClick and flipped
    // VariableColour; ColorButtonDoubleClick then sets it to a definite value. Swallowing the
    // event keeps the button from taking it as a second press, which would flip the flag again on
    // release.
    if (watched == ColorButton && event->type() == QEvent::MouseButtonDblClick) {
        ColorButtonDoubleClick();
        return true;
    }
    return QGroupBox::eventFilter(watched, event);
}

void TGribParameterForm::LoadFromStyleLine()
{
    // Without a list the panel keeps what it shows.
    const QByteArrayList* styles = settings_->Styles();
    if (!styles)
        return;
    // Must be up before the first control is filled. Otherwise the text set in SpacingBox would
    // trigger a store while the other controls still hold old values, and these would overwrite
    // the line.
    loading_ = true;
    values_ = LoadStylePanel(*styles, index_);
    setTitle(AnsiToUnicode(values_.DisplayName));
    EnabledBox->setChecked(values_.Enabled);
    SpacingBox->setText(AnsiToUnicode(values_.Spacing));
    SizeBox->setText(AnsiToUnicode(values_.Size));
    const QByteArray& style = values_.Style;
    // The names are the same ones CheckedStyle returns. In a new panel, a style that matches none
    // of them leaves all five buttons clear.
    BirdieButton->setChecked(style == "barbs");
    ArrowButton->setChecked(style == "arrows");
    ContourButton->setChecked(style == "contours");
    GradientButton->setChecked(style == "gradient");
    ShadingButton->setChecked(style == "shading");
    TransparencyBar->setValue(values_.Transparency);
    MoreCheckbox->setChecked(values_.More);
    UpdateControls();
    loading_ = false;
}

QByteArray TGribParameterForm::CheckedStyle() const
{
    // The buttons share one parent and are auto-exclusive, so the order of the tests does not
    // matter. With none checked the result is empty.
    if (BirdieButton->isChecked())
        return "barbs";
    if (ArrowButton->isChecked())
        return "arrows";
    if (ContourButton->isChecked())
        return "contours";
    if (GradientButton->isChecked())
        return "gradient";
    if (ShadingButton->isChecked())
        return "shading";
    return {};
}

void TGribParameterForm::UpdateControls()
{
    const QByteArray style = CheckedStyle();
    // Gradient uses spacing but no size, shading uses neither, and the line styles use both. An
    // empty style leaves both boxes enabled with the label "Width:".
    const bool sizeOn = style != "gradient" && style != "shading";
    const bool spacingOn = style != "shading";
    SpacingBox->setEnabled(spacingOn);
    SizeBox->setEnabled(sizeOn);
    SizeLabel->setText(style == "barbs" || style == "arrows" ? QStringLiteral("Size:") : QStringLiteral("Width:"));
    ColorButton->setEnabled(true);
    // Leaves a rim for the button's frame: the fixed 40 by 20 button gets a 36 by 16 icon.
    const QSize size = ColorButton->size() - QSize(4, 4);
    ColorButton->setIconSize(size);
    ColorButton->setIcon(StyleColourGlyph(size, values_.VariableColour, values_.Colour));
}

void TGribParameterForm::StoreStyleLine(bool notify)
{
    // Fetched on every store, because the list can be replaced or vanish when the viewer shows
    // another file.
    QByteArrayList* styles = settings_->Styles();
    if (loading_ || !styles)
        return;
    // Only the fields that have an input control here are read back. The colour, VariableColour,
    // More and the names stay as values_ holds them, so the handlers must update the colour fields
    // before they call this.
    values_.Enabled = EnabledBox->isChecked();
    values_.Style = CheckedStyle();
    values_.Spacing = UnicodeToAnsi(SpacingBox->text());
    values_.Size = UnicodeToAnsi(SizeBox->text());
    values_.Transparency = TransparencyBar->value();
    // The line is addressed by the name derived from index_ and the parameter, and its value is
    // written as a whole, not field by field.
    SetStyleValue(*styles, StylePanelLineName(*styles, index_, values_.ParameterName), StylePanelValue(values_));
    if (notify)
        settings_->RequestNotify();
}

void TGribParameterForm::StyleButtonClick()
{
    if (loading_)
        return;
    // Choosing a style also switches the parameter on. setChecked does not emit clicked, so the
    // box's own handler does not run and the steps below do its work.
    if (!EnabledBox->isChecked())
        EnabledBox->setChecked(true);
    // The flag outlasts the gradient: switching on to contour lines keeps the variable colour
    // until the colour button is used.
    if (GradientButton->isChecked())
        values_.VariableColour = true;
    // Comes after the box is checked, since ExclusiveFill ignores a disabled panel. It stores the
    // other panels silently, and the store that follows requests one notification for all of them.
    settings_->ExclusiveFill(this);
    StoreStyleLine(true);
    UpdateControls();
}

void TGribParameterForm::ColorButtonClick()
{
    // A gradient has no single colour to choose, so both colour handlers leave it alone.
    if (GradientButton->isChecked())
        return;
    values_.VariableColour = !values_.VariableColour;
    UpdateControls();
    StoreStyleLine(true);
}

void TGribParameterForm::ColorButtonDoubleClick()
{
    if (GradientButton->isChecked())
        return;
    // Takes effect even if the dialog is cancelled: the parameter then goes back to its previous
    // fixed colour, and that is stored.
    values_.VariableColour = false;
    // Works on a copy, so values_ changes only when the hook reports a choice.
    quint32 colour = values_.Colour;
    if (ChooseColour && ChooseColour(colour))
        values_.Colour = colour;
    UpdateControls();
    StoreStyleLine(true);
}

void TGribParameterForm::MoreCheckboxClick()
{
    if (loading_)
        return;
    // Brings the line up to date before SetMoreStyleLine works on the list. No notification is
    // requested here, because RebuildLater requests one after the new panels exist.
    StoreStyleLine(false);
    QByteArrayList* styles = settings_->Styles();
    if (!styles)
        return;
    // On success the panels are replaced, which deletes this one, so the rebuild has to wait until
    // this handler has returned. On failure the box is set back to what the line says.
    if (SetMoreStyleLine(*styles, index_, MoreCheckbox->isChecked()))
        settings_->RebuildLater();
    else
        MoreCheckbox->setChecked(LoadStylePanel(*styles, index_).More);
}

// --- The window ---------------------------------------------------------------------------------

TGribSettingsForm::TGribSettingsForm(std::function<QByteArrayList*()> styles, std::function<void()> stylesChanged,
                                     TIniFile2* ini, QWidget* owner)
    : TForm2(owner), styles_(std::move(styles)), stylesChanged_(std::move(stylesChanged)), ini_(ini)
{
    GribSettingsForm = this;
    setObjectName(QStringLiteral("GribSettingsForm"));
    setWindowTitle(QStringLiteral("Grib Display Settings"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    resize(320, 480);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    GribParameterPanel = new QScrollArea(central);
    GribParameterPanel->setWidgetResizable(true);
    GribParameterPanel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    inner_ = new QWidget(GribParameterPanel);
    innerLayout_ = new QVBoxLayout(inner_);
    // The stretch stays last, as panels are inserted at their index in front of it. It keeps a
    // short list of panels at the top.
    innerLayout_->addStretch();
    GribParameterPanel->setWidget(inner_);
    layout->addWidget(GribParameterPanel);
    auto* bottom = new QHBoxLayout;
    DefaultCheckBox = new QCheckBox(QStringLiteral("Save as new defaults"), central);
    DefaultCheckBox->setChecked(true);
    DefaultCheckBox->setEnabled(false);
    OKButton = new QPushButton(QStringLiteral("Close"), central);
    bottom->addWidget(DefaultCheckBox);
    bottom->addStretch();
    bottom->addWidget(OKButton);
    layout->addLayout(bottom);
    setCentralWidget(central);
    SetDefaultButton(OKButton);
    SetCancelButton(OKButton);
    NotifyTimer = new QTimer(this);
    // Single-shot, so a burst of edits ends in one call.
    NotifyTimer->setSingleShot(true);
    NotifyTimer->setInterval(StyleChangePauseMs);
    connect(NotifyTimer, &QTimer::timeout, this, [this] {
        if (stylesChanged_)
            stylesChanged_();
    });
    connect(OKButton, &QPushButton::clicked, this, &TGribSettingsForm::OKButtonClick);
    // Comes last, as building needs the scroll area, inner_ and its layout.
    BuildParameterPanels();
}

TGribSettingsForm::~TGribSettingsForm()
{
    if (GribSettingsForm == this)
        GribSettingsForm = nullptr;
}

void TGribSettingsForm::BuildParameterPanels()
{
    // Deleted at once rather than later: a deleted widget leaves its layout, so only the stretch
    // remains and the insert positions below start from 0 again. This must not run from a signal
    // handler of one of the panels.
    for (TGribParameterForm* panel : std::as_const(panels_))
        delete panel;
    panels_.clear();
    const QByteArrayList* styles = Styles();
    if (!styles)
        return;
    // The position in the list becomes the panel's index, which ties the panel to its line until
    // the next rebuild.
    for (int i = 0; i < styles->size(); ++i) {
        auto* panel = new TGribParameterForm(this, i, inner_);
        innerLayout_->insertWidget(i, panel);
        panels_ += panel;
        panel->LoadFromStyleLine();
    }
    // The panel scrolls only up and down: it is as wide as its widest parameter.
    GribParameterPanel->setMinimumWidth(inner_->sizeHint().width() + GribParameterPanel->verticalScrollBar()->sizeHint().width() +
                                        2 * GribParameterPanel->frameWidth());
}

void TGribSettingsForm::RebuildLater()
{
    // Queued, so it runs from the event loop after the click that asked for it. With the window as
    // context, the call is dropped if the window is destroyed first.
    QMetaObject::invokeMethod(this, [this] {
        BuildParameterPanels();
        RequestNotify();
    }, Qt::QueuedConnection);
}

void TGribSettingsForm::ExclusiveFill(TGribParameterForm* panel)
{
    // Gives the panel's fill button, or null for barbs, arrows, contours or no style.
    const auto fill = [](TGribParameterForm* p) -> QRadioButton* {
        if (p->GradientButton->isChecked())
            return p->GradientButton;
        if (p->ShadingButton->isChecked())
            return p->ShadingButton;
        return nullptr;
    };
    QRadioButton* mine = fill(panel);
    // Line styles can be combined freely, and a hidden parameter displaces nothing.
    if (!mine || !panel->EnabledBox->isChecked())
        return;
    const bool gradient = mine == panel->GradientButton;
    for (TGribParameterForm* other : std::as_const(panels_)) {
        if (other == panel || !other->EnabledBox->isChecked())
            continue;
        QRadioButton* theirs = fill(other);
        // Only the same kind of fill is displaced. With A on gradient and B on shading, turning C
        // to gradient switches A off and leaves B on.
        if (theirs && (theirs == other->GradientButton) == gradient) {
            other->EnabledBox->setChecked(false);
            // setChecked emits no clicked signal, so the other line has to be stored here.
            // Notifying is left to the caller, which stores its own panel next.
            other->StoreStyleLine(false);
        }
    }
}

void TGribSettingsForm::RequestNotify()
{
    // Starting a running timer restarts it. With a pause of 400 ms, edits at 0, 300 and 600 ms
    // lead to one call at about 1000 ms.
    NotifyTimer->start();
}

void TGribSettingsForm::FlushNotify()
{
    if (!NotifyTimer->isActive())
        return;
    NotifyTimer->stop();
    if (stylesChanged_)
        stylesChanged_();
}

void TGribSettingsForm::OKButtonClick()
{
    // Stopped before the callback, so that FlushNotify in closeEvent finds nothing pending and the
    // viewer is not told twice. The callback runs here even when nothing was pending.
    NotifyTimer->stop();
    if (stylesChanged_)
        stylesChanged_();
    close();
}

void TGribSettingsForm::closeEvent(QCloseEvent* event)
{
    // The base class decides first. If it refuses the close, the window stays in use and nothing
    // below may happen.
    TForm2::closeEvent(event);
    if (!event->isAccepted() || closed_)
        return;
    // Marks the work below as done, so a second close event before the deferred deletion does not
    // repeat it.
    closed_ = true;
    // Passes on an edit made less than the pause before closing, which would otherwise be lost
    // with the timer.
    FlushNotify();
    if (ini_)
        ini_->WriteString("Settings", "Settings Window Position", QByteArray::number(x()) + ',' + QByteArray::number(y()));
    // Cleared before Closed runs, so the handler no longer finds this window through the global
    // pointer.
    if (GribSettingsForm == this)
        GribSettingsForm = nullptr;
    if (Closed)
        Closed();
    // Deferred because the window is still handling its own event. The window must therefore be
    // created with new.
    deleteLater();
}

} // namespace tovimar
