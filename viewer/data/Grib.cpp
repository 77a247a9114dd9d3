/*
 * Reads GRIB files into a list of records and answers lookups on it by parameter, level, time and
 * position. LoadFiles splits a file list and hands new or changed files to LoadFile, which reads
 * messages in file order, has a decode pool turn them into fields, and passes accepted fields to
 * StoreRecord, still in file order. Until decoding proves slow the loading thread does the work
 * alone; after that worker threads share a queue with it. The record list itself is touched by the
 * loading thread alone. Wind, current and value queries find record indexes first, then read
 * values from those records.
 */
#include "Grib.h"

#include "Codepage.h"
#include "DateTimeUtils.h"
#include "DebugLog.h"
#include "FileIO.h"
#include "Grib2Decode.h"
#include "GribNames.h"
#include "GribProjections.h"
#include "TextUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// On failure value is overwritten with 0, so callers parse into a scratch number and copy it when
// the result is true. Empty or blank text fails.
bool TextIsInt(const QByteArray& text, int& value)
{
    bool ok = false;
    value = TrimBlanks(text).toInt(&ok);
    return ok;
}

// For these level types ParseRecordName replaces the level with 0, whatever the text gave.
bool LevelTypeWithoutValue(int levelType)
{
    return (levelType >= 1 && levelType <= 9) || levelType == 102;
}

// Splits "NAME/type.value": parameter number, level type, level (-1 where not given).
void SplitRecordName(const QByteArray& text, int& param, int& levelType, int& level)
{
    // With "NAME/105.10" the type is 105 and the level 10. With "NAME/500" there is no dot, so 500
    // is the level and the type stays -1. A part that is not a number also stays -1.
    const int slash = text.indexOf('/');
    param = GribNameToNumber(slash < 0 ? text : text.left(slash));
    levelType = -1;
    level = -1;
    if (slash < 0)
        return;
    const QByteArray rest = text.mid(slash + 1);
    const int dot = rest.indexOf('.');
    if (dot >= 0) {
        int number = 0;
        if (TextIsInt(rest.left(dot), number))
            levelType = number;
    }
    int number = 0;
    if (TextIsInt(dot >= 0 ? rest.mid(dot + 1) : rest, number))
        level = number;
}

// Passing east before north to atan2 gives an angle clockwise from north: east 1, north 0 yields
// 90, and east -1, north 0 yields -90, which becomes 270.
double CompassDegrees(double east, double north)
{
    double degrees = std::atan2(east, north) * 180.0 / M_PI;
    if (degrees < 0)
        degrees += 360;
    // A tiny negative angle such as -1e-15 rounds to exactly 360 when 360 is added; this brings it
    // back to 0 so the result stays below 360.
    if (degrees >= 360)
        degrees -= 360;
    return degrees;
}

// Keeps the order in which items were first seen. The scan is linear, so the cost grows with the
// number of distinct items.
void AppendDistinct(QByteArrayList& list, const QByteArray& item)
{
    for (const QByteArray& existing : list) {
        if (TextEquals(existing, item))
            return;
    }
    list.append(item);
}

// Offset of the next "GRIB" at or after from; -1 when there is none. The chunks read grow from a
// small one: a file of many false starts is stepped through without reading far past each.
qint64 FindNextMessage(QFile& file, qint64 from)
{
    constexpr qint64 kLargestChunk = 65536;
    qint64 chunk = 256;
    while (from < file.size()) {
        if (!file.seek(from))
            return -1;
        // The 3 extra octets overlap the next chunk, so a marker across the boundary is found.
        // With a chunk of 256, a "GRIB" starting at offset 255 ends at 258, inside the 259 octets
        // read.
        const QByteArray bytes = file.read(chunk + 3);
        if (bytes.isEmpty())
            return -1;
        const int at = bytes.indexOf("GRIB");
        if (at >= 0)
            return from + at;
        from += chunk;
        chunk = std::min(2 * chunk, kLargestChunk);
    }
    return -1;
}

// Points a record holds (or will hold once unpacked) values for.
qint64 GribRecordPoints(const TGribRecord& r)
{
    // A record not unpacked yet has few or no values but is counted by its grid, so the budget in
    // LoadFile sees its later size. Widening Rows before the multiplication avoids int overflow,
    // and the 0 guards against a negative product.
    return std::max<qint64>({qint64(r.Values.size()), qint64(r.Grid.Rows) * r.Grid.Cols, 0});
}

// What a load keeps and decodes.
struct TGribLoadOptions {
    bool ReadData = false;
    bool UnpackNow = false;
    const TVTList* ValidTimes = nullptr;
    const TMaskArray* Mask = nullptr;
};

// One field of a message: the record when it was accepted, else its error (empty for a field
// the mask or the valid times left out).
struct TGribLoadField {
    std::unique_ptr<TGribRecord> Record;
    QByteArray Error;
    // Added to the message's Start to give the file offset logged with an error.
    qint64 SkippedBytes = 0;
    bool Lambert = false;
};

