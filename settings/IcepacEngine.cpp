/*
 * Turns one batch head into a fixed-column input deck, runs the engine on that deck, and turns the
 * page-formatted result back into hourly texts. The caller chains the three steps: BuildIcepacDeck
 * makes the lines, RunIcepac hands back the output lines, and ReadIcepacOutput cuts them by
 * column. The steps share no state, so the frequency count given to the reader has to match the
 * non-blank items of the list that built the deck, in the same order. Columns are positions in the
 * text, so any change of width in a deck line or a slice shifts what is read.
 */
#include "IcepacEngine.h"

#include <QDateTime>
#include <QTimeZone>
#include <QLockFile>
#include <QProcess>

#include <cmath>

#include "Codepage.h"
#include "FileIO.h"
#include "NumberText.h"
#include "PropagationCache.h"
#include "TextUtils.h"

namespace {

// The sign becomes a letter and the number keeps its width, so the columns that follow on the
// CIRCUIT line stay in place. Zero counts as north.
QByteArray icepacLatitudeText(double value)
{
    return FloatToZeroPaddedWidth(5, 2, std::fabs(value)) + (value >= 0 ? 'N' : 'S');
}

// One place wider than the latitude, for degrees up to 180; zero counts as east.
QByteArray icepacLongitudeText(double value)
{
    return FloatToZeroPaddedWidth(6, 2, std::fabs(value)) + (value >= 0 ? 'E' : 'W');
}

// MHz with one decimal, halves rounded up as the engine's own tools print them (7050 kHz: 7.1).
QByteArray icepacMegahertz(double khz)
{
    // Rounding to tenths happens before formatting, so the formatter has no half left to decide:
    // 14095 kHz gives floor(141.45) = 141, then 14.1.
    return FloatToFixedWidth(5, 1, std::floor(khz / 100.0 + 0.5) / 10.0);
}

// from is a 1-based column, as columns are counted in the printed output; mid() counts from 0.
QByteArray icepacTrimmedSlice(const QByteArray& line, int from, int count)
{
    return TrimBlanks(line.mid(from - 1, count));
}

}  // namespace

QByteArray IcepacExecutable(const QByteArray& engineFolder)
{
    // Both spellings are tried because file names may be case-sensitive.
    for (const char* name : {"bin_win/icepacw.exe", "bin_win/Icepacw.exe"}) {
        const QByteArray path = engineFolder + name;
        if (StoredFileExists(path, false))
            return path;
    }
    return {};
}

QByteArrayList BuildIcepacDeck(const TPropEntry& head)
{
    // The month is taken in UTC, so a local date near a month's end can fall into the neighbouring
    // month.
    const QDate date = QDateTime::fromMSecsSinceEpoch(DateTimeToUnixMs(head.Date), Qt::UTC).date();
    // The limits keep the number to three digits ahead of the point, which its field has room for.
    const double ssn = std::clamp(head.SSN, 0.0, 250.0);
    QByteArray frequencies;
    // Blank items add no field, but text that is not a number adds a 0.0 field, so the fields
    // after it keep their positions.
    for (const QByteArray& item : head.FrequencyList.split(',')) {
        if (!TrimBlanks(item).isEmpty())
            frequencies += icepacMegahertz(StrToFloatDefault(TrimBlanks(item), false, 0));
    }
    // The sunspot number is formatted with one decimal and cut to four characters, so " 50.0" goes
    // in as " 50.".
    return {
        QByteArrayLiteral("LINEMAX      55       number of lines-per-page"),
        QByteArrayLiteral("COEFFS    URSI"),
        QByteArrayLiteral("TIME          1   24    1    1"),
        "MONTH      " + IntToFixedWidth(date.year(), 4) + FloatToFixedWidth(5, 2, date.month()),
        "SUNSPOT    " + FloatToFixedWidth(5, 1, ssn).left(4) + FloatToFixedWidth(5, 2, 3),
        QByteArrayLiteral("LABEL     US                  THEM"),
        "CIRCUIT   " + icepacLatitudeText(head.FromLatitude) + "   " + icepacLongitudeText(head.FromLongitude) +
            "    " + icepacLatitudeText(head.ToLatitude) + "   " + icepacLongitudeText(head.ToLongitude) +
            "  S     0",
        QByteArrayLiteral("SYSTEM       1. 150. 0.10  90. 30.0 0.0010.00"),
        QByteArrayLiteral("FPROB      1.00 1.00 1.00 0.70"),
        QByteArrayLiteral("ANTENNA       1    1    2   30     0.000[DEFAULT\\CCIR.000     ]  0.0    0.1000"),
        QByteArrayLiteral("ANTENNA       2    2    2   30     0.000[DEFAULT\\CCIR.000     ]  0.0    0.0000"),
        QByteArrayLiteral("METHOD       26    0"),
        QByteArrayLiteral("EXECUTE"),
        "FREQUENCY " + frequencies,
        QByteArrayLiteral("METHOD       20    0"),
        QByteArrayLiteral("EXECUTE"),
        QByteArrayLiteral("QUIT"),
    };
}

