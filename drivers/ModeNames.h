#pragma once
// Mode words and names, SITOR selective calls and the call of a connect target: plain routines
// without state, safe from any thread.

#include "DecoderModes.h"

#include <QByteArray>

class TDecoder;

// The code of the last recognised word of a list separated by ";" or ","; 0 when none.
int ModeFromText(const QByteArray& text);
// The bits of every recognised word; Pactor (3) adds Pactor1 to Pactor4.
TDecoderModes ModeSetFromText(const QByteArray& text);
// Names 3..13 and 16..18; empty for all others.
QByteArray ModeToText(int mode);

// Mode and link names of a mode code and link submode.
QByteArray ModeCodeText(int mode);       // also 1, 2, 21; "???" for the rest
QByteArray ModeCodeShortText(int mode);
QByteArray LinkModeText(int mode, int submode);
QByteArray LinkModeShortText(int mode, int submode);
// The same for a driver's Mode and LinkSubmode (shown in status lines and contact records).
QByteArray GetModeText(const TDecoder& driver);
QByteArray GetModeShortText(const TDecoder& driver);
QByteArray GetLinkModeText(const TDecoder& driver);
QByteArray GetLinkModeShortText(const TDecoder& driver);

// The four-letter SITOR selective call of a call sign or a 4/5-digit number; empty when none.
QByteArray MakeSelcal(const QByteArray& text);
// The call of a connect target: a leading "!" (or else "%") removed, only what follows a first ":"
// kept, then the first token up to " ", ",", ";" or "/", trimmed.
QByteArray ExtractConnectCall(const QByteArray& target);
