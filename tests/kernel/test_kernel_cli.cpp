// The program's command line against the kernel's HID stack: hidraw nodes of
// the virtual meter, udev's events, access rights.

#include "kernel_bed.h"

#include "core/meter/protocol.h"
#include "uhid/uhid_device.h"

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using kernel_bed::breaks;
using kernel_bed::kLoop;
using kernel_bed::kSlowMs;
using kernel_bed::Line;
using kernel_bed::numberedScenario;
using kernel_bed::readRecording;
using kernel_bed::run;
using kernel_bed::VirtualMeter;
using testing_support::waitPolling;

const QString kProgram = QStringLiteral(TQRX4_PC_BINARY);
const QString kMeter = QStringLiteral("TQ-KVAR");
const QString kBoot = QStringLiteral("USB bootloader");
const QString kKeyboard = QStringLiteral("Virtual keyboard");

// The listing's lines of the devices named `product` (hints name it too).
QStringList linesWith(const QString& text, const QString& product)
{
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1Char('"') + product + QLatin1Char('"')))
            lines.append(line);
    return lines;
}

std::unique_ptr<uhid::Device> plugKeyboard()
{
    return std::make_unique<uhid::Device>(
        uhid::DeviceShape{kKeyboard, 0x1234, 0x5678, uhid::keyboardDescriptor()});
}

// What the breaks were, for a failure's message.
std::string describeBreaks(const std::vector<Line>& lines)
{
    std::string text;
    for (std::size_t i : breaks(lines))
        text += "line " + std::to_string(i + 1) + ": " + std::to_string(lines[i - 1].position) +
                " -> " + std::to_string(lines[i].position) + "; ";
    return text;
}

// The recording file has grown by at least `lines` lines (of 12 bytes at
// least) since `from` bytes; a size check, so the waiting costs the
// emulated machine nothing.
bool grownBy(const QString& file, qint64& from, int lines)
{
    const qint64 start = from;
    return waitPolling([&] { return (from = QFileInfo(file).size()) >= start + 12 * lines; },
                       kSlowMs);
}

// The virtual meter playing numberedScenario(), and where to record it.
struct NumberedMeter {
    QTemporaryDir dir;
    VirtualMeter meter{{QStringLiteral("--scenario"), numberedScenario(dir)}};
    QString file = dir.filePath(QStringLiteral("rec.csv"));
};

// Every report as a line, with the columns readRecording() reads.
QStringList recordArgs(const QString& file)
{
    return {QStringLiteral("--record"),  file,
            QStringLiteral("--wait"),    QStringLiteral("60"),
            QStringLiteral("--columns"), QStringLiteral("no,torque,position"),
            QStringLiteral("--period"),  QStringLiteral("100 / sec")};
}

void expectNumberedAndAsSent(const std::vector<Line>& lines)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].number, long(i) + 1) << "line numbers without gaps";
        ASSERT_EQ(lines[i].torque, QString::number(lines[i].position * 0.25, 'f', 2))
            << "line " << i + 1 << ": the values the meter sent";
    }
}

TEST(KernelBus, ListingShowsEachMeterOnceReadWrite)
{
    KERNEL_BED_REQUIRED();
    VirtualMeter meter;
    const QString node = meter.waitForNode(kMeter);
    ASSERT_FALSE(node.isEmpty());
    const auto keyboard = plugKeyboard();
    ASSERT_TRUE(keyboard->ok()) << keyboard->error().toStdString();
    ASSERT_TRUE(waitPolling([] { return !kernel_bed::nodeOf(kKeyboard).isEmpty(); }, kSlowMs));
    kernel_bed::settle();

    QString out = run(kProgram, {QStringLiteral("--list-devices")});
    ASSERT_EQ(linesWith(out, kMeter),
              QStringList{QStringLiteral("\"TQ-KVAR\"  1209:0001  %1  read-write: yes  output "
                                         "report: 65 bytes  numbered reports: yes")
                              .arg(node)})
        << out.toStdString();
    EXPECT_EQ(linesWith(out, kKeyboard).size(), 1) << out.toStdString();

    // In boot mode the meter re-enumerates as its bootloader.
    meter.command("boot");
    ASSERT_TRUE(meter.waitGone(kMeter));
    const QString bootNode = meter.waitForNode(kBoot);
    ASSERT_FALSE(bootNode.isEmpty());
    out = run(kProgram, {QStringLiteral("--list-devices")});
    EXPECT_TRUE(linesWith(out, kMeter).isEmpty()) << out.toStdString();
    EXPECT_EQ(linesWith(out, kBoot),
              QStringList{QStringLiteral("\"USB bootloader\"  1209:0002  %1  read-write: yes  "
                                         "output report: 65 bytes  numbered reports: yes")
                              .arg(bootNode)})
        << out.toStdString();
}

