// Loads a day of recording into a review window while the simulated meter
// streams into the main window, and compares with pandas parsing the same file.
//   review_load [lines]   (default 8,640,000: a day at "100 / sec")
// Prints: lines ours_ms (load and first frame) pandas_ms (parse only) ratio
// bytes_per_line (store) max_report_gap_ms (GUI thread, during the load).
#include "core/recording.h"
#include "hid/sim_bus.h"
#include "sim/meter.h"
#include "ui/chart_view.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/review_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <qcustomplot.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace
{

// Notes when the GUI thread has handled a report: acquisition at
// "100 / sec" counts every report in RecordNumber.
class BenchApp : public QApplication
{
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        const bool r = QApplication::notify(receiver, event);
        if (form && form->RecordNumber != lastRecord) {
            lastRecord = form->RecordNumber;
            const qint64 now = clock.nsecsElapsed();
            if (measuring && lastReportNs > 0 && now - lastReportNs > maxGapNs) {
                maxGapNs = now - lastReportNs;
                maxGapAtNs = now;
            }
            lastReportNs = now;
        }
        return r;
    }
    TForm1* form = nullptr;
    int32_t lastRecord = 0;
    bool measuring = false;
    qint64 lastReportNs = 0;
    qint64 maxGapNs = 0;
    qint64 maxGapAtNs = 0;
    QElapsedTimer clock;
};

char* putInt(char* p, long long v)
{
    return std::to_chars(p, p + 24, v).ptr;
}

// Fixed notation with `decimals` decimals and "," as the program writes
// values that need no scientific form.
char* putFixed(char* p, double v, int decimals)
{
    static const double scale[] = {1, 10, 100, 1000, 10000};
    long long n = std::llround(v * scale[decimals]);
    if (n < 0) {
        *p++ = '-';
        n = -n;
    }
    const long long whole = n / (long long)scale[decimals];
    p = putInt(p, whole);
    if (decimals > 0) {
        *p++ = ',';
        long long frac = n % (long long)scale[decimals];
        char digits[8];
        for (int i = decimals - 1; i >= 0; --i) {
            digits[i] = char('0' + frac % 10);
            frac /= 10;
        }
        std::memcpy(p, digits, std::size_t(decimals));
        p += decimals;
    }
    return p;
}

bool writeFile(const QString& path, long long lines)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray buffer;
    buffer.reserve(1 << 22);
    char line[160];
    const QDateTime start(QDate(2025, 3, 5), QTime(6, 0));
    const qint64 startMs = start.time().msecsSinceStartOfDay();
    for (long long i = 0; i < lines; ++i) {
        // Stamps 10 ms apart with the PC clock's jitter.
        const qint64 ms = startMs + i * 10 + (i * 7919) % 4;
        const qint64 day = ms / 86400000;
        const qint64 tod = ms % 86400000;
        const QDate d = start.date().addDays(day);
        char* p = line;
        p = putInt(p, d.day());
        *p++ = '-';
        p = putInt(p, d.month());
        *p++ = '-';
        p = putInt(p, d.year());
        *p++ = ';';
        p = putInt(p, tod / 3600000);
        *p++ = ':';
        const int mi = int(tod / 60000 % 60), s = int(tod / 1000 % 60);
        *p++ = char('0' + mi / 10);
        *p++ = char('0' + mi % 10);
        *p++ = ':';
        *p++ = char('0' + s / 10);
        *p++ = char('0' + s % 10);
        *p++ = ';';
        p = putInt(p, tod % 1000);
        *p++ = ';';
        p = putInt(p, i + 1);
        *p++ = ';';
        p = putFixed(p, 120.0 * std::sin(double(i) * 0.001) + double(i % 17) * 0.1, 2);
        *p++ = ';';
        p = putFixed(p, double(i % 36000) * 0.1, 1);
        *p++ = ';';
        p = putFixed(p, 1500.0 + 50.0 * std::cos(double(i) * 0.0003), 1);
        *p++ = ';';
        *p++ = '\r';
        *p++ = '\n';
        buffer.append(line, p - line);
        if (buffer.size() > (1 << 22) - 200) {
            if (f.write(buffer) != buffer.size())
                return false;
            buffer.clear();
        }
    }
    if (f.write(buffer) != buffer.size() || !f.flush())
        return false;
#ifdef Q_OS_UNIX
    // A recording of yesterday is on the disk, not in dirty pages the
    // kernel writes back while the load runs.
    ::fsync(f.handle());
#endif
    return true;
}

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

    // The main window streaming from the simulated meter, recording every report.
    hid::SimBus bus;
    sim::Meter meter(bus);
    meter.plug();
    meter.start();
    auto controller = hid::createSimController(bus);
    ui::AppContext ctx;
    ctx.mainHid = controller.get();
    ctx.dialogs = &ui::silentDialogs();
    ctx.configPath = dir.filePath(QStringLiteral("config.ini"));
    TForm1 form(ctx);
    form.show();
    form.Edit_FileName->setText(dir.filePath(QStringLiteral("live.csv")));
    form.ComboBox_AcquistionTime->setCurrentIndex(0);
    form.Checkbox_PCAcquistion->setChecked(true);
    form.Checkbox_PCAcquistionClick();
    form.Btn_ChartStartClick();
    app.form = &form;
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 2000)
        app.processEvents(QEventLoop::AllEvents, 50);

    // The same gap without a load, for comparison on a busy machine.
    app.measuring = true;
    app.lastReportNs = 0;
    warm.restart();
    while (warm.elapsed() < 3000)
        app.processEvents(QEventLoop::AllEvents, 50);
    app.measuring = false;
    const double idleGapMs = double(app.maxGapNs) / 1e6;
    app.maxGapNs = 0;

    QElapsedTimer timer;
    timer.start();
    auto* window = new ui::ReviewWindow(file, ui::silentDialogs());
    window->show();
    QEventLoop loop;
    QObject::connect(window, &ui::ReviewWindow::inspected, &loop, &QEventLoop::quit);
    QObject::connect(window, &ui::ReviewWindow::loadFinished, &loop, &QEventLoop::quit);
    loop.exec();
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
    meter.stop();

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
