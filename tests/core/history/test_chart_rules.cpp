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

// A bitmap by default, with ".bmp" appended unless the name ends in exactly
// ".bmp"; a PNG when the name ends in ".png" or the PNG type was chosen.
TEST(ChartRules, ImageFileIsABitmapUnlessAPngIsChosenOrNamed)
{
    using core::ChartImageType;
    const struct {
        const char* chosen;
        ChartImageType chosenType;
        const char* saved;
        ChartImageType type;
    } cases[] = {
        {"chart", ChartImageType::Bmp, "chart.bmp", ChartImageType::Bmp},
        {"chart.bmp", ChartImageType::Bmp, "chart.bmp", ChartImageType::Bmp},
        {"chart.BMP", ChartImageType::Bmp, "chart.BMP.bmp", ChartImageType::Bmp},
        {"/data/v1.2/chart", ChartImageType::Bmp, "/data/v1.2/chart.bmp", ChartImageType::Bmp},
        {"C:\\data.d\\chart", ChartImageType::Bmp, "C:\\data.d\\chart.bmp", ChartImageType::Bmp},
        {"/data/run.bmp/chart", ChartImageType::Bmp, "/data/run.bmp/chart.bmp",
         ChartImageType::Bmp},
        {"chart.", ChartImageType::Bmp, "chart..bmp", ChartImageType::Bmp},
        {"chart2.png", ChartImageType::Bmp, "chart2.png", ChartImageType::Png},
        {"chart2.PNG", ChartImageType::Bmp, "chart2.PNG", ChartImageType::Png},
        {"chart", ChartImageType::Png, "chart.png", ChartImageType::Png},
        {"/data/run.png/chart", ChartImageType::Png, "/data/run.png/chart.png",
         ChartImageType::Png},
        {"chart.bmp", ChartImageType::Png, "chart.bmp", ChartImageType::Bmp},
    };
    for (const auto& c : cases) {
        const core::ChartImageFile f =
            core::chartImageFile(QString::fromLatin1(c.chosen), c.chosenType);
        EXPECT_EQ(f.path, QString::fromLatin1(c.saved)) << c.chosen;
        EXPECT_EQ(f.type, c.type) << c.chosen;
    }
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
