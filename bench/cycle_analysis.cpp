// Cycle detection and the full cycle table over a day of recording, after
// the load, against the same detection over plain arrays; then the review
// window's sliced run while the simulated meter streams into the main window.
//   cycle_analysis [lines [folder]]   (default 8,640,000: a day at "100 / sec",
//   ~3,000 cycles; pictures of the lanes and the XY view into the folder)
// Prints: lines cycles ours_ms (cycles, their values, power and energy)
// plain_ms (one rising-cycle state machine over three flat float arrays)
// report_ms (the table as text) power_envelope_ms (the power's block
// ranges, once per recording) power_lane_frame_ms (the power lane, whole
// day, 1,000 columns, with them; beside it the same reading every point)
// window_ms (Find cycles to the filled table) max_report_gap_ms (GUI thread,
// during it) bytes_per_line (cycle table and power envelope; power itself is
// computed where read); then xy_frame_ms (torque over position,
// every point, density frame drawn) against scatter_ms (QCustomPlot drawing
// the same points as a scatter, one frame), and xy_again_ms (that density
// drawn again, as kept); lanes_frame_ms (every lane of the review window
// over the whole day, drawn); analyze_ms (the program's --analyze of the
// day, start to exit).
#include "core/analysis/cycle_report.h"
#include "core/analysis/cycles.h"
#include "core/analysis/power_series.h"
#include "core/analysis/recording_reader.h"
#include "core/analysis/xy_density.h"
#include "ui/review/cycle_panel.h"
#include "ui/review/cycle_table_model.h"
#include "ui/review/review_lanes.h"
#include "ui/review/review_window.h"
#include "ui/review/xy_view.h"

#include "review_bench.h"

#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <qcustomplot.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

using bench::msSince;

constexpr double kStart = 60, kStop = 10;

