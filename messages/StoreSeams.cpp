#include "StoreSeams.h"

namespace {
TStoreSeams& Seams()
{
    static TStoreSeams seams;
    return seams;
}
}  // namespace

const TStoreSeams& StoreSeams()
{
    return Seams();
}

void SetStoreSeams(const TStoreSeams& seams)
{
    Seams() = seams;
}

ScopedStoreSeams::ScopedStoreSeams(const TStoreSeams& seams) : saved_(Seams())
{
    Seams() = seams;
}

ScopedStoreSeams::~ScopedStoreSeams()
{
    Seams() = saved_;
}
