#include "core/meter/link_health.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

using core::LinkHealth;

// Enough reports after a shortfall for it to be decided.
constexpr int kSpanReports = int(LinkHealth::kSpanMs / LinkHealth::kPeriodMs) + 1;

// Feeds `count` reports `step` ms apart, the first `step` after `t`; returns
// the time of the last.
int64_t stream(LinkHealth& h, int64_t t, int count, int64_t step = 10)
{
    for (int i = 0; i < count; ++i) {
        t += step;
        h.report(t);
    }
    return t;
}

TEST(LinkHealth, SteadyStreamMissesNothingAndCountsTheRate)
{
    LinkHealth h;
    h.reset(0);
    EXPECT_FALSE(h.reportsPerSecond(500).has_value()) << "no second is over yet";
    int64_t t = stream(h, 0, 300);
    EXPECT_EQ(h.reportsPerSecond(t), 100);
    EXPECT_EQ(h.missed(t, false), 0);
    EXPECT_FALSE(h.missing(t, false));
    EXPECT_FALSE(h.longestGap().has_value());

    // USB timing jitter: reports in uneven pairs are not gaps.
    for (int i = 0; i < 200; ++i) {
        t += i % 2 ? 3 : 17;
        h.report(t);
    }
    EXPECT_EQ(h.missed(t, false), 0);
    EXPECT_EQ(h.reports(), 500);
}

TEST(LinkHealth, GapsCountTheirMissingPeriods)
{
    const struct {
        int64_t gapMs;
        int64_t missed;
        // A lost report puts the stream a period back; less than 0.8 of one is
        // latency.
    } cases[] = {{15, 0}, {17, 0}, {20, 1}, {27, 1}, {30, 2}, {60, 5}, {1000, 99}};
    for (const auto& c : cases) {
        LinkHealth h;
        h.reset(0);
        int64_t t = stream(h, 0, 50);
        t = stream(h, t, 1, c.gapMs);
        t = stream(h, t, kSpanReports);
        EXPECT_EQ(h.missed(t, false), c.missed) << c.gapMs << " ms";
    }
}

TEST(LinkHealth, DroppedBurstIsCountedShownAMinuteAndRemembered)
{
    LinkHealth h;
    h.reset(0);
    int64_t t = stream(h, 0, 100);
    const int64_t before = t;
    t = stream(h, t, 1, 130); // 12 reports lost
    t = stream(h, t, 100);
    EXPECT_EQ(h.missed(t, false), 0) << "not yet decided: they may still be on their way";
    t = stream(h, t, kSpanReports);
    EXPECT_EQ(h.missed(t, false), 12);
    EXPECT_TRUE(h.missing(t, false));
    ASSERT_TRUE(h.longestGap().has_value());
    EXPECT_EQ(h.longestGap()->missed, 12);
    EXPECT_EQ(h.longestGap()->startMs, before);
    EXPECT_EQ(h.longestGap()->lengthMs(), 130);

    // A shorter gap later does not replace the longest.
    t = stream(h, t, 1, 40);
    t = stream(h, t, kSpanReports);
    EXPECT_EQ(h.missed(t, false), 15);
    EXPECT_EQ(h.longestGap()->missed, 12);

    // Clean again a minute after the last miss; the count stays.
    const int64_t lastMiss = t;
    t = stream(h, t, 5900);
    EXPECT_TRUE(h.missing(t, false));
    t = stream(h, t, 100);
    EXPECT_GE(t, lastMiss + LinkHealth::kCleanAfterMs);
    EXPECT_FALSE(h.missing(t, false));
    EXPECT_EQ(h.missed(t, false), 15);
}

