/*
 * Checks the cycle analysis twice over, through the program's --analyze mode and through the
 * review window, and holds the two to the same results. The tests build on one small generated
 * recording, whose torque, angle and speed follow simple rules so that cycles, power and energy
 * can be worked out by hand. The command-line tests start the real program with runProgram and
 * compare exit status, output and error text. The window tests go through AnalysedReview, whose
 * loadAndFind must succeed before a test reads the model, lanes, chart or XY view.
 */
#include "core/analysis/channel_units.h"
#include "core/files/measurement_file.h"
#include "core/files/options_file.h"
#include "support/fakes.h"
#include "support/file_bytes.h"
#include "support/program_run.h"
#include "support/wait.h"
#include "ui/review/cycle_panel.h"
#include "ui/review/cycle_table_model.h"
#include "ui/review/review_lanes.h"
#include "ui/review/review_window.h"
#include "ui/review/xy_view.h"
#include "ui/widgets/chart_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <vector>

namespace
{

using testing_support::ProgramRun;
using testing_support::runProgram;
using testing_support::waitFor;

// Three torque cycles 10 ms a line: peaks 10 and 12, the last still open at
// the end; "," before the decimals, as a Polish PC records.
QString writeSmallRecording(const QTemporaryDir& dir)
{
    // With start level 5 and stop level 1 the cycles take in indexes 1 to 6, 9 to 11 and 13 to the
    // end. The 0.5 at index 6 is the first value under the stop level and still belongs to its
    // cycle. Changing a value here changes the expected numbers in many tests below.
    const std::vector<float> torque = {0, 6, 8, 10, 7, 3, 0.5f, 0, 0, 6, 12, 0, 0, 6, 9};
    core::MeasurementColumns c;
    c.date = c.time = c.number = c.torque = c.position = c.speed = true;
    const QDateTime start(QDate(2026, 3, 2), QTime(8, 0, 0));
    QString text;
    for (std::size_t i = 0; i < torque.size(); ++i) {
        const QDateTime when = start.addMSecs(qint64(10 * i));
        // Position grows by 10 a line and speed is 3 times torque, so power is 3 * torque squared
        // (times pi/180 for degrees per second). The expected power and energy figures below rest
        // on this.
        core::appendMeasurementLine(text, c, when.date(), when.time(), int(i + 1), torque[i],
                                    float(10 * i), 3 * torque[i], 3, 3, QLatin1Char(','));
    }
    const QString path = dir.filePath(QStringLiteral("small.csv"));
    QFile f(path);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a QString.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // The file is flushed and closed when f goes out of scope, so it is complete on disk by the
    // time a caller hands the path to the program.
    f.write(text.toLatin1());
    return path;
}

// Units named on the command line, so the options file beside the program
// does not matter.
QStringList analysis(const QString& file, const QStringList& more)
{
    // The extra options come last. One of the refusal cases repeats --position-unit this way and
    // relies on the later value, counts, replacing the deg given here.
    return QStringList{QStringLiteral("--analyze"),       file,
                       QStringLiteral("--torque-unit"),   QStringLiteral("Nm"),
                       QStringLiteral("--position-unit"), QStringLiteral("deg"),
                       QStringLiteral("--speed-unit"),    QStringLiteral("sec"),
                       QStringLiteral("--power-unit"),    QStringLiteral("W"),
                       QStringLiteral("--start-level"),   QStringLiteral("5"),
                       QStringLiteral("--stop-level"),    QStringLiteral("1")} +
           more;
}

// Status 0 means no finished cycle broke a limit and 1 means at least one did; a cycle still open
// at the end affects neither.
TEST(AnalyzeMode, ExitStatusSaysWhetherACycleFailed)
{
    QTemporaryDir dir;
    const QString file = writeSmallRecording(dir);
    // Without limits both finished cycles pass. The limit 9:12,5 takes a decimal comma and lets
    // peaks 10 and 12 through, while 9:11 fails the 12. A side left empty is unbounded: in the
    // last case 10: passes both peaks, but angle=:40 fails the first cycle, which turns from 10 to
    // 60 degrees, that is 50, and passes the second, which turns 20.
    const struct {
        QStringList limits;
        int status;
        const char* counts;
    } cases[] = {
        {{}, 0, "Cycles;3;passed;2;failed;0;open;1;\r\n"},
        {{QStringLiteral("--limit"), QStringLiteral("peak-torque=9:12,5")},
         0,
         "Cycles;3;passed;2;failed;0;open;1;\r\n"},
        {{QStringLiteral("--limit"), QStringLiteral("peak-torque=9:11")},
         1,
         "Cycles;3;passed;1;failed;1;open;1;\r\n"},
        // The open cycle's 9 is not judged.
        {{QStringLiteral("--limit"), QStringLiteral("peak-torque=10:"), QStringLiteral("--limit"),
          QStringLiteral("angle=:40")},
         1,
         "Cycles;3;passed;1;failed;1;open;1;\r\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.limits.join(QLatin1Char(' ')).toStdString());
        const ProgramRun run = runProgram(analysis(file, k.limits));
        EXPECT_EQ(run.status, k.status) << run.err.toStdString();
        // The totals must be the very end of the output, so anything printed after them fails the
        // case too.
        EXPECT_TRUE(run.out.endsWith(QLatin1String(k.counts))) << run.out.toStdString();
    }
}

TEST(AnalyzeMode, ReportFileHoldsWhatStandardOutputGets)
{
    QTemporaryDir dir;
    const QString file = writeSmallRecording(dir);
    const QString report = dir.filePath(QStringLiteral("report.csv"));
    const ProgramRun toStdout = runProgram(analysis(file, {}));
    const ProgramRun toFile = runProgram(analysis(file, {QStringLiteral("--output"), report}));
    ASSERT_EQ(toFile.status, 0) << toFile.err.toStdString();
    // With --output the report goes to the file alone; nothing may be left on standard output.
    EXPECT_TRUE(toFile.outBytes.isEmpty());
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared as raw bytes, with the file opened without text translation, so a difference in
    // line ends counts as well.
    EXPECT_EQ(f.readAll(), toStdout.outBytes);
    // The first cycle, from 10 to 60 ms: 0,05 s long, peak torque 10 at 30 degrees, ending at 0,5
    // Nm and 60 degrees after turning 50, with top speed 30. Energy is the trapezoid sum of power:
    // the torque squares give 240.125, times 3 * 0.01 s * pi/180 is 0.1257292 J, and divided by
    // 0.05 s that is the mean power 2.514583 W.
    EXPECT_TRUE(toStdout.out.contains(QStringLiteral(
        "1;2-3-2026 8:00:00.010;0,05;10;30;0,5;60;50;30;2,514583;0,1257292;pass;;\r\n")))
        << toStdout.out.toStdString();
}

// The exit status tells the kinds of refusal apart: 2 for a command line that makes no sense, 4
// for a report that cannot be written, 5 for an input that is missing or is not a measurement
// file.
TEST(AnalyzeMode, RefusesWhatItCannotDo)
{
    QTemporaryDir dir;
    const QString file = writeSmallRecording(dir);
    const QString notMeasurement = dir.filePath(QStringLiteral("notes.txt"));
    {
        // The inner block closes the file before the program is started on it.
        QFile f(notMeasurement);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("shopping list\r\nmilk\r\n");
    }
    // The message is only a fragment to be found in standard error, so the wording around it may
    // change. The power case is refused because positions in counts cannot become an angle without
    // the counts per revolution.
    const struct {
        QStringList args;
        int status;
        const char* message;
    } cases[] = {
        {{QStringLiteral("--analyze"), dir.filePath(QStringLiteral("missing.csv"))}, 5, "Cannot"},
        {{QStringLiteral("--analyze"), notMeasurement}, 5, "This is not a measurement file"},
        {{QStringLiteral("--analyze"), file, QStringLiteral("--limit"),
          QStringLiteral("angle=:40")},
         2,
         "need --start-level and --stop-level"},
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
        EXPECT_TRUE(run.err.contains(QLatin1String(k.message))) << run.err.toStdString();
    }
}

// --columns names the file's columns where the first lines would read with
// others too: two values a line are torque and speed unless it says otherwise.
TEST(AnalyzeMode, ColumnsNamedOnTheCommandLineAreRead)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("two.csv"));
    ASSERT_TRUE(testing_support::storeBytes(file, "1.5;2.5;\r\n3.5;4.5;\r\n"));
    // The line break in front of each shown text ties the caption to the start of a report line.
    // The absent text shows that the column left out was not read under another name: with
    // torque,position the second field turns from speed into position.
    const struct {
        QStringList columns;
        const char* shown;
        const char* absent;
    } cases[] = {
        {{}, "\r\nTorque [Nm];1.5;3.5;", "Position ["},
        {{}, "\r\nSpeed [deg/sec];2.5;4.5;", "Position ["},
        {{QStringLiteral("--columns"), QStringLiteral("torque,position")},
         "\r\nPosition [deg];2.5;4.5;",
         "Speed ["},
        {{QStringLiteral("--columns"), QStringLiteral("position,speed")},
         "\r\nPosition [deg];1.5;3.5;",
         "Torque ["},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.columns.join(QLatin1Char(' ')).toStdString());
        // The arguments are spelled out instead of taken from analysis(), since without start and
        // stop levels the program still reports on the channels, and that is what is looked at
        // here.
        const ProgramRun run =
            runProgram(QStringList{QStringLiteral("--analyze"), file,
                                   QStringLiteral("--position-unit"), QStringLiteral("deg"),
                                   QStringLiteral("--speed-unit"), QStringLiteral("sec"),
                                   QStringLiteral("--torque-unit"), QStringLiteral("Nm")} +
                       k.columns);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QLatin1String(k.shown))) << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(QLatin1String(k.absent))) << run.out.toStdString();
    }
}

