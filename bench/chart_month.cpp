// Weeks of chart history: memory, feeding cost and frame cost at the newest
// data and over the oldest hour, read back from the file.
// Usage: chart_month [days of 100/sec history on three series, default 30]
#include "ui/widgets/chart_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace
{

constexpr int kPlotWidth = 640;
constexpr int kPlotHeight = 330;
constexpr int kFrames = 15;
constexpr double kHourWindow = 3200; // the "1 h" item
constexpr int kBatch = 1 << 16;

// Torque, position and speed: slow waves with a little noise and rare
// one-sample spikes, from tables so making them costs little next to feeding.
struct Waveform {
    std::vector<float> sine = std::vector<float>(4096);
    uint32_t noise = 12345;
    Waveform()
    {
        for (std::size_t i = 0; i < sine.size(); ++i)
            sine[i] = float(std::sin(6.283185307179586 * double(i) / double(sine.size())));
    }
    float jitter()
    {
        noise = noise * 1664525u + 1013904223u;
        return float(int32_t(noise >> 8) - (1 << 23)) * (0.3f / float(1 << 23));
    }
    void at(int64_t i, float* v)
    {
        v[0] = 50 + 30 * sine[std::size_t(i / 7) & 4095] + jitter();
        v[1] = float(i % 1000) * 0.36f + jitter();
        v[2] = 120 + 15 * sine[std::size_t(i / 48) & 4095] + jitter();
        if (i % 10007 == 5003)
            v[0] += 400;
        if (i % 12011 == 77)
            v[2] -= 300;
    }
};

double residentMb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096 / (1024.0 * 1024.0) : 0;
}

template <typename F> double medianMs(int frames, F&& frame)
{
    std::vector<double> ms;
    frame(); // warm-up: first layout, label cache, blocks read back
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer t;
        t.start();
        frame();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double days = argc > 1 ? std::max(0.01, std::atof(argv[1])) : 30.0;
    const int64_t reports = int64_t(days * 86400 * 100);
    constexpr int kSeries = ui::ChartView::kSeriesCount;

    ui::ChartView chart;
    chart.plot()->setFixedSize(kPlotWidth, kPlotHeight);
    for (int s = 0; s < kSeries; ++s)
        chart.setSeriesActive(s, true);

    Waveform wave;
    std::vector<float> batch(std::size_t(kBatch) * kSeries);
    float lo = 0, hi = 0;
    std::clock_t feedTicks = 0;
    for (int64_t first = 0; first < reports; first += kBatch) {
        const int count = int(std::min<int64_t>(kBatch, reports - first));
        for (int k = 0; k < count; ++k) {
            float* v = &batch[std::size_t(k) * kSeries];
            wave.at(first + k, v);
            for (int s = 0; s < kSeries; ++s) {
                lo = std::min(lo, v[s]);
                hi = std::max(hi, v[s]);
            }
        }
        // Processor time, so other programs on a busy machine do not count.
        const std::clock_t start = std::clock();
        for (int k = 0; k < count; ++k)
            chart.appendPoint(first + k, &batch[std::size_t(k) * kSeries]);
        feedTicks += std::clock() - start;
    }
    const double rss = residentMb();
    const core::ChartStore& store = chart.store();

    auto frameOver = [&](double t0, double t1) {
        chart.setTimeRange(t0, t1);
        chart.setValueRange(lo - 1.0, hi + 1.0);
        return medianMs(kFrames, [&] { chart.renderPlot(); });
    };
    const double now = double(reports - 1) / ui::ChartView::kTicksPerSecond;
    const double newest = frameOver(std::max(0.0, now - kHourWindow), now);
    const double oldest = frameOver(0, kHourWindow);

    std::printf("days=%g reports=%lld rss_mb=%.1f store_ram_bytes_per_report=%.3f "
                "feed_ns_per_report=%.1f frame_ms_newest=%.3f frame_ms_oldest=%.3f\n",
                days, static_cast<long long>(reports), rss,
                double(store.memoryBytes()) / double(reports),
                double(feedTicks) * 1e9 / CLOCKS_PER_SEC / double(reports), newest, oldest);
    return 0;
}
