#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace core
{

// Append-only column split into fixed blocks: growth never copies old
// elements, so a long run has no reallocation stalls and wastes at most one
// block per column.
template <typename T, std::size_t BlockShift = 12> class BlockColumn
{
  public:
    static constexpr std::size_t kBlock = std::size_t(1) << BlockShift;

    void push_back(const T& v)
    {
        if ((size_ & (kBlock - 1)) == 0 && (size_ >> BlockShift) == blocks_.size())
            blocks_.emplace_back(new T[kBlock]);
        blocks_[size_ >> BlockShift][size_ & (kBlock - 1)] = v;
        ++size_;
    }
    const T& operator[](std::size_t i) const { return blocks_[i >> BlockShift][i & (kBlock - 1)]; }
    T& operator[](std::size_t i) { return blocks_[i >> BlockShift][i & (kBlock - 1)]; }
    T& back() { return (*this)[size_ - 1]; }
    std::size_t size() const { return size_; }
    void clear()
    {
        blocks_.clear();
        blocks_.shrink_to_fit();
        size_ = 0;
    }
    std::size_t bytes() const
    {
        return blocks_.size() * kBlock * sizeof(T) + blocks_.capacity() * sizeof(blocks_[0]);
    }

  private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

// One drawn sample of a decimated series.
struct ChartSample {
    double t;
    double v; // NaN breaks the line
};

// History of the live chart: one shared time axis, one single-precision
// column per series, and a min/max pyramid per series so a frame can be
// prepared in time proportional to its width in pixels.
//
// Times are integer ticks (1/ticksPerSecond s), so the time of a point is
// exact however long the run. The time column is kept as runs of evenly
// spaced ticks, which costs nothing per point at a fixed sampling rate.
// A NaN value means the series has no point there (it was hidden).
class ChartStore
{
  public:
    static constexpr int kFanShift = 4; // each pyramid level is 16 times coarser
    static constexpr std::size_t kFan = std::size_t(1) << kFanShift;

    struct Range {
        float min;
        float max; // both NaN when the range holds no value
    };

    explicit ChartStore(int seriesCount = 3, int ticksPerSecond = 100);

    int seriesCount() const { return series_count_; }
    int ticksPerSecond() const { return ticks_per_second_; }

    // Appends one point to every series; values[s] NaN leaves series s
    // without a point. `tick` must be later than the last point's, otherwise
    // nothing is stored and false is returned.
    bool append(int64_t tick, const float* values);
    void clear();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    int64_t tickAt(std::size_t i) const;
    double timeAt(std::size_t i) const { return double(tickAt(i)) / ticks_per_second_; }
    float valueAt(int series, std::size_t i) const { return values_[series][i]; }

    // First index whose time is >= t (lowerBound) or > t (upperBound); size() if none.
    std::size_t lowerBound(double t) const;
    std::size_t upperBound(double t) const;

    // Smallest and largest value of a series over the indices [begin, end).
    Range range(int series, std::size_t begin, std::size_t end) const;

    // The points of one series with t0 <= time <= t1, reduced for a plot
    // `columns` pixels wide: every point while there are few, otherwise per
    // column its first, smallest, largest and last value, so any spike stays
    // visible. Columns without values give one NaN sample (a gap). `out` is
    // overwritten.
    void decimate(int series, double t0, double t1, int columns,
                  std::vector<ChartSample>& out) const;

    // Bytes held by the history, pyramid and block slack included.
    std::size_t memoryBytes() const;

  private:
    struct Run {
        std::size_t first; // index of the run's first point
        int64_t tick;      // its tick
        int64_t step;      // ticks between points; 0 while the run has one point
    };
    using Column = BlockColumn<float>;
    using Level = BlockColumn<Range, 10>;

    std::size_t runOf(std::size_t i) const;
    std::size_t indexAtOrAfterTick(int64_t tick) const;
    int64_t firstTickAtOrAfter(double t) const;
    void addToPyramid(int series, std::size_t i, float v);
    void scan(int series, int level, std::size_t from, std::size_t to, Range& r) const;

    int series_count_;
    int ticks_per_second_;
    std::size_t size_ = 0;
    std::vector<Run> runs_;
    std::vector<Column> values_;
    std::vector<std::vector<Level>> levels_; // [series][level - 1]
};

} // namespace core