// A first line that names the columns, in any order, says which field is
// which; --columns still overrides it, and names the program does not know
// are refused with their names.
TEST(AnalyzeMode, ColumnsNamedInTheFirstLineAreRead)
{
    QTemporaryDir dir;
    // In the first two cases the names put speed second and torque third, so torque is 1.5 and
    // 3.5. The third case has the same file but --columns swaps the two, so torque becomes 2.5 and
    // 4.5.
    const struct {
        const char* text;
        QStringList columns;
        int status;
        const char* said; // on standard output, or on standard error when refused
    } cases[] = {
        {"No.;Speed;Torque;\r\n1;2.5;1.5;\r\n2;4.5;3.5;\r\n", {}, 0, "\r\nTorque [Nm];1.5;3.5;"},
        {"No.;Speed;Torque;\r\n1;2.5;1.5;\r\n2;4.5;3.5;\r\n",
         {},
         0,
         "\r\nSpeed [deg/sec];2.5;4.5;"},
        {"No.;Speed;Torque;\r\n1;2.5;1.5;\r\n2;4.5;3.5;\r\n",
         {QStringLiteral("--columns"), QStringLiteral("no,torque,speed")},
         0,
         "\r\nTorque [Nm];2.5;4.5;"},
        {"No.;Force;Angle;\r\n1;2.5;1.5;\r\n2;4.5;3.5;\r\n", {}, 5, "Force, Angle"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text + k.columns.join(QLatin1Char(' ')).toStdString());
        const QString file = dir.filePath(QStringLiteral("named.csv"));
        ASSERT_TRUE(testing_support::storeBytes(file, k.text));
        const ProgramRun run =
            runProgram(QStringList{QStringLiteral("--analyze"), file,
                                   QStringLiteral("--position-unit"), QStringLiteral("deg"),
                                   QStringLiteral("--speed-unit"), QStringLiteral("sec"),
                                   QStringLiteral("--torque-unit"), QStringLiteral("Nm")} +
                       k.columns);
        EXPECT_EQ(run.status, k.status) << run.err.toStdString();
        const QString& said = k.status == 0 ? run.out : run.err;
        EXPECT_TRUE(said.contains(QLatin1String(k.said))) << said.toStdString();
        // The line of names must be taken as a heading and not be reported as a bad line of data.
        EXPECT_FALSE(run.err.contains(QLatin1String("malformed"))) << run.err.toStdString();
    }
}

