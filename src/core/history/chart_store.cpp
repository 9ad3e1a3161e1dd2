/*
 * Stores chart points and answers queries over them at a cost bound to the plot width. append()
 * and appendConsecutive() record ticks as runs, then storeValues() writes values and level-1
 * ranges into the current block and completeUnit() carries finished units into the coarser levels.
 * startBlock() retires old blocks to the file, from which floatsAt() reads pages back through a
 * small cache. Queries turn times into ticks and ticks into indices, then range() combines the
 * coarsest levels that fit. Const queries still change the page cache and the file position.
 */
#include "core/history/chart_store.h"

#include "core/history/chart_spill.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <limits>

namespace core
{
namespace
{

// min and max are NaN together or not at all, so testing min is enough to know whether the range
// is empty.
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
    if (std::isnan(o.min))
        return;
    if (std::isnan(r.min)) {
        r = o;
        return;
    }
    r.min = std::min(r.min, o.min);
    r.max = std::max(r.max, o.max);
}

// The range of a whole level-1 unit, as merging its values one by one gives.
ChartStore::Range unitRange(const float* v)
{
    // Looks for NaN first so that the usual loop needs no test per value. Plain std::min would
    // keep a NaN found in v[0] for the whole unit.
    bool gap = false;
    for (std::size_t k = 0; k < ChartStore::kFan; ++k)
        gap |= std::isnan(v[k]);
    ChartStore::Range r{v[0], v[0]};
    if (gap) {
        for (std::size_t k = 1; k < ChartStore::kFan; ++k)
            merge(r, v[k]);
        return r;
    }
    for (std::size_t k = 1; k < ChartStore::kFan; ++k) {
        r.min = std::min(r.min, v[k]);
        r.max = std::max(r.max, v[k]);
    }
    return r;
}

} // namespace

ChartStore::ChartStore(int seriesCount, int ticksPerSecond)
    : ChartStore(seriesCount, ticksPerSecond, Options())
{
}

// Members are set in the order of their declaration, and the block sizes build on series_count_
// and block_shift_, so keep that order. A shift of at least 8 makes a block hold 256 points or
// more, a whole level-2 unit, which scan() relies on when a block has been dropped.
ChartStore::ChartStore(int seriesCount, int ticksPerSecond, const Options& options)
    : series_count_(std::max(1, seriesCount)), ticks_per_second_(std::max(1, ticksPerSecond)),
      options_(options), block_shift_(std::clamp(options.blockShift, 8, 24)),
      block_mask_((std::size_t(1) << block_shift_) - 1),
      // values, then the level-1 ranges (two floats per 16 values)
      block_floats_(std::size_t(series_count_) << block_shift_ |
                    std::size_t(series_count_) << (block_shift_ - kFanShift + 1)),
      pages_per_block_((block_floats_ + kPageFloats - 1) / kPageFloats), levels_(series_count_)
{
    // With zero, startBlock() would try to retire a block before the first one exists.
    options_.memoryBlocks = std::max<std::size_t>(1, options_.memoryBlocks);
    options_.cacheBlocks = std::max<std::size_t>(1, options_.cacheBlocks);
    if (options_.spill) {
        // The fallback is for the default folder; a folder named by the caller is the one place
        // tried.
        if (options_.spillDir.isEmpty()) {
            options_.spillDir = ChartSpillFile::defaultDir();
            fallback_dir_ = QDir::tempPath();
        }
        // A file left by a program that crashed goes when the next one starts.
        ChartSpillFile::removeStaleOnce(options_.spillDir);
        if (!fallback_dir_.isEmpty())
            ChartSpillFile::removeStaleOnce(fallback_dir_);
    }
}

// Defaulted here because destroying file_ needs the complete ChartSpillFile. A move leaves head_
// valid: the block it points into changes owner, not address.
ChartStore::~ChartStore() = default;
ChartStore::ChartStore(ChartStore&&) noexcept = default;
ChartStore& ChartStore::operator=(ChartStore&&) noexcept = default;

