// Loads a day of recording into a review window while the simulated meter
// streams into the main window, and compares with pandas parsing the same file.
//   review_load [lines]   (default 8,640,000: a day at "100 / sec")
// Prints: lines ours_ms (load and first frame) pandas_ms (parse only) ratio
// bytes_per_line (store) max_report_gap_ms (GUI thread, during the load).
#include "core/analysis/recording.h"
#include "ui/widgets/chart_view.h"
#include "ui/widgets/dialogs.h"
#include "ui/review/review_window.h"

#include "review_bench.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <qcustomplot.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{

using bench::BenchApp;
using bench::writeFile;

// pandas.read_csv of the file in a child process; the parse time in ms, or -1.
// The Python first on the path may lack pandas where the system's has it.
double pandasMs(const QString& path)
{
    const QString script = QStringLiteral(
        "import sys, time\n"
        "try:\n"
        "    import pandas\n"
        "except ImportError:\n"
        "    print('n/a'); sys.exit(0)\n"
        "t = time.perf_counter()\n"
        "df = pandas.read_csv(sys.argv[1], sep=';', decimal=',', header=None, engine='c')\n"
        "print('%.1f' % ((time.perf_counter() - t) * 1000))\n");
    QStringList pythons = {QStandardPaths::findExecutable(QStringLiteral("python3")),
                           QStringLiteral("/usr/bin/python3")};
    for (const QString& python : pythons) {
        if (python.isEmpty() || !QFile::exists(python))
            continue;
        QProcess p;
        p.start(python, {QStringLiteral("-c"), script, path});
        if (!p.waitForFinished(-1) || p.exitCode() != 0)
            continue;
        bool ok = false;
        const double ms = QString::fromLatin1(p.readAllStandardOutput()).trimmed().toDouble(&ok);
        if (ok)
            return ms;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const long long lines = argc > 1 ? std::atoll(argv[1]) : 8640000LL;
    BenchApp app(argc, argv);
    app.clock.start();

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("day.csv"));
    if (!writeFile(file, lines)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }

    bench::LiveWindow live(app, dir.path());
    // The same gap without a load, for comparison on a busy machine.
    const double idleGapMs = bench::idleReportGapMs(app, 3000);

    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    ui::ReviewWindow* window = bench::openInspected(file, loop);
    app.measuring = true;
    app.lastReportNs = 0;
    const qint64 loadStartNs = app.clock.nsecsElapsed();
    window->startLoad();
    loop.exec();
    app.measuring = false;
    if (!window->recording()) {
        std::fprintf(stderr, "load failed\n");
        return 1;
    }
    window->chart()->plot()->replot(QCustomPlot::rpImmediateRefresh);
    const double oursMs = double(timer.nsecsElapsed()) / 1e6;
    const double bytesPerLine = double(window->recording()->memoryBytes()) / double(lines);
    const double gapMs = double(app.maxGapNs) / 1e6;
    const double gapAtMs = double(app.maxGapAtNs - loadStartNs) / 1e6;
    const double loadMs = double(app.clock.nsecsElapsed() - loadStartNs) / 1e6;
    delete window;
    live.stop();

    const double pandas = pandasMs(file);
    if (pandas < 0)
        std::printf("lines=%lld ours_ms=%.0f pandas_ms=n/a ratio=n/a bytes_per_line=%.2f "
                    "max_report_gap_ms=%.1f\n",
                    lines, oursMs, bytesPerLine, gapMs);
    else
        std::printf("lines=%lld ours_ms=%.0f pandas_ms=%.0f ratio=%.2f bytes_per_line=%.2f "
                    "max_report_gap_ms=%.1f\n",
                    lines, oursMs, pandas, pandas / oursMs, bytesPerLine, gapMs);
    std::printf("(longest report gap ended %.0f ms into the %.0f ms load; without a load, "
                "3 s: max_report_gap_ms=%.1f)\n",
                gapAtMs, loadMs, idleGapMs);
    return 0;
}