// The small recording loaded in a review window, its cycles found with the
// command line's rule and a peak torque limit of 9 to 11.
struct AnalysedReview {
    // The order of the members matters. The recording is written into dir, and the window is built
    // from file and dialogs, so these must exist first; destruction runs backwards, so the window
    // goes before the dialogs it refers to and before the folder is deleted.
    QTemporaryDir dir;
    testing_fakes::FakeDialogs dialogs;
    QString file = writeSmallRecording(dir);
    ui::ReviewWindow window{file, dialogs};
    ui::CyclePanel* panel = window.cyclePanel();

    template <typename T> T* child(const char* name)
    {
        // Gives null when no child has both this name and this type. Most callers use the result
        // directly, so renaming a widget or changing its class shows up as a crash in them.
        return window.findChild<T*>(QString::fromLatin1(name));
    }
    // Brings the window to the state the tests start from: shown, loaded, units set, cycles found.
    // Returns false if one of the waits runs out, so callers assert on it before they touch the
    // recording or the model.
    bool loadAndFind()
    {
        window.show();
        if (!waitFor([&] { return child<QPushButton>("Review_Load")->isEnabled(); }))
            return false;
        window.startLoad();
        // Loading goes on after startLoad returns; recording() stays null until there is something
        // to show.
        if (!waitFor([&] { return window.recording() != nullptr; }))
            return false;
        // The same units and levels that analysis() passes, so that the window's results can be
        // compared with the command line's.
        panel->setUnits({core::TorqueUnit::Nm, core::PositionUnit::Deg, core::SpeedBase::PerSec, 0,
                         core::PowerUnit::W});
        child<QLineEdit>("Review_StartLevel")->setText(QStringLiteral("5"));
        child<QLineEdit>("Review_StopLevel")->setText(QStringLiteral("1"));
        auto* limits = child<QTableWidget>("Review_Limits");
        // The rows of the limits table are numbered as CycleColumn; column 0 holds the lower limit
        // and column 1 the upper.
        limits->item(int(core::CycleColumn::PeakTorque), 0)->setText(QStringLiteral("9"));
        limits->item(int(core::CycleColumn::PeakTorque), 1)->setText(QStringLiteral("11"));
        child<QPushButton>("Review_FindCycles")->click();
        // Not running is not enough on its own, as that also holds for a search that ended without
        // a cycle; the rows show that there is a result.
        return waitFor([&] { return !panel->running() && panel->model().rowCount() > 0; });
    }
};

