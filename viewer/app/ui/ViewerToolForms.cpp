/*
 * Builds the viewer's small tool windows: position, options, about, one-line spectrum and grey
 * scale. The position and options forms fill their fields from a shared TViewerStart as the last
 * step of construction and write back to it on OK, and the modal result tells the caller whether
 * to act. The land colour is the exception: it takes effect while it is typed, so Cancel has to
 * restore the earlier one. The grey-scale tool has no OK either; its sliders change the black and
 * white levels at once, drawn over a histogram taken when it opens.
 */
#include "ViewerToolForms.h"

#include "Codepage.h"
#include "DateTimeUtils.h"
#include "NumberText.h"
#include "ProgramClock.h"
#include "TextUtils.h"
#include "ViewerStart.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovimar {

namespace {

// The stretch comes first and pushes the buttons to the right. A null cancel is allowed and leaves
// a single button, as in the about box. The row has no owner until the caller adds it to a layout.
QHBoxLayout* ToolButtonRow(QPushButton* ok, QPushButton* cancel)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    if (cancel)
        row->addWidget(cancel);
    return row;
}

} // namespace

// --- Position -----------------------------------------------------------------------------------

TPositionForm::TPositionForm(TViewerStart& start, bool stationSettingsExist, QWidget* owner)
    : TForm2(owner), start_(start)
{
    setObjectName(QStringLiteral("PositionForm"));
    setWindowTitle(QStringLiteral("Position"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* group = new QGroupBox(central);
    auto* form = new QFormLayout(group);
    BrevantCheckbox = new QCheckBox(QStringLiteral("Use Brevant Position"), group);
    // Without station settings there is no position to follow, so the box cannot be ticked;
    // FormShow also uses this disabled state to leave it clear.
    BrevantCheckbox->setEnabled(stationSettingsExist);
    LatitudeBox = new QLineEdit(group);
    LatitudeBox->setMaxLength(14);
    LongitudeBox = new QLineEdit(group);
    LongitudeBox->setMaxLength(15);
    DateTimeBox = new QLineEdit(group);
    // Wide enough for the whole stamp beside the Now button.
    DateTimeBox->setMinimumWidth(DateTimeBox->fontMetrics().horizontalAdvance(QStringLiteral("0000/00/00 00:00:00  ")) + 8);
    NowButton = new QPushButton(QStringLiteral("&Now"), group);
    CourseBox = new QLineEdit(group);
    SpeedBox = new QLineEdit(group);
    ShowWeatherCheckbox = new QCheckBox(QStringLiteral("Show weather at this positon"), group);
    form->addRow(BrevantCheckbox);
    form->addRow(QStringLiteral("Latitude:"), LatitudeBox);
    form->addRow(QStringLiteral("Longitude:"), LongitudeBox);
    auto* timeRow = new QHBoxLayout;
    timeRow->addWidget(DateTimeBox);
    timeRow->addWidget(NowButton);
    form->addRow(QStringLiteral("(UTC, yyyy/mm/dd hh:mm):"), timeRow);
    form->addRow(QStringLiteral("Course (\u00B0T)"), CourseBox);
    form->addRow(QStringLiteral("Speed (kts):"), SpeedBox);
    form->addRow(ShowWeatherCheckbox);
    layout->addWidget(group);
    OKButton = new QPushButton(QStringLiteral("OK"), central);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    layout->addLayout(ToolButtonRow(OKButton, CancelButton));
    setCentralWidget(central);
    SetDefaultButton(OKButton);
    SetCancelButton(CancelButton);
    // Cancel may close the form directly. OK has no modal result of its own, because OKButtonClick
    // must store the values before it sets one.
    SetButtonModalResult(CancelButton, mrCancel);

    connect(BrevantCheckbox, &QCheckBox::clicked, this, &TPositionForm::BrevantCheckboxClick);
    connect(NowButton, &QPushButton::clicked, this, &TPositionForm::NowButtonClick);
    connect(OKButton, &QPushButton::clicked, this, &TPositionForm::OKButtonClick);
    // textEdited reports typing but not setText, so filling the boxes from code does not count as
    // the operator's entry. loading_ guards the same rule during FormShow.
    for (QLineEdit* box : {LatitudeBox, LongitudeBox, DateTimeBox, CourseBox, SpeedBox})
        connect(box, &QLineEdit::textEdited, this, [this] {
            // Typing means the operator's own position.
            if (!loading_ && BrevantCheckbox->isChecked()) {
                // setChecked does not raise clicked, so the handler is called by hand to bring the
                // colours and the Now button up to date.
                BrevantCheckbox->setChecked(false);
                BrevantCheckboxClick();
            }
        });
    // Comes last because it writes to the widgets created above.
    FormShow();
}

// Loads the stored position into the boxes. UtcNow goes to the formatter along with it, and
// loading_ stays set until all values are in.
void TPositionForm::FormShow()
{
    loading_ = true;
    const TPositionTexts texts = FormatPositionTexts(start_.Position, UtcNow());
    LatitudeBox->setText(AnsiToUnicode(texts.Latitude));
    LongitudeBox->setText(AnsiToUnicode(texts.Longitude));
    DateTimeBox->setText(AnsiToUnicode(texts.DateTime));
    CourseBox->setText(AnsiToUnicode(texts.Course));
    SpeedBox->setText(AnsiToUnicode(texts.Speed));
    // Without a stored choice, the one start-up made: follow the station's position.
    BrevantCheckbox->setChecked(start_.ViewerIniFile().ReadBool("Position", "Use Brevant Position", true) &&
                                BrevantCheckbox->isEnabled());
    // Also needed when the tick did not change, since the box colours and the Now button have not
    // been set yet.
    BrevantCheckboxClick();
    ShowWeatherCheckbox->setChecked(start_.Position.ShowWeather);
    loading_ = false;
}

// Shows by colour which source is in use. The boxes are not locked, because typing in one is how
// the operator switches to an own position.
void TPositionForm::BrevantCheckboxClick()
{
    const bool brevant = BrevantCheckbox->isChecked();
    for (QLineEdit* box : {LatitudeBox, LongitudeBox, DateTimeBox, CourseBox, SpeedBox})
        box->setBackgroundRole(brevant ? QPalette::Button : QPalette::Base);
    NowButton->setVisible(!brevant);
}

// Fills in the current UTC time when the operator's own position is in use.
void TPositionForm::NowButtonClick()
{
    if (!BrevantCheckbox->isChecked())
        DateTimeBox->setText(AnsiToUnicode(FormatTimeStamp(true, false, UtcNow())));
}

// Collects the boxes with surrounding blanks removed; the content is not checked here.
TPositionTexts TPositionForm::Texts() const
{
    TPositionTexts texts;
    texts.Latitude = UnicodeToAnsi(LatitudeBox->text()).trimmed();
    texts.Longitude = UnicodeToAnsi(LongitudeBox->text()).trimmed();
    texts.DateTime = UnicodeToAnsi(DateTimeBox->text()).trimmed();
    texts.Course = UnicodeToAnsi(CourseBox->text()).trimmed();
    texts.Speed = UnicodeToAnsi(SpeedBox->text()).trimmed();
    return texts;
}

void TPositionForm::OKButtonClick()
{
    const bool brevant = BrevantCheckbox->isChecked();
    const TPositionTexts texts = Texts();
    // While the station's position is followed, the one in start_ is left alone. The typed texts,
    // the choice and the weather setting are written to the settings file in both cases.
    if (!brevant)
        ApplyPositionTexts(texts, start_.Position);
    start_.Position.ShowWeather = ShowWeatherCheckbox->isChecked();
    WritePositionTexts(start_.ViewerIniFile(), texts, brevant, start_.Position.ShowWeather);
    SetModalResult(mrOk);
}

// --- Options ------------------------------------------------------------------------------------

TOptionsForm::TOptionsForm(TViewerStart& start, std::function<void()> landColourChanged, QWidget* owner)
    : TForm2(owner), start_(start), landColourChanged_(std::move(landColourChanged))
{
    setObjectName(QStringLiteral("OptionsForm"));
    setWindowTitle(QStringLiteral("Options"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* compression = new QGroupBox(QStringLiteral("Compression"), central);
    CompressBox = new QCheckBox(QStringLiteral("Request Compressed Gribs (for online access)"), compression);
    (new QVBoxLayout(compression))->addWidget(CompressBox);
    auto* land = new QGroupBox(QStringLiteral("Background Land Color"), central);
    auto* landRow = new QHBoxLayout(land);
    ColorBox = new QLineEdit(land);
    // Six hex digits, two each for red, green and blue.
    ColorBox->setMaxLength(6);
    ColorSetButton = new QPushButton(QStringLiteral("Set"), land);
    landRow->addWidget(new QLabel(QStringLiteral("Land Color (RGB hex code)"), land));
    landRow->addWidget(ColorBox);
    landRow->addWidget(ColorSetButton);
    auto* autosize = new QGroupBox(QStringLiteral("Autosize"), central);
    AutosizeBox = new QCheckBox(QStringLiteral("Adjust window size to fit contents"), autosize);
    (new QVBoxLayout(autosize))->addWidget(AutosizeBox);
    layout->addWidget(compression);
    layout->addWidget(land);
    layout->addWidget(autosize);
    OKButton = new QPushButton(QStringLiteral("OK"), central);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), central);
    layout->addLayout(ToolButtonRow(OKButton, CancelButton));
    setCentralWidget(central);
    SetDefaultButton(OKButton);
    SetCancelButton(CancelButton);
    // textChanged, unlike textEdited, also fires when code sets the text. A colour chosen with the
    // Set button therefore takes the same way through ColorBoxChange as a typed one.
    connect(ColorBox, &QLineEdit::textChanged, this, &TOptionsForm::ColorBoxChange);
    connect(ColorSetButton, &QPushButton::clicked, this, &TOptionsForm::ColorSetButtonClick);
    connect(OKButton, &QPushButton::clicked, this, &TOptionsForm::OKButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TOptionsForm::CancelButtonClick);
    FormShow();
}

void TOptionsForm::FormShow()
{
    // Kept so that CancelButtonClick can undo colours already applied while the form was open.
    remembered_ = start_.LandColor;
    // The box asks for compression while the setting says none, so the value is turned round here
    // and again in OKButtonClick.
    CompressBox->setChecked(!start_.NoCompression);
    AutosizeBox->setChecked(start_.Autosize);
    // Keeps the initial text from running ColorBoxChange.
    const QSignalBlocker block(ColorBox);
    ColorBox->setText(AnsiToUnicode(FormatLandColor(start_.LandColor)));
}

// Applies the typed colour at once. Text of another length than six is passed over, so the map
// does not change while a code is half entered.
void TOptionsForm::ColorBoxChange()
{
    const QByteArray text = UnicodeToAnsi(ColorBox->text()).trimmed();
    if (text.size() != 6)
        return;
    const int value = HexToIntDefault(text, 0);
    // Zero is what unreadable text gives, so the colour stays as it was; 000000 is passed over in
    // the same way.
    if (value == 0)
        return;
    // The top byte makes the colour opaque: C0C0C0 becomes 0xFFC0C0C0. The stored colour has the
    // same form, so an unchanged one is recognised below and causes no redraw.
    const quint32 colour = 0xFF000000u | quint32(value);
    if (colour == start_.LandColor)
        return;
    start_.LandColor = colour;
    if (landColourChanged_)
        landColourChanged_();
}

void TOptionsForm::ColorSetButtonClick()
{
    const char* const customs[] = {"A2DDEE", "C1E8F4", "E4F5FA", "C0C0C0", "D0D0D0", "E0E0E0", "F0F0F0"};
    // Fills the first seven custom slots of the colour dialog; the bound must match the length of
    // the list.
    for (int i = 0; i < 7; ++i)
        QColorDialog::setCustomColor(i, QColor(QRgb(0xFF000000u | quint32(HexToIntDefault(customs[i], 0)))));
    const QColor chosen = QColorDialog::getColor(QColor(QRgb(start_.LandColor)), this);
    // A cancelled dialog gives an invalid colour. A new one is just written into the box, whose
    // change signal then stores it and redraws.
    if (chosen.isValid() && chosen.rgb() != QRgb(start_.LandColor))
        ColorBox->setText(AnsiToUnicode(FormatLandColor(chosen.rgb())));
}

// The land colour is already in start_, so the two tick boxes are all that is left to store.
void TOptionsForm::OKButtonClick()
{
    start_.NoCompression = !CompressBox->isChecked();
    start_.Autosize = AutosizeBox->isChecked();
    SetModalResult(mrOk);
}

// Puts back the colour from before the form opened and has the map redrawn, but skips the redraw
// when nothing changed.
void TOptionsForm::CancelButtonClick()
{
    if (start_.LandColor != remembered_) {
        start_.LandColor = remembered_;
        if (landColourChanged_)
            landColourChanged_();
    }
    SetModalResult(mrCancel);
}

// --- About --------------------------------------------------------------------------------------

TSpectrumForm::TSpectrumForm(QWidget* owner) : TForm2(owner)
{
    setObjectName(QStringLiteral("SpectrumForm"));
    setWindowTitle(QStringLiteral("One-line Spectrum"));
    // Makes it a tool window that stays above the others.
    setWindowFlag(Qt::Tool, true);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setMinimumSize(300, 40);
    setCentralWidget(Image1);
}

// The base class decides first whether the close goes through. deleteLater waits for the event
// loop, because the form is still inside its own event handler here.
void TSpectrumForm::closeEvent(QCloseEvent* event)
{
    TForm2::closeEvent(event);
    if (event->isAccepted())
        deleteLater();
}

TAboutBox::TAboutBox(QWidget* owner) : TForm2(owner)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    ProductName = new QLabel(QLatin1StringView(ViewerApplicationTitle), central);
    Version = new QLabel(AnsiToUnicode(ViewerVersionText()), central);
    layout->addWidget(ProductName);
    layout->addWidget(Version);
    layout->addWidget(new QLabel(QStringLiteral("Copyright Morvek Vantorquist"), central));
    layout->addWidget(new QLabel(QStringLiteral("Forecast and weather-fax viewer of the Brevant station"), central));
    OKButton = new QPushButton(QStringLiteral("OK"), central);
    layout->addLayout(ToolButtonRow(OKButton, nullptr));
    setCentralWidget(central);
    SetDefaultButton(OKButton);
    // OK is both the default and the cancel button, so Enter and Escape both end the box with
    // mrOk.
    SetCancelButton(OKButton);
    SetButtonModalResult(OKButton, mrOk);
}

} // namespace tovimar

