#pragma once
// The setup wizard ("Setup"): systems, a callsign (password, "From" name) for each chosen system,
// the position, the HF modem with its port search, the radio connection in one or two pages, and a
// closing page. Nothing is stored before Finish except "Hide Passwords" and the baud of some radio
// types, which are written when changed. Modal; one instance (WizardForm). Main thread; the modem
// search runs on its own thread and reports through a timer of this window.

#include "Form2.h"
#include "ModemSearch.h"

#include <QList>

#include <functional>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimer;
class QWidget;
class TIniFile2;

class TWizardForm : public TForm2
{
    Q_OBJECT

public:
    enum TPage { SystemsPage, CallsignsPage, LocationPage, HFModemPage, RadioPage, Radio2Page, FinishPage, PageCount };

    // `user` and `common` null: UserIni and CommonIni. scanPorts off: PortNames and PortPairs are used.
    explicit TWizardForm(QWidget* owner, TIniFile2* user = nullptr, TIniFile2* common = nullptr, bool scanPorts = true);
    ~TWizardForm() override;

    // Loads every page and enters the first (run once, when the window is first shown).
    void FormShow();
    int CurrentPage() const { return current_; }
    bool PageEnabled(int page) const { return pageEnabled_[page]; }
    QByteArray HintText() const;
    void NextButtonClick();
    void BackButtonClick();
    void CancelButtonClick();
    // Stores everything (Finish); false when a setting could not be written, and Finish then
    // says so and leaves the wizard open.
    bool SaveAll();

    // Systems and callsigns.
    struct TSystemParams
    {
        QByteArray Name, Callsign, Password, FromName;
        bool Enabled = false;
        bool PasswordSupported = false;
        bool FromNameShown = true;
    };
    QList<TSystemParams> Systems;
    int CurrentSystem = 0;
    int EnabledCount = 0;
    QList<QCheckBox*> SystemBoxes;

    // Modem page.
    QByteArray SelectedModemType() const;
    void ShowModemType(const QByteArray& name);
    void ModemButtonClick();
    void ModemBoxChange();
    void CheckModemPage();
    // Starts the search over the ticked ports; SearchFinished is emitted when it ends.
    void FindCOMbuttonClick();
    bool SearchRunning() const { return bool(search_); }
    void CancelSearch();
    TModemSearchResult LastSearch;

    // Radio pages.
    void RadioTypeBoxChange();
    void RadioBaudBoxChange();
    void RadioYesButtonClick();
    void RadioNoButtonClick();

    // The operator's answers and choices; tests replace them.
    std::function<int(const QByteArray& text, int dialogType, int buttons)> Ask;
    // The ports offered for the search, ticked or not; false: no search.
    std::function<bool(QList<TModemSearchPort>& ports, QList<bool>& ticked)> ChooseSearchPorts;
    std::function<bool(QByteArray& modemType, QByteArray& port)> FindUsbModem;

    QByteArrayList PortNames;  // COM names
    QByteArrayList PortPairs;  // "port=description"

    QStackedWidget* Pages = nullptr;
    QPushButton *BackButton, *NextButton, *CancelWizardButton;
    QCheckBox* HidePasswordsBox = nullptr;
    QLabel* HintLabel[PageCount] = {};
    QLabel* SystemsCaption = nullptr;
    QWidget* SystemPanel = nullptr;

    QLabel *CallsignEditLabel, *PasswordEditLabel, *FromNameLabel;
    QLineEdit *CallsignEdit, *PasswordEdit, *FromNameEdit;
    QWidget* DefaultSystemPanel = nullptr;
    QComboBox* DefaultSystemsBox = nullptr;

    QLineEdit *LatBox, *LonBox;
    QCheckBox* SendQTH = nullptr;

    QRadioButton *ModemNoneButton, *PTCIIexButton, *PTCIIproButton, *PTCIIusbButton, *PTCIIIusbButton, *DR7800Button,
        *DR7400Button, *OtherButton;
    QComboBox *ModemBox, *ModemPortBox, *ModemBaudBox;
    QLabel* PortDescriptionLabel = nullptr;
    QPushButton* FindCOMbutton = nullptr;

    QRadioButton *RadioYesButton, *RadioNoButton, *ModemPortButton, *ComPortButton;
    QComboBox *RadioTypeBox, *RadioBaudBox, *RadioPortBox;
    QLabel* RadioAddressLabel = nullptr;
    QLineEdit* RadioAddressEdit = nullptr;
    QRadioButton *RemoteButton, *CloneButton;
    QLabel* FinishLabel = nullptr;

signals:
    void SearchFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* BuildSystemsPage();
    QWidget* BuildCallsignsPage();
    QWidget* BuildLocationPage();
    QWidget* BuildModemPage();
    QWidget* BuildRadioPage();
    QWidget* BuildRadio2Page();
    QWidget* BuildFinishPage();
    void ShowPage(int page);
    void EnterPage(int page);
    int NextPage(bool move);
    int PreviousPage(bool move);
    void UpdateButtons();
    void SetHint(int page, const QByteArray& hint);
    void CheckSystemsPage();
    void SystemsBoxExit();
    void CallsignsBoxEnter();
    void KeepCallsignFields();
    void CheckCallsignPage();
    void LocationBoxEnter();
    void CheckLocationPage();
    void LoadModem();
    void ApplyModemDefaults();
    void ModemPortBoxChange();
    void HFModemBoxEnter();
    void SearchDone();
    void LoadRadio();
    void RadioControlBoxEnter();
    void CheckRadioPage();
    void ChooseCableButton();
    void CheckRadioJackPage();
    void FinishBoxEnter();
    bool DefaultChooseSearchPorts(QList<TModemSearchPort>& ports, QList<bool>& ticked);
    TIniFile2& User() const;
    TIniFile2& Common() const;

    TIniFile2* user_;
    TIniFile2* common_;
    bool scanPorts_;
    bool shown_ = false;
    int current_ = SystemsPage;
    bool pageEnabled_[PageCount] = {true, true, true, true, true, false, true};
    double positionEditTime_ = 0;
    bool loading_ = false;
    bool modemChosen_ = false;
    QByteArray keptPort_, keptBaud_;
    std::unique_ptr<TModemSearchThread> search_;
    QTimer* searchTimer_ = nullptr;
    QProgressDialog* searchProgress_ = nullptr;
    QByteArray radioTypeOnEntry_;
    int controlModeOnEntry_ = 4;
    QByteArray radioPortOnEntry_;
    QByteArray addressOnEntry_;
    bool radioTouched_ = false;
    bool changingRadioType_ = false;
    bool addressEdited_ = false;
    bool radioPageShown_ = false;
    QButtonGroup* modemGroup_ = nullptr;
};

// The open wizard, or null.
extern TWizardForm* WizardForm;
// The "Setup Wizard" command: runs the wizard modally; after Finish writes [Settings] "Setup Wizard"
// and returns true.
bool RunSetupWizard(QWidget* owner);
