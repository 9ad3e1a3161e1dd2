#include "core/meter/codec.h"
#include "core/meter/protocol.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "support/wait.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/sysmacros.h>
#endif
#include <functional>
#include <vector>

#ifndef TQRX4_PC_BINARY
#error "TQRX4_PC_BINARY must name the built program"
#endif

namespace
{

[[maybe_unused]] bool waitUntil(const std::function<bool()>& condition, int guardMs = 20000)
{
    return testing_support::waitPolling(condition, guardMs);
}

QStringList linesOf(const QByteArray& all)
{
    EXPECT_TRUE(all.isEmpty() || all.endsWith("\r\n")) << "last line cut short";
    QStringList lines = QString::fromLatin1(all).split(QStringLiteral("\r\n"));
    lines.removeLast();
    return lines;
}

// Drops the date and time fields (the first three), which differ between runs.
[[maybe_unused]] QStringList valueColumns(const QStringList& lines)
{
    QStringList out;
    for (const QString& line : lines)
        out << line.section(QLatin1Char(';'), 3);
    return out;
}

// The program copied into a folder of its own with a config.ini beside it,
// which both the window and the recorder read; no display at all for the recorder.
class Recorder : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        program = dir.filePath(
            QFileInfo(QStringLiteral(TQRX4_PC_BINARY)).fileName()); // .exe kept on Windows
        ASSERT_TRUE(QFile::copy(QStringLiteral(TQRX4_PC_BINARY), program));
        QFile(program).setPermissions(QFile::permissions(program) | QFileDevice::ExeOwner);
        csv = dir.filePath(QStringLiteral("out.csv"));
        scenario = dir.filePath(QStringLiteral("session.scn"));
        writeScenario();
    }
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Two torque decimals, one position decimal, and a loop of reports with known values.
    void writeScenario()
    {
        std::vector<uint8_t> settings(63, 0);
        settings[0] = core::SettingsReport;
        settings[1] = 105;
        settings[14] = 2; // torque decimals
        settings[24] = 1; // encoder decimals
        settings[58] = 1;
        QString text = QStringLiteral("settings");
        for (uint8_t b : settings)
            text += QStringLiteral(" %1").arg(b, 2, 16, QLatin1Char('0'));
        text += QStringLiteral("\nfilter 10\n");
        for (int i = 0; i < 37; ++i) {
            core::LiveMeasurement m;
            m.Torque = float(i) * 1.25f - 20.0f;
            m.Position = float(i * i) * 0.5f;
            m.Speed = float(i) - 3.0f;
            text += QStringLiteral("report");
            for (uint8_t b : core::encodeMeasurement(m))
                text += QStringLiteral(" %1").arg(b, 2, 16, QLatin1Char('0'));
            text += QLatin1Char('\n');
        }
        QFile f(scenario);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }

    // Every column, every report; the window records from the start.
    void writeOptions(const QString& fileName)
    {
        QFile f(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Options]\r\nCheckbox_PCAcquistion=1\r\nDataAcquistionSpeed=0\r\n"
                               "FileName=%1\r\nSaveDate=1\r\nSaveTime=1\r\nSaveDataCnt=1\r\n"
                               "SaveDataSummary=1\r\nSaveDataSens1=1\r\nSaveDataSens2=1\r\n")
                    .arg(fileName)
                    .toLocal8Bit());
    }

    void start(const QStringList& args, bool display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (display)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C")); // "." as decimal separator
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        stdErr.clear();
        process.start(program, args);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    int finish()
    {
        // Already over when a wait for its output saw it end.
        EXPECT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(30000));
        if (process.processChannelMode() != QProcess::MergedChannels)
            stdErr += QString::fromLocal8Bit(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QByteArray contents(const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll();
    }

#ifndef _WIN32
    // What the acquisition page writes for the scenario, a few hundred lines.
    QStringList windowLines()
    {
        const QString windowCsv = dir.filePath(QStringLiteral("window.csv"));
        writeOptions(windowCsv);
        start({QStringLiteral("--simulate=") + scenario}, true);
        // The first close of the file puts a few hundred lines on disk.
        EXPECT_TRUE(waitUntil([&] { return QFileInfo(windowCsv).size() > 0; }));
        ::kill(pid_t(process.processId()), SIGTERM);
        EXPECT_EQ(finish(), 0) << stdErr.toStdString();
        return linesOf(contents(windowCsv));
    }
#endif

    QTemporaryDir dir;
    QString program;
    QString csv;
    QString scenario;
    QProcess process;
    QString stdErr;
};

TEST_F(Recorder, WritesWhatTheAcquisitionPageWritesToFileAndStandardOutput)
{
#ifdef _WIN32
    GTEST_SKIP() << "ends the program with SIGTERM, which Windows does not have (and the offscreen "
                    "windows take no WM_CLOSE)";
#else
    // Columns and period from the same options file.
    writeOptions(csv);
    const QStringList recordArgs = {QStringLiteral("--simulate=") + scenario,
                                    QStringLiteral("--duration"), QStringLiteral("1")};
    start(recordArgs + QStringList{QStringLiteral("--record"), csv}, false);
    ASSERT_EQ(finish(), 0) << stdErr.toStdString();
    const QStringList toFile = linesOf(contents(csv));
    EXPECT_TRUE(stdErr.contains(QStringLiteral("Meter connected"))) << stdErr.toStdString();
    EXPECT_TRUE(stdErr.contains(QStringLiteral("%1 lines written to ").arg(toFile.size())))
        << stdErr.toStdString();

    start(recordArgs + QStringList{QStringLiteral("--record"), QStringLiteral("-")}, false);
    ASSERT_EQ(finish(), 0) << stdErr.toStdString();
    const QStringList toStdout = linesOf(process.readAllStandardOutput());

    const QStringList window = windowLines();

    for (const QStringList* recorded : {&toFile, &toStdout}) {
        // 1 s at 100 reports a second, give or take a loaded machine.
        ASSERT_GT(recorded->size(), 50);
        ASSERT_LE(recorded->size(), window.size());
        const QStringList values = valueColumns(*recorded);
        const QStringList expected = valueColumns(window.mid(0, recorded->size()));
        for (int i = 0; i < values.size(); ++i)
            ASSERT_EQ(values[i], expected[i]) << "line " << i + 1;
        // Same date and time fields, only another clock reading.
        EXPECT_EQ(recorded->first().section(QLatin1Char(';'), 0, 0),
                  window.first().section(QLatin1Char(';'), 0, 0));
    }
    EXPECT_EQ(toFile.first(), toFile.first().section(QLatin1Char(';'), 0, 2) +
                                  QStringLiteral(";1;-20.00;0.0;-3.0;"));
#endif
}

TEST_F(Recorder, NamedColumnsAndPeriodOverrideTheOptionsFile)
{
    writeOptions(csv);
    start({QStringLiteral("--simulate=") + scenario, QStringLiteral("--record"),
           QStringLiteral("-"), QStringLiteral("--duration"), QStringLiteral("1.5"),
           QStringLiteral("--columns"), QStringLiteral("no,torque"), QStringLiteral("--period"),
           QStringLiteral("10 / sec")},
          false);
    ASSERT_EQ(finish(), 0) << stdErr.toStdString();
    const QStringList lines = linesOf(process.readAllStandardOutput());
    ASSERT_GE(lines.size(), 5);
    for (int i = 0; i < lines.size(); ++i) {
        // Every tenth report of the loop: reports 10, 20, ... of 37.
        const int report = (10 * (i + 1) - 1) % 37;
        ASSERT_EQ(lines[i], QStringLiteral("%1;%2;").arg(i + 1).arg(
                                double(float(report) * 1.25f - 20.0f), 0, 'f', 2));
    }
}

TEST_F(Recorder, EndsOnSignalsWithEveryLineKept)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals (SIGTERM, SIGINT, SIGHUP) do not exist on Windows";
#else
    writeOptions(csv);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        QFile::remove(csv);
        start({QStringLiteral("--simulate=") + scenario, QStringLiteral("--record"), csv,
               QStringLiteral("--columns"), QStringLiteral("no,torque")},
              false);
        // Recording, the lines still in the program's buffer.
        ASSERT_TRUE(waitUntil([&] {
            process.waitForReadyRead(50);
            stdErr += QString::fromLocal8Bit(process.readAllStandardError());
            return stdErr.contains(QStringLiteral("Meter connected"));
        }));
        QThread::msleep(300);
        ::kill(pid_t(process.processId()), signal);
        ASSERT_EQ(finish(), 0) << stdErr.toStdString();
        const QStringList lines = linesOf(contents(csv));
        ASSERT_FALSE(lines.isEmpty());
        for (int i = 0; i < lines.size(); ++i)
            ASSERT_EQ(lines[i].section(QLatin1Char(';'), 0, 0), QString::number(i + 1))
                << "signal " << signal;
        EXPECT_TRUE(stdErr.contains(QStringLiteral("%1 lines written").arg(lines.size())))
            << stdErr.toStdString();
    }