TEST(ReviewAnalysis, ExportIsTheCommandLinesReportByteForByte)
{
    AnalysedReview review;
    ASSERT_TRUE(review.loadAndFind());
    const QString exported = review.dir.filePath(QStringLiteral("window.csv"));
    // The answer must be waiting before the click, because the export asks for the file name while
    // the click is handled.
    review.dialogs.saveAnswers.push_back(exported);
    review.child<QPushButton>("Review_ExportCycles")->click();
    QFile f(exported);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray fromWindow = f.readAll();

    const ProgramRun run = runProgram(
        analysis(review.file, {QStringLiteral("--limit"), QStringLiteral("peak-torque=9:11")}));
    // Status 1 is expected here and is no error of the run: the second cycle's peak of 12 is above
    // the limit of 11.
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_EQ(fromWindow, run.outBytes);
    EXPECT_TRUE(fromWindow.contains("Cycles;3;passed;1;failed;1;open;1;\r\n"));
}

TEST(ReviewAnalysis, FailedRowsAreMarkedAndARowZoomsToItsCycle)
{
    AnalysedReview review;
    ASSERT_TRUE(review.loadAndFind());
    const ui::CycleTableModel& model = review.panel->model();
    ASSERT_EQ(model.rowCount(), 3);
    auto marked = [&](int row) {
        return model.data(model.index(row, 0), Qt::BackgroundRole).isValid();
    };
    EXPECT_FALSE(marked(0));
    EXPECT_TRUE(marked(1)); // peak 12 above 11
    // The verdict is the last column but one, as in the report, where a further field follows pass
    // or fail.
    EXPECT_EQ(model.data(model.index(1, model.columnCount() - 2), Qt::DisplayRole).toString(),
              QStringLiteral("fail"));

    // A wider limit passes it at once, without finding the cycles again.
    review.child<QTableWidget>("Review_Limits")
        ->item(int(core::CycleColumn::PeakTorque), 1)
        ->setText(QStringLiteral("12,5"));
    // The model is held by reference, so this sees the new verdict: 12 is now within 12,5.
    EXPECT_FALSE(marked(1));

    auto* table = review.child<QTableView>("Review_Cycles");
    table->selectRow(1);
    const QCPRange shown = review.window.chart()->plot()->xAxis->range();
    const core::Cycle& second = model.cycles()[1];
    const core::Recording& r = *review.window.recording();
    // A cycle's end is one past its last point, hence end - 1. The second cycle covers indexes 9
    // to 11, 90 to 110 ms into the recording, and the view must hold all of it.
    EXPECT_LE(shown.lower, r.timeAt(second.begin));
    EXPECT_GE(shown.upper, r.timeAt(second.end - 1));
    // The first cycle ends 30 ms before the second starts: out of view.
    EXPECT_GT(shown.lower, r.timeAt(model.cycles()[0].end - 1));
}

