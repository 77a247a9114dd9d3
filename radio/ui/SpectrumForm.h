#pragma once
// TSpectrumForm, "Spectrum": the modem's audio as scope, averaged spectrum and waterfall, thin.
// The signal path and the geometry are TSpectrumAnalyzer and the layout routines of
// SpectrumAnalysis.h; this window asks the driver for blocks on its 0.1 s tick and paints.
// The driver and the radio thread are not owned. Main thread only.

#include "Form2.h"
#include "ProgramClock.h"
#include "SpectrumAnalysis.h"

#include <QImage>

#include <functional>

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimer;
class TDecoder;
class TRadioControlThread;

// A spectrum request whose block is not complete after this long is asked again.
inline constexpr int SpectrumReplyLimitSeconds = 5;

class TSpectrumForm : public TForm2
{
    Q_OBJECT

public:
    TSpectrumForm(QWidget* owner, TDecoder* driver, TRadioControlThread* radioThread);
    ~TSpectrumForm() override;

    QLineEdit* FreqBox = nullptr;          // kHz
    QRadioButton* CarrierButton = nullptr;  // "Carrier Freq."
    QRadioButton* CenterButton = nullptr;   // "Center Freq."
    QDoubleSpinBox* FreqErrorBox = nullptr;  // ppm
    QLineEdit* FilterBox = nullptr;
    QLabel* ScopeImage = nullptr;
    QLabel* SpectrumImage = nullptr;
    QLabel* WaterfallImage = nullptr;

    // One timer step: reads a complete block when one was asked for, else asks for one.
    void Tick();
    // The frequency box was changed: tunes the radio thread when the dial exceeds 500 kHz.
    void FreqBoxChange();
    // The owner's frequency text, with "Center Freq." checked and no tuning meanwhile.
    void TakeOwnerFrequency(const QByteArray& kHzText);
    // Opened by an owner: its receive frequency (kHz, none when 0) fills the box, the centre or
    // carrier choice staying as kept.
    void TakeOpeningFrequency(double kHz);
    // The dial frequency in kHz that labels the spectrum (0: none).
    double DialKHz() const { return dialKHz_; }
    TDecoder* Driver() const { return driver_; }
    // Opened by an HF server channel: its caption, and the channel's settings section for the
    // radio's frequency error (else "Hardware", the terminal's).
    void UseChannel(int channel, const QByteArray& section);

    // Set by an opener without a modem of its own (the main window): gives the driver and radio
    // thread to use, asked again each time the closed window is shown.
    std::function<void(TDecoder*& driver, TRadioControlThread*& radioThread)> ModemSource;

    // Closing asks whether a changed frequency error is kept (default: a Yes/No box).
    std::function<bool(const QByteArray& question)> AskYesNo;

    const TSpectrumAnalyzer& Analyzer() const { return analyzer_; }
    const QImage& Scope() const { return scope_; }
    const QImage& Spectrum() const { return spectrum_; }
    const QImage& Waterfall() const { return waterfall_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void LoadOwnSettings();
    void DrawScope();
    void DrawSpectrum();
    void DrawWaterfall();

    TDecoder* driver_;
    TRadioControlThread* radioThread_;
    // The driver's mode before the window switched it to the spectrum, and the radio's polling.
    bool switchedMode_ = false;
    int savedMode_ = 0;
    bool savedPolling_ = false;
    QTimer* timer_ = nullptr;
    TSpectrumAnalyzer analyzer_;
    QImage scope_, spectrum_, waterfall_;
    double dialKHz_ = 0;
    bool requestOutstanding_ = false;
    TDateTime requestedAt_ = 0;
    bool acceptChanges_ = false;
    bool frequencyRestored_ = false;
    QByteArray modemSection_ = QByteArrayLiteral("Hardware");
};
