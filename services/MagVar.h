#pragma once
// Magnetic variation (declination) from the World Magnetic Model: coefficient files "wmm*.cof" in
// the program folder (the newest usable release wins) or the built-in WMM2025 coefficients, the
// main field synthesised at sea level to degree and order 12, and a cache that spares the
// synthesis while the position moves less than 0.33 degree within 10 days.
//
// Threads: main thread only (the data input window asks on every position update).

#include "ProgramClock.h"

#include <QByteArray>

class TWmmModel
{
public:
    static constexpr int MaxDegree = 12;

    // Loads the tables from the files "wmm*.cof" (any letter case) in the folder: a file is used when
    // the year of `date` lies within its model's five years (epoch year to epoch year + 4) and its
    // release date is later than the one loaded so far, and it holds a coefficient of degree 0..12
    // before its end mark. No file used: the built-in model. Returns the epoch in force.
    double LoadCoefficients(const QByteArray& folder, TDateTime date);
    // Declination in degrees, East positive, -180..180, at sea level on the WGS-84 ellipsoid at
    // program time `now`; NoValue on failure (cache and tables unchanged). Loads from the folder
    // first when nothing is loaded.
    double Declination(double latitude, double longitude, TDateTime now, const QByteArray& folder);

    double Epoch() const { return epoch_; }
    TDateTime ReleaseDate() const { return release_; }
    QByteArray ModelName() const { return name_; }
    // Number of syntheses run (the cache answered the other calls).
    int SynthesisCount() const { return syntheses_; }
    // North, east and down components (nT) of the last synthesis.
    double LastX = 0, LastY = 0, LastZ = 0;

private:
    bool ReadCoefficientText(const QByteArray& text, bool requireHeaderDate, TDateTime usableFor);
    bool Synthesise(double latitude, double longitude, double years, double& declination);

    double g_[MaxDegree + 1][MaxDegree + 1] = {};
    double h_[MaxDegree + 1][MaxDegree + 1] = {};
    double gDot_[MaxDegree + 1][MaxDegree + 1] = {};
    double hDot_[MaxDegree + 1][MaxDegree + 1] = {};
    double epoch_ = 0;
    TDateTime release_ = 0;
    QByteArray name_;
    double cacheLatitude_ = 0, cacheLongitude_ = 0, cacheDeclination_ = 0;
    TDateTime cacheTime_ = 0;
    int syntheses_ = 0;
};

// The compass angle of the horizontal field in degrees, -180..180 (East positive).
double DeclinationFromXY(double north, double east);

// The process-wide model, loaded from ProgramRootPath.
TWmmModel& WmmModel();
// Loads the process-wide model for the date.
void LoadWmmCoefficients(TDateTime date);
// Declination at the position now (ProgramNow); NoValue on failure. `epoch` gets the model's epoch.
double WmmDeclination(double latitude, double longitude, double* epoch = nullptr);

// Texts of the data input window's InputMagVar box.
// 12.34 -> "12.3°E", -3.0 -> "3.0°W" (0xB0 degree sign).
QByteArray MagVarBoxText(double declination);
// "Magentic Variation computed from WMM (World Magnetic Model) Epoch 2025.0"
QByteArray MagVarComputedHint(double epoch);
inline constexpr char MagVarUnknownHint[] = "Enter Magentic Variation (cannot be computed)";
// The variation in force from the box text: its leading whole number, negated when the rest holds
// "W" (either case); NoValue when the text holds no number.
double MagVarFromText(const QByteArray& text);