// The panel's units go into the same section as other options; writing them must leave those as
// they were, and a new panel must read them back.
TEST(ReviewAnalysis, UnitsAreKeptUnderKeysOfTheirOwn)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("config.ini"));
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Options]\r\nSampling=3\r\nSaveDataSens2=1\r\n");
    }
    testing_fakes::FakeDialogs dialogs;
    {
        // The panel lives only in this block, so what is checked afterwards comes from the file
        // and not from its memory.
        ui::CyclePanel panel(dialogs);
        panel.setOptionsPath(config);
        // The file has no position unit yet, so this is the default. It differs from the choice
        // made next, which makes the later check for degrees meaningful.
        EXPECT_EQ(panel.units().position, core::PositionUnit::Counts);
        panel.findChild<QComboBox*>(QStringLiteral("Review_PositionUnit"))->setCurrentIndex(2);
        panel.findChild<QComboBox*>(QStringLiteral("Review_PowerUnit"))->setCurrentIndex(1);
    }
    const core::IniFile ini(config);
    EXPECT_EQ(ini.readString(QStringLiteral("Options"), QStringLiteral("ReviewPositionUnit"), {}),
              QStringLiteral("deg"));
    EXPECT_EQ(ini.readString(QStringLiteral("Options"), QStringLiteral("Sampling"), {}),
              QStringLiteral("3"));
    EXPECT_EQ(ini.readString(QStringLiteral("Options"), QStringLiteral("SaveDataSens2"), {}),
              QStringLiteral("1"));
    ui::CyclePanel again(dialogs);
    again.setOptionsPath(config);
    EXPECT_EQ(again.units().position, core::PositionUnit::Deg);
    EXPECT_EQ(again.units().power, core::PowerUnit::KW);
}

// A unit the options file names wrongly falls back to its default, and
// says so where it is used: the file, the key and the value, in the review
// window (until the user picks a unit) and on standard error of --analyze.
TEST(ReviewAnalysis, OptionValuesNotUnderstoodAreNamed)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("config.ini"));
    // Truncating makes each case start from a file with just its own lines, so a bad value from
    // the case before cannot add a second message.
    auto writeOptions = [&](const QByteArray& lines) {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[Options]\r\nSampling=3\r\n" + lines);
    };
    // A key with nothing after the equals sign counts as not set and gives no message. In the
    // escaped case the control byte must come out as the four visible characters \x1b.
    const struct {
        const char* line;
        const char* named; // empty: understood, nothing said
    } cases[] = {
        {"ReviewPowerUnit=kw2\r\n", "ReviewPowerUnit \"kw2\" is none of W, kW; W is used"},
        {"ReviewTorqueUnit=lbft\r\n", "ReviewTorqueUnit \"lbft\""},
        {"ReviewPositionUnit=grad\r\n", "ReviewPositionUnit \"grad\""},
        {"ReviewSpeedUnit=fortnight\r\n", "ReviewSpeedUnit \"fortnight\""},
        {"ReviewCountsPerRevol=4096x\r\n", "ReviewCountsPerRevol \"4096x\""},
        {"ReviewCountsPerRevol=-5\r\n", "ReviewCountsPerRevol \"-5\""},
        // What reaches a terminal is escaped.
        {"ReviewPowerUnit=\x1b[2Jk\r\n", "ReviewPowerUnit \"\\x1b[2Jk\""},
        {"ReviewPowerUnit=kW\r\nReviewCountsPerRevol=4096\r\n", ""},
        {"ReviewPowerUnit=\r\n", ""},
    };
    testing_fakes::FakeDialogs dialogs;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        writeOptions(k.line);
        const QString named = QString::fromLatin1(k.named);
        QStringList notUnderstood;
        (void)core::readChannelUnits(core::IniFile(config), &notUnderstood);
        if (named.isEmpty()) {
            EXPECT_TRUE(notUnderstood.isEmpty()) << notUnderstood.join(' ').toStdString();
        } else {
            // One bad value gives exactly one message; the first element is read below, so a wrong
            // size has to stop the test here.
            ASSERT_EQ(notUnderstood.size(), 1);
            EXPECT_TRUE(notUnderstood[0].startsWith(QDir::toNativeSeparators(config)));
            EXPECT_TRUE(notUnderstood[0].contains(named)) << notUnderstood[0].toStdString();
        }

        ui::CyclePanel panel(dialogs);
        panel.setOptionsPath(config);
        auto* note = panel.findChild<QLabel*>(QStringLiteral("Review_UnitsNote"));
        ASSERT_NE(note, nullptr);
        // The panel itself is never shown, so isVisible() would be false in every case;
        // isVisibleTo asks whether the note would appear if the panel did.
        EXPECT_EQ(note->isVisibleTo(&panel), !named.isEmpty());
        if (!named.isEmpty()) {
            EXPECT_TRUE(note->text().contains(named)) << note->text().toStdString();
            // The user's choice replaces the value: the note has done its work.
            panel.findChild<QComboBox*>(QStringLiteral("Review_TorqueUnit"))->setCurrentIndex(1);
            // Picking a torque unit hides the note even when the value it named belonged to
            // another key.
            EXPECT_FALSE(note->isVisibleTo(&panel));
        }
    }

    // --analyze reads the options file beside the program.
    const QString program = testing_support::copyProgramInto(dir.path());
    // The program is copied into the folder that holds config.ini, which makes that file the one
    // beside the program.
    ASSERT_FALSE(program.isEmpty());
    writeOptions("ReviewPowerUnit=kw2\r\n");
    // No unit options are given, since units named on the command line would make the options file
    // irrelevant. The bad value is reported but does not fail the run.
    const ProgramRun run =
        runProgram({QStringLiteral("--analyze"), writeSmallRecording(dir)}, program);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(
        run.err.contains(QStringLiteral("ReviewPowerUnit \"kw2\" is none of W, kW; W is used")))
        << run.err.toStdString();
}