TEST(LinkHealth, ReportsHeldBackOnThePcAreDelayedNotMissed)
{
    LinkHealth h;
    h.reset(0);
    int64_t t = stream(h, 0, 100);
    // A modal box held the handler for half a second; the 49 reports that
    // waited meanwhile arrive together behind the first.
    t = stream(h, t, 1, 500);
    t = stream(h, t, 49, 0);
    t = stream(h, t, 100, 10);
    EXPECT_EQ(h.missed(t, false), 0);
    EXPECT_FALSE(h.missing(t, false));

    // A sender catching up after a delay: three reports a period until the
    // backlog is gone.
    t = stream(h, t, 1, 200);
    for (int i = 0; i < 10; ++i) {
        t = stream(h, t, 2, 0);
        t = stream(h, t, 1, 10);
    }
    t = stream(h, t, 20);
    EXPECT_EQ(h.missed(t, false), 0);

    // Held for a second with only 64 reports kept: the rest were lost.
    t = stream(h, t, 1, 1000);
    t = stream(h, t, 64, 0);
    t = stream(h, t, kSpanReports, 10);
    EXPECT_EQ(h.missed(t, false), 99 - 64);
    EXPECT_EQ(h.longestGap()->missed, 35);
}

TEST(LinkHealth, StalledMeterCountsWhileItIsSilent)
{
    LinkHealth h;
    h.reset(0);
    const int64_t last = stream(h, 0, 200);
    EXPECT_EQ(h.missed(last + 500, false), 0) << "a short silence may be reports on their way";
    EXPECT_FALSE(h.missing(last + 500, false));
    EXPECT_EQ(h.missed(last + 3000, false), 299);
    EXPECT_TRUE(h.missing(last + 3000, false));
    EXPECT_EQ(h.reportsPerSecond(last + 3000), 0);
    // While the PC holds the reports back nothing is counted yet.
    EXPECT_EQ(h.missed(last + 3000, true), 0);
    EXPECT_FALSE(h.missing(last + 3000, true));

    // The meter sends again: the count is what it showed.
    int64_t t = stream(h, last, 1, 3000);
    t = stream(h, t, 20);
    EXPECT_EQ(h.missed(t, false), 299);
    EXPECT_FALSE(h.longestGap().has_value()) << "not decided yet";
    t = stream(h, t, kSpanReports);
    EXPECT_EQ(h.missed(t, false), 299);
    ASSERT_TRUE(h.longestGap().has_value());
    EXPECT_EQ(h.longestGap()->lengthMs(), 3000);
}

TEST(LinkHealth, EachConnectionStartsAfresh)
{
    LinkHealth h;
    h.reset(0);
    int64_t t = stream(h, 0, 100);
    t = stream(h, t, 1, 200);
    t = stream(h, t, kSpanReports);
    ASSERT_EQ(h.missed(t, false), 19);

    // Unplugged: the silence that follows is no loss.
    h.disconnect();
    EXPECT_EQ(h.missed(t + 5000, false), 19);
    EXPECT_FALSE(h.missing(t + 5000, false));
    h.report(t + 5010);
    EXPECT_EQ(h.reports(), 101 + kSpanReports)
        << "reports after the end of the link are not counted";

    h.reset(t + 6000);
    EXPECT_EQ(h.missed(t + 6000, false), 0);
    EXPECT_FALSE(h.longestGap().has_value());
    EXPECT_FALSE(h.reportsPerSecond(t + 6000).has_value());
    EXPECT_EQ(h.missed(t + 9000, false), 0) << "nothing is counted before the first report";
    const int64_t end = stream(h, t + 6000, 150);
    EXPECT_EQ(h.missed(end, false), 0);
    EXPECT_EQ(h.reportsPerSecond(end), 100);
}

