// Runs the whole report path in real time on the simulated meter: chart at
// "100/sec" on all three series with the "1 h" window, acquisition at
// "100 / sec" into a temporary file, the page shown and redrawn. Prints the
// process's CPU time per wall second and its resident memory every minute.
//   soak [minutes]   (default 10; fractions allowed for a short look)
#include "hid/sim_bus.h"
#include "sim/meter.h"
#include "ui/main/form1.h"
#include "ui/widgets/chart_view.h"
#include "ui/widgets/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

// The part spent in the kernel: on a virtual machine every sleep and wake-up
// can cost far more there than on hardware, and it varies with the host.
double systemSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return seconds(ru.ru_stime);
}

// CPU seconds of one thread of this process, from /proc.
double threadSeconds(const QString& tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return f.size() > 12
               ? double(f[11].toLongLong() + f[12].toLongLong()) / double(sysconf(_SC_CLK_TCK))
               : 0;
}

// Calls `visit(tid, isMeter)` for every thread of this process.
template <typename Visit> void forEachThread(Visit&& visit)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        const bool meter =
            comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "sim-meter";
        visit(tid, meter);
    }
}

// CPU seconds of the simulated meter's thread: on a bench that work is done
// by the meter itself, so it is shown apart from the program's.
double meterSeconds()
{
    double total = 0;
    forEachThread([&](const QString& tid, bool meter) {
        if (meter)
            total += threadSeconds(tid);
    });
    return total;
}

// Times the program's threads went to sleep and were woken, the meter's
// left out: on a virtual machine each costs far more than the work around it.
long long programWakeUps()
{
    long long total = 0;
    forEachThread([&](const QString& tid, bool meter) {
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
        if (meter || !status.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    });
    return total;
}

// The GUI thread, where every handler, the display and the chart run.
double guiSeconds()
{
    return threadSeconds(QString::number(getpid()));
}

double residentMiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    QApplication app(argc, argv);

    QTemporaryDir dir;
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

    form.PageControl1->setCurrentWidget(form.TabSheet_Chart);
    form.ComboB_ChartSampling->setCurrentIndex(0);
    form.ComboB_ChartSamplingChange();
    form.Cb_ChartTimeWindow->setCurrentIndex(6);
    form.Cb_ChartTimeWindowChange();
    for (int i = 0; i < 3; ++i)
        form.Chart1->setSeriesActive(i, true);
    form.Btn_ChartStartClick();

    form.Edit_FileName->setText(dir.filePath(QStringLiteral("soak.csv")));
    form.ComboBox_AcquistionTime->setCurrentIndex(0);
    for (QCheckBox* c : {form.Checkbox_SaveDate, form.Checkbox_SaveTime, form.Checkbox_SaveDataCnt,
                         form.Cb_SaveDataSummary, form.Cb_SaveDataSens1, form.Cb_SaveDataSens2})
        c->setChecked(true);
    form.Checkbox_PCAcquistion->setChecked(true);
    form.Checkbox_PCAcquistionClick();

    // Let the connection settle before the first figures.
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 2000)
        app.processEvents(QEventLoop::AllEvents, 50);

    std::printf("soak: %.1f min, chart 100/sec x3 '1 h', acquisition 100 / sec\n", minutes);
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();
    const double sys0 = systemSeconds();
    const double meter0 = meterSeconds();
    const double gui0 = guiSeconds();
    const long long wakes0 = programWakeUps();
    const double rss0 = residentMiB();
    const int32_t records0 = form.session().recordNumber();
    // From the end of the first minute on: the allocator, caches and buffers
    // have settled, so what still grows is the history.
    double rss1 = 0;
    int32_t records1 = 0;
    double lastCpu = cpu0;
    double lastSys = sys0;
    qint64 lastMs = 0;
    int minute = 0;
    std::printf("minute=0 rss_mib=%.1f\n", rss0);
    std::fflush(stdout);

    QTimer tick;
    auto report = [&] {
        const qint64 ms = wall.elapsed();
        const double cpu = cpuSeconds();
        const double sys = systemSeconds();
        const double wallS = double(ms - lastMs) / 1000.0;
        std::printf("minute=%d cpu_per_wall_s=%.4f (kernel %.4f) rss_mib=%.1f records=%d\n",
                    ++minute, (cpu - lastCpu) / wallS, (sys - lastSys) / wallS, residentMiB(),
                    form.session().recordNumber() - records0);
        std::fflush(stdout);
        lastCpu = cpu;
        lastSys = sys;
        if (minute == 1) {
            rss1 = residentMiB();
            records1 = form.session().recordNumber();
        }
        lastMs = ms;
    };
    QObject::connect(&tick, &QTimer::timeout, &app, report);
    tick.start(60000);
    QTimer::singleShot(int(minutes * 60000.0), &app, [&] { app.quit(); });
    app.exec();

    const double secs = double(wall.elapsed()) / 1000.0;
    const int32_t records = form.session().recordNumber() - records0;
    const double growth = residentMiB() - rss0;
    const double cpu = cpuSeconds() - cpu0;
    const double sys = systemSeconds() - sys0;
    const double meterCpu = meterSeconds() - meter0;
    const double guiCpu = guiSeconds() - gui0;
    const long long wakes = programWakeUps() - wakes0;
    const int32_t laterRecords = records1 > 0 ? form.session().recordNumber() - records1 : 0;
    const double laterGrowth = residentMiB() - rss1;
    std::printf("total wall_s=%.1f cpu_per_wall_s=%.4f (kernel %.4f; simulated meter thread %.4f, "
                "program %.4f of which GUI thread %.4f) rss_growth_mib=%.1f records=%d "
                "records_per_s=%.1f growth_bytes_per_report=%.1f program_wakeups_per_report=%.2f\n",
                secs, cpu / secs, sys / secs, meterCpu / secs, (cpu - meterCpu) / secs,
                guiCpu / secs, growth, records, double(records) / secs,
                records > 0 ? growth * 1024.0 * 1024.0 / double(records) : 0.0,
                records > 0 ? double(wakes) / double(records) : 0.0);
    if (laterRecords > 0)
        std::printf("after minute 1: growth_bytes_per_report=%.1f\n",
                    laterGrowth * 1024.0 * 1024.0 / double(laterRecords));
    meter.stop();
    return 0;
}
