/*
 * Runs the program with --analyze on small files and checks its exit status, what it prints and
 * the report it writes. Each test puts its input in a temporary folder, and the folder is deleted
 * with its QTemporaryDir, so that object must outlive every run and every read. The expected
 * counts and figures follow from the fixed torque list in the recording, so a change to one value
 * there means working them out again.
 */
#include "core/measurement_file.h"
#include "support/program_run.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace
{

using testing_support::ProgramRun;
using testing_support::runProgram;

// Three torque cycles 10 ms a line: peaks 10 and 12, the last still open at
// the end; "," before the decimals, as a Polish PC records.
QString writeSmallRecording(const QTemporaryDir& dir)
{
    // With start level 5 and stop level 1, cycle 1 runs from the 6 at 10 ms to the 0.5 at 60 ms,
    // cycle 2 from the 6 at 90 ms to the 0 at 110 ms, and the third begins at 130 ms and never
    // falls to 1.
    const std::vector<float> torque = {0, 6, 8, 10, 7, 3, 0.5f, 0, 0, 6, 12, 0, 0, 6, 9};
    core::MeasurementColumns c;
    c.date = c.time = c.number = c.torque = c.position = c.speed = true;
    const QDateTime start(QDate(2026, 3, 2), QTime(8, 0, 0));
    QString text;
    for (std::size_t i = 0; i < torque.size(); ++i) {
        const QDateTime when = start.addMSecs(qint64(10 * i));
        core::appendMeasurementLine(text, c, when.date(), when.time(), int(i + 1), torque[i],
                                    float(10 * i), 3 * torque[i], 3, 3, QLatin1Char(','));
    }
    const QString path = dir.filePath(QStringLiteral("small.csv"));
    QFile f(path);
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this function
    // returns a QString. The file is flushed and closed when f goes out of scope, before the
    // program reads it.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toLatin1());
    return path;
}

// Units named on the command line, so the options file beside the program
// does not matter.
QStringList analysis(const QString& file, const QStringList& more)
{
    // The extra arguments come last, so a test can repeat an option given here: the power case
    // further down names --position-unit again and expects the later value to count.
    return QStringList{QStringLiteral("--analyze"),       file,
                       QStringLiteral("--torque-unit"),   QStringLiteral("Nm"),
                       QStringLiteral("--position-unit"), QStringLiteral("deg"),
                       QStringLiteral("--speed-unit"),    QStringLiteral("sec"),
                       QStringLiteral("--power-unit"),    QStringLiteral("W"),
                       QStringLiteral("--start-level"),   QStringLiteral("5"),
                       QStringLiteral("--stop-level"),    QStringLiteral("1")} +
           more;
}

TEST(AnalyzeMode, ExitStatusSaysWhetherACycleFailed)
{
    QTemporaryDir dir;
    const QString file = writeSmallRecording(dir);
    // Limits run from low to high and either end may be left out. Peaks 10 and 12 both fit 9:12,5,
    // while 9:11 fails the 12. In the last case both peaks reach 10, but cycle 1 turns 60 - 10 =
    // 50 and breaks the angle limit of 40, while cycle 2 turns only 20. Judging the open cycle as
    // well would make that two failures.
    const struct {
        QStringList limits;
        int status;
        const char* counts;
    } cases[] = {
        {{}, 0, "Cycles;3;passed;2;failed;0;open;1;\r\n"},
        {{QStringLiteral("--limit"), QStringLiteral("peak-torque=9:12,5")},
         0, "Cycles;3;passed;2;failed;0;open;1;\r\n"},
        {{QStringLiteral("--limit"), QStringLiteral("peak-torque=9:11")},
         1, "Cycles;3;passed;1;failed;1;open;1;\r\n"},
        // The open cycle's 9 is not judged.
        {{QStringLiteral("--limit"), QStringLiteral("peak-torque=10:"), QStringLiteral("--limit"),
          QStringLiteral("angle=:40")},
         1, "Cycles;3;passed;1;failed;1;open;1;\r\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.limits.join(QLatin1Char(' ')).toStdString());
        const ProgramRun run = runProgram(analysis(file, k.limits));
        EXPECT_EQ(run.status, k.status) << run.err.toStdString();
        // The counts must be the very last line, line end included; the table before it is not
        // checked here.
        EXPECT_TRUE(run.out.endsWith(QLatin1String(k.counts))) << run.out.toStdString();
    }
}

TEST(AnalyzeMode, ReportFileHoldsWhatStandardOutputGets)
{
    QTemporaryDir dir;
    const QString file = writeSmallRecording(dir);
    const QString report = dir.filePath(QStringLiteral("report.csv"));
    const ProgramRun toStdout = runProgram(analysis(file, {}));
    const ProgramRun toFile =
        runProgram(analysis(file, {QStringLiteral("--output"), report}));
    ASSERT_EQ(toFile.status, 0) << toFile.err.toStdString();
    EXPECT_TRUE(toFile.outBytes.isEmpty());
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared as bytes, with the file opened without text translation, so a difference in line
    // ends or encoding fails too.
    EXPECT_EQ(f.readAll(), toStdout.outBytes);
    // Cycle 1 lasts 0,05 s, peaks at 10 at position 30, and ends with torque 0,5 at position 60,
    // having turned 50. The power is the trapezoid mean of torque times speed: 720.375 / 5 =
    // 144.075, times pi / 180 gives 2,514583 W. Times 0,05 s that is 0,1257292.
    EXPECT_TRUE(toStdout.out.contains(QStringLiteral(
        "1;2-3-2026 8:00:00.010;0,05;10;30;0,5;60;50;30;2,514583;0,1257292;pass;;\r\n")))
        << toStdout.out.toStdString();
}

TEST(AnalyzeMode, RefusesWhatItCannotDo)
{
    QTemporaryDir dir;
    const QString file = writeSmallRecording(dir);
    const QString notMeasurement = dir.filePath(QStringLiteral("notes.txt"));
    {
        // The inner block closes the file, so its text is on disk before the program opens it.
        QFile f(notMeasurement);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("shopping list\r\nmilk\r\n");
    }
    // Status 5 goes with an input that cannot be read as a measurement, 2 with arguments that do
    // not fit together, and 4 with a report that cannot be written. Cases that must lack the
    // levels or --analyze spell out their arguments, since analysis() would add them.
    const struct {
        QStringList args;
        int status;
        const char* message;
    } cases[] = {
        {{QStringLiteral("--analyze"), dir.filePath(QStringLiteral("missing.csv"))}, 5, "Cannot"},
        {{QStringLiteral("--analyze"), notMeasurement}, 5, "This is not a measurement file"},
        {{QStringLiteral("--analyze"), file, QStringLiteral("--limit"),
          QStringLiteral("angle=:40")},
         2, "need --start-level and --stop-level"},
        {analysis(file, {QStringLiteral("--limit"), QStringLiteral("spin=1:2")}), 2,
         "no column of the cycle table"},
        {{QStringLiteral("--start-level"), QStringLiteral("5")}, 2, "needs --analyze"},
        {analysis(file, {QStringLiteral("--record"), QStringLiteral("x.csv")}), 2,
         "cannot go together"},
        {analysis(file, {QStringLiteral("--output"),
                         dir.filePath(QStringLiteral("no/such/folder/report.csv"))}),
         4, "Cannot write"},
        {analysis(file, {QStringLiteral("--cycle-channel"), QStringLiteral("power"),
                         QStringLiteral("--position-unit"), QStringLiteral("counts")}),
         2, "Power needs the counts per revolution"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args.join(QLatin1Char(' ')).toStdString());
        const ProgramRun run = runProgram(k.args);
        EXPECT_EQ(run.status, k.status);
        // Only a fragment of the error text is matched, so the rest of the wording can change
        // freely.
        EXPECT_TRUE(run.err.contains(QLatin1String(k.message))) << run.err.toStdString();
    }
}

} // namespace
