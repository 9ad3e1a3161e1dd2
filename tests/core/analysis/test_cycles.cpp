/*
 * Checks how recorded torque, position and speed are cut into cycles, judged against limits,
 * turned into power and energy, and reported, mostly against figures worked out by hand. Most
 * tests build a RecordedFile, which writes a real file in a temporary directory and loads it back,
 * so parsing is part of what they cover. The recording then goes to core::analyse with a CycleRule
 * and the factor from core::powerFactor, and the cycles that come back go on to judgeCycle,
 * cycleRow or analysisReport. The setup given to the report has to hold the same units and columns
 * that the factor was made from. Other tests call the parsers, number formatters, density grid and
 * power envelope directly.
 */
#include "core/analysis/channel_units.h"
#include "core/analysis/cycle_report.h"
#include "core/analysis/cycles.h"
#include "core/analysis/power_series.h"
#include "core/analysis/recording_reader.h"
#include "core/analysis/xy_density.h"
#include "core/files/measurement_file.h"
#include "core/meter/protocol.h"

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

// One recorded line; ms counts from the start of the recording, not from the line before.
struct Sample {
    qint64 ms;
    float torque, position, speed;
};

// Writes the samples as the program records them and loads them for review.
class RecordedFile
{
  public:
    // Every line is written with all the columns, so allColumns() has to be given both to the
    // writer and to load; a difference would shift the fields when they are read.
    RecordedFile(const std::vector<Sample>& samples, QChar sep = QLatin1Char('.'))
    {
        // A fixed start keeps the report text predictable: a cycle that starts on the second line,
        // 10 ms later, is printed as 2-3-2026 8:00:00.010.
        const QDateTime start(QDate(2026, 3, 2), QTime(8, 0, 0));
        QString text;
        int number = 1;
        for (const Sample& s : samples) {
            const QDateTime when = start.addMSecs(s.ms);
            core::appendMeasurementLine(text, allColumns(), when.date(), when.time(), number++,
                                        s.torque, s.position, s.speed, 3, 3, sep);
        }
        load(text.toLatin1(), allColumns());
    }
    // Lines as given, each after a time of day 10 ms on from the last one's,
    // with the columns Time and those `columns` ticks besides: digits the
    // program's own recorder would not write (seven significant, "---").
    RecordedFile(const std::vector<const char*>& values, const core::MeasurementColumns& columns)
    {
        QByteArray text;
        for (std::size_t i = 0; i < values.size(); ++i)
            text += QStringLiteral("8:00:%1;%2;")
                        .arg(10 + i / 100, 2, 10, QLatin1Char('0'))
                        .arg(10 * (i % 100))
                        .toLatin1() +
                    values[i] + "\r\n";
        // The lines built above start with a time and hold neither date nor number, so those flags
        // are forced here whatever the caller passed. Only this copy changes; a caller that also
        // fills an AnalysisSetup has to set time there itself.
        core::MeasurementColumns c = columns;
        c.date = c.number = false;
        c.time = true;
        load(text, c);
    }
    // The reference points into recording_, so it must not outlive this object.
    const core::Recording& recording() const { return *recording_; }
    QString path() const { return path_; }

  private:
    void load(const QByteArray& text, const core::MeasurementColumns& columns)
    {
        path_ = dir_.filePath(QStringLiteral("cycles.csv"));
        QFile f(path_);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        // Closing writes out what is still buffered; the loader opens the file by its path and
        // would otherwise find it incomplete.
        f.close();
        core::LoadOptions serial;
        serial.workers = 0;
        core::LoadResult loaded = core::RecordingLoader::load(path_, columns, serial);
        EXPECT_TRUE(loaded.recording) << loaded.error.toStdString();
        recording_ = std::move(loaded.recording);
    }

    // Members are destroyed in reverse order, so the recording is released first and the directory
    // with its file is removed last. Keep dir_ ahead of recording_.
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
        // The line has been added already, so the extra time falls before the next one. With
        // gapAfter 2 the lines lie at 0, 10, 20, 2030 and 2040 ms. The default of -1 matches no
        // line.
        ms += 10 + (int(i) == gapAfter ? 2000 : 0);
    }
    return out;
}

// Lines are counted from 0. lastLine is the line that reaches the stop level and still belongs to
// the cycle, or the last line of the file when the cycle is open.
struct ExpectedCycle {
    int firstLine, lastLine;
    float peak;
    int peakLine;
    bool open, gap;
    // Needed only where the largest speed is not on the line of the peak torque, as in the
    // overshoot cases.
    float peakSpeed = std::nanf(""); // NaN: three times the peak torque
};

