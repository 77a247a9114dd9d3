/*
 * Answers questions about forecast models from their table entries: whether an area spans the
 * globe, how well it covers a request, which member of a group suits best, and how many days it
 * reaches. For coverage, area texts of two latitudes and two longitudes are rounded to whole
 * degrees and laid out west to east without a break. BestModelOfGroup compares the members by that
 * score and keeps the caller's default when none covers the request.
 */
#include "ViewerModels.h"

#include "DelimitedFields.h"
#include "GribModels.h"
#include "Position.h"
#include "StringList.h"

#include <cmath>

namespace {

struct TCoverArea {
    double South = 0, North = 0, West = 0, East = 0;
    double Middle() const { return (West + East) / 2; }
};

TCoverArea ReadCoverArea(const QByteArray& text)
{
    TCoverArea area;
    double a = std::round(ParseLatitude(GetDelimitedField(text, 1, ',')));
    double b = std::round(ParseLatitude(GetDelimitedField(text, 2, ',')));
    // The latitudes may come in either order; the longitudes may not, since west before east tells
    // which way round the area runs.
    area.South = std::min(a, b);
    area.North = std::max(a, b);
    area.West = std::round(ParseLongitude(GetDelimitedField(text, 3, ',')));
    area.East = std::round(ParseLongitude(GetDelimitedField(text, 4, ',')));
    // An area of 170 to -170 becomes 170 to 190. Equal edges become a full circle of 360 degrees.
    if (area.West >= area.East)
        area.East += 360;
    return area;
}

} // namespace

QByteArray GetModelDescription(const QByteArray& model)
{
    return GribDescriptionList().GetValue(model);
}

bool IsGlobalModel(const QByteArray& model)
{
    const QByteArray area = GetModelArea(model);
    if (area.isEmpty())
        return false;
    const double west = ParseLongitude(GetDelimitedField(area, 3, ','));
    const double east = ParseLongitude(GetDelimitedField(area, 4, ','));
    const double apart = std::fabs(west - east);
    // Equal edges and edges a full turn apart, such as -180 and 180, both mean all longitudes.
    return apart < 0.001 || std::fabs(apart - 360) < 0.001;
}

float AreaCoverage(const QByteArray& requestArea, const QByteArray& modelArea)
{
    TCoverArea request = ReadCoverArea(requestArea);
    TCoverArea model = ReadCoverArea(modelArea);
    // Brings both areas onto the same turn: a request of 170 to 190 and a model of -180 to -160
    // have middles 350 apart, so the model moves to 180 to 200.
    if (request.Middle() - model.Middle() > 180) {
        model.West += 360;
        model.East += 360;
    }
    if (model.Middle() - request.Middle() > 180) {
        request.West += 360;
        request.East += 360;
    }
    // The 1 counts the degree lines at both edges. A fully covered request of 10 by 10 degrees
    // scores 121 / 100 = 1.21, so the result is a score for comparison, not a share that ends at
    // 1.
    const double rows = std::max(0.0, std::min(request.North, model.North) - std::max(request.South, model.South) + 1);
    const double cols = std::max(0.0, std::min(request.East, model.East) - std::max(request.West, model.West) + 1);
    const double size = (request.North - request.South) * (request.East - request.West);
    // A request whose latitudes round to the same degree has no size and scores 0, which also
    // avoids a division by zero.
    return size > 0.1 ? float(rows * cols / size) : 0.0f;
}

QByteArray BestModelOfGroup(const QByteArray& group, const QByteArray& requestArea, const QByteArray& defaultModel)
{
    QByteArray result = defaultModel;
    double best = -1;
    const QByteArray members = GetModelGroup(group);
    for (const QByteArray& item : members.split(',')) {
        const QByteArray member = item.trimmed();
        if (member.isEmpty())
            continue;
        const double coverage = AreaCoverage(requestArea, GetModelArea(member));
        // The margin lets the earlier member of the group win a near tie, so the order in the
        // group matters.
        if (coverage > best + 0.01) {
            best = coverage;
            if (coverage > 0.01)
                result = member;
        }
    }
    return result;
}

QByteArray GetViewerModelMaxDays(const QByteArray& model)
{
    const QByteArrayList hours = GetModelHours(model).split(',');
    const double last = hours.isEmpty() ? 0 : hours.last().toDouble();
    // Adding 0.99 before the cut rounds a started day up: 120 hours give 5, 126 hours give 6.
    return QByteArray::number(qint64(last / 24 + 0.99));
}

QByteArrayList ViewerModelBoxNames()
{
    return {"GFS", "WW3", "COAMPS", "ECMWF", "HRRR", "ICON", "NAM", "NAVGEM", "NDFD", "RTOFS", "OSCAR"};
}
