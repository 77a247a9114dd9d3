#pragma once
// Scheduled catalog requests: UpdateCatRequestMessages walks the "WL2K" and "Loggrove" catalogs,
// and for each subscribed entry whose schedule is due puts its request line into the waiting
// request message (CatalogRequests.h) and stamps the entry with the time of the request.
//
// Schedules (first word without regard to case): "Once", "Send", "Sub", "Always" (due when never
// requested); "Every n hrs|days [at hh:mm]"; "Weekly", "Monthly"; else a "," list of times of day.
//
// Threads: main thread (the main timer about hourly, and the session engine on connect). A catalog
// that the update thread rewrites while the requests are placed keeps that merge: only the stamps
// go into the fresh file.

#include "ProgramClock.h"

#include <QByteArray>

// Interval in days of an "Every" schedule (1 day below 0.0415 day) and its time of day, reduced by
// the interval while not smaller than it.
struct TEverySchedule {
    double Interval = 1;
    double At = 0;
};
TEverySchedule ParseEverySchedule(const QByteArray& schedule);
// (whole part of ((last + 0.001) / interval) + 1) * interval + at.
TDateTime NextEveryDueTime(const TEverySchedule& every, TDateTime last);
// Whether an entry with this schedule, last requested at last (0 never), is due at now. word is the
// word that decides the kind (the schedule's first word, or for Loggrove entries the request line's).
bool IsCatalogScheduleDue(const QByteArray& schedule, const QByteArray& word, TDateTime last, TDateTime now);

// Walks every "Cat3.*.txt" of UserRootPath (see above). Catalog files that cannot be read are
// skipped; a file is written back only when an entry was stamped.
void UpdateCatRequestMessages();
