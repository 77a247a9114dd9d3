/*
 * Follows propagation predictions from the cache file to the chart: cache lines and their
 * matching, the ICEPAC input deck and output pages, the worker thread, and the colours and texts
 * of the view. Where the thread has to run, a shell script plays the engine, so those tests need
 * /bin/sh. They set the engine folder and queue their requests first, then call Resume, wait on
 * BatchDone once per batch, and only then read results. Tests that look only at the queue or the
 * cached results never resume the thread, which keeps them free of timing. An unknown value is
 * NoValue throughout and an empty field in the cache text.
 */
#include <QDateTime>
#include <QTimeZone>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "FileIO.h"
#include "IcepacEngine.h"
#include "IniFile2.h"
#include "NumberText.h"
#include "PropagationCache.h"
#include "PropagationThread.h"
#include "SystemsList.h"

namespace {

// Counts in days with the hour as a fraction, so the tests add 13.0 / 24 to reach 13:00. UTC is
// used so that the result does not depend on the time zone of the machine.
TDateTime PropTestDate(int y, int m, int d, int h = 0)
{
    return UnixMsToDateTime(QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC).toMSecsSinceEpoch());
}

// Uses EXPECT because the ASSERT macros return without a value and cannot be used in a function
// that returns one. The name is appended directly, so the macro must bring its own path separator.
QByteArray PropTestFile(const QByteArray& name)
{
    QByteArray text;
    EXPECT_TRUE(ReadFileToBytes(QByteArrayLiteral(BREVANT_TEST_DATA) + name, text)) << name.constData();
    return text;
}

