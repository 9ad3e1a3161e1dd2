// Frame cost of the live chart against a plot that holds every point.
// Usage: chart_frame [hours of 100/sec history, default 1]
#include "ui/widgets/chart_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{

constexpr int kPlotWidth = 640;
constexpr int kPlotHeight = 330;
constexpr int kFrames = 15;

// Torque, position and speed: slow waves with noise and rare one-sample spikes.
struct Waveform {
    // The fixed seed gives each run the same noise, so timings can be compared between runs. Each
    // at() call draws three values from it, so samples depend on the order of calls and not on i
    // alone.
    std::mt19937 rng{42};
    std::normal_distribution<float> noise{0.f, 0.3f};
    void at(int64_t i, float* v)
    {
        const double t = i * 0.01;
        v[0] = float(50 + 30 * std::sin(t * 0.9)) + noise(rng);
        v[1] = float(std::fmod(t * 36.0, 360.0)) + noise(rng);
        v[2] = float(120 + 15 * std::sin(t * 0.13)) + noise(rng);
        // Spikes are one sample wide: torque jumps at i = 5003, 15010 and so on, speed drops at
        // 77, 12088 and so on. Thinning that merely skipped points could lose them.
        if (i % 10007 == 5003)
            v[0] += 400;
        if (i % 12011 == 77)
            v[2] -= 300;
    }
};

// Median rather than mean, so a single slow frame does not shift the result: with 15 frames it is
// ms[7] after sorting. `frames` must be at least 1, or the last line indexes an empty vector.
template <typename F> double medianMs(int frames, F&& frame)
{
    std::vector<double> ms;
    frame(); // warm-up: first layout, label cache
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer t;
        t.start();
        frame();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform plugin while being constructed. A
    // value already set by the user is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atof gives 0 for text that is no number; the lower bound turns that into 36 s, about 3,600
    // reports, so the history is not empty.
    const double hours = argc > 1 ? std::max(0.01, std::atof(argv[1])) : 1.0;
    const int64_t reports = int64_t(hours * 3600 * 100);

    ui::ChartView chart;
    chart.plot()->setFixedSize(kPlotWidth, kPlotHeight);
    for (int s = 0; s < ui::ChartView::kSeriesCount; ++s)
        chart.setSeriesActive(s, true);

    QCustomPlot baseline;
    baseline.resize(kPlotWidth, kPlotHeight);
    baseline.setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
    baseline.xAxis->setLabel(QStringLiteral("Time"));
    baseline.yAxis->setLabel(QStringLiteral("Value"));
    std::vector<QVector<QCPGraphData>> all(ui::ChartView::kSeriesCount);
    for (auto& a : all)
        a.reserve(int(reports));

    Waveform wave;
    float lo = 0, hi = 0;
    for (int64_t i = 0; i < reports; ++i) {
        float v[ui::ChartView::kSeriesCount];
        wave.at(i, v);
        chart.appendPoint(i, v);
        for (int s = 0; s < ui::ChartView::kSeriesCount; ++s) {
            all[s].append(QCPGraphData(i * 0.01, v[s]));
            lo = std::min(lo, v[s]);
            hi = std::max(hi, v[s]);
        }
    }
    for (int s = 0; s < ui::ChartView::kSeriesCount; ++s) {
        QCPGraph* g = baseline.addGraph();
        g->setPen(QPen(ui::ChartView::seriesColour(s), 2));
        g->setAdaptiveSampling(true);
        // `true` declares the keys already sorted, which holds because i * 0.01 rises, and spares
        // a sort.
        g->data()->set(all[s], true);
        all[s] = QVector<QCPGraphData>();
    }

    const double now = (reports - 1) * 0.01;
    // With the default hour, the short window spans about 1,000 reports and the long one about
    // 320,000, each times the series count.
    for (double window : {10.0, 3200.0}) {
        const double t0 = std::max(0.0, now - window);
        chart.setTimeRange(t0, now);
        chart.setValueRange(lo - 1.0, hi + 1.0);
        baseline.xAxis->setRange(t0, now);
        baseline.yAxis->setRange(lo - 1.0, hi + 1.0);
        const std::size_t visible = (chart.store().upperBound(now) - chart.store().lowerBound(t0)) *
                                    ui::ChartView::kSeriesCount;

        const double ours = medianMs(kFrames, [&] { chart.renderPlot(); });
        const double base = medianMs(kFrames, [&] { baseline.toPixmap(kPlotWidth, kPlotHeight); });
        // The ratio is baseline over ours, so above 1 the live chart is the faster one.
        std::printf("window_s=%g points=%zu ours_ms=%.3f baseline_ms=%.3f ratio=%.1f\n", window,
                    visible, ours, base, base / ours);
        std::fflush(stdout);
    }
    std::printf("store_bytes_per_report=%.2f\n",
                double(chart.store().memoryBytes()) / double(reports));
    return 0;
}
