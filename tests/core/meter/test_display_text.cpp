/*
 * Checks the texts and small tick rules behind a live measurement display. Measurements go through
 * connectedTexts with chosen decimals and separators, while the disconnected state has fixed texts
 * of its own. The remaining tests cover the position limit, the torque bar's scaling, the headers
 * and two tick functions. Those two keep their state in variables the caller owns, so the tests
 * check the counters as well as the results.
 */
#include "core/meter/display_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

core::LiveMeasurement measurement()
{
    core::LiveMeasurement m;
    m.DisplayTorque = 1234.5f;
    m.TorqueMin = -2.25f;
    m.TorqueMax = 12345.678f;
    m.Position = 1500.0f;
    m.Speed = -3.5f;
    return m;
}

TEST(DisplayText, ConnectedTextsUseDecimalsAndSeparators)
{
    // The first count sets the decimals of the three torque texts, the second those of position
    // and speed; then come the decimal and the group separator.
    const core::LiveTexts dot = core::connectedTexts(measurement(), 3, 1, u'.', u',');
    EXPECT_EQ(dot.torque, "1,234.500");
    EXPECT_EQ(dot.torqueMin, "-2.250");
    EXPECT_EQ(dot.torqueMax, "12,345.678");
    EXPECT_EQ(dot.position, "1,500.0");
    EXPECT_EQ(dot.speed, "-3.5");

    const core::LiveTexts comma = core::connectedTexts(measurement(), 3, 0, u',', u'.');
    EXPECT_EQ(comma.torque, "1.234,500");
    EXPECT_EQ(comma.position, "1.500");

    // Position has one more significant digit than the other displays.
    core::LiveMeasurement large = measurement();
    // Exactly representable as a float, so the texts differ only through their digit limits: nine
    // digits keep 1234567.25, eight round it to 1234567.3, and the second decimal is filled with a
    // zero.
    large.Position = 1234567.25f;
    large.Speed = 1234567.25f;
    const core::LiveTexts wide = core::connectedTexts(large, 0, 2, u'.', u',');
    EXPECT_EQ(wide.position, "1,234,567.25");
    EXPECT_EQ(wide.speed, "1,234,567.30");
}

TEST(DisplayText, DisconnectedTextsKeepTheirTrailingBlanks)
{
    const core::LiveTexts t = core::disconnectedTexts();
    EXPECT_EQ(t.torque, QString(16, u'-') + u' ');
    EXPECT_EQ(t.torqueMin, QString(10, u'-') + u' ');
    EXPECT_EQ(t.torqueMax, QString(10, u'-') + u' ');
    EXPECT_EQ(t.position, QString(13, u'-') + u' ');
    EXPECT_EQ(t.speed, QString(12, u'-') + u' ');
    EXPECT_EQ(t.torqueBar, 0);
}

TEST(DisplayText, PositionRangeRule)
{
    const float inf = std::numeric_limits<float>::infinity();
    // 32345678 and 32345680 are adjacent floats, as floats of this size are 2 apart, so these rows
    // pin the limit as tightly as the type allows, on both signs.
    const struct {
        float position;
        bool fits;
    } cases[] = {
        {32345678.0f, true},   {-32345678.0f, true}, {32345680.0f, false},
        {-32345680.0f, false}, {1e30f, false},       {std::nanf(""), false},
        {inf, false},          {-inf, false},        {0.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(core::positionFits(c.position), c.fits);
        core::LiveMeasurement m;
        m.Position = c.position;
        const QString text = core::connectedTexts(m, 0, 0, u'.', u',').position;
        // Requires the range text exactly when positionFits says no, so the two functions cannot
        // drift apart.
        EXPECT_EQ(text == " - RANGE- ", !c.fits) << text.toStdString();
    }
}

TEST(DisplayText, TorqueBar)
{
    const int32_t maxInt = std::numeric_limits<int32_t>::max();
    const int32_t minInt = std::numeric_limits<int32_t>::min();
    // With zero below 16384 the rows agree with |raw - zero| * 1000 / (16384 - zero), cut to an
    // integer and capped at 1000: 16383 over 0 gives 999.9, hence 999. Zero at 16384 would make
    // the divisor 0, and the bar stays at 0. The maxInt and minInt rows have a difference that
    // does not fit in 32 bits.
    const struct {
        int32_t raw, zero;
        int bar;
    } cases[] = {
        {8192, 0, 500},         {0, 8192, 1000},  {5000, 5000, 0}, {16384, 0, 1000},
        {100, 16384, 0},        {-8192, 0, 500},  {16383, 0, 999}, {maxInt, minInt, 1000},
        {minInt, maxInt, 1000}, {20000, 0, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.raw << " over zero " << c.zero);
        EXPECT_EQ(core::torqueBarValue(c.raw, c.zero), c.bar);
    }
}

TEST(DisplayText, Headers)
{
    EXPECT_EQ(core::speedHeader(0), "Speed [ /sec]");
    EXPECT_EQ(core::speedHeader(1), "Speed [ /min]");
    EXPECT_EQ(core::speedHeader(2), "Speed [ /hour]");
    // Codes past 2 give empty brackets instead of failing.
    EXPECT_EQ(core::speedHeader(3), "Speed []");
    EXPECT_EQ(core::speedHeader(255), "Speed []");
    EXPECT_EQ(core::positionHeader("counts"), "Position [counts]");
}

TEST(DisplayText, FlushRequestEvery51stTickAndKeptWhileRaised)
{
    uint32_t ticks = 0;
    uint8_t request = 0;
    std::vector<int> raisedAt;
    for (int tick = 1; tick <= 160; ++tick) {
        if (core::flushTick(ticks, request))
            raisedAt.push_back(tick);
        if (tick == 60)
            request = 0; // the file writer took the first request
    }
    // The tick at 153 still reports true although the request from 102 was never cleared.
    EXPECT_EQ(raisedAt, (std::vector<int>{51, 102, 153}));
    EXPECT_EQ(request, 1);
    // The count restarts at each raise: 160 - 153 = 7.
    EXPECT_EQ(ticks, 7u);
}

TEST(DisplayText, RecordLampGoesOutOnThirdTickAtSlowPeriodsOnly)
{
    for (int period = -1; period <= 5; ++period) {
        SCOPED_TRACE(period);
        uint8_t ticks = 0;
        int offAt = 0;
        // Stops at the first true result, so the check below sees the counter as that call left
        // it, back at 0.
        for (int tick = 1; tick <= 5 && offAt == 0; ++tick) {
            if (core::saveLedTick(true, period, ticks))
                offAt = tick;
        }
        EXPECT_EQ(offAt, period >= 2 ? 3 : 0);
        EXPECT_EQ(ticks, 0);
    }
    uint8_t ticks = 0;
    EXPECT_FALSE(core::saveLedTick(false, 3, ticks));
    EXPECT_EQ(ticks, 0);
}

} // namespace
