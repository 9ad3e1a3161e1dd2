/*
 * Drives the acquisition step one report at a time and checks which reports record a line and what
 * the running count holds afterwards. The helper carries the caller's count by reference through
 * each step, so successive calls on one count continue the same run. Further cases cover the
 * record number's wrap at the int limit.
 */
#include "core/files/acquisition.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Report numbers (1-based) that record a line over `reports` reports.
std::vector<int> recorded(core::AcquisitionInput in, int reports, uint32_t& count,
                          const std::vector<uint8_t>& trigger = {})
{
    std::vector<int> out;
    for (int r = 1; r <= reports; ++r) {
        // The pattern repeats when shorter than the run, so {1} triggers every report; an empty
        // one means no trigger.
        in.triggerActive = trigger.empty() ? 0 : trigger[std::size_t(r - 1) % trigger.size()];
        if (core::acquisitionStep(in, count))
            out.push_back(r);
    }
    return out;
}

TEST(Acquisition, PcPeriodsCountReports)
{
    const struct {
        int period;
        int first, second;
    } cases[] = {
        {0, 1, 2},        {1, 2, 4},  {2, 10, 20}, {3, 100, 200}, {4, 600, 1200},
        {5, 6000, 12000}, {-1, 1, 2}, {6, 1, 2}, // no valid selection: every report
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        core::AcquisitionInput in;
        in.active = true;
        in.periodIndex = c.period;
        uint32_t count = 0;
        // Stopping on the second expected line also proves the count returns to zero there.
        const std::vector<int> lines = recorded(in, c.second, count);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.first);
        EXPECT_EQ(lines[1], c.second);
        EXPECT_EQ(count, 0u);
    }
}

TEST(Acquisition, PeriodChangeWhileActiveKeepsTheCount)
{
    core::AcquisitionInput in;
    in.active = true;
    in.periodIndex = 5;
    uint32_t count = 0;
    EXPECT_TRUE(recorded(in, 3000, count).empty());
    EXPECT_EQ(count, 3000u);
    in.periodIndex = 3;
    // 3000 already exceeds period 3's 100 reports, so the very next report records; an equality
    // test would miss it.
    EXPECT_EQ(recorded(in, 1, count), std::vector<int>{1});
}

TEST(Acquisition, DeviceTriggerModeRecordsTriggeredReportsWhateverThePeriod)
{
    core::AcquisitionInput in;
    in.active = true;
    in.pcMode = false;
    in.periodIndex = 5;
    uint32_t count = 0;
    // 200 shows that a nonzero trigger other than 1 also records.
    EXPECT_EQ(recorded(in, 6, count, {0, 1, 1, 0, 0, 200}), (std::vector<int>{2, 3, 6}));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(recorded(in, 50, count, {0}).empty());
    EXPECT_EQ(count, 50u); // still counted, zeroed only by a line
}

TEST(Acquisition, InactiveRecordsNothingAndZeroesTheCount)
{
    core::AcquisitionInput in;
    in.periodIndex = 0;
    uint32_t count = 41;
    EXPECT_TRUE(recorded(in, 10, count, {1}).empty());
    EXPECT_EQ(count, 0u);
}

TEST(Acquisition, RecordNumberWrapsInsteadOfOverflowing)
{
    EXPECT_EQ(core::nextRecordNumber(0), 1);
    // Written as a subtraction because 2147483648 does not fit in a 32-bit int.
    EXPECT_EQ(core::nextRecordNumber(2147483647), -2147483647 - 1);
}

} // namespace
