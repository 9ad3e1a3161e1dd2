/*
 * Starts the built program as a separate process with --list-devices and checks its exit code and
 * both of its output streams. The runner hands back -1 for anything but a normal end, so comparing
 * with 0 or 2 also catches a crash or a hang. One test compares the simulated listing character
 * for character but checks only the form of the real one, since that depends on the machine. The
 * other gives a scenario file that cannot be opened.
 */
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifndef TQRX4_PC_BINARY
#error "TQRX4_PC_BINARY must name the built program"
#endif

namespace
{

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program without any display, as from a bare terminal.
ProgramRun runProgram(const QStringList& args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TQRX4_PC_BINARY), args);
    ProgramRun run;
    // After a timeout the child is killed and waited for, and the run goes back with exitCode
    // still -1 and empty texts, so the caller's checks fail too.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << "did not end";
        return run;
    }
    // An exit code means something only after a normal end; a crash is turned into -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

const QString kSimulatedMeter = QStringLiteral("\"TQ-KVAR\"  1209:0001  sim:1  read-write: yes  "
                                               "output report: 65 bytes  numbered reports: yes\n");

TEST(ListDevices, PrintsTheDevicesWithoutADisplay)
{
    QTemporaryDir dir;
    const QString scenario = dir.filePath(QStringLiteral("steady.txt"));
    QFile f(scenario);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("filter 20\nreport 14 00\n");
    // Closed here so that the buffered text is on disk before the child processes open the
    // scenario.
    f.close();

    struct Case {
        const char* name;
        QStringList args;
    };
    const Case simulated[] = {
        {"bare --simulate", {"--simulate", "--list-devices"}},
        {"--list-devices first", {"--list-devices", "--simulate"}},
        {"--simulate=FILE", {"--simulate=" + scenario, "--list-devices"}},
        {"--simulate FILE", {"--simulate", scenario, "--list-devices"}},
    };
    for (const Case& c : simulated) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runProgram(c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, kSimulatedMeter);
    }

    // The system's devices: whatever this machine has, one line each.
    const ProgramRun real = runProgram({"--list-devices"});
    EXPECT_EQ(real.exitCode, 0) << real.err.toStdString();
    EXPECT_FALSE(real.out.isEmpty());
    EXPECT_TRUE(real.out.endsWith(QLatin1Char('\n')));
    // Simulated devices are listed with a "sim:" path, so this shows that none gets in without
    // --simulate.
    EXPECT_FALSE(real.out.contains(QStringLiteral("sim:")));
}

TEST(ListDevices, SimulateTakesItsFileAsTheNextArgument)
{
    const ProgramRun run =
        runProgram({"--simulate", "/nonexistent/scenario.txt", "--list-devices"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("/nonexistent/scenario.txt")))
        << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("Unexpected argument")));
    EXPECT_TRUE(run.out.isEmpty());
}

} // namespace
