/*
 * Checks how the firmware version a meter reports is matched against the image just written, and
 * when that match yields a line for the user. completed() arms the check with the image version
 * and a time, the first report from a meter connected at or after that time uses it up, and
 * cancel() disarms it without a line. Times are passed in as plain numbers, so no clock is
 * involved.
 */
#include "core/update/update_check.h"

#include <gtest/gtest.h>

namespace
{

TEST(UpdateCheck, VersionsCompareInHundredths)
{
    // 205 * 0.01f need not have the same bits as 2.05f, yet both must count as one version, while
    // 2.054 must still differ: a tolerance has to stay below 0.004.
    const struct {
        float meter;
        float image;
        bool same;
    } cases[] = {
        {2.05f, 2.05f, true},   {205 * 0.01f, 2.05f, true}, {1.05f, 2.05f, false},
        {2.0f, 2.0f, true},     {2.05f, 2.054f, false},     {0.0f, 0.0f, true},
        {2.55f, 255.0f, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::sameFirmwareVersion(c.meter, c.image), c.same) << c.meter << " " << c.image;
}

TEST(UpdateCheck, OneLineForTheFirstReportAfterACompletedUpdate)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    core::UpdateCheck check;
    EXPECT_FALSE(check.meterReported(2.05f, 1000, english).has_value()) << "no update, no line";

    check.completed(2.05f, 1000);
    EXPECT_TRUE(check.waiting());
    const auto verified = check.meterReported(205 * 0.01f, 1000, english);
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(verified->text, "Update verified: firmware 2.05");
    EXPECT_EQ(verified->colour, core::MemoColour::Black);
    EXPECT_FALSE(check.waiting());
    EXPECT_FALSE(check.meterReported(2.05f, 1000, english).has_value())
        << "a later read adds nothing";

    check.completed(2.05f, 1000);
    const auto mismatch =
        check.meterReported(1.05f, 1000, QLocale(QLocale::German, QLocale::Germany));
    // The locale passed with the report formats both numbers, hence the decimal commas.
    ASSERT_TRUE(mismatch.has_value());
    EXPECT_EQ(mismatch->text, "The meter reports firmware 1,05, the image was 2,05");
    EXPECT_EQ(mismatch->colour, core::MemoColour::Error);

    check.completed(2.05f, 1000);
    check.cancel();
    EXPECT_FALSE(check.meterReported(2.05f, 1000, english).has_value());
}

// Another meter, connected before the update ended, is no answer: the
// updated one was in boot mode then. Only one connected since counts.
TEST(UpdateCheck, OnlyTheMeterBackFromTheUpdateCounts)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The limit is inclusive: 5000 counts, 4999 does not, and a report that comes too early leaves
    // the check armed.
    const struct {
        int64_t connectedAtMs;
        bool counts;
    } cases[] = {{0, false}, {4999, false}, {5000, true}, {9000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connectedAtMs);
        core::UpdateCheck check;
        check.completed(2.05f, 5000);
        EXPECT_EQ(check.meterReported(1.05f, c.connectedAtMs, english).has_value(), c.counts);
        EXPECT_EQ(check.waiting(), !c.counts);
    }
}

} // namespace
