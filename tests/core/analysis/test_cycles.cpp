#include "core/analysis/channel_units.h"
#include "core/analysis/cycle_report.h"
#include "core/analysis/cycles.h"
#include "core/files/measurement_file.h"
#include "core/analysis/power_series.h"
#include "core/meter/protocol.h"
#include "core/analysis/recording_reader.h"
#include "core/analysis/xy_density.h"

#include "support/columns.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{

using core::Cycle;
using core::CycleColumn;
using core::CycleRule;

constexpr double kPi = 3.14159265358979323846;

using testing_support::allColumns;

struct Sample {
    qint64 ms;
    float torque, position, speed;
};

// Writes the samples as the program records them and loads them for review.
class RecordedFile
{
  public:
    RecordedFile(const std::vector<Sample>& samples, QChar sep = QLatin1Char('.'))
    {
        path_ = dir_.filePath(QStringLiteral("cycles.csv"));
        const QDateTime start(QDate(2026, 3, 2), QTime(8, 0, 0));
        QString text;
        int number = 1;
        for (const Sample& s : samples) {
            const QDateTime when = start.addMSecs(s.ms);
            core::appendMeasurementLine(text, allColumns(), when.date(), when.time(), number++,
                                        s.torque, s.position, s.speed, 3, 3, sep);
        }
        QFile f(path_);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toLatin1());
        f.close();
        core::LoadOptions serial;
        serial.workers = 0;
        core::LoadResult loaded = core::RecordingLoader::load(path_, allColumns(), serial);
        EXPECT_TRUE(loaded.recording) << loaded.error.toStdString();
        recording_ = std::move(loaded.recording);
    }
    const core::Recording& recording() const { return *recording_; }
    QString path() const { return path_; }

  private:
    QTemporaryDir dir_;
    QString path_;
    std::unique_ptr<core::Recording> recording_;
};

// Torque values 10 ms apart (plus two seconds after line `gapAfter`);
// position 10 per line, so positions name lines; speed three times the torque.
std::vector<Sample> torqueLines(const std::vector<float>& torque, int gapAfter = -1)
{
    std::vector<Sample> out;
    qint64 ms = 0;
    for (std::size_t i = 0; i < torque.size(); ++i) {
        out.push_back({ms, torque[i], float(10 * i), 3 * torque[i]});
        ms += 10 + (int(i) == gapAfter ? 2000 : 0);
    }
    return out;
}

struct ExpectedCycle {
    int firstLine, lastLine;
    float peak;
    int peakLine;
    bool open, gap;
};

struct DetectionCase {
    const char* name;
    std::vector<float> torque;
    int gapAfter;
    double start, stop, minDuration;
    std::vector<ExpectedCycle> cycles;
};