// A start level above the stop level looks for rising cycles, one below it for falling ones.
// minDuration is in seconds, and gapAfter is passed on to torqueLines.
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
         -1,
         5,
         1,
         0,
         {{1, 6, 10, 3, false, false}, {9, 11, 12, 10, false, false}}},
        {"a cycle shorter than the minimum is left out",
         {0, 6, 0, 0, 6, 7, 8, 9, 9, 0},
         -1,
         5,
         1,
         0.045,
         {{4, 9, 9, 7, false, false}}},
        {"a dip between the levels does not end the cycle",
         {0, 6, 8, 3, 2, 9, 0.5f, 0},
         -1,
         5,
         1,
         0,
         {{1, 6, 9, 5, false, false}}},
        {"reaching the stop level ends it",
         {0, 6, 8, 1, 9, 0.5f},
         -1,
         5,
         1,
         0,
         {{1, 3, 8, 2, false, false}, {4, 5, 9, 4, false, false}}},
        {"a cycle still open at the end of the file",
         {0, 6, 0, 0, 6, 8, 10},
         -1,
         5,
         1,
         0,
         {{1, 2, 6, 1, false, false}, {4, 6, 10, 6, true, false}}},
        {"a gap in time inside a cycle",
         {0, 6, 8, 9, 0.5f, 0},
         2,
         5,
         1,
         0,
         {{1, 4, 9, 3, false, true}}},
        {"falling cycles when the start level is below the stop level",
         {0, -6, -8, -2, -0.5f, 0},
         -1,
         -5,
         -1,
         0,
         {{1, 4, -8, 2, false, false}}},
        // The peak follows the cycle's direction; speed keeps its largest magnitude.
        {"an overshoot of the other sign at the end of a rising cycle is no peak",
         {0, 3, 11, 5, -20, 0},
         -1,
         2,
         -0.5,
         0,
         {{1, 4, 11, 2, false, false, -60}}},
        {"nor at the end of a falling one",
         {0, -3, -11, -5, 20, 0},
         -1,
         -2,
         0.5,
         0,
         {{1, 4, -11, 2, false, false, 60}}},
        {"a short cycle the file ends inside is kept, open",
         {0, 6, 0, 0, 6, 8},
         -1,
         5,
         1,
         0.045,
         {{4, 5, 8, 5, true, false}}},
    };
    // Degrees need no counts per revolution, so a power factor exists in every case and a NaN
    // energy can only come from the gap.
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
        const core::AnalysisResult result =
            core::analyse(file.recording(), rule, core::powerFactor(units, allColumns()));
        // This has to stop the test, because the loop below indexes the result by the expected
        // cycles and would read past the end if there were fewer.
        ASSERT_EQ(result.cycles.size(), k.cycles.size());
        for (std::size_t n = 0; n < k.cycles.size(); ++n) {
            const ExpectedCycle& e = k.cycles[n];
            const Cycle& c = result.cycles[n];
            SCOPED_TRACE(n);
            EXPECT_EQ(c.positionAtPeak, 10.0 * e.peakLine);
            EXPECT_FLOAT_EQ(c.peakTorque, e.peak);
            EXPECT_FLOAT_EQ(c.peakSpeed, std::isnan(e.peakSpeed) ? 3 * e.peak : e.peakSpeed);
            EXPECT_EQ(c.finalPosition, 10.0 * e.lastLine);
            EXPECT_EQ(c.angle, 10.0 * (e.lastLine - e.firstLine));
            EXPECT_FLOAT_EQ(c.finalTorque, k.torque[std::size_t(e.lastLine)]);
            EXPECT_NEAR(
                c.duration,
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
// The same again 0.6 s later: each cycle's energy is its own.
TEST(CycleDetection, EnergyAndMeanPowerOfACycleOnSpeed)
{
    // The cycle runs from 100 ms, where the speed passes 100, to 400 ms, where it falls to 50 or
    // less. Power is 4 pi W for 0.2 s, which is 0.8 pi J, and then falls in a straight line to 0
    // over 0.1 s, which adds 0.2 pi J. The position goes from 36 to 144, an angle of 108.
    std::vector<Sample> turn = {{0, 2, 0, 0},       {100, 2, 36, 360}, {200, 2, 72, 360},
                                {300, 2, 108, 360}, {400, 2, 144, 0},  {500, 2, 144, 0}};
    // The bound is the fixed 6, not turn.size(), because the vector grows as it is read. Each copy
    // goes on from 144 degrees, where the first turn stopped.
    for (std::size_t i = 0; i < 6; ++i)
        turn.push_back({turn[i].ms + 600, 2, 144 + turn[i].position, turn[i].speed});
    RecordedFile file(turn);
    core::ChannelUnits units;
    units.position = core::PositionUnit::Deg;
    CycleRule rule;
    // Channels count torque as 0, position as 1 and speed as 2, so the levels below are speeds in
    // degrees per second.
    rule.channel = 2;
    rule.startLevel = 100;
    rule.stopLevel = 50;
    const core::AnalysisResult result =
        core::analyse(file.recording(), rule, core::powerFactor(units, allColumns()));
    ASSERT_EQ(result.cycles.size(), 2u);
    for (const Cycle& c : result.cycles) {
        EXPECT_NEAR(c.energy, kPi, 1e-6);
        // Mean power is the energy divided by the cycle's own 0.3 s, about 10.47 W, and so stays
        // below the 4 pi W reached at full speed.
        EXPECT_NEAR(c.meanPower, kPi / 0.3, 1e-5);
        EXPECT_NEAR(c.angle, 108, 1e-9);
    }
    EXPECT_NEAR(result.power.stats.max, 4 * kPi, 1e-5);
    // Lines at zero speed have a power of 0 and are counted; only lines lacking a value would be
    // left out.
    EXPECT_EQ(result.power.stats.count, 12u);
    // The file adds the ramps up before the cycles: 0.2 pi J each.
    EXPECT_NEAR(result.power.energy, 2.4 * kPi, 1e-6);
}

// The expected power is worked out separately for each combination, so a wrong conversion in one
// unit shows only in the combinations that use it, which the trace names.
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
                    // The 500 counts per revolution matter only when the position is in counts;
                    // the other position units must give the same factor whatever this number is.
                    core::ChannelUnits u{t, p, s, 500, w};
                    SCOPED_TRACE((core::channelTitle(0, u) + core::channelTitle(2, u) +
                                  core::channelTitle(3, u))
                                     .toStdString());
                    const double nm = t == core::TorqueUnit::Nm ? 1.5 : 0.015;
                    // For degrees per second, 120 / 360 is a third of a revolution per second, and
                    // 2 pi * 1.5 Nm / 3 gives pi W.
                    const double perRevol = p == core::PositionUnit::Counts  ? 500
                                            : p == core::PositionUnit::Revol ? 1
                                                                             : 360;
                    const double seconds = s == core::SpeedBase::PerSec   ? 1
                                           : s == core::SpeedBase::PerMin ? 60
                                                                          : 3600;
                    const double watts = 2 * kPi * nm * (120 / perRevol / seconds);
                    const core::PowerFactor f = core::powerFactor(u, allColumns());
                    ASSERT_TRUE(f.ok());
                    // The factor is used by multiplying it with torque and speed as recorded; the
                    // choice between W and kW is already part of it.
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
    // The counts per revolution are 0 here and do no harm, since the position is in degrees. 100
    // Ncm is 1 Nm, and 360 degrees per second is one revolution per second.
    EXPECT_NEAR(core::powerFactor({core::TorqueUnit::Ncm, core::PositionUnit::Deg,
                                   core::SpeedBase::PerSec, 0, core::PowerUnit::W},
                                  allColumns())
                        .factor *
                    100 * 360,
                2 * kPi, 1e-9);
}

// A missing factor is not an error: ok() is false and reason holds the sentence that the report
// prints.
TEST(PowerFactor, SaysWhyWhenUnitsOrColumnsDoNotAllowIt)
{
    core::MeasurementColumns noSpeed = allColumns();
    noSpeed.speed = false;
    core::MeasurementColumns noTorque = allColumns();
    noTorque.torque = false;
    // With position in counts, speed is in counts too, and 0 counts per revolution leave no way to
    // turn it into revolutions.
    const core::ChannelUnits counts{core::TorqueUnit::Nm, core::PositionUnit::Counts,
                                    core::SpeedBase::PerSec, 0, core::PowerUnit::W};
    // Revolutions remove the first obstacle, so in the cases that use these units the missing
    // column is the only reason left.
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
    // The report takes its units from the setup and the cycles take theirs from the factor, so
    // both are given the same counts units.
    core::AnalysisSetup setup;
    setup.columns = allColumns();
    setup.units = counts;
    setup.rule.startLevel = 5;
    setup.rule.stopLevel = 1;
    const core::AnalysisResult result =
        core::analyse(file.recording(), setup.rule, core::powerFactor(counts, allColumns()));
    ASSERT_EQ(result.cycles.size(), 1u);
    // The cycle itself is still found, since detection uses the torque and needs no power.
    EXPECT_TRUE(std::isnan(result.cycles[0].meanPower));
    EXPECT_TRUE(core::analysisReport(file.recording(), setup, result)
                    .contains(QStringLiteral("Power [W];Power needs the counts per revolution "
                                             "when the position is in counts.;\r\n")));
}

// The cycles are filled in by hand, so only the judging is tested and no detection is involved.
TEST(CycleLimits, JudgeEachRowAndCountThem)
{
    Cycle inside, high, noEnergy, open;
    // This one is within all the limits below: 10 lies between 9 and 11, 80 is under 90, and 1 is
    // above 0.5. The other cycles are copies that differ in a few fields, so each verdict comes
    // from those fields.
    inside.peakTorque = 10;
    inside.angle = 80;
    inside.energy = 1;
    high = inside;
    high.peakTorque = 12.5;
    high.angle = 95;
    noEnergy = inside;
    noEnergy.energy = std::nan("");
    noEnergy.gap = true;
    // Its values are those of the failing cycle, so the result shows that being open is decided
    // before the limits are looked at.
    open = high;
    open.open = true;
    // A NaN bound leaves that side without a limit: the angle has only an upper limit and the
    // energy only a lower one.
    const std::vector<core::CycleLimit> limits = {{CycleColumn::PeakTorque, 9, 11},
                                                  {CycleColumn::Angle, std::nan(""), 90},
                                                  {CycleColumn::Energy, 0.5, std::nan("")}};
    EXPECT_EQ(core::judgeCycle(inside, limits).result, core::CycleResult::Pass);
    const core::CycleVerdict v = core::judgeCycle(high, limits);
    EXPECT_EQ(v.result, core::CycleResult::Fail);
    // The note names the limits that were broken, in the order of the list; the energy of 1 is
    // within its limit and is left out.
    EXPECT_EQ(core::noteText(high, v).toStdString(), "peak-torque, angle");
    // A limited value that is not known cannot be shown to pass.
    const core::CycleVerdict gap = core::judgeCycle(noEnergy, limits);
    EXPECT_EQ(gap.result, core::CycleResult::Fail);
    EXPECT_EQ(core::noteText(noEnergy, gap).toStdString(), "energy, gap in time");
    EXPECT_EQ(core::judgeCycle(open, limits).result, core::CycleResult::Open);
    // Each cycle counts once: the failed ones are the high cycle and the one without energy. The
    // open cycle is not among them although its values are out of limits.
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
    } cases[] = {{0, "0"},
                 {12.5, "12,5"},
                 {-0.000125, "-0,000125"},
                 {1234567.8, "1234568"},
                 {1e8, "100000000"},
                 {2.0f / 3, "0,6666667"},
                 {std::nan(""), "---"},
                 {1e30, "1E30"}};
    for (const auto& k : cases)
        EXPECT_EQ(core::compactNumber(k.v, QLatin1Char(',')).toStdString(), k.text);

    RecordedFile file(torqueLines({0, 6.5f, 8.25f, 0.5f, 0}), QLatin1Char(','));
    core::AnalysisSetup setup;
    setup.columns = allColumns();
    setup.units.position = core::PositionUnit::Revol;
    setup.rule.startLevel = 5;
    setup.rule.stopLevel = 1;
    // The peak of 8.25 lies just above 8.2, so the row has to end in fail with the limit's name as
    // its note.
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
    EXPECT_TRUE(report.endsWith(QStringLiteral("Cycles;1;passed;0;failed;1;open;0;\r\n")));
}

} // namespace