// On a busy computer reports arrive late, in bunches or spread out, but
// they arrive: none of that is a miss. Real losses within such timing are.
TEST(LinkHealth, LateReportsAreNotMissesButAShortfallIs)
{
    using Step = std::vector<int64_t>;
    const auto repeat = [](const Step& pattern, int times) {
        Step out;
        for (int i = 0; i < times; ++i)
            out.insert(out.end(), pattern.begin(), pattern.end());
        return out;
    };
    const auto join = [](std::initializer_list<Step> parts) {
        Step out;
        for (const Step& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const struct {
        const char* name;
        Step steps; // ms between arrivals, after 100 on time
        int64_t missed;
    } cases[] = {
        {"late by 40 ms, caught up 6 ms apart", join({{50}, repeat({6}, 10)}), 0},
        {"held 300 ms, trickling back 7 ms apart", join({{310}, repeat({7}, 100)}), 0},
        {"uneven pairs", repeat({3, 17}, 500), 0},
        {"uneven pairs, then steady", join({repeat({3, 17}, 100), {10, 10}}), 0},
        {"a combo box's 25 ms, twice", {35, 0, 0, 5, 35, 0, 0, 5}, 0},
        {"late 30 ms for two seconds", join({{40}, repeat({10}, 200), {0, 0, 0}}), 0},
        {"meter clock 0.01 % slow", repeat(join({repeat({10}, 999), {11}}), 100), 0},
        {"meter clock 0.01 % fast", repeat(join({repeat({10}, 999), {9}}), 100), 0},
        {"one lost among uneven pairs", join({repeat({3, 17}, 100), {20}, repeat({3, 17}, 100)}),
         1},
        {"three lost while late", {60, 6, 6, 6, 6, 6}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkHealth h;
        h.reset(0);
        int64_t t = stream(h, 0, 100);
        for (int64_t step : c.steps)
            t = stream(h, t, 1, step);
        t = stream(h, t, kSpanReports);
        EXPECT_EQ(h.missed(t, false), c.missed);
        EXPECT_EQ(h.missing(t, false), c.missed > 0);
    }
}

// The readings on screen are old once no report has come for a second: a
// meter that stalls, one that never sent, until reports come again; not
// while the PC holds them back, nor after the link ended.
TEST(LinkHealth, ReadingsGoStaleAfterASecondWithoutReports)
{
    LinkHealth h;
    EXPECT_FALSE(h.stale(5000, false)) << "never connected";
    h.reset(100);
    const struct {
        const char* name;
        int64_t now;
        bool held;
        bool stale;
    } beforeFirst[] = {
        {"just connected", 100, false, false},
        {"no report yet, 999 ms", 1099, false, false},
        {"no report yet, a second", 1100, false, true},
        {"no report yet, held back", 1500, true, false},
    };
    for (const auto& c : beforeFirst) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(h.stale(c.now, c.held), c.stale);
        EXPECT_EQ(h.lastHeardMs(), 100);
    }

    const int64_t last = stream(h, 1500, 200);
    const struct {
        const char* name;
        int64_t after; // ms since the last report
        bool held;
        bool stale;
    } afterLast[] = {
        {"on time", 10, false, false},
        {"late 990 ms", 999, false, false},
        {"silent a second", 1000, false, true},
        {"silent a minute", 60000, false, true},
        {"a box holds the reports", 5000, true, false},
    };
    for (const auto& c : afterLast) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(h.stale(last + c.after, c.held), c.stale);
        EXPECT_EQ(h.lastHeardMs(), last);
    }

    // Back by itself with the next report.
    const int64_t back = stream(h, last, 1, 4000);
    EXPECT_FALSE(h.stale(back, false));
    EXPECT_TRUE(h.stale(back + 1000, false));

    // Unplugged: no longer the business of this word.
    h.disconnect();
    EXPECT_FALSE(h.stale(back + 5000, false));
}

TEST(LinkHealth, RateFallsToZeroWhenTheMeterFallsSilent)
{
    LinkHealth h;
    h.reset(0);
    const int64_t last = stream(h, 0, 300);
    ASSERT_EQ(h.reportsPerSecond(last), 100);
    EXPECT_EQ(h.reportsPerSecond(last + 3000), 0);
}

} // namespace