// One message of a file: read in file order by the loading thread, its fields decoded by the
// pool, then stored in file order.
struct TGribLoadMessage {
    qint64 Start = 0;
    std::unique_ptr<TGribRecord> Record;  // read, its fields not yet decoded
    // The message's octets; emptied after decoding, so a message waiting to be stored holds just
    // its fields.
    QByteArray Buffer;
    int Position = 1;
    std::vector<TGribLoadField> Fields;
    TGrib2SideFiles SideFiles;
    bool Decoded = false;  // under the pool's lock while the pool holds the message
};

// Without ownThreads a decoder uses no threads of its own.
void DecodeGribLoadMessage(TGribLoadMessage& m, const TGribLoadOptions& o, bool ownThreads)
{
    TGrib2LoaderScope scope(m.SideFiles, !ownThreads);
    // From here the record belongs to this function and m.Record is null, so a message can be
    // decoded once only.
    std::unique_ptr<TGribRecord> record = std::move(m.Record);
    // Copied up front because record may already have been moved into a field, and be null, when
    // the catch block needs the number.
    const qint64 skipped = record->SkippedBytes;
    try {
        for (;;) {
            TGribLoadField field;
            const bool ok =
                record->DecodeNext(m.Buffer, m.Position, o.ReadData, field.Lambert, o.UnpackNow, o.ValidTimes, o.Mask);
            // Read before the record is moved into the field below, after which record may be
            // null.
            const bool continues = record->ContinuesMessage;
            field.SkippedBytes = record->SkippedBytes;
            if (ok) {
                // The next field of the message starts from this one's sections.
                std::unique_ptr<TGribRecord> next = continues ? record->TakeMessageState() : nullptr;
                field.Record = std::move(record);
                record = std::move(next);
            } else {
                // The record is kept after a failed field, so if the message continues, the next
                // DecodeNext runs on this same record.
                field.Error = record->ErrorText;
            }
            m.Fields.push_back(std::move(field));
            if (!continues)
                break;
        }
    } catch (const std::exception& e) {
        // Memory for the next field could not be had: the rest of the message is given up.
        try {
            TGribLoadField failed;
            failed.Error = QByteArrayLiteral("Grib decode error: ") + QByteArray(e.what());
            failed.SkippedBytes = skipped;
            m.Fields.push_back(std::move(failed));
        } catch (const std::exception&) {
            // Not even the error could be kept.
        }
    }
    m.Buffer = QByteArray();
}

