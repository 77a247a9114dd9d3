#pragma once
// TPositionForm: the position report window's position and weather data, its data input group and
// its report timer. The rules live in PositionWindow.h; this class moves texts between the boxes and
// the rules. Main thread only; at most one instance (PositionForm).

#include "Form2.h"
#include "PositionWindow.h"

#include <QPointer>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class TSubTimer;
class TDataInputForm;

class TPositionForm : public TForm2
{
    Q_OBJECT

public:
    explicit TPositionForm(QWidget* owner);
    ~TPositionForm() override;

    QLineEdit *LatBox, *LonBox, *DateTimeBox, *CourseBox, *SpeedBox;
    QPlainTextEdit* CommentBox;
    QLabel *DateLabel, *DataInputLabel;
    QPushButton *NowButton, *CloseButton, *DataInputSetupButton;
    QCheckBox *IncludeWeatherBox, *MarineReportBox, *DataInputEnabledBox;
    QComboBox *WindDirectionBox, *SwellDirectionBox;
    QLineEdit *WindSpeedBox, *WaveHeightBox, *WavePeriodBox, *SwellHeightBox, *SwellPeriodBox, *AirTempBox,
        *SeaTempBox, *BarometerBox, *BaroTrendBox, *CloudCoverBox, *VisibilityBox;
    QRadioButton *MetersButton, *FeetButton, *CelsiusButton, *FarenheitButton;
    QTabWidget* PageControl1;
    QWidget* WeatherTab;

    TPositionWindowRules Rules;
    TDateTime ReportTime = 0;
    TDateTime LastDataInput = 0;
    TDateTime LastAutoNow = 0;
    TDateTime Changed[WeatherBoxCount] = {};
    bool Closing = false;
    bool ClosingDataInputOnRequest = false;
    // The "Create report every" settings of the report tabs.
    TTimedReport TimedReports[ReportKindCount];
    // Where StorePosition hands the position (the shared position settings); empty: nothing.
    std::function<void(const QByteArray& lat, const QByteArray& lon, TDateTime time, const QByteArray& course,
                       const QByteArray& speed)> StoreHook;

    QByteArray FormatDisplayTime(TDateTime value) const { return Rules.DisplayFormat.FormatDisplayTime(value); }
    void NowAction();
    void StorePosition();
    void EndDataInputLook();
    void UpdateAutoMode();
    void DataInputEnabledBoxClick();
    // The report data of the boxes, for validation.
    TPositionData CollectData() const;
    // Validates (trimming the boxes); shows the error dialog when `showDialog`.
    bool ValidateReport(const QByteArray& kind, bool showDialog = true);
    bool ConfirmFreshWeather();
    // One report timer step; the decisions are also returned for the caller.
    TReportTickResult ReportTimerTick();
    // Fills a box from the data input (grey look).
    void SetFromDataInput(QLineEdit* box, const QByteArray& text);
    void SetFromDataInput(QComboBox* box, const QByteArray& text);

    TDataInputForm* DataInput() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void WriteBack(const TPositionData& data);
    std::unique_ptr<TSubTimer> timer_;
    bool creating_ = true;
    bool setupGuard_ = false;
};

extern QPointer<TPositionForm> PositionForm;
