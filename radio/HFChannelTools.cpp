// The tools panel of an HF server channel: transmit levels, test transmissions, tune and the
// automatic level search, each wait a state of the channel's tick.

#include "HFChannel.h"

#include "DebugLog.h"
#include "Decoder.h"
#include "NumberText.h"
#include "RadioControlThread.h"
#include "TextUtils.h"

#include <cmath>

namespace {

constexpr double HFToolsSecond = 1.0 / 86400;
// The number of readings averaged in one pass. The discarded first reading is not among them, so a
// full pass takes five.
constexpr int HFToolsReadingsPerPass = 4;

int HFToolsNumber(const QByteArray& text, int def)
{
    bool ok = false;
    const int value = TrimBlanks(text).toInt(&ok);
    return ok ? value : def;
}

}  // namespace

void THFChannel::OpenToolsLevels()
{
    if (!Decoder)
        return;
    // The levels depend on the transmit frequency, so they are read from the decoder here. They
    // are set directly and not through FSKAboxChange, which could mark them as changed.
    FSKLevel = Decoder->FSKAmplitudeForFrequency(TxFrequency);
    PSKLevel = Decoder->PSKAmplitudeForFrequency(TxFrequency);
    UpdateLevelSteps();
}

void THFChannel::FSKAboxChange(int value)
{
    FSKLevel = value;
    UpdateLevelSteps();
    // A level goes to the decoder only while the panel is open and if it is above zero; otherwise
    // it is just remembered here.
    if (Controls.ToolsShown && Decoder && value > 0) {
        Decoder->SetFSKAmplitude(value);
        LevelsChanged = true;
    }
}

void THFChannel::PSKAboxChange(int value)
{
    PSKLevel = value;
    UpdateLevelSteps();
    if (Controls.ToolsShown && Decoder && value > 0) {
        Decoder->SetPSKAmplitude(value);
        LevelsChanged = true;
    }
}

void THFChannel::UpdateLevelSteps()
{
    // One step changes the power (the square of the level) by 1 % or 10 %: it follows every new level.
    const double k = OnePercentSteps ? 1.01 : 1.1;
    const double a = FSKLevel, b = PSKLevel;
    // At level 100 a 10 % step is sqrt(11000) - 100 = 4.9, rounded to 5. A 1 % step is 0.499,
    // which rounds to 0 and is raised to 1, as the level could not be moved otherwise.
    FSKStep = std::max(1, int(std::lround(std::sqrt(a * a * k) - a)));
    PSKStep = std::max(1, int(std::lround(std::sqrt(b * b * k) - b)));
}

void THFChannel::StopTestTransmission()
{
    // A link in any other state is left alone, so working a test button does not cut off a
    // connection.
    const quint8 b = LinkState();
    if (Decoder && (b == kTermUnproto || b == kTermTone)) {
        Decoder->DisconnectNow();
        UnprotoStart = 0;
    }
    // Whichever test transmission ran has ended: its button is released.
    FSKXmitDown = PSKXmitDown = ToneDown = false;
}

void THFChannel::FSKbuttonClick(bool down, const QByteArray& levelText)
{
    // Ends whatever test is running. The call also clears the three button flags, so this button's
    // own flag has to be set after it.
    StopTestTransmission();
    FSKXmitDown = down;
    if (down && Decoder) {
        Decoder->SetUnprotoParams(levelText);
        Decoder->StartUnproto();
        UnprotoStart = ProgramNow();
        NextBeacon = 0;
    }
}

void THFChannel::PSKbuttonClick(bool down, const QByteArray& levelText)
{
    StopTestTransmission();
    PSKXmitDown = down;
    if (down && Decoder) {
        Decoder->SetUnprotoParams(levelText);
        Decoder->StartPactorUnproto();
        UnprotoStart = ProgramNow();
        NextBeacon = 0;
    }
}

void THFChannel::UnprotoLevelChange(bool psk, const QByteArray& levelText)
{
    if (Decoder && (psk ? PSKXmitDown : FSKXmitDown))
        Decoder->SetUnprotoParams(levelText);
}

void THFChannel::ToneButtonClick(bool down, const QByteArray& tone1, const QByteArray& tone2)
{
    StopTestTransmission();
    ToneDown = down;
    if (down && Decoder) {
        // Text that is not a whole number gives 1500 for the first tone and 0 for the second, as
        // in ToneFreqChange.
        Decoder->SetToneGenParam1(HFToolsNumber(tone1, 1500));
        Decoder->SetToneGenParam2(HFToolsNumber(tone2, 0));
        Decoder->StartToneGenerator();
    }
}

void THFChannel::ToneFreqChange(int which, const QByteArray& text)
{
    if (!ToneDown || !Decoder)
        return;
    if (which == 1)
        Decoder->SetToneGenParam1(HFToolsNumber(text, 1500));
    else
        Decoder->SetToneGenParam2(HFToolsNumber(text, 0));
}

void THFChannel::TuneButtonClick()
{
    if (TRadioControlThread* trx = Trx()) {
        trx->QueueTune();
        // The button is released by the tick once the radio has no command left (3 s at most).
        tuneWaiting_ = true;
        tuneDeadline_ = ProgramNow() + 3 * HFToolsSecond;
    }
}

bool THFChannel::EscapeInTools()
{
    if (!Controls.ToolsShown)
        return false;
    // One key press ends one running test and leaves the panel as it is; TestButtonClick is
    // reached only when no test button is down.
    if (FSKXmitDown)
        FSKbuttonClick(false, {});
    else if (PSKXmitDown)
        PSKbuttonClick(false, {});
    else if (ToneDown)
        ToneButtonClick(false, {}, {});
    else
        TestButtonClick();
    Changed();
    return true;
}

