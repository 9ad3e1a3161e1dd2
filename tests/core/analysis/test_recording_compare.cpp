/*
 * Checks how two recordings are judged fit to be drawn together: which pairs share an axis, what
 * is noted about differing layouts, and whether their times meet. A table row gives a File, from
 * which recording() makes the points and columns() the matching column flags, so the two arguments
 * that describe one file agree on its axis. The recordings are built in memory; a.csv and b.csv
 * are just names to be found again in the messages.
 */
#include "core/analysis/recording_compare.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using core::MeasurementColumns;
using core::Recording;

struct File {
    Recording::Axis axis;
    bool date;
    // Zero makes a recording without lines, as in the case "second empty".
    int points;
};

std::unique_ptr<Recording> recording(const File& f)
{
    auto r = std::make_unique<Recording>(f.axis);
    const float values[3] = {1, 2, 3};
    // Clock points lie 10 ms apart from 1000, so five of them end at 1040; the other axes count 1,
    // 2, 3. The last argument is a rising line start, as if each line took 20 bytes.
    for (int i = 0; i < f.points; ++i)
        r->appendLine(f.axis == Recording::Axis::Clock ? 1000 + 10 * i : i + 1, values, 20 * i);
    return r;
}

MeasurementColumns columns(const File& f)
{
    MeasurementColumns c;
    c.date = f.date;
    // Both flags follow from the axis; a Line axis sets neither. Torque is set for all files, so
    // two of them differ here in axis and date alone.
    c.time = f.axis == Recording::Axis::Clock;
    c.number = f.axis == Recording::Axis::Number;
    c.torque = true;
    return c;
}

} // namespace

// Which files share a time axis, and when lining them up by clock means anything.
TEST(RecordingCompare, FitByAxisAndDates)
{
    constexpr auto Clock = Recording::Axis::Clock;
    constexpr auto Number = Recording::Axis::Number;
    constexpr auto Line = Recording::Axis::Line;
    const struct {
        const char* name;
        File first, second;
        // timeOfDay is expected where both files have clock times and neither has a date.
        bool overlay, clock, timeOfDay;
        const char* says; // in whyNot or clockWhyNot
    } cases[] = {
        {"both dated", {Clock, true, 5}, {Clock, true, 5}, true, true, false, ""},
        {"neither dated", {Clock, false, 5}, {Clock, false, 5}, true, true, true, ""},
        {"one dated", {Clock, true, 5}, {Clock, false, 5}, true, false, false, "b.csv has no date"},
        {"the other dated",
         {Clock, false, 5},
         {Clock, true, 5},
         true,
         false,
         false,
         "a.csv has no date"},
        {"numbered", {Number, false, 5}, {Number, false, 5}, true, false, false, "time columns"},
        {"clock and numbers",
         {Clock, true, 5},
         {Number, false, 5},
         false,
         false,
         false,
         "cannot share"},
        {"numbers and lines",
         {Number, false, 5},
         {Line, false, 5},
         false,
         false,
         false,
         "cannot share"},
        {"second empty",
         {Clock, true, 5},
         {Clock, true, 0},
         false,
         false,
         false,
         "b.csv has no measurement lines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = recording(c.first);
        const auto b = recording(c.second);
        const core::CompareFit fit =
            core::compareFit(*a, columns(c.first), QStringLiteral("a.csv"), *b, columns(c.second),
                             QStringLiteral("b.csv"));
        EXPECT_EQ(fit.overlay(), c.overlay);
        EXPECT_EQ(fit.clock(), c.clock);
        EXPECT_EQ(fit.timeOfDay, c.timeOfDay);
        // The texts are joined so that a case need not say whether the overlay or the alignment by
        // clock was refused.
        const QString said = fit.whyNot + fit.clockWhyNot;
        EXPECT_TRUE(said.contains(QLatin1String(c.says))) << said.toStdString();
    }
}

// What differs but still reads right is said; the same layout says nothing.
TEST(RecordingCompare, NotesNameMissingChannelsAndSeparators)
{
    MeasurementColumns full;
    full.time = full.torque = full.position = full.speed = true;
    MeasurementColumns noSpeed = full;
    noSpeed.speed = false;
    const QString a = QStringLiteral("a.csv"), b = QStringLiteral("b.csv");
    EXPECT_TRUE(core::compareNotes(full, ',', a, full, ',', b).isEmpty());
    EXPECT_TRUE(core::compareNotes(full, ',', a, full, 0, b).isEmpty()) << "no decimals seen";
    const QStringList notes = core::compareNotes(full, ',', a, noSpeed, '.', b);
    // Asserted first, because the indexed reads below would run past a shorter list. The order is
    // checked too: separators, then missing columns.
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[0], QStringLiteral(
                            "a.csv writes \",\" before the decimals, b.csv \".\": both are read."));
    EXPECT_EQ(notes[1], QStringLiteral("b.csv has no Speed column."));
}

// Two recordings share time when either one's span reaches into the other's.
TEST(RecordingCompare, OverlapByClock)
{
    auto span = [](int64_t fromMs, int64_t toMs) {
        auto r = std::make_unique<Recording>(Recording::Axis::Clock);
        const float values[3] = {1, 2, 3};
        // The end is included: 1000 to 1090 gives ten points, so a span starting at 1090 meets the
        // first in one instant.
        for (int64_t ms = fromMs; ms <= toMs; ms += 10)
            r->appendLine(ms, values, 0);
        return r;
    };
    const auto first = span(1000, 1090);
    const struct {
        const char* name;
        int64_t from, to;
        // Added to the second recording: -0.05 moves 1100..1200 to 1050..1150, back inside the
        // first, and 0.1 moves 1020..1050 to 1120..1150, past its end at 1090.
        double offset; // seconds
        bool overlaps;
    } cases[] = {
        {"ends inside the first", 900, 1040, 0, true},
        {"starts inside the first", 1050, 1200, 0, true},
        {"inside the first", 1020, 1050, 0, true},
        {"around the first", 900, 1200, 0, true},
        {"touches its end", 1090, 1200, 0, true},
        {"before it", 800, 990, 0, false},
        {"after it", 1100, 1200, 0, false},
        {"after it, drawn back into it", 1100, 1200, -0.05, true},
        {"inside it, drawn past it", 1020, 1050, 0.1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::overlapsInTime(*first, *span(c.from, c.to), c.offset), c.overlaps);
    }
}
