#pragma once
// The Loggrove request service's model table: forecast models, regional model groups and model
// descriptions, compiled in and held in three process-wide name=value lists, and the forecast-hour
// range syntax ("0,3..180") that its hour fields use.
//
// Lookups ignore letter case and take the first matching line; a name that is not in the table gives
// empty text. LoadGribModels runs once at start-up on the main thread (the lists also fill
// themselves on first use); afterwards any thread may read.

#include <QByteArray>
#include <QByteArrayList>

class TStringList;

// The settings section of the request windows and dialogs.
inline constexpr char LoggroveSection[] = "Loggrove";

// Most hours ExpandRangeList produces; a longer range is cut there (and logged).
inline constexpr int MaxExpandedHours = 10000;

// Clears the three lists and fills them with the compiled-in lines.
void LoadGribModels();
// "name=area;resolution;snap step;hours;default hours;parameters;default parameters" lines.
const TStringList& GribModelList();
// "group=member,member,..." lines.
const TStringList& GribGroupList();
// "name=one-line description" lines.
const TStringList& GribDescriptionList();

// Models offered by the request windows' model box, in its order.
QByteArrayList GribModelBoxNames();

// Fields of a model's line (empty for an unknown model or a missing field).
QByteArray GetModelArea(const QByteArray& model);           // "00n,50n,098w,030w"
QByteArray GetModelResolution(const QByteArray& model);     // "0.25,0.25" (lat step, lon step)
QByteArray GetModelSnapStep(const QByteArray& model);       // "1,1"
QByteArray GetModelHours(const QByteArray& model);          // expanded
QByteArray GetModelDefaultHours(const QByteArray& model);   // expanded
QByteArray GetModelParameters(const QByteArray& model);
QByteArray GetModelDefaultParameters(const QByteArray& model);
// The member list of a group ("" for a model that is no group).
QByteArray GetModelGroup(const QByteArray& model);

// Comma fields of the resolution and snap step as numbers (0 when missing).
double GetModelResolutionLat(const QByteArray& model);
double GetModelResolutionLon(const QByteArray& model);
double GetModelSnapLat(const QByteArray& model);
double GetModelSnapLon(const QByteArray& model);
// Second offered hour (default 3) minus the first (default 0), as text.
QByteArray GetModelTimeStep(const QByteArray& model);
// Last offered hour div 24, as text.
QByteArray GetModelMaxDays(const QByteArray& model);

// "0,3..12" -> "0,3,6,9,12": the two numbers before each ".." set that range's step; "..." and
// "...." read as "..". A text without ".." comes back unchanged; other items that are not whole
// numbers of 0 or more are dropped.
QByteArray ExpandRangeList(const QByteArray& text);
// The reverse: four or more hours at one positive step become "first,second..last". Items that are
// not whole numbers of 0 or more are dropped. ExpandRangeList of the result gives the hours again.
QByteArray CompressRangeList(const QByteArray& text);