void THFChannel::AutoButtonClick()
{
    if (AutoLevelRunning) {
        AbortAutoLevel();
        return;
    }
    TRadioControlThread* trx = Trx();
    if (!trx || !Decoder)
        return;
    // Without a positive full scale the power readings cannot be judged, and a link that is not
    // idle has no room for a test. Nothing has been changed up to here.
    const double fullScale = trx->PowerReadingFullScale();
    if (fullScale <= 0 || LinkState() != kTermIdle)
        return;
    AutoLevelRunning = true;
    trx->PollMeters = true;
    const int level = FSKLevel > 0 ? FSKLevel : 100;
    AutoLevel.Start(level, fullScale, TAutoLevelSearch::KindOf(trx->RadioType, trx->IcomAddress),
                    std::max(1, Decoder->MinFSKAmplitude()), Decoder->MaxFSKAmplitude(), ProgramNow());
    Decoder->SetUnprotoParams(QByteArrayLiteral("P1 100"));
    Decoder->StartUnproto();
    const QByteArray line = "test test test de " + AsciiLowerText(SystemCallsign()) + '\r';
    // The lines give the transmitter something to send while the power is being read.
    for (int i = 0; i < 20; ++i)
        Decoder->SendData(line);
    autoPhase_ = TAutoPhase::Settle;
    autoDue_ = ProgramNow() + 0.5 * HFToolsSecond;
    // The search can already have ended inside Start; the transmission just begun is then stopped
    // here.
    if (AutoLevel.Ended())
        FinishAutoLevel();
}

void THFChannel::AbortAutoLevel()
{
    if (!AutoLevelRunning)
        return;
    AutoLevel.Abort();
    FinishAutoLevel();
}

// Does one small step and returns, so nothing waits in here: half a second to settle, then the
// readings, then a new level from the search, and round again.
void THFChannel::AutoLevelStep()
{
    // Handled before the test for a running search, because the tune button is also used without
    // one.
    if (tuneWaiting_ && (!RadioThread || !RadioThread->IsCommandPending() || ProgramNow() > tuneDeadline_))
        tuneWaiting_ = false;
    if (!AutoLevelRunning)
        return;
    TRadioControlThread* trx = Trx();
    if (!trx || !Decoder) {
        AbortAutoLevel();
        return;
    }
    // The search measures its own test transmission; once that has ended (the tools panel closed,
    // the modem done or lost) there is nothing left to measure.
    if (LinkState() != kTermUnproto) {
        AutoLevel.End(QByteArrayLiteral("transmission ended"));
        FinishAutoLevel();
        return;
    }
    const TDateTime now = ProgramNow();
    if (autoPhase_ == TAutoPhase::Settle) {
        if (now < autoDue_)
            return;
        autoPhase_ = TAutoPhase::Read;
        autoReadings_ = 0;
        autoMean_ = 0;
        // The value -1 marks the reading as used up. The next steps wait until a value of zero or
        // more replaces it or 3 s have passed.
        trx->PowerLevel = -1;
        autoDue_ = now + 3 * HFToolsSecond;
        return;
    }
    const double reading = trx->PowerLevel.load();
    if (reading < 0 && now <= autoDue_)
        return;
    WriteDebugLog(10, "Autoset:   power reading=" + FloatToFixedWidth(5, 1, reading));
    // The first reading is discarded; then the mean of up to four.
    if (autoReadings_ > 0 || reading < 0) {
        const int i = autoReadings_ - 1;
        // A running mean: readings of 40, 44 and 48 give 40, then (44 + 40) / 2 = 42, then (48 + 2
        // * 42) / 3 = 44. A reading that did not arrive in time sets the mean to -1, which ends
        // the pass at once.
        autoMean_ = reading < 0 ? -1 : (reading + std::max(0, i) * autoMean_) / (std::max(0, i) + 1);
    }
    ++autoReadings_;
    if (autoMean_ >= 0 && autoReadings_ <= HFToolsReadingsPerPass) {
        trx->PowerLevel = -1;
        autoDue_ = now + 3 * HFToolsSecond;
        return;
    }
    const int old = FSKLevel;
    const int level = AutoLevel.Pass(autoMean_, now);
    if (level != old)
        FSKAboxChange(level);
    WriteDebugLog(10, "Autoset: power=" + FloatToFixedWidth(5, 1, autoMean_) + ", old fsk=" + QByteArray::number(old) +
                          ", new fsk=" + QByteArray::number(level) + ", new step=" + QByteArray::number(AutoLevel.StepSize()));
    if (AutoLevel.Ended()) {
        FinishAutoLevel();
        return;
    }
    autoPhase_ = TAutoPhase::Settle;
    autoDue_ = now + 0.5 * HFToolsSecond;
}

void THFChannel::FinishAutoLevel()
{
    DebugLog("HF Server-" + QByteArray::number(Number) + ": automatic level ended (" + AutoLevel.EndReason() + ")");
    // Only the test transmission is ended: a link that came up meanwhile is left alone.
    if (Decoder && LinkState() == kTermUnproto)
        Decoder->DisconnectNow();
    // The PSK level is derived from the FSK level reached, for example 134 from 100, and this
    // happens after an abort too.
    PSKAboxChange(int(std::lround(FSKLevel * 1.34)));
    AutoLevelRunning = false;
    autoPhase_ = TAutoPhase::None;
    if (TRadioControlThread* trx = Trx())
        trx->PollMeters = false;
    Changed();
}
