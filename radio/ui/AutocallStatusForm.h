#pragma once
// TAutocallStatusForm, "Autocall Status": the autocall schedule, one grid row per slot, with
// indicator labels and a clock, refreshed every second. It only reads. At most one exists
// (AutocallStatusForm); the main window opens it. Main thread only.

#include "Form2.h"

#include <functional>
#include <memory>

class QLabel;
class QTableWidget;
class TAutocallSchedule;
class TDecoder;
class TSubTimer;

inline constexpr char AutocallStatusPlacementName[] = "Autocall Status";

// What the window reads of the main window and the HF terminal. Empty functions: false / none.
struct TAutocallStatusSources {
    std::function<bool()> AutocallEnabled;  // the "Auto&Call Enabled" menu item
    std::function<bool()> StandbyEnabled;   // the "Auto&Standby Enabled" menu item
    std::function<TAutocallSchedule*()> Schedule;
    // The HF terminal: whether one exists, is visible, its autocall and standby activity and its modem.
    std::function<bool()> TerminalExists;
    std::function<bool()> TerminalVisible;
    std::function<bool()> AutocallActive;
    std::function<bool()> StandbyActive;
    std::function<TDecoder*()> TerminalModem;
};

class TAutocallStatusForm : public TForm2
{
    Q_OBJECT

public:
    TAutocallStatusForm(QWidget* owner, TAutocallStatusSources sources);
    ~TAutocallStatusForm() override;

    QTableWidget* Grid1 = nullptr;
    QLabel* AutocallEnabledLabel = nullptr;
    QLabel* StandbyEnabledLabel = nullptr;
    QLabel* AutocallActiveLabel = nullptr;
    QLabel* StandbyActivelabel = nullptr;
    QLabel* LinkDetectLabel = nullptr;
    QLabel* QRMdetectLabel = nullptr;
    QLabel* TimeLabel = nullptr;

    void Refresh();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TAutocallStatusSources sources_;
    std::unique_ptr<TSubTimer> refreshTimer_;
};

extern TAutocallStatusForm* AutocallStatusForm;
// Shows the window, creating it when none exists.
void ShowAutocallStatusForm(QWidget* owner, const TAutocallStatusSources& sources);
