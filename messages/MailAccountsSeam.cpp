/*
 * Holds one hook record for the whole process in a function-local static, built on first use;
 * setting assigns over it with no lock, so set it before other threads read it.
 */
#include "MailAccountsSeam.h"

namespace {
TMailAccountsSeam& Seam()
{
    static TMailAccountsSeam seam;
    return seam;
}
}  // namespace

const TMailAccountsSeam& MailAccountsSeam()
{
    return Seam();
}

void SetMailAccountsSeam(const TMailAccountsSeam& seam)
{
    Seam() = seam;
}

QByteArray GetMailClientFromAddresses()
{
    const auto& hook = Seam().GetMailClientFromAddresses;
    return hook ? hook() : QByteArray();
}

ScopedMailAccountsSeam::ScopedMailAccountsSeam(const TMailAccountsSeam& seam) : saved_(Seam())
{
    Seam() = seam;
}

ScopedMailAccountsSeam::~ScopedMailAccountsSeam()
{
    Seam() = saved_;
}
