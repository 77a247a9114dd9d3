/*
 * Holds the program's one set of seams, which the setter and the scoped class replace as a whole.
 * The shorthands test a function before calling it, because an empty std::function throws.
 */
#include "DecoderSeams.h"

namespace {
TDecoderSeams& Seams()
{
    static TDecoderSeams seams;
    return seams;
}
}  // namespace

const TDecoderSeams& DecoderSeams()
{
    return Seams();
}

void SetDecoderSeams(const TDecoderSeams& seams)
{
    Seams() = seams;
}

bool SeamServerMode()
{
    return Seams().ServerMode ? Seams().ServerMode() : false;
}

QByteArray SeamCaptureFolder()
{
    return Seams().CaptureFolder ? Seams().CaptureFolder() : QByteArray();
}

ScopedDecoderSeams::ScopedDecoderSeams(const TDecoderSeams& seams) : saved_(Seams())
{
    Seams() = seams;
}

ScopedDecoderSeams::~ScopedDecoderSeams()
{
    Seams() = saved_;
}
