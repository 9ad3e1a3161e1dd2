#pragma once

#include "core/analysis/recording.h"
#include "core/files/measurement_file.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <utility>

namespace core
{

// How a second recording is laid over the first on its time axis.
enum class Alignment { Starts, Clock };

// Whether a second recording can share the first's time axis, and whether
// lining them up by clock means anything.
struct CompareFit {
    QString whyNot;         // empty: the second can be overlaid
    QString clockWhyNot;    // empty: "by clock" is offered
    bool timeOfDay = false; // by clock: neither file has dates, so times of day are compared
    bool overlay() const { return whyNot.isEmpty(); }
    bool clock() const { return overlay() && clockWhyNot.isEmpty(); }
};
CompareFit compareFit(const Recording& first, const MeasurementColumns& firstColumns,
                      const QString& firstName, const Recording& second,
                      const MeasurementColumns& secondColumns, const QString& secondName);

// Added to the second's drawn times so that it lines up with the first.
double compareOffset(const Recording& first, const Recording& second, Alignment alignment);
// Whether the second, drawn `offset` later, shares any time with the first.
bool overlapsInTime(const Recording& first, const Recording& second, double offset);
// The points [begin, end) of `r`, drawn `offset` later, inside [t0, t1].
std::pair<std::size_t, std::size_t> pointsInSpan(const Recording& r, double offset, double t0,
                                                 double t1);

// What differs between the files but still reads right, in words: the
// decimal separators ('.', ',' or 0 when none was seen), channels one of
// them lacks.
QStringList compareNotes(const MeasurementColumns& firstColumns, char firstSep,
                         const QString& firstName, const MeasurementColumns& secondColumns,
                         char secondSep, const QString& secondName);

// Smallest and largest value of the recorded channels `columns` ticks; NaN when none.
ChartStore::Range recordedRange(const Recording& r, const MeasurementColumns& columns);

} // namespace core
