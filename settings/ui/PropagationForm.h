#pragma once
// TPropagationForm, "Propagation": for one circuit from the own position to a station, a chart of
// the predicted reliability or SNR, one row per frequency and one column per hour (UTC). The tree
// lists the enabled systems' located stations (those in use first, nearest first). The window asks
// the propagation worker (PropagationThread) for what it needs at the front of its queue and
// redraws when the results are there. A click in the chart selects the station and frequency in the
// HF terminal; the terminal tells the window the station it works (SelectStation).
//
// No engine ships with the station: without one the window says so and the chart stays grey.
// At most one exists: PropagationForm. Main thread only.

#include "Form2.h"

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <memory>

#include "PropagationView.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSplitter;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TSubTimer;

// What the window needs of the rest of the program, set at start-up.
struct TPropagationFormHooks
{
    std::function<bool()> EngineAvailable;
    std::function<QByteArray()> EngineFolder;
    std::function<int()> SSN;
    std::function<bool()> Precalculate;
    std::function<void(bool)> SetPrecalculate;
    // The HF terminal's system, station and frequency; false when no terminal is open.
    std::function<bool(QByteArray& system, QByteArray& station, QByteArray& frequency)> TerminalSelection;
    std::function<void(const QByteArray& system, const QByteArray& station, const QByteArray& frequency)>
        SelectTerminalStation;
};
extern TPropagationFormHooks PropagationFormHooks;

class TPropagationForm : public TForm2
{
    Q_OBJECT

public:
    explicit TPropagationForm(QWidget* owner);
    ~TPropagationForm() override;

    // The terminal changed station: followed only with Pre-Calc on and the engine's queue empty.
    void SelectStation(const QByteArray& system, const QByteArray& station, const QByteArray& frequency);
    void RefreshChart();
    // Queues what the chart lacks; true when everything is there.
    bool RequestChartPredictions();
    void RefreshTick();
    void SetFrequencyList(const QByteArray& text);
    void UpdateInfo();
    void SelectCell(int column, int row);
    void BuildTree();
    void TreeChange();
    void GridBoxChange(int group);
    void OwnPositionChange();
    void StationPositionChange();
    void SSNBoxChange();
    void SFIBoxChange();
    // The look of a chart cell (the value cells ask the engine).
    TPropagationCell CellLook(int column, int row) const;
    QByteArray CellText(int column, int row) const;
    bool EngineAvailable() const;

    QLineEdit *GridBox1, *LatBox1, *LonBox1, *GridBox2, *LatBox2, *LonBox2;
    QCheckBox* SaveCheck;
    QLineEdit *FreqBox, *SSNbox, *SFIbox, *DateBox;
    QLabel* InfoLabel;
    QLabel* EngineLabel;
    QRadioButton *SNRbutton, *RelButton;
    QPushButton* UpdateButton;
    QCheckBox* PreCalcBox;
    QTreeWidget* SystemTree;
    QTableWidget* Grid1;
    QSplitter* Splitter;

    QByteArrayList FrequencyRows;
    QByteArray SystemName, StationName, StationKey, StationLocation, SelectedFrequency;
    bool Waiting = false;
    bool OwnValid = false, OwnEdited = false, StationValid = false;
    double OwnLatitude = 0, OwnLongitude = 0, StationLatitude = 0, StationLongitude = 0;

    // Boxes the window shows; tests answer them themselves.
    std::function<void(const QByteArray& text)> ShowError;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ReadPositions();
    QTreeWidgetItem* FindNodeByPath(const QByteArray& path) const;
    QByteArray NodePath(QTreeWidgetItem* item) const;
    void RestoreTreeState();
    void SaveTreeState();

    QList<TPropagationStation> stations_;
    std::unique_ptr<TSubTimer> refreshTimer_;
    QLabel *gridLabel1_ = nullptr, *gridLabel2_ = nullptr;
    int lastColumn_ = -1, lastRow_ = -1;
    bool shown_ = false;
    bool positionGuard_ = false;
    bool ssnGuard_ = false;
    bool gridTyping_ = false;  // a locator box is the source of the position
};

extern TPropagationForm* PropagationForm;

// Creates the window when none is open (owned by owner) and shows it.
TPropagationForm* ShowPropagationForm(QWidget* owner);
