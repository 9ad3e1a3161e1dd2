/*
 * Turns analysis results into text: numbers, table cells and the whole semicolon-separated report.
 * analysisReport() works from top to bottom: statistics of the channels present, power or the
 * reason it is missing, then, if cycles were asked for, the rule, the limits, the header, a
 * cycleRow() for each cycle and the counts. Numbers go through one of three formatters that all
 * end in compactNumber() and differ in how many significant digits they ask for. Verdicts are not
 * stored in a cycle: countResults() and cycleRow() both call judgeCycle() with the same limits,
 * which keeps rows and totals in agreement.
 */
#include "core/analysis/cycle_report.h"

#include "core/meter/format.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace core
{
namespace
{

void appendLine(QString& out, const QStringList& fields)
{
    for (const QString& f : fields) {
        out += f;
        out += QLatin1Char(';');
    }
    out += QLatin1String("\r\n");
}

} // namespace

// The verdicts are worked out afresh, so the counts hold only for the limits passed in. The three
// counts add up to cycles.size().
CycleCounts countResults(const std::vector<Cycle>& cycles, const std::vector<CycleLimit>& limits)
{
    CycleCounts n;
    for (const Cycle& c : cycles) {
        switch (judgeCycle(c, limits).result) {
        case CycleResult::Pass:
            ++n.passed;
            break;
        case CycleResult::Fail:
            ++n.failed;
            break;
        case CycleResult::Open:
            ++n.open;
            break;
        }
    }
    return n;
}

QString compactNumber(double v, QChar decimalSep, int significant)
{
    if (!std::isfinite(v))
        return QStringLiteral("---");
    const SignificantDigits d = roundSignificant(v, significant);
    // No digits stands for zero. Returning before the sign is looked at keeps "-0" out of the
    // report.
    if (d.digits.empty())
        return QStringLiteral("0");
    QString text = d.negative ? QStringLiteral("-") : QString();
    const QString digits = QString::fromStdString(d.digits);
    // The exponent is the power of ten of the first digit. Digits "125" with exponent 22 give
    // "1.25E22", a single digit "1" gives "1E22" without a separator.
    if (d.exponent > 21 || d.exponent < -21) {
        text += digits.left(1);
        if (digits.size() > 1)
            text += decimalSep + digits.mid(1);
        return text + QStringLiteral("E%1").arg(d.exponent);
    }
    // 0.00125 has digits "125" and exponent -3, so two zeros go between the separator and the
    // digits.
    if (d.exponent < 0)
        return text + QLatin1Char('0') + decimalSep + QString(-d.exponent - 1, QLatin1Char('0')) +
               digits;
    // Digits before the separator: 1234.5 has exponent 3, so four of "12345" are whole. 1200 has
    // only the digits "12", and the two missing places are filled with zeros.
    const int whole = d.exponent + 1;
    if (digits.size() <= whole)
        return text + digits + QString(whole - digits.size(), QLatin1Char('0'));
    return text + digits.left(whole) + decimalSep + digits.mid(whole);
}

QString writtenNumber(double v, int decimals, QChar decimalSep)
{
    // Infinity and NaN must leave here, since the logarithm below could not be converted to an
    // int.
    if (decimals < 0 || !std::isfinite(v))
        return compactNumber(v, decimalSep);
    // Digits before the separator; one too many is harmless, the value being rounded already.
    const double a = std::abs(v);
    // The test for less than 1 also keeps zero away from log10(). For 12345.678 with three
    // decimals this gives 5 + 3 = 8 digits, where the default of seven would cut the value to
    // 12345.68.
    const int whole = a < 1 ? 0 : int(std::log10(a)) + 1;
    // Never fewer digits than compactNumber() gives; past 15 a double has no more to tell.
    return compactNumber(v, decimalSep, std::clamp(whole + decimals, 7, 15));
}

QString typedNumberText(double v, QChar decimalSep)
{
    if (!std::isfinite(v))
        return compactNumber(v, decimalSep);
    // The fewest digits (seven at least, as the report has always shown) that read back as `v`.
    for (int significant = 7; significant < 17; ++significant) {
        QString text = compactNumber(v, QLatin1Char('.'), significant);
        if (text.toDouble() == v)
            return text.replace(QLatin1Char('.'), decimalSep);
    }
    // Seventeen significant digits identify every double, so this last step needs no trial.
    return compactNumber(v, decimalSep, 17);
}

int seriesOfColumn(CycleColumn column)
{
    switch (column) {
    case CycleColumn::PeakTorque:
    case CycleColumn::FinalTorque:
        return 0;
    case CycleColumn::PositionAtPeak:
    case CycleColumn::FinalPosition:
    // The angle is a difference of two positions, so it is written with the decimals of the
    // position series.
    case CycleColumn::Angle:
        return 1;
    case CycleColumn::PeakSpeed:
        return 2;
    case CycleColumn::Duration:
    case CycleColumn::MeanPower:
    case CycleColumn::Energy:
        break;
    }
    return -1;
}

QString axisUnitText(const Recording& r)
{
    switch (r.axis()) {
    case Recording::Axis::Clock:
        return QStringLiteral("s");
    case Recording::Axis::Number:
        return QStringLiteral("No.");
    case Recording::Axis::Line:
        break;
    }
    return QStringLiteral("lines");
}

QString pointTimeText(const Recording& r, std::size_t i, bool withDate)
{
    if (r.axis() != Recording::Axis::Clock)
        return QString::number(r.clockAt(i));
    // Formatted as UTC so that no local offset or daylight saving shifts the recorded clock.
    const QDateTime d = QDateTime::fromMSecsSinceEpoch(r.clockAt(i), Qt::UTC);
    return d.toString(withDate ? QStringLiteral("d-M-yyyy H:mm:ss.zzz")
                               : QStringLiteral("H:mm:ss.zzz"));
}

QString resultText(const CycleVerdict& v)
{
    switch (v.result) {
    case CycleResult::Pass:
        return QStringLiteral("pass");
    case CycleResult::Fail:
        return QStringLiteral("fail");
    case CycleResult::Open:
        break;
    }
    return QStringLiteral("open");
}

// The text is empty when there is nothing to tell. An open cycle never lists failed columns,
// because judgeCycle() returns before it looks at the limits.
QString noteText(const Cycle& c, const CycleVerdict& v)
{
    QStringList notes;
    for (CycleColumn col : v.failed)
        notes << cycleColumnKey(col);
    // Why a figure reads "---": the power and energy need torque and speed on every line.
    static const char* const kMissing[] = {"missing torque", "missing position", "missing speed"};
    // Bit s of `missing` belongs to series s, so kMissing must stay in series order. A value of 5
    // (bits 0 and 2) gives "missing torque, missing speed".
    for (int s = 0; s < Recording::kSeriesCount; ++s)
        if (c.missing & (1u << s))
            notes << QLatin1String(kMissing[s]);
    if (c.gap)
        notes << QStringLiteral("gap in time");
    if (c.open)
        notes << QStringLiteral("file ends inside");
    return notes.join(QStringLiteral(", "));
}

// Must give the same fields in the same order as cycleRow(): two in front, the columns of
// CycleColumn, two behind. A field added to one has to be added to the other.
QStringList cycleHeader(const Recording& r, const AnalysisSetup& setup)
{
    QStringList h{QStringLiteral("No."), QStringLiteral("Start")};
    for (int k = 0; k < kCycleColumnCount; ++k)
        h << cycleColumnTitle(CycleColumn(k), setup.units, axisUnitText(r));
    h << QStringLiteral("Result") << QStringLiteral("Note");
    return h;
}

QStringList cycleRow(const Recording& r, const AnalysisSetup& setup, const Cycle& c,
                     std::size_t number, QChar decimalSep)
{
    // c.begin is an index into `r`, so the cycle must come from an analysis of this same
    // recording.
    QStringList row{QString::number(number), pointTimeText(r, c.begin, setup.columns.date)};
    for (int k = 0; k < kCycleColumnCount; ++k) {
        const int series = seriesOfColumn(CycleColumn(k));
        row << writtenNumber(cycleValue(c, CycleColumn(k)), series < 0 ? -1 : r.decimals(series),
                             decimalSep);
    }
    const CycleVerdict v = judgeCycle(c, setup.limits);
    row << resultText(v) << noteText(c, v);
    return row;
}

QString analysisReport(const Recording& r, const AnalysisSetup& setup, const AnalysisResult& result)
{
    const QChar sep = setup.decimalSep;
    // For figures that are worked out, such as mean and RMS, which have no number of decimals in
    // the file.
    auto num = [sep](double v) { return compactNumber(v, sep); };
    auto typed = [sep](double v) { return typedNumberText(v, sep); };
    QString out;
    appendLine(out, {QStringLiteral("Statistics"), QStringLiteral("Minimum"),
                     QStringLiteral("Maximum"), QStringLiteral("Mean"), QStringLiteral("RMS"),
                     QStringLiteral("Peak-to-peak"), QStringLiteral("Points")});
    const bool present[3] = {setup.columns.torque, setup.columns.position, setup.columns.speed};
    auto statsLine = [&](int channel, const SeriesStats& st) {
        // Power is no series of the recording, so it has no decimals to ask for; -1 makes
        // writtenNumber() fall back to compactNumber().
        const int decimals = channel < Recording::kSeriesCount ? r.decimals(channel) : -1;
        auto written = [&](double v) { return writtenNumber(v, decimals, sep); };
        appendLine(out,
                   {channelTitle(channel, setup.units), written(st.min), written(st.max),
                    num(st.mean), num(st.rms), written(st.peakToPeak), QString::number(st.count)});
    };
    for (int s = 0; s < 3; ++s)
        if (present[s])
            statsLine(s, r.stats(s, 0, r.size()));
    // Worked out again only to learn whether there is a power at all. The figures come from
    // `result`, which must therefore stem from a run with the same units and columns.
    const PowerFactor power = powerFactor(setup.units, setup.columns);
    if (power.ok()) {
        statsLine(kPowerChannel, result.power.stats);
        appendLine(out, {QStringLiteral("Energy of the recorded time [%1]")
                             .arg(energyUnitText(setup.units.power)),
                         num(result.power.energy)});
    } else {
        appendLine(out, {channelTitle(kPowerChannel, setup.units), power.reason});
    }
    if (!setup.cycles)
        return out;
    out += QLatin1String("\r\n");

    const CycleRule& rule = setup.rule;
    appendLine(out,
               {QStringLiteral("Cycles on"), channelTitle(rule.channel, setup.units),
                QStringLiteral("start level"), typed(rule.startLevel), QStringLiteral("stop level"),
                typed(rule.stopLevel), QStringLiteral("minimum duration [%1]").arg(axisUnitText(r)),
                typed(rule.minDuration)});
    // A bound that is NaN sets no limit on its side and shows as "---".
    for (const CycleLimit& l : setup.limits)
        appendLine(out, {QStringLiteral("Limits of"),
                         cycleColumnTitle(l.column, setup.units, axisUnitText(r)),
                         QStringLiteral("lower"), typed(l.lower), QStringLiteral("upper"),
                         typed(l.upper)});
    appendLine(out, cycleHeader(r, setup));
    for (std::size_t k = 0; k < result.cycles.size(); ++k)
        appendLine(out, cycleRow(r, setup, result.cycles[k], k + 1, sep));
    const CycleCounts n = countResults(result.cycles, setup.limits);
    appendLine(out, {QStringLiteral("Cycles"), QString::number(result.cycles.size()),
                     QStringLiteral("passed"), QString::number(n.passed), QStringLiteral("failed"),
                     QString::number(n.failed), QStringLiteral("open"), QString::number(n.open)});
    return out;
}

} // namespace core
