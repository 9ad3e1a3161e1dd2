// A lab of simulated meters publishing through one local mosquitto to one
// collector (tqrx4-pc --collect, a process of its own). For each number of
// meters, each publishing 100 lines a second for a while: whether every line
// reached the collector's files, the CPU of the publishing process per meter,
// of the collector per 1,000 lines a second and of the broker, and the delay
// from a line's time stamp to its arrival at a subscriber (median, 99th
// percentile). Then the spool: lines per second replayed after an outage.
//
//   build/bench/lab [SECONDS per step, default 10] [meters...; default 50 100 200 300]
#include "core/files/measurement_file.h"
#include "core/publish/payload.h"
#include "core/publish/publisher.h"
#include "core/publish/spool.h"

#include <mosquitto.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace
{

// A figure measured on a publisher or spool that did not start is no figure.
void require(bool ok, const char* what, const QString& error = QString())
{
    if (ok)
        return;
    std::fprintf(stderr, "lab: %s failed %s\n", what, qPrintable(error));
    std::exit(1);
}

using Clock = std::chrono::steady_clock;

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// utime + stime of another process, from /proc.
double childCpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : 0;
}

int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

bool waitForPort(int port)
{
    for (int i = 0; i < 200; ++i) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(port));
        if (s.waitForConnected(100))
            return true;
        QThread::msleep(25);
    }
    return false;
}

struct Broker {
    QProcess process;
    int port = 0;
    bool start(const QString& dir)
    {
        QFile conf(QDir(dir).filePath(QStringLiteral("mosquitto.conf")));
        if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        conf.write(QStringLiteral(
                       "listener %1 127.0.0.1\nallow_anonymous true\nmax_queued_messages 1000000\n"
                       "max_inflight_messages 1000\nset_tcp_nodelay true\nlog_type error\n")
                       .arg(port)
                       .toUtf8());
        if (getuid() == 0)
            conf.write("user root\n");
        conf.close();
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), conf.fileName()});
        return process.waitForStarted() && waitForPort(port);
    }
    void stop()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
};

// Arrival delays of lines at a subscriber of its own, from their time stamps.
class DelayProbe
{
  public:
    explicit DelayProbe(int port)
    {
        mosquitto_lib_init();
        client_ = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(client_, &DelayProbe::onMessage);
        mosquitto_connect(client_, "127.0.0.1", port, 30);
        mosquitto_subscribe(client_, nullptr, "tqrx4/+/measurements", 0);
        thread_ = std::thread([this] {
            while (!stop_) {
                mosquitto_loop(client_, 50, 1);
                cpu_ = threadCpuSeconds();
            }
        });
    }
    ~DelayProbe()
    {
        stop_ = true;
        thread_.join();
        mosquitto_destroy(client_);
    }
    void reset()
    {
        std::lock_guard lock(mutex_);
        delays_.clear();
    }
    std::vector<double> delays()
    {
        std::lock_guard lock(mutex_);
        return delays_;
    }
    double cpu() const { return cpu_; } // of its thread so far

  private:
    // Lines are "H:MM:SS;ms;No.;Torque;": the stamp against the clock now.
    static void onMessage(mosquitto*, void* self, const mosquitto_message* m)
    {
        auto* p = static_cast<DelayProbe*>(self);
        const QTime now = QTime::currentTime();
        const QByteArray payload(static_cast<const char*>(m->payload), m->payloadlen);
        const QList<QByteArray> lines = payload.split('\n');
        std::lock_guard lock(p->mutex_);
        for (int i = 1; i < lines.size(); i += 1) {
            const QList<QByteArray> f = lines[i].split(';');
            if (f.size() < 3)
                continue;
            const QTime t = QTime::fromString(QString::fromLatin1(f[0]), QStringLiteral("H:mm:ss"))
                                .addMSecs(f[1].toInt());
            p->delays_.push_back(double(t.msecsTo(now)));
        }
    }

