/*
 * Runs the built program as a child process in a temporary folder and checks what it leaves
 * behind: recorded lines, options, messages and exit codes. The recording tests write the options,
 * start the program, stop it by signal and then read the recording, in that order, since the last
 * line is certain only once the process has ended. Known torques reach the program through
 * scenario files that the tests write as hex bytes. The last test starts no process: it clicks the
 * simulator window's buttons and checks which simulated device is plugged in.
 */
#include "core/meter/codec.h"
#include "hid/sim_bus.h"
#include "sim/bootloader.h"
#include "sim/meter.h"
#include "ui/widgets/simulator_window.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "support/file_bytes.h"
#include "support/program_run.h"
#include "support/wait.h"

#include <csignal>
#include <functional>
#include <vector>

#ifndef TQRX4_PC_BINARY
#error "TQRX4_PC_BINARY must name the built program"
#endif

namespace
{

// Its callers are compiled out on Windows, where it would otherwise draw an unused-function
// warning.
[[maybe_unused]] bool waitUntil(const std::function<bool()>& condition, int guardMs = 20000)
{
    return testing_support::waitPolling(condition, guardMs);
}

// The program copied into a folder of its own, so its config.ini lands there.
class RunningProgram : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        program = testing_support::copyProgramInto(dir.path());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test tries to start
        // a program that was not copied.
        ASSERT_FALSE(program.isEmpty());
        csv = dir.filePath(QStringLiteral("out.csv"));
    }
    void TearDown() override
    {
        // A failed ASSERT can leave a test while the program still runs. It is killed here so that
        // it does not outlive the test or hold on to the temporary folder.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Recording every report from the start, number and torque columns only.
    void writeOptions()
    {
        QFile f(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Options]\r\nCheckbox_PCAcquistion=1\r\nDataAcquistionSpeed=0\r\n"
                               "FileName=%1\r\nSaveDate=0\r\nSaveTime=0\r\nSaveDataCnt=1\r\n"
                               "SaveDataSummary=1\r\nSaveDataSens1=0\r\nSaveDataSens2=0\r\n")
                    .arg(csv)
                    .toLocal8Bit());
    }

    void start(const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program open its windows on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C")); // "." as decimal separator
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.start(program, args);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

#ifndef _WIN32
    // Signals once lines have reached the disk, i.e. the program is up and
    // recording, then waits for it to end.
    void stopWith(int signal)
    {
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(csv).size() > 0; }))
            << "nothing recorded; stderr: " << process.readAllStandardError().toStdString();
        ::kill(pid_t(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(20000));
        // A signal left to its default action would show up as CrashExit. NormalExit with code 0
        // means that the program caught it and ended by its own path.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
#endif

    QStringList csvLines()
    {
        QFile f(csv);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        EXPECT_TRUE(all.endsWith("\r\n")) << "last line cut short";
        QStringList lines = QString::fromLatin1(all).split(QStringLiteral("\r\n"));
        // The text ends in a line break, so the split leaves an empty entry after it: "1;2;\r\n"
        // gives "1;2;" and "". Dropping the last entry leaves the real lines.
        lines.removeLast();
        return lines;
    }

    QTemporaryDir dir;
    QString program;
    QString csv;
    // Declared after `dir` and so destroyed before it: the process is gone by the time the folder
    // it runs in is removed.
    QProcess process;
};

TEST_F(RunningProgram, TerminationSignalsCloseLikeTheUserAndKeepEveryLine)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals (SIGTERM, SIGINT, SIGHUP) do not exist on Windows";
#else
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // A recording left from the previous signal would satisfy the size check in stopWith
        // before the new process had written anything.
        QFile::remove(csv);
        writeOptions();
        start({QStringLiteral("--simulate")});
        stopWith(signal);

        // Closing wrote the options, the file name stays as chosen.
        QSettings ini(dir.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
        // writeOptions puts no Sampling key in the file, so finding one shows that the program
        // itself wrote its options on closing.
        EXPECT_EQ(ini.value(QStringLiteral("Options/Sampling")).toString(), QStringLiteral("2"))
            << "signal " << signal;
        EXPECT_EQ(ini.value(QStringLiteral("Options/FileName")).toString(), csv);

        // Every line numbered without a gap, the last one included.
        const QStringList lines = csvLines();
        ASSERT_FALSE(lines.isEmpty());
        for (int i = 0; i < lines.size(); ++i) {
            const QStringList fields = lines[i].split(QLatin1Char(';'));
            // A line ends in a semicolon, so "1;0.5;" splits into the number, the torque and an
            // empty third field.
            ASSERT_EQ(fields.size(), 3) << lines[i].toStdString();
            ASSERT_EQ(fields[0], QString::number(i + 1)) << "signal " << signal;
        }
    }
