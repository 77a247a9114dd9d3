#include "FaxReceptionForm.h"

#include "Decoder.h"
#include "DebugLog.h"
#include "StoreFolders.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

QToolButton* AddButton(QToolBar* bar, const char* text, bool checkable)
{
    auto* button = new QToolButton(bar);
    button->setText(QString::fromLatin1(text));
    button->setCheckable(checkable);
    bar->addWidget(button);
    return button;
}

int BoxValue(const QComboBox* box)
{
    return box->currentText().toInt();  // "Auto" gives 0
}

}  // namespace

TFaxForm::TFaxForm(QWidget* owner, TDecoder* driver)
    : TForm2(owner, false, false), driver_(driver), reception_(fax_, picture_)
{
    setObjectName(QStringLiteral("FaxForm"));
    setWindowTitle(QStringLiteral("Brevant Fax"));
    fax_.Decoder = driver_;
    picture_.Changed = [this] { pictureDirty_ = true; };
    reception_.FaxFilesFolder = FaxFilesFolder;

    auto* bar = addToolBar(QStringLiteral("Fax"));
    FaxButton = AddButton(bar, "Fax", true);
    StartFaxButton = AddButton(bar, "Start", true);
    StopFaxButton = AddButton(bar, "Stop", false);
    GrayFaxButton = AddButton(bar, "Gray", true);
    AutoAlignButton = AddButton(bar, "Align", true);
    LPMBox = new QComboBox(bar);
    LPMBox->addItems({QStringLiteral("Auto"), QStringLiteral("120"), QStringLiteral("90"), QStringLiteral("60")});
    bar->addWidget(LPMBox);
    IOCBox = new QComboBox(bar);
    IOCBox->addItems({QStringLiteral("Auto"), QStringLiteral("576"), QStringLiteral("288")});
    bar->addWidget(IOCBox);

    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    scroll_ = new QScrollArea(central);
    PictureLabel = new QLabel(scroll_);
    scroll_->setWidget(PictureLabel);
    scroll_->setWidgetResizable(false);
    StatsValues = new QLabel(central);
    layout->addWidget(scroll_, 1);
    layout->addWidget(StatsValues);
    setCentralWidget(central);
    for (int i = 0; i < 3; ++i) {
        Panels[i] = new QLabel(this);
        statusBar()->addWidget(Panels[i], i == 2 ? 0 : 1);
    }

    connect(FaxButton, &QToolButton::clicked, this, [this] { SetFaxMode(!faxMode_); });
    connect(StartFaxButton, &QToolButton::clicked, this, [this] {
        reception_.StartRequested = true;
        UpdateButtons();
    });
    connect(StopFaxButton, &QToolButton::clicked, this, [this] {
        if (reception_.StopAllowed())
            reception_.StopRequested = true;
    });
    connect(GrayFaxButton, &QToolButton::clicked, this, [this](bool down) {
        picture_.SaveGrey = down;
        picture_.SetPalette(down);
        UpdateButtons();
    });
    connect(AutoAlignButton, &QToolButton::clicked, this, [this](bool down) { fax_.AutoAlign = down; });
    auto rates = [this] {
        reception_.LPMSetting = BoxValue(LPMBox);
        reception_.IOCSetting = BoxValue(IOCBox);
        if (faxMode_ && fax_.State == fsIdle) {
            fax_.SetLPM(reception_.LPMSetting);
            fax_.SetIOC(reception_.IOCSetting);
        }
    };
    connect(LPMBox, &QComboBox::currentIndexChanged, this, rates);
    connect(IOCBox, &QComboBox::currentIndexChanged, this, rates);

    timer_ = new QTimer(this);
    timer_->setInterval(50);
    connect(timer_, &QTimer::timeout, this, &TFaxForm::Tick);
    timer_->start();
    UpdateButtons();
}

TFaxForm::~TFaxForm() = default;

bool TFaxForm::SetFaxMode(bool on)
{
    if (!on) {
        picture_.FileReception();
        reception_.PictureActive = false;
        if (faxMode_ && driver_)
            driver_->LeaveMode();
        faxMode_ = false;
        Panels[0]->setText(QStringLiteral("Fax Off"));
        Panels[1]->setText(QStringLiteral("Auto Fax Off"));
        UpdateButtons();
        return true;
    }
    if (!driver_ || !driver_->Initialize(FaxModeFax)) {
        Panels[0]->setText(QStringLiteral("Init Fail"));
        UpdateButtons();
        return false;
    }
    fax_.Skew = 0;
    fax_.SetLPM(reception_.LPMSetting);
    fax_.SetIOC(reception_.IOCSetting);
    fax_.Threshold = picture_.ThresholdSetting;
    fax_.InitReception();
    reception_.LineLimit = picture_.MaxFaxLines;
    faxMode_ = true;
    Panels[0]->setText(QStringLiteral("Fax idle"));
    Panels[1]->setText(QStringLiteral("Fax Mode"));
    UpdateButtons();
    return true;
}

void TFaxForm::Tick()
{
    if (!faxMode_)
        return;
    const TFaxTickResult result = reception_.Tick();
    if (!result.StatusText.isEmpty())
        Panels[0]->setText(QString::fromLatin1(result.StatusText));
    if (!result.Caption.isEmpty())
        setWindowTitle(QString::fromLocal8Bit(result.Caption));
    const QByteArrayList values = reception_.StatisticsValues();
    static const char* const labels[] = {"LPM:", "IOC:", "track", "noise", "qual:", "gray:", "start:", "stop:"};
    QStringList lines;
    for (int i = 0; i < values.size(); ++i)
        lines += QString::fromLatin1(labels[i]) + QLatin1Char(' ') + QString::fromLatin1(values.at(i));
    StatsValues->setText(lines.join(QLatin1Char('\n')));
    if (pictureDirty_ || result.PictureStarted)
        ShowPicture();
    StartFaxButton->setChecked(fax_.State > fsIdle);
}

QImage TFaxForm::PictureImage() const
{
    const int rows = std::max(0, std::min(picture_.LastRow, picture_.Height()));
    QImage image(std::max(picture_.Width(), 1), std::max(rows, 1), QImage::Format_Grayscale8);
    image.fill(128);
    for (int y = 0; y < rows; ++y) {
        const QByteArray row = picture_.ShownRow(y);
        std::memcpy(image.scanLine(y), row.constData(), size_t(row.size()));
    }
    return image;
}

void TFaxForm::ShowPicture()
{
    pictureDirty_ = false;
    const QImage image = PictureImage();
    const int width = std::max(scroll_->viewport()->width(), 1);
    PictureLabel->setPixmap(QPixmap::fromImage(image.scaledToWidth(width)));
    PictureLabel->adjustSize();
}

void TFaxForm::UpdateButtons()
{
    FaxButton->setChecked(faxMode_);
    StartFaxButton->setChecked(faxMode_ && fax_.State > fsIdle);
    StartFaxButton->setEnabled(faxMode_);
    GrayFaxButton->setChecked(picture_.SaveGrey);
    AutoAlignButton->setChecked(fax_.AutoAlign);
}

void TFaxForm::closeEvent(QCloseEvent* event)
{
    timer_->stop();
    SetFaxMode(false);  // files a running picture with the rows received so far
    WriteDebugLog(1, QByteArrayLiteral("Get Fax Form Unload"));
    TForm2::closeEvent(event);
}