    mosquitto* client_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<double> delays_;
    std::atomic<double> cpu_{0};
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

core::Publisher::Config configFor(int port, const QString& dir, int meter)
{
    core::Publisher::Config c;
    c.login.address = *core::parseBrokerAddress(QStringLiteral("mqtt://127.0.0.1:%1").arg(port));
    c.prefix = QStringLiteral("lab");
    c.bench = QStringLiteral("m%1").arg(meter, 3, 10, QLatin1Char('0'));
    c.spoolPath = QDir(dir).filePath(QStringLiteral("spool/%1.spool").arg(c.bench));
    return c;
}

core::MeasurementColumns columns()
{
    core::MeasurementColumns c;
    c.time = c.number = c.torque = true;
    return c;
}

qint64 countLines(const QString& folder)
{
    qint64 n = 0;
    for (const QString& bench : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString& f :
             QDir(QDir(folder).filePath(bench)).entryList({QStringLiteral("*.csv")}, QDir::Files)) {
            QFile file(QDir(QDir(folder).filePath(bench)).filePath(f));
            if (file.open(QIODevice::ReadOnly))
                n += file.readAll().count('\n');
        }
    return n;
}

// One step: `meters` meters for `seconds`. Returns whether every line arrived.
bool step(const QString& program, int port, int meters, int seconds)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("collected"));
    QProcess collector;
    collector.setProcessChannelMode(QProcess::MergedChannels);
    collector.setStandardOutputFile(QProcess::nullDevice());
    // A config.ini of its own would need a copy of the program: the prefix is the default one.
    collector.start(program,
                    {QStringLiteral("--collect"), QStringLiteral("mqtt://127.0.0.1:%1").arg(port),
                     QStringLiteral("--folder"), folder});
    collector.waitForStarted();
    QThread::msleep(500);
    DelayProbe probe(port);

    std::vector<std::unique_ptr<core::Publisher>> publishers;
    for (int i = 0; i < meters; ++i) {
        auto c = configFor(port, dir.path(), i);
        c.prefix = QStringLiteral("tqrx4");
        publishers.push_back(std::make_unique<core::Publisher>(c));
        QString error;
        require(publishers.back()->start(&error), "starting a publisher", error);
    }
    // The probe listens on the collector's prefix.
    QThread::msleep(500);
    probe.reset();

    const QByteArray header = core::payloadHeader(columns());
    const double cpu0 = processCpuSeconds(), collector0 = childCpuSeconds(collector.processId());
    const double probe0 = probe.cpu();
    const auto t0 = Clock::now();
    qint64 fed = 0;
    double feederCpu = 0;
    std::thread feeder([&] {
        // 100 reports a second per meter, each making a line as the recorder does.
        core::LocalClock clock;
        QString line;
        auto next = Clock::now();
        for (int tick = 0; tick < seconds * 100; ++tick) {
            QDate d;
            QTime t;
            clock.now(d, t);
            for (int m = 0; m < meters; ++m) {
                line.resize(0);
                core::appendMeasurementLine(line, columns(), d, t, tick + 1,
                                            float(tick % 500) * 0.01f, 0, 0, 2, 1,
                                            QLatin1Char('.'));
                publishers[m]->add(header, line);
            }
            fed += meters;
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        feederCpu = threadCpuSeconds();
    });
    feeder.join();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = processCpuSeconds() - cpu0;
    const double probeCpu = probe.cpu() - probe0;
    for (auto& p : publishers)
        p->stop(10000);
    // The collector's CPU until it has written every line it will get.
    qint64 seen = -1;
    for (int i = 0; i < 60; ++i) {
        QThread::msleep(1000);
        const qint64 now = countLines(folder);
        if (now == fed || now == seen)
            break;
        seen = now;
    }
    const double collectorCpu = childCpuSeconds(collector.processId()) - collector0;
    collector.terminate();
    collector.waitForFinished(10000);
    const qint64 arrived = countLines(folder);
    const std::vector<double> delays = probe.delays();
    // The process's CPU less the feeder (the report path's line building)
    // and the delay probe: what publishing costs.
    const double publishing = std::max(0.0, cpu - feederCpu - probeCpu);
    const double linesPerSecond = double(fed) / wall;
    std::printf(
        "%5d meters  %7.0f lines/s  delivered %s (%lld of %lld)  publisher %.2f %% of a core per "
        "meter"
        "  collector %.1f %% per 1000 lines/s  delay median %.0f ms, p99 %.0f ms  (load %.1f)\n",
        meters, linesPerSecond, arrived == fed ? "all" : "NOT ALL", (long long)arrived,
        (long long)fed, 100.0 * publishing / wall / meters,
        100.0 * collectorCpu / (double(fed) / 1000.0), percentile(delays, 0.5),
        percentile(delays, 0.99), loadAverage());
    std::fflush(stdout);
    return arrived == fed;
}