TEST(ReviewAnalysis, LanesCarryTheirUnitsAndShareTheTimeAxis)
{
    AnalysedReview review;
    ASSERT_TRUE(review.loadAndFind());
    // Power over the visible range (the whole file) beside the statistics.
    auto* power = review.child<QLabel>("Review_Power");
    // The label is filled in some time after the cycles are found, so the test waits for its last
    // part, the energy.
    ASSERT_TRUE(waitFor([&] { return power->text().contains(QLatin1String("energy")); }));
    // The label uses the decimal sign of the user's locale, unlike the report, which wrote commas
    // for this recording. The maximum is at torque 12: 3 * 144 * pi/180 = 7.53982.
    const QString sep = QLocale().decimalPoint();
    EXPECT_TRUE(power->text().startsWith(
        QStringLiteral("Power [W] over the visible range: minimum 0, maximum 7") + sep +
        QStringLiteral("53982")))
        << power->text().toStdString();
    // Trapezoid sum over all 15 points: the torque squares add up to 555.25, less half of the last
    // one (40.5) is 514.75, times 3 * 0.01 s * pi/180 gives 0.2695.
    EXPECT_TRUE(power->text().contains(QStringLiteral("energy 0") + sep + QStringLiteral("2695")));
    // Lanes unless the shared axis is chosen.
    EXPECT_TRUE(review.child<QCheckBox>("Review_ShowLanes")->isChecked());
    ui::ReviewLanes* lanes = review.window.lanes();
    EXPECT_TRUE(lanes->isVisible());
    EXPECT_FALSE(review.window.chart()->isVisible());
    EXPECT_EQ(lanes->laneTitles(),
              QStringList({QStringLiteral("Torque [Nm]"), QStringLiteral("Position [deg]"),
                           QStringLiteral("Speed [deg/sec]"), QStringLiteral("Power [W]")}));

    // Positions in counts without counts per revolution give no power lane.
    review.child<QComboBox>("Review_PositionUnit")->setCurrentIndex(0);
    EXPECT_EQ(lanes->laneTitles(),
              QStringList({QStringLiteral("Torque [Nm]"), QStringLiteral("Position [counts]"),
                           QStringLiteral("Speed [counts/sec]")}));
    // Hidden and reordered from the list.
    auto* list = review.child<QListWidget>("Review_LaneList");
    // Row 1 is position. Unchecking hides its lane but keeps its row in the list, so speed is
    // still row 2 for the move that follows.
    list->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(lanes->laneTitles(),
              QStringList({QStringLiteral("Torque [Nm]"), QStringLiteral("Speed [counts/sec]")}));
    list->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0);
    EXPECT_EQ(lanes->laneTitles(),
              QStringList({QStringLiteral("Speed [counts/sec]"), QStringLiteral("Torque [Nm]")}));

    // A zoom in one lane moves them all and the statistics' range.
    QCustomPlot* plot = lanes->plot();
    // After the move the second lane is torque. The range is set on its own axis, so the checks
    // below show that the change travels to the other lane and to the window.
    plot->axisRect(1)
        ->axis(QCPAxis::atBottom)
        ->setRange(review.window.recording()->timeAt(2), review.window.recording()->timeAt(5));
    EXPECT_EQ(plot->axisRect(0)->axis(QCPAxis::atBottom)->range(),
              plot->axisRect(1)->axis(QCPAxis::atBottom)->range());
    // The pair is the first index and one past the last: points 2 to 5 inclusive give (2, 6).
    EXPECT_EQ(review.window.visibleRange(), std::make_pair(std::size_t(2), std::size_t(6)));
}

