#include "support/file_bytes.h"
#include "support/program_run.h"
#include "ui/main/form2.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifndef TQRX4_MAN_PAGE
#error "TQRX4_MAN_PAGE must name the manual page source"
#endif

namespace
{

using testing_support::ProgramRun;
using testing_support::runProgram;

// One version everywhere: --version, the About window and the caption say
// what the manual page's header and the package say.
TEST(CommandLine, VersionIsTheManualPagesAndTheAboutWindows)
{
    QFile page(QStringLiteral(TQRX4_MAN_PAGE));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    static const QRegularExpression header(QStringLiteral("^\\.TH .*\"tqrx4-pc ([0-9.]+)\""),
                                           QRegularExpression::MultilineOption);
    const QRegularExpressionMatch named = header.match(QString::fromUtf8(page.readAll()));
    ASSERT_TRUE(named.hasMatch());
    const QString version = named.captured(1);

    const ProgramRun run = runProgram({QStringLiteral("--version")});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("TQRX4-PC ") + version + QLatin1Char('\n'));
    EXPECT_EQ(TForm2::versionText(QLocale::c()), version);
}

// A file name may hold a terminal's escape sequences (a name from a glob):
// the messages of --analyze and of the recorder show them escaped.
TEST(CommandLine, FileNamesReachTheTerminalEscaped)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows file names cannot hold control characters";
#else
    QTemporaryDir dir;
    const QString name = QStringLiteral("a\x1b]0;owned\x07\x1b[2J.csv");
    const QString shown = QStringLiteral("a\\x1b]0;owned\\x07\\x1b[2J.csv");
    const QString notMeasurement = dir.filePath(QStringLiteral("notes ") + name);
    ASSERT_TRUE(testing_support::storeBytes(notMeasurement, "shopping list\r\nmilk\r\n"));
    const struct {
        QStringList args;
        int status;
    } cases[] = {
        {{QStringLiteral("--analyze"), notMeasurement}, 5},
        {{QStringLiteral("--analyze"), dir.filePath(QStringLiteral("missing ") + name)}, 5},
        {{QStringLiteral("--simulate"), QStringLiteral("--record"),
          dir.filePath(QStringLiteral("recorded ") + name), QStringLiteral("--duration"),
          QStringLiteral("0.2")},
         0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args.join(' ').toStdString());
        const ProgramRun run = runProgram(k.args);
        EXPECT_EQ(run.status, k.status) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(shown)) << run.err.toStdString();
        for (const QChar c : run.err)
            ASSERT_TRUE(c == QLatin1Char('\n') || c.isPrint())
                << "U+" << std::hex << c.unicode() << " in " << run.err.toStdString();
    }
#endif
}

// The manual page is written by hand: every option --help offers must be in it.
TEST(CommandLine, ManualPageNamesEveryOptionOfHelp)
{
    const ProgramRun run = runProgram({QStringLiteral("--help")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();

    QFile page(QStringLiteral(TQRX4_MAN_PAGE));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    // roff writes a hyphen that must not become a dash as "\-".
    const QString text =
        QString::fromUtf8(page.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"));

    // Option names open a help line after two blanks, more of them after ", ";
    // deeper lines continue a description.
    static const QRegularExpression optionColumn(QStringLiteral("^  (-[^\\s,]*(?:, -[^\\s,]*)*)"),
                                                 QRegularExpression::MultilineOption);
    QSet<QString> options;
    for (auto it = optionColumn.globalMatch(run.out); it.hasNext();) {
        for (const QString& name : it.next().captured(1).split(QStringLiteral(", ")))
            options.insert(name);
    }
    ASSERT_TRUE(options.contains(QStringLiteral("--help")));
    ASSERT_TRUE(options.contains(QStringLiteral("--version")));
    for (const QString& option : options) {
        // Whole names only: "-h" is not found inside "--help".
        const QRegularExpression named(QStringLiteral("(?<![\\w-])") +
                                       QRegularExpression::escape(option) +
                                       QStringLiteral("(?![\\w-])"));
        EXPECT_TRUE(text.contains(named)) << "the manual page lacks " << option.toStdString();
    }
}

// The page's EXIT STATUS names, for each status the program ends with, the
// mode that ends with it.
TEST(CommandLine, ManualPageNamesEveryExitStatus)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cycle.csv"));
    ASSERT_TRUE(
        testing_support::storeBytes(file, "8:00:00;0;0;\r\n8:00:00;10;6;\r\n8:00:00;20;0;\r\n"));
    const QString noFolder = dir.filePath(QStringLiteral("no/such/folder/out.csv"));
    const QString analyze = QStringLiteral("--analyze");
    const struct {
        QStringList args;
        int status;
        const char* mode; // the entry names it
    } cases[] = {
        {{QStringLiteral("--no-such-option")}, 2, ""},
        {{QStringLiteral("--log-level"), QStringLiteral("loud")}, 2, ""},
        {{analyze, file, QStringLiteral("--start-level"), QStringLiteral("5"),
          QStringLiteral("--stop-level"), QStringLiteral("1"), QStringLiteral("--limit"),
          QStringLiteral("peak-torque=:5")},
         1,
         "--analyze"},
        {{analyze, dir.filePath(QStringLiteral("missing.csv"))}, 5, "--analyze"},
        {{analyze, file, QStringLiteral("--output"), noFolder}, 4, "--analyze"},
        {{QStringLiteral("--simulate"), QStringLiteral("--record"), noFolder}, 4, "--record"},
        // Recorded, but the broker (nobody at port 1) has none of it.
        {{QStringLiteral("--simulate"), QStringLiteral("--record"),
          dir.filePath(QStringLiteral("rec.csv")), QStringLiteral("--duration"),
          QStringLiteral("1"), QStringLiteral("--publish"), QStringLiteral("mqtt://127.0.0.1:1")},
         6,
         "--publish"},
    };
    // A copy of its own, whose spool goes beside it in the test's folder.
    const QString program = testing_support::copyProgramInto(dir.path());
    ASSERT_FALSE(program.isEmpty());

    QFile page(QStringLiteral(TQRX4_MAN_PAGE));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString text =
        QString::fromUtf8(page.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
    const qsizetype from = text.indexOf(QStringLiteral("\n.SH EXIT STATUS\n"));
    ASSERT_GE(from, 0);
    const QString section =
        text.mid(from + 1, text.indexOf(QStringLiteral("\n.SH "), from + 1) - from);
    QMap<int, QString> entries;
    for (const QString& entry : section.split(QStringLiteral("\n.TP\n")).mid(1)) {
        static const QRegularExpression status(QStringLiteral("^\\.B (\\d+)\\n"));
        const QRegularExpressionMatch m = status.match(entry);
        if (m.hasMatch())
            entries[m.captured(1).toInt()] = entry;
    }

    for (const auto& k : cases) {
        SCOPED_TRACE(k.args.join(QLatin1Char(' ')).toStdString());
        const ProgramRun run = runProgram(k.args, program);
        ASSERT_EQ(run.status, k.status) << run.err.toStdString();
        ASSERT_TRUE(entries.contains(k.status)) << "the page lacks status " << k.status;
        EXPECT_TRUE(entries[k.status].contains(QLatin1String(k.mode)))
            << entries[k.status].toStdString();
    }
}

} // namespace
