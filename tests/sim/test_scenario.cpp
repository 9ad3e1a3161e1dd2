/*
 * Checks how scenario text becomes settings, an optional filter count and a list of reports, and
 * how wrong text is refused with an error holding a line number and a message. The parse tests
 * hand a string and a display name straight to the parser, so they need no file. The load tests go
 * through real paths, because they check when reading stops: a pipe held open, an endless device
 * and a file larger than a given byte limit. Each test first establishes whether the result is ok,
 * since the error is only there to dereference when it is not.
 */
#include "sim/scenario.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace
{

// Builds the hex bytes of a settings line: `code` first, then each byte's own index. With 63 bytes
// that is "32 01 02 ... 3e", so a byte lost or moved in parsing shows up as a wrong value.
QString settingsHex(int bytes, const char* code = "32")
{
    QString hex = QString::fromLatin1(code);
    for (int i = 1; i < bytes; ++i)
        hex += QStringLiteral(" %1").arg(i, 2, 16, QLatin1Char('0'));
    return hex;
}

TEST(ScenarioParse, ReadsEveryDirective)
{
    // Mixes what the parser has to tolerate: CR LF and bare LF endings, a blank line, indentation,
    // a tab, a comment after data, upper and lower case digits, and byte pairs with or without
    // spaces between them.
    const QString text = QStringLiteral("# a recorded session\r\n"
                                        "\r\n"
                                        "settings ") +
                         settingsHex(63) +
                         QStringLiteral("   # held settings\r\n"
                                        "filter 25\r\n"
                                        "  report 14 00 0aFF\t 7e\r\n"
                                        "report 31\n"
                                        "report ") +
                         QString(QStringLiteral("ab")).repeated(64) + QStringLiteral("\n");
    const sim::ScenarioResult r = sim::parseScenario(text, QStringLiteral("demo.txt"));
    // The streamed text is evaluated only when the assertion fails, so the error is not
    // dereferenced on a good result.
    ASSERT_TRUE(r.ok()) << r.error->toString().toStdString();
    ASSERT_EQ(r.scenario.settings.size(), 63u);
    // The code "32" is hexadecimal: 3 * 16 + 2 = 50.
    EXPECT_EQ(r.scenario.settings[0], 50);
    EXPECT_EQ(r.scenario.settings[62], 62);
    EXPECT_EQ(r.scenario.filterSamples, 25);
    ASSERT_EQ(r.scenario.reports.size(), 3u);
    EXPECT_EQ(r.scenario.reports[0], (std::vector<uint8_t>{0x14, 0x00, 0x0a, 0xff, 0x7e}));
    EXPECT_EQ(r.scenario.reports[1], (std::vector<uint8_t>{0x31}));
    // 64 pairs without a space are the longest report allowed; the malformed cases below try 65.
    EXPECT_EQ(r.scenario.reports[2], std::vector<uint8_t>(64, 0xab));
}

TEST(ScenarioParse, EmptyFileIsAScenarioWithoutReports)
{
    const sim::ScenarioResult r =
        sim::parseScenario(QStringLiteral("# nothing\n\n"), QStringLiteral("x"));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.scenario.settings.empty());
    // Without a filter line the count is absent, which a caller can tell apart from any number
    // given.
    EXPECT_FALSE(r.scenario.filterSamples.has_value());
    EXPECT_TRUE(r.scenario.reports.empty());
}

TEST(ScenarioParse, MalformedLinesNameFileLineAndFault)
{
    struct Case {
        QString line;
        const char* fault;
    };
    // Some of these would pass a lenient number conversion: "+1" has two characters but a sign,
    // and "0x14" splits into the pairs "0x" and "14", the first of which is no byte. The settings
    // lengths 62 and 64 sit on either side of the required 63.
    const std::vector<Case> cases = {
        {QStringLiteral("play 14 00"), "unknown directive 'play'"},
        {QStringLiteral("report"), "report needs 1 to 64 bytes"},
        {QStringLiteral("report 14 0"), "'0' is not a sequence of hex byte pairs"},
        {QStringLiteral("report 14 zz"), "'zz' is not a hex byte"},
        {QStringLiteral("report +1"), "'+1' is not a hex byte"},
        {QStringLiteral("report 0x14"), "'0x' is not a hex byte"},
        {QStringLiteral("report ") + QString(QStringLiteral("00")).repeated(65),
         "longer than 64 bytes"},
        {QStringLiteral("settings ") + settingsHex(62), "settings needs 63 bytes, got 62"},
        {QStringLiteral("settings ") + settingsHex(64), "settings needs 63 bytes, got 64"},
        {QStringLiteral("settings ") + settingsHex(63, "31"),
         "must start with the code 50, not 49"},
        {QStringLiteral("filter"), "filter needs a sample count"},
        {QStringLiteral("filter -1"), "filter needs a sample count"},
        {QStringLiteral("filter 2.5"), "filter needs a sample count"},
        {QStringLiteral("filter 99999999999"), "filter needs a sample count"},
        {QStringLiteral("filter 5\nfilter 6"), "filter given a second time"},
        {QStringLiteral("settings ") + settingsHex(63) + QStringLiteral("\nsettings ") +
             settingsHex(63),
         "settings given a second time"},
    };
    for (const Case& c : cases) {
        // Two good lines first, so the line number is counted, not assumed.
        const QString text =
            QStringLiteral("# header\nreport 14\n") + c.line + QStringLiteral("\nreport 15\n");
        const int expectedLine = 3 + int(c.line.count(QLatin1Char('\n')));
        const sim::ScenarioResult r = sim::parseScenario(text, QStringLiteral("bad.scn"));
        ASSERT_FALSE(r.ok()) << c.line.toStdString();
        EXPECT_EQ(r.error->line, expectedLine) << c.line.toStdString();
        const QString shown = r.error->toString();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("bad.scn:%1: ").arg(expectedLine)))
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(QLatin1String(c.fault))) << shown.toStdString();
    }
}