// The file holds numbers without units: the boxes of torque, position and
// speed say which units those numbers are in (a choice there names them, it
// converts nothing), apart from power, which is shown in the unit chosen.
// Every caption is whole at the window's size.
TEST(ReviewAnalysis, UnitBoxesSayTheyNameTheUnitsOfTheFile)
{
    AnalysedReview review;
    ASSERT_TRUE(review.loadAndFind());
    const QList<QLabel*> labels = review.window.findChildren<QLabel*>();
    // Finds a box's caption through the buddy link that QLabel keeps to its widget; null means no
    // label is tied to the box.
    auto captionOf = [&](const QWidget* box) -> QLabel* {
        for (QLabel* l : labels)
            if (l->buddy() == box)
                return l;
        return nullptr;
    };
    const char* const fileUnits[] = {"Review_TorqueUnit", "Review_PositionUnit",
                                     "Review_SpeedUnit"};
    for (const char* name : fileUnits) {
        SCOPED_TRACE(name);
        auto* box = review.child<QComboBox>(name);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->toolTip().contains(QLatin1String("does not convert")))
            << box->toolTip().toStdString();
        QLabel* caption = captionOf(box);
        ASSERT_NE(caption, nullptr);
        // A label narrower than its size hint would be cut off. The widths are real because
        // loadAndFind has shown the window and so laid it out.
        EXPECT_GE(caption->width(), caption->sizeHint().width()) << caption->text().toStdString();
    }
    const QLabel* first = captionOf(review.child<QComboBox>("Review_TorqueUnit"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), QStringLiteral("Units in the file: torque"));
    const QLabel* power = captionOf(review.child<QComboBox>("Review_PowerUnit"));
    ASSERT_NE(power, nullptr);
    EXPECT_EQ(power->text(), QStringLiteral("Power shown in"));
    EXPECT_GE(power->width(), power->sizeHint().width());
}

TEST(ReviewAnalysis, XyViewDrawsTheRangeAsADensityOrTheCyclesAligned)
{
    AnalysedReview review;
    ASSERT_TRUE(review.loadAndFind());
    review.child<QPushButton>("Review_XyOpen")->click();
    ui::XyView* xy = review.window.findChild<ui::XyView*>();
    ASSERT_NE(xy, nullptr);
    EXPECT_TRUE(xy->isVisible());
    xy->setChannels(1, 0); // torque over position
    EXPECT_EQ(xy->densityPoints(), 15u);
    EXPECT_EQ(xy->plot()->yAxis->label(), QStringLiteral("Torque [Nm]"));
    // The visible range follows the chart; "Whole file" keeps every point.
    const core::Recording& r = *review.window.recording();
    review.window.chart()->plot()->xAxis->setRange(r.timeAt(2), r.timeAt(5));
    // The XY view takes up the new range with a delay, so the count is waited for. Points 2 to 5
    // are four.
    ASSERT_TRUE(waitFor([&] { return xy->densityPoints() == 4u; }));
    xy->findChild<QCheckBox*>(QStringLiteral("Review_XyWhole"))->setChecked(true);
    EXPECT_EQ(xy->densityPoints(), 15u);
    // One curve per cycle, each starting at angle 0.
    xy->findChild<QCheckBox*>(QStringLiteral("Review_XyCycles"))->setChecked(true);
    // The open cycle gets a curve as well, although it is not judged.
    ASSERT_EQ(xy->plot()->plottableCount(), 3);
    for (int k = 0; k < 3; ++k) {
        auto* curve = qobject_cast<QCPCurve*>(xy->plot()->plottable(k));
        ASSERT_NE(curve, nullptr);
        // The cycles start at 10, 90 and 130 degrees in the file; each curve has its own start
        // subtracted, which is what lays them over each other.
        EXPECT_EQ(curve->data()->begin()->key, 0.0);
        EXPECT_EQ(curve->data()->begin()->value, 6.0); // the start level crossed at 6 Nm
    }
    // The density again: drawn from what was binned before.
    const int binned = xy->binnings();
    xy->findChild<QCheckBox*>(QStringLiteral("Review_XyCycles"))->setChecked(false);
    EXPECT_EQ(xy->densityPoints(), 15u);
    EXPECT_EQ(xy->binnings(), binned);
    xy->setChannels(2, 0);
    EXPECT_EQ(xy->binnings(), binned + 1);
}

} // namespace