bool ChartStore::append(int64_t tick, const float* values)
{
    if (runs_.empty()) {
        runs_.push_back({0, tick, 0});
    } else {
        // Ticks 0, 1, 2, 10 give a run of three points with step 1, then a new run starting at
        // index 3. While a run has one point its step is 0, so last is its own tick; the second
        // point sets the step. A refused tick returns before anything has changed.
        Run& r = runs_.back();
        const std::size_t n = size_ - r.first;
        const int64_t last = r.tick + int64_t(n - 1) * r.step;
        if (tick <= last)
            return false;
        if (n == 1)
            r.step = tick - r.tick;
        else if (tick != last + r.step)
            runs_.push_back({size_, tick, 0});
    }
    storeValues(values, 1);
    return true;
}

bool ChartStore::appendConsecutive(int64_t firstTick, const float* values, std::size_t n)
{
    // The first points go the general way, which settles the run they are
    // in; the run then has a step of 1 and takes every later point as it is.
    const std::size_t general = std::min<std::size_t>(n, 3);
    // Three covers the worst case: after a lone point at tick 0, the ticks 5, 6, 7 first set that
    // run's step to 5, then open a new run at 6, then set its step to 1.
    for (std::size_t k = 0; k < general; ++k) {
        if (!append(firstTick + int64_t(k), values + k * std::size_t(series_count_)))
            return false;
    }
    // The runs need no update here, since the last run reaches as far as size_.
    if (n > general)
        storeValues(values + general * std::size_t(series_count_), n - general);
    return true;
}

void ChartStore::storeValues(const float* values, std::size_t n)
{
    const std::size_t series = std::size_t(series_count_);
    while (n > 0) {
        const std::size_t first = size_ & block_mask_;
        if (first == 0)
            startBlock();
        // Stops at the end of the block, as the next point belongs in a new one.
        const std::size_t m = std::min(n, block_mask_ + 1 - first);
        // The ranges follow the values of all series: with 3 series and a shift of 16 they start
        // at float 196608.
        Range* units = reinterpret_cast<Range*>(head_ + (series << block_shift_));
        for (std::size_t s = 0; s < series; ++s) {
            float* column = head_ + (s << block_shift_);
            Range* unitsOf = units + (s << (block_shift_ - kFanShift));
            const float* v = values + s;
            for (std::size_t k = 0; k < m; ++k, v += series)
                column[first + k] = v[0];
            for (std::size_t j = first; j < first + m;) {
                Range& u = unitsOf[j >> kFanShift];
                const std::size_t inUnit = j & (kFan - 1);
                // A unit wholly inside the new values is summed in one go. With first = 10 and m =
                // 30, positions 10 to 15 are merged singly, 16 to 31 as a unit, and 32 to 39
                // singly into a unit that stays open.
                if (inUnit == 0 && first + m - j >= kFan) {
                    u = unitRange(column + j);
                    // size_ still counts the points before this batch, so this is the index of the
                    // unit's last point.
                    completeUnit(int(s), size_ + (j - first) + kFan - 1, u);
                    j += kFan;
                    continue;
                }
                // Overwrites and does not merge, because a reused block still holds the ranges of
                // its former points.
                if (inUnit == 0)
                    u = {column[j], column[j]};
                else
                    merge(u, column[j]);
                if (inUnit == kFan - 1)
                    completeUnit(int(s), size_ + (j - first), u);
                ++j;
            }
        }
        // Moved on after all series are written, since the indices above are counted from the old
        // size_.
        size_ += m;
        values += m * series;
        n -= m;
    }
}