#endif
}

TEST_F(Recorder, StatusThreeWithoutMeterAndFourWithoutFile)
{
    // The real backend on a machine without a meter: nothing appears.
    start({QStringLiteral("--record"), csv, QStringLiteral("--wait"), QStringLiteral("1")}, false);
    EXPECT_EQ(finish(), 3) << stdErr.toStdString();
    EXPECT_TRUE(stdErr.contains(QStringLiteral("No meter"))) << stdErr.toStdString();
    EXPECT_FALSE(QFile::exists(csv)) << "no empty file left behind";

    // A file that cannot be written ends the run before it waits for a meter.
    const QString unwritable = dir.filePath(QStringLiteral("missing/out.csv"));
    start({QStringLiteral("--record"), unwritable, QStringLiteral("--wait"), QStringLiteral("30")},
          false);
    EXPECT_EQ(finish(), 4) << stdErr.toStdString();
    EXPECT_TRUE(stdErr.contains(QStringLiteral("Cannot write"))) << stdErr.toStdString();

    struct Case {
        QStringList args;
        QString message;
    };
    const std::vector<Case> usage = {
        {{QStringLiteral("--wait"), QStringLiteral("3")}, QStringLiteral("needs --record")},
        {{QStringLiteral("--record"), csv, QStringLiteral("--period"), QStringLiteral("2 / sec")},
         QStringLiteral("--period")},
        {{QStringLiteral("--record"), csv, QStringLiteral("--columns"), QStringLiteral("force")},
         QStringLiteral("force")},
        {{QStringLiteral("--record"), csv, QStringLiteral("--duration"), QStringLiteral("-1")},
         QStringLiteral("--duration")},
    };
    for (const Case& c : usage) {
        start(c.args, false);
        EXPECT_EQ(finish(), 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(stdErr.contains(c.message)) << stdErr.toStdString();
    }
}

// The file as the user named it: a name that is not UTF-8 by its own bytes
// (shown escaped); a link that a run without lines leaves as it was, its
// target made and removed again; a disk refused with status 4.
TEST_F(Recorder, FileNamesAsGiven)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX names, links and device nodes";
#else
    writeOptions(csv);
    // QProcess passes its arguments as UTF-8: the shell gives the byte.
    const QString binary = program;
    program = QStringLiteral("/bin/sh");
    const auto run = [&](const QString& fileExpression, const QString& duration) {
        start({QStringLiteral("-c"),
               QStringLiteral("exec \"$0\" --simulate=\"$1\" --record %1 --duration %2")
                   .arg(fileExpression, duration),
               binary, scenario},
              false);
    };
    run(QStringLiteral("\"$(printf 'rec\\351.csv')\""), QStringLiteral("0.3"));
    EXPECT_EQ(finish(), 0) << stdErr.toStdString();
    const QByteArray raw = QFile::encodeName(dir.path()) + "/rec\xe9.csv";
    QFile f;
    const int fd = ::open(raw.constData(), O_RDONLY);
    ASSERT_GE(fd, 0) << "recorded under the name's own bytes";
    ASSERT_TRUE(f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    const QStringList lines = linesOf(f.readAll());
    EXPECT_TRUE(
        stdErr.contains(QStringLiteral("%1 lines written to rec\\xe9.csv").arg(lines.size())))
        << stdErr.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("rec\uFFFD.csv"))));
    ::unlink(raw.constData()); // QTemporaryDir removes by Qt's names

    // --duration 0 through a link to a file not there yet.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("data")));
    ASSERT_EQ(
        ::symlink("data/today.csv", QFile::encodeName(dir.filePath("current.csv")).constData()), 0);
    run(QStringLiteral("current.csv"), QStringLiteral("0"));
    EXPECT_EQ(finish(), 0) << stdErr.toStdString();
    EXPECT_EQ(QFileInfo(dir.filePath("current.csv")).symLinkTarget(),
              dir.filePath("data/today.csv"))
        << "the link is kept";
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("data/today.csv"))) << "what the run made is gone";

    const QString disk = dir.filePath(QStringLiteral("sdb"));
    if (::mknod(QFile::encodeName(disk).constData(), S_IFBLK | 0600, makedev(7, 250)) != 0)
        GTEST_SKIP() << "making a device node needs root";
    run(QStringLiteral("sdb"), QStringLiteral("1"));
    EXPECT_EQ(finish(), 4) << stdErr.toStdString();
    EXPECT_TRUE(stdErr.contains(QStringLiteral("Cannot write sdb: it is a block device")))
        << stdErr.toStdString();
    EXPECT_FALSE(stdErr.contains(QStringLiteral("Meter connected"))) << "refused before the meter";
