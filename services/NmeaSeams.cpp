/*
 * Keeps the one program-wide set of hooks in a function-local static, which is built on first use,
 * whatever the start-up order.
 */
#include "NmeaSeams.h"

namespace {
TNmeaSeams& Seams()
{
    static TNmeaSeams seams;
    return seams;
}
} // namespace

const TNmeaSeams& NmeaSeams()
{
    return Seams();
}

void SetNmeaSeams(const TNmeaSeams& seams)
{
    Seams() = seams;
}

ScopedNmeaSeams::ScopedNmeaSeams(const TNmeaSeams& seams) : saved_(Seams())
{
    Seams() = seams;
}

ScopedNmeaSeams::~ScopedNmeaSeams()
{
    Seams() = saved_;
}
