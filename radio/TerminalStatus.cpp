#include "TerminalStatus.h"

QByteArray TerminalLinkStatusText(const QByteArray& modeName, int modeCode, int direction, int phase)
{
    static const char* const directions[] = {nullptr, ": Send", ": Receive", ": Monitor", ": Standby"};
    static const char* const phases[] = {nullptr,    nullptr,  ": Phasing", ": Traffic",    ": Idle",
                                         ": Request", ": Retry", nullptr,    ": Occupied", ": FreeSig"};
    QByteArray text = modeName;
    if (modeCode > 2 && direction >= 1 && direction <= 4)
        text += directions[direction];
    if (phase >= 0 && phase <= 9 && phases[phase])
        text += phases[phase];
    return text;
}
