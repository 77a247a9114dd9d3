#pragma once
// What the store asks of the Internet mail accounts, which live in a later library. That library
// fills the hook at start-up (on the main thread, before worker threads run); until then, and in
// tests that set nothing, the accounts give no addresses.

#include <QByteArray>

#include <functional>

struct TMailAccountsSeam {
    // The From addresses of the mail-client accounts joined with ",": '"name" <address>' for an
    // account with a From name, else the bare address. Empty hook: none.
    std::function<QByteArray()> GetMailClientFromAddresses;
};

const TMailAccountsSeam& MailAccountsSeam();
void SetMailAccountsSeam(const TMailAccountsSeam& seam);

// The hook's result, or empty when no hook is set. Never fails.
QByteArray GetMailClientFromAddresses();

// Sets the seam for a scope and restores the previous one afterwards (tests).
class ScopedMailAccountsSeam
{
public:
    explicit ScopedMailAccountsSeam(const TMailAccountsSeam& seam);
    ~ScopedMailAccountsSeam();
    ScopedMailAccountsSeam(const ScopedMailAccountsSeam&) = delete;
    ScopedMailAccountsSeam& operator=(const ScopedMailAccountsSeam&) = delete;

private:
    TMailAccountsSeam saved_;
};
