// Saving and loading 10,000 message files of about 2 KB each, plain and encrypted.
// The figure is items_per_second: messages saved or loaded per second.

#include "Codepage.h"
#include "FileCipher.h"
#include "Mail.h"
#include "MailClaims.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Measures how fast TMail objects are written to and read from one file per message. Both
// benchmarks use the same routine to fill a temporary folder: for saving it is the timed work, for
// loading it is preparation. File names come from the message number alone, which is how the
// loader finds what was saved. EncryptFiles selects the plain or encrypted form and is put back to
// false after each run.
constexpr int MessageCount = 10000;

// The closing slash matters: callers append the file name directly.
QByteArray Folder(const QTemporaryDir& dir)
{
    return UnicodeToAnsi(dir.path()) + '/';
}

// A message of about 2 KB: the usual header fields and 30 body lines.
void FillMessage(TMail& mail, int n)
{
    // SaveFiles reuses one TMail, so without clearing, the body would grow by 30 lines with each
    // message.
    mail.Header.clear();
    mail.Body.clear();
    mail.SetHeader("From", "\"Anna Berg\" <anna@example.org>");
    mail.SetHeader("To", "KX7ABC@tidewick");
    mail.SetHeader("Subject", "Noon report " + QByteArray::number(n));
    mail.SetHeader("Date", "Tue, 01 Sep 2026 12:00:00 +0000");
    mail.SetHeader("X-Type", "Email; OutMail");
    mail.SetHeader("X-Status", "Posted");
    mail.SetHeader("X-Via", "Tidewick");
    // The same stem as the file name: message 12 has 12_KX7ABC and is saved as 12_KX7ABC.msg.
    mail.SetHeader("X-MID", QByteArray::number(n) + "_KX7ABC");
    for (int i = 0; i < 30; ++i)
        mail.Body << "Position 12.3N 045.6W, course 270, speed 6.5 kn, wind NE 15, line " + QByteArray::number(i);
}

void SaveFiles(const QByteArray& folder)
{
    TMail mail;
    for (int n = 0; n < MessageCount; ++n) {
        FillMessage(mail, n);
        mail.SaveAs(folder + QByteArray::number(n) + "_KX7ABC.msg");
    }
}

void MailSave(benchmark::State& state)
{
    const bool encrypted = state.range(0) != 0;
    EncryptFiles = encrypted;
    QTemporaryDir dir;
    const QByteArray folder = Folder(dir);
    // Filling in the messages is timed along with saving them. The first pass creates the files;
    // later passes save to the same names.
    for (auto _ : state)
        SaveFiles(folder);
    EncryptFiles = false;
    state.SetItemsProcessed(state.iterations() * MessageCount);
    state.SetLabel(encrypted ? "encrypted" : "plain");
}

void MailLoad(benchmark::State& state)
{
    const bool encrypted = state.range(0) != 0;
    EncryptFiles = encrypted;
    QTemporaryDir dir;
    const QByteArray folder = Folder(dir);
    SaveFiles(folder);
    // Called between saving and loading, ahead of the loop, so its cost stays out of the figure.
    ReleaseThreadMailFiles();
    qint64 bytes = 0;
    for (auto _ : state) {
        for (int n = 0; n < MessageCount; ++n) {
            TMail mail;
            mail.Load(folder + QByteArray::number(n) + "_KX7ABC.msg");
            // The sum gives every load a visible result, which DoNotOptimize keeps alive after the
            // loop.
            bytes += mail.EstimateSize();
        }
    }
    EncryptFiles = false;
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * MessageCount);
    state.SetLabel(encrypted ? "encrypted" : "plain");
}

} // namespace

// UseRealTime bases the rate on wall-clock time, so waiting for the disk counts as well as
// processor work.
BENCHMARK(MailSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MailLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
