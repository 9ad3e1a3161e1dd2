#include "core/history/chart_store.h"

#include "core/history/chart_spill.h"

#include "support/env_scope.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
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

// A break between two points (a pause, a silence of the meter): the line
// stops at the one and starts again at the other, whether every point is
// given or the points are reduced to columns.
TEST(ChartStore, BreakKeepsTheLinesEitherSideApart)
{
    const struct {
        const char* name;
        int points;
        int columns;
    } views[] = {{"every point", 100, 640}, {"columns", 20000, 100}};
    for (const auto& c : views) {
        SCOPED_TRACE(c.name);
        ChartStore s;
        const int half = c.points / 2;
        for (int i = 0; i < half; ++i)
            appendOne(s, i, 120.f);
        s.breakLine();
        s.breakLine(); // twice is once
        for (int i = half; i < c.points; ++i)
            appendOne(s, i, -150.f);
        EXPECT_TRUE(s.breakBefore(std::size_t(half)));
        EXPECT_FALSE(s.breakBefore(std::size_t(half) - 1));
        EXPECT_FALSE(s.breakBefore(std::size_t(half) + 1));

        std::vector<ChartSample> out;
        s.decimate(0, 0, s.timeAt(s.size() - 1), c.columns, out);
        ASSERT_FALSE(out.empty());
        int breaks = 0;
        for (std::size_t k = 1; k < out.size(); ++k) {
            if (std::isnan(out[k].v)) {
                ++breaks;
                continue;
            }
            if (!std::isnan(out[k - 1].v)) {
                EXPECT_EQ(out[k].v, out[k - 1].v) << "joined at " << out[k].t;
            }
        }
        EXPECT_EQ(breaks, 1);
        EXPECT_EQ(out.front().v, 120);
        EXPECT_EQ(out.back().v, -150);
        EXPECT_LE(out.size(), 4u * std::size_t(c.columns) + 1);

        s.clear();
        appendOne(s, 0, 1.f);
        appendOne(s, 1, 1.f);
        EXPECT_FALSE(s.breakBefore(1)) << "Clear forgets the breaks";
    }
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

namespace
{

// A store that moves all but its two newest blocks of 256 points to a file
// (and reads back two at a time), and one that keeps everything.
ChartStore::Options spilling(const QString& dir, qint64 limit = -1, int blockShift = 8)
{
    ChartStore::Options o;
    o.blockShift = blockShift;
    o.memoryBlocks = 2;
    o.cacheBlocks = 2;
    o.spillDir = dir;
    o.spillLimitBytes = limit;
    return o;
}

ChartStore::Options keepingAll(int blockShift = 8)
{
    ChartStore::Options o;
    o.blockShift = blockShift;
    o.spill = false;
    return o;
}

constexpr qint64 kBlockBytes = 3 * (256 + 32) * sizeof(float);

// Points with a change of sampling rate, a stretch without values on one
// series and spikes on the last point of some blocks.
void feed(ChartStore& a, ChartStore& b, int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-50, 50);
    int64_t tick = 0;
    for (int i = 0; i < n; ++i) {
        float v[3] = {value(rng), value(rng), value(rng)};
        if (i >= 1500 && i < 2300)
            v[1] = kNone;
        if (i % 1024 == 1023)
            v[0] = i % 2048 == 1023 ? 900.f + float(i) : -900.f - float(i);
        ASSERT_TRUE(a.append(tick, v));
        ASSERT_TRUE(b.append(tick, v));
        tick += i < 3000 ? 1 : 5;
    }
}

void expectSameSamples(const std::vector<ChartSample>& got, const std::vector<ChartSample>& want,
                       const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].t, want[k].t) << what << " sample " << k;
        if (std::isnan(want[k].v)) {
            EXPECT_TRUE(std::isnan(got[k].v)) << what << " sample " << k;
        } else {
            EXPECT_EQ(got[k].v, want[k].v) << what << " sample " << k;
        }
    }
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden);
}