namespace
{

// The form is a column key, an equals sign and two bounds with a colon between them. Upper and
// lower case are alike, and the decimal sign may be a point or a comma. One bound may be empty but
// not both; a missing colon, an unknown key, a bound that is no number and a lower bound above the
// upper are refused.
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
        // An empty text means success; otherwise it is the message for the user.
        const QString error = core::parseCycleLimit(QString::fromLatin1(k.text), l);
        EXPECT_EQ(error.isEmpty(), k.ok) << error.toStdString();
        // After a refusal the limit is not looked at, so the column and bounds given for those
        // cases have no meaning.
        if (!k.ok)
            continue;
        EXPECT_EQ(l.column, k.column);
        // NaN is not equal even to itself, so whether a bound is absent is compared first, and the
        // values only where there is one.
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
    // Each of these differs from what the meter reports below, apart from the power unit, so a
    // unit that was not taken over would show.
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
    // Position codes run from 0 to 2, so 3 is the first one outside and tests the very edge of the
    // check. A negative count per revolution is refused in the same way.
    s.PositionUnit = 3;
    s.SpeedUnit = 5;
    s.CountsPerRevol = -5;
    // This starts again from the fallback, not from u, so the expected values are the fallback's
    // and not those the meter reported before.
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
    // Channel 1 is the position. The factor after it is 0 because it matters only for power.
    ASSERT_TRUE(core::channelRange(r, 1, 0, 0, r.size(), lo, hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 40);
    // The arguments are columns, rows, the range across and the range up, so count takes the
    // column first and then the row.
    core::XyDensity grid(4, 5, 0, 40, 0, 10); // cells 10 wide, 2 high
    grid.add(r, 1, 0, 0, 0, r.size());
    EXPECT_EQ(grid.total(), 5u);
    EXPECT_EQ(grid.count(0, 0), 1u); // (0, 0)
    // 10 / 10 is column 1 and 6 / 2 is row 3. A cell's lower edge belongs to it, which is why the
    // 8 two lines on falls in row 4 and not in row 3.
    EXPECT_EQ(grid.count(1, 3), 1u); // (10, 6)
    EXPECT_EQ(grid.count(2, 4), 1u); // (20, 8)
    EXPECT_EQ(grid.count(3, 4), 1u); // (30, 10): the upper edge is in the top row
    // Plain division would give column 4, one past the last; the top of the range is put into the
    // last cell so that the largest value is not lost.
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
    // The speeds are three times the torques, so power runs from 0 to 5.1 in three columns of 1.7.
    // The largest power comes on the line with torque 10, so that point lies on both upper edges
    // at once.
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
    // It is declared before the recording, so the store has finished with its spill file by the
    // time the directory is removed.
    QTemporaryDir dir;
    core::ChartStore::Options store;
    store.blockShift = 8; // most blocks in the store's file
    store.memoryBlocks = 1;
    store.spillDir = dir.path();
    core::Recording r(core::Recording::Axis::Line, store);
    // A fixed seed repeats the same values and spans on every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-50, 50);
    for (int i = 0; i < 5000; ++i) {
        float v[3] = {value(rng), value(rng), value(rng)};
        if (i % 997 == 0)
            v[2] = std::nanf(""); // no speed on this line
        r.appendLine(i, v, 0);
    }
    // The envelope is built once all lines have been appended, so that it covers the whole
    // recording.
    const core::PowerEnvelope envelope(r);
    // Less than half a byte for each line means that it can only hold summaries of many lines, not
    // their powers.
    EXPECT_LT(envelope.bytes(), r.size() / 2);
    // Both ends are included, so b can be r.size(), one past the last line, and a can equal b.
    // Such an empty span must give NaN for both limits.
    std::uniform_int_distribution<std::size_t> index(0, r.size());
    // A negative factor turns the smallest product into the largest power, so minimum and maximum
    // have to change places. With NaN no line has a power at all.
    for (double factor : {0.017, -3.0, std::nan("")}) {
        // Both series cover the same recording with the same factor; only the second may take
        // ranges from the envelope.
        const core::PowerSeries exact(r, factor), fast(r, factor, &envelope);
        for (int k = 0; k < 300; ++k) {
            std::size_t a = index(rng), b = index(rng);
            if (a > b)
                std::swap(a, b);
            // Random spans would hardly ever cover the whole recording, so the first round does so
            // on purpose.
            if (k == 0) {
                a = 0;
                b = r.size();
            }
            // The limits start as NaN, meaning that nothing has been found yet. The first power
            // replaces it; std::min with NaN as its first argument would return NaN again and
            // never pick up a value.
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
                // The comparison is exact: the envelope must give the very same float as reading
                // each point, not a close one. Two NaNs count as equal here.
                EXPECT_TRUE(got.min == lo || (std::isnan(got.min) && std::isnan(lo)));
                EXPECT_TRUE(got.max == hi || (std::isnan(got.max) && std::isnan(hi)));
            }
            // A point without power breaks the line drawn over it.
            std::vector<core::ChartSample> withBreak, fromEnvelope;
            exact.decimate(double(a), double(b), 3, withBreak);
            fast.decimate(double(a), double(b), 3, fromEnvelope);
            // The loop below indexes both lists by the size of the first, so different sizes must
            // end the test here.
            ASSERT_EQ(withBreak.size(), fromEnvelope.size());
            for (std::size_t i = 0; i < withBreak.size(); ++i)
                EXPECT_TRUE(withBreak[i].v == fromEnvelope[i].v ||
                            (std::isnan(withBreak[i].v) && std::isnan(fromEnvelope[i].v)));
        }
    }
}

} // namespace