TEST(CycleDetection, FindsCyclesKnownByConstruction)
{
    const std::vector<DetectionCase> cases = {
        {"two rising cycles",
         {0, 6, 8, 10, 7, 3, 0.5f, 0, 0, 6, 12, 0},
         -1, 5, 1, 0,
         {{1, 6, 10, 3, false, false}, {9, 11, 12, 10, false, false}}},
        {"a cycle shorter than the minimum is left out",
         {0, 6, 0, 0, 6, 7, 8, 9, 9, 0},
         -1, 5, 1, 0.045,
         {{4, 9, 9, 7, false, false}}},
        {"a dip between the levels does not end the cycle",
         {0, 6, 8, 3, 2, 9, 0.5f, 0},
         -1, 5, 1, 0,
         {{1, 6, 9, 5, false, false}}},
        {"reaching the stop level ends it",
         {0, 6, 8, 1, 9, 0.5f},
         -1, 5, 1, 0,
         {{1, 3, 8, 2, false, false}, {4, 5, 9, 4, false, false}}},
        {"a cycle still open at the end of the file",
         {0, 6, 0, 0, 6, 8, 10},
         -1, 5, 1, 0,
         {{1, 2, 6, 1, false, false}, {4, 6, 10, 6, true, false}}},
        {"a gap in time inside a cycle",
         {0, 6, 8, 9, 0.5f, 0},
         2, 5, 1, 0,
         {{1, 4, 9, 3, false, true}}},
        {"falling cycles when the start level is below the stop level",
         {0, -6, -8, -2, -0.5f, 0},
         -1, -5, -1, 0,
         {{1, 4, -8, 2, false, false}}},
    };
    core::ChannelUnits units;
    units.position = core::PositionUnit::Deg;
    for (const DetectionCase& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<Sample> samples = torqueLines(k.torque, k.gapAfter);
        RecordedFile file(samples);
        CycleRule rule;
        rule.startLevel = k.start;
        rule.stopLevel = k.stop;
        rule.minDuration = k.minDuration;
        const core::AnalysisResult result = core::analyse(
            file.recording(), rule, core::powerFactor(units, allColumns()));
        ASSERT_EQ(result.cycles.size(), k.cycles.size());
        for (std::size_t n = 0; n < k.cycles.size(); ++n) {
            const ExpectedCycle& e = k.cycles[n];
            const Cycle& c = result.cycles[n];
            SCOPED_TRACE(n);
            EXPECT_EQ(c.positionAtPeak, 10.0 * e.peakLine);
            EXPECT_FLOAT_EQ(c.peakTorque, e.peak);
            EXPECT_FLOAT_EQ(c.peakSpeed, 3 * e.peak);
            EXPECT_EQ(c.finalPosition, 10.0 * e.lastLine);
            EXPECT_EQ(c.angle, 10.0 * (e.lastLine - e.firstLine));
            EXPECT_FLOAT_EQ(c.finalTorque, k.torque[std::size_t(e.lastLine)]);
            EXPECT_NEAR(c.duration,
                        (samples[std::size_t(e.lastLine)].ms - samples[std::size_t(e.firstLine)].ms) /
                            1000.0,
                        1e-9);
            EXPECT_EQ(c.open, e.open);
            EXPECT_EQ(c.gap, e.gap);
            // Energy across a gap is not known.
            EXPECT_EQ(std::isnan(c.energy), e.gap);
        }
    }
}

// 2 Nm at 360 deg/s is 4 pi W; a cycle on speed of 0.3 s, the last 0.1 s
// ramping down, holds exactly pi J.
TEST(CycleDetection, EnergyAndMeanPowerOfACycleOnSpeed)
{
    RecordedFile file({{0, 2, 0, 0}, {100, 2, 36, 360}, {200, 2, 72, 360},
                       {300, 2, 108, 360}, {400, 2, 144, 0}, {500, 2, 144, 0}});
    core::ChannelUnits units;
    units.position = core::PositionUnit::Deg;
    CycleRule rule;
    rule.channel = 2;
    rule.startLevel = 100;
    rule.stopLevel = 50;
    const core::AnalysisResult result =
        core::analyse(file.recording(), rule, core::powerFactor(units, allColumns()));
    ASSERT_EQ(result.cycles.size(), 1u);
    EXPECT_NEAR(result.cycles[0].energy, kPi, 1e-6);
    EXPECT_NEAR(result.cycles[0].meanPower, kPi / 0.3, 1e-5);
    EXPECT_NEAR(result.cycles[0].angle, 108, 1e-9);
    EXPECT_NEAR(result.power.stats.max, 4 * kPi, 1e-5);
    EXPECT_EQ(result.power.stats.count, 6u);
    // The file adds the ramp up before the cycle: 0.2 pi J.
    EXPECT_NEAR(result.power.energy, 1.2 * kPi, 1e-6);
}