// An engine folder with a fake engine: a shell script that checks its arguments, keeps a copy of
// the deck and copies the canned output. hangFirst makes its first run hang.
class FakeEngine
{
public:
    // output: the canned output file in the test data the engine copies.
    explicit FakeEngine(bool hangFirst = false, const char* output = "icepac_two.out")
    {
        // The blank in the folder name is deliberate: a command line put together without proper
        // argument separation would break at it.
        folder = QFile::encodeName(dir.path()) + "/ice pac/";
        EXPECT_TRUE(CreateFolderPath(folder + "bin_win/"));
        // The script leaves with 2 unless it gets exactly three arguments (engine folder, deck
        // name, output name), and with 3 unless it was started in the engine folder. In both cases
        // it produces no output.
        QByteArray script = "#!/bin/sh\n"
                            "[ \"$#\" = 3 ] || exit 2\n"
                            "[ \"$PWD\" = \"$1\" ] || exit 3\n";
        // The marker file lets only the first run hang: it creates hung.once and sleeps, and later
        // runs find the file and carry on. exec replaces the shell with sleep, so ending the
        // process leaves no child behind. This stands before the log line below, so a hung run is
        // not counted.
        if (hangFirst)
            script += "if [ ! -f \"$1/hung.once\" ]; then : > \"$1/hung.once\"; exec sleep 30; fi\n";
        // The deck copy lets a test compare what the engine really received; each completed pass
        // also adds one line to runs.log for Runs().
        script += "cp \"$1/run/$2\" \"$1/deck.copy\"\n"
                  "echo run >> \"$1/runs.log\"\n"
                  "cp '" BREVANT_TEST_DATA + QByteArray(output) + "' \"$1/run/$3\"\n";
        const QByteArray exe = folder + "bin_win/Icepacw.exe";
        EXPECT_TRUE(WriteStringToFile(exe, script, false));
        // A newly written file is not executable, and without the owner's execute bit the script
        // could not be started.
        QFile::setPermissions(QFile::decodeName(exe), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Counts the lines of runs.log, that is, the runs that got past the argument checks and did
    // not hang.
    int Runs() const
    {
        QByteArrayList lines;
        ReadFileToStrings(folder + "runs.log", &lines);
        return int(lines.size());
    }

    QTemporaryDir dir;
    QByteArray folder;
};

// The circuit behind icepac_deck.dat: the built deck is compared with that file, so a change to a
// value here needs the same change there.
TPropEntry PropTestHead()
{
    TPropEntry head;
    head.FromLatitude = 37.77;
    head.FromLongitude = -122.42;
    head.ToLatitude = -5.25;
    head.ToLongitude = 0.5;
    head.SSN = 45;
    head.Date = PropTestDate(2026, 6, 15, 12);
    head.FrequencyList = "14100.0,7050,10120";
    return head;
}

}  // namespace

TEST(PropagationCacheTest, LineFormatAndRoundTrip)
{
    TPropEntry e;
    e.FromLatitude = 37.77;
    e.FromLongitude = -122.42;
    e.ToLatitude = 42.5;
    // 190 - 360 = -170, which the key below shows as 170 degrees west.
    e.ToLongitude = 190;  // folded into -180..180
    e.Frequency = 14100;
    e.SSN = 100.4;
    // The key keeps only the day, and 46000.75 must become 46000; rounding would give 46001. The
    // sunspot number 100.4 appears as 100.
    e.Date = 46000.75;
    for (int h = 0; h < PropagationHours; ++h) {
        // The gaps sit at different hours, 3 for REL and 4 for SNR, so mixing up the two lists
        // would be noticed.
        e.REL[h] = h == 3 ? NoValue : 0.95;
        e.SNR[h] = h == 4 ? NoValue : -3;
    }
    const QByteArray line = FormatPropCacheLine(e);
    // Positions are written in whole minutes: 0.77 * 60 = 46.2 gives 46, and 0.42 * 60 = 25.2
    // gives 25.
    EXPECT_EQ(FormatPropagationKey(e), QByteArrayLiteral("37\xB0" "46'N,122\xB0" "25'W,42\xB0" "30'N,170\xB0" "00'W,14100.0,100,46000"));
    EXPECT_TRUE(line.contains("=0.95,0.95,0.95,,0.95"));
    EXPECT_TRUE(line.contains(";-3,-3,-3,-3,,-3"));

    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path()) + "/PropCache.txt";
    // One value plus 22 from the loop makes 23, one short of a day, while the SNR list below has
    // the full 24. A line with either list incomplete must not be loaded.
    QByteArray rel23 = "1";
    for (int i = 1; i < 23; ++i)
        rel23 += ",1";
    QByteArray snr24 = "5";
    for (int i = 1; i < 24; ++i)
        snr24 += ",5";
    ASSERT_TRUE(WriteStringsToFile(path, {line, "10\xB0" "00'N,010\xB0" "00'E,11\xB0" "00'N,011\xB0" "00'E,7000.0,50,46000=" + rel23 + ';' + snr24}, false));
    TPropList list;
    ASSERT_TRUE(list.LoadFromFile(path));
    ASSERT_EQ(list.Count(), 1);  // the 23-value line is skipped
    // Reading a file is not a change, so a list that has just been loaded does not count as
    // needing to be saved.
    EXPECT_FALSE(list.Modified());
    TPropEntry loaded;
    ASSERT_TRUE(list.EntryAt(0, loaded));
    EXPECT_TRUE(IsNoValue(loaded.REL[3]));
    EXPECT_TRUE(IsNoValue(loaded.SNR[4]));
    EXPECT_DOUBLE_EQ(loaded.SNR[0], -3);
    EXPECT_EQ(FormatPropCacheLine(loaded), line);  // empty fields are written back empty
    EXPECT_FALSE(list.LoadFromFile(path + ".missing"));
}