// Walks the output from form feed to form feed; each page carries one hour, and its SNR and REL
// lines hold one value per frequency.
bool ReadIcepacOutput(const QByteArrayList& lines, int frequencies, QByteArrayList& rel, QByteArrayList& snr)
{
    QByteArrayList relTexts(frequencies), snrTexts(frequencies);
    const int count = int(lines.size());
    auto pageStart = [&](int from) {
        for (int i = from; i < count; ++i)
            if (lines[i].startsWith('\x0C'))
                return i;
        return -1;
    };
    int page = pageStart(0);
    while (page >= 0) {
        if (page + 10 >= count)
            return false;  // a page shorter than its header
        // The hour stands in columns 2 to 6 of the tenth line after the form feed line.
        const QByteArray hourText = icepacTrimmedSlice(lines[page + 10], 2, 5);
        if (!IsFloatText(hourText))
            return false;
        int hour = int(std::lround(hourText.toDouble()));
        // A page whose hour rounds to less than 1 holds no hourly values and is passed over.
        if (hour < 1) {
            page = pageStart(page + 1);
            continue;
        }
        // The engine counts hours 1 to 24; hour 24 becomes field 0, so the fields run from 0 to
        // 23.
        if (hour == 24)
            hour = 0;
        const int next = pageStart(page + 1);
        const int end = next < 0 ? count : next;
        for (int i = page + 10; i < end; ++i) {
            // The line's label starts at column 68; a shorter line gives an empty label and is
            // skipped.
            const QByteArray label = AsciiUpperText(TrimBlanks(lines[i].mid(67)));
            QByteArrayList* target = label == "SNR" ? &snrTexts : label == "REL" ? &relTexts : nullptr;
            if (!target || hour > 23)
                continue;
            for (int g = 0; g < frequencies; ++g) {
                QByteArrayList fields = (*target)[g].split(',');
                // Pads up to this hour: hour 1 on an empty text makes two fields and fills the
                // second.
                while (fields.size() < hour + 1)
                    fields.append(QByteArray());
                // Frequency 0 is in columns 12 to 16, frequency 2 in columns 22 to 26.
                fields[hour] = icepacTrimmedSlice(lines[i], 12 + 5 * g, 5);
                (*target)[g] = fields.join(',');
            }
        }
        page = next;
    }
    // The outputs are assigned only here, so a false return leaves them as they were.
    rel = relTexts;
    snr = snrTexts;
    return true;
}

// The time limit applies separately to the lock, the start and the run, so a call can last about
// three times as long. The lock is released on each return when it goes out of scope.
TIcepacRunResult RunIcepac(const TIcepacRun& run, const QByteArrayList& deck, QByteArrayList& outputLines,
                           QByteArray& error)
{
    outputLines.clear();
    const QByteArray program = IcepacExecutable(run.EngineFolder);
    if (program.isEmpty()) {
        error = "No ICEPAC engine in " + run.EngineFolder;
        return TIcepacRunResult::NoEngine;
    }
    const QByteArray runFolder = run.EngineFolder + "run/";
    if (!CreateFolderPath(runFolder)) {
        error = "Cannot create " + runFolder;
        return TIcepacRunResult::Failed;
    }
    // One run at a time between copies of the program: the engine keeps scratch files here.
    QLockFile lock(AnsiToUnicode(runFolder + "brevant.lock"));
    // Zero stops QLockFile from breaking a lock because of its age.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(run.TimeLimitMs)) {
        error = QByteArrayLiteral("The engine's run folder is busy");
        return TIcepacRunResult::Failed;
    }
    const QByteArray deckName = run.RunName + ".dat";
    const QByteArray outName = run.RunName + ".out";
    // Old output goes first, so a run that writes nothing cannot pass off an earlier result as its
    // own.
    DeleteStoredFile(runFolder + "icepacb.out", false);
    DeleteStoredFile(runFolder + outName, false);
    if (!WriteStringsToFile(runFolder + deckName, deck, false)) {
        error = "Cannot write " + runFolder + deckName;
        return TIcepacRunResult::Failed;
    }
    QByteArray folder = run.EngineFolder;
    if (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    QProcess process;
    process.setProgram(AnsiToUnicode(program));
    process.setArguments({AnsiToUnicode(folder), AnsiToUnicode(deckName), AnsiToUnicode(outName)});
    process.setWorkingDirectory(AnsiToUnicode(folder));
    // With null devices the engine gets end of file instead of waiting for input, and its printed
    // text is dropped.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(run.TimeLimitMs)) {
        error = "The engine did not start: " + UnicodeToAnsi(process.errorString());
        return TIcepacRunResult::StartFailed;
    }
    if (!process.waitForFinished(run.TimeLimitMs)) {
        process.kill();
        // Waits for the killed process to end before the lock is given up.
        process.waitForFinished(2000);
        error = "The engine did not finish within " + QByteArray::number(run.TimeLimitMs / 1000.0) +
                " seconds and was ended";
        return TIcepacRunResult::TimedOut;
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        error = QByteArrayLiteral("The engine crashed");
        return TIcepacRunResult::Failed;
    }
    // The exit code is not looked at; a readable output file decides whether the run succeeded.
    if (!ReadFileToStrings(runFolder + outName, &outputLines)) {
        error = "The engine wrote no output (" + runFolder + outName + ")";
        return TIcepacRunResult::Failed;
    }
    // Reached only on success; after a failed run the deck stays in the run folder.
    DeleteStoredFile(runFolder + deckName, false);
    DeleteStoredFile(runFolder + outName, false);
    return TIcepacRunResult::Finished;
}