#endif
}

// A pipe named as the file that no program reads: the recorder says it
// waits, and SIGINT or SIGTERM ends the wait with status 4, nothing recorded.
TEST_F(Recorder, PipeWithoutAReaderIsWaitedForUntilASignal)
{
#ifdef _WIN32
    GTEST_SKIP() << "a named pipe in a folder (mkfifo) and POSIX signals are not on Windows";
#else
    const QString fifo = dir.filePath(QStringLiteral("lines.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        start({QStringLiteral("--simulate=") + scenario, QStringLiteral("--record"), fifo}, false);
        ASSERT_TRUE(waitUntil([&] {
            process.waitForReadyRead(50);
            stdErr += QString::fromLocal8Bit(process.readAllStandardError());
            return stdErr.contains(QStringLiteral("Waiting for a program to read ") + fifo);
        })) << stdErr.toStdString();
        ::kill(pid_t(process.processId()), signal);
        EXPECT_EQ(finish(), 4) << stdErr.toStdString();
        EXPECT_TRUE(
            stdErr.contains(QStringLiteral("No program read %1; nothing recorded").arg(fifo)))
            << stdErr.toStdString();
        EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    }
#endif
}

// Standard output into a pipe whose reader stalls: the reports go on being
// recorded meanwhile, and the end gives the reader every line, or says how
// many it did not get with status 4. A reader that goes away ends the run
// with status 4 and a message, not by SIGPIPE.
TEST_F(Recorder, StandardOutputIntoAPipeThatStalls)
{
#ifdef _WIN32
    GTEST_SKIP() << "no FIFOs in the Windows file system; a Windows pipe cannot be made "
                    "non-blocking or resized";
#else
    enum class Then { Reads, SecondSignal, GoesAway };
    struct Case {
        const char* name;
        Then then;
        int status;
        QString said; // empty: standard error goes into the pipe too
    };
    const Case cases[] = {
        {"reads once the end waits", Then::Reads, 0, QStringLiteral("Waiting for the reader")},
        {"a second signal while the end waits", Then::SecondSignal, 4,
         QStringLiteral("recorded lines were not written to standard output (not taken by its "
                        "reader before the end)")},
        {"reader goes away", Then::GoesAway, 4, QStringLiteral("Cannot write standard output: ")},
        {"reader of both outputs goes away", Then::GoesAway, 4, {}},
    };
    const QString fifo = dir.filePath(QStringLiteral("out.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader is there from the start but reads nothing, and its pipe
        // holds a hundred lines at most.
        int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ::fcntl(reader, F_SETPIPE_SZ, 4096);
        process.setStandardOutputFile(fifo);
        process.setProcessChannelMode(c.said.isEmpty() ? QProcess::MergedChannels
                                                       : QProcess::SeparateChannels);
        start({QStringLiteral("--simulate=") + scenario, QStringLiteral("--record"),
               QStringLiteral("-"), QStringLiteral("--duration"),
               QString::fromLatin1(c.then == Then::GoesAway ? "30" : "3"),
               QStringLiteral("--columns"), QStringLiteral("date,time,no,torque")},
              false);
        const auto saidSoFar = [&](const QString& text) {
            return waitUntil([&] {
                       process.waitForReadyRead(50);
                       stdErr += QString::fromLocal8Bit(process.readAllStandardError());
                       return stdErr.contains(text) || process.state() == QProcess::NotRunning;
                   }) &&
                   stdErr.contains(text);
        };
        QByteArray got;
        const auto readToTheEnd = [&] {
            return waitUntil([&] {
                char buffer[4096];
                ssize_t n;
                while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
                    got.append(buffer, n);
                return n == 0; // no writer left
            });
        };
        if (c.said.isEmpty()) {
            // Recording: the pipe takes lines.
            ASSERT_TRUE(waitUntil([&] {
                char buffer[4096];
                ssize_t n;
                while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
                    got.append(buffer, n);
                return got.contains("Meter connected");
            }));
        } else {
            ASSERT_TRUE(saidSoFar(QStringLiteral("Meter connected"))) << stdErr.toStdString();
        }
        if (c.then == Then::GoesAway) {
            ::close(reader);
            reader = -1;
        } else {
            ASSERT_TRUE(saidSoFar(QStringLiteral("Waiting for the reader")))
                << stdErr.toStdString();
            if (c.then == Then::SecondSignal) {
                // The pipe is full and nothing is read until the program has
                // given the rest up: read at once, a reader could take every
                // line before a busy program gets to the signal, and there
                // would be nothing left to give up.
                ::kill(pid_t(process.processId()), SIGTERM);
                ASSERT_TRUE(saidSoFar(c.said)) << stdErr.toStdString();
            }
            ASSERT_TRUE(readToTheEnd());
        }
        // Not killed by SIGPIPE, whichever output lost its reader.
        EXPECT_EQ(finish(), c.status) << stdErr.toStdString();
        EXPECT_TRUE(stdErr.contains(c.said)) << stdErr.toStdString();
        if (reader >= 0) {
            ::close(reader);
            // Every line the reader got is whole, numbered on from 1, and
            // made of one report after the other.
            const QStringList lines = linesOf(got);
            EXPECT_TRUE(stdErr.contains(
                QStringLiteral("\n%1 lines written to standard output").arg(lines.size())))
                << stdErr.toStdString();
            if (c.status == 0) {
                ASSERT_GT(lines.size(), 100);
            }
            for (int i = 0; i < lines.size(); ++i) {
                ASSERT_EQ(lines[i].section(QLatin1Char(';'), 3, 3), QString::number(i + 1));
                ASSERT_EQ(lines[i].section(QLatin1Char(';'), 4, 4),
                          QString::number(double(float(i % 37) * 1.25f - 20.0f), 'f', 2))
                    << "line " << i + 1;
            }
        }
        process.setStandardOutputFile(QString());
        process.setProcessChannelMode(QProcess::SeparateChannels);
    }
#endif
}

} // namespace
