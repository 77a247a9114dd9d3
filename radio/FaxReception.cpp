/*
 * Controls a fax reception from start to stop and supplies the texts and tuning values around it.
 * Tick is the driving call: it first hands the decoder's finished lines to the picture, then acts
 * on requests from the window and on start and stop events from the decoder. Both sides meet in
 * shared flags, and PictureActive tells whether a picture is open that must be filed before
 * another begins. The free functions above the class keep no state and turn station lists,
 * arguments and modem data into values or messages, where an empty text means there is nothing to
 * say.
 */
#include "FaxReception.h"

#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "Decoder.h"
#include "FaxDecoder.h"
#include "IniFile2.h"
#include "ModemRoutines.h"
#include "NumberText.h"
#include "ProgramClock.h"

#include <algorithm>
#include <cmath>

namespace {

QByteArray Section(const QByteArray& modeName)
{
    return modeName + " Frequencies";
}

bool SameWord(const QByteArray& a, const QByteArray& b)
{
    return a.toLower() == b.toLower();
}

QByteArray Decimals(int decimals, double value)
{
    return FloatToTextDecimals(decimals, value);
}

}  // namespace

QByteArray FaxModeListName(int modeCode)
{
    switch (modeCode) {
    case FaxModeFEC:
        return QByteArrayLiteral("FEC");
    case FaxModeRTTY:
        return QByteArrayLiteral("RTTY");
    case FaxModeCW:
        return QByteArrayLiteral("Morse");
    default:
        return QByteArrayLiteral("Fax");
    }
}

QByteArray FaxInitialModeWord(int modeCode)
{
    // Morse is the one mode with two names: "Morse" in lists and section names, "CW" as the stored
    // start mode. FaxModeFromInitialWord knows only the second and would read "Morse" as Fax.
    return modeCode == FaxModeCW ? QByteArrayLiteral("CW") : FaxModeListName(modeCode);
}

int FaxModeFromInitialWord(const QByteArray& word)
{
    const QByteArray w = word.trimmed();
    if (SameWord(w, "FEC"))
        return FaxModeFEC;
    if (SameWord(w, "RTTY"))
        return FaxModeRTTY;
    if (SameWord(w, "CW"))
        return FaxModeCW;
    return FaxModeFax;
}

// A "/Mode=" argument beats a bare first word, and the last of several wins: "RTTY /Mode=CW" gives
// "CW". Its value is not checked here; FaxModeFromInitialWord later treats an unknown word as Fax.
QByteArray FaxInitialModeFromArguments(const QStringList& arguments, const QByteArray& current)
{
    QByteArray mode = current;
    if (!arguments.isEmpty()) {
        const QByteArray first = arguments.first().toLatin1();
        for (const char* word : {"Fax", "FEC", "RTTY", "CW"})
            if (SameWord(first, word))
                mode = first;
    }
    for (const QString& argument : arguments) {
        const QByteArray text = argument.toLatin1();
        if (!text.startsWith('/'))
            continue;
        const qsizetype equals = text.indexOf('=');
        if (equals > 0 && SameWord(text.left(equals), "/Mode"))
            mode = text.mid(equals + 1).trimmed();
    }
    return mode;
}

QByteArrayList FaxStations(const TIniFile2& stations, const QByteArray& modeName)
{
    QByteArrayList keys;
    stations.ReadSection(Section(modeName), keys);
    return keys;
}

QByteArrayList FaxStationFrequencies(const TIniFile2& stations, const QByteArray& modeName,
                                     const QByteArray& station)
{
    QByteArrayList result;
    for (const QByteArray& entry : stations.ReadString(Section(modeName), station, QByteArray()).split(',')) {
        const QByteArray trimmed = entry.trimmed();
        // Empty pieces are left out, so "4610, ,8040" gives two entries.
        if (!trimmed.isEmpty())
            result += trimmed;
    }
    return result;
}

// An unknown name selects the first entry, so -1 comes back only for an empty list.
int FaxChooseEntry(const QByteArrayList& entries, const QByteArray& wanted)
{
    if (entries.isEmpty())
        return -1;
    for (int i = 0; i < entries.size(); ++i)
        if (SameWord(entries.at(i), wanted))
            return i;
    return 0;
}

QByteArray FaxLastStationKey(const QByteArray& modeName)
{
    return "Last " + modeName + " Station";
}

QByteArray FaxLastFrequencyKey(const QByteArray& station, const QByteArray& modeName)
{
    return "Last " + station + " " + modeName + " Frequency";
}

