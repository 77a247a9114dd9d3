#pragma once
// TIridiumGOsettingsForm, "Iridium GO! Settings": the address, login and minimum signal of a
// satellite terminal or router. Made by its caller, filled (SetSettings), shown modally and read
// back (Settings). OK closes with mrOk, Cancel with mrCancel. Main thread only.

#include "ConnectionSetup.h"
#include "Form2.h"

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;

class TIridiumGOsettingsForm : public TForm2
{
public:
    explicit TIridiumGOsettingsForm(QWidget* owner);
    ~TIridiumGOsettingsForm() override;

    // Fills the boxes; the minimum signal box and its label are hidden when not wanted (Optimizer).
    void SetSettings(const TIridiumGoSettings& settings);
    // The boxes' values; a minimum signal that is not a number keeps the given value.
    TIridiumGoSettings Settings() const;

    QLineEdit* IPaddressBox = nullptr;
    QLineEdit* UserNameBox = nullptr;
    QLineEdit* PasswordBox = nullptr;
    QLabel* MinSigLabel = nullptr;
    QLineEdit* MinSignalBox = nullptr;
    QPushButton* OKbutton = nullptr;
    QPushButton* CancelButton = nullptr;

private:
    TIridiumGoSettings settings_;
};

// The open instance; null when none.
extern TIridiumGOsettingsForm* IridiumGOsettingsForm;

// TModemSetupForm, "Network Connection Setup": a dial-up entry's modem, phone number, login name and
// password, with new and delete. Made by its caller with the entry store, filled (Fill) and shown
// modally; "Close" writes what changed. The modem group's port, speed and initialisation string are
// shown only. Main thread only.
class TModemSetupForm : public TForm2
{
    Q_OBJECT

public:
    TModemSetupForm(QWidget* owner, TDialEntryStore& store);
    ~TModemSetupForm() override;

    // The entries, the modem devices, the COM ports ("port=device description") and the entry to
    // show first (the first entry when empty or not listed).
    void Fill(const QByteArrayList& entries, const QByteArrayList& modems, const QByteArrayList& ports,
              const QByteArray& entry = QByteArray());
    TModemSetupRules& Rules() { return rules_; }

    QComboBox* ModemBox = nullptr;
    QPushButton* NewModemButton = nullptr;
    QComboBox* ComPortBox = nullptr;
    QLabel* PortDescriptionLabel = nullptr;
    QComboBox* BaudrateBox = nullptr;
    QLineEdit* UserInitbox = nullptr;
    QComboBox* NetworkConnectionBox = nullptr;
    QPushButton* NewConnectionButton = nullptr;
    QPushButton* DeleteConnectionButton = nullptr;
    QLineEdit* PhoneNumberBox = nullptr;
    QLineEdit* LoginNameBox = nullptr;
    QLineEdit* PasswordBox = nullptr;
    QPushButton* CloseButton = nullptr;

    // The name asked for a new connection; false when the operator cancels. An input box unless
    // a test replaces it.
    std::function<bool(QByteArray& name)> AskName;
    // A question or an error: returns the button number pressed. A message box unless replaced.
    std::function<int(const QByteArray& text, bool question)> Ask;

    // Close: writes the entry when a box changed; false (the dialog stays open) when that failed.
    bool CloseClick();
    void NewConnectionClick();
    void DeleteConnectionClick();

private:
    void EntryChanged();
    void PortChanged();
    void ShowRules();
    int AskUser(const QByteArray& text, bool question);

    TModemSetupRules rules_;
    QByteArrayList ports_;
    bool filling_ = false;
};

// The open instance; null when none.
extern TModemSetupForm* ModemSetupForm;