TEST(PowerFactor, EveryUnitCombination)
{
    const core::TorqueUnit torques[] = {core::TorqueUnit::Nm, core::TorqueUnit::Ncm};
    const core::PositionUnit positions[] = {core::PositionUnit::Counts, core::PositionUnit::Revol,
                                            core::PositionUnit::Deg};
    const core::SpeedBase bases[] = {core::SpeedBase::PerSec, core::SpeedBase::PerMin,
                                     core::SpeedBase::PerHour};
    const core::PowerUnit powers[] = {core::PowerUnit::W, core::PowerUnit::KW};
    // 1.5 torque units at 120 position units per time base, by hand: newton
    // metres times revolutions per second times 2 pi.
    for (auto t : torques)
        for (auto p : positions)
            for (auto s : bases)
                for (auto w : powers) {
                    core::ChannelUnits u{t, p, s, 500, w};
                    SCOPED_TRACE((core::channelTitle(0, u) + core::channelTitle(2, u) +
                                  core::channelTitle(3, u))
                                     .toStdString());
                    const double nm = t == core::TorqueUnit::Nm ? 1.5 : 0.015;
                    const double perRevol = p == core::PositionUnit::Counts  ? 500
                                            : p == core::PositionUnit::Revol ? 1
                                                                             : 360;
                    const double seconds = s == core::SpeedBase::PerSec   ? 1
                                           : s == core::SpeedBase::PerMin ? 60
                                                                          : 3600;
                    const double watts = 2 * kPi * nm * (120 / perRevol / seconds);
                    const core::PowerFactor f = core::powerFactor(u, allColumns());
                    ASSERT_TRUE(f.ok());
                    EXPECT_NEAR(f.factor * 1.5 * 120,
                                w == core::PowerUnit::W ? watts : watts / 1000, 1e-12);
                }
    // Anchors: 10 Nm at 60 revol/min is 20 pi W; 100 Ncm at 360 deg/sec is 2 pi W.
    EXPECT_NEAR(core::powerFactor({core::TorqueUnit::Nm, core::PositionUnit::Revol,
                                   core::SpeedBase::PerMin, 0, core::PowerUnit::W},
                                  allColumns())
                        .factor *
                    10 * 60,
                20 * kPi, 1e-9);
    EXPECT_NEAR(core::powerFactor({core::TorqueUnit::Ncm, core::PositionUnit::Deg,
                                   core::SpeedBase::PerSec, 0, core::PowerUnit::W},
                                  allColumns())
                        .factor *
                    100 * 360,
                2 * kPi, 1e-9);
}

TEST(PowerFactor, SaysWhyWhenUnitsOrColumnsDoNotAllowIt)
{
    core::MeasurementColumns noSpeed = allColumns();
    noSpeed.speed = false;
    core::MeasurementColumns noTorque = allColumns();
    noTorque.torque = false;
    const core::ChannelUnits counts{core::TorqueUnit::Nm, core::PositionUnit::Counts,
                                    core::SpeedBase::PerSec, 0, core::PowerUnit::W};
    core::ChannelUnits revol = counts;
    revol.position = core::PositionUnit::Revol;
    const struct {
        core::ChannelUnits units;
        core::MeasurementColumns columns;
        const char* reason;
    } cases[] = {
        {counts, allColumns(),
         "Power needs the counts per revolution when the position is in counts."},
        {revol, noSpeed, "Power needs the torque and the speed columns."},
        {revol, noTorque, "Power needs the torque and the speed columns."},
    };
    for (const auto& k : cases) {
        const core::PowerFactor f = core::powerFactor(k.units, k.columns);
        EXPECT_FALSE(f.ok());
        EXPECT_EQ(f.reason.toStdString(), k.reason);
    }

    // The report gives the reason where the number would stand, and cycles
    // have no power or energy.
    RecordedFile file(torqueLines({0, 6, 0}));
    core::AnalysisSetup setup;
    setup.columns = allColumns();
    setup.units = counts;
    setup.rule.startLevel = 5;
    setup.rule.stopLevel = 1;
    const core::AnalysisResult result =
        core::analyse(file.recording(), setup.rule, core::powerFactor(counts, allColumns()));
    ASSERT_EQ(result.cycles.size(), 1u);
    EXPECT_TRUE(std::isnan(result.cycles[0].meanPower));
    EXPECT_TRUE(core::analysisReport(file.recording(), setup, result)
                    .contains(QStringLiteral("Power [W];Power needs the counts per revolution "
                                             "when the position is in counts.;\r\n")));
}