// Processor time of the calling thread.
std::chrono::nanoseconds GribThreadTime()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Decodes the messages of one load. Messages decode on the loading thread, one at a time, until
// one of them is known to be slow (large JPEG-2000 fields) or took long: handing messages to
// other threads pays only for slow decoding, not for fields that are unpacked in a millisecond or
// two. From then on worker threads start, one for each message added up to the limit, and the
// loading thread decodes a message itself when it needs one that no worker took.
class TGribDecodePool
{
public:
    // The loading thread counts as one of the threads, so 8 threads allow 7 workers. With 1 thread
    // the limit is 0 and the pool never turns parallel.
    TGribDecodePool(int threads, std::chrono::milliseconds slowMessage, const TGribLoadOptions& options)
        : limit_(std::max(0, threads - 1)), slowMessage_(slowMessage), options_(options)
    {
    }
    // A worker finishes the message it is on, while messages still queued are dropped undecoded.
    // Messages therefore have to outlive the pool.
    ~TGribDecodePool()
    {
        {
            // Setting the flag under the lock keeps a worker from missing the wake-up between
            // testing its wait condition and going to sleep, which would make join hang.
            std::lock_guard<std::mutex> locker(lock_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    TGribDecodePool(const TGribDecodePool&) = delete;
    TGribDecodePool& operator=(const TGribDecodePool&) = delete;

    bool Parallel() const { return parallel_; }
    // Sets the mode only; threads are created by later calls of Add. Does nothing when the limit
    // is 0.
    void StartWorkers() { parallel_ = limit_ > 0; }
    int Threads() const { return 1 + int(threads_.size()); }

    // The pool does not own the message. The caller keeps it at a fixed address until WaitFor has
    // returned for it or the pool is gone.
    void Add(TGribLoadMessage* message)
    {
        {
            std::lock_guard<std::mutex> locker(lock_);
            queue_.push_back(message);
        }
        // Each added message starts at most one thread, so a file with two messages left never
        // starts seven workers.
        if (parallel_ && int(threads_.size()) < limit_) {
            try {
                threads_.emplace_back([this] { Run(); });
            } catch (const std::exception&) {
                // Lowering the limit stops further attempts. Even with no worker at all the load
                // completes, because WaitFor decodes what is still queued.
                limit_ = int(threads_.size());  // the threads there are do the work
            }
        }
        work_.notify_one();
    }

    // With last, no message follows this one in the file.
    void WaitFor(TGribLoadMessage& message, bool last)
    {
        std::unique_lock<std::mutex> locker(lock_);
        const auto queued = std::find(queue_.begin(), queue_.end(), &message);
        if (queued != queue_.end()) {
            queue_.erase(queued);
            // Decoding without the lock lets workers go on taking and finishing other messages.
            locker.unlock();
            // A message that may go on alone gets the decoder's own threads; one that is timed
            // keeps to this thread, whose processor time then is its cost (time spent waiting for
            // a processor is not).
            const bool alone = last && !parallel_;
            const std::chrono::nanoseconds start = GribThreadTime();
            DecodeGribLoadMessage(message, options_, alone);
            // No lock is needed: the message has left the queue, so no worker can reach it.
            message.Decoded = true;
            // One message at or above the threshold switches to parallel mode for the rest of this
            // pool's life. Once parallel, the time no longer matters.
            if (!parallel_ && GribThreadTime() - start >= slowMessage_)
                StartWorkers();
            return;
        }
        // The condition is tested before sleeping, so a message that a worker finished earlier
        // returns at once.
        done_.wait(locker, [&message] { return message.Decoded; });
    }

private:
    // Worker loop. The lock is held to take a message and to mark it decoded, not while decoding.
    void Run()
    {
        for (;;) {
            TGribLoadMessage* message = nullptr;
            {
                std::unique_lock<std::mutex> locker(lock_);
                work_.wait(locker, [this] { return stop_ || !queue_.empty(); });
                // Stop is tested before the queue, so a load that ends early does not wait for
                // queued messages.
                if (stop_)
                    return;
                message = queue_.front();
                queue_.pop_front();
            }
            DecodeGribLoadMessage(*message, options_, false);
            {
                // Marking under the lock makes the fields written by this worker visible to the
                // loading thread when WaitFor sees the flag.
                std::lock_guard<std::mutex> locker(lock_);
                message->Decoded = true;
            }
            done_.notify_all();
        }
    }

    // Largest number of workers; read and changed by the loading thread alone, as is threads_.
    int limit_;
    const std::chrono::milliseconds slowMessage_;
    const TGribLoadOptions options_;
    bool parallel_ = false;  // the loading thread's
    std::mutex lock_;
    std::condition_variable work_, done_;
    // Messages no thread has taken yet, oldest first, guarded by lock_. The pointers are not
    // owned.
    std::deque<TGribLoadMessage*> queue_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

}  // namespace

bool GridContainsPoint(const TGribGrid& g, double latitude, double longitude)
{
    constexpr double tolerance = 0.001;
    // Rows may run north to south or south to north, so the latitudes are ordered first.
    const double south = std::min(g.La1, g.La2), north = std::max(g.La1, g.La2);
    if (latitude < south - tolerance || latitude > north + tolerance)
        return false;
    // A negative step means the columns run westward, so Lo1 is then the eastern edge.
    double west = g.DLon >= 0 ? g.Lo1 : g.Lo2;
    double east = g.DLon >= 0 ? g.Lo2 : g.Lo1;
    // A grid across the 0 meridian, such as 350 to 10, becomes 350 to 370, so that east is not
    // below west.
    if (east < west)
        east += 360;
    // Tested ahead of the all-round case, which would otherwise accept an infinite or NaN
    // longitude.
    if (!std::isfinite(longitude))
        return false;
    // A grid all round the earth holds every longitude, also those past its last column.
    if (GridGoesAllRound(g))
        return true;
    // Moves the longitude into the turn that starts at west less the tolerance. With west 350 and
    // east 370, longitude 5 gives 349.999 + 15.001 = 365, which is inside. The inner fmod can be
    // negative, hence the added 360. Including the tolerance keeps 349.9995 just outside the edge
    // instead of sending it a turn further east.
    longitude = west - tolerance + std::fmod(std::fmod(longitude - west + tolerance, 360.0) + 360.0, 360.0);
    return longitude <= east + tolerance;
}

// The clamp gives at least the loading thread itself and at most 8, which also bounds the
// read-ahead window in LoadFile to 16 messages.
int TGrib::LoadThreadCount()
{
    return std::clamp(QThread::idealThreadCount(), 1, 8);
}

TGrib::TGrib() = default;

TGrib::~TGrib()
{
    Clear();
}

// Destroys the records, so pointers obtained from GetRecord or Record become invalid. Forgetting
// LoadedFiles makes the next LoadFiles read the same files again.
void TGrib::Clear()
{
    records_.clear();
    MaskText.clear();
    ErrorText.clear();
    LoadedFiles.clear();
    Modified = false;
}

// Asking an empty set for index 5 creates six records. Records are held by pointer, so their
// addresses survive growth of the list. Modified is not set here.
TGribRecord* TGrib::GetRecord(int index)
{
    if (index < 0)
        return nullptr;
    while (int(records_.size()) <= index)
        records_.push_back(std::make_unique<TGribRecord>());
    return records_[size_t(index)].get();
}

const TGribRecord* TGrib::Record(int index) const
{
    return (index >= 0 && index < int(records_.size())) ? records_[size_t(index)].get() : nullptr;
}

// Takes ownership of the record, which must not be null, and returns its index. A sorted insert
// goes before the first record with a higher parameter number, or with the same number and a later
// valid time; equal ones keep arrival order. Such an insert shifts the indexes behind it, so
// indexes held elsewhere may then name other records.
int TGrib::AddRecord(TGribRecord* record, bool sorted)
{
    std::unique_ptr<TGribRecord> owned(record);
    Modified = true;
    if (sorted || SortedInsert) {
        const double valid = record->GetValidTime();
        for (size_t k = 0; k < records_.size(); ++k) {
            const TGribRecord& r = *records_[k];
            if (r.ParamNumber > record->ParamNumber ||
                (r.ParamNumber == record->ParamNumber && r.GetValidTime() > valid)) {
                records_.insert(records_.begin() + qsizetype(k), std::move(owned));
                return int(k);
            }
        }
    }
    records_.push_back(std::move(owned));
    return int(records_.size()) - 1;
}

// Unlike SplitRecordName, this gives level 0 for types that have no level value: "NAME/102."
// yields type 102 and level 0, not -1.
void TGrib::ParseRecordName(const QByteArray& text, int& param, int& levelType, int& level)
{
    SplitRecordName(text, param, levelType, level);
    if (LevelTypeWithoutValue(levelType))
        level = 0;
}

// Empty items are dropped, so "A,,B;" gives two entries. Levels come straight from
// SplitRecordName, so one that was not given stays -1 here.
TMaskArray TGrib::ParseMaskText(const QByteArray& maskText)
{
    TMaskArray mask;
    QByteArray text = maskText;
    text.replace(';', ',');
    for (const QByteArray& item : text.split(',')) {
        const QByteArray name = TrimBlanks(item);
        if (name.isEmpty())
            continue;
        TMaskEntry entry;
        SplitRecordName(name, entry.Param, entry.LevelType, entry.Level);
        mask.push_back(entry);
    }
    return mask;
}

bool TGrib::LoadFiles(const QByteArray& files, bool clearFirst, bool readData, bool unpackNow,
                      const TVTList* validTimes, const QByteArray* mask)
{
    QByteArrayList names;
    QByteArray rest = files;
    while (!TrimBlanks(rest).isEmpty()) {
        const QByteArray name = NextQuotedToken(rest, QByteArrayLiteral(","));
        // The size test keeps a lone quote character, which both starts and ends with a quote,
        // from being stripped as a pair.
        if (!name.isEmpty())
            names.append(name.size() >= 2 && name.startsWith('"') && name.endsWith('"') ? name.mid(1, name.size() - 2)
                                                                                        : name);
    }
    // Index of the LoadedFiles line for a name, or -1. The line is split at its last "=", so a
    // file name may itself contain one.
    const auto dateLine = [this](const QByteArray& name) -> int {
        for (int k = 0; k < LoadedFiles.size(); ++k) {
            const QByteArray& line = LoadedFiles.at(k);
            const int eq = line.lastIndexOf('=');
            if (eq >= 0 && line.left(eq) == name)
                return k;
        }
        return -1;
    };
    // Nothing is read when the same number of files is asked for, their dates are unchanged and
    // neither the set nor a record was modified. ErrorText then keeps its former text.
    if (!clearFirst && !names.isEmpty() && LoadedFiles.size() == names.size() && !Modified) {
        bool unchanged = true;
        for (const QByteArray& name : names) {
            const int k = dateLine(name);
            if (k < 0 || !TextEquals(LoadedFiles.at(k).mid(LoadedFiles.at(k).lastIndexOf('=') + 1),
                                     GetFileDateText(name))) {
                unchanged = false;
                break;
            }
        }
        for (const auto& r : records_)
            unchanged = unchanged && !r->Modified;
        if (unchanged)
            return true;
    }
    // Clear also empties the mask, so it is saved around the call; a reload without a mask
    // argument goes on using the previous one.
    if (clearFirst) {
        const QByteArray keptMask = MaskText;
        Clear();
        MaskText = keptMask;
    }
    ErrorText.clear();
    DecodeThreadsUsed = 0;
    if (mask) {
        MaskText = *mask;
        MaskText.replace(';', ',');
    }
    const TMaskArray maskArray = ParseMaskText(MaskText);
    bool any = false;
    for (const QByteArray& name : names) {
        const QByteArray date = GetFileDateText(name);
        const int k = dateLine(name);
        // Skips a file already loaded with this date, and also a name given twice in the list,
        // since the first mention has just recorded its date.
        if (k >= 0 && LoadedFiles.at(k).mid(LoadedFiles.at(k).lastIndexOf('=') + 1) == date)
            continue;
        const QByteArray line = name + '=' + date;
        if (k >= 0)
            LoadedFiles[k] = line;
        else
            LoadedFiles.append(line);
        if (LoadFile(name, &maskArray, readData, unpackNow, validTimes))
            any = true;
    }
    // AddRecord set the flag while loading; after a clearing load the set holds just what came
    // from the files, so it counts as unmodified.
    if (clearFirst)
        Modified = false;
    return any;
}

qint64 TGrib::StoreRecord(std::unique_ptr<TGribRecord> owned)
{
    // This reference outlives the release calls below, because AddRecord keeps the same object on
    // the heap.
    const TGribRecord& record = *owned;
    const qint64 points = GribRecordPoints(record);
    const int existing = FindRecord(record.ParamNumber, record.LevelType, record.LevelValue, record.GetValidTime());
    if (existing >= 0) {
        // A record with this flag is stored only when the set has no match for it; here it is
        // discarded and adds no points.
        if (record.Level241)
            return 0;
        TGribRecord& joined = *records_[size_t(existing)];
        const qint64 before = GribRecordPoints(joined);
        // Only the growth counts: joining a piece that widens 100 points to 200 returns 100. If
        // the merge is refused, the record is listed beside the one it matched and counts in full.
        if (joined.MergeRecord(record))
            return GribRecordPoints(joined) - before;
        AddRecord(owned.release(), false);
        return points;
    }
    const int index = AddRecord(owned.release(), false);
    // Parameters 31 and 32 are converted as a pair once both are present for the same level and
    // time, whichever came first. The first of the two is stored unchanged and waits for its
    // partner.
    if (!CombineSpeedDir || (record.ParamNumber != 31 && record.ParamNumber != 32))
        return points;
    const int otherParam = record.ParamNumber == 31 ? 32 : 31;
    const int other = FindRecord(otherParam, record.LevelType, record.LevelValue, record.GetValidTime());
    if (other < 0)
        return points;
    TGribRecord& added = *records_[size_t(index)];
    TGribRecord& found = *records_[size_t(other)];
    // The conversion is called on the record numbered 32 with the one numbered 31 as its argument,
    // whatever the order of arrival.
    if (added.ParamNumber == 32)
        added.ConvertSpeedDirToUV(found);
    else
        found.ConvertSpeedDirToUV(added);
    return points;
}

bool TGrib::LoadFile(const QByteArray& fileName, const TMaskArray* mask, bool readData, bool unpackNow,
                     const TVTList* validTimes)
{
    const QString path = AnsiToUnicode(fileName);
    QFile file(path);
    bool opened = false;
    // At least one attempt is made even if OpenAttempts is 0. A missing file ends the loop at
    // once, while one that exists but will not open is retried, blocking the caller for about 10
    // seconds at the default of 11 attempts.
    for (int attempt = 0; attempt < std::max(1, OpenAttempts); ++attempt) {
        ErrorText.clear();
        if (!QFileInfo::exists(path)) {
            ErrorText = QByteArrayLiteral("Exception opening file: ") + fileName + " does not exist";
            break;
        }
        if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            opened = true;
            break;
        }
        ErrorText = QByteArrayLiteral("Exception opening file: ") + UnicodeToAnsi(file.errorString());
        if (attempt + 1 < OpenAttempts)
            QThread::msleep(1000);
    }
    if (!opened) {
        WriteDebugLog(2, QByteArrayLiteral("GRIB: ") + ErrorText);
        return false;
    }
    const qint64 size = file.size();
    if (size == 0) {
        ErrorText = QByteArrayLiteral("Grib file is empty: ") + fileName;
        WriteDebugLog(2, QByteArrayLiteral("GRIB: ") + ErrorText);
        return false;
    }
    bool result = false;
    const TGribLoadOptions options{readData, unpackNow, validTimes, mask};
    // Messages are read in file order here, decoded by the pool and stored in file order; the
    // window bounds the messages held at once. (The pool is declared last: it stops first.)
    std::deque<std::unique_ptr<TGribLoadMessage>> window;
    TGrib2SideFiles sideFiles;
    TGribDecodePool pool(LoadThreadCount(), ParallelAfter, options);
    // A file of 1000 octets may add 256000 points above the floor. The held count below tracks
    // what was really added.
    const qint64 budget = PointsBudgetFloor + PointsPerFileOctet * size;
    qint64 held = 0;
    qint64 scanned = 0;
    bool more = scanned < size;
    while (more || !window.empty()) {
        // One message at a time while decoding stays on this thread. In parallel mode twice the
        // thread count is read ahead, 16 for 8 threads, so workers have messages waiting while
        // results are stored.
        const size_t windowSize = pool.Parallel() ? size_t(2 * LoadThreadCount()) : 1;
        while (more && window.size() < windowSize) {
            auto message = std::make_unique<TGribLoadMessage>();
            message->Start = scanned;
            message->Record = std::make_unique<TGribRecord>();
            TGribRecord& record = *message->Record;
            // Earlier messages in the window may still add points, so this can be too generous;
            // the budget is checked again when a field is stored.
            record.SourceFileName = fileName;
            // Records before it that are not stored yet only lower what is left.
            record.PointsLeft = std::max<qint64>(budget - held, 0);
            if (!file.seek(scanned)) {
                more = false;
                break;
            }
            if (record.ReadMessage(file, message->Buffer, message->Position)) {
                scanned += qint64(record.TotalLength) + record.SkippedBytes;
                more = scanned < size;
                // Known slow work with more messages after it goes to the workers at once.
                if (more && record.Edition == 2 && Grib2MessageDecodesSlowly(message->Buffer))
                    pool.StartWorkers();
                // The window owns the message and the pool gets its plain pointer. Because the
                // window holds pointers, the message itself does not move when the window changes.
                window.push_back(std::move(message));
                pool.Add(window.back().get());
            } else {
                TGribLoadField failed;
                failed.Error = record.ErrorText;
                failed.SkippedBytes = record.SkippedBytes;
                const qint64 messageStart = scanned + record.SkippedBytes;
                // For a message at offset 100 the search starts at 104, past its own marker. With
                // no further marker, next is -1 and reading ends.
                if (failed.Error == GribTerminatorErrorText) {
                    // The stated length is not to be trusted: go on at the next "GRIB" after this one.
                    const qint64 next = FindNextMessage(file, messageStart + 4);
                    more = next >= 0;
                    scanned = next;
                } else {
                    scanned += qint64(record.TotalLength) + record.SkippedBytes;
                }
                message->Record.reset();
                message->Buffer = QByteArray();
                // The failed message takes its place in the window as already decoded and is not
                // given to the pool, so its error is reported after those of earlier messages.
                message->Fields.push_back(std::move(failed));
                message->Decoded = true;
                window.push_back(std::move(message));
            }
            more = more && scanned < size;
        }
        // Reached when the seek failed with no message waiting.
        if (window.empty())
            break;
        TGribLoadMessage& message = *window.front();
        // The last flag is true when nothing is left to read and this is the sole message held, so
        // the decoder's own threads cannot compete with other messages.
        pool.WaitFor(message, !more && window.size() == 1);
        // Each side file is written once, with what the last message gave it.
        for (TGrib2SideFile& side : message.SideFiles) {
            const auto same = std::find_if(sideFiles.begin(), sideFiles.end(), [&side](const TGrib2SideFile& kept) {
                return kept.FileName == side.FileName;
            });
            if (same != sideFiles.end())
                same->Data = std::move(side.Data);
            else
                sideFiles.push_back(std::move(side));
        }
        for (TGribLoadField& field : message.Fields) {
            LambertSeen = LambertSeen || field.Lambert;
            // Compares with what has actually been stored so far. A record over the budget is
            // turned into an error here, and later, smaller ones may still fit.
            if (field.Record && held + GribRecordPoints(*field.Record) > budget) {
                field.Error = GribPointsBeyondBudgetText(field.Record->Grid.Rows, field.Record->Grid.Cols);
                field.Record.reset();
            }
            if (field.Record) {
                result = true;
                held += StoreRecord(std::move(field.Record));
            } else if (!field.Error.isEmpty()) {
                // Later errors replace earlier ones, so ErrorText ends with the last one. The
                // result stays true if at least one record was stored.
                ErrorText = field.Error;
                WriteDebugLog(2, QByteArrayLiteral("GRIB: ") + fileName + " at offset " +
                                     QByteArray::number(message.Start + field.SkippedBytes) + ": " + field.Error);
            }
        }
        // Frees the message; after WaitFor no worker refers to it any more.
        window.pop_front();
    }
    // LoadFiles resets this to 0 first, so the maximum covers the files of one call.
    DecodeThreadsUsed = std::max(DecodeThreadsUsed, pool.Threads());
    WriteGrib2SideFiles(sideFiles);
    // Runs after the whole file is stored and is given the complete set, not just the records of
    // this file. The flag is then reset for the next file.
    if (LambertSeen)
        RotateLambertWinds(*this);
    LambertSeen = false;
    return result;
}

// A value of -1 for parameter, level type or level matches anything.
bool TGrib::Matches(const TGribRecord& r, int param, int levelType, int level) const
{
    return (param == -1 || r.ParamNumber == param) && (levelType == -1 || r.LevelType == levelType) &&
           (level == -1 || r.LevelValue == level);
}

// Decides between two records that match the same request. Having no bitmap beats having one;
// failing that, a later reference time or a finer latitude step, such as 0.25 against 0.5, is
// enough.
bool TGrib::Prefer(const TGribRecord& candidate, const TGribRecord& current) const
{
    if (current.HasBitmap && !candidate.HasBitmap)
        return true;
    return candidate.RefTime > current.RefTime || std::fabs(current.Grid.DLat) > std::fabs(candidate.Grid.DLat);
}

// Goes through the whole list, since the best match need not be the first. Times count as equal
// when they differ by less than GribSameTimeDays. Returns -1 when nothing matches.
int TGrib::FindRecord(int param, int levelType, int level, double validTime) const
{
    int best = -1;
    for (int k = 0; k < int(records_.size()); ++k) {
        const TGribRecord& r = *records_[size_t(k)];
        if (!Matches(r, param, levelType, level) || std::fabs(r.GetValidTime() - validTime) >= GribSameTimeDays)
            continue;
        if (best < 0 || Prefer(r, *records_[size_t(best)]))
            best = k;
    }
    return best;
}

int TGrib::FindRecordByName(const QByteArray& recordName, double validTime) const
{
    int param = 0, levelType = 0, level = 0;
    ParseRecordName(recordName, param, levelType, level);
    if (param != 0)
        return FindRecord(param, levelType, level, validTime);
    // A name without a number of its own (an unknown edition-1 number, an edition-2 parameter
    // outside the edition-1 table) goes by the name its records are listed under.
    const int slash = recordName.indexOf('/');
    const QByteArray name = TrimBlanks(slash < 0 ? recordName : recordName.left(slash));
    int best = -1;
    for (int k = 0; k < int(records_.size()); ++k) {
        const TGribRecord& r = *records_[size_t(k)];
        // The name comparison stands in for the parameter number, hence the -1 passed to Matches.
        if (!TextEquals(r.GetParameterName(), name) || !Matches(r, -1, levelType, level) ||
            std::fabs(r.GetValidTime() - validTime) >= GribSameTimeDays)
            continue;
        if (best < 0 || Prefer(r, *records_[size_t(best)]))
            best = k;
    }
    return best;
}

// Returns the first match in list order without weighing it against others through Prefer. Hours
// of -1 accept any forecast time.
int TGrib::FindRecordByHours(int param, int levelType, int level, int forecastHours) const
{
    for (int k = 0; k < int(records_.size()); ++k) {
        const TGribRecord& r = *records_[size_t(k)];
        if (Matches(r, param, levelType, level) && (forecastHours == -1 || r.GetForecastHours() == forecastHours))
            return k;
    }
    return -1;
}

// An index of -1 or one past the end is simply not covering, so callers may pass a remembered
// index without checking it.
bool TGrib::RecordCoversPoint(int index, int param, int levelType, int level, const TGribPoint& point) const
{
    const TGribRecord* r = Record(index);
    return r && Matches(*r, param, levelType, level) &&
           std::fabs(r->GetValidTime() - point.ValidTime) < GribSameTimeDays &&
           GridContainsPoint(r->Grid, point.Latitude, point.Longitude);
}

int TGrib::FindRecordAtPoint(int param, int levelType, int level, const TGribPoint& point,
                             int rememberedIndex) const
{
    // A remembered record that still fits saves the scan, and is returned even if another record
    // would be preferred. It is tested in full because the index may now name a different record.
    if (RecordCoversPoint(rememberedIndex, param, levelType, level, point))
        return rememberedIndex;
    int best = -1;
    for (int k = 0; k < int(records_.size()); ++k) {
        if (!RecordCoversPoint(k, param, levelType, level, point))
            continue;
        if (best < 0 || Prefer(*records_[size_t(k)], *records_[size_t(best)]))
            best = k;
    }
    return best;
}

QByteArray TGrib::GetForecastHoursList(int param) const
{
    QByteArrayList list;
    for (const auto& r : records_) {
        if (param == -1 || r->ParamNumber == param)
            AppendDistinct(list, QByteArray::number(r->GetForecastHours()));
    }
    return list.join(',');
}

// Items have the form "type.level", such as "105.10", in order of first appearance; -1 for param
// or hours leaves out that filter.
QByteArray TGrib::GetLevelList(int param, int hours) const
{
    QByteArrayList list;
    for (const auto& r : records_) {
        if ((param == -1 || r->ParamNumber == param) && (hours == -1 || r->GetForecastHours() == hours))
            AppendDistinct(list, QByteArray::number(r->LevelType) + '.' + QByteArray::number(r->LevelValue));
    }
    return list.join(',');
}

QByteArray TGrib::GetParameterList(int hours, bool withLevel) const
{
    QByteArrayList list;
    for (const auto& r : records_) {
        if (hours != -1 && r->GetForecastHours() != hours)
            continue;
        QByteArray name = r->GetParameterName();
        // Builds the same "NAME/type.level" form that SplitRecordName takes apart.
        if (withLevel)
            name += '/' + QByteArray::number(r->LevelType) + '.' + QByteArray::number(r->LevelValue);
        AppendDistinct(list, name);
    }
    return list.join(',');
}

QByteArray TGrib::GetValidTimeList() const
{
    QByteArrayList list;
    // Times are compared as text, so those that read the same to the second appear once.
    for (const auto& r : records_)
        AppendDistinct(list, FormatDateTimeFixed(QByteArrayLiteral("yyyy/mm/dd hh:nn:ss"), r->GetValidTime()));
    return list.join(',');
}

TGribWind TGrib::GetWindAt(const TGribPoint& point, int height) const
{
    int u = -1, v = -1, gust = -1;
    return GetWindAtCached(u, v, gust, point, height);
}

// The indexes are both input and output: start them at -1 and pass them again for the next point,
// which avoids a scan while the same records cover it. They are also what GetWindAtCell takes.
TGribWind TGrib::GetWindAtCached(int& uIndex, int& vIndex, int& gustIndex, const TGribPoint& point,
                                 int height) const
{
    uIndex = FindRecordAtPoint(33, 105, height, point, uIndex);
    vIndex = uIndex >= 0 ? FindRecordAtPoint(34, 105, height, point, vIndex) : -1;
    // Only a height of 10 has fallbacks: first parameters 33 and 34 at level type 1, then 190 and
    // 191 at any level. Both components come from the same step, since v is looked up only after u
    // is found.
    if (uIndex < 0 && height == 10) {
        uIndex = FindRecordAtPoint(33, 1, -1, point, uIndex);
        vIndex = uIndex >= 0 ? FindRecordAtPoint(34, 1, -1, point, vIndex) : -1;
    }
    if (uIndex < 0 && height == 10) {
        uIndex = FindRecordAtPoint(190, -1, -1, point, uIndex);
        vIndex = uIndex >= 0 ? FindRecordAtPoint(191, -1, -1, point, vIndex) : -1;
    }
    // The gust is looked up at any level and does not depend on height, nor on u and v being
    // found.
    gustIndex = FindRecordAtPoint(180, -1, -1, point, gustIndex);
    TGribWind wind;
    const float u = uIndex >= 0 ? Record(uIndex)->GetValueAtLatLon(point.Latitude, point.Longitude, false, true)
                                : GribNoValue;
    const float v = vIndex >= 0 ? Record(vIndex)->GetValueAtLatLon(point.Latitude, point.Longitude, false, true)
                                : GribNoValue;
    if (gustIndex >= 0) {
        const float g = Record(gustIndex)->GetValueAtLatLon(point.Latitude, point.Longitude, false, false);
        if (g != GribNoValue)
            wind.Gust = g;
    }
    if (u != GribNoValue && v != GribNoValue && !(u == 0 && v == 0)) {
        wind.Speed = std::sqrt(double(u) * u + double(v) * v);
        // The components point where the wind blows to, and negating them gives where it comes
        // from: u 10 and v 0 become -10 and 0, a direction of 270.
        wind.Direction = CompassDegrees(-u, -v);
    }
    return wind;
}

// One row and column address all three records, so their grids must line up. An index of -1 gives
// a null record, and its part of the result stays at the no-value.
TGribWind TGrib::GetWindAtCell(int row, int column, int uIndex, int vIndex, int gustIndex) const
{
    TGribWind wind;
    const TGribRecord* ur = Record(uIndex);
    const TGribRecord* vr = Record(vIndex);
    const TGribRecord* gr = Record(gustIndex);
    const float u = ur ? ur->GetValue(row, column, false, false) : GribNoValue;
    const float v = vr ? vr->GetValue(row, column, false, false) : GribNoValue;
    if (gr) {
        const float g = gr->GetValue(row, column, false, false);
        if (g != GribNoValue)
            wind.Gust = g;
    }
    if (u != GribNoValue && v != GribNoValue) {
        // Calm has no direction to compute, so both numbers are set to 0, which keeps it distinct
        // from missing data.
        if (u == 0 && v == 0) {
            wind.Speed = 0;
            wind.Direction = 0;
        } else {
            wind.Speed = std::sqrt(double(u) * u + double(v) * v);
            wind.Direction = CompassDegrees(-u, -v);
        }
    }
    return wind;
}

TGribCurrent TGrib::GetCurrentAt(const TGribPoint& point) const
{
    TGribCurrent current;
    const int ui = FindRecordAtPoint(49, 1, 0, point, -1);
    const int vi = FindRecordAtPoint(50, 1, 0, point, -1);
    if (ui < 0 || vi < 0)
        return current;
    const float u = Record(ui)->GetValueAtLatLon(point.Latitude, point.Longitude, false, false);
    const float v = Record(vi)->GetValueAtLatLon(point.Latitude, point.Longitude, false, false);
    if (u != GribNoValue && v != GribNoValue && !(u == 0 && v == 0)) {
        current.Speed = std::sqrt(double(u) * u + double(v) * v);
        // Not negated, unlike wind, because a current is named by where it flows to: u 1 and v 0
        // give 90.
        current.Direction = CompassDegrees(u, v);
    }
    return current;
}

// A level left out of the name stays -1 and matches any level. The record is chosen by name and
// time alone; the position is used only to read the value from it.
float TGrib::GetValueAt(const QByteArray& recordName, const TGribPoint& point, bool raw) const
{
    int param = 0, levelType = -1, level = -1;
    SplitRecordName(recordName, param, levelType, level);
    const int index = FindRecord(param, levelType, level, point.ValidTime);
    if (index < 0)
        return GribNoValue;
    return Record(index)->GetValueAtLatLon(point.Latitude, point.Longitude, raw, false);
}
