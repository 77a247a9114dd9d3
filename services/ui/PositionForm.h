#pragma once
// TPositionForm: the position report window's position and weather data, its data input group and
// its report timer. The rules live in PositionWindow.h; this class moves texts between the boxes and
// the rules. Main thread only; at most one instance (PositionForm).

#include "Form2.h"
#include "PositionReports.h"
#include "PositionWindow.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class TSubTimer;
class TDataInputForm;
class TMail;
class TIniFile2;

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
    QCheckBox* ShowHintBox;
    QCheckBox *IncludeWeatherBox, *MarineReportBox, *DataInputEnabledBox;
    QComboBox *WindDirectionBox, *SwellDirectionBox;
    QLineEdit *WindSpeedBox, *WaveHeightBox, *WavePeriodBox, *SwellHeightBox, *SwellPeriodBox, *AirTempBox,
        *SeaTempBox, *BarometerBox, *BaroTrendBox, *CloudCoverBox, *VisibilityBox;
    QRadioButton *MetersButton, *FeetButton, *CelsiusButton, *FarenheitButton;
    QTabWidget* PageControl1;
    QWidget* WeatherTab;

    // The report tabs (PageControl): per timed kind "Create report every", period, time of day, send.
    QTabWidget* PageControl;
    QWidget *WinlinkTab, *KeelnotesTab, *YotrepsTab, *MarineTrafficTab, *FooterTab, *CustomTab, *LoggingTab;
    QCheckBox* TimedReportBox[ReportKindCount] = {};
    QLineEdit* SendPeriodBox[ReportKindCount] = {};
    QLineEdit* SendTimeBox[ReportKindCount] = {};
    QPushButton* SendButton[ReportKindCount] = {};
    QCheckBox *WL2KOnConnectBox, *WL2KYotrepsBox, *KNOnConnectBox, *MTOnConnectBox;
    QLineEdit *WL2KNoMoreThanBox, *KNNoMoreThanBox, *CRNoMoreThanBox;
    QCheckBox *CROnConnectBox, *PFEnabledBox;
    QRadioButton *PFAllButton, *PFSelectedButton;
    QPushButton *CRSetupButton, *PFSetupButton;
    QPlainTextEdit *CRPreviewMemo, *PFPreviewMemo;
    // The custom report template; null until loaded from its file.
    std::unique_ptr<TMail> CustomTemplate;
    QLineEdit *KNSendToBox, *KNKeyBox, *YRCallsignBox, *YRSendToBox, *MTMMSIbox, *MTSendToBox;
    QCheckBox* LogEnabledBox;
    QLineEdit *LogIntervalBox, *LogFileBox;
    QRadioButton *GPXFormatButton, *CSVFormatButton;
    QByteArray LastSent[ReportKindCount];
    TDateTime LastLogReportTime = 0;
    bool NewLogSegment = true;

    TPositionWindowRules Rules;
    TDateTime ReportTime = 0;
    TDateTime LastDataInput = 0;
    TDateTime LastAutoNow = 0;
    TDateTime Changed[WeatherBoxCount] = {};
    TDateTime CourseChanged = 0, SpeedChanged = 0, CommentChanged = 0;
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
    // The current position was changed elsewhere (the HF terminal's GPS, the satellite terminal):
    // the position boxes show it and the "Current ..." settings keep it.
    void WMPositionUpdate();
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

    // The report inputs of the boxes (the date/time box parsed).
    TReportInputs ReportInputs() const;
    // Sends one kind now (no validation, no questions: the timer and the on-connect hooks); false
    // when it could not go (unusable address or identifiers, no position, or a kind not built here).
    bool SendReport(TReportKind kind);
    // The "Send now" button: validates, asks about stale weather, sends.
    void SendNowClick(TReportKind kind);
    // One navigation log entry from the boxes; false when nothing was written.
    bool WriteLogEntry();
    // The "Select File" save dialog of the logging tab: GPX, CSV and all-files filters (the selected
    // format's first), the proposed dated name in the logs folder; choosing an existing log does not
    // ask to replace it, as entries are added to it.
    QFileDialog* CreateLogFileDialog();
    // On-connect hooks of the session engine.
    void SendWinlinkReportOnConnect();
    void SendBlogReportOnConnect();
    void SendMarineTrafficReportOnConnect();
    void SendCustomReportOnConnect(const QByteArray& callsign);
    // One line with its position tags replaced by the boxes' values.
    QByteArray ExpandReportTags(const QByteArray& line) const;
    void ShowCustomPreview();
    void ShowFooterPreview();
    void LoadReportSettings();
    void SaveReportSettings();
    // The close's save: erases [Position Report], stores the position, writes every key back.
    void SaveSettings();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void WriteBack(const TPositionData& data);
    // Course, speed, comment, the weather boxes, the units and the change stamps.
    void LoadDataBoxes(const TIniFile2& ini);
    // The weather boxes that are line edits, with the value each holds (the two directions are
    // combo boxes).
    std::vector<std::pair<QLineEdit*, TWeatherBox>> WeatherEdits() const;
    void SaveDataBoxes(TIniFile2& ini) const;
    // The boxes' keys after the report tab keys: "Data Input Enabled", "Active Page",
    // "Include Weather", "Auto Mode".
    void LoadWindowState(const TIniFile2& ini);
    QWidget* BuildReportTabs(QWidget* parent);
    void CollectTimedReports();
    std::unique_ptr<TSubTimer> timer_;
    bool creating_ = true;
    bool setupGuard_ = false;
};

extern QPointer<TPositionForm> PositionForm;
// Tells the position window, when open, that the current position changed; it follows on the
// event loop (callers may be in the middle of a tick).
void PostPositionUpdate();
