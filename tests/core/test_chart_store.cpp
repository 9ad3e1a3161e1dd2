#include "core/chart_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace
{

using core::ChartSample;
using core::ChartStore;

const float kNone = std::numeric_limits<float>::quiet_NaN();

void appendOne(ChartStore& s, int64_t tick, float v0, float v1 = 0, float v2 = 0)
{
    const float v[3] = {v0, v1, v2};
    ASSERT_TRUE(s.append(tick, v));
}

TEST(ChartStore, TimesStayExactAcrossRateChangesAndLongRuns)
{
    ChartStore s;
    for (int i = 0; i < 360000; ++i)
        appendOne(s, i, 1);
    // A change of step starts a new run of evenly spaced points.
    appendOne(s, 360000 + 4, 1);
    appendOne(s, 360000 + 9, 1);
    appendOne(s, 360000 + 14, 1);
    // A smaller step (a faster sampling rate) starts one too.
    appendOne(s, 360000 + 15, 1);
    appendOne(s, 360000 + 16, 1);
    appendOne(s, 360000 + 17, 1);

    EXPECT_EQ(s.size(), 360006u);
    EXPECT_EQ(s.timeAt(359999), 3599.99);
    EXPECT_EQ(s.timeAt(360000), 3600.04);
    EXPECT_EQ(s.timeAt(360002), 3600.14);
    EXPECT_EQ(s.timeAt(360003), 3600.15);
    EXPECT_EQ(s.timeAt(360005), 3600.17);
    EXPECT_EQ(s.lowerBound(3600.0), 360000u);
    EXPECT_EQ(s.lowerBound(3600.05), 360001u);
    EXPECT_EQ(s.upperBound(3600.09), 360002u);
    EXPECT_EQ(s.lowerBound(3600.16), 360004u);
}

TEST(ChartStore, RejectsTimesThatDoNotMoveForward)
{
    ChartStore s;
    appendOne(s, 10, 1);
    const float v[3] = {2, 2, 2};
    EXPECT_FALSE(s.append(10, v));
    EXPECT_FALSE(s.append(9, v));
    EXPECT_EQ(s.size(), 1u);
    s.clear();
    EXPECT_TRUE(s.append(0, v));
}

TEST(ChartStore, BoundsAtAndBetweenPointTimes)
{
    ChartStore s;
    for (int i = 0; i < 10; ++i)
        appendOne(s, 100 + 2 * i, float(i)); // 1.00, 1.02, ... 1.18 s
    const struct {
        double t;
        std::size_t lower, upper;
    } cases[] = {
        {0.0, 0, 0},   {1.0, 0, 1},    {1.01, 1, 1},   {1.02, 1, 2},
        {1.18, 9, 10}, {1.19, 10, 10}, {-1e300, 0, 0}, {1e300, 10, 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.lowerBound(c.t), c.lower) << c.t;
        EXPECT_EQ(s.upperBound(c.t), c.upper) << c.t;
    }
}

TEST(ChartStore, RangeMatchesAScanForAnySpan)
{
    ChartStore s;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-50, 50);
    std::vector<float> raw;
    const int n = 70000; // deep enough for four levels
    // Spikes on the last sample of the first block of each level: the
    // first unit of a new level must sum up all of the level below.
    const int spikes[] = {15, 255, 4095, 65535};
    for (int i = 0; i < n; ++i) {
        // Some points without a value, as for a hidden series.
        float v = (i / 1000) % 7 == 3 ? kNone : value(rng);
        for (int k = 0; k < 4; ++k)
            if (i == spikes[k])
                v = k % 2 ? -1000.f - float(k) : 1000.f + float(k);
        raw.push_back(v);
        appendOne(s, i, v);
    }
    std::vector<std::pair<int, int>> spans = {{0, n}, {0, 256}, {0, 4096}, {0, 65536}, {1, n}};
    std::uniform_int_distribution<int> index(0, n);
    for (int k = 0; k < 300; ++k)
        spans.emplace_back(index(rng), index(rng));
    for (auto [a, b] : spans) {
        if (a > b)
            std::swap(a, b);
        float lo = kNone, hi = kNone;
        for (int i = a; i < b; ++i) {
            if (std::isnan(raw[i]))
                continue;
            lo = std::isnan(lo) ? raw[i] : std::min(lo, raw[i]);
            hi = std::isnan(hi) ? raw[i] : std::max(hi, raw[i]);
        }
        const ChartStore::Range r = s.range(0, a, b);
        if (std::isnan(lo)) {
            EXPECT_TRUE(std::isnan(r.min) && std::isnan(r.max)) << a << ".." << b;
        } else {
            EXPECT_EQ(r.min, lo) << a << ".." << b;
            EXPECT_EQ(r.max, hi) << a << ".." << b;
        }
    }
}

TEST(ChartStore, DecimationKeepsEverySpikeAndStaysInRange)
{
    ChartStore s;
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0, 0.1f);
    std::vector<int> spikes;
    const int n = 360000;
    for (int i = 0; i < n; ++i) {
        float v = 10 * std::sin(i * 1e-3f) + noise(rng);
        if (i % 9973 == 17) {
            v = (spikes.size() % 2 ? -100.f : 100.f) - float(spikes.size());
            spikes.push_back(i);
        }
        appendOne(s, i, v);
    }
    const double t0 = 100.0, t1 = 3300.0;
    const int columns = 640;
    std::vector<ChartSample> out;
    s.decimate(0, t0, t1, columns, out);

    EXPECT_LE(out.size(), 4u * columns);
    for (std::size_t k = 0; k < out.size(); ++k) {
        EXPECT_GE(out[k].t, t0);
        EXPECT_LE(out[k].t, t1);
        if (k > 0) {
            EXPECT_GE(out[k].t, out[k - 1].t);
        }
    }
    for (int i : spikes) {
        const double t = s.timeAt(i);
        if (t < t0 || t > t1)
            continue;
        const float v = s.valueAt(0, i);
        bool seen = false;
        for (const ChartSample& p : out)
            seen = seen || (p.v == v && std::abs(p.t - t) <= (t1 - t0) / columns);
        EXPECT_TRUE(seen) << "spike at " << t;
    }
}

TEST(ChartStore, FewPointsAreGivenAsTheyAreWithInclusiveEnds)
{
    ChartStore s;
    for (int i = 0; i < 100; ++i)
        appendOne(s, i, float(i));
    std::vector<ChartSample> out;
    s.decimate(0, 0.1, 0.2, 640, out);
    ASSERT_EQ(out.size(), 11u);
    EXPECT_EQ(out.front().t, 0.1);
    EXPECT_EQ(out.front().v, 10);
    EXPECT_EQ(out.back().t, 0.2);

    s.decimate(0, 5.0, 6.0, 640, out);
    EXPECT_TRUE(out.empty());
    s.decimate(0, 0.5, 0.4, 640, out); // reversed range
    EXPECT_TRUE(out.empty());
}

TEST(ChartStore, ColumnsWithoutValuesBreakTheLine)
{
    ChartStore s;
    for (int i = 0; i < 20000; ++i)
        appendOne(s, i, i >= 10000 && i < 12000 ? kNone : 1.f);
    std::vector<ChartSample> out;
    s.decimate(0, 0, 199.99, 100, out);
    int gaps = 0;
    for (const ChartSample& p : out)
        gaps += std::isnan(p.v) ? 1 : 0;
    EXPECT_GE(gaps, 1);
    for (const ChartSample& p : out) {
        if (!std::isnan(p.v)) {
            EXPECT_EQ(p.v, 1.0);
        }
    }
}

} // namespace
