#include "core/history/chart_rules.h"

#include <gtest/gtest.h>

namespace
{

TEST(ChartRules, SamplingAndWindowTables)
{
    const uint32_t dividers[] = {1, 2, 5, 10, 100, 600, 6000};
    const uint32_t windows[] = {1, 10, 60, 300, 600, 1800, 3200};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(core::chartDividerForIndex(i), dividers[i]) << i;
        EXPECT_EQ(core::chartWindowForIndex(i), windows[i]) << i;
    }
    for (int i : {-1, 7, 100}) {
        EXPECT_EQ(core::chartDividerForIndex(i), 0u) << i;
        EXPECT_EQ(core::chartWindowForIndex(i), 0u) << i;
    }
}

TEST(ChartRules, ImageFileNameGetsBmpUnlessItEndsInExactlyBmp)
{
    const struct {
        const char* chosen;
        const char* saved;
    } cases[] = {
        {"chart", "chart.bmp"},
        {"chart.bmp", "chart.bmp"},
        {"chart.BMP", "chart.BMP.bmp"},
        {"chart.png", "chart.png.bmp"},
        {"/data/v1.2/chart", "/data/v1.2/chart.bmp"},
        {"C:\\data.d\\chart", "C:\\data.d\\chart.bmp"},
        {"/data/run.bmp/chart", "/data/run.bmp/chart.bmp"},
        {"chart.", "chart..bmp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::chartImageFileName(QString::fromLatin1(c.chosen)),
                  QString::fromLatin1(c.saved));
}

TEST(ChartRules, TimeLabelsHaveUpToFiveDecimalsWithoutTrailingZeros)
{
    const struct {
        double t;
        const char* label;
    } cases[] = {
        {0, "0"},
        {10, "10"},
        {0.5, "0.5"},
        {3599.99, "3599.99"},
        {0.123456, "0.12346"},
        {-0.000001, "0"},
        {-2.25, "-2.25"},
        {86400.01, "86400.01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::chartTimeLabel(c.t), QString::fromLatin1(c.label)) << c.t;
    EXPECT_EQ(core::chartTimeLabel(1.5, QLatin1Char(',')), QStringLiteral("1,5"));
}

} // namespace
