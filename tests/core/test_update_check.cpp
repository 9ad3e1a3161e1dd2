/*
 * Checks the one-time comparison between the firmware version sent to a meter and the version it
 * reports afterwards. completed stores the image version and starts waiting, the next
 * meterReported uses that up and returns a single memo line, and cancel drops it without a line.
 */
#include "core/update_check.h"

#include <gtest/gtest.h>

namespace
{

TEST(UpdateCheck, VersionsCompareInHundredths)
{
    // Rounding both sides to hundredths is not enough: 2.054 would become 205 and match 2.05, yet
    // the two must differ.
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
    EXPECT_FALSE(check.meterReported(2.05f, english).has_value()) << "no update, no line";

    check.completed(2.05f);
    EXPECT_TRUE(check.waiting());
    const auto verified = check.meterReported(205 * 0.01f, english);
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(verified->text, "Update verified: firmware 2.05");
    EXPECT_EQ(verified->colour, core::MemoColour::Black);
    EXPECT_FALSE(check.waiting());
    EXPECT_FALSE(check.meterReported(2.05f, english).has_value()) << "a later read adds nothing";

    // The first result ended the wait, so another completed is needed before a report counts
    // again. The German locale puts a decimal comma in both versions of the message.
    check.completed(2.05f);
    const auto mismatch = check.meterReported(1.05f, QLocale(QLocale::German, QLocale::Germany));
    ASSERT_TRUE(mismatch.has_value());
    EXPECT_EQ(mismatch->text, "The meter reports firmware 1,05, the image was 2,05");
    EXPECT_EQ(mismatch->colour, core::MemoColour::Error);

    check.completed(2.05f);
    check.cancel();
    EXPECT_FALSE(check.meterReported(2.05f, english).has_value());
}

} // namespace