TEST(KernelBus, RecordingAt100PerSecondHasEveryReportOnce)
{
    KERNEL_BED_REQUIRED();
    NumberedMeter numbered;
    VirtualMeter& meter = numbered.meter;
    ASSERT_FALSE(meter.waitForNode(kMeter).isEmpty());
    const QString& file = numbered.file;
    int status = -1;
    const QString out = run(
        kProgram, recordArgs(file) + QStringList{QStringLiteral("--duration"), QStringLiteral("3")},
        &status);
    ASSERT_EQ(status, 0) << out.toStdString();
    const std::vector<Line> lines = readRecording(file);
    // Three seconds hold about 300 reports; far fewer would be no test.
    ASSERT_GE(lines.size(), 100u) << out.toStdString();
    expectNumberedAndAsSent(lines);
    EXPECT_TRUE(breaks(lines).empty()) << describeBreaks(lines);
    EXPECT_EQ(meter.received().filter(QRegularExpression(QStringLiteral("^01 32 "))).size(), 1)
        << "one settings request";
}

TEST(KernelBus, RecordingGoesOnThroughReplugAndOtherDevices)
{
    KERNEL_BED_REQUIRED();
    NumberedMeter numbered;
    VirtualMeter& meter = numbered.meter;
    ASSERT_FALSE(meter.waitForNode(kMeter).isEmpty());
    const QString& file = numbered.file;
    QProcess recorder;
    recorder.setProcessChannelMode(QProcess::MergedChannels);
    recorder.start(kProgram, recordArgs(file));
    // Lines reach the file in bursts (the recorder's flush); wait for a
    // hundred more each time.
    qint64 size = 0;
    auto hundredMore = [&] { return grownBy(file, size, 100); };
    ASSERT_TRUE(hundredMore()) << recorder.readAll().toStdString();

    {
        const auto keyboard = plugKeyboard();
        ASSERT_TRUE(keyboard->ok());
        ASSERT_TRUE(waitPolling([] { return !kernel_bed::nodeOf(kKeyboard).isEmpty(); }, kSlowMs));
        kernel_bed::settle();
        ASSERT_TRUE(hundredMore());
    }
    ASSERT_TRUE(waitPolling([] { return kernel_bed::nodeOf(kKeyboard).isEmpty(); }, kSlowMs));
    kernel_bed::settle();
    ASSERT_TRUE(hundredMore());

    meter.command("unplug");
    ASSERT_TRUE(meter.waitGone(kMeter));
    meter.command("plug");
    ASSERT_FALSE(meter.waitForNode(kMeter).isEmpty());
    ASSERT_TRUE(hundredMore());

    recorder.terminate();
    ASSERT_TRUE(recorder.waitForFinished(kSlowMs));
    const QString out = QString::fromLocal8Bit(recorder.readAll());
    EXPECT_EQ(recorder.exitCode(), 0) << out.toStdString();
    EXPECT_EQ(out.count(QStringLiteral("Meter lost")), 1) << out.toStdString();
    EXPECT_EQ(out.count(QStringLiteral("Meter back")), 1) << out.toStdString();

    const std::vector<Line> lines = readRecording(file);
    expectNumberedAndAsSent(lines);
    // The one break is the unplugged time: the replugged meter starts its
    // loop afresh once asked for its settings, so nothing was repeated.
    const std::vector<std::size_t> at = breaks(lines);
    ASSERT_EQ(at.size(), 1u) << "only the unplugged time is missing: " << describeBreaks(lines);
    EXPECT_EQ(lines[at[0]].position, 0);
}

