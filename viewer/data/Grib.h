#pragma once
// TGrib: one GRIB file set, the records read from one or more files, with record lookup by name,
// level and valid time, the lists the viewer shows and the values at a position. Used on the
// viewer's main thread only. A bad message is logged (debug log, level 2) and skipped; its error
// stays in ErrorText and the rest of the file is read.

#include "GribRecord.h"

#include <QByteArray>
#include <QByteArrayList>

#include <chrono>
#include <memory>
#include <vector>

// A position and time for the value lookups.
struct TGribPoint {
    double Latitude = 0;
    double Longitude = 0;
    double ValidTime = 0;
};

// Wind: speed (knots), direction it comes from (degrees), gust (knots); current: speed and the
// direction it flows to. Each the no-value when unknown.
struct TGribWind {
    double Speed = GribNoValueDouble;
    double Direction = GribNoValueDouble;
    double Gust = GribNoValueDouble;
};
struct TGribCurrent {
    double Speed = GribNoValueDouble;
    double Direction = GribNoValueDouble;
};

class TGrib
{
public:
    TGrib();
    ~TGrib();
    TGrib(const TGrib&) = delete;
    TGrib& operator=(const TGrib&) = delete;

    QByteArray MaskText;
    bool SortedInsert = false;
    QByteArray ErrorText;
    QByteArrayList LoadedFiles;  // "file=date text"
    bool CombineSpeedDir = false;
    bool Modified = false;
    bool LambertSeen = false;

    void Clear();
    int GetRecordCount() const { return int(records_.size()); }
    // Appends empty records up to the index when it is past the end; nullptr for a negative index.
    TGribRecord* GetRecord(int index);
    const TGribRecord* Record(int index) const;
    int AddRecord(TGribRecord* record, bool sorted);

    // A comma list of files (quoted names allowed); mask: record names separated by "," or ";".
    bool LoadFiles(const QByteArray& files, bool clearFirst, bool readData, bool unpackNow,
                   const TVTList* validTimes = nullptr, const QByteArray* mask = nullptr);
    bool LoadFile(const QByteArray& fileName, const TMaskArray* mask, bool readData, bool unpackNow,
                  const TVTList* validTimes);

    static void ParseRecordName(const QByteArray& text, int& param, int& levelType, int& level);
    static TMaskArray ParseMaskText(const QByteArray& maskText);
    int FindRecord(int param, int levelType, int level, double validTime) const;
    int FindRecordByName(const QByteArray& recordName, double validTime) const;
    int FindRecordByHours(int param, int levelType, int level, int forecastHours) const;
    int FindRecordAtPoint(int param, int levelType, int level, const TGribPoint& point,
                          int rememberedIndex) const;
    bool RecordCoversPoint(int index, int param, int levelType, int level, const TGribPoint& point) const;

    QByteArray GetForecastHoursList(int param) const;
    QByteArray GetLevelList(int param, int hours) const;
    QByteArray GetParameterList(int hours, bool withLevel) const;
    QByteArray GetValidTimeList() const;

    TGribWind GetWindAt(const TGribPoint& point, int height) const;
    TGribWind GetWindAtCached(int& uIndex, int& vIndex, int& gustIndex, const TGribPoint& point,
                              int height) const;
    TGribWind GetWindAtCell(int row, int column, int uIndex, int vIndex, int gustIndex) const;
    TGribCurrent GetCurrentAt(const TGribPoint& point) const;
    float GetValueAt(const QByteArray& recordName, const TGribPoint& point, bool raw) const;

    // Most threads that decode the messages of a file (the loading thread among them): the
    // messages are read and stored in file order, errors reported as they come in the file.
    static int LoadThreadCount();
    // A message that takes at least this much processor time to decode starts worker threads for
    // the rest of the file (decoding fast messages on other threads costs more than it saves).
    std::chrono::milliseconds ParallelAfter{50};
    // Threads the last LoadFiles decoded on (1: the loading thread alone).
    int DecodeThreadsUsed = 0;

    // How often an existing file that cannot be opened is tried, one second apart.
    int OpenAttempts = 11;

    // Grid points a file may add to the set: this many, and PointsPerFileOctet for each octet
    // of the file. Constant fields and pieces joined into a wider grid carry no data for their
    // points, so a short file could otherwise ask for gigabytes of values; a record past the
    // budget is skipped with an error.
    qint64 PointsBudgetFloor = 4 * GribMaxGridPoints;
    static constexpr qint64 PointsPerFileOctet = 256;

private:
    bool Matches(const TGribRecord& r, int param, int levelType, int level) const;
    bool Prefer(const TGribRecord& candidate, const TGribRecord& current) const;
    // Stores or joins the record; returns by how many points the set grew.
    qint64 StoreRecord(std::unique_ptr<TGribRecord> record);
    std::vector<std::unique_ptr<TGribRecord>> records_;
};

// True when the grid holds the point (0.001 degree tolerance; longitudes in any turn).
bool GridContainsPoint(const TGribGrid& grid, double latitude, double longitude);