TEST(ChartStoreSpill, AnswersAsAStoreThatKeepsEverything)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Blocks of 256 points are read back whole, blocks of 1024 in pages.
    for (int shift : {8, 10}) {
        SCOPED_TRACE(shift);
        ChartStore spilled(3, 100, spilling(dir.path(), -1, shift));
        ChartStore all(3, 100, keepingAll(shift));
        for (unsigned round = 0; round < 2; ++round) {
            // The second round, after Clear, refills with other values and length.
            const int n = round == 0 ? 20 * 256 + 77 : 9 * 256 + 3;
            feed(spilled, all, n, round + 1);
            ASSERT_GT(spilled.spilledBytes(), 0u);
            EXPECT_EQ(filesIn(dir.path()).size(), 2); // the file and its lock
            if (shift == 8) {
                // At most the two newest blocks, two read back and one spare in memory.
                const std::size_t blocks = (std::size_t(n) + 255) / 256;
                EXPECT_LE(spilled.memoryBytes() + (blocks - 5) * kBlockBytes, all.memoryBytes());
            }
            EXPECT_EQ(spilled.droppedPoints(), 0u);

            const double end = all.timeAt(all.size() - 1);
            const double boundary = all.timeAt(all.size() - 300); // newest blocks start after it
            const struct {
                const char* what;
                double t0, t1;
                int columns;
            } windows[] = {
                {"everything", 0, end, 100},
                {"everything, narrow plot", -5, end + 5, 7},
                {"first block", 0, 2.55, 640},
                {"across the boundary, every point", boundary - 1, boundary + 1, 640},
                {"across the boundary, decimated", boundary - 20, boundary + 3, 30},
                {"stretch without values", 14, 24, 40},
                {"rate change", 29, 31.5, 25},
                {"between two points", 30.012, 30.014, 10},
                {"after the end", end + 1, end + 9, 100},
            };
            std::vector<ChartSample> got, want;
            for (const auto& w : windows) {
                for (int s = 0; s < 3; ++s) {
                    spilled.decimate(s, w.t0, w.t1, w.columns, got);
                    all.decimate(s, w.t0, w.t1, w.columns, want);
                    expectSameSamples(got, want, w.what);
                }
            }

            std::mt19937 rng(round);
            std::uniform_int_distribution<std::size_t> index(0, all.size());
            for (int k = 0; k < 200; ++k) {
                std::size_t a = index(rng), b = index(rng);
                if (a > b)
                    std::swap(a, b);
                const int s = k % 3;
                const ChartStore::Range r1 = spilled.range(s, a, b), r2 = all.range(s, a, b);
                EXPECT_TRUE((r1.min == r2.min && r1.max == r2.max) ||
                            (std::isnan(r1.min) && std::isnan(r2.min)))
                    << a << ".." << b;
            }
            for (std::size_t i = 0; i < all.size(); i += 37)
                EXPECT_TRUE(spilled.valueAt(0, i) == all.valueAt(0, i) ||
                            (std::isnan(spilled.valueAt(1, i)) && std::isnan(all.valueAt(1, i))));
            // Runs across blocks, pages and the memory boundary read as valueAt
            // does, a series asked for twice included.
            for (int k = 0; k < 30; ++k) {
                std::size_t a = index(rng), b = index(rng);
                if (a > b)
                    std::swap(a, b);
                const std::array<int, 3> series{k % 3, (k + 1) % 3, k % 3};
                std::size_t next = a;
                spilled.scanRuns(
                    series, a, b, [&](std::size_t first, std::size_t n, const float* const* v) {
                        ASSERT_EQ(first, next);
                        for (std::size_t j = 0; j < n; ++j)
                            for (int c = 0; c < 3; ++c) {
                                const float want = all.valueAt(series[c], first + j);
                                ASSERT_TRUE(v[c][j] == want ||
                                            (std::isnan(v[c][j]) && std::isnan(want)))
                                    << "series " << series[c] << " point " << first + j;
                            }
                        next = first + n;
                    });
                EXPECT_EQ(next, std::max(a, b));
            }

            spilled.clear();
            all.clear();
            EXPECT_TRUE(spilled.empty());
            EXPECT_EQ(spilled.spilledBytes(), 0u);
            EXPECT_TRUE(filesIn(dir.path()).isEmpty()) << "Clear releases the file";
        }
    }
}

