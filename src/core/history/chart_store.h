#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include <QString>

namespace core
{

class ChartSpillFile;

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
//
// Full detail (the values and the finest pyramid level) is kept in blocks.
// The newest blocks stay in memory; older ones move to a temporary file and
// are read back, a few at a time, when a query needs them, while the coarser
// levels always stay in memory. Should the file fail (no file, full disk),
// the oldest blocks are dropped instead: their points read as NaN and ranges
// over them come from the coarser levels, so the overview remains.
// Queries are const but may read from the file: one thread at a time.
class ChartStore
{
  public:
    static constexpr int kFanShift = 4; // each pyramid level is 16 times coarser
    static constexpr std::size_t kFan = std::size_t(1) << kFanShift;

    struct Range {
        float min;
        float max; // both NaN when the range holds no value
    };

    struct Options {
        int blockShift = 16;           // points per block: 2^blockShift (8 to 24)
        std::size_t memoryBlocks = 32; // newest blocks always in memory (at least 1)
        std::size_t cacheBlocks = 16;  // memory for detail read back, in blocks (at least 1)
        bool spill = true;             // false: every block stays in memory
        QString spillDir;              // empty: the user's cache folder (else the temporary one)
        qint64 spillLimitBytes = -1;   // caps the file (-1: no cap), as a full disk would
    };

    explicit ChartStore(int seriesCount = 3, int ticksPerSecond = 100);
    ChartStore(int seriesCount, int ticksPerSecond, const Options& options);
    ~ChartStore();
    ChartStore(ChartStore&&) noexcept;
    ChartStore& operator=(ChartStore&&) noexcept;

    int seriesCount() const { return series_count_; }
    int ticksPerSecond() const { return ticks_per_second_; }

    // Appends one point to every series; values[s] NaN leaves series s
    // without a point. `tick` must be later than the last point's, otherwise
    // nothing is stored and false is returned.
    bool append(int64_t tick, const float* values);
    // Appends n points with the ticks firstTick, firstTick + 1, ...; `values`
    // holds seriesCount() values a point, point after point. Much faster than
    // a point at a time. False when a point is refused, as by append() (the
    // points before it stay).
    bool appendConsecutive(int64_t firstTick, const float* values, std::size_t n);
    // The next point starts a new line: it is not joined to the point
    // before it (the chart was paused, or the meter fell silent, between
    // them). Nothing when no point is stored yet.
    void breakLine();
    // Whether point i starts a line of its own (i > 0 only).
    bool breakBefore(std::size_t i) const
    {
        return std::binary_search(breaks_.begin(), breaks_.end(), i);
    }
    // Forgets every point and releases the memory and the file.
    void clear();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    int64_t tickAt(std::size_t i) const;
    double timeAt(std::size_t i) const { return double(tickAt(i)) / ticks_per_second_; }
    float valueAt(int series, std::size_t i) const
    {
        const Block& b = blocks_[i >> block_shift_];
        const std::size_t at = std::size_t(series) << block_shift_ | (i & block_mask_);
        return b.memory ? b.memory[at] : valueInFile(i >> block_shift_, at);
    }

    // The values of several series over [begin, end) a run at a time:
    // f(first, n, values) with values[k] pointing at the n contiguous values
    // of series[k] from index `first` (a series asked for twice is read
    // once). Detail in the file is read a run at a time, not page by page;
    // dropped detail reads as NaN. For passes over
    // long ranges, where copying or looking up each value would cost more
    // than the pass's own work.
    template <std::size_t N, class F>
    void scanRuns(const std::array<int, N>& series, std::size_t begin, std::size_t end, F&& f) const
    {
        std::array<std::vector<float>, N> spare;
        std::array<const float*, N> values;
        end = std::min(end, size_);
        for (std::size_t i = begin; i < end;) {
            const std::size_t at = i & block_mask_;
            const std::size_t n = std::min(end - i, block_mask_ + 1 - at);
            for (std::size_t k = 0; k < N; ++k) {
                const std::size_t same = std::size_t(
                    std::find(series.begin(), series.end(), series[k]) - series.begin());
                values[k] =
                    same < k ? values[same] : runAt(i >> block_shift_, series[k], at, n, spare[k]);
            }
            f(i, n, values.data());
            i += n;
        }
    }

    // First index whose time is >= t (lowerBound) or > t (upperBound); size() if none.
    std::size_t lowerBound(double t) const;
    std::size_t upperBound(double t) const;

    // Smallest and largest value of a series over the indices [begin, end).
    Range range(int series, std::size_t begin, std::size_t end) const;

    // The points of one series with t0 <= time <= t1, reduced for a plot
    // `columns` pixels wide: every point while there are few, otherwise per
    // column its first, smallest, largest and last value, so any spike stays
    // visible. Columns without values give one NaN sample (a gap), and so
    // does each break (breakLine()), between the lines on either side. `out`
    // is overwritten.
    void decimate(int series, double t0, double t1, int columns,
                  std::vector<ChartSample>& out) const;

    // Bytes held in memory by the history, pyramid and block slack included.
    std::size_t memoryBytes() const;
    // Bytes of older detail kept in the file.
    std::size_t spilledBytes() const;
    // Full-detail points given up because the file could not take them (0
    // while nothing was lost); counts since the last clear.
    std::size_t droppedPoints() const { return dropped_blocks_ << block_shift_; }
    // Whether any point of [begin, end) lost its full detail.
    bool detailDropped(std::size_t begin, std::size_t end) const;

