/*
 * Shows a modem's signal as a scope trace, an averaged spectrum and a waterfall, and sets the
 * radio's frequency and calibration from the same window. A timer drives the data: Tick keeps one
 * request outstanding at a time, feeds the reply to analyzer_, and redraws the three pictures when
 * AddBlock returns true. The frequency controls run FreqBoxChange, which updates dialKHz_ for the
 * spectrum and queues it to the radio only while acceptChanges_ is set. Tick may switch the
 * modem's mode and stop the radio's polling; closeEvent undoes both, so the two must stay paired.
 */
#include "SpectrumForm.h"

#include "Codepage.h"
#include "DebugLog.h"
#include "Decoder.h"
#include "FrequencyControlRules.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "RadioControlThread.h"
#include "SettingsStores.h"

#include <QCloseEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int TickMs = 100;
constexpr int SpectrumModeCode = 14;
constexpr char SpectrumDialOffsetKey[] = "Dial Offset Hz per MHz";

// Gives 0 when there is no CommonIni or the section has no such key.
double SavedDialOffset(const QByteArray& section)
{
    return CommonIni ? StrToFloatDefault(CommonIni->ReadString(section, QByteArray(SpectrumDialOffsetKey), "0"), true, 0)
                     : 0;
}

// Models with this prefix skip the mode switch in Tick and the restore in closeEvent. The driver
// must not be null; both callers test it first.
bool SpectrumIsDrModel(const TDecoder* driver)
{
    return driver->ModemType.startsWith("DR");
}

// Red is in bits 16 to 23, green in 8 to 15, blue in 0 to 7: 0x102030 gives 16, 32, 48.
QColor ColourOf(quint32 rgb)
{
    return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
}

// With the Ignored policy the pixmap's size does not count in the layout. Otherwise a pane could
// not be made smaller than the picture last drawn in it.
QLabel* ImageLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setMinimumHeight(10);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    return label;
}

// An image of the right size comes back with its old content, so callers that want an empty one
// must fill it themselves.
QImage Sized(const QImage& image, const QSize& size)
{
    if (image.size() == size)
        return image;
    QImage fresh(size, QImage::Format_RGB32);
    fresh.fill(Qt::white);
    return fresh;
}

}  // namespace