void spoolReplay(int port, Broker& broker, const QString& brokerDir)
{
    QTemporaryDir dir;
    broker.stop();
    // Ten minutes of one meter at 100 lines a second, spooled while the broker is away.
    const int lines = 10 * 60 * 100;
    auto c = configFor(port, dir.path(), 0);
    c.spoolBytes = 256 * 1024 * 1024;
    {
        // What ten minutes of publishing while the broker was away leave in
        // the spool: a record of 10 lines for every 100 ms.
        core::Spool spool(c.spoolPath, c.spoolBytes);
        QString error;
        require(spool.open(&error), "opening the spool", error);
        const QByteArray header = core::payloadHeader(columns());
        const QByteArray run = "outage";
        QString line;
        const QDate d = QDate::currentDate();
        for (int i = 0; i < lines; i += 10) {
            QByteArray payload = header;
            for (int k = i; k < i + 10; ++k) {
                line.resize(0);
                core::appendMeasurementLine(line, columns(), d, QTime(12, 0).addMSecs(k * 10),
                                            k + 1, 1.0f, 0, 0, 2, 1, QLatin1Char('.'));
                payload += line.toLatin1();
            }
            require(spool.append(run, payload, 10, i + 10), "appending to the spool",
                    spool.errorString());
        }
        std::printf("spool: %lld lines in %zu messages, %lld bytes on disk, after the outage\n",
                    (long long)spool.lines(), spool.records().size(),
                    (long long)QFileInfo(c.spoolPath).size());
    }
    broker.start(brokerDir);
    core::Publisher p(c);
    const auto t0 = Clock::now();
    QString error;
    require(p.start(&error), "starting the publisher", error);
    while (p.status().spooled > 0 && Clock::now() - t0 < std::chrono::seconds(120))
        QThread::msleep(5);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("spool replay: %d lines in %.2f s: %.0f lines/s (from the start of the publisher "
                "to the broker's "
                "last acknowledgement)\n",
                lines, s, double(lines) / s);
    p.stop(0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 10;
    std::vector<int> steps;
    for (int i = 2; i < argc; ++i)
        steps.push_back(atoi(argv[i]));
    if (steps.empty())
        steps = {50, 100, 200, 300};
    const QString program =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../tqrx4-pc"));
    QTemporaryDir brokerDir;
    Broker broker;
    broker.port = freePort();
    if (!broker.start(brokerDir.path())) {
        std::fprintf(stderr, "cannot start mosquitto\n");
        return 1;
    }
    std::printf("lab: %d s per step on %d cores, load %.1f before\n", seconds,
                int(sysconf(_SC_NPROCESSORS_ONLN)), loadAverage());
    int largest = 0;
    for (int n : steps) {
        if (!step(program, broker.port, n, seconds))
            break;
        largest = n;
    }
    std::printf("largest number of meters with every line delivered: %d\n", largest);
    spoolReplay(broker.port, broker, brokerDir.path());
    broker.stop();
    return 0;
}
