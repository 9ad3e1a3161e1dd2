// The collector's account of a run's numbers, and the bound a run's age
// puts on them.
#include "core/publish/run_numbers.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <vector>

using namespace core;

namespace
{

RunNumbers numbers(const std::vector<int64_t>& added)
{
    RunNumbers n;
    for (int64_t x : added)
        n.add(x);
    return n;
}

} // namespace

TEST(RunNumbers, GapsFillAndAreCountedUntilFilled)
{
    struct Case {
        const char* name;
        std::vector<int64_t> added;
        const char* text;
        int64_t missing, unbrokenTo;
    };
    const Case cases[] = {
        {"none", {}, "", 0, -1},
        {"in order", {1, 2, 3}, "1-3", 0, 3},
        {"a gap", {1, 2, 5, 6}, "1-2 5-6", 2, 2},
        {"the gap filled from below", {1, 2, 5, 6, 3, 4}, "1-6", 0, 6},
        {"the gap filled from above", {1, 5, 4, 3, 2}, "1-5", 0, 5},
        {"repeats change nothing", {1, 2, 2, 1, 5, 5}, "1-2 5-5", 2, 2},
        {"a late start", {954, 955, 1200}, "954-955 1200-1200", 244, 955},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunNumbers n = numbers(c.added);
        EXPECT_EQ(n.text(), QByteArray(c.text));
        EXPECT_EQ(n.missing(), c.missing);
        EXPECT_EQ(n.unbrokenTo(), c.unbrokenTo);
        for (int64_t x : c.added)
            EXPECT_TRUE(n.has(x)) << x;
        EXPECT_FALSE(n.has(0));
        const std::optional<RunNumbers> back = RunNumbers::fromText(n.text());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->text(), n.text());
    }
    EXPECT_FALSE(numbers({1, 2, 5}).has(3));
    // An older collector kept the last number written.
    EXPECT_EQ(RunNumbers::fromText("953")->text(), QByteArray("1-953"));
    for (const char* bad : {"x", "5-3", "1-", "-4", "1-2 a"})
        EXPECT_FALSE(RunNumbers::fromText(bad)) << bad;
}

TEST(RunNumbers, ARunsAgeBoundsItsNumbers)
{
    const QDateTime start(QDate(2026, 12, 17), QTime(10, 15, 0, 123), QTimeZone::utc());
    EXPECT_EQ(runStart("20261217T101500123-a3f"), start);
    for (const char* bad :
         {"", "x", "20261317T101500123-a3f", "2026-12-17", "20261217T101500123x-1"})
        EXPECT_FALSE(runStart(bad)) << bad;
    // An hour of lines at the fastest rate passes, a forged jump does not.
    const int64_t hour = highestPossibleNumber(start, start.addSecs(3600));
    EXPECT_GE(hour, 3600 * 100);
    EXPECT_LT(hour, 999999999);
    // A run that starts well after now cannot have sent anything.
    EXPECT_EQ(highestPossibleNumber(start.addSecs(kClockSkewSeconds + 1), start), 0);
    EXPECT_GT(highestPossibleNumber(start.addSecs(60), start), 0);
}