// The sign of an entry carries the sideband in fax mode: "-3855" tunes 3855 kHz with radio mode 3
// (LSB), "3855" with mode 2 (USB). The other modes ignore the sign and use the radio mode passed
// in, with 2 in place of a value outside 1 to 5.
TFaxTuning FaxTuningForEntry(const QByteArray& entry, int modeCode, int radioMode)
{
    TFaxTuning tuning;
    const QByteArray text = CommaDecimalToPoint(entry.trimmed());
    if (!IsFloatText(text))
        return tuning;
    const double value = StrToFloatDefault(text, false, 0);
    const double f = std::abs(value);
    // Written as a negated range test so that a NaN, for which every comparison is false, is
    // rejected too.
    if (!(f >= FaxLowestKHz && f < FaxBeyondKHz))
        return tuning;
    tuning.Valid = true;
    tuning.FrequencyKHz = f;
    tuning.ModemMode = (modeCode == FaxModeFax || (modeCode >= FaxModeFEC && modeCode <= FaxModeCW)) ? modeCode
                                                                                                    : FaxModeFax;
    tuning.RadioMode = (radioMode < 1 || radioMode > 5) ? 2 : radioMode;
    if (modeCode == FaxModeFax)
        tuning.RadioMode = value < 0 ? 3 : 2;
    return tuning;
}

QByteArray FaxDialFrequencyText(const QByteArray& entry, double dialOffsetKHz, double modeOffsetKHz,
                                int radioMode)
{
    QByteArray first = entry.trimmed();
    for (qsizetype i = 0; i < first.size(); ++i) {
        // Only the text before the first space or comma is the number, so a remark may follow it:
        // "4610.0 abc" is read as 4610.0.
        if (first.at(i) == ' ' || first.at(i) == ',') {
            first.truncate(i);
            break;
        }
    }
    double number = StrToFloatDefault(first, false, 0);
    if (dialOffsetKHz != 0)
        number += dialOffsetKHz;
    // Tested before the mode offset is added; otherwise an entry without a number would show the
    // bare offset as a frequency.
    if (number == 0)
        return QByteArray();
    const char* word = radioMode == 2 ? "USB" : radioMode == 3 ? "LSB" : radioMode == 4 ? "FSK"
                                                                 : radioMode == 5 ? "AFS" : "???";
    QByteArray shown = FloatToFixedWidth(9, 3, number + modeOffsetKHz);
    // Three decimals are shortened to two only when the last is zero: 4608.100 is shown as
    // 4608.10, while 4608.125 stays whole.
    if (shown.endsWith('0'))
        shown.chop(1);
    return "Dial freq= " + shown + " " + word;
}

// The text modes from FEC to CW never give up the modem, and fax does so only while its decoder is
// not past idle. Any other driver mode can yield at once.
bool FaxCanYieldModem(int driverMode, int decoderState)
{
    if (driverMode >= FaxModeFEC && driverMode <= FaxModeCW)
        return false;
    return !(driverMode == FaxModeFax && decoderState > fsIdle);
}

QByteArray FaxSlowPortText(bool serialPort, int baud, bool refusingMode)
{
    // Only a serial port has a baud rate to check; a network port never gets this message.
    if (!serialPort || baud >= FaxMinimumBaud)
        return QByteArray();
    return (refusingMode ? QByteArrayLiteral("Modem Baud Rate must be at least 38400 for Fax mode!")
                         : QByteArrayLiteral("Modem Baud Rate must be at least 38400 to use FAX mode.")) +
           "\r\n(Change this in Brevant's Options window)";
}

QByteArray FaxFirmwareReminderText(const QByteArray& modemType, const QByteArray& firmwareVersion, bool serialPort,
                                   int baud)
{
    // An unknown firmware version gives no reminder, as there is nothing to compare.
    if (!IsPTC2FamilyType(modemType) || modemType == "DR-7400" || modemType == "DR-7800" ||
        firmwareVersion.trimmed().isEmpty() || VersionTextToNumber(firmwareVersion) >= VersionTextToNumber("3.5"))
        return QByteArray();
    QByteArray text = "For best FAX performance it is recommended that the " + modemType +
                      "\r\nfirmware be updated to ver 3.5 or later. (This can be done using Brevant's"
                      "\r\nFirmware-update window under the Tools menu)";
    if (serialPort && baud >= 115200)
        text += "\r\nIn the meantime set the modem baud-rate to 57600 baud, not 115200"
                "\r\n(Change this in Brevant's Options window, also under the Tools menu)";
    return text;
}