// A damaged cache line whose sunspot number or day has 26 digits is skipped: writing its key back
// converted the number to a 64-bit integer out of range.
TEST(PropagationCacheTest, LineWithOutOfRangeKeyNumberIsSkipped)
{
    QByteArray values = "0.5";
    for (int i = 1; i < PropagationHours; ++i)
        values += ",0.5";
    // The right side is built before it is appended, so this doubles the text: 24 REL values, a
    // semicolon, and the same 24 as SNR.
    values += ';' + values;
    // A 1 and 25 zeros is 1e25, while a signed 64-bit integer ends near 9.2e18.
    const QByteArray huge = '1' + QByteArray(25, '0');
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path()) + "/PropCache.txt";
    // The first line has the huge number as sunspot number and the second as day; only the third
    // is sound.
    ASSERT_TRUE(WriteStringsToFile(path, {"10N,010E,11N,011E,7000.0," + huge + ",46000=" + values,
                                          "10N,010E,11N,011E,7000.0,50," + huge + '=' + values,
                                          "10N,010E,11N,011E,7000.0,50,46000=" + values}, false));
    TPropList list;
    ASSERT_TRUE(list.LoadFromFile(path));
    ASSERT_EQ(list.Count(), 1);
    TPropEntry loaded;
    ASSERT_TRUE(list.EntryAt(0, loaded));
    // Identifies the survivor as the sound line, which the count of one alone would not show.
    EXPECT_TRUE(FormatPropagationKey(loaded).endsWith(",7000.0,50,46000"));
}

