// Two days of recording in one review window: frames of the shared-axis
// chart and of the lanes, and the statistics of a visible span, with the
// first file alone (the reference) and with the second laid over it.
//   review_compare [lines]   (default 8,640,000 per file: a day at "100 / sec")
// Prints per view: the median frame over the whole day and over hour-long
// spans (decimated to the plot's width, drawn), alone and compared; then
// the statistics of the whole day for both files and the second file's load.
#include "ui/review/review_compare.h"
#include "ui/review/review_lanes.h"
#include "ui/review/review_window.h"
#include "ui/widgets/chart_view.h"

#include "review_bench.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <qcustomplot.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace
{

using bench::msSince;

// Median of `frame` over spans: the whole recording, then hour-long ones through it.
double medianFrameMs(const core::Recording& r, QCPAxis* axis, const std::function<void()>& frame,
                     bool whole)
{
    const double t0 = r.timeAt(0), t1 = r.timeAt(r.size() - 1);
    std::vector<double> ms;
    for (int k = 0; k < 9; ++k) {
        const double from = whole ? t0 : t0 + (t1 - t0 - 3600) * k / 8.0;
        axis->setRange(from, whole ? t1 + k * 0.001 : from + 3600);
        QElapsedTimer t;
        t.start();
        frame();
        ms.push_back(msSince(t));
    }
    std::nth_element(ms.begin(), ms.begin() + 4, ms.end());
    return ms[4];
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const long long lines = argc > 1 ? std::atoll(argv[1]) : 8640000LL;
    bench::BenchApp app(argc, argv);
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("monday.csv"));
    const QString second = dir.filePath(QStringLiteral("tuesday.csv"));
    if (!bench::writeFile(first, lines) || !bench::writeFile(second, lines, 0.0013)) {
        std::fprintf(stderr, "cannot write the files in %s\n", qPrintable(dir.path()));
        return 1;
    }
    QEventLoop loop;
    ui::ReviewWindow* window = bench::openInspected(first, loop);
    window->resize(1400, 1000);
    window->startLoad();
    loop.exec();
    if (!window->recording()) {
        std::fprintf(stderr, "the first file did not load\n");
        return 1;
    }
    const core::Recording& r = *window->recording();
    ui::ChartView* chart = window->chart();
    ui::ReviewLanes* lanes = window->lanes();
    QCustomPlot* lanesPlot = lanes->plot();
    auto chartFrame = [&] { chart->refreshNow(); };
    auto lanesFrame = [&] {
        lanes->setTimeRange(chart->timeLower(), chart->timeUpper());
        lanes->refreshNow();
        lanesPlot->replot();
    };
    QCPAxis* axis = chart->plot()->xAxis;
    const double chartDay = medianFrameMs(r, axis, chartFrame, true);
    const double chartHour = medianFrameMs(r, axis, chartFrame, false);
    window->findChild<QCheckBox*>(QStringLiteral("Review_ShowLanes"))->setChecked(true);
    app.processEvents();
    const double lanesDay = medianFrameMs(r, axis, lanesFrame, true);
    const double lanesHour = medianFrameMs(r, axis, lanesFrame, false);
    window->findChild<QCheckBox*>(QStringLiteral("Review_ShowLanes"))->setChecked(false);

    ui::ReviewCompare* compare = window->compare();
    QObject::connect(compare, &ui::ReviewCompare::loadFinished, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    compare->open(second);
    loop.exec();
    const double loadMs = msSince(t);
    if (!compare->second()) {
        std::fprintf(stderr, "the second file was not compared\n");
        return 1;
    }
    const double chartDay2 = medianFrameMs(r, axis, chartFrame, true);
    const double chartHour2 = medianFrameMs(r, axis, chartFrame, false);
    window->findChild<QCheckBox*>(QStringLiteral("Review_ShowLanes"))->setChecked(true);
    app.processEvents();
    const double lanesDay2 = medianFrameMs(r, axis, lanesFrame, true);
    const double lanesHour2 = medianFrameMs(r, axis, lanesFrame, false);

    // Statistics of the whole day for both files (the power beside them is
    // summed in slices afterwards, as for the first file alone).
    axis->setRange(r.timeAt(0), r.timeAt(r.size() - 1));
    t.restart();
    compare->showSpan(axis->range().lower, axis->range().upper);
    const double statsMs = msSince(t);

    std::printf("lines per file %lld\n", lines);
    std::printf("chart frame, whole day: %.1f ms alone, %.1f ms compared\n", chartDay, chartDay2);
    std::printf("chart frame, an hour: %.1f ms alone, %.1f ms compared\n", chartHour, chartHour2);
    std::printf("lanes frame, whole day: %.1f ms alone, %.1f ms compared\n", lanesDay, lanesDay2);
    std::printf("lanes frame, an hour: %.1f ms alone, %.1f ms compared\n", lanesHour, lanesHour2);
    std::printf("second file's statistics of the whole day: %.1f ms\n", statsMs);
    std::printf("second file opened, guessed and loaded: %.0f ms\n", loadMs);
    delete window;
    return 0;
}