// The driver and the radio thread are only borrowed: the window keeps plain pointers and does not
// delete them.
TSpectrumForm::TSpectrumForm(QWidget* owner, TDecoder* driver, TRadioControlThread* radioThread)
    : TForm2(owner), driver_(driver), radioThread_(radioThread)
{
    setWindowTitle(QStringLiteral("Spectrum"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* controls = new QGridLayout;
    controls->addWidget(new QLabel(QStringLiteral("Radio Frequency"), central), 0, 0);
    FreqBox = new QLineEdit(central);
    controls->addWidget(FreqBox, 0, 1);
    CarrierButton = new QRadioButton(QStringLiteral("Carrier Freq."), central);
    CenterButton = new QRadioButton(QStringLiteral("Center Freq."), central);
    CenterButton->setChecked(true);
    controls->addWidget(CarrierButton, 0, 2);
    controls->addWidget(CenterButton, 0, 3);
    controls->addWidget(new QLabel(QStringLiteral("Freq Error PPM"), central), 1, 0);
    FreqErrorBox = new QDoubleSpinBox(central);
    FreqErrorBox->setRange(-1000, 1000);
    FreqErrorBox->setDecimals(1);
    FreqErrorBox->setSingleStep(0.1);
    controls->addWidget(FreqErrorBox, 1, 1);
    controls->addWidget(new QLabel(QStringLiteral("Filter (sec)"), central), 1, 2);
    FilterBox = new QLineEdit(QStringLiteral("5"), central);
    controls->addWidget(FilterBox, 1, 3);
    auto* close = new QPushButton(QStringLiteral("Close"), central);
    controls->addWidget(close, 0, 4);
    layout->addLayout(controls);
    auto* splitter = new QSplitter(Qt::Vertical, central);
    ScopeImage = ImageLabel(splitter);
    SpectrumImage = ImageLabel(splitter);
    WaterfallImage = ImageLabel(splitter);
    splitter->addWidget(ScopeImage);
    splitter->addWidget(SpectrumImage);
    splitter->addWidget(WaterfallImage);
    layout->addWidget(splitter, 1);
    setCentralWidget(central);
    resize(640, 480);

    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(FreqBox, &QLineEdit::textChanged, this, [this] { FreqBoxChange(); });
    connect(CarrierButton, &QRadioButton::toggled, this, [this] { FreqBoxChange(); });
    connect(FreqErrorBox, &QDoubleSpinBox::valueChanged, this, [this] { FreqBoxChange(); });

    timer_ = new QTimer(this);
    timer_->setInterval(TickMs);
    connect(timer_, &QTimer::timeout, this, &TSpectrumForm::Tick);
    // The signals are already connected, so the saved values go in before acceptChanges_ is
    // raised; loading them must not tune the radio.
    FreqErrorBox->setValue(SavedDialOffset(modemSection_));
    LoadOwnSettings();
    acceptChanges_ = true;
    FreqBoxChange();
    timer_->start();
}

TSpectrumForm::~TSpectrumForm() = default;

void TSpectrumForm::UseChannel(int channel, const QByteArray& section)
{
    modemSection_ = section;
    // The title is the settings section, so it must change before LoadOwnSettings: channel 2 reads
    // from "Spectrum Chan 2".
    setWindowTitle(QStringLiteral("Spectrum Chan %1").arg(channel));
    // The setters below still run FreqBoxChange, which updates dialKHz_ but queues nothing while
    // this is false.
    acceptChanges_ = false;
    FreqErrorBox->setValue(SavedDialOffset(modemSection_));
    LoadOwnSettings();
    acceptChanges_ = true;
}

// The window's own values, kept under its caption: the centre or carrier choice and the filter
// period (the frequency too, taken when shown without an owning terminal or channel).
void TSpectrumForm::LoadOwnSettings()
{
    if (!UserIni)
        return;
    const QByteArray section = UnicodeToAnsi(windowTitle());
    const bool center = UserIni->ReadBool(section, QByteArrayLiteral("Center-Freq"), true);
    (center ? CenterButton : CarrierButton)->setChecked(true);
    // A missing key gives 2 seconds; the 5 set in the constructor stays only when there is no
    // UserIni.
    FilterBox->setText(AnsiToUnicode(UserIni->ReadString(section, QByteArrayLiteral("Filter Period"), QByteArrayLiteral("2"))));
}

void TSpectrumForm::Tick()
{
    // Without a modem the ticks idle until showEvent supplies one.
    if (!driver_)
        return;
    // A PTC-II sends its spectrum only in the spectrum mode; the radio's polling would disturb it.
    if (driver_->HasSpectrum() && !SpectrumIsDrModel(driver_) && driver_->Mode.load() != SpectrumModeCode) {
        savedMode_ = driver_->Mode.load();
        // Polling is saved on the first switch only. If the mode is switched again later,
        // PollMeters is already false, and saving it then would lose the value to restore.
        if (!switchedMode_ && radioThread_) {
            savedPolling_ = radioThread_->PollMeters.load();
            radioThread_->PollMeters = false;
        }
        switchedMode_ = true;
        driver_->Initialize(SpectrumModeCode);
    }
    if (requestOutstanding_) {
        const QByteArray block = driver_->ReadSpectrum(2 * SpectrumBlockSize);
        // An empty block means the reply is not complete yet, so the request stays outstanding and
        // the next tick looks again.
        if (!block.isEmpty()) {
            requestOutstanding_ = false;
            WriteDebugLog(9, LogTimeStamp(true, false) + QByteArrayLiteral(" Spectrum requested"));
            // The filter text is read anew for each block, so an edit takes effect with the next
            // one.
            if (analyzer_.AddBlock(block, SpectrumFilterPeriod(UnicodeToAnsi(FilterBox->text())))) {
                DrawScope();
                DrawSpectrum();
                DrawWaterfall();
            }
        }
    }
    // A block that stays incomplete (a short or lost reply) is dropped and asked for again.
    // Asked ahead of now: the clock was set back since; the wait counts from here.
    requestedAt_ = std::min(requestedAt_, ProgramNow());
    // ProgramNow counts in days, hence the division: a limit of 8.64 seconds would be 0.0001.
    if (requestOutstanding_ && ProgramNow() - requestedAt_ > SpectrumReplyLimitSeconds / 86400.0)
        requestOutstanding_ = false;
    if (!requestOutstanding_) {
        // Bytes left from an earlier reply would shift every later block.
        driver_->ReadSpectrum(0);
        // A false result leaves no request outstanding, so the next tick tries again.
        requestOutstanding_ = driver_->RequestSpectrum();
        requestedAt_ = ProgramNow();
    }
}

void TSpectrumForm::FreqBoxChange()
{
    double f = 0;
    // Cleared first, so that unusable input leaves 0 and not the previous frequency.
    dialKHz_ = 0;
    if (!ParseKHzText(UnicodeToAnsi(FreqBox->text()), f) || !(f > 500) || !driver_ || !radioThread_)
        return;
    // A center frequency is shifted by the mode's dial offset, a carrier frequency is used as
    // typed. With an offset of -1.5, a center of 14100 gives 14098.5.
    dialKHz_ = CenterButton->isChecked() ? f + radioThread_->DialOffsetForMode(driver_->Mode.load(), 2) : f;
    // Tested again because the offset can push the result below the limit: 500.5 with -1.5 gives
    // 499, which is not queued.
    if (acceptChanges_ && dialKHz_ > 500) {
        // Stored before the frequency is queued, so the new correction is in place when the radio
        // thread takes the entry.
        radioThread_->DialCalibration = FreqErrorBox->value();
        radioThread_->QueueFrequency(false, dialKHz_, 0);
    }
}

void TSpectrumForm::TakeOwnerFrequency(const QByteArray& kHzText)
{
    // Shows the frequency without tuning the radio to it. The center choice is forced, so the text
    // is read as a center frequency whatever was selected before.
    acceptChanges_ = false;
    CenterButton->setChecked(true);
    FreqBox->setText(AnsiToUnicode(kHzText));
    acceptChanges_ = true;
}

void TSpectrumForm::TakeOpeningFrequency(double kHz)
{
    // Zero or less leaves the box as it is. Unlike TakeOwnerFrequency, this keeps the carrier or
    // center choice.
    if (kHz <= 0)
        return;
    acceptChanges_ = false;
    FreqBox->setText(AnsiToUnicode(QByteArray::number(kHz, 'f', 3)));
    acceptChanges_ = true;
}

void TSpectrumForm::DrawScope()
{
    const QSize size = ScopeImage->size();
    if (size.height() <= 0 || size.width() <= 0)
        return;
    scope_ = Sized(scope_, size);
    // Sized may return the previous picture, so the old trace has to be wiped.
    scope_.fill(Qt::white);
    QPainter p(&scope_);
    p.setPen(Qt::blue);
    p.drawPolyline(ScopeTrace(analyzer_.Samples(), size.width(), size.height()));
    p.end();
    ScopeImage->setPixmap(QPixmap::fromImage(scope_));
}

void TSpectrumForm::DrawSpectrum()
{
    const QSize size = SpectrumImage->size();
    if (size.height() <= 0 || size.width() <= 0)
        return;
    spectrum_ = Sized(spectrum_, size);
    spectrum_.fill(Qt::white);
    QPainter p(&spectrum_);
    const QFontMetrics metrics = p.fontMetrics();
    // The width of this label is the left margin. DrawWaterfall measures the same text so that its
    // columns line up with the spectrum above.
    const int left = metrics.horizontalAdvance(QStringLiteral("-80"));
    const int bottom = metrics.height();
    const TSpectrumPlot plot =
        LayoutSpectrum(analyzer_.Average(), size.width(), size.height(), left, bottom, dialKHz_);
    for (const TSpectrumGridLine& line : plot.Grid) {
        p.setPen(QPen(Qt::gray, 0, line.Solid ? Qt::SolidLine : Qt::DotLine));
        p.drawLine(line.Line);
    }
    p.setPen(Qt::black);
    p.drawLine(plot.Frame[0]);
    p.drawLine(plot.Frame[1]);
    for (const TSpectrumLabel& label : plot.Labels) {
        const QString text = AnsiToUnicode(label.Text);
        const int w = metrics.horizontalAdvance(text);
        // drawText takes the left end of the baseline. For a text 20 pixels wide anchored at x =
        // 100, an axis label starts at 80 and ends at the anchor, while the others start at 90 and
        // are centered on it.
        const QPointF at = label.LeftOfAxis ? QPointF(label.Anchor.x() - w, label.Anchor.y() + metrics.ascent() / 2.0)
                                            : QPointF(label.Anchor.x() - w / 2.0, label.Anchor.y() + metrics.ascent());
        p.drawText(at, text);
    }
    p.setPen(Qt::blue);
    p.drawPolyline(plot.Trace);
    p.end();
    SpectrumImage->setPixmap(QPixmap::fromImage(spectrum_));
}

void TSpectrumForm::DrawWaterfall()
{
    const QSize size = WaterfallImage->size();
    if (size.height() <= 0 || size.width() <= 0)
        return;
    // Unlike the other two pictures this one holds history, so it is cleared only when the size
    // changes, which starts it again from black.
    if (waterfall_.size() != size) {
        waterfall_ = QImage(size, QImage::Format_RGB32);
        waterfall_.fill(Qt::black);
    }
    QPainter p(&waterfall_);
    const int left = p.fontMetrics().horizontalAdvance(QStringLiteral("-80"));
    // The painter served only to measure and ends before the rows are written directly. The copy
    // then runs from the bottom up; top down would spread row 0 over the whole picture.
    p.end();
    // Move the picture down one pixel, then paint the new top row.
    for (int y = size.height() - 1; y > 0; --y)
        std::memcpy(waterfall_.scanLine(y), waterfall_.scanLine(y - 1), size_t(waterfall_.bytesPerLine()));
    const QList<quint32> row = WaterfallRow(analyzer_.Average(), size.width(), left);
    auto* top = reinterpret_cast<QRgb*>(waterfall_.scanLine(0));
    // The first value belongs at x = left: with a margin of 24, x = 30 takes row[6]. The margin
    // and columns past the end of the row are black.
    for (int x = 0; x < size.width(); ++x)
        top[x] = x < left || x - left >= row.size() ? qRgb(0, 0, 0) : ColourOf(row[x - left]).rgb();
    WaterfallImage->setPixmap(QPixmap::fromImage(waterfall_));
}

void TSpectrumForm::showEvent(QShowEvent* event)
{
    // Shown again after a close: the modem in use now (one may have come or gone meanwhile), and
    // the ticks that the close stopped start again.
    if (ModemSource && !timer_->isActive()) {
        TDecoder* driver = nullptr;
        TRadioControlThread* radioThread = nullptr;
        ModemSource(driver, radioThread);
        if (driver != driver_ || radioThread != radioThread_) {
            driver_ = driver;
            radioThread_ = radioThread;
            // The pending request went to the previous modem, so its reply must not be awaited
            // from the new one.
            requestOutstanding_ = false;
            FreqBoxChange();
        }
    }
    // Without an owner whose frequency it shows, the window starts on its own last one.
    if (ModemSource && !frequencyRestored_ && UserIni) {
        // Done once per window, so that showing it again does not replace a frequency typed since.
        frequencyRestored_ = true;
        const QByteArray kHz = UserIni->ReadString(UnicodeToAnsi(windowTitle()), QByteArrayLiteral("Frequency"), {});
        if (!kHz.isEmpty())
            FreqBox->setText(AnsiToUnicode(kHz));
    }
    timer_->start();
    TForm2::showEvent(event);
}

void TSpectrumForm::closeEvent(QCloseEvent* event)
{
    // The box moves in steps of 0.1, so half a step tells a real change from rounding: 1.2 against
    // a saved 1.3 asks, a tiny float difference does not.
    if (radioThread_ && CommonIni && std::abs(FreqErrorBox->value() - SavedDialOffset(modemSection_)) > 0.05) {
        const QByteArray question = QByteArrayLiteral("Save radio frequency error?");
        const bool yes = AskYesNo ? AskYesNo(question)
                                  : QMessageBox::question(this, windowTitle(), QString::fromLatin1(question)) ==
                                        QMessageBox::Yes;
        if (yes)
            CommonIni->WriteString(modemSection_, QByteArray(SpectrumDialOffsetKey),
                                   QByteArray::number(FreqErrorBox->value(), 'f', 1));
    }
    // Stopped before the mode is restored, as a further tick would switch the modem back to the
    // spectrum mode.
    timer_->stop();
    // The modem goes back to the mode it was in, and the radio to its polling.
    if (driver_ && driver_->HasSpectrum() && !SpectrumIsDrModel(driver_)) {
        driver_->LeaveMode();
        // LeaveMode runs in either case, but the earlier mode is set again only if this window had
        // changed it.
        if (switchedMode_)
            driver_->Initialize(savedMode_);
    }
    if (radioThread_ && switchedMode_)
        radioThread_->PollMeters = savedPolling_;
    // Lets the first tick after the next show save the mode and the polling afresh.
    switchedMode_ = false;
    if (UserIni) {
        // The same title-based section that LoadOwnSettings and showEvent read, so each channel's
        // window keeps its own values.
        const QByteArray section = UnicodeToAnsi(windowTitle());
        UserIni->WriteString(section, QByteArrayLiteral("Frequency"), UnicodeToAnsi(FreqBox->text()));
        UserIni->WriteBool(section, QByteArrayLiteral("Center-Freq"), CenterButton->isChecked());
        UserIni->WriteString(section, QByteArrayLiteral("Filter Period"), UnicodeToAnsi(FilterBox->text()));
    }
    TForm2::closeEvent(event);
}
