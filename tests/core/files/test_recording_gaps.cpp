#include "core/files/recording_gaps.h"

#include <gtest/gtest.h>

namespace
{

using core::RecordingGaps;

const QDateTime kStart(QDate(2024, 3, 5), QTime(14, 7, 9));

// A report every 10 ms on a test clock, as the meter sends them.
struct Feed {
    RecordingGaps& gaps;
    int64_t now = 0;
    void reports(int n)
    {
        for (int i = 0; i < n; ++i) {
            now += 10;
            gaps.report(now);
        }
    }
    // Nothing for `ms`: the meter unplugged, silent or stalled.
    void silence(int64_t ms) { now += ms; }
};

// The whole recording is one account: an unplugged meter's gap is counted
// and kept across the reconnection (where the status bar starts again at 0),
// with its time and length, and said in one line.
TEST(RecordingGaps, GapsAndMissedReportsOfTheWholeRecording)
{
    RecordingGaps gaps;
    EXPECT_FALSE(gaps.started());
    Feed feed{gaps, 1000};
    gaps.start(feed.now, kStart);
    EXPECT_TRUE(gaps.running());
    feed.reports(500);
    EXPECT_EQ(gaps.count(feed.now), 0);
    EXPECT_FALSE(gaps.inGap(feed.now));
    EXPECT_EQ(gaps.summary(feed.now, QLocale::c()), "no gap without lines");

    // Unplugged for 3 s: shown while it lasts, from its first second on.
    feed.silence(900);
    EXPECT_FALSE(gaps.inGap(feed.now)) << "reports may still be on their way";
    feed.silence(2100);
    EXPECT_TRUE(gaps.inGap(feed.now));
    EXPECT_EQ(gaps.count(feed.now), 1);
    EXPECT_EQ(gaps.totalMs(feed.now), 3000);
    EXPECT_GE(gaps.missed(feed.now), 290);

    // Back: the gap is closed by the first report, and stays.
    feed.reports(1000);
    EXPECT_FALSE(gaps.inGap(feed.now));
    EXPECT_EQ(gaps.count(feed.now), 1);
    EXPECT_EQ(gaps.totalMs(feed.now), 3010);
    EXPECT_EQ(gaps.missed(feed.now), 300);
    EXPECT_EQ(gaps.summary(feed.now, QLocale::c()),
              "1 gap without lines, 3.0 s in all: at 14:07:14 for 3.0 s; 300 reports missed");

    // A short stall is no gap; a second one is.
    feed.silence(500);
    feed.reports(100);
    feed.silence(1500);
    feed.reports(100);
    EXPECT_EQ(gaps.count(feed.now), 2);
    EXPECT_EQ(gaps.totalMs(feed.now), 3010 + 1510);

    // Silent at the end: counted up to it, then frozen.
    feed.silence(2000);
    gaps.end(feed.now);
    EXPECT_FALSE(gaps.running());
    EXPECT_TRUE(gaps.started());
    const int64_t missed = gaps.missed(feed.now);
    EXPECT_GE(missed, 300 + 49 + 150);
    feed.silence(60000);
    EXPECT_EQ(gaps.count(feed.now), 3);
    EXPECT_EQ(gaps.totalMs(feed.now), 3010 + 1510 + 2000);
    EXPECT_EQ(gaps.missed(feed.now), missed);
    EXPECT_FALSE(gaps.inGap(feed.now)) << "no recording, no gap now";
    const QString said = gaps.summary(feed.now, QLocale::c(), 1);
    EXPECT_TRUE(said.startsWith("3 gaps without lines, 6.5 s in all, the latest at 14:07:"))
        << said.toStdString();
    EXPECT_TRUE(said.endsWith(QStringLiteral(" for 2.0 s; %1 reports missed").arg(missed)))
        << said.toStdString();

    // A new recording starts from nothing.
    gaps.start(feed.now, kStart.addSecs(3600));
    feed.reports(10);
    EXPECT_EQ(gaps.count(feed.now), 0);
    EXPECT_EQ(gaps.missed(feed.now), 0);
}

// A recording that starts before its meter: the wait is a gap. Gaps on
// another day give their date; only the latest are kept with their times.
TEST(RecordingGaps, StartWithoutMeterAnotherDayAndManyGaps)
{
    RecordingGaps gaps;
    Feed feed{gaps, 0};
    gaps.start(0, QDateTime(QDate(2024, 3, 5), QTime(23, 59, 58)));
    feed.silence(4000);
    feed.reports(10);
    EXPECT_EQ(gaps.summary(feed.now, QLocale::c()),
              "1 gap without lines, 4.0 s in all: at 23:59:58 for 4.0 s");
    for (int i = 0; i < 30; ++i) {
        feed.silence(1000);
        feed.reports(10);
    }
    EXPECT_EQ(gaps.count(feed.now), 31);
    EXPECT_EQ(int(gaps.latest(feed.now).size()), RecordingGaps::kKept);
    const QString said = gaps.summary(feed.now, QLocale::c(), 2);
    EXPECT_TRUE(
        said.startsWith("31 gaps without lines, 34.3 s in all, the latest 2: at 2024-03-06 00:00:"))
        << said.toStdString();
    // A German page shows its own decimal comma.
    EXPECT_TRUE(gaps.summary(feed.now, QLocale(QLocale::German), 0)
                    .startsWith("31 gaps without lines, 34,3 s"));
}

} // namespace