TEST(CycleLimits, JudgeEachRowAndCountThem)
{
    Cycle inside, high, noEnergy, open;
    inside.peakTorque = 10;
    inside.angle = 80;
    inside.energy = 1;
    high = inside;
    high.peakTorque = 12.5;
    high.angle = 95;
    noEnergy = inside;
    noEnergy.energy = std::nan("");
    noEnergy.gap = true;
    open = high;
    open.open = true;
    const std::vector<core::CycleLimit> limits = {{CycleColumn::PeakTorque, 9, 11},
                                                  {CycleColumn::Angle, std::nan(""), 90},
                                                  {CycleColumn::Energy, 0.5, std::nan("")}};
    EXPECT_EQ(core::judgeCycle(inside, limits).result, core::CycleResult::Pass);
    const core::CycleVerdict v = core::judgeCycle(high, limits);
    EXPECT_EQ(v.result, core::CycleResult::Fail);
    EXPECT_EQ(core::noteText(high, v).toStdString(), "peak-torque, angle");
    // A limited value that is not known cannot be shown to pass.
    const core::CycleVerdict gap = core::judgeCycle(noEnergy, limits);
    EXPECT_EQ(gap.result, core::CycleResult::Fail);
    EXPECT_EQ(core::noteText(noEnergy, gap).toStdString(), "energy, gap in time");
    EXPECT_EQ(core::judgeCycle(open, limits).result, core::CycleResult::Open);
    const core::CycleCounts n = core::countResults({inside, high, noEnergy, open}, limits);
    EXPECT_EQ(n.passed, 1u);
    EXPECT_EQ(n.failed, 2u);
    EXPECT_EQ(n.open, 1u);
}

TEST(CycleReport, NumbersWithTheSourceSeparator)
{
    const struct {
        double v;
        const char* text;
    } cases[] = {{0, "0"},           {12.5, "12,5"},        {-0.000125, "-0,000125"},
                 {1234567.8, "1234568"}, {1e8, "100000000"}, {2.0f / 3, "0,6666667"},
                 {std::nan(""), "---"},  {1e30, "1E30"}};
    for (const auto& k : cases)
        EXPECT_EQ(core::compactNumber(k.v, QLatin1Char(',')).toStdString(), k.text);

    RecordedFile file(torqueLines({0, 6.5f, 8.25f, 0.5f, 0}), QLatin1Char(','));
    core::AnalysisSetup setup;
    setup.columns = allColumns();
    setup.units.position = core::PositionUnit::Revol;
    setup.rule.startLevel = 5;
    setup.rule.stopLevel = 1;
    setup.limits = {{CycleColumn::PeakTorque, 8, 8.2}};
    setup.decimalSep = QLatin1Char(',');
    const QString report = core::analysisReport(
        file.recording(), setup,
        core::analyse(file.recording(), setup.rule, core::powerFactor(setup.units, allColumns())));
    EXPECT_TRUE(report.contains(
        QStringLiteral("No.;Start;Duration [s];Peak torque [Nm];Position at peak [revol];Final "
                       "torque [Nm];Final position [revol];Angle [revol];Peak speed "
                       "[revol/sec];Mean power [W];Energy [J];Result;Note;\r\n"
                       "1;2-3-2026 8:00:00.010;0,02;8,25;20;0,5;30;20;24,75;")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral(";fail;peak-torque;\r\n")));
    EXPECT_TRUE(report.endsWith(
        QStringLiteral("Cycles;1;passed;0;failed;1;open;0;\r\n")));
}

} // namespace