TEST(PropagationCacheTest, MatchingTolerances)
{
    TPropList list;
    // The value lists are empty because Find compares only the key.
    list.AddOrUpdate(false, {}, 10, 20, 30, 40, 14100, 100, 46000, {});
    struct Case { const char* name; double fromLat, freq, ssn, date; bool found; };
    // Each limit is tested just inside and exactly on it, and on the limit no longer matches: 0.5
    // degrees, 100 kHz, 2 sunspots, and the 10 days passed as the last argument. NoValue as
    // frequency matches any entry.
    const Case cases[] = {
        {"same", 10, 14100, 100, 46000, true},        {"position 0.49 off", 10.49, 14100, 100, 46000, true},
        {"position 0.5 off", 10.5, 14100, 100, 46000, false}, {"99 kHz off", 10, 14199, 100, 46000, true},
        {"100 kHz off", 10, 14200, 100, 46000, false}, {"any frequency", 10, NoValue, 100, 46000, true},
        {"SSN 1.9 off", 10, 14100, 101.9, 46000, true}, {"SSN 2 off", 10, 14100, 102, 46000, false},
        {"9.9 days", 10, 14100, 100, 46009.9, true},  {"10 days", 10, 14100, 100, 46010, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Find returns an index, so 0 is a hit and only a negative result means not found.
        EXPECT_EQ(list.Find(c.fromLat, 20, 30, 40, c.freq, c.ssn, c.date, 10) >= 0, c.found);
    }
}

TEST(IcepacDeckTest, DeckLinesAndLimits)
{
    TPropEntry head = PropTestHead();
    QByteArrayList expected;
    ASSERT_TRUE(ReadFileToStrings(QByteArrayLiteral(BREVANT_TEST_DATA "icepac_deck.dat"), &expected));
    EXPECT_EQ(BuildIcepacDeck(head), expected);
    // The sunspot line, index 4 of the deck, is held within 0 to 250: 300 becomes 250, -5 becomes
    // 0, and 100 goes through unchanged.
    head.SSN = 300;
    EXPECT_EQ(BuildIcepacDeck(head)[4], QByteArrayLiteral("SUNSPOT    250. 3.00"));
    head.SSN = -5;
    EXPECT_EQ(BuildIcepacDeck(head)[4], QByteArrayLiteral("SUNSPOT      0. 3.00"));
    head.SSN = 100;
    EXPECT_EQ(BuildIcepacDeck(head)[4], QByteArrayLiteral("SUNSPOT    100. 3.00"));
}

TEST(IcepacOutputTest, ValuesPerFrequencyAndHour)
{
    QByteArrayList lines;
    ASSERT_TRUE(ReadFileToStrings(QByteArrayLiteral(BREVANT_TEST_DATA "icepac_two.out"), &lines));
    QByteArrayList rel, snr;
    // The 2 is the number of frequencies expected. Each result list gets one comma-separated text
    // per frequency, in column order.
    ASSERT_TRUE(ReadIcepacOutput(lines, 2, rel, snr));
    ASSERT_EQ(rel.size(), 2);
    double values[PropagationHours];
    ParsePropagationValues(rel[0], values);
    EXPECT_DOUBLE_EQ(values[0], 0.0);   // hour 24 lands in hour 00, and the hour-0 page is skipped
    EXPECT_DOUBLE_EQ(values[13], 0.13);
    ParsePropagationValues(rel[1], values);
    EXPECT_DOUBLE_EQ(values[23], 0.73);
    ParsePropagationValues(snr[1], values);
    EXPECT_DOUBLE_EQ(values[5], -5);
    // 23 commas separate 24 fields, one for each hour.
    EXPECT_EQ(rel[0].count(','), 23);

    // A page cut short after its form feed is malformed: nothing is given.
    lines.append(QByteArrayLiteral("\x0C short page"));
    EXPECT_FALSE(ReadIcepacOutput(lines, 2, rel, snr));
}

TEST(IcepacRunTest, FakeEngineGetsSeparateArgumentsAndTheDeck)
{
    FakeEngine engine;
    TIcepacRun run;
    run.EngineFolder = engine.folder;
    run.RunName = "brevant_test";
    QByteArrayList output;
    QByteArray error;
    // The script's own checks take part here: with wrong arguments or a wrong working folder it
    // would stop before copying the deck that is read below.
    ASSERT_EQ(RunIcepac(run, BuildIcepacDeck(PropTestHead()), output, error), TIcepacRunResult::Finished)
        << error.constData();
    QByteArray deck;
    ASSERT_TRUE(ReadFileToBytes(engine.folder + "deck.copy", deck));
    // Compared byte by byte, so line ends count as well as the text.
    EXPECT_EQ(deck, PropTestFile("icepac_deck.dat"));
    EXPECT_FALSE(output.isEmpty());

    // A missing engine has its own result, so a caller can tell it apart from a run that failed.
    run.EngineFolder = engine.folder + "missing/";
    EXPECT_EQ(RunIcepac(run, {}, output, error), TIcepacRunResult::NoEngine);
}

TEST(PropagationThreadTest, QueueingRules)
{
    // Not resumed, so nothing takes requests from the queue and the counts below are exact.
    TPropagationThread thread;
    thread.Results().AddOrUpdate(false, {}, 10, 20, 30, 40, 14100, 100, 46000, {});
    // True means nothing has to be run. The request is off by 0.2 degrees, 50 kHz, 1 sunspot and 5
    // days, all within the matching limits of the entry above.
    EXPECT_TRUE(thread.QueueRequest(false, 10.2, 20, 30, 40, 14150, 101, 46005));  // cached
    EXPECT_TRUE(thread.QueueEmpty());
    // False means the request went into the queue. The third of these calls repeats the second, so
    // two entries remain.
    EXPECT_FALSE(thread.QueueRequest(false, 1, 2, 3, 4, 7050, 100, 46000));
    EXPECT_FALSE(thread.QueueRequest(false, 1, 2, 3, 4, 10120, 100, 46000));
    EXPECT_FALSE(thread.QueueRequest(false, 1, 2, 3, 4, 10120, 100, 46000));  // again: moved to the front
    EXPECT_EQ(thread.QueueCount(), 2);
}

TEST(PropagationThreadTest, BatchesOfTenAndResultsFromTheEngine)
{
    FakeEngine engine;
    QTemporaryDir dir;
    TPropagationThread thread;
    thread.EngineFolder = engine.folder;
    thread.CacheFile = QFile::encodeName(dir.path()) + "/PropCache.txt";
    const TDateTime date = PropTestDate(2026, 6, 15);
    // Eleven frequencies, 14100 down to 4100, on one circuit: ten fill a batch and the last one
    // needs a second.
    for (int i = 0; i < 11; ++i)
        thread.QueueRequest(false, 37.77, -122.42, -5.25, 0.5, 14100 - i * 1000, 45, date);
    // A deck describes a single circuit, so this request cannot join the half-empty second batch
    // and makes a third.
    thread.QueueRequest(false, 50, 8, -5.25, 0.5, 7050, 45, date);  // another circuit
    thread.Resume();
    // One wait per batch; the log is read only after the third signal, and 30 s is merely the
    // upper bound for a slow machine.
    for (int batch = 0; batch < 3; ++batch)
        ASSERT_TRUE(thread.BatchDone().WaitFor(30000));
    const QByteArrayList batches = thread.BatchLog();
    ASSERT_EQ(batches.size(), 3);
    // The batch keeps the order of queueing, and only its first frequency is written with a
    // decimal.
    EXPECT_EQ(batches[0], QByteArrayLiteral("14100.0,13100,12100,11100,10100,9100,8100,7100,6100,5100"));
    EXPECT_EQ(batches[1], QByteArrayLiteral("4100.0"));
    EXPECT_EQ(batches[2], QByteArrayLiteral("7050.0"));
    // The canned output has two columns: the first two frequencies of the batch get results.
    EXPECT_DOUBLE_EQ(thread.PredictionAt(1, 37.77, -122.42, -5.25, 0.5, 14100, 45, date + 13.0 / 24), 0.13);
    EXPECT_DOUBLE_EQ(thread.PredictionAt(2, 37.77, -122.42, -5.25, 0.5, 13100, 45, date + 5.0 / 24), -5);
    EXPECT_TRUE(IsNoValue(thread.PredictionAt(1, 37.77, -122.42, -5.25, 0.5, 12100, 45, date)));
    // A frequency the output had no column for is not run again for a window that keeps asking.
    EXPECT_TRUE(thread.QueueRequest(true, 37.77, -122.42, -5.25, 0.5, 12100, 45, date));
    EXPECT_TRUE(thread.QueueEmpty());
    // The cache is on disk already, before the thread ends.
    TPropList saved;
    // Read while the thread is still alive, so the file must have been written after a batch and
    // not just at shutdown.
    ASSERT_TRUE(saved.LoadFromFile(thread.CacheFile));
    EXPECT_GE(saved.Count(), 2);
    EXPECT_TRUE(thread.StopAndWait());
}

TEST(PropagationThreadTest, HungEngineIsEndedAndTheNextBatchRuns)
{
    FakeEngine engine(true);
    TPropagationThread thread;
    thread.EngineFolder = engine.folder;
    // Far shorter than the script's 30 s sleep, so the time limit ends the first run and not the
    // script itself.
    thread.TimeLimitMs = 1500;
    const TDateTime date = PropTestDate(2026, 6, 15);
    thread.QueueRequest(false, 10, 10, 20, 20, 14100, 100, date);
    // A second circuit, so it gets a batch of its own and does not share the fate of the hanging
    // one.
    thread.QueueRequest(false, 30, 30, 40, 40, 14100, 100, date);
    QElapsedTimer timer;
    timer.start();
    thread.Resume();
    ASSERT_TRUE(thread.BatchDone().WaitFor(30000));
    // Sleeping to the end would take 30 s, so staying under 15 s proves that the engine was ended,
    // with ample room above the 1.5 s limit.
    EXPECT_LT(timer.elapsed(), 15000);
    EXPECT_TRUE(thread.LastError().contains("did not finish"));
    ASSERT_TRUE(thread.BatchDone().WaitFor(30000));
    EXPECT_EQ(engine.Runs(), 1);  // the second batch ran to the end
    // Noon lies inside the day queued above, and only the second run could have delivered a value
    // for this circuit.
    EXPECT_FALSE(IsNoValue(thread.PredictionAt(1, 30, 30, 40, 40, 14100, 100, date + 0.5)));
    // The failed circuit is remembered: asking again does not queue it.
    EXPECT_TRUE(thread.QueueRequest(true, 10, 10, 20, 20, 14100, 100, date));
    EXPECT_TRUE(thread.QueueEmpty());
    EXPECT_TRUE(thread.StopAndWait());
}

TEST(PropagationThreadTest, OutputWithoutValuesIsReportedWithItsReason)
{
    // The engine ran and wrote an output, but one without any SNR or REL line (as for a circuit it
    // refuses): the window's status tells why the chart stays empty.
    FakeEngine engine(false, "icepac_novalues.out");
    TPropagationThread thread;
    thread.EngineFolder = engine.folder;
    const TDateTime date = PropTestDate(2026, 6, 15);
    // Both ends of the circuit are the same point.
    thread.QueueRequest(false, 10, 10, 10, 10, 14100, 100, date);
    thread.Resume();
    ASSERT_TRUE(thread.BatchDone().WaitFor(30000));
    // The engine did run, so the error checked below comes from reading its output and not from a
    // failed start.
    EXPECT_EQ(engine.Runs(), 1);
    EXPECT_TRUE(IsNoValue(thread.PredictionAt(1, 10, 10, 10, 10, 14100, 100, date + 0.5)));
    EXPECT_TRUE(thread.LastError().contains("no values")) << thread.LastError().constData();
    EXPECT_TRUE(thread.StopAndWait());
}

TEST(PropagationThreadTest, PredictionAtInterpolates)
{
    TPropagationThread thread;
    QByteArray rel;
    // Hour h holds h / 100, so an expected value can be read off the clock; hour 5 is left empty
    // as unknown.
    for (int h = 0; h < 24; ++h)
        rel += (h ? "," : "") + (h == 5 ? QByteArray() : QByteArray::number(h / 100.0));
    thread.Results().AddOrUpdate(false, rel, 1, 2, 3, 4, 14100, 100, 46000, rel);
    struct Case { const char* name; double hours; double expected; };
    // Half hours are the mean of their neighbours: 10:30 gives (0.10 + 0.11) / 2 = 0.105. After
    // 23:00 the day wraps to hour 0, so 23:30 gives (0.23 + 0.00) / 2 = 0.115. One unknown
    // neighbour makes the result unknown.
    const Case cases[] = {{"10:00", 10, 0.10}, {"10:30", 10.5, 0.105}, {"23:30", 23.5, 0.115},
                          {"04:30 next unknown", 4.5, NoValue}, {"05:00 unknown", 5, NoValue}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hour passes through a fraction of a day on top of 46000, which a double cannot hold
        // exactly, hence the small tolerance below.
        const double v = thread.PredictionAt(1, 1, 2, 3, 4, 14100, 100, 46000 + c.hours / 24);
        if (IsNoValue(c.expected))
            EXPECT_TRUE(IsNoValue(v));
        else
            EXPECT_NEAR(v, c.expected, 1e-9);
    }
    // 3500 is more than 100 kHz away from the only entry, so there is nothing to interpolate.
    EXPECT_TRUE(IsNoValue(thread.PredictionAt(1, 1, 2, 3, 4, 3500, 100, 46000)));
}

TEST(PropagationThreadTest, QueueAllStations)
{
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.path()) + "/System.Ham.ini";
    // W1ABC mixes separators and has a stray quote but counts three times, and K2XY once. NOLOC
    // has no station info and BADLOC no valid locator, so both drop out. LOW keeps only 3590.
    ASSERT_TRUE(WriteStringToFile(file,
                                  "[Frequency List]\r\nW1ABC=14100.0,7050;10120\"\r\nK2XY=14105\r\nNOLOC=14100\r\n"
                                  "BADLOC=14100\r\nLOW=50,abc,3590\r\n"
                                  "[Station Info]\r\nW1ABC=FN42:Boston;P3;\r\nK2XY=FN20:NJ\r\nBADLOC=ZZ99:x\r\n"
                                  "LOW=JO62:Berlin\r\n",
                                  false));
    ScopedSystemsList scoped;
    auto entry = std::make_unique<TSystemsEntry>();
    entry->Name = "Ham";
    entry->SystemIni = std::make_unique<TIniFile2>(file);
    // Taken before the entry is moved into the list. Moving the unique_ptr does not move the entry
    // itself, so the pointer stays good while the list holds it.
    TIniFile2* ini = entry->SystemIni.get();
    scoped.List().Add(std::move(entry));

    TPropagationThread thread;
    EXPECT_EQ(thread.QueueAllStationPredictions(scoped.List(), 40, -70, 100, 46000), 5);  // 3 + 1 + 1 (3590)
    TPropagationThread unknown;
    // Without a known position of one's own there is no circuit, so nothing is queued.
    EXPECT_EQ(unknown.QueueAllStationPredictions(scoped.List(), NoValue, -70, 100, 46000), 0);

    // A selection limits the run to the stations named: one frequency of K2XY and the one usable
    // of LOW make 2. A fresh thread is used so that earlier requests do not count.
    ini->WriteString("Frequency Setup", "Selected", "K2XY,LOW");
    TPropagationThread selected;
    EXPECT_EQ(selected.QueueAllStationPredictions(scoped.List(), 40, -70, 100, 46000), 2);

    // In order: sunspot number, latitude, longitude and day of the last queueing. Differences of
    // 2, 0.4 degrees and 9 days together are still current; 3, 0.6 degrees or 10.5 days is each
    // enough to be outdated.
    TPropagationQueued queued{100, 40, -70, 46000};
    EXPECT_FALSE(PropagationPredictionsOutdated(queued, 102, 40.4, -70.4, 46009));
    EXPECT_TRUE(PropagationPredictionsOutdated(queued, 103, 40, -70, 46000));
    EXPECT_TRUE(PropagationPredictionsOutdated(queued, 100, 40.6, -70, 46000));
    EXPECT_TRUE(PropagationPredictionsOutdated(queued, 100, 40, -70, 46010.5));
}