// --- TFaxReception ----------------------------------------------------------------------------

bool TFaxReception::StopAllowed() const
{
    // A start that has been asked for but not yet carried out can be stopped as well. Once a stop
    // is requested, a second one is refused until the first has been handled.
    return StartRequested || (fax_.Receiving && !StopRequested);
}

void TFaxReception::TakeLines(TFaxTickResult& result)
{
    // "0" is the Auto setting that StartPicture wrote. Once the decoder is phased, the measured
    // speed and IOC replace it. The speed alone decides, so with a fixed speed both entries stay
    // as they were set.
    if (fax_.State >= fsPhased && picture_.Header.GetValue(FaxKeyLPM) == "0") {
        picture_.Header.SetValue(FaxKeyLPM, QByteArray::number(fax_.LPM));
        picture_.Header.SetValue(FaxKeyIOC, QByteArray::number(fax_.IOC));
    }
    QByteArray line;
    int row = 0;
    // Takes every line that is ready, so a late tick catches up in one go.
    while (fax_.NextImageLine(line, row))
        picture_.PaintLine(line, row,
                           TFaxLineMeasures{fax_.State, fax_.GreyMeasure, fax_.NoiseMeasure, fax_.QualityMeasure});
    result.StatusText = FaxStateName(fax_.State) + ": " + QByteArray::number(fax_.LineCount);
}

void TFaxReception::WriteAverages()
{
    // These are the means over the picture, not the decoder's momentary measures shown in the
    // statistics.
    picture_.Header.SetValue(FaxKeyAverageGrayness, Decimals(2, picture_.AverageGrayness));
    picture_.Header.SetValue(FaxKeyAverageQuality, Decimals(2, picture_.AverageQuality));
    picture_.Header.SetValue(FaxKeyAverageNoise, Decimals(2, picture_.AverageNoise));
}

// The order of the blocks matters: requests first, then the start event, then the stop event.
// FileReception clears the header, so what describes the old picture must be set before that call
// and what describes the new one after it.
void TFaxReception::StartStopStep(TFaxTickResult& result)
{
    bool manualNow = false;
    if (StartRequested) {
        // A start while a picture runs files that picture first, so it is not lost.
        if (PictureActive) {
            result.PictureFiled = picture_.FileReception();
            PictureActive = false;
        }
        // A stop still pending (the stop tone of the picture just filed) is not the new one's.
        fax_.StoppedEvent = false;
        StopIssued = false;
        fax_.ForceStart();
        StartRequested = false;
        picture_.Header.SetValue(FaxKeyStartMode, QByteArrayLiteral("Manual"));
        WriteDebugLog(1, QByteArrayLiteral("Manual Start issued"));
        // Keeps the start block below from replacing "Manual" with "Auto" when the decoder reports
        // the start in this same tick.
        manualNow = true;
    }
    // A picture also stops where its bitmap ends ("Max fax lines" may have been lowered since
    // fax mode started); the rows after it could not be painted.
    const int limit = PictureActive ? std::min(LineLimit, picture_.Height()) : LineLimit;
    const bool overLimit = !Oversize && fax_.LineCount > limit;
    if (StopRequested || overLimit) {
        fax_.ForceStop();
        if (StopRequested) {
            StopIssued = true;
            WriteDebugLog(1, QByteArrayLiteral("Manual stop, RC command output"));
            picture_.Header.SetValue(FaxKeyStopMode, QByteArrayLiteral("Manual"));
        } else {
            // Holds until the next start, so the limit issues one stop instead of another on each
            // tick while the line count stays high.
            Oversize = true;
            WriteDebugLog(1, QByteArrayLiteral("Size limit exceeded, Manual Stop issued"));
            picture_.Header.SetValue(FaxKeyStopMode, QByteArrayLiteral("Oversize"));
        }
        StopRequested = false;
        // Protects the "Manual" or "Oversize" just written from the "Auto" that the stop block
        // would put in its place.
        stopModeSet_ = true;
        WriteAverages();
    }
    // A start that arrives together with a stop is not lost: StartedEvent stays set and is taken
    // on a later tick, after the stop has been dealt with.
    if (fax_.StartedEvent && !fax_.StoppedEvent) {
        if (PictureActive) {
            result.PictureFiled = picture_.FileReception();
            PictureActive = false;
        }
        const TDateTime now = ProgramNow();
        // Has to come before StartPicture, which writes the sidecar with whatever the header holds
        // by then.
        picture_.Header.SetValue(FaxKeyStartTime, FormatTimeStamp(true, false, now));
        if (!manualNow)
            picture_.Header.SetValue(FaxKeyStartMode, QByteArrayLiteral("Auto"));
        result.StatusText = QByteArrayLiteral("Synced");
        fax_.Receiving = true;
        fax_.StartedEvent = false;
        PictureActive = true;
        Oversize = false;
        stopModeSet_ = false;
        PictureStartTime = now;
        const QByteArray base = FaxPictureBasePath(FaxFilesFolder, now);
        result.Caption = "Fax: " + base.mid(base.lastIndexOf('/') + 1);
        // The settings are passed on, not the decoder's values: at this point an Auto speed is
        // still 0, and TakeLines fills it in later.
        picture_.StartPicture(base, fax_.SamplesPerLine,
                              TFaxPictureStart{FrequencyKHz, double(fax_.Skew), IOCSetting, LPMSetting});
        result.PictureStarted = true;
        WriteDebugLog(1, "Start detected: " + base);
    }
    // After a manual stop the picture ends with the stop event even if the decoder still counts
    // itself as receiving. Other stops wait until the decoder has cleared Receiving.
    if (fax_.StoppedEvent && StopIssued)
        fax_.Receiving = false;
    if (fax_.StoppedEvent && !fax_.Receiving) {
        picture_.Header.SetValue(FaxKeyStopTime, FormatTimeStamp(true, false, ProgramNow()));
        if (!stopModeSet_)
            picture_.Header.SetValue(FaxKeyStopMode, QByteArrayLiteral("Auto"));
        WriteAverages();
        fax_.StoppedEvent = false;
        StopIssued = false;
        stopModeSet_ = false;
        result.StatusText = QByteArrayLiteral("Fax idle");
        if (PictureActive) {
            result.PictureFiled = picture_.FileReception();
            PictureActive = false;
            WriteDebugLog(1, QByteArrayLiteral("Stop detected"));
        }
    }
}