// --- Grey scale ---------------------------------------------------------------------------------

#include "GreyScale.h"

#include <QCloseEvent>
#include <QPainter>
#include <QSlider>

namespace tovimar {

// Counts the picture's grey values once, so later changes to the picture do not reach the
// histogram. The two levels come in by reference and are set as soon as the form is built.
TBrightToolForm::TBrightToolForm(const QImage& picture, double& blackLevel, double& whiteLevel, QWidget* owner)
    : TForm2(owner), histogram_(PictureHistogram(picture)), black_(blackLevel), white_(whiteLevel)
{
    setObjectName(QStringLiteral("BrightToolForm"));
    setWindowTitle(QStringLiteral("Grey Scale"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    resize(300, 220);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    Image1 = new QLabel(central);
    Image1->setMinimumSize(100, 60);
    // With the Ignored policy the label does not take its size from its pixmap, so the window can
    // shrink again after a large histogram was drawn.
    Image1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    MinBar = new QSlider(Qt::Horizontal, central);
    MaxBar = new QSlider(Qt::Horizontal, central);
    FalseColorBox = new QCheckBox(QStringLiteral("False Color"), central);
    layout->addWidget(Image1, 1);
    layout->addWidget(new QLabel(QStringLiteral("Black Level"), central));
    layout->addWidget(MinBar);
    layout->addWidget(new QLabel(QStringLiteral("White Level"), central));
    layout->addWidget(MaxBar);
    layout->addWidget(FalseColorBox);
    setCentralWidget(central);
    connect(MinBar, &QSlider::valueChanged, this, &TBrightToolForm::MinBarChange);
    connect(MaxBar, &QSlider::valueChanged, this, &TBrightToolForm::MaxBarChange);
    FormShow();
}

// Starts from the automatic levels of this picture and not from those last in use. Sliders run
// from 0 to 256, so a black level of 0.25 puts the slider at 64.
void TBrightToolForm::FormShow()
{
    const TGreyLevels levels = AutomaticGreyLevels(histogram_);
    for (QSlider* bar : {MinBar, MaxBar}) {
        // A new range can shift the value, and without the block that would run a handler while
        // the sliders are half set up.
        const QSignalBlocker block(bar);
        bar->setRange(0, 256);
    }
    {
        // Both values are set silently so that no drawing sees one new and one old slider.
        const QSignalBlocker blockMin(MinBar), blockMax(MaxBar);
        MinBar->setValue(int(std::lround(256 * levels.Black)));
        MaxBar->setValue(int(std::lround(256 * levels.White)));
    }
    // Called by hand because the signals were blocked; this is what stores both starting levels.
    MinBarChange();
    MaxBarChange();
}

void TBrightToolForm::MinBarChange()
{
    // Converted to double before dividing, so 64 of 256 gives 0.25 and not 0. The maximum is the
    // 256 set in FormShow.
    black_ = double(MinBar->value()) / MinBar->maximum();
    Redraw();
}

void TBrightToolForm::MaxBarChange()
{
    white_ = double(MaxBar->value()) / MaxBar->maximum();
    Redraw();
}

// Draws the histogram in grey with the two levels in black over it, at the size asked for.
QImage TBrightToolForm::DrawHistogram(const QSize& size) const
{
    // At least one pixel each way, since a painter cannot work on an empty image.
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const int width = image.width(), height = image.height();
    // One height per pixel column, which is why the loop below can index it by x.
    const QList<int> bars = HistogramBarHeights(histogram_, width, height);
    painter.setPen(QColor(0xC0, 0xC0, 0xC0));
    // Columns grow from the bottom edge: a bar of 10 in an image 100 high runs from y 99 up to y
    // 90, ten pixels. Zero heights are skipped.
    for (int x = 0; x < width; ++x)
        if (bars[x] > 0)
            painter.drawLine(x, height - 1, x, height - bars[x]);
    painter.setPen(Qt::black);
    // Scales the slider to the image width: at 300 pixels, a value of 64 of 256 lands at x 75.
    const int blackX = int(std::lround(double(width) * MinBar->value() / MinBar->maximum()));
    const int whiteX = int(std::lround(double(width) * MaxBar->value() / MaxBar->maximum()));
    painter.drawLine(blackX, 0, blackX, height - 1);
    painter.drawLine(whiteX, 0, whiteX, height - 1);
    // A slanted line from the top of the black marker to the foot of the white one shows the span
    // between the levels.
    painter.drawLine(blackX, 0, whiteX, height - 1);
    return image;
}

void TBrightToolForm::Redraw()
{
    Image1->setPixmap(QPixmap::fromImage(DrawHistogram(Image1->size())));
}

// The picture is drawn for one exact label size, so a new size needs a new drawing.
void TBrightToolForm::resizeEvent(QResizeEvent* event)
{
    TForm2::resizeEvent(event);
    Redraw();
}

// Closed is reported only after the close was accepted; the main window uses it to clear the tick
// in its menu.
void TBrightToolForm::closeEvent(QCloseEvent* event)
{
    TForm2::closeEvent(event);
    if (event->isAccepted() && Closed)
        Closed();
}

} // namespace tovimar
