// The log of a run of the program: what a recording leaves in it, what
// --log-level and QT_LOGGING_RULES change, and a log folder that cannot be
// made stops nothing.
#include "support/env_scope.h"
#include "support/program_run.h"
#include "ui/main/form2.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

using testing_support::EnvScope;
using testing_support::ProgramRun;
using testing_support::runProgram;

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file,
// so callers must also check that something was in it.
QString contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The lines of `log` (time left out) that match `pattern`.
QStringList matching(const QString& log, const QString& pattern)
{
    QStringList out;
    // section(' ', 1) drops everything up to the first blank: "TIME info default: x" becomes "info
    // default: x". A pattern that begins with ^ is therefore anchored at the level, not at the
    // time.
    for (const QString& line : log.split(QLatin1Char('\n')))
        if (line.section(QLatin1Char(' '), 1).contains(QRegularExpression(pattern)))
            out << line.section(QLatin1Char(' '), 1);
    return out;
}

// A second of recording from the simulated meter, its log in a folder of its own.
struct LoggedRun {
    // The whole run happens in the constructor: the two environment settings are made before the
    // program starts and stay in scope until the log has been read. A test then only looks at the
    // members.
    explicit LoggedRun(const QStringList& extra, const QByteArray& rules = {})
    {
        csv = dir.filePath(QStringLiteral("rec.csv"));
        logFolder = dir.filePath(QStringLiteral("logs"));
        EnvScope into("TQRX4_LOG_DIR", QFile::encodeName(logFolder));
        EnvScope qtRules("QT_LOGGING_RULES", rules);
        run = runProgram(QStringList{QStringLiteral("--simulate"), QStringLiteral("--record"), csv,
                                     QStringLiteral("--duration"), QStringLiteral("1")} +
                         extra);
        log = contents(QDir(logFolder).filePath(QStringLiteral("tqrx4-pc.log")));
    }
    // Owns the folder that holds the recording and the log, so both files can be read for as long
    // as the LoggedRun lives.
    QTemporaryDir dir;
    QString csv, logFolder, log;
    ProgramRun run;
};

TEST(LogRun, RecordingLeavesItsLinesInTheLogNotOnStandardError)
{
    const LoggedRun r({});
    ASSERT_EQ(r.run.status, 0) << r.run.err.toStdString();
    // The recorder's messages show the path with native separators, while the "started" line
    // repeats the argument as it was given; hence csv below and r.csv there.
    const QString csv = QDir::toNativeSeparators(r.csv);
    // Each recorded line ends with one newline, so this count is the number of written lines the
    // log has to state.
    const qsizetype recorded = contents(r.csv).count(QLatin1Char('\n'));
    ASSERT_GT(recorded, 0);
    // Comparing the whole list also fixes the order and the number: a third info line without a
    // category would fail here.
    EXPECT_EQ(matching(r.log, QStringLiteral("^info default: ")),
              (QStringList{QStringLiteral("info default: TQRX4-PC %1 started: --simulate "
                                          "--record %2 --duration 1")
                               .arg(TForm2::versionText(QLocale::c()), r.csv),
                           QStringLiteral("info default: Ended with status 0")}));
    EXPECT_EQ(matching(r.log, QStringLiteral("tqrx4.hid: TQ-KVAR bound at ")).size(), 1)
        << r.log.toStdString();
    EXPECT_EQ(matching(r.log, QStringLiteral("tqrx4.meter: Sent code 50 \\(length 1\\)")).size(), 1)
        << r.log.toStdString();
    EXPECT_EQ(matching(r.log, QStringLiteral("tqrx4.files: Recording into ")),
              (QStringList{QStringLiteral("info tqrx4.files: Recording into ") + csv,
                           QStringLiteral("info tqrx4.files: Recording into %1 ended: %2 lines "
                                          "written, 0 lost")
                               .arg(csv)
                               .arg(recorded)}));
    // "Recording to" does not match the "Recording into" lines checked above; it is a separate
    // closing message, which carries the status as well and must give the same count.
    EXPECT_EQ(matching(r.log, QStringLiteral("tqrx4.files: Recording to .* ended")),
              QStringList{QStringLiteral("info tqrx4.files: Recording to %1 ended: %2 lines "
                                         "written, 0 lost, status 0")
                              .arg(csv)
                              .arg(recorded)});
    EXPECT_TRUE(matching(r.log, QStringLiteral("^debug ")).isEmpty());
    EXPECT_FALSE(r.run.err.contains(QLatin1String("tqrx4."))) << r.run.err.toStdString();
}

// --log-level sets what the file keeps and, below warnings, what standard
// error shows; Qt's own rules apply on top of it.
TEST(LogRun, LevelAndQtRulesChooseTheLines)
{
    // In the third case the level "warning" hides info lines, and the rule brings them back for
    // tqrx4.hid alone. So the hid line is expected in the file and on standard error, while
    // tqrx4.files stays silent.
    const struct {
        const char* name;
        QStringList args;
        QByteArray rules;
        bool hidInFile, filesInFile, hidOnStderr;
    } cases[] = {
        {"warning",
         {QStringLiteral("--log-level"), QStringLiteral("warning")},
         {},
         false,
         false,
         false},
        {"info asked for",
         {QStringLiteral("--log-level"), QStringLiteral("info")},
         {},
         true,
         true,
         true},
        {"warning with a rule for one category",
         {QStringLiteral("--log-level"), QStringLiteral("warning")},
         "tqrx4.hid.info=true",
         true,
         false,
         true},
    };
    // Both sides are compared as booleans, so a line that shows up where it should be left out
    // fails just as a missing one does.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoggedRun r(c.args, c.rules);
        ASSERT_EQ(r.run.status, 0) << r.run.err.toStdString();
        EXPECT_EQ(!matching(r.log, QStringLiteral("^info tqrx4.hid: ")).isEmpty(), c.hidInFile)
            << r.log.toStdString();
        EXPECT_EQ(!matching(r.log, QStringLiteral("^info tqrx4.files: ")).isEmpty(), c.filesInFile)
            << r.log.toStdString();
        EXPECT_EQ(r.run.err.contains(QLatin1String("tqrx4.hid: TQ-KVAR bound at ")), c.hidOnStderr)
            << r.run.err.toStdString();
    }

    // An unknown level ends the program with the usage status 2, and the message must name the
    // option that was wrong.
    const LoggedRun wrong({QStringLiteral("--log-level"), QStringLiteral("loud")});
    EXPECT_EQ(wrong.run.status, 2);
    EXPECT_TRUE(wrong.run.err.contains(QLatin1String("--log-level")))
        << wrong.run.err.toStdString();
}

TEST(LogRun, LogFolderThatCannotBeMadeIsSaidOnceAndTheRecordingGoesOn)
{
    QTemporaryDir dir;
    // A plain file stands where the log folder's parent would have to be. Making a folder below it
    // fails for every user, which taking away write permission would not ensure for root.
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString csv = dir.filePath(QStringLiteral("rec.csv"));
    EnvScope into("TQRX4_LOG_DIR", QFile::encodeName(blocker + QStringLiteral("/logs")));
    const ProgramRun run = runProgram({QStringLiteral("--simulate"), QStringLiteral("--record"),
                                       csv, QStringLiteral("--duration"), QStringLiteral("1")});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_GT(contents(csv).count(QLatin1Char('\n')), 0);
    // Exactly one message: a run writes several log lines, and each of them must not repeat the
    // complaint.
    EXPECT_EQ(run.err.count(QLatin1String("Cannot write the log file")), 1)
        << run.err.toStdString();
}

} // namespace