TEST(ChartStoreSpill, FileGoesWithTheStoreAndOnesLeftByACrashAtStart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto touch = [&](const QString& name, const QByteArray& content) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    // Left by a process that is gone: with its lock, and without one.
    touch(QStringLiteral("chart-history-2147480000-1.tmp"), QByteArray(5000, 'x'));
    touch(QStringLiteral("chart-history-2147480000-1.tmp.lock"), "2147480000\nother\n\n");
    touch(QStringLiteral("chart-history-2147480001-3.tmp"), QByteArray(5000, 'x'));
    touch(QStringLiteral("unrelated.txt"), "keep");

    auto running = std::make_unique<ChartStore>(3, 100, spilling(dir.path()));
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("unrelated.txt")});

    ChartStore ref(3, 100, keepingAll());
    feed(*running, ref, 5 * 256, 9);
    const QStringList withRunning = filesIn(dir.path());
    ASSERT_EQ(withRunning.size(), 3);

    // Another instance starting meanwhile leaves the running one's file alone.
    core::ChartSpillFile::removeStale(dir.path());
    EXPECT_EQ(filesIn(dir.path()), withRunning);

    running.reset(); // the program ends
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("unrelated.txt")});
}

// The user's cache folder cannot be written (a read-only home, a quota):
// the temporary folder takes the file and no detail is lost. Only where
// neither can, detail goes, and the store says which ranges lost it.
TEST(ChartStoreSpill, CacheFolderThatCannotBeWrittenFallsBackToTheTemporaryFolder)
{
#ifdef _WIN32
    GTEST_SKIP() << "the folders are redirected through XDG_CACHE_HOME and TMPDIR, which Windows "
                    "does not read";
#else
    QTemporaryDir dir, temp;
    ASSERT_TRUE(dir.isValid() && temp.isValid());
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray nowhere = (blocker.fileName() + QStringLiteral("/sub")).toLocal8Bit();
    const testing_support::EnvScope cache("XDG_CACHE_HOME", nowhere), tmp("TMPDIR", nowhere);
    const struct {
        const char* what;
        QByteArray tempDir;
        bool dropped;
    } cases[] = {
        {"temporary folder has room", temp.path().toLocal8Bit(), false},
        {"neither folder can be written", nowhere, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qputenv("TMPDIR", c.tempDir);
        ChartStore::Options o = spilling(QString());
        ChartStore s(3, 100, o);
        ChartStore all(3, 100, keepingAll());
        const int n = 24 * 256 + 10;
        feed(s, all, n, 7);
        EXPECT_EQ(s.droppedPoints() > 0, c.dropped);
        EXPECT_EQ(s.detailDropped(0, 300), c.dropped);
        EXPECT_FALSE(s.detailDropped(std::size_t(n) - 100, std::size_t(n)));
        if (!c.dropped) {
            EXPECT_GT(s.spilledBytes(), 0u);
            for (std::size_t i = 0; i < std::size_t(n); i += 37)
                ASSERT_EQ(std::isnan(s.valueAt(0, i)) ? -1.f : s.valueAt(0, i),
                          std::isnan(all.valueAt(0, i)) ? -1.f : all.valueAt(0, i));
        }
    }
#endif
}

TEST(ChartStoreSpill, WithoutRoomForTheFileKeepsTheNewestAndTheOverview)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const struct {
        const char* what;
        QString dir;
        qint64 limit;
        std::size_t blocksKept; // in the file before it failed
    } cases[] = {
        {"disk fills after three blocks", dir.path(), 3 * kBlockBytes + 100, 3},
        {"file cannot be made", blocker.fileName() + QStringLiteral("/sub"), -1, 0},
    };
    for (const auto& c : cases) {
        ChartStore s(3, 100, spilling(c.dir, c.limit));
        ChartStore all(3, 100, keepingAll());
        const int n = 24 * 256 + 10;
        feed(s, all, n, 4);
        SCOPED_TRACE(c.what);

        EXPECT_EQ(s.spilledBytes(), c.blocksKept * kBlockBytes);
        // Blocks 0..blocksKept-1 in the file, the two newest in memory.
        EXPECT_EQ(s.droppedPoints(), (24 - 1 - c.blocksKept) * 256);
        EXPECT_LE(s.memoryBytes() + (25 - 5) * kBlockBytes, all.memoryBytes());
        // Whole blocks only: the part of a block a full disk took is given back.
        if (c.limit >= 0) {
            EXPECT_EQ(QFileInfo(dir.filePath(filesIn(dir.path()).filter(".tmp").value(0))).size(),
                      qint64(c.blocksKept * kBlockBytes));
        }

        std::vector<ChartSample> got, want;
        const double end = all.timeAt(all.size() - 1);
        const double newest = all.timeAt(all.size() - 256);
        for (int sr = 0; sr < 3; ++sr) {
            // The newest points as they were.
            s.decimate(sr, newest, end, 640, got);
            all.decimate(sr, newest, end, 640, want);
            expectSameSamples(got, want, "newest");
            // What the file holds as it was.
            if (c.blocksKept > 0) {
                s.decimate(sr, 0, 7.65, 100, got);
                all.decimate(sr, 0, 7.65, 100, want);
                expectSameSamples(got, want, "in the file");
            }
        }
        // Dropped detail reads as no value, on its own and in runs.
        const std::size_t lost = (c.blocksKept + 1) * 256 + 5;
        EXPECT_TRUE(std::isnan(s.valueAt(0, lost)));
        std::size_t nan = 0;
        s.scanRuns(std::array<int, 1>{0}, lost - 5, lost + 5,
                   [&](std::size_t, std::size_t n, const float* const* v) {
                       nan += std::size_t(
                           std::count_if(v[0], v[0] + n, [](float x) { return std::isnan(x); }));
                   });
        EXPECT_EQ(nan, 10u);
        // The overview keeps every spike and the whole range.
        const ChartStore::Range r = s.range(0, 0, s.size()), r2 = all.range(0, 0, all.size());
        EXPECT_EQ(r.min, r2.min);
        EXPECT_EQ(r.max, r2.max);
        s.decimate(0, 0, end, 60, got);
        for (std::size_t i = 1023; i < all.size(); i += 1024) {
            bool seen = false;
            for (const ChartSample& p : got)
                seen = seen || p.v == double(all.valueAt(0, i));
            EXPECT_TRUE(seen) << "spike at " << i;
        }
    }
}

} // namespace