namespace
{

// A density binned in one power unit is not drawn for another: the power
// axis of the XY view follows the unit chosen, as the lanes do.
TEST(ReviewAnalysis, XyViewDrawsPowerInTheUnitChosen)
{
    AnalysedReview review;
    ASSERT_TRUE(review.loadAndFind());
    ui::XyView* xy = review.window.openXyView();
    xy->setChannels(1, core::kPowerChannel); // power over position
    const QCPRange watts = xy->plot()->yAxis->range();
    // Guards the comparison below: with a range collapsed to almost nothing, limits that were not
    // converted could go unnoticed.
    ASSERT_GT(watts.size(), 1.0);
    // The entries of the box stand in the order of the enum, so the enum value serves as the
    // index.
    review.child<QComboBox>("Review_PowerUnit")->setCurrentIndex(int(core::PowerUnit::KW));
    EXPECT_EQ(xy->plot()->yAxis->label(), QStringLiteral("Power [kW]"));
    // Read right after the choice, without waiting: the axis has to follow the unit at once. The
    // tolerance is a millionth of the axis width, so 8 W across allows 8e-9 kW.
    const QCPRange kilowatts = xy->plot()->yAxis->range();
    // Power is held as a float: to its precision.
    EXPECT_NEAR(kilowatts.lower, watts.lower / 1000, 1e-6 * watts.size() / 1000);
    EXPECT_NEAR(kilowatts.upper, watts.upper / 1000, 1e-6 * watts.size() / 1000);
    EXPECT_EQ(xy->densityPoints(), 15u);
}

// The power beside the statistics is that of the visible points only: the
// points 2 to 5 (torque 8, 10, 7, 3), not the larger ones after them.
TEST(ReviewAnalysis, PowerOfTheVisibleRangeEndsWithIt)
{
    AnalysedReview review;
    ASSERT_TRUE(review.loadAndFind());
    const core::Recording& r = *review.window.recording();
    review.window.chart()->plot()->xAxis->setRange(r.timeAt(2), r.timeAt(5));
    // Confirms the range before the label is looked at, so that a wrong power figure can't be
    // blamed on a wrong zoom.
    ASSERT_EQ(review.window.visibleRange(), std::make_pair(std::size_t(2), std::size_t(6)));
    auto* power = review.child<QLabel>("Review_Power");
    // Worked by hand: torque 3 gives 27 * pi/180 = 0.471239, torque 10 gives 300 * pi/180 =
    // 5.23599, and the mean is 3 * (64 + 100 + 49 + 9) / 4 * pi/180 = 2.90597. Letting in the
    // point of torque 12 would lift the maximum to 7.53982.
    const QString sep = QLocale().decimalPoint();
    // 3 * torque squared, in degrees per second.
    const QString expected = QStringLiteral("minimum 0") + sep +
                             QStringLiteral("471239, maximum 5") + sep +
                             QStringLiteral("23599, mean 2") + sep + QStringLiteral("90597;");
    // The label still holds the whole file's figures for a while after the zoom, so the test waits
    // for the new ones.
    ASSERT_TRUE(waitFor([&] { return power->text().contains(expected); }))
        << power->text().toStdString();
}

} // namespace