TEST(ScenarioParse, UnreadableFileIsAnError)
{
    const sim::ScenarioResult r =
        sim::loadScenario(QStringLiteral("/nonexistent/dir/scenario.txt"));
    ASSERT_FALSE(r.ok());
    // The path is followed directly by the fault, with no line number, as no line was read.
    EXPECT_TRUE(r.error->toString().startsWith(
        QStringLiteral("/nonexistent/dir/scenario.txt: cannot read")));
}

} // namespace

namespace
{

// What a message shows of the file is quoted, printable and short: a
// scenario line must not reach the terminal as escape sequences, nor make a
// message of megabytes.
TEST(ScenarioParse, BadTextIsShownQuotedPrintableAndShort)
{
    const QString huge = QString(10 * 1024 * 1024, QLatin1Char('x'));
    // The lengths choose which check answers. "play" with 3000 more characters stays under the
    // 4096 limit, so its word is quoted and cut; "report " with 4001 makes 4008, also under it,
    // and fails on its odd digit count; only the full 10 MiB line meets the length limit. The
    // split literal keeps the 5 out of the \x9b escape, which would otherwise read it as a third
    // hex digit.
    const struct {
        QString line;
        const char* shows;
    } cases[] = {
        {QStringLiteral("\x1b]0;owned\x07play"), "'\\x1b]0;owned\\x07play'"},
        {QStringLiteral("report 1\x1b[2J"), "'1\\x1b[2J' is not a sequence of hex byte pairs"},
        {QStringLiteral("filter \x1b[31m5"), "'\\x1b[31m5'"},
        {QStringLiteral("drop 1 every \x9b"
                        "5"),
         "'1 every \\x9b5'"},
        {QStringLiteral("play") + huge.left(3000), "'playxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...'"},
        {QStringLiteral("play") + huge, "line longer than 4096 characters"},
        {QStringLiteral("report ") + huge.left(4001), "is not a sequence of hex byte pairs"},
    };
    for (const auto& c : cases) {
        // Shortened because one of the lines is 10 MiB long.
        SCOPED_TRACE(c.line.left(60).toStdString());
        const sim::ScenarioResult r = sim::parseScenario(c.line, QStringLiteral("s.txt"));
        ASSERT_FALSE(r.ok());
        const QString shown = r.error->toString();
        EXPECT_LT(shown.size(), 200) << shown.left(300).toStdString();
        EXPECT_TRUE(shown.contains(QLatin1String(c.shows))) << shown.left(300).toStdString();
        for (QChar ch : shown)
            EXPECT_TRUE(ch.isPrint()) << "unprintable " << int(ch.unicode());
    }
}

// The file is checked as it is read: what is not a scenario is refused at its
// first wrong line, without waiting for the end of a stream or filling memory.
TEST(ScenarioLoad, WrongFilesAreRefusedAsTheyAreRead)
{
#ifdef _WIN32
    GTEST_SKIP() << "no FIFOs in the Windows file system";
#else
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("stream"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A writer that sends a measurement line and keeps the pipe open until
    // the reader is done: a reader waiting for the end never returns.
    std::promise<void> readerDone;
    // Opening a FIFO for writing blocks until a reader opens it, so this has to run in a thread of
    // its own beside loadScenario().
    std::thread writer([&] {
        QFile w(fifo);
        if (!w.open(QIODevice::WriteOnly))
            return;
        w.write("20-5-2025;14:00:00;120;1;12,50;\r\n");
        w.flush();
        // Waiting here keeps `w` alive; its destructor would close the pipe and give the reader
        // the end of file this test withholds.
        readerDone.get_future().wait();
    });
    const sim::ScenarioResult fromStream = sim::loadScenario(fifo);
    // Release the writer before joining it, or both threads wait for each other. The assertions
    // come after the join because a failed ASSERT returns at once, and destroying a thread still
    // joinable ends the program.
    readerDone.set_value();
    writer.join();
    ASSERT_FALSE(fromStream.ok());
    EXPECT_EQ(fromStream.error->line, 1);
    EXPECT_TRUE(fromStream.error->message.contains(QLatin1String("unknown directive")));

    // Endless zero bytes without a line break: one line that never finishes, so only the length
    // limit can stop the reading.
    const sim::ScenarioResult zeros = sim::loadScenario(QStringLiteral("/dev/zero"));
    ASSERT_FALSE(zeros.ok());
    EXPECT_EQ(zeros.error->line, 1);
    EXPECT_TRUE(zeros.error->message.contains(QLatin1String("longer than")));

    // Good lines, but more of them than the limit allows.
    const QString big = dir.filePath(QStringLiteral("big.txt"));
    {
        // The inner scope closes the file, so its buffered lines are on disk before they are
        // loaded.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < 100; ++i)
            f.write("report 14 00 01 02\n");
    }
    // Each line is 19 bytes with its line break, so 100 lines are exactly 1900: a file that just
    // reaches the limit is accepted.
    const sim::ScenarioResult whole = sim::loadScenario(big, 1900);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole.scenario.reports.size(), 100u);
    const sim::ScenarioResult tooLong = sim::loadScenario(big, 1000);
    ASSERT_FALSE(tooLong.ok());
    // 52 lines take 988 bytes and the 53rd ends at 1007, so it is the first to cross 1000.
    EXPECT_EQ(tooLong.error->line, 53);
    EXPECT_TRUE(tooLong.error->message.contains(QLatin1String("beyond 1000 bytes")))
        << tooLong.error->message.toStdString();
#endif
}

} // namespace
