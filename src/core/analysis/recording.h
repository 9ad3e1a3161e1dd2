#pragma once

#include "core/files/measurement_file.h"
#include "core/history/chart_source.h"
#include "core/history/chart_store.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace core
{

// A non-decreasing sequence of 64-bit integers kept as 16-bit steps from a
// base per block of 1024, widened per block only where the steps do not fit:
// about 2 bytes an element for line offsets and millisecond stamps.
class PackedColumn
{
  public:
    static constexpr int kShift = 10;
    static constexpr std::size_t kBlock = std::size_t(1) << kShift;

    void push_back(int64_t v);
    // Appends at(0), ..., at(n - 1), a block at a time.
    template <class F> void append(std::size_t n, F&& at)
    {
        for (std::size_t i = 0; i < n;) {
            std::size_t k = size_ & (kBlock - 1);
            if (k == 0)
                startBlock(at(i));
            Block& b = blocks_.back();
            std::size_t m = std::min(n - i, kBlock - k);
            if (!b.wide) {
                std::size_t fit = 0;
                for (; fit < m; ++fit) {
                    const int64_t d = at(i + fit) - b.base;
                    if (d < 0 || d > 0xffff)
                        break;
                    b.narrow[k + fit] = uint16_t(d);
                }
                size_ += fit;
                i += fit;
                k += fit;
                m -= fit;
                if (m == 0)
                    continue;
                widen(b, k);
            }
            for (std::size_t q = 0; q < m; ++q)
                b.wide[k + q] = at(i + q);
            size_ += m;
            i += m;
        }
    }
    int64_t operator[](std::size_t i) const
    {
        const Block& b = blocks_[i >> kShift];
        const std::size_t k = i & (kBlock - 1);
        return b.wide ? b.wide[k] : b.base + int64_t(b.narrow[k]);
    }
    std::size_t size() const { return size_; }
    int64_t back() const { return (*this)[size_ - 1]; }
    std::size_t bytes() const;

  private:
    struct Block {
        int64_t base = 0;
        std::unique_ptr<uint16_t[]> narrow;
        std::unique_ptr<int64_t[]> wide;
    };
    void startBlock(int64_t base);
    // Turns the block's first k narrow steps into full values.
    static void widen(Block& b, std::size_t k);

    std::vector<Block> blocks_;
    std::size_t size_ = 0;
};

// `v` rounded to `decimals` decimals (halves away from zero); `v` itself
// when decimals is negative or `v` too large for them.
double roundToDecimals(double v, int decimals);

// Statistics of one series over a range of points; NaN when count is 0.
// The minimum, maximum and peak-to-peak as the file writes them.
struct SeriesStats {
    double min = 0, max = 0, mean = 0, rms = 0, peakToPeak = 0;
    std::size_t count = 0;
    bool complete = true; // false: detail of the range was dropped, the figures leave it out
};

// A measurement file loaded for review: the three series in a chart store
// (its min/max pyramid serves drawing and the range statistics), the time of
// each point, and where each point's line starts in the file, for exporting
// ranges byte for byte.
//
// Times are integer units: milliseconds of local wall-clock time (as if UTC)
// when the file has its time columns, else record numbers, else line counts.
// Where the time jumps backwards (appended sessions, a clock set back) the
// later part is drawn after the earlier one, shifted forwards; clockAt()
// gives the time as written. Gaps and backward jumps are marked by a break
// point: all series NaN, no line of its own.
class Recording final : public ChartSource
{
  public:
    enum class Axis { Clock, Number, Line };
    static constexpr int kSeriesCount = 3;

    explicit Recording(Axis axis = Axis::Clock, const ChartStore::Options& store = {});

    Axis axis() const { return axis_; }
    // Units per second of time(): 1000 for the clock, 1 otherwise.
    int unitsPerSecond() const { return axis_ == Axis::Clock ? 1000 : 1; }

    // Appends one point read from the file. `unit` is the point's time in the
    // axis units as written; `lineStart` the byte offset of its line.
    void appendLine(int64_t unit, const float* values, int64_t lineStart);
    // The same for n lines at once, much faster: `values` holds three a line,
    // and the lines start at lineBase + lineStarts[k].
    void appendLines(const int64_t* units, const float* values, int64_t lineBase,
                     const uint32_t* lineStarts, std::size_t n);
    // Gaps longer than this (in units) break the line; set before the first line.
    void setGapLimit(int64_t units) { gap_limit_ = units; }
    int64_t gapLimit() const { return gap_limit_; }

    // ChartSource: times in seconds for the clock axis (as UTC seconds of the
    // local wall clock), else in units.
    std::size_t size() const override { return store_.size(); }
    double timeAt(std::size_t i) const override;
    float valueAt(int series, std::size_t i) const override { return store_.valueAt(series, i); }
    std::size_t lowerBound(double t) const override;
    std::size_t upperBound(double t) const override;
    ChartStore::Range range(int series, std::size_t begin, std::size_t end) const override
    {
        return store_.range(series, begin, end);
    }
    void decimate(int series, double t0, double t1, int columns,
                  std::vector<ChartSample>& out) const override;

    // Calls f(i, torque, position, speed) for the points [begin, end) in
    // order, reading the values a block at a time: passes over a whole file
    // cost a fraction of valueAt() per value.
    template <class F> void scan(std::size_t begin, std::size_t end, F&& f) const
    {
        scanRuns(std::array<int, kSeriesCount>{0, 1, 2}, begin, end,
                 [&](std::size_t first, std::size_t n, const float* const* v) {
                     for (std::size_t k = 0; k < n; ++k)
                         f(first + k, v[0][k], v[1][k], v[2][k]);
                 });
    }
    // The chosen series as runs of contiguous values, for tight loops over
    // millions of points (see ChartStore::scanRuns).
    template <std::size_t N, class F>
    void scanRuns(const std::array<int, N>& series, std::size_t begin, std::size_t end, F&& f) const
    {
        store_.scanRuns(series, begin, end, std::forward<F>(f));
    }

    // The drawn position of point i in units, and its time as written.
    int64_t unitAt(std::size_t i) const { return units_[i]; }
    int64_t clockAt(std::size_t i) const;
    // The time as written for a drawn position (undoes the backward-jump shift).
    double writtenTime(double t) const;
    bool isBreak(std::size_t i) const;
    // The point drawn nearest to `t`, break points passed over; 0 when empty.
    std::size_t nearest(double t) const;
    // Byte offset of the line of point i (for a break point: of the next line).
    int64_t lineStartAt(std::size_t i) const { return line_starts_[i]; }
    // Points that came from lines (break points left out).
    std::size_t lineCount() const { return lines_; }
    // The byte that ends the file's lines: '\n', or '\r' where they end in CR alone.
    char lineEnd() const { return line_end_; }
    void setLineEnd(char c) { line_end_ = c; }

    // Values are kept as floats, which hold a number of up to seven
    // significant digits only nearly; the decimals the file writes a series
    // with give its values back as written. The loader notes them.
    void noteDecimals(int series, int decimals)
    {
        decimals_[series] = std::max(decimals_[series], decimals);
    }
    // The most decimals a value of the series has in the file; -1 when it
    // has no number (no such column, or "---" only).
    int decimals(int series) const { return decimals_[series]; }
    // `v`, a value of the series or a difference of two, as the file writes it.
    double writtenValue(int series, double v) const
    {
        return roundToDecimals(v, decimals_[series]);
    }

    SeriesStats stats(int series, std::size_t begin, std::size_t end) const;

    // Points whose full detail could not be kept (no room for the store's file).
    std::size_t droppedPoints() const { return store_.droppedPoints(); }
    // Whether any point of [begin, end) lost its detail.
    bool detailDropped(std::size_t begin, std::size_t end) const
    {
        return store_.detailDropped(begin, end);
    }

    // Store bytes: values, pyramid, times, line offsets and statistics blocks.
    std::size_t memoryBytes() const;

  private:
    struct Shift {
        std::size_t first; // first point drawn shifted
        int64_t by;        // units added to the written time
    };
    static constexpr int kSumShift = 8;
    struct SumBlock {
        double sum[kSeriesCount];
        double squares[kSeriesCount];
        uint32_t count[kSeriesCount];
    };

    void push(int64_t unit, const float* values, int64_t lineStart);
    void addToSums(std::size_t first, const float* values, std::size_t n);

    Axis axis_;
    ChartStore store_;
    PackedColumn units_;
    PackedColumn line_starts_;
    std::vector<std::size_t> breaks_;
    std::vector<Shift> shifts_;
    BlockColumn<SumBlock, 8> sums_;
    int64_t gap_limit_ = 0;
    int64_t shift_ = 0;
    bool have_last_ = false;
    int64_t last_written_ = 0;
    std::size_t lines_ = 0;
    char line_end_ = '\n';
    int decimals_[kSeriesCount] = {-1, -1, -1};
};

// Copies the lines of points [begin, end) of `recording`, read from
// `sourcePath`, into `targetPath` exactly as they stand in the source
// (malformed lines between them included), replacing `targetPath` only when
// every byte is on the disk. Returns an error text, empty on success, when
// `linesWritten` is given with the number of lines written.
QString exportLines(const Recording& recording, const QString& sourcePath, std::size_t begin,
                    std::size_t end, const QString& targetPath, qint64* linesWritten = nullptr);

} // namespace core
