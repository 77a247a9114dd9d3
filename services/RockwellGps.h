#pragma once
// The Rockwell (Zodiac) binary GPS protocol an Earthmate receiver speaks after its handshake:
// little-endian 16-bit words, a five-word header (sync FF 81, message id, data-word count, flags,
// header checksum), then the data words and a data checksum word. Only the navigation message 1000
// is read.
//
// The bytes come from a port (outside input): a header or data checksum that fails loses the message,
// never more than one byte of a following one; a header whose data-word count makes a message longer
// than RockwellMessageLimit is taken for noise, so a hostile count never holds the text back.

#include "NumberText.h"
#include "ProgramClock.h"

#include <QByteArray>

#include <vector>

// Longest message taken (bytes); the longest Zodiac message is far shorter.
inline constexpr int RockwellMessageLimit = 1000;
inline constexpr quint16 RockwellNavigationId = 1000;

// One message 1000. Without Valid only its arrival counts (the receiver has no solution, or its
// position is out of range); the other members are then NoValue.
struct TRockwellNavigation {
    bool Valid = false;
    TDateTime DateTime = NoValue;     // UTC of the solution (0 when the words hold no date)
    double Latitude = NoValue;        // degrees, north positive
    double Longitude = NoValue;       // degrees, east positive
    double SpeedOverGround = NoValue; // knots (1852 m to the mile)
    double CourseTrue = NoValue;      // degrees
};

// Takes every complete message off the front of `pending` (and the noise before it); an incomplete
// message stays for more bytes. Returns the messages 1000 in their order.
std::vector<TRockwellNavigation> TakeRockwellMessages(QByteArray& pending);