// Points appended many at a time give the store that one at a time gives:
// the same values, times and ranges, bit for bit, whether the chunks start
// inside a block, inside a 16-point unit or after points of another step,
// with stretches without values, with the detail in the file or not.
TEST(ChartStore, PointsAppendedTogetherEqualPointsAppendedOneByOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (bool spill : {false, true}) {
        SCOPED_TRACE(spill);
        const ChartStore::Options options = spill ? spilling(dir.path()) : keepingAll();
        ChartStore one(3, 100, options), together(3, 100, options);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> value(-50, 50);
        // Three points five ticks apart first: the chunks must start a run of their own.
        for (int64_t tick : {0, 5, 10}) {
            const float v[3] = {1, 2, 3};
            ASSERT_TRUE(one.append(tick, v));
            ASSERT_TRUE(together.append(tick, v));
        }
        int64_t tick = 11;
        for (int chunk = 0; chunk < 60; ++chunk) {
            const std::size_t n = std::size_t(std::uniform_int_distribution<int>(1, 300)(rng));
            std::vector<float> v(3 * n);
            for (std::size_t k = 0; k < n; ++k) {
                for (int s = 0; s < 3; ++s)
                    v[3 * k + std::size_t(s)] = value(rng);
                if (chunk % 7 == 3)
                    v[3 * k + 1] = kNone; // a series without values for a while
                if (chunk % 11 == 5 && k % 5 == 0)
                    v[3 * k] = k % 10 == 0 ? 0.0f : -0.0f; // signed zeros keep their order
            }
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_TRUE(one.append(tick + int64_t(k), &v[3 * k]));
            ASSERT_TRUE(together.appendConsecutive(tick, v.data(), n));
            tick += int64_t(n);
        }
        const float late[3] = {0, 0, 0};
        EXPECT_FALSE(together.appendConsecutive(tick - 1, late, 1));

        ASSERT_EQ(together.size(), one.size());
        for (std::size_t i = 0; i < one.size(); ++i) {
            ASSERT_EQ(together.timeAt(i), one.timeAt(i)) << i;
            for (int s = 0; s < 3; ++s) {
                const float a = together.valueAt(s, i), b = one.valueAt(s, i);
                ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << s << " " << i;
            }
        }
        std::uniform_int_distribution<std::size_t> at(0, one.size());
        for (int k = 0; k < 2000; ++k) {
            std::size_t b = at(rng), e = at(rng);
            if (b > e)
                std::swap(b, e);
            for (int s = 0; s < 3; ++s) {
                const ChartStore::Range x = together.range(s, b, e), y = one.range(s, b, e);
                ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << s << " " << b << ".." << e;
            }
        }
    }
}
