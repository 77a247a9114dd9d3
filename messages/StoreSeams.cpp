/*
 * Keeps one program-wide set of seams, built at first use and replaced whole by copy; nested
 * scoped replacements must end in reverse order to restore correctly.
 */
#include "StoreSeams.h"

namespace {
TStoreSeams& StoreSeamsSeams()
{
    static TStoreSeams seams;
    return seams;
}
}  // namespace

const TStoreSeams& StoreSeams()
{
    return StoreSeamsSeams();
}

void SetStoreSeams(const TStoreSeams& seams)
{
    StoreSeamsSeams() = seams;
}

ScopedStoreSeams::ScopedStoreSeams(const TStoreSeams& seams) : saved_(StoreSeamsSeams())
{
    StoreSeamsSeams() = seams;
}

ScopedStoreSeams::~ScopedStoreSeams()
{
    StoreSeamsSeams() = saved_;
}