#endif
}

TEST_F(RunningProgram, ScenarioIsRecordedReportForReport)
{
#ifdef _WIN32
    GTEST_SKIP() << "ends the program with SIGTERM, which Windows does not have (and the offscreen "
                    "windows take no WM_CLOSE)";
#else
    // Two torque decimals, and a loop of reports with known torques.
    std::vector<uint8_t> settings(63, 0);
    settings[0] = 50;
    settings[1] = 105;
    settings[14] = 2;
    settings[24] = 1;
    settings[58] = 1;
    QString text = QStringLiteral("# two decimals\nsettings");
    for (uint8_t b : settings)
        text += QStringLiteral(" %1").arg(b, 2, 16, QLatin1Char('0'));
    text += QStringLiteral("\nfilter 10\n");
    std::vector<float> torques;
    for (int i = 0; i < 37; ++i) {
        // The torques run from -20 to 25 in steps of 1.25. A float holds each of them exactly, and
        // two decimals print them in full, so the lines can be compared as text.
        torques.push_back(float(i) * 1.25f - 20.0f);
        // The first byte is 20 and the rest start as zero; the torque is then written at offset 9.
        // Each byte becomes two hex digits in the scenario line.
        uint8_t msg[45] = {20};
        core::WriteFloat32Le(msg + 9, torques.back());
        text += QStringLiteral("report");
        for (uint8_t b : msg)
            text += QStringLiteral(" %1").arg(b, 2, 16, QLatin1Char('0'));
        text += QLatin1Char('\n');
    }
    const QString scenario = dir.filePath(QStringLiteral("session.scn"));
    {
        QFile f(scenario);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }

    writeOptions();
    start({QStringLiteral("--simulate=") + scenario});
    // Past the first close of the file, so lines from before and after it count.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(csv).size() > 4000; }));
    stopWith(SIGTERM);

    const QStringList lines = csvLines();
    // Up to number 999 a line takes at most 13 bytes, as "100;-20.00;" does with its line break,
    // so the 4000 bytes waited for above hold more than 300 lines.
    ASSERT_GT(lines.size(), 300);
    for (int i = 0; i < lines.size(); ++i) {
        const QString expected = QStringLiteral("%1;%2;").arg(i + 1).arg(
            double(torques[std::size_t(i) % torques.size()]), 0, 'f', 2);
        ASSERT_EQ(lines[i], expected) << "line " << i + 1;
    }
#endif
}

TEST_F(RunningProgram, SignalWithABoxOpenClosesItAndEndsWithEveryLine)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals (SIGTERM, SIGINT, SIGHUP) do not exist on Windows";
#else
    // 150 reports, then a device confirmation whose box stays open: the meter
    // waits on it, so the first flush finds the box open.
    QString text = QStringLiteral("filter 10\n");
    // The torque equals the report's number, from 1 to 150, so a recorded line shows which report
    // it came from.
    for (int i = 1; i <= 150; ++i) {
        uint8_t msg[45] = {20};
        core::WriteFloat32Le(msg + 9, float(i));
        text += QStringLiteral("report");
        for (uint8_t b : msg)
            text += QStringLiteral(" %1").arg(b, 2, 16, QLatin1Char('0'));
        text += QLatin1Char('\n');
    }
    text += QStringLiteral("report 81\n");
    const QString scenario = dir.filePath(QStringLiteral("box.scn"));
    {
        QFile f(scenario);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    writeOptions();
    start({QStringLiteral("--simulate=") + scenario});
    stopWith(SIGHUP);

    const QStringList lines = csvLines();
    // All 150 reports sent ahead of the box must be in the file, including those not yet written
    // when the signal arrived.
    ASSERT_GE(lines.size(), 150);
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(QLatin1Char(';'));
        ASSERT_EQ(fields.size(), 3) << lines[i].toStdString();
        ASSERT_EQ(fields[0], QString::number(i + 1));
        // Torques start again at 1 should the scenario repeat: i = 149 expects 150, and i = 150
        // expects 1.
        ASSERT_EQ(fields[1].toDouble(), i % 150 + 1) << "line " << i + 1;
    }