// Sums a finished level-1 unit (ending at point i) into the coarser levels,
// each of which is summed further up as it finishes in turn.
void ChartStore::completeUnit(int series, std::size_t i, Range r)
{
    auto& levels = levels_[series];
    for (std::size_t level = 2; level * kFanShift < 64; ++level) {
        // Position of the finished unit within its parent. Point 15 ends child 0 and opens a
        // level-2 entry; point 255 ends child 15, which completes that entry and opens one at
        // level 3.
        const std::size_t child = (i >> ((level - 1) * kFanShift)) & (kFan - 1);
        if (levels.size() < level - 1)
            levels.emplace_back();
        Level& l = levels[level - 2];
        if (child == 0) {
            l.push_back(r);
        } else {
            merge(l.back(), r);
            // The parent's whole range goes further up, not just that of its last child.
            r = l.back();
        }
        if (child != kFan - 1)
            break;
    }
}

void ChartStore::startBlock()
{
    // Retiring comes before adding, so the limit includes the new block: with 32 allowed, starting
    // the 33rd retires block 0.
    if (options_.spill && blocks_.size() - first_in_memory_ >= options_.memoryBlocks)
        retireOldestBlock();
    Block b;
    // The floats are left uninitialised or stale; storeValues() writes a value or unit before it
    // is read.
    b.memory = spare_ ? std::move(spare_) : std::unique_ptr<float[]>(new float[block_floats_]);
    head_ = b.memory.get();
    blocks_.push_back(std::move(b));
}

// Moves the oldest block held in memory to the file, or drops it when the
// file cannot take it; its memory serves the next block.
void ChartStore::retireOldestBlock()
{
    Block& b = blocks_[first_in_memory_++];
    const qint64 bytes = qint64(block_floats_ * sizeof(float));
    // The file is made when the first block retires, so a short history needs none. A failure is
    // remembered and not tried again for later blocks until clear().
    if (!file_ && !file_failed_) {
        // A cache folder that cannot be written (read-only home, quota) must
        // not cost detail while the temporary folder has room.
        for (const QString& dir : {options_.spillDir, fallback_dir_}) {
            if (!file_ && !dir.isEmpty())
                file_ = ChartSpillFile::create(dir, options_.spillLimitBytes);
        }
        file_failed_ = !file_;
    }
    if (file_ && !file_failed_) {
        // file_end_ moves on after a complete write alone, so stored blocks lie end to end and the
        // next write starts where the last good one ended.
        if (file_->write(file_end_, b.memory.get(), bytes)) {
            b.offset = file_end_;
            file_end_ += bytes;
        } else {
            // A full disk: keep what the file already holds, drop from now on.
            file_failed_ = true;
        }
    }
    if (b.offset < 0)
        ++dropped_blocks_;
    // Moving the memory out leaves the block's pointer null, which is how readers tell that it is
    // no longer in memory.
    spare_ = std::move(b.memory);
}

const float* ChartStore::floatsAt(std::size_t k, std::size_t at, std::size_t& n) const
{
    const Block& b = blocks_[k];
    if (b.memory) {
        n = block_floats_ - at;
        return b.memory.get() + at;
    }
    if (b.offset < 0 || !file_)
        return nullptr; // dropped
    // Float 2500 is in page 2, which starts at 2048: the result points 452 floats into the page,
    // and n is 572.
    const std::size_t page = at / kPageFloats;
    const std::size_t start = page * kPageFloats;
    const std::size_t count = std::min(kPageFloats, block_floats_ - start);
    const std::size_t key = k * pages_per_block_ + page;
    auto it = page_of_.find(key);
    std::size_t slot;
    if (it != page_of_.end()) {
        slot = it->second;
    } else {
        const std::size_t capacity =
            std::max<std::size_t>(1, options_.cacheBlocks * pages_per_block_);
        if (pages_.size() < capacity) {
            pages_.push_back({std::unique_ptr<float[]>(new float[kPageFloats]), kNoPage});
            slot = pages_.size() - 1;
        } else {
            // The cache is full, so slots are replaced in turn. A pointer returned earlier may be
            // overwritten by this load, so callers must finish with it before asking for another
            // page.
            slot = next_page_;
            next_page_ = (next_page_ + 1) % capacity;
            if (pages_[slot].key != kNoPage)
                page_of_.erase(pages_[slot].key);
            // Unlinked before the read: if that fails, the slot belongs to no page and its mixed
            // content cannot be found under an old key.
            pages_[slot].key = kNoPage;
        }
        if (!file_->read(b.offset + qint64(start * sizeof(float)), pages_[slot].data.get(),
                         qint64(count * sizeof(float))))
            return nullptr;
        pages_[slot].key = key;
        page_of_.emplace(key, slot);
    }
    n = start + count - at;
    return pages_[slot].data.get() + (at - start);
}

