/*
 * Keeps a growing history of points and answers time-window queries from summaries where the
 * window is large. append() extends the run list that encodes the ticks, then the value columns,
 * then the coarser min/max levels. decimate() turns its two times into indices through
 * lowerBound() and upperBound(), which search the runs, and asks range() for the extremes of a
 * pixel column. Between calls, runs, columns and levels describe exactly the points below size_.
 */
#include "core/chart_store.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace core
{
namespace
{

constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();

// std::min and std::max would keep a NaN already in r, so an empty range takes the first value
// outright and a NaN value is skipped.
void merge(ChartStore::Range& r, float v)
{
    if (std::isnan(v))
        return;
    if (std::isnan(r.min)) {
        r.min = r.max = v;
        return;
    }
    r.min = std::min(r.min, v);
    r.max = std::max(r.max, v);
}

void merge(ChartStore::Range& r, const ChartStore::Range& o)
{
    // min and max are NaN together, so testing min is enough to tell an empty range.
    if (std::isnan(o.min))
        return;
    if (std::isnan(r.min)) {
        r = o;
        return;
    }
    r.min = std::min(r.min, o.min);
    r.max = std::max(r.max, o.max);
}

} // namespace

// Both arguments are raised to at least 1, which keeps the divisor in timeAt() nonzero.
// series_count_ is declared before the vectors, so it is set when they are sized from it.
ChartStore::ChartStore(int seriesCount, int ticksPerSecond)
    : series_count_(std::max(1, seriesCount)), ticks_per_second_(std::max(1, ticksPerSecond)),
      values_(series_count_), levels_(series_count_)
{
}

bool ChartStore::append(int64_t tick, const float* values)
{
    if (runs_.empty()) {
        runs_.push_back({0, tick, 0});
    } else {
        Run& r = runs_.back();
        const std::size_t n = size_ - r.first;
        const int64_t last = r.tick + int64_t(n - 1) * r.step;
        if (tick <= last)
            return false;
        // The second point of a run sets its step, so it fits at any distance. Ticks 0, 10, 20,
        // 35, 45 give a run of three points and another from index 3, both with step 10.
        if (n == 1)
            r.step = tick - r.tick;
        else if (tick != last + r.step)
            runs_.push_back({size_, tick, 0});
    }
    for (int s = 0; s < series_count_; ++s) {
        const float v = values[s];
        values_[s].push_back(v);
        addToPyramid(s, size_, v);
    }
    // Raised last, because until here size_ is the index of the point being added.
    ++size_;
    return true;
}

void ChartStore::clear()
{
    size_ = 0;
    runs_.clear();
    // The outer vectors keep one entry per series, so append() can index them again at once.
    for (auto& c : values_)
        c.clear();
    for (auto& l : levels_)
        l.clear();
}

void ChartStore::addToPyramid(int series, std::size_t i, float v)
{
    auto& levels = levels_[series];
    // The bound keeps the shift below 64 bits, beyond which it would be undefined.
    for (std::size_t level = 1; level * kFanShift < 64; ++level) {
        const std::size_t unit = i >> (level * kFanShift);
        // At index 16 unit becomes 1 and level 1 is made from points 0 to 15; at index 256 level 2
        // follows from 16 units of level 1.
        if (level > levels.size()) {
            if (unit == 0)
                break;
            // The level is first needed now; its first unit sums up the
            // (complete) first kFan units of the level below.
            Range first{kNoValue, kNoValue};
            scan(series, int(level - 1), 0, kFan, first);
            levels.emplace_back();
            levels.back().push_back(first);
        }
        Level& l = levels[level - 1];
        // Points arrive in index order, so the unit is either the last one or the next to be
        // added.
        if (unit == l.size())
            l.push_back({v, v});
        else
            merge(l.back(), v);
    }
}

// Merges into r without resetting it, so range() can gather pieces from several levels.
void ChartStore::scan(int series, int level, std::size_t from, std::size_t to, Range& r) const
{
    if (level == 0) {
        const Column& c = values_[series];
        for (std::size_t i = from; i < to; ++i)
            merge(r, c[i]);
    } else {
        const Level& l = levels_[series][level - 1];
        for (std::size_t i = from; i < to; ++i)
            merge(r, l[i]);
    }
}

// Scans the ragged ends at each level and climbs with the aligned middle. With two levels, [5,
// 300) reads points 5 to 15 and 288 to 299, then level 1 units 1 to 17, where both ends meet at
// 16.
ChartStore::Range ChartStore::range(int series, std::size_t begin, std::size_t end) const
{
    Range r{kNoValue, kNoValue};
    end = std::min(end, size_);
    std::size_t a = begin, b = end;
    int level = 0;
    while (a < b) {
        if (std::size_t(level) >= levels_[series].size()) {
            scan(series, level, a, b, r);
            break;
        }
        const std::size_t a2 = std::min(b, (a + kFan - 1) >> kFanShift << kFanShift);
        scan(series, level, a, a2, r);
        if (a2 == b)
            break;
        const std::size_t b2 = b >> kFanShift << kFanShift;
        scan(series, level, b2, b, r);
        a = a2 >> kFanShift;
        b = b2 >> kFanShift;
        ++level;
    }
    return r;
}

// Needs i below size_. The first run starts at index 0, so the search then passes at least one run
// and the subtraction cannot wrap.
std::size_t ChartStore::runOf(std::size_t i) const
{
    auto it = std::upper_bound(runs_.begin(), runs_.end(), i,
                               [](std::size_t v, const Run& r) { return v < r.first; });
    return std::size_t(it - runs_.begin()) - 1;
}

int64_t ChartStore::tickAt(std::size_t i) const
{
    const Run& r = runs_[runOf(i)];
    return r.tick + int64_t(i - r.first) * r.step;
}

std::size_t ChartStore::indexAtOrAfterTick(int64_t tick) const
{
    auto it = std::upper_bound(runs_.begin(), runs_.end(), tick,
                               [](int64_t v, const Run& r) { return v < r.tick; });
    if (it == runs_.begin())
        return 0;
    const std::size_t k = std::size_t(it - runs_.begin()) - 1;
    const Run& r = runs_[k];
    // A tick in the gap after a run yields the next run's first index, or size_ after the last
    // run.
    const std::size_t n = (k + 1 < runs_.size() ? runs_[k + 1].first : size_) - r.first;
    if (tick == r.tick)
        return r.first;
    if (r.step == 0)
        return r.first + 1;
    // Rounds up: with step 10, a tick 25 past the run's start gives (25 + 9) / 10 = 3, the point
    // at 30.
    const int64_t offset = (tick - r.tick + r.step - 1) / r.step;
    return r.first + std::min<std::size_t>(n, std::size_t(offset));
}

int64_t ChartStore::firstTickAtOrAfter(double t) const
{
    constexpr double kLimit = 4.0e18;
    const double scaled = t * ticks_per_second_;
    // Beyond these limits the cast to int64_t could overflow, so the extreme integers stand for
    // before and after everything.
    if (!(scaled > -kLimit))
        return std::numeric_limits<int64_t>::min();
    if (scaled >= kLimit)
        return std::numeric_limits<int64_t>::max();
    // The ceiling of the product may be one off; settle it with the same
    // division timeAt() uses, so queries agree with the reported times.
    int64_t k = int64_t(std::ceil(scaled));
    // At 100 ticks per second, 0.07 * 100 comes out just above 7 and rounds up to 8; 7 / 100 >=
    // 0.07 brings k back to 7.
    while (double(k - 1) / ticks_per_second_ >= t)
        --k;
    while (double(k) / ticks_per_second_ < t)
        ++k;
    return k;
}

std::size_t ChartStore::lowerBound(double t) const
{
    if (size_ == 0 || std::isnan(t))
        return size_;
    const int64_t k = firstTickAtOrAfter(t);
    return k == std::numeric_limits<int64_t>::max() ? size_ : indexAtOrAfterTick(k);
}

std::size_t ChartStore::upperBound(double t) const
{
    if (size_ == 0 || std::isnan(t))
        return size_;
    int64_t k = firstTickAtOrAfter(t);
    if (k == std::numeric_limits<int64_t>::max())
        return size_;
    // Only a tick whose time equals t is stepped over; otherwise k is already later.
    if (k != std::numeric_limits<int64_t>::min() && double(k) / ticks_per_second_ == t)
        ++k;
    return indexAtOrAfterTick(k);
}

void ChartStore::decimate(int series, double t0, double t1, int columns,
                          std::vector<ChartSample>& out) const
{
    out.clear();
    if (series < 0 || series >= series_count_ || columns <= 0 || !(t1 >= t0))
        return;
    const std::size_t a = lowerBound(t0);
    const std::size_t b = upperBound(t1);
    if (a >= b)
        return;
    const Column& c = values_[series];
    // A column can yield four samples, so 800 columns pass up to 3200 points through unreduced.
    if (b - a <= 4 * std::size_t(columns)) {
        for (std::size_t i = a; i < b; ++i)
            out.push_back({timeAt(i), double(c[i])});
        return;
    }
    const double width = (t1 - t0) / columns;
    std::size_t lo = a;
    for (int col = 0; col < columns && lo < b; ++col) {
        // The last column takes all that remains, so rounding in width cannot drop points near t1.
        // The inner max keeps hi from falling behind lo.
        const std::size_t hi =
            col + 1 == columns ? b : std::min(b, std::max(lo, lowerBound(t0 + (col + 1) * width)));
        // A column without points adds no sample, so the line runs on across it; only stored NaN
        // values break it.
        if (hi == lo)
            continue;
        const Range r = range(series, lo, hi);
        const double tFirst = timeAt(lo);
        const double tLast = timeAt(hi - 1);
        const double tMid = 0.5 * (tFirst + tLast);
        if (hi - lo == 1) {
            out.push_back({tFirst, double(c[lo])});
        } else if (std::isnan(r.min)) {
            out.push_back({tMid, std::nan("")});
        } else {
            if (!std::isnan(c[lo]))
                out.push_back({tFirst, double(c[lo])});
            // Both extremes share the middle time, which keeps the samples in time order between
            // first and last.
            out.push_back({tMid, double(r.min)});
            if (r.max != r.min)
                out.push_back({tMid, double(r.max)});
            if (hi - 1 != lo && !std::isnan(c[hi - 1]))
                out.push_back({tLast, double(c[hi - 1])});
        }
        lo = hi;
    }
}

std::size_t ChartStore::memoryBytes() const
{
    // Capacity is counted instead of size, since spare vector entries occupy memory too.
    std::size_t bytes = sizeof(*this) + runs_.capacity() * sizeof(Run);
    for (const auto& c : values_)
        bytes += sizeof(c) + c.bytes();
    for (const auto& ls : levels_) {
        bytes += sizeof(ls) + ls.capacity() * sizeof(Level);
        for (const auto& l : ls)
            bytes += l.bytes();
    }
    return bytes;
}

} // namespace core