#endif
}

#ifndef _WIN32
// Whether process `pid` handles `signal` itself (its SigCgt mask in /proc).
bool catchesSignal(qint64 pid, int signal)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    // Without a readable /proc entry the answer is false, so a caller that waits on this runs into
    // its time limit.
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The mask is hexadecimal, with signal n at bit n - 1. SIGTERM is 15, so it is bit 14, and a
    // mask of 4000 gives true for it.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// The review window alone ends on a termination signal as the main window
// does, and opening a file writes no options: only a unit the user picks is kept.
TEST_F(RunningProgram, ReviewAloneClosesOnTerminationSignalsAndLeavesTheOptionsAlone)
{
    const QString recording = dir.filePath(QStringLiteral("bench.csv"));
    ASSERT_TRUE(testing_support::storeBytes(recording, "1;1.5;\r\n2;2.5;\r\n3;3.5;\r\n"));
    const QString config = dir.filePath(QStringLiteral("config.ini"));
    const QByteArray options = "[Options]\r\nSampling=3\r\nReviewPowerUnit=kW\r\n";
    const struct {
        int signal;
        bool options; // a config.ini there before
    } cases[] = {{SIGTERM, false}, {SIGINT, true}, {SIGHUP, false}, {SIGTERM, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.signal << " options " << c.options);
        // The process runs in the same folder each round, so a config.ini from the round before
        // would spoil the cases that expect none.
        QFile::remove(config);
        if (c.options) {
            ASSERT_TRUE(testing_support::storeBytes(config, options));
        }
        start({QStringLiteral("--review"), recording});
        const qint64 pid = process.processId();
        // Sent too early, the signal would end the program by default action. There is no
        // recording to watch for here, so the wait asks the system whether the handler is in
        // place.
        ASSERT_TRUE(waitUntil([&] { return catchesSignal(pid, c.signal); }))
            << "the signal is left to its default action";
        ::kill(pid_t(pid), c.signal);
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        if (c.options) {
            QFile f(config);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // Comparing the bytes also catches a rewrite that keeps the values but changes their
            // order or layout.
            EXPECT_EQ(f.readAll(), options);
        } else {
            EXPECT_FALSE(QFile::exists(config));
        }
    }
}
#endif

TEST_F(RunningProgram, CommandLineErrorsStopAtStart)
{
    const QString bad = dir.filePath(QStringLiteral("bad.scn"));
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("report 14 00\nreport 14 0g\n");
    }
    struct Case {
        QStringList args;
        QString message;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("--simulate=") + bad}, bad + QStringLiteral(":2: '0g' is not a hex byte")},
        {{QStringLiteral("--simulate=") + dir.filePath(QStringLiteral("none.scn"))},
         QStringLiteral("cannot read")},
        {{QStringLiteral("--frobnicate")}, QStringLiteral("frobnicate")},
        {{QStringLiteral("stray")}, QStringLiteral("stray")},
    };
    for (const Case& c : cases) {
        start(c.args);
        // The one QProcess serves every case, so each run must have ended before the next start.
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitCode(), 2) << c.args.join(' ').toStdString();
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        EXPECT_TRUE(err.contains(c.message)) << err.toStdString();
    }
    // These errors must end the program before it gets as far as writing its options.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("config.ini"))));
}

TEST(SimulatorWindow, SwitchesBetweenMeterAndBootloader)
{
    hid::SimBus bus;
    sim::Meter meter(bus);
    sim::Bootloader bootloader(bus);
    meter.plug();
    // Declared last, the window is destroyed before the meter and the bootloader it refers to.
    ui::SimulatorWindow window(meter, bootloader);

    // click() runs the connected handler before it returns, so the devices can be checked straight
    // after it without an event loop.
    window.bootModeButton->click();
    EXPECT_FALSE(meter.plugged());
    EXPECT_TRUE(bootloader.plugged());
    window.plugButton->click(); // the cable now carries the bootloader
    EXPECT_FALSE(bootloader.plugged());
    EXPECT_FALSE(meter.plugged());
    window.plugButton->click();
    EXPECT_TRUE(meter.plugged());
    // Two clicks go into boot mode and out again; leaving it must plug the meter back in, not just
    // remove the bootloader.
    window.bootModeButton->click();
    window.bootModeButton->click();
    EXPECT_TRUE(meter.plugged());
    EXPECT_FALSE(bootloader.plugged());
}

} // namespace
