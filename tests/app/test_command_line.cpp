#include "support/program_run.h"
#include "ui/main/form2.h"

#include <QFile>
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
    QTemporaryDir dir;
    const QString name = QStringLiteral("a\x1b]0;owned\x07\x1b[2J.csv");
    const QString shown = QStringLiteral("a\\x1b]0;owned\\x07\\x1b[2J.csv");
    const QString notMeasurement = dir.filePath(QStringLiteral("notes ") + name);
    {
        QFile f(notMeasurement);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("shopping list\r\nmilk\r\n");
    }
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

} // namespace