namespace
{

TEST(CycleLimits, ReadFromTheirText)
{
    const struct {
        const char* text;
        bool ok;
        CycleColumn column;
        double lower, upper;
    } cases[] = {
        {"peak-torque=10:20", true, CycleColumn::PeakTorque, 10, 20},
        {"Angle=:90,5", true, CycleColumn::Angle, std::nan(""), 90.5},
        {"energy=0.5:", true, CycleColumn::Energy, 0.5, std::nan("")},
        {"energy=:", false, CycleColumn::Energy, 0, 0},
        {"torque=1:2", false, CycleColumn::Energy, 0, 0},
        {"angle=5:1", false, CycleColumn::Energy, 0, 0},
        {"angle=a:1", false, CycleColumn::Energy, 0, 0},
        {"angle=1", false, CycleColumn::Energy, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        core::CycleLimit l;
        const QString error = core::parseCycleLimit(QString::fromLatin1(k.text), l);
        EXPECT_EQ(error.isEmpty(), k.ok) << error.toStdString();
        if (!k.ok)
            continue;
        EXPECT_EQ(l.column, k.column);
        EXPECT_EQ(std::isnan(l.lower), std::isnan(k.lower));
        EXPECT_EQ(std::isnan(l.upper), std::isnan(k.upper));
        if (!std::isnan(k.lower)) {
            EXPECT_EQ(l.lower, k.lower);
        }
        if (!std::isnan(k.upper)) {
            EXPECT_EQ(l.upper, k.upper);
        }
    }
}

} // namespace

namespace
{

TEST(PowerFactor, MeterUnitsFromItsSettingsReport)
{
    const core::ChannelUnits fallback{core::TorqueUnit::Nm, core::PositionUnit::Revol,
                                      core::SpeedBase::PerHour, 360, core::PowerUnit::KW};
    core::DeviceSettings s;
    s.TorqueUnit = 1;
    s.PositionUnit = 2;
    s.SpeedUnit = 1;
    s.CountsPerRevol = 4000;
    const core::ChannelUnits u = core::meterUnits(s, fallback);
    EXPECT_EQ(u.torque, core::TorqueUnit::Ncm);
    EXPECT_EQ(u.position, core::PositionUnit::Deg);
    EXPECT_EQ(u.speed, core::SpeedBase::PerMin);
    EXPECT_EQ(u.countsPerRevol, 4000);
    EXPECT_EQ(u.power, core::PowerUnit::KW); // the meter has no power unit
    // Values beyond the lists keep what was there.
    s.TorqueUnit = 7;
    s.PositionUnit = 3;
    s.SpeedUnit = 5;
    s.CountsPerRevol = -5;
    const core::ChannelUnits kept = core::meterUnits(s, fallback);
    EXPECT_EQ(kept.torque, fallback.torque);
    EXPECT_EQ(kept.position, fallback.position);
    EXPECT_EQ(kept.speed, fallback.speed);
    EXPECT_EQ(kept.countsPerRevol, 360);
}

} // namespace

namespace
{

// Torque against position: each point lands in the cell its values name.
TEST(XyDensity, CountsEachPointInItsCell)
{
    // Torque 0, 6, 8, 10, 7 at positions 0, 10, 20, 30, 40.
    RecordedFile file(torqueLines({0, 6, 8, 10, 7}));
    const core::Recording& r = file.recording();
    double lo = 0, hi = 0;
    ASSERT_TRUE(core::channelRange(r, 1, 0, 0, r.size(), lo, hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 40);
    core::XyDensity grid(4, 5, 0, 40, 0, 10); // cells 10 wide, 2 high
    grid.add(r, 1, 0, 0, 0, r.size());
    EXPECT_EQ(grid.total(), 5u);
    EXPECT_EQ(grid.count(0, 0), 1u); // (0, 0)
    EXPECT_EQ(grid.count(1, 3), 1u); // (10, 6)
    EXPECT_EQ(grid.count(2, 4), 1u); // (20, 8)
    EXPECT_EQ(grid.count(3, 4), 1u); // (30, 10): the upper edge is in the top row
    EXPECT_EQ(grid.count(3, 3), 1u); // (40, 7): the right edge is in the last column
    EXPECT_EQ(grid.count(2, 3), 0u);
    EXPECT_EQ(grid.maxCount(), 1u);
    // Power needs its factor: without one, no point has a value.
    core::XyDensity none(4, 4, 0, 40, 0, 10);
    none.add(r, 1, core::kPowerChannel, std::nan(""), 0, r.size());
    EXPECT_EQ(none.total(), 0u);
    // Over the power's own range every point is counted: the largest power
    // (0.017 * 10 * 30) is binned as its range gives it, not a rounding above.
    ASSERT_TRUE(core::channelRange(r, core::kPowerChannel, 0.017, 0, r.size(), lo, hi));
    core::XyDensity power(3, 2, lo, hi, 0, 10);
    power.add(r, core::kPowerChannel, 0, 0.017, 0, r.size());
    EXPECT_EQ(power.total(), 5u);
    EXPECT_EQ(power.count(2, 1), 1u); // (5.1, 10)
}

// Ranges of power read from the envelope are those of every point, in any
// span (inside a block, across blocks, across the store's file and memory),
// with points lacking torque or speed noted, for any factor's sign.
TEST(PowerSeries, EnvelopeRangesAreThoseOfEveryPoint)
{
    QTemporaryDir dir;
    core::ChartStore::Options store;
    store.blockShift = 8; // most blocks in the store's file
    store.memoryBlocks = 1;
    store.spillDir = dir.path();
    core::Recording r(core::Recording::Axis::Line, store);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-50, 50);
    for (int i = 0; i < 5000; ++i) {
        float v[3] = {value(rng), value(rng), value(rng)};
        if (i % 997 == 0)
            v[2] = std::nanf(""); // no speed on this line
        r.appendLine(i, v, 0);
    }
    const core::PowerEnvelope envelope(r);
    EXPECT_LT(envelope.bytes(), r.size() / 2);
    std::uniform_int_distribution<std::size_t> index(0, r.size());
    for (double factor : {0.017, -3.0, std::nan("")}) {
        const core::PowerSeries exact(r, factor), fast(r, factor, &envelope);
        for (int k = 0; k < 300; ++k) {
            std::size_t a = index(rng), b = index(rng);
            if (a > b)
                std::swap(a, b);
            if (k == 0) {
                a = 0;
                b = r.size();
            }
            float lo = NAN, hi = NAN;
            for (std::size_t i = a; i < b; ++i) {
                const float p = exact.valueAt(0, i);
                if (!std::isnan(p)) {
                    lo = std::isnan(lo) ? p : std::min(lo, p);
                    hi = std::isnan(hi) ? p : std::max(hi, p);
                }
            }
            SCOPED_TRACE(testing::Message() << factor << ": " << a << ".." << b);
            for (const core::PowerSeries* s : {&exact, &fast}) {
                const core::ChartStore::Range got = s->range(0, a, b);
                EXPECT_TRUE(got.min == lo || (std::isnan(got.min) && std::isnan(lo)));
                EXPECT_TRUE(got.max == hi || (std::isnan(got.max) && std::isnan(hi)));
            }
            // A point without power breaks the line drawn over it.
            std::vector<core::ChartSample> withBreak, fromEnvelope;
            exact.decimate(double(a), double(b), 3, withBreak);
            fast.decimate(double(a), double(b), 3, fromEnvelope);
            ASSERT_EQ(withBreak.size(), fromEnvelope.size());
            for (std::size_t i = 0; i < withBreak.size(); ++i)
                EXPECT_TRUE(withBreak[i].v == fromEnvelope[i].v ||
                            (std::isnan(withBreak[i].v) && std::isnan(fromEnvelope[i].v)));
        }
    }
}

} // namespace
