#pragma once
// The modem and radio connection panel: modem type, port and baud rate, radio control mode, radio
// type, port, baud and address, RS-232 level, audio tones and amplitudes, sideband mode. One panel
// edits one section of the common settings file ("Hardware" in the options window, "HF Terminal-<n>"
// for an HF server channel; the setup wizard uses it too). The rules are TConnectionSettings and the
// checks of OptionRules; this widget mirrors them. Main thread.

#include "ConnectionSettings.h"
#include "OptionRules.h"

#include <QByteArrayList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TIniFile2;

class TModemPropFormette : public QWidget
{
    Q_OBJECT

public:
    struct TOptions
    {
        TIniFile2* Common = nullptr;   // null: CommonIni
        TIniFile2* User = nullptr;     // null: UserIni (the NMEA input ports)
        QByteArray ReadSection;        // empty: the section
        bool Scan = true;              // fill the port lists from the COM-port scan
        QByteArrayList Ports, Pairs;   // used when Scan is off
        // The station's own connection ([Hardware]): USB search and network probe on a modem change.
        bool StationModem = false;
    };
    TModemPropFormette(QWidget* parent, const QByteArray& section, const TOptions& options);

    // Writes the panel into its section (OK). False when a write failed.
    bool SaveSettings();
    // The values shown.
    TConnectionSettings Fields() const;

    // Checks for OK in the options window's order; the first that refuses (or is not ignored)
    // returns false with the focus on its box. ask(text, warning, withIgnore) -> true for Ignore.
    bool CheckModemPortOk();
    bool CheckRadioPortOk();
    bool CheckBaudOk();
    bool CheckAmplitudesOk(bool psk, bool panelWording = false);
    bool CheckCenterFrequencyOk();

    // Handlers (public so tests can drive them).
    void DecoderBoxChange(bool fromLoading = false);
    void ComPortBoxChange();
    void ControlModeClick(int mode);
    void RadioTypeBoxChange();
    void UpdateRadioControls();
    void AudioModeClick(int mode);
    void AdvancedModemButtonClick();
    void AdvancedRadioButtonClick();
    void ModesButtonClick();
    void RefreshAdvancedSummary();
    int ControlMode() const;
    int RadioMode() const;

    // The operator's answers; tests replace them. Returns the button pressed (mbOK, mbIgnore, mbYes...).
    std::function<int(const QByteArray& text, int dialogType, int buttons)> Ask;
    // The USB search and the network probe (the station modem); tests replace them.
    std::function<bool(QByteArray& modemType, QByteArray& port)> FindUsbModem;
    std::function<QByteArray()> DiscoverNetworkModemAddress;
    // Told after every modem change (the options window lowers the protocol level, enables the fax box).
    std::function<void(const QByteArray& modemType)> ModemChanged;

    QByteArray Section;
    QByteArray ReadSection;
    QByteArray DecoderType;        // modem type currently chosen
    QByteArray RadioType;          // radio type currently chosen
    QByteArray PreviousRadioType;  // the type whose defaults were last applied
    bool IgnoreModemPortWarnings = false;
    bool IgnoreRadioPortWarnings = false;
    QByteArrayList PortDeviceNames;

    QComboBox* DecoderBox = nullptr;
    QComboBox* ComPortBox = nullptr;
    QComboBox* BaudRateBox = nullptr;
    QLabel* PortDescriptionLabel = nullptr;
    QPushButton* AdvancedModemButton = nullptr;
    QRadioButton* RadioNone = nullptr;
    QRadioButton* RadioDirectCOM = nullptr;
    QRadioButton* RadioDirectPTC = nullptr;
    QRadioButton* RadioViaPTC = nullptr;
    QComboBox* RadioPortBox = nullptr;
    QComboBox* RadioTypeBox = nullptr;
    QComboBox* RadioBaudBox = nullptr;
    QLabel* IcomAddrLabel = nullptr;
    QLineEdit* IcomAddrBox = nullptr;
    QCheckBox* RS232Box = nullptr;
    QCheckBox* TuneEnabled = nullptr;
    QPushButton* AdvancedRadioButton = nullptr;
    QPushButton* ModesButton = nullptr;  // the Icom mode labels or filter codes of the radio type
    QLabel* RadioHintLabel = nullptr;
    QLineEdit* CenterFreqBox = nullptr;
    QLineEdit* FSKedit = nullptr;
    QLineEdit* PSKedit = nullptr;
    QRadioButton* USBbutton = nullptr;
    QRadioButton* LSBbutton = nullptr;
    QRadioButton* FSKbutton = nullptr;
    QRadioButton* AFSKbutton = nullptr;
    QCheckBox* DialCenter = nullptr;

private:
    void Load();
    void ShowModemPort(const QByteArray& spec);
    void ShowAmplitudes(bool firstChange);
    void ApplyRadioDefaults(const TRadioDefaults& d);
    bool Answer(const TOptionCheck& check, bool& ignoreFlag, QWidget* focus);
    void SetWhite(QWidget* box, bool white);
    TIniFile2& Common() const;
    TIniFile2& User() const;

    TOptions options_;
    bool loading_ = false;
    bool radioTypeChanging_ = false;
    QByteArray storedModemPort_;
};