  private:
    static constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();
    static constexpr std::size_t kNoPage = std::numeric_limits<std::size_t>::max();

    struct Run {
        std::size_t first; // index of the run's first point
        int64_t tick;      // its tick
        int64_t step;      // ticks between points; 0 while the run has one point
    };
    // Per series the block's values, then per series its level-1 ranges
    // (two floats each).
    struct Block {
        std::unique_ptr<float[]> memory; // while held in memory
        qint64 offset = -1;              // place in the file once written there
    };
    // Blocks in the file are read back in pages: a view over weeks touches
    // a few values in each of many blocks.
    static constexpr std::size_t kPageFloats = 1024;
    struct Page {
        std::unique_ptr<float[]> data;
        std::size_t key = kNoPage; // block * pages per block + page
    };
    using Level = BlockColumn<Range, 10>;

    // Floats of block k from `at` on; `n` says how many follow contiguously.
    // Null when the block was dropped or cannot be read.
    const float* floatsAt(std::size_t k, std::size_t at, std::size_t& n) const;
    float valueInFile(std::size_t k, std::size_t at) const;
    // n values of a series from `at` in block k: in place while in memory,
    // else read into `spare` (NaN where dropped or unreadable).
    const float* runAt(std::size_t k, int series, std::size_t at, std::size_t n,
                       std::vector<float>& spare) const;
    // The values of n points after the last one, into the blocks and the pyramid.
    void storeValues(const float* values, std::size_t n);
    void startBlock();
    void retireOldestBlock();
    void completeUnit(int series, std::size_t i, Range r);

    std::size_t runOf(std::size_t i) const;
    std::size_t indexAtOrAfterTick(int64_t tick) const;
    int64_t firstTickAtOrAfter(double t) const;
    void scan(int series, int level, std::size_t from, std::size_t to, Range& r) const;
    void scanCoarse(int series, std::size_t from, std::size_t to, Range& r) const;

    int series_count_;
    int ticks_per_second_;
    Options options_;
    int block_shift_;
    std::size_t block_mask_;
    std::size_t block_floats_;
    std::size_t size_ = 0;
    std::vector<Run> runs_;
    mutable std::vector<Block> blocks_;
    std::size_t first_in_memory_ = 0; // blocks before it are in the file or dropped
    float* head_ = nullptr;           // the block being filled
    std::unique_ptr<float[]> spare_;  // a retired block's memory, for the next one
    std::unique_ptr<ChartSpillFile> file_;
    QString fallback_dir_; // for the file when the cache folder cannot take it
    bool file_failed_ = false;
    qint64 file_end_ = 0;
    std::size_t dropped_blocks_ = 0;
    std::size_t pages_per_block_;
    mutable std::vector<Page> pages_; // reused in turn
    mutable std::size_t next_page_ = 0;
    mutable std::unordered_map<std::size_t, std::size_t> page_of_; // key -> index in pages_
    std::vector<std::vector<Level>> levels_;                       // [series][level - 2]
    std::vector<std::size_t> breaks_; // ascending: points that start a line of their own
};

// Per pixel column the first, smallest, largest and last value of a series,
// so any single-sample spike stays visible; every point while there are few.
// Shared by the live history and recordings, which differ only in how an
// index maps to a time. `afterColumn(lo, hi)` may add samples after a
// column's own (a break marker). The caller checks `series`.
template <class Source, class AfterColumn>
void decimateColumns(const Source& src, int series, double t0, double t1, int columns,
                     std::vector<ChartSample>& out, AfterColumn afterColumn)
{
    out.clear();
    if (columns <= 0 || !(t1 >= t0))
        return;
    const std::size_t a = src.lowerBound(t0);
    const std::size_t b = src.upperBound(t1);
    if (a >= b)
        return;
    if (b - a <= 4 * std::size_t(columns)) {
        for (std::size_t i = a; i < b; ++i)
            out.push_back({src.timeAt(i), double(src.valueAt(series, i))});
        return;
    }
    const double width = (t1 - t0) / columns;
    std::size_t lo = a;
    for (int col = 0; col < columns && lo < b; ++col) {
        const std::size_t hi =
            col + 1 == columns ? b
                               : std::min(b, std::max(lo, src.lowerBound(t0 + (col + 1) * width)));
        if (hi == lo)
            continue;
        const ChartStore::Range r = src.range(series, lo, hi);
        const double tFirst = src.timeAt(lo);
        const double tLast = src.timeAt(hi - 1);
        const double tMid = 0.5 * (tFirst + tLast);
        const float vFirst = src.valueAt(series, lo);
        if (hi - lo == 1) {
            out.push_back({tFirst, double(vFirst)});
        } else if (std::isnan(r.min)) {
            out.push_back({tMid, std::nan("")});
        } else {
            if (!std::isnan(vFirst))
                out.push_back({tFirst, double(vFirst)});
            out.push_back({tMid, double(r.min)});
            if (r.max != r.min)
                out.push_back({tMid, double(r.max)});
            const float vLast = src.valueAt(series, hi - 1);
            if (!std::isnan(vLast))
                out.push_back({tLast, double(vLast)});
            afterColumn(lo, hi, tLast);
        }
        lo = hi;
    }
}

} // namespace core
