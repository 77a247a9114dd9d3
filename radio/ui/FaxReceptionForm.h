#pragma once
// TFaxForm, "Brevant Fax": the fax reception window. It takes the modem from the decoder list
// (or is handed a driver by a test), tunes the radio from the station lists of "WxFax.ini", and its
// 50 ms tick feeds the line decoder, paints the picture, shows the text of the text modes (FEC/
// Navtex, CW, RTTY), files each reception with its sidecar and message, and watches the modem link.
// The rules live in TFaxReception, TFaxPicture and TFaxTextReception; this class is the widgets
// and the modem handling. Main thread only.

#include "FaxDecoder.h"
#include "FaxPicture.h"
#include "FaxReception.h"
#include "FaxTextModes.h"
#include "Form2.h"

#include <QImage>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QScrollArea;
class QTimer;
class QToolBar;
class QToolButton;
class TDecoder;
class TIniFile2;
class TRadioControl;

class TFaxForm : public TForm2
{
    Q_OBJECT

public:
    // With a driver (tests): the window uses it as it is. Without: the window takes the station's
    // modem from the decoder list once it is shown, and releases it when destroyed.
    TFaxForm(QWidget* owner, TDecoder* driver = nullptr, bool autoStarted = false);
    ~TFaxForm() override;

    QToolButton* FaxButton = nullptr;
    QToolButton* FECbutton = nullptr;
    QToolButton* MorseButton = nullptr;
    QToolButton* RTTYbutton = nullptr;
    QToolButton* StartFaxButton = nullptr;
    QToolButton* StopFaxButton = nullptr;
    QToolButton* GrayFaxButton = nullptr;
    QToolButton* AutoAlignButton = nullptr;
    QComboBox* LPMBox = nullptr;
    QComboBox* IOCBox = nullptr;
    QComboBox* StationBox = nullptr;
    QComboBox* FreqBox = nullptr;
    QComboBox* FECShiftBox = nullptr;
    QCheckBox* FECinvertBox = nullptr;
    QComboBox* RTTYBaudBox = nullptr;
    QComboBox* RTTYShiftBox = nullptr;
    QCheckBox* RTTYInvertBox = nullptr;
    QComboBox* MorseWPMbox = nullptr;
    QPlainTextEdit* TextBox = nullptr;
    QLabel* PictureLabel = nullptr;
    QLabel* StatsValues = nullptr;
    QLabel* Panels[3] = {nullptr, nullptr, nullptr};
    QAction* FaxModeAction = nullptr;  // "Fa&x Mode": the settings dialog

    // Asks or tells the operator: returns the button number pressed (mbOKBtn, mbIgnoreBtn...).
    // A message box unless a test replaces it. checked is the dialog's check box (may be null).
    std::function<int(const QByteArray& text, bool withIgnore, bool* checked)> Ask;
    // Closes the other windows that use the modem; the refusal text when the HF terminal is busy.
    std::function<QByteArray()> CloseConflicts;
    // The station lists ("WxFax.ini"); a test may point it elsewhere before the set-up runs.
    QByteArray StationsFile;

    TFaxControl& FaxControl() { return fax_; }
    TFaxPicture& Picture() { return picture_; }
    TFaxReception& Reception() { return reception_; }
    TFaxTextReception& TextReception() { return text_; }
    TFaxWindowSettings& Settings() { return settings_; }
    TDecoder* Driver() const { return driver_; }
    const QByteArray& ErrorText() const { return errorText_; }
    bool Ready() const { return ready_; }
    bool ModeActive() const { return modeActive_; }
    int ModeCode() const { return modeCode_; }

    // Runs the modem set-up now (it is otherwise posted at creation).
    void SetUpModem();
    // Fax mode on (true) or off; false when the modem refused the mode.
    bool SetFaxMode(bool on);
    bool FaxModeOn() const { return modeActive_ && modeCode_ == FaxModeFax; }
    // Whether the HF terminal may take the modem: not in a text mode, nor while a picture comes in.
    bool CanYieldModem() const;
    // The handler of the FEC, RTTY and CW buttons (mode codes 16, 17, 18): on, or off when already
    // on. False when the mode did not start.
    bool SetTextMode(int code);
    // Leaves the active mode, filing what was received.
    void ModeOff();
    // Adds text of the modem's default channel to the text box and the reception.
    void AppendText(const QByteArray& text);
    // The LPM and IOC settings to the decoder in fax mode: while it is idle, or also while a picture
    // runs (`whilePicture`, the settings dialog).
    void PassRates(bool whilePicture);
    // The settings dialog, modal.
    void ShowSettingsDialog();
    void SetMaxFaxLines(int lines);
    // One 50 ms tick.
    void Tick();
    // The picture as shown (the painted rows through the palette).
    QImage PictureImage() const;
    void UpdateButtons();
    // The "Fax" etc. station list of a mode with the last station chosen for it (tunes the radio).
    void LoadStationList(const QByteArray& modeName);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool ModemReady();
    void LinkCheck();
    void EnableControls(bool on);
    bool CheckPortForMode(bool textMode);
    void ShowTextArea(int code);
    void ShowPicture();
    void StationChanged();
    void FrequencyChanged();
    void WaitForRadio(int ms);
    void SaveSettings();
    int AskUser(const QByteArray& text, bool withIgnore, bool* checked = nullptr, const QByteArray& checkCaption = {});
    QToolBar* MakeModeBar(const QString& title);

    TDecoder* driver_;
    bool acquired_ = false;
    bool autoStarted_ = false;
    QByteArray portSpec_;
    TRadioControl* radio_ = nullptr;
    TFaxControl fax_;
    TFaxPicture picture_;
    TFaxReception reception_;
    TFaxTextReception text_;
    TFaxWindowSettings settings_;
    std::unique_ptr<TIniFile2> stations_;
    QByteArray modeName_ = "Fax";
    QByteArray errorText_;
    QByteArray initialMode_;
    QByteArray resumeMode_;  // the mode to take up again after a lost link
    QScrollArea* scroll_ = nullptr;
    QTimer* timer_ = nullptr;
    QToolBar* fecBar_ = nullptr;
    QToolBar* rttyBar_ = nullptr;
    QToolBar* morseBar_ = nullptr;
    double dialOffsetKHz_ = 0;
    double frequencyKHz_ = 0;
    int savedRadioMode_ = 2;
    int savedRadioFilters_ = 0;
    int modeCode_ = 0;
    TDateTime retryTime_ = 0;
    TDateTime lastRadioPoll_ = 0;
    bool ready_ = false;
    bool modemInitDone_ = false;
    bool firstCheckDone_ = false;
    bool modeInitialized_ = false;
    bool controlsEnabled_ = false;
    bool modeActive_ = false;
    bool commLossIgnored_ = false;
    bool closeRequest_ = false;
    bool closing_ = false;
    bool ticking_ = false;  // a tick or a question is running: no tick now
    bool crEnded_ = false;  // the last piece of received text ended with a CR
    bool pictureDirty_ = false;
    bool loadingStations_ = false;
};