// The least a detection must do: one pass, a peak per cycle, trapezoid energy.
std::size_t plainCycles(const std::vector<float>& torque, const std::vector<float>& speed,
                        double factor, double& checksum)
{
    std::size_t cycles = 0;
    bool inside = false;
    double peak = 0, energy = 0, lastPower = 0;
    for (std::size_t i = 0; i < torque.size(); ++i) {
        const double t = torque[i];
        const double p = factor * t * double(speed[i]);
        if (!inside) {
            if (t >= kStart) {
                inside = true;
                peak = t;
                energy = 0;
            }
        } else {
            peak = std::max(peak, t);
            energy += 0.5 * (p + lastPower) * 0.01;
            if (t <= kStop) {
                inside = false;
                ++cycles;
                checksum += peak + energy;
            }
        }
        lastPower = p;
    }
    return cycles;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const long long lines = argc > 1 ? std::atoll(argv[1]) : 8640000LL;
    bench::BenchApp app(argc, argv);
    app.clock.start();

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("day.csv"));
    // About 3,000 torque cycles in a day.
    if (!bench::writeFile(file, lines, 2 * 3.14159265358979 * 3000 / 8640000.0)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    // The day through the program's --analyze, a process of its own as a user runs it.
    double analyzeMs = -1;
    int analyzeStatus = -1;
    qint64 analyzeBytes = 0;
    {
        const QString program =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../tqrx4-pc"));
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(program,
                {QStringLiteral("--analyze"), file, QStringLiteral("--start-level"),
                 QString::number(kStart), QStringLiteral("--stop-level"), QString::number(kStop),
                 QStringLiteral("--position-unit"), QStringLiteral("deg")});
        if (p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit) {
            analyzeMs = msSince(t);
            analyzeStatus = p.exitCode();
            analyzeBytes = p.readAllStandardOutput().size();
        }
    }

    core::MeasurementColumns columns;
    columns.date = columns.time = columns.number = columns.torque = columns.position =
        columns.speed = true;
    core::LoadResult loaded = core::RecordingLoader::load(file, columns);
    if (!loaded.recording) {
        std::fprintf(stderr, "load failed: %s\n", qPrintable(loaded.error));
        return 1;
    }
    const core::Recording& r = *loaded.recording;
    core::AnalysisSetup setup;
    setup.columns = columns;
    setup.units.position = core::PositionUnit::Deg;
    setup.rule.startLevel = kStart;
    setup.rule.stopLevel = kStop;
    setup.limits = {{core::CycleColumn::PeakTorque, 100, 125}};
    setup.decimalSep = QLatin1Char(',');
    const core::PowerFactor power = core::powerFactor(setup.units, columns);

    QElapsedTimer t;
    t.start();
    const core::AnalysisResult result = core::analyse(r, setup.rule, power);
    const double oursMs = msSince(t);
    t.restart();
    const QString report = core::analysisReport(r, setup, result);
    const double reportMs = msSince(t);

    std::vector<float> torque(r.size()), speed(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
        torque[i] = r.valueAt(0, i);
        speed[i] = r.valueAt(2, i);
    }
    double checksum = 0;
    t.restart();
    const std::size_t plain = plainCycles(torque, speed, power.factor, checksum);
    const double plainMs = msSince(t);
    torque = {};
    speed = {};

    std::vector<core::ChartSample> samples;
    t.restart();
    const core::PowerEnvelope envelope(r);
    const double envelopeMs = msSince(t);
    t.restart();
    core::PowerSeries(r, power.factor, &envelope)
        .decimate(r.timeAt(0), r.timeAt(r.size() - 1), 1000, samples);
    const double laneMs = msSince(t);
    t.restart();
    core::PowerSeries(r, power.factor).decimate(r.timeAt(0), r.timeAt(r.size() - 1), 1000, samples);
    const double laneScanMs = msSince(t);
    const double bytesPerLine =
        double(result.cycles.capacity() * sizeof(core::Cycle) + envelope.bytes()) / double(lines);
    loaded.recording.reset();

    // The window's run: sliced on the GUI thread beside a streaming main window.
    bench::LiveWindow live(app, dir.path());
    const double idleGapMs = bench::idleReportGapMs(app, 3000);
    QEventLoop loop;
    ui::ReviewWindow* window = bench::openInspected(file, loop);
    window->startLoad();
    loop.exec();
    ui::CyclePanel* panel = window->cyclePanel();
    panel->setUnits(setup.units);
    window->findChild<QLineEdit*>(QStringLiteral("Review_StartLevel"))
        ->setText(QStringLiteral("60"));
    window->findChild<QLineEdit*>(QStringLiteral("Review_StopLevel"))
        ->setText(QStringLiteral("10"));
    QObject::connect(panel, &ui::CyclePanel::analysisFinished, &loop, &QEventLoop::quit);
    app.processEvents();
    app.maxGapNs = 0;
    app.measuring = true;
    app.lastReportNs = 0;
    t.restart();
    window->findChild<QPushButton*>(QStringLiteral("Review_FindCycles"))->click();
    loop.exec();
    const double windowMs = msSince(t);
    app.measuring = false;
    const double gapMs = double(app.maxGapNs) / 1e6;
    const int windowCycles = panel->model().rowCount();
    ui::XyView* xy = window->openXyView();
    xy->resize(800, 650);
    xy->setChannels(2, 0); // torque over position is drawn for the first time below
    xy->findChild<QCheckBox*>(QStringLiteral("Review_XyWhole"))->setChecked(true);
    app.processEvents();
    live.stop();
    // A frame of every lane over the whole day, as a zoom or pan draws it.
    ui::ReviewLanes* lanes = window->lanes();
    t.restart();
    lanes->refreshNow();
    lanes->plot()->replot(QCustomPlot::rpImmediateRefresh);
    const double lanesMs = msSince(t);
    const QStringList laneTitles = lanes->laneTitles();
    // Pictures to judge by eye, when a folder is named.
    const QString shots = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (!shots.isEmpty())
        window->grab().save(QDir(shots).filePath(QStringLiteral("review_lanes.png")));
    t.restart();
    xy->setChannels(1, 0);
    xy->plot()->replot(QCustomPlot::rpImmediateRefresh);
    const double xyMs = msSince(t);
    const std::size_t xyPoints = xy->densityPoints();
    // The same density again (units, overlay or channels switched back).
    xy->setChannels(2, 0);
    t.restart();
    xy->setChannels(1, 0);
    xy->plot()->replot(QCustomPlot::rpImmediateRefresh);
    const double xyAgainMs = msSince(t);
    if (!shots.isEmpty()) {
        xy->grab().save(QDir(shots).filePath(QStringLiteral("xy_density.png")));
        xy->findChild<QCheckBox*>(QStringLiteral("Review_XyCycles"))->setChecked(true);
        xy->grab().save(QDir(shots).filePath(QStringLiteral("xy_cycles.png")));
    }

    // The reference: the same points handed to QCustomPlot as a scatter.
    const core::Recording& wr = *window->recording();
    QVector<double> keys(qsizetype(wr.size())), values(qsizetype(wr.size()));
    for (std::size_t i = 0; i < wr.size(); ++i) {
        keys[qsizetype(i)] = wr.valueAt(1, i);
        values[qsizetype(i)] = wr.valueAt(0, i);
    }
    QCustomPlot scatter;
    scatter.resize(800, 600);
    QCPGraph* g = scatter.addGraph();
    g->setLineStyle(QCPGraph::lsNone);
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDot));
    g->setData(keys, values);
    scatter.rescaleAxes();
    t.restart();
    scatter.replot(QCustomPlot::rpImmediateRefresh);
    const double scatterMs = msSince(t);
    delete window;

    std::printf("lines=%lld cycles=%zu ours_ms=%.0f plain_ms=%.0f (plain cycles %zu) "
                "report_ms=%.0f power_envelope_ms=%.0f power_lane_frame_ms=%.1f "
                "(reading every point: %.0f) window_ms=%.0f (cycles %d) "
                "max_report_gap_ms=%.1f bytes_per_line=%.4f\n",
                lines, result.cycles.size(), oursMs, plainMs, plain, reportMs, envelopeMs, laneMs,
                laneScanMs, windowMs, windowCycles, gapMs, bytesPerLine);
    std::printf("lanes_frame_ms=%.0f (%s)\n", lanesMs,
                qPrintable(laneTitles.join(QStringLiteral(", "))));
    std::printf("xy_frame_ms=%.0f (points %zu) scatter_ms=%.0f xy_again_ms=%.1f\n", xyMs, xyPoints,
                scatterMs, xyAgainMs);
    std::printf("analyze_ms=%.0f (tqrx4-pc --analyze of the day: status %d, %lld bytes)\n",
                analyzeMs, analyzeStatus, (long long)analyzeBytes);
    std::printf("(report %lld bytes; without a run, 3 s: max_report_gap_ms=%.1f; checksum %.3g)\n",
                (long long)report.size(), idleGapMs, checksum);
    return 0;
}