#include "Position.h"
#include "PropagationView.h"

TEST(PropagationViewTest, SunspotsAndSolarFlux)
{
    EXPECT_EQ(SolarFluxFromSunspots(100), 145);
    EXPECT_EQ(SolarFluxFromSunspots(0), 64);
    // The two conversions are not exact inverses: 100 becomes 145, and 145 comes back as 99.
    // Converting to and fro can therefore shift a value.
    EXPECT_EQ(SunspotsFromSolarFlux(145), 99);
}

TEST(PropagationViewTest, CellLooks)
{
    // SNR colours are limited to the range -20 to 55, while the text still shows the real number,
    // as in the row with 60. REL runs from red at 0 through yellow to green at 1 and is printed as
    // a percentage.
    struct Case { const char* name; bool snr; double value; bool face; int r, g, b; const char* text; };
    const Case cases[] = {
        {"unknown", true, NoValue, true, 0, 0, 0, ""},
        {"SNR 60 coloured as 55", true, 60, false, 255, 64, 255, "60"},
        {"SNR -25 coloured as -20, no text", true, -25, false, 0, 0, 0, ""},
        {"SNR 15", true, 15, false, 63, 95, 192, "15"},
        {"REL 0.5 yellow", false, 0.5, false, 255, 255, 0, "50"},
        {"REL 0 red, no text", false, 0, false, 255, 0, 0, ""},
        {"REL 1 green", false, 1, false, 0, 255, 0, "100"},
        // A damaged cache line's 20-digit values: coloured as 1 and 0, not through a wrapped integer.
        {"REL far above 1 green", false, 2e19, false, 0, 255, 0, "***"},
        {"REL far below 0 red", false, -2e19, false, 255, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TPropagationCell cell = PropagationCellLook(c.snr, c.value);
        EXPECT_EQ(cell.ButtonFace, c.face);
        // An unknown value uses the button colour, and the zeros in its row are only fillers, so
        // the colour parts are not compared.
        if (!c.face) {
            EXPECT_EQ(cell.Red, c.r);
            EXPECT_EQ(cell.Green, c.g);
            EXPECT_EQ(cell.Blue, c.b);
        }
        EXPECT_EQ(cell.Text, QByteArray(c.text));
    }
}

TEST(PropagationViewTest, RowsAndInfoLine)
{
    // The rows come out in ascending order, with 14100 and 14100.0 merged, the stray # ignored,
    // and 50 and abc dropped. Padding with zeros makes text order equal to numeric order.
    EXPECT_EQ(PropagationFrequencyRows("14100,7050;3590#, 50, abc,14100.0"),
              QByteArrayList({"03590.000", "07050.000", "14100.000"}));
    // The distance and course shown are the project's great-circle routines'.
    struct Case { double lat1, lon1, lat2, lon2; };
    const Case cases[] = {{37.77, -122.42, 42.35, -71.06}, {-33.9, 151.2, 51.5, -0.1}, {0, 0, 0, 90}};
    for (const Case& c : cases) {
        const QByteArray text = PropagationInfoText("W1ABC", "Boston", c.lat1, c.lon1, c.lat2, c.lon2);
        // The expected text calls the same distance and course routines, so this checks the
        // layout, the widths and the order of the arguments, not the geometry.
        EXPECT_EQ(text, "W1ABC, Boston: Distance= " +
                            FloatToFixedWidth(5, 0, GreatCircleDistanceNm(c.lat1, c.lon1, c.lat2, c.lon2)) +
                            " NM at " + FloatToFixedWidth(3, 0, GreatCircleCourse(c.lat1, c.lon1, c.lat2, c.lon2)) +
                            "\xB0T");
    }
    // If one coordinate is unknown there is no line at all, rather than one with a made-up
    // distance.
    EXPECT_TRUE(PropagationInfoText("K", "", NoValue, 0, 1, 1).isEmpty());
}

TEST(PropagationViewTest, LocatedStationsOnly)
{
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.path()) + "/System.Marine.ini";
    ASSERT_TRUE(WriteStringToFile(file,
                                  "[Frequency List]\r\nWLO=8000\r\nKFS=12000\r\nNOINFO=14100\r\n"
                                  "[Station Info]\r\nWLO=EM60:Mobile;;\r\nKFS=CM87\r\n"
                                  "[Frequency Setup]\r\nSelected=KFS\r\n",
                                  false));
    ScopedSystemsList scoped;
    auto entry = std::make_unique<TSystemsEntry>();
    entry->Name = "Marine";
    // With the alias on, the tree shows the name after the locator, "Mobile", while Key stays the
    // station's entry in the ini.
    entry->UseStationAlias = true;
    entry->SystemIni = std::make_unique<TIniFile2>(file);
    scoped.List().Add(std::move(entry));
    QList<TPropagationStation> stations = PropagationStations(scoped.List());
    // Fatal, because the lines below index the first station. NOINFO is left out as well, since it
    // has no station info.
    ASSERT_EQ(stations.size(), 1);  // "CM87" without ":" has no locator
    EXPECT_EQ(stations[0].TreeText, QByteArrayLiteral("Mobile"));
    EXPECT_EQ(stations[0].Key, QByteArrayLiteral("WLO"));
    // The selection names only KFS, which has no usable locator, so the one station listed is not
    // ticked.
    EXPECT_FALSE(stations[0].Selected);
}
