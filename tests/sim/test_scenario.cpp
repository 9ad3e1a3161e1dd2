#include "sim/scenario.h"

#include <QString>
#include <gtest/gtest.h>

#include <vector>

namespace
{

QString settingsHex(int bytes, const char* code = "32")
{
    QString hex = QString::fromLatin1(code);
    for (int i = 1; i < bytes; ++i)
        hex += QStringLiteral(" %1").arg(i, 2, 16, QLatin1Char('0'));
    return hex;
}

TEST(ScenarioParse, ReadsEveryDirective)
{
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
    ASSERT_TRUE(r.ok()) << r.error->toString().toStdString();
    ASSERT_EQ(r.scenario.settings.size(), 63u);
    EXPECT_EQ(r.scenario.settings[0], 50);
    EXPECT_EQ(r.scenario.settings[62], 62);
    EXPECT_EQ(r.scenario.filterSamples, 25);
    ASSERT_EQ(r.scenario.reports.size(), 3u);
    EXPECT_EQ(r.scenario.reports[0], (std::vector<uint8_t>{0x14, 0x00, 0x0a, 0xff, 0x7e}));
    EXPECT_EQ(r.scenario.reports[1], (std::vector<uint8_t>{0x31}));
    EXPECT_EQ(r.scenario.reports[2], std::vector<uint8_t>(64, 0xab));
}

TEST(ScenarioParse, EmptyFileIsAScenarioWithoutReports)
{
    const sim::ScenarioResult r =
        sim::parseScenario(QStringLiteral("# nothing\n\n"), QStringLiteral("x"));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.scenario.settings.empty());
    EXPECT_FALSE(r.scenario.filterSamples.has_value());
    EXPECT_TRUE(r.scenario.reports.empty());
}

TEST(ScenarioParse, MalformedLinesNameFileLineAndFault)
{
    struct Case {
        QString line;
        const char* fault;
    };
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
    EXPECT_TRUE(r.error->toString().startsWith(
        QStringLiteral("/nonexistent/dir/scenario.txt: cannot read")));
}

} // namespace
