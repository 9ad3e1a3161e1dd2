#pragma once

#include "core/analysis/channel_units.h"
#include "core/analysis/cycles.h"
#include "core/analysis/recording.h"

#include <QChar>
#include <QString>

#include <vector>

namespace core
{

// What an analysis was run with, for its report.
struct AnalysisSetup {
    MeasurementColumns columns;
    ChannelUnits units;
    bool cycles = true; // false: statistics only
    CycleRule rule;
    std::vector<CycleLimit> limits;
    QChar decimalSep = QLatin1Char('.'); // the source file's
};

struct CycleCounts {
    std::size_t passed = 0, failed = 0, open = 0;
};
CycleCounts countResults(const std::vector<Cycle>& cycles, const std::vector<CycleLimit>& limits);

// `v` to at most `significant` digits, no trailing zeros, plain notation
// (scientific beyond 1e21); "---" for a value that has no number, as in the
// measurement file.
QString compactNumber(double v, QChar decimalSep, int significant = 7);
// A value of the file (or a difference of two) with every digit the file
// gives it: all before the separator, `decimals` after it, trailing zeros
// dropped; compactNumber() when `decimals` is negative (not known).
QString writtenNumber(double v, int decimals, QChar decimalSep);
// A number the user typed (a level, a limit) with the digits typed.
QString typedNumberText(double v, QChar decimalSep);
// The series (0..2) whose values a column of the cycle table shows; -1 for
// the figures the program works out (duration, power, energy).
int seriesOfColumn(CycleColumn column);

// The time axis' unit for durations: "s", "No." or "lines".
QString axisUnitText(const Recording& r);
// When point i was written: the clock (with the date when the file has it),
// the record number or the line.
QString pointTimeText(const Recording& r, std::size_t i, bool withDate);
// The verdict as the table shows it: "pass", "fail" or "open", and a note
// naming the failed columns, values missing inside the cycle and a gap.
QString resultText(const CycleVerdict& v);
QString noteText(const Cycle& c, const CycleVerdict& v);

// One row of the cycle table, without separators: No., start, the columns
// of CycleColumn in order, result and note.
QStringList cycleRow(const Recording& r, const AnalysisSetup& setup, const Cycle& c,
                     std::size_t number, QChar decimalSep);
QStringList cycleHeader(const Recording& r, const AnalysisSetup& setup);

// The whole report as semicolon-separated lines, each field followed by
// ";" and each line by CR LF, numbers with the source's decimal separator:
// statistics of the file per channel and of power (or why there is none),
// the rule and limits, the cycle table and the counts of passed, failed and
// open cycles (without setup.cycles, the statistics alone). The command line
// writes it; the review window exports it.
QString analysisReport(const Recording& r, const AnalysisSetup& setup,
                       const AnalysisResult& result);

} // namespace core