const float* ChartStore::runAt(std::size_t k, int series, std::size_t at, std::size_t n,
                               std::vector<float>& spare) const
{
    const Block& b = blocks_[k];
    const std::size_t first = std::size_t(series) << block_shift_ | at;
    if (b.memory)
        return b.memory.get() + first;
    // Reads past the page cache, so a long pass does not push out the pages other queries use. The
    // buffer grows but does not shrink, and serves the following runs.
    spare.resize(std::max(spare.size(), n));
    const qint64 bytes = qint64(n * sizeof(float));
    if (b.offset < 0 || !file_ ||
        !file_->read(b.offset + qint64(first * sizeof(float)), spare.data(), bytes))
        std::fill(spare.begin(), spare.begin() + std::ptrdiff_t(n), kNoValue);
    return spare.data();
}

float ChartStore::valueInFile(std::size_t k, std::size_t at) const
{
    // The count is needed for the call alone; a null pointer, for a dropped block or a failed
    // read, becomes NaN.
    std::size_t n;
    const float* p = floatsAt(k, at, n);
    return p ? *p : kNoValue;
}

void ChartStore::breakLine()
{
    // size_ is the index the next point will get. Two calls with no point between them record one
    // break, which keeps the list strictly ascending for the binary search.
    if (size_ > 0 && (breaks_.empty() || breaks_.back() != size_))
        breaks_.push_back(size_);
}

void ChartStore::clear()
{
    size_ = 0;
    // Assigning new containers gives the capacity back, which clear() on a vector would keep.
    breaks_ = std::vector<std::size_t>();
    runs_ = std::vector<Run>();
    blocks_ = std::vector<Block>();
    first_in_memory_ = 0;
    head_ = nullptr;
    spare_.reset();
    pages_ = std::vector<Page>();
    page_of_ = std::unordered_map<std::size_t, std::size_t>();
    next_page_ = 0;
    file_.reset();
    file_failed_ = false;
    file_end_ = 0;
    dropped_blocks_ = 0;
    // The outer vector keeps its entry per series, as later calls index it by series.
    for (auto& l : levels_)
        l = std::vector<Level>();
}

void ChartStore::scan(int series, int level, std::size_t from, std::size_t to, Range& r) const
{
    // from and to count units of the given level: points at level 0, 16 points at level 1, 256 at
    // level 2.
    if (level >= 2) {
        const Level& l = levels_[series][std::size_t(level) - 2];
        for (std::size_t i = from; i < to; ++i)
            merge(r, l[i]);
        return;
    }
    // Levels 0 and 1 live in the blocks; walk them block by block, and page
    // by page where a block is in the file.
    const int unitShift = level == 0 ? block_shift_ : block_shift_ - kFanShift;
    const std::size_t perBlock = std::size_t(1) << unitShift;
    // Where the series' values or units start in a block, in floats.
    const std::size_t base = level == 0 ? std::size_t(series) << block_shift_
                                        : (std::size_t(series_count_) << block_shift_) +
                                              2 * (std::size_t(series) << unitShift);
    const std::size_t width = level == 0 ? 1 : 2;
    while (from < to) {
        const std::size_t k = from >> unitShift;
        const std::size_t end = std::min(to, (k + 1) << unitShift);
        std::size_t n = 0;
        const float* p = floatsAt(k, base + width * (from & (perBlock - 1)), n);
        if (!p) {
            // Dropped detail: the level-2 units around it (a block holds
            // whole ones) give its extremes.
            const int shift = level == 0 ? 2 * kFanShift : kFanShift;
            // The result can be wider than asked: points 300 to 309 of a dropped block are
            // answered by level-2 unit 1, which spans points 256 to 511.
            scanCoarse(series, from >> shift, ((end - 1) >> shift) + 1, r);
            from = end;
            continue;
        }
        // Ranges start at an even float and pages hold an even number of them, so no range is
        // split between two pages.
        const std::size_t count = std::min(end - from, n / width);
        if (level == 0) {
            for (std::size_t i = 0; i < count; ++i)
                merge(r, p[i]);
        } else {
            const Range* u = reinterpret_cast<const Range*>(p);
            for (std::size_t i = 0; i < count; ++i)
                merge(r, u[i]);
        }
        from += count;
    }
}