TFaxTickResult TFaxReception::Tick()
{
    TFaxTickResult result;
    // Lines come first so that those decoded before a stop are still painted into the picture that
    // StartStopStep may file a moment later.
    TakeLines(result);
    StartStopStep(result);
    return result;
}

// Gives eight values without a decoder and eleven with one; the last three are the lag, the stream
// kind and the frame and poll rates.
QByteArrayList TFaxReception::StatisticsValues() const
{
    QByteArrayList values{QByteArray::number(fax_.LPM),
            QByteArray::number(fax_.IOC),
            Decimals(1, fax_.TrackTotal),
            Decimals(2, fax_.NoiseMeasure),
            Decimals(2, fax_.QualityMeasure),
            Decimals(2, fax_.GreyMeasure),
            Decimals(0, fax_.StartToneLevel * 100) + "%",
            Decimals(0, fax_.StopToneLevel * 100) + "%"};
    TDecoder* decoder = fax_.Decoder;
    if (!decoder)
        return values;
    // The lag: samples the modem should have sent by now at the line rate, less those it sent.
    const TDateTime first = decoder->GetFirstFaxDataTime();
    // Times count in days, hence the factor 86400. A first time of 0 means no fax data yet, and
    // the lag is then worked out over zero seconds.
    const double seconds = first != 0 ? (ProgramNow() - first) * 86400.0 : 0;
    const double perSecond = fax_.SamplesPerLine * (fax_.LPM != 0 ? fax_.LPM : 120) / 60.0;
    // Negative when the modem is behind. At 1800 samples a line and 120 lines a minute 3600 are
    // due each second; after 10 seconds with 25760 received the result is -10240, shown as "10K".
    double lag = double(decoder->GetFaxBytesReceived()) - seconds * perSecond;
    // Being ahead of the line rate is no lag, so it is reduced to a value that is shown as "0K".
    if (lag > 0)
        lag = 0.01;
    values += Decimals(0, std::abs(lag) / 1024) + "K";
    values += decoder->IsFaxHostStream() ? QByteArrayLiteral("host") : QByteArrayLiteral("strm");
    values += Decimals(0, decoder->GetHostFrameRate()) + "/" + Decimals(0, decoder->GetHostPollRate());
    return values;
}
