#pragma once
// The two settings dialogs of the data input window: the NMEA/GPS input ports
// (TDataInputPortsSettingsForm, rules in PortSettingsTabs.h) and the re-broadcast
// (TDataBroadcastForm). Both are modal and main-thread only.

#include "NmeaBroadcast.h"
#include "PortSettingsTabs.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabBar;

class TDataInputPortsSettingsForm : public QDialog
{
    Q_OBJECT

public:
    // `portListText` is the window's port list; `ports` and `pairs` the COM port names and
    // "name=device" pairs.
    TDataInputPortsSettingsForm(QWidget* owner, const QByteArray& portListText, const QByteArrayList& ports,
                                const QByteArrayList& pairs);

    QTabBar* TabControl;
    QRadioButton *COMButton, *TCPButton, *UDPButton;
    QComboBox *ComPortBox, *BaudRateBox;
    QLabel* ComPortLabel;
    QLineEdit *TCPaddressBox, *TCPportBox, *UDPportBox;
    QList<QCheckBox*> SentenceChecks;
    QCheckBox* AllCheck;
    QPushButton *AddPortButton, *DeletePortButton, *CancelButton, *OKbutton;

    // The entries of all tabs with a port, joined by "|" (read after OK).
    QByteArray PortListText() const { return tabs_.PortListText(); }
    void OKbuttonClick();
    void AddPortButtonClick();
    void DeletePortButtonClick();

private:
    TPortTab TabFromControls() const;
    void ShowTab(const TPortTab& tab);
    void StoreTab();
    void LoadTab();
    void RenameTabs();
    void ComPortBoxChange();
    void SentenceClick();

    TPortTabList tabs_;
    QByteArrayList pairs_;
    bool loading_ = false;
};

class TDataBroadcastForm : public QDialog
{
    Q_OBJECT

public:
    TDataBroadcastForm(QWidget* owner, const TBroadcastSettings& settings, const QByteArrayList& ports);

    QCheckBox *UDPportEnabled, *TCPportEnabled, *ComPortEnabled;
    QLineEdit *UDPportBox, *TCPPortBox;
    QComboBox *ComPortBox, *BaudRateBox;
    QPushButton *OKbutton, *Button1;

    // The settings from the controls; the master switch is on exactly when an output is.
    TBroadcastSettings Result() const;
};
