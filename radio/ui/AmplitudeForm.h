#pragma once
// TAmplitudeForm, "Audio Amplitude": the PTC-II's FSK and PSK drive levels, thin. The level
// coupling, Auto Set and Apply are the rules of AmplitudeRules.h. The HF terminal makes it once
// (AmplitudeWindow), hands it its driver, radio thread and frequency, and reads back Fsk()/Psk()
// after Apply. Neither the driver nor the thread is owned. Main thread only.

#include "AmplitudeRules.h"
#include "Form2.h"

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollBar;
class TDecoder;
class TRadioControlThread;

class TAmplitudeForm : public TForm2
{
    Q_OBJECT

public:
    TAmplitudeForm(QWidget* owner, TDecoder* driver, TRadioControlThread* radioThread, double frequencyKHz,
                   const QByteArray& ownCall);
    ~TAmplitudeForm() override;

    QLabel* FSKcaption = nullptr;
    QLabel* PSKcaption = nullptr;
    QLabel* FSKlabel = nullptr;
    QLabel* PSKlabel = nullptr;
    QScrollBar* FSKscroll = nullptr;
    QScrollBar* PSKscroll = nullptr;
    QPushButton* FSKXmitButton = nullptr;
    QPushButton* FSKStopButton = nullptr;
    QPushButton* PSKXmitButton = nullptr;
    QPushButton* PSKStopButton = nullptr;
    QLabel* PowerLabel = nullptr;
    QPushButton* AutosetButton = nullptr;
    QPushButton* ApplyButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QCheckBox* TrackButton = nullptr;

    void FormShow();
    void FSKXmitButtonClick();
    void PSKXmitButtonClick();
    void StopTransmission(bool releaseFsk);
    void AutosetButtonClick();
    // Stores the levels; false without a radio thread.
    bool ApplyButtonClick();

    // After Apply, with the levels as amplitude texts: the terminal's own defaults follow them, so
    // that choosing another station does not bring the old levels back.
    std::function<void(const QByteArray& fsk, const QByteArray& psk)> Applied;

    TAmplitudeLevels& Levels() { return levels_; }
    bool Transmitting() const { return transmitting_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool MayTransmit();
    void TestTransmission(bool psk);
    double ReadPower();
    // Lets window messages run for up to ms, until done() or a stop request; false when the window
    // was freed meanwhile.
    bool WaitLettingEventsRun(int ms, const std::function<bool()>& done);

    TDecoder* driver_;
    TRadioControlThread* radioThread_;
    double frequency_;
    QByteArray ownCall_;
    TAmplitudeLevels levels_;
    bool transmitting_ = false;
    bool autosetRunning_ = false;
    bool stopRequested_ = false;
    bool closeAfterAutoset_ = false;
};

// The window the terminal keeps (null while none exists).
extern TAmplitudeForm* AmplitudeWindow;