namespace
{

// The other flags keep their defaults. The lines carry a time, so each test also sets time in its
// setup.
core::MeasurementColumns valueColumns(bool torque, bool position, bool speed)
{
    core::MeasurementColumns c;
    c.torque = torque;
    c.position = position;
    c.speed = speed;
    return c;
}

// The fields of the first cycle's row from the duration on, joined by ";".
std::string firstRowFigures(const core::Recording& r, const core::AnalysisSetup& setup,
                            const core::AnalysisResult& result)
{
    // The text makes a comparison fail with a readable message, where indexing an empty list would
    // be undefined.
    if (result.cycles.empty())
        return "no cycle";
    // Dropping the first two fields leaves out the row number and the start time, which are not
    // what these tests are about.
    return core::cycleRow(r, setup, result.cycles[0], 1, QLatin1Char('.'))
        .mid(2)
        .join(QLatin1Char(';'))
        .toStdString();
}

// Figures of the file's values are judged and shown with the file's digits,
// not with those of the float each value is kept as: 240093.9 is
// 240093.90625 as a float, 107.6 is 107.5999985, 0.7 is 0.69999999.
TEST(CycleReport, FiguresKeepTheFilesDigits)
{
    // Each case fails if plain floats are used. 240093.90625 - 240050 is 43.90625, above the limit
    // of 43.9, and 107.5999985 - 100 is below 7.6. In the last case 0.7 kept as 0.69999999 would
    // not reach the start level, so the cycle would start a line later and last 0.01 s instead of
    // 0.02 s.
    const struct {
        const char* name;
        std::vector<const char*> lines; // torque;position;
        double start, stop;
        std::vector<const char*> limits;
        // Duration to peak speed, mean power, energy, result and note (no speed column).
        const char* figures;
    } cases[] = {
        {"an angle between two seven-digit positions",
         {"0;240050.0;", "5;240050.0;", "10;240070.0;", "0;240093.9;"},
         5,
         1,
         {"angle=:43.9", "final-position=240093.9:240093.9"},
         "0.02;10;240070;0;240093.9;43.9;---;---;---;pass;"},
        {"a short angle",
         {"0;100.0;", "5;100.0;", "10;103.3;", "0;107.6;"},
         5,
         1,
         {"angle=7.6:7.6"},
         "0.02;10;103.3;0;107.6;7.6;---;---;---;pass;"},
        {"an angle backwards",
         {"0;100.0;", "5;100.0;", "10;98.2;", "0;95.9;"},
         5,
         1,
         {"angle=-4.1:-4.1", "position-at-peak=98.2:98.2"},
         "0.02;10;98.2;0;95.9;-4.1;---;---;---;pass;"},
        {"torques on their limits",
         {"0.000;0.0;", "5.000;1.0;", "10.123;2.0;", "0.700;3.0;"},
         5,
         0.7,
         {"peak-torque=:10.123", "final-torque=0.7:"},
         "0.02;10.123;2;0.7;3;2;---;---;---;pass;"},
        {"a value on the start level starts the cycle",
         {"0.0;0.0;", "0.7;1.0;", "1.5;2.0;", "0.0;3.0;"},
         0.7,
         0.1,
         {},
         "0.02;1.5;2;0;3;2;---;---;---;pass;"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RecordedFile file(k.lines, valueColumns(true, true, false));
        const core::Recording& r = file.recording();
        core::AnalysisSetup setup;
        setup.columns = valueColumns(true, true, false);
        setup.columns.time = true;
        setup.units.position = core::PositionUnit::Deg;
        setup.rule.startLevel = k.start;
        setup.rule.stopLevel = k.stop;
        // The limits go through the parser as typed text, so that the user's digits and the file's
        // digits are compared with each other.
        for (const char* text : k.limits) {
            core::CycleLimit l;
            ASSERT_TRUE(core::parseCycleLimit(QString::fromLatin1(text), l).isEmpty());
            setup.limits.push_back(l);
        }
        const core::AnalysisResult result =
            core::analyse(r, setup.rule, core::powerFactor(setup.units, setup.columns));
        ASSERT_EQ(result.cycles.size(), 1u);
        EXPECT_EQ(firstRowFigures(r, setup, result), k.figures);
        EXPECT_EQ(core::judgeCycle(result.cycles[0], setup.limits).result, core::CycleResult::Pass);
    }

    // The statistics too: the spread of the positions is the angle's 43.9.
    RecordedFile file(cases[0].lines, valueColumns(true, true, false));
    core::AnalysisSetup setup;
    setup.columns = valueColumns(true, true, false);
    setup.columns.time = true;
    setup.units.position = core::PositionUnit::Deg;
    // With the cycles turned off the report needs no analysis, and an empty result can be passed
    // to it.
    setup.cycles = false;
    const QString report = core::analysisReport(file.recording(), setup, {});
    EXPECT_TRUE(report.contains(QStringLiteral("\r\nPosition [deg];240050;240093.9;")) &&
                report.contains(QStringLiteral(";43.9;4;\r\n")))
        << report.toStdString();
}

// The number of decimals is the most that may be shown; zeros at the end are dropped, so 2.5 with
// three decimals stays 2,5. All eight digits of 16777215 are kept, where compactNumber would round
// to seven. With -1 decimals the text is the one compactNumber gives.
TEST(CycleReport, ValuesWithEveryDigitTheFileOrTheUserGives)
{
    const struct {
        double v;
        int decimals;
        const char* text;
    } written[] = {{16777215, 0, "16777215"}, {240093.9, 1, "240093,9"},  {43.9, 1, "43,9"},
                   {2.5, 3, "2,5"},           {-0.004, 3, "-0,004"},      {0, 2, "0"},
                   {std::nan(""), 1, "---"},  {2.0f / 3, -1, "0,6666667"}};
    for (const auto& k : written)
        EXPECT_EQ(core::writtenNumber(k.v, k.decimals, QLatin1Char(',')).toStdString(), k.text);
    // A typed value keeps all its digits, here eight, more than a float could hold.
    EXPECT_EQ(core::typedNumberText(240093.95, QLatin1Char(',')).toStdString(), "240093,95");
    EXPECT_EQ(core::typedNumberText(-4.1, QLatin1Char('.')).toStdString(), "-4.1");
}

// The note says why a figure reads "---": a line inside the cycle without a
// value. A column the file does not have is no missing value.
TEST(CycleReport, NoteNamesValuesMissingInsideTheCycle)
{
    // At 360 degrees per second, torques of 5, 10 and 0 Nm give 10 pi, 20 pi and 0 W. Over two
    // steps of 10 ms that is 0.15 pi + 0.1 pi = 0.7853982 J, and divided by 0.02 s it is 39.26991
    // W. A missing position leaves the energy known, as power needs only torque and speed, so that
    // cycle passes with a note.
    const struct {
        const char* name;
        std::vector<const char*> lines; // torque;position;speed;
        bool position;
        const char* figures;
    } cases[] = {
        {"speed missing",
         {"0;0;0;", "5;0;360;", "10;36;---;", "0;72;360;"},
         true,
         "0.02;10;36;0;72;72;360;---;---;fail;energy, missing speed"},
        {"torque missing",
         {"0;0;0;", "5;0;360;", "---;36;360;", "0;72;360;"},
         true,
         "0.02;5;0;0;72;72;360;---;---;fail;energy, missing torque"},
        {"position missing at the end",
         {"0;0;0;", "5;0;360;", "10;36;360;", "0;---;360;"},
         true,
         "0.02;10;36;0;---;---;360;39.26991;0.7853982;pass;missing position"},
        {"no position column",
         {"0;0;", "5;360;", "10;360;", "0;360;"},
         false,
         "0.02;10;---;0;---;---;360;39.26991;0.7853982;pass;"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const core::MeasurementColumns columns = valueColumns(true, k.position, true);
        RecordedFile file(k.lines, columns);
        core::AnalysisSetup setup;
        setup.columns = columns;
        setup.columns.time = true;
        setup.units.position = core::PositionUnit::Deg;
        setup.rule.startLevel = 5;
        setup.rule.stopLevel = 1;
        // Any known energy from 0 up passes this limit, so a failure can only mean that the energy
        // is not known.
        setup.limits = {{CycleColumn::Energy, 0, std::nan("")}};
        const core::AnalysisResult result = core::analyse(
            file.recording(), setup.rule, core::powerFactor(setup.units, setup.columns));
        EXPECT_EQ(firstRowFigures(file.recording(), setup, result), k.figures);
    }
}

// Each channel's line holds that channel's figures, whichever columns the file has.
TEST(CycleReport, StatisticsLinesAreThoseOfTheirColumns)
{
    // The values differ in size from channel to channel, so a line filled from the wrong column
    // cannot match by chance.
    const struct {
        bool torque, position, speed;
        std::vector<const char*> lines;
        std::vector<const char*> shown; // title, minimum and maximum of each line
    } cases[] = {
        {true,
         true,
         true,
         {"1.5;10;100;", "3.5;40;300;", "2.5;20;200;"},
         {"Torque [Nm];1.5;3.5;", "Position [deg];10;40;", "Speed [deg/sec];100;300;"}},
        {true,
         false,
         true,
         {"1.5;100;", "3.5;300;", "2.5;200;"},
         {"Torque [Nm];1.5;3.5;", "Speed [deg/sec];100;300;"}},
        {false,
         true,
         true,
         {"10;100;", "40;300;", "20;200;"},
         {"Position [deg];10;40;", "Speed [deg/sec];100;300;"}},
        {true,
         true,
         false,
         {"1.5;10;", "3.5;40;", "2.5;20;"},
         {"Torque [Nm];1.5;3.5;", "Position [deg];10;40;"}},
        {false, false, true, {"100;", "300;", "200;"}, {"Speed [deg/sec];100;300;"}},
    };
    for (const auto& k : cases) {
        const core::MeasurementColumns columns = valueColumns(k.torque, k.position, k.speed);
        SCOPED_TRACE(core::columnsText(columns).toStdString());
        RecordedFile file(k.lines, columns);
        core::AnalysisSetup setup;
        setup.columns = columns;
        setup.columns.time = true;
        setup.units.position = core::PositionUnit::Deg;
        setup.cycles = false;
        const QStringList lines =
            core::analysisReport(file.recording(), setup, {}).split(QStringLiteral("\r\n"));
        // Between the header and power's line.
        ASSERT_GE(lines.size(), qsizetype(k.shown.size() + 2));
        for (std::size_t n = 0; n < k.shown.size(); ++n)
            EXPECT_TRUE(lines[qsizetype(n + 1)].startsWith(QLatin1String(k.shown[n])))
                << lines[qsizetype(n + 1)].toStdString();
        // Power comes straight after the last channel even when torque or speed is missing, which
        // also shows that no extra channel line was written.
        EXPECT_TRUE(lines[qsizetype(k.shown.size() + 1)].startsWith(QLatin1String("Power [W]")));
    }
}

// The torque lies on its lower limit, the angle on its upper one and the energy on both at once.
TEST(CycleLimits, AValueOnALimitIsInside)
{
    Cycle c;
    c.peakTorque = 9;
    c.angle = 90;
    c.energy = 0.5;
    const std::vector<core::CycleLimit> limits = {{CycleColumn::PeakTorque, 9, 11},
                                                  {CycleColumn::Angle, 80, 90},
                                                  {CycleColumn::Energy, 0.5, 0.5}};
    // Limits are judged one at a time, so that a failure names the column it belongs to.
    for (const core::CycleLimit& l : limits) {
        SCOPED_TRACE(core::cycleColumnKey(l.column).toStdString());
        EXPECT_EQ(core::judgeCycle(c, {l}).result, core::CycleResult::Pass);
    }
}

// Each unit the meter reports is taken over, whatever the fallback holds.
TEST(PowerFactor, EveryMeterUnitIsTakenOver)
{
    // For every code tried below, at least one of these fallbacks holds a different unit, so
    // keeping the fallback by mistake cannot go unseen.
    const core::ChannelUnits fallbacks[] = {{core::TorqueUnit::Nm, core::PositionUnit::Counts,
                                             core::SpeedBase::PerSec, 0, core::PowerUnit::W},
                                            {core::TorqueUnit::Ncm, core::PositionUnit::Deg,
                                             core::SpeedBase::PerHour, 0, core::PowerUnit::W}};
    for (const core::ChannelUnits& fallback : fallbacks)
        for (uint8_t k = 0; k < 3; ++k) {
            // A uint8_t would be printed as a character, so it is turned into an int for the
            // trace.
            SCOPED_TRACE(int(k));
            core::DeviceSettings s;
            // There are only two torque units, so the last round repeats code 1 while position and
            // speed go on to 2.
            s.TorqueUnit = uint8_t(std::min<int>(k, 1));
            s.PositionUnit = k;
            s.SpeedUnit = k;
            const core::ChannelUnits u = core::meterUnits(s, fallback);
            // The casts rely on the enumerators being in the order of the meter's codes;
            // reordering an enum would break the mapping.
            EXPECT_EQ(u.torque, core::TorqueUnit(std::min<int>(k, 1)));
            EXPECT_EQ(u.position, core::PositionUnit(k));
            EXPECT_EQ(u.speed, core::SpeedBase(k));
        }
}

} // namespace
