#pragma once

#include "core/meter/protocol.h"
#include "support/wait.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// Failures show texts, not their code units.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// What the kernel cases share: the virtual meter as its own process, and
// hidraw nodes found by their HID name. The cases run inside the VM of
// tests/kernel/run, which sets TQRX4_KERNEL_BED; anywhere else they skip, so
// nothing is put on a real machine's HID bus.
namespace kernel_bed
{

// TCG emulation is slow: starting a Qt program there takes seconds.
constexpr int kSlowMs = 60000;

inline QString skipReason()
{
    if (qEnvironmentVariableIsEmpty("TQRX4_KERNEL_BED"))
        return QStringLiteral("runs inside the VM of tests/kernel/run");
    const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("/dev/uhid cannot be opened");
    ::close(fd);
    return QString();
}

#define KERNEL_BED_REQUIRED()                                                                      \
    do {                                                                                           \
        const QString why = kernel_bed::skipReason();                                              \
        if (!why.isEmpty())                                                                        \
            GTEST_SKIP() << why.toStdString();                                                     \
    } while (0)

// The hidraw node whose HID device carries this name, or "" when none.
inline QString nodeOf(const QString& name)
{
    const QDir dir(QStringLiteral("/sys/class/hidraw"));
    for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile uevent(dir.filePath(entry + QStringLiteral("/device/uevent")));
        if (!uevent.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = uevent.readAll().split('\n');
        if (lines.contains("HID_NAME=" + name.toUtf8()) &&
            QFile::exists(QStringLiteral("/dev/") + entry))
            return QStringLiteral("/dev/") + entry;
    }
    return QString();
}

// Runs a command to its end; its standard output and error together.
inline QString run(const QString& program, const QStringList& args, int* status = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(kSlowMs);
    if (status)
        *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll());
}

// udev has handled every event so far (add, remove, change).
inline void settle()
{
    run(QStringLiteral("udevadm"),
        {QStringLiteral("settle"), QStringLiteral("-t"), QStringLiteral("30")});
}

// tqrx4-virtual-meter, driven through its control input, with its log of
// output reports.
class VirtualMeter
{
  public:
    explicit VirtualMeter(QStringList args = {})
    {
        logPath_ = dir_.filePath(QStringLiteral("received.log"));
        args << QStringLiteral("--log") << logPath_;
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A real meter never waits for the PC: ahead of the program under
        // test and of udev's workers on the emulated processors.
        process_.start(QStringLiteral("nice"),
                       QStringList{QStringLiteral("-n"), QStringLiteral("-10"),
                                   QStringLiteral(TQRX4_VIRTUAL_METER_BINARY)} +
                           args);
    }
    ~VirtualMeter()
    {
        command("quit");
        if (!process_.waitForFinished(kSlowMs))
            process_.kill();
        process_.waitForFinished();
        settle();
    }
    VirtualMeter(const VirtualMeter&) = delete;
    VirtualMeter& operator=(const VirtualMeter&) = delete;

    void command(const char* line)
    {
        process_.write(QByteArray(line) + '\n');
        process_.waitForBytesWritten();
    }
    // The node of `name` once udev has handled its creation; "" on time-out.
    QString waitForNode(const QString& name)
    {
        QString node;
        testing_support::waitPolling([&] { return !(node = nodeOf(name)).isEmpty(); }, kSlowMs);
        settle();
        return node;
    }
    bool waitGone(const QString& name)
    {
        const bool gone =
            testing_support::waitPolling([&] { return nodeOf(name).isEmpty(); }, kSlowMs);
        settle();
        return gone;
    }
    // Every output report received so far, in hex, one per report.
    QStringList received() const
    {
        QFile f(logPath_);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

  private:
    QTemporaryDir dir_;
    QString logPath_;
    QProcess process_;
};

// A whole output report as the log shows it: report ID 1, the message, zeros
// up to 65 bytes.
inline QString reportHex(const std::vector<uint8_t>& message)
{
    QByteArray report(65, '\0');
    report[0] = 1;
    for (std::size_t i = 0; i < message.size() && i + 1 < 65; ++i)
        report[int(i) + 1] = char(message[i]);
    return QString::fromLatin1(report.toHex(' '));
}

// Reports in the scenario's loop (ten seconds' worth): a report repeated or
// lost shows as a break in the positions' sequence.
constexpr int kLoop = 1000;

// A scenario whose unasked reports carry their place in the loop: the torque
// a quarter of it, the position the place itself.
inline QString numberedScenario(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("numbered.txt"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    for (int i = 0; i < kLoop; ++i) {
        core::LiveMeasurement m;
        m.Torque = float(i) * 0.25f;
        m.Position = float(i);
        const auto bytes = core::encodeMeasurement(m);
        f.write(
            "report " +
            QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())).toHex(' ') +
            "\n");
    }
    return path;
}

struct Line {
    long number = 0;
    QString torque;
    int position = 0;
};

// Lines of "--columns no,torque,position".
inline std::vector<Line> readRecording(const QString& path)
{
    std::vector<Line> lines;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QStringList fields = QString::fromLatin1(raw.trimmed()).split(QLatin1Char(';'));
        if (fields.size() < 3)
            continue;
        lines.push_back({fields[0].toLong(), fields[1], qRound(fields[2].toDouble())});
    }
    return lines;
}

// Places in the recording where the position does not follow on from the
// line before.
inline std::vector<std::size_t> breaks(const std::vector<Line>& lines)
{
    std::vector<std::size_t> at;
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (lines[i].position != (lines[i - 1].position + 1) % kLoop)
            at.push_back(i);
    return at;
}

} // namespace kernel_bed