TEST(KernelAccess, MeterWithoutAccessThenGrantedWithoutRestart)
{
    KERNEL_BED_REQUIRED();
    VirtualMeter meter;
    const QString node = meter.waitForNode(kMeter);
    ASSERT_FALSE(node.isEmpty());
    const QByteArray nodePath = node.toLocal8Bit();
    ASSERT_EQ(::chown(nodePath.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(nodePath.constData(), 0600), 0);

    // "nobody", with no groups: what a user without the udev rule is.
    const QStringList asNobody = {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                  QStringLiteral("--clear-groups"), QStringLiteral("--")};
    const QString out = run(QStringLiteral("setpriv"),
                            asNobody + QStringList{kProgram, QStringLiteral("--list-devices")});
    const QStringList listed = linesWith(out, kMeter);
    ASSERT_EQ(listed.size(), 1) << out.toStdString();
    EXPECT_TRUE(listed[0].contains(node + QStringLiteral("  read-write: no"))) << out.toStdString();

    // The window, as that user, in a process of its own.
    QTemporaryDir shared;
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0777), 0);
    QProcess window;
    window.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TQRX4_ACCESS_DIR"), shared.path());
    env.insert(QStringLiteral("TQRX4_ACCESS_NODE"), node);
    env.insert(QStringLiteral("HOME"), shared.path());
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    window.setProcessEnvironment(env);
    window.start(QStringLiteral("setpriv"),
                 asNobody + QStringList{QCoreApplication::applicationFilePath(),
                                        QStringLiteral("--gtest_also_run_disabled_tests"),
                                        QStringLiteral("--gtest_filter=KernelAccessWindow.*")});
    const QString noAccessSeen = shared.filePath(QStringLiteral("no-access-seen"));
    ASSERT_TRUE(waitPolling(
        [&] { return QFile::exists(noAccessSeen) || window.state() == QProcess::NotRunning; },
        kSlowMs))
        << window.readAll().toStdString();
    ASSERT_TRUE(QFile::exists(noAccessSeen)) << window.readAll().toStdString();

    // Access granted as a rule would, and the change event udev then sends.
    ASSERT_EQ(::chmod(nodePath.constData(), 0666), 0);
    run(QStringLiteral("udevadm"),
        {QStringLiteral("trigger"), QStringLiteral("--action=change"), node});
    ASSERT_TRUE(window.waitForFinished(kSlowMs));
    // Indented, so its verdict lines are not taken for this process's own.
    const QString windowOut = QString::fromLocal8Bit(window.readAll())
                                  .replace(QLatin1Char('\n'), QStringLiteral("\n  | "));
    EXPECT_EQ(window.exitCode(), 0) << windowOut.toStdString();
    EXPECT_TRUE(windowOut.contains(QStringLiteral("| [  PASSED  ] 1 test")))
        << windowOut.toStdString();
}

TEST(KernelRule, InstalledRuleLoadsInUdevWithoutAnError)
{
    KERNEL_BED_REQUIRED();
    // The rule matches the meter by the product string of its USB device.
    // A uhid device has no USB parent, so here the rule loads but matches
    // nothing; what this case shows is that udevd takes the rule as written.
    QFile log(qEnvironmentVariable("TQRX4_UDEVD_LOG"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << "udevd's log";
    const QString text = QString::fromUtf8(log.readAll());
    const QString rule = QStringLiteral("/run/udev/rules.d/70-tqrx4-pc.rules");
    EXPECT_TRUE(text.contains(QStringLiteral("Reading rules file: ") + rule));
    // udevd names a faulty rule by file and line.
    EXPECT_EQ(linesWith(text, rule + QLatin1Char(':')), QStringList());
}

} // namespace
