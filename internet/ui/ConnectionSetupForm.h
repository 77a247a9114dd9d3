#pragma once
// TIridiumGOsettingsForm, "Iridium GO! Settings": the address, login and minimum signal of a
// satellite terminal or router. Made by its caller, filled (SetSettings), shown modally and read
// back (Settings). OK closes with mrOk, Cancel with mrCancel. Main thread only.

#include "ConnectionSetup.h"
#include "Form2.h"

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
