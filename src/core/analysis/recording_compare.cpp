/*
 * Decides whether two recordings can be drawn over one another and works out where the second one
 * goes. compareFit() comes first: compareOffset() checks neither axes nor date columns, so its
 * result means something only for a pair and an alignment the fit allows. That offset then goes to
 * overlapsInTime() and pointsInSpan(), which add it to or take it from drawn times. The functions
 * keep no state between calls.
 */
#include "core/analysis/recording_compare.h"

#include "core/files/measurement_line.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace core
{
namespace
{

// Each text completes the sentence "%1 is drawn ..." in compareFit().
QString axisText(Recording::Axis axis)
{
    switch (axis) {
    case Recording::Axis::Clock:
        return QStringLiteral("by the time of day");
    case Recording::Axis::Number:
        return QStringLiteral("by its record numbers (No.)");
    case Recording::Axis::Line:
        break;
    }
    return QStringLiteral("by its line count (no time and no No. column)");
}

} // namespace

CompareFit compareFit(const Recording& first, const MeasurementColumns& firstColumns,
                      const QString& firstName, const Recording& second,
                      const MeasurementColumns& secondColumns, const QString& secondName)
{
    CompareFit fit;
    // When both are empty, the message names the second.
    if (second.empty() || first.empty()) {
        fit.whyNot = QStringLiteral("%1 has no measurement lines to compare.")
                         .arg(second.empty() ? secondName : firstName);
        return fit;
    }
    // All four texts go into a single arg() call, so a "%1" inside a file name is not replaced in
    // turn.
    if (first.axis() != second.axis()) {
        // Record numbers or lines say nothing about seconds: one file's span
        // would be drawn on a scale it was not recorded on.
        fit.whyNot =
            QStringLiteral("%1 is drawn %2, %3 %4: the two cannot share a time axis.")
                .arg(firstName, axisText(first.axis()), secondName, axisText(second.axis()));
        return fit;
    }
    // From here on only clockWhyNot is set: whyNot stays empty, so the overlay is still offered by
    // its starts.
    if (first.axis() != Recording::Axis::Clock) {
        fit.clockWhyNot =
            QStringLiteral("By clock needs the time columns, which the files do not have.");
    } else if (firstColumns.date != secondColumns.date) {
        fit.clockWhyNot = QStringLiteral("By clock needs dates in both files or in neither: %1 "
                                         "has no date column.")
                              .arg(firstColumns.date ? secondName : firstName);
    } else {
        fit.timeOfDay = !firstColumns.date;
    }
    return fit;
}

double compareOffset(const Recording& first, const Recording& second, Alignment alignment)
{
    if (first.empty() || second.empty())
        return 0;
    // Both clocks count from the same origin (the date, or the first day of
    // files without one), so by clock the drawn times already line up.
    if (alignment == Alignment::Clock)
        return 0;
    // With first points at 100 and 250 the offset is -150, which draws the second's 250 at 100.
    return first.timeAt(0) - second.timeAt(0);
}

bool overlapsInTime(const Recording& first, const Recording& second, double offset)
{
    if (first.empty() || second.empty())
        return false;
    // Drawn times never decrease, so the end points bound each recording. Both ends count: spans
    // that touch at one instant overlap.
    return second.timeAt(0) + offset <= first.timeAt(first.size() - 1) &&
           second.timeAt(second.size() - 1) + offset >= first.timeAt(0);
}

std::pair<std::size_t, std::size_t> pointsInSpan(const Recording& r, double offset, double t0,
                                                 double t1)
{
    // The span is shifted instead of the points: with offset -150, 110 to 120 on the axis is 260
    // to 270 in the recording's own times.
    return {r.lowerBound(t0 - offset), r.upperBound(t1 - offset)};
}

QStringList compareNotes(const MeasurementColumns& firstColumns, char firstSep,
                         const QString& firstName, const MeasurementColumns& secondColumns,
                         char secondSep, const QString& secondName)
{
    QStringList notes;
    if (firstSep && secondSep && firstSep != secondSep)
        notes << QStringLiteral("%1 writes \"%2\" before the decimals, %3 \"%4\": both are read.")
                     .arg(firstName, QString(QLatin1Char(firstSep)), secondName,
                          QString(QLatin1Char(secondSep)));
    const bool a[] = {firstColumns.torque, firstColumns.position, firstColumns.speed};
    const bool b[] = {secondColumns.torque, secondColumns.position, secondColumns.speed};
    static const char* const names[] = {"Torque", "Position", "Speed"};
    // A channel that both files lack gives no note, as nothing differs.
    for (int s = 0; s < 3; ++s)
        if (a[s] != b[s])
            notes << QStringLiteral("%1 has no %2 column.")
                         .arg(a[s] ? secondName : firstName, QLatin1String(names[s]));
    if (firstColumns.date != secondColumns.date || firstColumns.time != secondColumns.time ||
        firstColumns.number != secondColumns.number)
        notes << QStringLiteral("Columns of %1: %2; of %3: %4.")
                     .arg(firstName, columnsText(firstColumns), secondName,
                          columnsText(secondColumns));
    return notes;
}

ChartStore::Range recordedRange(const Recording& r, const MeasurementColumns& columns)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ChartStore::Range out{nan, nan};
    // Must stay in the order of the series indexes, since s picks both the flag and the series.
    const bool present[Recording::kSeriesCount] = {columns.torque, columns.position, columns.speed};
    for (int s = 0; s < Recording::kSeriesCount; ++s) {
        if (!present[s])
            continue;
        const ChartStore::Range range = r.range(s, 0, r.size());
        if (std::isnan(range.min))
            continue;
        // NaN marks "nothing yet" and needs its own test, because std::min(NaN, x) returns NaN.
        // Channels of -2 to 5 and 0 to 300 give -2 to 300.
        out.min = std::isnan(out.min) ? range.min : std::min(out.min, range.min);
        out.max = std::isnan(out.max) ? range.max : std::max(out.max, range.max);
    }
    return out;
}

} // namespace core