void ChartStore::scanCoarse(int series, std::size_t from, std::size_t to, Range& r) const
{
    if (levels_[series].empty())
        return;
    const Level& l = levels_[series][0];
    // Level 2 gets its first entry with the 16th point, so it may be absent or shorter than asked;
    // what is missing adds nothing.
    to = std::min(to, l.size());
    for (std::size_t i = from; i < to; ++i)
        merge(r, l[i]);
}

ChartStore::Range ChartStore::range(int series, std::size_t begin, std::size_t end) const
{
    Range r{kNoValue, kNoValue};
    end = std::min(end, size_);
    std::size_t a = begin, b = end;
    int level = 0;
    const std::size_t levelCount = 2 + levels_[series].size();
    // Reads the uneven ends at the current level and leaves the middle to the next. For [10, 300)
    // it reads points 10 to 15 and 288 to 299, then level-1 units 1 to 15 and 16 to 17, and is
    // done. Units still being filled are not used.
    while (a < b) {
        if (std::size_t(level) + 1 >= levelCount) {
            scan(series, level, a, b, r);
            break;
        }
        const std::size_t a2 = std::min(b, (a + kFan - 1) >> kFanShift << kFanShift);
        scan(series, level, a, a2, r);
        // The first scan has reached the end. Going on could read too much: for [3, 9) b2 would be
        // 0, and points before 3 would count.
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

std::size_t ChartStore::runOf(std::size_t i) const
{
    // Finds the first run starting after i; the one before it holds i. The first run starts at
    // index 0, so with a point stored the result cannot fall below zero.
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
    const std::size_t n = (k + 1 < runs_.size() ? runs_[k + 1].first : size_) - r.first;
    if (tick == r.tick)
        return r.first;
    // A later tick than that of a lone point; returning here also avoids dividing by a zero step.
    if (r.step == 0)
        return r.first + 1;
    // Division rounded up: in a run from tick 100 with step 5, tick 112 gives 3, the point at tick
    // 115. Capping at n sends a tick past the run's end to the next run's first point, or to
    // size_.
    const int64_t offset = (tick - r.tick + r.step - 1) / r.step;
    return r.first + std::min<std::size_t>(n, std::size_t(offset));
}

int64_t ChartStore::firstTickAtOrAfter(double t) const
{
    constexpr double kLimit = 4.0e18;
    const double scaled = t * ticks_per_second_;
    // The limit keeps the conversion to int64_t within range; infinite times end up at the two
    // extremes.
    if (!(scaled > -kLimit))
        return std::numeric_limits<int64_t>::min();
    if (scaled >= kLimit)
        return std::numeric_limits<int64_t>::max();
    // The ceiling of the product may be one off; settle it with the same
    // division timeAt() uses, so queries agree with the reported times.
    int64_t k = int64_t(std::ceil(scaled));
    while (double(k - 1) / ticks_per_second_ >= t)
        --k;
    while (double(k) / ticks_per_second_ < t)
        ++k;
    return k;
}

std::size_t ChartStore::lowerBound(double t) const
{
    // A NaN time gives size_ for both bounds, so a query using it comes out empty.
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
    // A tick exactly at t must lie before the bound: at 100 ticks per second, t = 0.5 gives tick
    // 50, moved on to 51.
    if (k != std::numeric_limits<int64_t>::min() && double(k) / ticks_per_second_ == t)
        ++k;
    return indexAtOrAfterTick(k);
}

void ChartStore::decimate(int series, double t0, double t1, int columns,
                          std::vector<ChartSample>& out) const
{
    if (series < 0 || series >= series_count_) {
        out.clear();
        return;
    }
    const auto none = [](std::size_t, std::size_t, double) {};
    const std::size_t a = lowerBound(t0);
    const std::size_t b = upperBound(t1);
    // A break at a itself is skipped, because the point it parts from lies outside the view.
    auto br = std::upper_bound(breaks_.begin(), breaks_.end(), a);
    if (br == breaks_.end() || *br >= b || columns <= 0) {
        decimateColumns(*this, series, t0, t1, columns, out, none);
        return;
    }
    // Each stretch between breaks is reduced on its own, with its share of
    // the columns, so no column's first-min-max-last joins across a break.
    out.clear();
    std::vector<ChartSample> part;
    const double span = t1 - t0;
    for (std::size_t from = a; from < b;) {
        const std::size_t to = br != breaks_.end() && *br < b ? *br++ : b;
        const double s0 = timeAt(from);
        const double s1 = timeAt(to - 1);
        // Of 1000 columns over 10 s, a stretch of 2.5 s gets 250. A stretch of one point has no
        // length and would get 0, for which decimateColumns() returns nothing, hence the minimum
        // of 1 below.
        const int share = span > 0 ? int(std::ceil(columns * ((s1 - s0) / span))) : columns;
        decimateColumns(*this, series, s0, s1, std::max(1, share), part, none);
        // The NaN sample sits at the start time of the new line and keeps it apart from the
        // previous one.
        if (!out.empty())
            out.push_back({s0, std::nan("")});
        out.insert(out.end(), part.begin(), part.end());
        from = to;
    }
}

std::size_t ChartStore::memoryBytes() const
{
    const std::size_t blockBytes = block_floats_ * sizeof(float);
    // Counts capacities where vectors hold more than they use; the size of the map's nodes is an
    // estimate.
    std::size_t bytes = sizeof(*this) + runs_.capacity() * sizeof(Run) +
                        blocks_.capacity() * sizeof(Block) + pages_.capacity() * sizeof(Page) +
                        pages_.size() * kPageFloats * sizeof(float) +
                        page_of_.bucket_count() * sizeof(void*) +
                        page_of_.size() * (sizeof(std::size_t) * 2 + 2 * sizeof(void*));
    bytes += (blocks_.size() - first_in_memory_ + (spare_ ? 1 : 0)) * blockBytes;
    for (const auto& ls : levels_) {
        bytes += sizeof(ls) + ls.capacity() * sizeof(Level);
        for (const auto& l : ls)
            bytes += l.bytes();
    }
    return bytes;
}

bool ChartStore::detailDropped(std::size_t begin, std::size_t end) const
{
    end = std::min(end, size_);
    // The empty case must end here, as end - 1 would wrap around for an end of 0.
    if (dropped_blocks_ == 0 || begin >= end)
        return false;
    // Goes by blocks, the last one included: with 65536 points a block, [65000, 70000) checks
    // blocks 0 and 1.
    for (std::size_t k = begin >> block_shift_; k <= (end - 1) >> block_shift_; ++k)
        if (!blocks_[k].memory && blocks_[k].offset < 0)
            return true;
    return false;
}

std::size_t ChartStore::spilledBytes() const
{
    return std::size_t(file_end_);
}

} // namespace core
