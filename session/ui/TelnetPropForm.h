#pragma once
// TTelnetPropForm, system + " Internet Settings": one tab per telnet station of a system, with its
// host, port, time-out, password, protocol and auto-check boxes. The rules are TTelnetStationEditor's.
// Main thread only.

#include "TelnetStations.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabBar;

class TTelnetPropForm : public QDialog
{
    Q_OBJECT

public:
    // hidePasswords: the user's "Hide Passwords" setting.
    TTelnetPropForm(QWidget* owner, TTelnetStationEditor& editor, bool hidePasswords);

    QTabBar* StationTabs = nullptr;
    QLineEdit* RemoteIdBox = nullptr;
    QLineEdit* HostBox = nullptr;
    QLineEdit* PortBox = nullptr;
    QLineEdit* TimeoutBox = nullptr;
    QLabel* PasswordLabel = nullptr;
    QLineEdit* PasswordBox = nullptr;
    QLabel* ProtocolLabel = nullptr;
    QRadioButton* B2Button = nullptr;
    QRadioButton* B1Button = nullptr;
    QCheckBox* IncludeBox = nullptr;
    QPushButton* NewButton = nullptr;
    QPushButton* DeleteButton = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // The name of a new station (caption, prompt, value): true on OK. Tests answer it themselves.
    std::function<bool(QWidget* owner, const QByteArray& caption, const QByteArray& prompt, QByteArray& value)> AskText;
    std::function<void(QWidget* owner, const QByteArray& text)> Tell;

    void NewButtonClick();
    void DeleteButtonClick();
    void OkButtonClick();

private:
    void LoadTabs();
    void LoadBoxes();
    void BoxesEdited();

    TTelnetStationEditor& editor_;
    bool loading_ = false;
};

// The dialog for a station of the system in the user's settings: true on OK, with the station then
// selected in the dialog.
bool ShowTelnetStationSettings(QWidget* owner, const QByteArray& system, QByteArray& station);
