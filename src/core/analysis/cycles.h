#pragma once

#include "core/analysis/channel_units.h"
#include "core/analysis/recording.h"

#include <QString>

#include <cmath>
#include <cstddef>
#include <vector>

namespace core
{

// How cycles are found on one channel, the way the meter's trigger works: a
// cycle starts at the first point at or beyond the start level and ends at
// the first later point at or back beyond the stop level, so a dip between
// the two levels does not end it. A start level above the stop level finds
// rising cycles (start when v >= start, stop when v <= stop); below it,
// falling ones. Cycles shorter than the minimum duration are left out,
// except one the file ends inside: it may go on in the next file.
struct CycleRule {
    int channel = 0; // 0..3: torque, position, speed, power
    double startLevel = 0;
    double stopLevel = 0;
    double minDuration = 0; // seconds on a clock axis, else axis units
};

// One cycle: the points [begin, end) of the recording, its stop point
// included. Values NaN where the columns, units or a gap give none. The
// file's own values (peaks, finals, the angle) are as the file writes them.
struct Cycle {
    std::size_t begin = 0, end = 0;
    bool open = false;    // the file ended before the stop level
    bool gap = false;     // the recording has a gap in time inside the cycle
    unsigned missing = 0; // bit per series: a line inside has "---" where the file has numbers
    double duration = 0;
    // The largest torque of a rising cycle, the smallest of a falling one:
    // an overshoot of the other sign at its end is no peak.
    double peakTorque = std::nan("");
    double positionAtPeak = std::nan("");
    double finalTorque = std::nan("");
    double finalPosition = std::nan("");
    double angle = std::nan("");     // final position less the first
    double peakSpeed = std::nan(""); // largest in magnitude, with its sign
    double meanPower = std::nan(""); // energy over duration
    double energy = std::nan("");    // needs the clock axis and no gap
};

// Columns of the cycle table that take limits.
enum class CycleColumn {
    Duration,
    PeakTorque,
    PositionAtPeak,
    FinalTorque,
    FinalPosition,
    Angle,
    PeakSpeed,
    MeanPower,
    Energy,
};
inline constexpr int kCycleColumnCount = 9;

double cycleValue(const Cycle& c, CycleColumn column);
// "Peak torque [Nm]"; the duration in s on a clock axis, else in `axisUnit`.
QString cycleColumnTitle(CycleColumn column, const ChannelUnits& units, const QString& axisUnit);
// The name a limit is given by on the command line: "peak-torque".
QString cycleColumnKey(CycleColumn column);
bool parseCycleColumnKey(const QString& key, CycleColumn& out);

// A lower and an upper limit, each optional (NaN: none), on one column.
struct CycleLimit {
    CycleColumn column = CycleColumn::PeakTorque;
    double lower = std::nan("");
    double upper = std::nan("");
};

// "peak-torque=10:20", "angle=:90", "energy=0.5:"; either number may use
// "," or "." before its decimals. Returns an error text, empty when read.
QString parseCycleLimit(const QString& text, CycleLimit& out);

enum class CycleResult { Pass, Fail, Open };
struct CycleVerdict {
    CycleResult result = CycleResult::Pass;
    std::vector<CycleColumn> failed; // outside its limits, or without a value
};
// An open cycle is not judged: it may go on in the next file. A limited
// column without a value fails, since nothing shows it kept its limits.
CycleVerdict judgeCycle(const Cycle& c, const std::vector<CycleLimit>& limits);

// Statistics of derived power over a range, and the energy of its recorded
// time (intervals across a gap or without a value are left out).
struct PowerSummary {
    SeriesStats stats;
    double energy = std::nan("");
};

// Sums power point by point, in time order.
class PowerAccumulator
{
  public:
    // Energy needs the clock: `unitsPerSecond` 0 leaves it out.
    explicit PowerAccumulator(int unitsPerSecond) : units_per_second_(unitsPerSecond) {}
    // `unit`: the point's drawn time.
    void add(double p, int64_t unit);
    // The recording has a gap here: no energy across it.
    void gap() { haveLast_ = false; }
    PowerSummary summary() const;

  private:
    int units_per_second_;
    double sum_ = 0, squares_ = 0, min_ = 0, max_ = 0, energy_ = 0;
    std::size_t count_ = 0;
    bool haveLast_ = false;
    double lastPower_ = 0;
    int64_t lastUnit_ = 0;
};
// Power over the points [begin, end) added to `acc`, which must be made with
// energyUnitsPerSecond(r) (and may have been fed the points before `begin`).
void addPower(PowerAccumulator& acc, const Recording& r, double factor, std::size_t begin,
              std::size_t end);
int energyUnitsPerSecond(const Recording& r);

// One pass over a recording that finds cycles and sums derived power. It
// can be fed in slices (the review window does, between reports of the live
// window); feed() takes the points from where the last call ended.
class CycleAnalysis
{
  public:
    CycleAnalysis(const Recording& recording, const CycleRule& rule, const PowerFactor& power);

    // Feeds up to `points` more points; true once the whole recording is done.
    bool feed(std::size_t points);
    bool done() const { return next_ >= recording_.size() && finished_; }
    double progress() const;

    const std::vector<Cycle>& cycles() const { return cycles_; }
    std::vector<Cycle> takeCycles() { return std::move(cycles_); }
    PowerSummary power() const;

  private:
    bool started(double v) const;
    bool stopped(double v) const;
    void point(std::size_t i, double torque, double position, double speed);
    void close(bool open);

    const Recording& recording_;
    CycleRule rule_;
    double factor_;
    bool rising_;
    int units_per_second_; // 0 off the clock axis: no energy
    bool hasValues_[Recording::kSeriesCount];
    std::size_t next_ = 0;
    bool finished_ = false;
    std::vector<Cycle> cycles_;

    // The cycle being followed.
    bool inside_ = false;
    Cycle current_;
    double peakSpeedAbs_ = -1;
    double firstPosition_ = std::nan("");
    std::size_t last_ = 0; // last point with values
    double energy_ = 0;
    bool brokeSinceLast_ = false;

    double lastPower_ = std::nan("");
    int64_t lastUnit_ = 0;
    PowerAccumulator total_;
};

// Finds every cycle and sums power in one go.
struct AnalysisResult {
    std::vector<Cycle> cycles;
    PowerSummary power;
};
AnalysisResult analyse(const Recording& recording, const CycleRule& rule, const PowerFactor& power);

} // namespace core
