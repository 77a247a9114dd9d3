#pragma once
// The fax window's text modes (FEC/Navtex, CW, RTTY) without widgets: what each mode shows and
// sets, the received text's line ends, the text file with its sidecar and its filing through the
// picture's FileReception; the window's "WxFax" settings and the model check that finds a
// USB-connected modem.
//
// Threads: main thread only (the fax window's tick and event handlers).

#include "FaxPicture.h"

#include <QByteArray>

class TIniFile2;

// What a text mode shows and sets.
struct TFaxTextMode {
    int Code;                  // driver mode code
    const char* ManualText;    // status panel 1
    const char* ModeOnText;    // status panel 0 when the mode is on
    const char* ListName;      // station list (`ModeName`)
    const char* DecoderMode;   // sidecar "Decoder Mode"
    const char* Caption;       // window caption before the file name
    const char* RunningText;   // status panel 0 while receiving
    const char* LogWord;       // debug log "<word> copy started: "
    int RadioMode;             // radio mode; 0: the one saved when the window got the modem
};
// The mode of a code (16, 17 or 18); null for any other.
const TFaxTextMode* FaxTextModeOf(int code);

// Received text as stored: with a line feed in it every CR is dropped and every LF becomes CR LF;
// without one every CR becomes CR LF. Upper-cased.
QByteArray FaxReceivedText(const QByteArray& text);
// The same for text handed over piece after piece: crEnded says the last piece ended with a CR
// that ended its line, so a LF starting this piece ends no second line (a CR LF split in two).
QByteArray FaxReceivedText(const QByteArray& text, bool& crEnded);

// The text value of a box as a number, `fallback` when it is not one ("Auto").
int FaxBoxNumber(const QByteArray& text, int fallback);

// One text reception: its file, sidecar and message (through the picture's FileReception, which
// routes it). Speed is the CW words per minute or the RTTY baud in use (0 for automatic CW).
// A reception that goes on past MaxTextLength bytes is filed in pieces: each goes on in a new
// reception of the same mode.
class TFaxTextReception
{
public:
    static constexpr qsizetype MaxTextLength = 256 * 1024;

    explicit TFaxTextReception(TFaxPicture& picture) : picture_(picture) {}

    // Starts a reception in `folder` at `start`: the file name is "yymmddhhnn.txt", with "-2",
    // "-3" ... when a reception of that minute exists, and its sidecar is written with "Status"
    // "Running". Returns the window caption.
    QByteArray Start(const TFaxTextMode& mode, const QByteArray& folder, TDateTime start, double frequencyKHz,
                     int speed);
    // Adds received text (as FaxReceivedText makes it). Past MaxTextLength the text up to its last
    // line end (or the first MaxTextLength bytes when it has none) is filed and the rest goes on in
    // a new reception; the new window caption is returned then, else nothing.
    QByteArray Append(const QByteArray& text);
    // Files the reception (text file when there is text, sidecar without "Status", message);
    // false when none was running or the router did not take the message.
    bool File();
    bool Running() const { return !picture_.TextFileName.isEmpty(); }
    const QByteArray& Text() const { return text_; }

private:
    TFaxPicture& picture_;
    QByteArray text_;
    // What Start was given, for the reception a piece goes on in.
    const TFaxTextMode* mode_ = nullptr;
    QByteArray folder_;
    double frequencyKHz_ = 0;
    int speed_ = 0;
};

// --- Settings of the window ("WxFax") --------------------------------------------------------------

inline constexpr int FaxDefaultMaxLines = 1500;
inline constexpr int FaxDialogMaxLinesFallback = 2200;  // a "Max fax lines:" that is not a number
inline constexpr int FaxLowestMaxLines = 100;
inline constexpr int FaxHighestMaxLines = 8000;  // keeps the picture bitmap to a few tens of MB
// "Max fax lines" held within FaxLowestMaxLines..FaxHighestMaxLines.
int FaxBoundedMaxLines(int lines);
// The dialog's "Max fax lines:" text: a number bounded as above; 2200 when it is not a number.
int FaxMaxLinesFromText(const QByteArray& text);

struct TFaxWindowSettings {
    int MaxFaxLines = FaxDefaultMaxLines;  // "DefaultSizeLimit"
    int BufferSize = 32768;
    double GreyThreshold = 0.4;  // "Grayness Threshhold"
    double Skew = 0;
    bool AutoTrack = true;
    bool Grayscale = false;
    QByteArray MorseWPM = "Auto";
    QByteArray RTTYBaud = "50";
    QByteArray RTTYShift = "450";
    bool RTTYInvert = true;
    QByteArray FECShift = "200";
    bool FECInvert = false;
    bool FaxHostmodeDisabled = false;
    QByteArray InitialMode = "Fax";
    bool UpdateNoshow = false;

    void Load(const TIniFile2& settings);
    // Writes what the window writes back at close ("AutoFaxMode" false among them).
    void Save(TIniFile2& settings) const;
};

// --- Model check ---------------------------------------------------------------------------------

struct TFaxModemChoice {
    QByteArray ModemType;
    QByteArray Port;
    bool Changed = false;  // type or port found anew: write them to the settings
};
// Corrects the configured type and port for USB modems through the COM-port scan (the drivers'
// COM-port seams): with no type, the first of the DRAGON 7800, DRAGON 7400, PTC-IIusb and
// PTC-IIIusb devices found (port + ":115200"), else "PTC-II" with no port; a configured PTC-IIusb,
// PTC-IIIusb or DR-7800 whose device moved to another port gets that port. "<none>" becomes empty.
TFaxModemChoice FaxModelCheck(const QByteArray& modemType, const QByteArray& port);
