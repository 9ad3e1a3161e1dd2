// Loads a day and a week of recording into a review window while the
// simulated meter streams into the main window, and compares the day with
// pandas parsing the same file.
//   review_load [lines...]   (default 8,640,000 and 60,480,000: a day and a
//   week at "100 / sec")
// Prints per size: lines ours_ms (load and first frame) MB_per_s (the file's
// bytes over that time) pandas_ms (parse only) ratio bytes_per_line (store)
// max_report_gap_ms (GUI thread, during the load).
#include "core/analysis/recording.h"
#include "ui/review/review_window.h"
#include "ui/widgets/chart_view.h"
#include "ui/widgets/dialogs.h"

#include "review_bench.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <qcustomplot.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

struct Figures {
    double oursMs = 0, loadMs = 0, gapMs = 0, gapAtMs = 0, bytesPerLine = 0, mbPerSecond = 0;
};

// Loads `file` into a review window while `app`'s live window streams; false when it fails.
bool loadOnce(BenchApp& app, const QString& file, long long lines, Figures& f)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    ui::ReviewWindow* window = bench::openInspected(file, loop);
    app.measuring = true;
    app.lastReportNs = 0;
    app.maxGapNs = 0;
    const qint64 loadStartNs = app.clock.nsecsElapsed();
    window->startLoad();
    loop.exec();
    app.measuring = false;
    if (!window->recording()) {
        delete window;
        return false;
    }
    window->chart()->plot()->replot(QCustomPlot::rpImmediateRefresh);
    f.oursMs = double(timer.nsecsElapsed()) / 1e6;
    f.bytesPerLine = double(window->recording()->memoryBytes()) / double(lines);
    f.gapMs = double(app.maxGapNs) / 1e6;
    f.gapAtMs = double(app.maxGapAtNs - loadStartNs) / 1e6;
    f.loadMs = double(app.clock.nsecsElapsed() - loadStartNs) / 1e6;
    f.mbPerSecond = double(QFileInfo(file).size()) / 1e6 / (f.oursMs / 1e3);
    delete window;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A day, then a week: each written to the temporary folder, loaded, removed.
    std::vector<long long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoll(argv[i]));
    if (sizes.empty())
        sizes = {8640000LL, 7 * 8640000LL};
    BenchApp app(argc, argv);
    app.clock.start();

    QTemporaryDir dir;
    std::vector<QString> files;
    for (long long lines : sizes) {
        files.push_back(dir.filePath(QStringLiteral("recording-%1.csv").arg(lines)));
        if (!writeFile(files.back(), lines)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(files.back()));
            return 1;
        }
    }

    bench::LiveWindow live(app, dir.path());
    // The same gap without a load, for comparison on a busy machine.
    const double idleGapMs = bench::idleReportGapMs(app, 3000);
    std::vector<Figures> figures(sizes.size());
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        if (!loadOnce(app, files[k], sizes[k], figures[k])) {
            std::fprintf(stderr, "load failed\n");
            return 1;
        }
    }
    live.stop();

    for (std::size_t k = 0; k < sizes.size(); ++k) {
        const Figures& f = figures[k];
        // pandas holds a week's file as 64-bit columns (some 3.4 GB): the day only.
        const double pandas = sizes[k] <= 10000000LL ? pandasMs(files[k]) : -1;
        QFile::remove(files[k]);
        const QByteArray vs = pandas < 0 ? QByteArray("pandas_ms=n/a ratio=n/a")
                                         : QStringLiteral("pandas_ms=%1 ratio=%2")
                                               .arg(pandas, 0, 'f', 0)
                                               .arg(pandas / f.oursMs, 0, 'f', 2)
                                               .toLatin1();
        std::printf("lines=%lld ours_ms=%.0f MB_per_s=%.0f %s bytes_per_line=%.2f "
                    "max_report_gap_ms=%.1f\n",
                    sizes[k], f.oursMs, f.mbPerSecond, vs.constData(), f.bytesPerLine, f.gapMs);
        std::printf("(longest report gap ended %.0f ms into the %.0f ms load)\n", f.gapAtMs,
                    f.loadMs);
        std::fflush(stdout);
    }
    std::printf("(without a load, 3 s: max_report_gap_ms=%.1f)\n", idleGapMs);
    return 0;
}
