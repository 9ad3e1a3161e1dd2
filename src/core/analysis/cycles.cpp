/*
 * Finds cycles in a recording by a start and a stop level, measures them and judges them against
 * limits. analyse() does a whole recording at once; a caller may instead call feed() in slices
 * until it returns true and then fetch the results. feed() hands the points in order to point(),
 * which opens a cycle, updates it and lets close() finish and store it. Power over the whole
 * recording is summed separately, inside and outside cycles alike. Both sums build on the previous
 * point, so each point must pass once and in order, which next_ ensures.
 */
#include "core/analysis/cycles.h"

#include "core/meter/format.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace core
{
namespace
{

// Indexed by the value of CycleColumn, so the order must match the enum. The same words are read
// in limit texts and written in the report's notes.
const char* const kColumnKeys[kCycleColumnCount] = {
    "duration", "peak-torque", "position-at-peak", "final-torque", "final-position",
    "angle",    "peak-speed",  "mean-power",       "energy"};

// A point the loader put in for a gap: no value in any series.
bool gapPoint(const Recording& r, std::size_t i, float torque, float position, float speed)
{
    // Three missing values alone do not make a gap: a line without any value that is no break
    // still goes through as a point.
    return std::isnan(torque) && std::isnan(position) && std::isnan(speed) && r.isBreak(i);
}

} // namespace

double cycleValue(const Cycle& c, CycleColumn column)
{
    switch (column) {
    case CycleColumn::Duration:
        return c.duration;
    case CycleColumn::PeakTorque:
        return c.peakTorque;
    case CycleColumn::PositionAtPeak:
        return c.positionAtPeak;
    case CycleColumn::FinalTorque:
        return c.finalTorque;
    case CycleColumn::FinalPosition:
        return c.finalPosition;
    case CycleColumn::Angle:
        return c.angle;
    case CycleColumn::PeakSpeed:
        return c.peakSpeed;
    case CycleColumn::MeanPower:
        return c.meanPower;
    case CycleColumn::Energy:
        return c.energy;
    }
    return std::nan("");
}

QString cycleColumnTitle(CycleColumn column, const ChannelUnits& u, const QString& axisUnit)
{
    const QString torque = unitText(u.torque);
    const QString position = unitText(u.position);
    switch (column) {
    case CycleColumn::Duration:
        return QStringLiteral("Duration [%1]").arg(axisUnit);
    case CycleColumn::PeakTorque:
        return QStringLiteral("Peak torque [%1]").arg(torque);
    case CycleColumn::PositionAtPeak:
        return QStringLiteral("Position at peak [%1]").arg(position);
    case CycleColumn::FinalTorque:
        return QStringLiteral("Final torque [%1]").arg(torque);
    case CycleColumn::FinalPosition:
        return QStringLiteral("Final position [%1]").arg(position);
    case CycleColumn::Angle:
        return QStringLiteral("Angle [%1]").arg(position);
    case CycleColumn::PeakSpeed:
        return QStringLiteral("Peak speed [%1]").arg(speedUnitText(u));
    case CycleColumn::MeanPower:
        return QStringLiteral("Mean power [%1]").arg(unitText(u.power));
    case CycleColumn::Energy:
        return QStringLiteral("Energy [%1]").arg(energyUnitText(u.power));
    }
    return QString();
}

QString cycleColumnKey(CycleColumn column)
{
    return QLatin1String(kColumnKeys[int(column)]);
}

bool parseCycleColumnKey(const QString& key, CycleColumn& out)
{
    for (int i = 0; i < kCycleColumnCount; ++i)
        if (key.trimmed().compare(QLatin1String(kColumnKeys[i]), Qt::CaseInsensitive) == 0) {
            out = CycleColumn(i);
            return true;
        }
    return false;
}

// Returns an empty string on success, else the message for the user; `out` is written only on
// success. "peak-torque=5:12.5" splits at '=' and ':' into the key and the bounds 5 and 12.5.
QString parseCycleLimit(const QString& text, CycleLimit& out)
{
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    const qsizetype colon = text.indexOf(QLatin1Char(':'), eq + 1);
    if (eq < 0 || colon < 0)
        return QStringLiteral("\"%1\" is not COLUMN=LOWER:UPPER").arg(text);
    CycleLimit l;
    if (!parseCycleColumnKey(text.left(eq), l.column)) {
        QStringList keys;
        for (int i = 0; i < kCycleColumnCount; ++i)
            keys << cycleColumnKey(CycleColumn(i));
        return QStringLiteral("\"%1\" is no column of the cycle table (%2)")
            .arg(text.left(eq).trimmed(), keys.join(QStringLiteral(", ")));
    }
    const QString bounds[2] = {text.mid(eq + 1, colon - eq - 1), text.mid(colon + 1)};
    double* values[2] = {&l.lower, &l.upper};
    for (int k = 0; k < 2; ++k) {
        // A blank side leaves the field at its initial value, and the checks below take NaN as not
        // set. Only one of the two sides has to be given.
        if (bounds[k].trimmed().isEmpty())
            continue;
        const std::optional<double> v = parseTypedNumber(bounds[k], QLatin1Char('.'), QChar());
        if (!v)
            return QStringLiteral("\"%1\" is not a number").arg(bounds[k]);
        *values[k] = *v;
    }
    if (std::isnan(l.lower) && std::isnan(l.upper))
        return QStringLiteral("\"%1\" names no limit").arg(text);
    // Equal bounds are accepted and demand exactly that value.
    if (!std::isnan(l.lower) && !std::isnan(l.upper) && l.lower > l.upper)
        return QStringLiteral("\"%1\": the lower limit is above the upper one").arg(text);
    out = l;
    return QString();
}

// Bounds are inclusive: with 5:12, both 5 and 12 pass. A cycle without any limits to meet passes.
CycleVerdict judgeCycle(const Cycle& c, const std::vector<CycleLimit>& limits)
{
    CycleVerdict v;
    // An open cycle was cut off by the end of the file, so its figures are not final and it gets
    // neither pass nor fail.
    if (c.open) {
        v.result = CycleResult::Open;
        return v;
    }
    for (const CycleLimit& l : limits) {
        const double x = cycleValue(c, l.column);
        // A figure that could not be worked out is NaN and counts as outside, so it fails the
        // cycle instead of slipping through comparisons that are false for NaN.
        const bool outside = std::isnan(x) || (!std::isnan(l.lower) && x < l.lower) ||
                             (!std::isnan(l.upper) && x > l.upper);
        if (outside && std::find(v.failed.begin(), v.failed.end(), l.column) == v.failed.end())
            v.failed.push_back(l.column);
    }
    v.result = v.failed.empty() ? CycleResult::Pass : CycleResult::Fail;
    return v;
}

void PowerAccumulator::add(double p, int64_t unit)
{
    if (std::isnan(p)) {
        // Breaks the chain, so the next valid point adds no energy and nothing is interpolated
        // across the missing value.
        haveLast_ = false;
        return;
    }
    if (count_ == 0) {
        min_ = max_ = p;
    } else {
        min_ = std::min(min_, p);
        max_ = std::max(max_, p);
    }
    sum_ += p;
    squares_ += p * p;
    ++count_;
    // Trapezoid rule: 10 W and then 20 W, 500 units later at 1000 units per second, add 0.5 * 30 *
    // 500 / 1000 = 7.5 J. With power in kW the sum is in kJ.
    if (units_per_second_ > 0 && haveLast_)
        energy_ += 0.5 * (p + lastPower_) * double(unit - lastUnit_) / units_per_second_;
    haveLast_ = true;
    lastPower_ = p;
    lastUnit_ = unit;
}

PowerSummary PowerAccumulator::summary() const
{
    PowerSummary s;
    SeriesStats& st = s.stats;
    st.count = count_;
    // Without a valid point there is no minimum or mean, and the divisions by the count below must
    // not be reached.
    if (count_ == 0) {
        st.min = st.max = st.mean = st.rms = st.peakToPeak = std::nan("");
        return s;
    }
    st.min = min_;
    st.max = max_;
    st.peakToPeak = max_ - min_;
    st.mean = sum_ / double(count_);
    st.rms = std::sqrt(squares_ / double(count_));
    if (units_per_second_ > 0)
        s.energy = energy_;
    return s;
}

// A NaN factor makes each product NaN, so the summary then has a count of 0 and NaN statistics
// without a check here.
void addPower(PowerAccumulator& acc, const Recording& r, double factor, std::size_t begin,
              std::size_t end)
{
    r.scan(begin, end, [&](std::size_t i, float torque, float position, float speed) {
        if (gapPoint(r, i, torque, position, speed))
            acc.gap();
        else
            acc.add(factor * double(torque) * double(speed), r.unitAt(i));
    });
}

// Only a clock axis gives real time. The 0 for record numbers and lines tells the callers to work
// out no energy.
int energyUnitsPerSecond(const Recording& r)
{
    return r.axis() == Recording::Axis::Clock ? r.unitsPerSecond() : 0;
}

// A start level at or above the stop level means cycles that go up, such as 5 and 1; -5 and -1
// give cycles that go down. total_ is built from units_per_second_, which must therefore be
// declared before it.
CycleAnalysis::CycleAnalysis(const Recording& recording, const CycleRule& rule,
                             const PowerFactor& power)
    : recording_(recording), rule_(rule), factor_(power.factor),
      rising_(rule.startLevel >= rule.stopLevel),
      units_per_second_(energyUnitsPerSecond(recording)), total_(units_per_second_)
{
    // A series with negative decimals() is taken as having no values, so its NaN points are not
    // noted as missing in the cycles.
    for (int s = 0; s < Recording::kSeriesCount; ++s)
        hasValues_[s] = recording.decimals(s) >= 0;
}

// Both levels are inclusive. With start 5 and stop 1, a value of 5 starts a cycle, 3 changes
// nothing and 1 ends it.
bool CycleAnalysis::started(double v) const
{
    return rising_ ? v >= rule_.startLevel : v <= rule_.startLevel;
}

bool CycleAnalysis::stopped(double v) const
{
    return rising_ ? v <= rule_.stopLevel : v >= rule_.stopLevel;
}

bool CycleAnalysis::feed(std::size_t points)
{
    const Recording& r = recording_;
    const std::size_t to = std::min(r.size(), next_ + points);
    r.scan(next_, to, [this, &r](std::size_t i, float torque, float position, float speed) {
        if (gapPoint(r, i, torque, position, speed)) {
            // Stays set until the next real point, where point() reads it; it may only be cleared
            // after that call.
            brokeSinceLast_ = true;
            total_.gap();
            return;
        }
        point(i, torque, position, speed);
        brokeSinceLast_ = false;
    });
    next_ = to;
    // finished_ makes the closing happen once, however often feed() is called after the end. An
    // empty recording finishes on the first call.
    if (next_ >= r.size() && !finished_) {
        if (inside_)
            close(true);
        finished_ = true;
    }
    return finished_;
}

double CycleAnalysis::progress() const
{
    return recording_.size() == 0 ? 1.0 : double(next_) / double(recording_.size());
}

void CycleAnalysis::point(std::size_t i, double torque, double position, double speed)
{
    const double p = factor_ * torque * speed;
    const int64_t unit = recording_.unitAt(i);
    total_.add(p, unit);
    // Indexed by channel number, so power must sit at kPowerChannel.
    const double values[kChannelCount] = {torque, position, speed, p};
    // A value on a level is judged as the file writes it, not as its float.
    const double v = rule_.channel < Recording::kSeriesCount
                         ? recording_.writtenValue(rule_.channel, values[rule_.channel])
                         : p;
    if (!inside_) {
        if (std::isnan(v) || !started(v)) {
            lastPower_ = p;
            lastUnit_ = unit;
            return;
        }
        inside_ = true;
        current_ = Cycle{};
        current_.begin = i;
        // Below any absolute speed, so that even a speed of 0 is taken as the first peak.
        peakSpeedAbs_ = -1;
        firstPosition_ = position;
        energy_ = 0;
    } else {
        if (brokeSinceLast_)
            current_.gap = true;
        // Not yet divided by the units per second; close() does that. Unlike total_, a NaN is not
        // skipped: one missing torque or speed leaves the energy of the whole cycle NaN.
        energy_ += 0.5 * (p + lastPower_) * double(unit - lastUnit_);
    }
    for (int s = 0; s < Recording::kSeriesCount; ++s)
        if (hasValues_[s] && std::isnan(values[s]))
            current_.missing |= 1u << s;
    // For a cycle that goes down the peak is the lowest torque. The strict comparison keeps the
    // first of equal peaks, and the position is taken from that same point.
    if (!std::isnan(torque) &&
        (std::isnan(current_.peakTorque) ||
         (rising_ ? torque > current_.peakTorque : torque < current_.peakTorque))) {
        current_.peakTorque = torque;
        current_.positionAtPeak = position;
    }
    // Compared without the sign but stored with it, so the direction of the fastest turn is kept.
    // NaN compares false and is passed over.
    if (std::abs(speed) > peakSpeedAbs_) {
        peakSpeedAbs_ = std::abs(speed);
        current_.peakSpeed = speed;
    }
    current_.finalTorque = torque;
    current_.finalPosition = position;
    last_ = i;
    lastPower_ = p;
    lastUnit_ = unit;
    // The first point may not end its own cycle: with both levels at 5, a value of 5 meets both
    // tests at once. A missing value does not end a cycle either. The point that stops the cycle
    // still belongs to it.
    if (i != current_.begin && !std::isnan(v) && stopped(v))
        close(false);
}

void CycleAnalysis::close(bool open)
{
    inside_ = false;
    Cycle& c = current_;
    c.open = open;
    // The end is exclusive and follows the last real point, so gap points after it are left out.
    c.end = last_ + 1;
    const Recording& r = recording_;
    const int64_t units = r.unitAt(last_) - r.unitAt(c.begin);
    c.duration = double(units) / r.unitsPerSecond();
    c.peakTorque = r.writtenValue(0, c.peakTorque);
    c.positionAtPeak = r.writtenValue(1, c.positionAtPeak);
    c.finalTorque = r.writtenValue(0, c.finalTorque);
    c.finalPosition = r.writtenValue(1, c.finalPosition);
    c.peakSpeed = r.writtenValue(2, c.peakSpeed);
    // Rounded again after the subtraction, since 0.3 - 0.1 gives 0.19999999999999998 in doubles
    // and would miss a lower limit of 0.2.
    c.angle = r.writtenValue(1, c.finalPosition - r.writtenValue(1, firstPosition_));
    // What happened during a gap is not known, so a cycle with one gets no energy and no mean
    // power.
    if (units_per_second_ > 0 && !c.gap) {
        c.energy = energy_ / units_per_second_;
        if (c.duration > 0)
            c.meanPower = c.energy / c.duration;
    }
    // Shorter cycles are dropped without a trace and appear in no count. An open one is kept
    // whatever its length, as its full duration is not known.
    if (c.open || c.duration >= rule_.minDuration)
        cycles_.push_back(c);
}

PowerSummary CycleAnalysis::power() const
{
    return total_.summary();
}

AnalysisResult analyse(const Recording& recording, const CycleRule& rule, const PowerFactor& power)
{
    CycleAnalysis a(recording, rule, power);
    a.feed(recording.size());
    AnalysisResult out;
    out.power = a.power();
    out.cycles = a.takeCycles();
    return out;
}

} // namespace core
